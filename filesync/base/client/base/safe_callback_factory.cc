#include "filesync/base/client/base/safe_callback_factory.h"

namespace vasko {

SafeCallbackFactory::SafeCallbackFactory()
    : is_shut_down_(std::make_shared<std::atomic<bool>>(false)) {}

SafeCallbackFactory::~SafeCallbackFactory() {
  is_shut_down_->store(true);
  // The entries go with the map, none called.
}

void SafeCallbackFactory::Remove(uint64_t id) {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Remove"));
  callbacks_.erase(id);
}

void SafeCallbackFactory::Shutdown() {
  thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE("Shutdown"));
  is_shut_down_->store(true);
  // Moved out first, so a stored callback whose destruction reaches the factory sees an
  // empty table.
  std::unordered_map<uint64_t, Entry> doomed;
  doomed.swap(callbacks_);
}

}  // namespace vasko
