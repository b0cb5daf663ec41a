// `Vasko::Create`: the client API's one factory. It lives beside the threaded client
// adapter because it chooses between it and the plain implementation: with
// `use_background_thread` the caller gets the adapter, which builds its `VaskoImpl` on
// "vasko_thread"; otherwise the `VaskoImpl` itself.

#include <memory>

#include "filesync/api/common/background_thread_vasko_decorator.h"
#include "filesync/api/vasko.h"
#include "filesync/api/vasko_impl.h"

namespace vasko {

std::shared_ptr<Vasko> Vasko::Create(const VaskoFactoryOptions& options) {
  return CreateVasko(options, [](const VaskoFactoryOptions& inner) -> std::shared_ptr<Vasko> {
    return VaskoImpl::MakeShared<VaskoImpl>(inner);
  });
}

}  // namespace vasko
