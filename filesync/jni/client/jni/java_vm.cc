#include "filesync/jni/client/jni/java_vm.h"

#include <atomic>
#include <string>

#include "filesync/base/client/base/thread_executor.h"

namespace vasko {
namespace {

std::atomic<JavaVM*> cached_java_vm{nullptr};

}  // namespace

JavaVM* CachedJavaVm() { return cached_java_vm.load(std::memory_order_acquire); }

void SetCachedJavaVm(JavaVM* vm) { cached_java_vm.store(vm, std::memory_order_release); }

JavaVM* CacheJavaVmIfUnset(JavaVM* vm) {
  JavaVM* expected = nullptr;
  if (cached_java_vm.compare_exchange_strong(expected, vm, std::memory_order_acq_rel)) return vm;
  return expected;
}

JNIEnv* GetJniEnv() {
  JavaVM* vm = CachedJavaVm();
  if (vm == nullptr) return nullptr;
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) return nullptr;
  return static_cast<JNIEnv*>(env);
}

JNIEnv* AttachCurrentThreadIfNeeded() {
  if (JNIEnv* env = GetJniEnv()) return env;
  JavaVM* vm = CachedJavaVm();
  ThreadExecutor* executor = CurrentExecutor();
  if (vm == nullptr || executor == nullptr) return nullptr;
  std::string name = executor->name();
  JavaVMAttachArgs arguments{JNI_VERSION_1_6, &name[0], nullptr};
  JNIEnv* env = nullptr;
  // As a daemon: a core thread Java never closed must not keep the VM from exiting.
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &arguments) != JNI_OK) {
    return nullptr;
  }
  // Detach from the VM held when the worker ends (the library may have been unloaded).
  executor->SetOnThreadExit([] {
    if (JavaVM* current = CachedJavaVm()) current->DetachCurrentThread();
  });
  return env;
}

}  // namespace vasko
