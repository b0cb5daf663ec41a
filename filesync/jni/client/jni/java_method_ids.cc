#include "filesync/jni/client/jni/java_method_ids.h"

#include <atomic>

namespace vasko {
namespace {

// Written once at load, before any native can run; atomics keep later readers on other
// threads well defined without a lock.
std::atomic<jmethodID> JavaMethodIds[kJavaMethodCount];

}  // namespace

jmethodID JavaMethodId(JavaMethod method) {
  return JavaMethodIds[static_cast<int>(method)].load(std::memory_order_acquire);
}

void SetJavaMethodId(int index, jmethodID id) {
  if (index < 0 || index >= kJavaMethodCount) return;
  JavaMethodIds[index].store(id, std::memory_order_release);
}

}  // namespace vasko
