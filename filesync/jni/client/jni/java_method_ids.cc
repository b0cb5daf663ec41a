#include "filesync/jni/client/jni/java_method_ids.h"

#include <atomic>

namespace vasko {
namespace {

// Written once at load, before any native can run; atomics keep later readers on other
// threads well defined without a lock.
std::atomic<jmethodID> method_ids[kJavaMethodCount];

}  // namespace

jmethodID JavaMethodId(JavaMethod method) {
  return method_ids[static_cast<int>(method)].load(std::memory_order_acquire);
}

void SetJavaMethodId(int index, jmethodID id) {
  if (index < 0 || index >= kJavaMethodCount) return;
  method_ids[index].store(id, std::memory_order_release);
}

}  // namespace vasko
