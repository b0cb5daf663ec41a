#include "base/callback.h"

#include "base/logging.h"

namespace base {
namespace callback_internal {

void FailNonRepeatable(const char* class_name) {
  LOG(FATAL) << "A " << class_name << " made with NewCallback() is not a repeatable callback!";
  __builtin_unreachable();
}

}  // namespace callback_internal
}  // namespace base
