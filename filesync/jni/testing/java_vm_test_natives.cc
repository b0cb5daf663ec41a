// Test-only natives of filesynctest.JavaVmTest: they drive the attach step on a real
// executor thread and on a plain thread, for a real JVM.
#include <jni.h>

#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/jni/client/jni/java_vm.h"

namespace {

std::mutex executor_mutex;
std::unique_ptr<vasko::ThreadExecutor> executor;

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  vasko::SetCachedJavaVm(vm);
  return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL Java_filesynctest_JavaVmTest_startExecutor(JNIEnv* env, jclass,
                                                                  jstring name) {
  const char* chars = env->GetStringUTFChars(name, nullptr);
  std::lock_guard<std::mutex> lock(executor_mutex);
  executor = std::make_unique<vasko::ThreadExecutor>(chars, nullptr);
  env->ReleaseStringUTFChars(name, chars);
}

// On the executor: {unattached before, first attach gave an environment, second call gave
// the same one, GetJniEnv now gives it too}.
JNIEXPORT jbooleanArray JNICALL Java_filesynctest_JavaVmTest_attachTwiceOnExecutor(JNIEnv* env,
                                                                                   jclass) {
  std::promise<std::array<jboolean, 4>> done;
  auto result = done.get_future();
  {
    std::lock_guard<std::mutex> lock(executor_mutex);
    executor->PostTask(VASKO_TRACE_SITE("Attach"), [&done] {
      const bool unattached = vasko::GetJniEnv() == nullptr;
      JNIEnv* first = vasko::AttachCurrentThreadIfNeeded();
      JNIEnv* second = vasko::AttachCurrentThreadIfNeeded();
      done.set_value({unattached, first != nullptr, first == second,
                      vasko::GetJniEnv() == first});
    });
  }
  const std::array<jboolean, 4> values = result.get();
  jbooleanArray array = env->NewBooleanArray(4);
  env->SetBooleanArrayRegion(array, 0, 4, values.data());
  return array;
}

JNIEXPORT void JNICALL Java_filesynctest_JavaVmTest_stopExecutor(JNIEnv*, jclass) {
  std::unique_ptr<vasko::ThreadExecutor> stopped;
  {
    std::lock_guard<std::mutex> lock(executor_mutex);
    stopped = std::move(executor);
  }
  stopped->Shutdown();  // the exit hook detaches the worker before it ends
}

// A plain thread is neither attached nor an executor's: nothing is attached.
JNIEXPORT jboolean JNICALL Java_filesynctest_JavaVmTest_plainThreadStaysUnattached(JNIEnv*,
                                                                                   jclass) {
  bool unattached = false;
  std::thread plain([&unattached] {
    unattached =
        vasko::AttachCurrentThreadIfNeeded() == nullptr && vasko::GetJniEnv() == nullptr;
  });
  plain.join();
  return unattached;
}

}  // extern "C"
