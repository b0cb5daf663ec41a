// Natives of com.zarnex.android.libraries.mauk.tesk.TwinNatives, built only into the test twin
// of libmauk_tesk_component: they run framework calls on a fresh native thread and read the
// log record, so Java tests can see what the deliverable does off Java threads.

#include <jni.h>

#include <memory>
#include <string>
#include <thread>

#include "android/log_testing.h"
#include "camera_graph/jni/binding_support.h"
#include "camera_graph/mauk/tesk/core/action.h"

namespace {

using mauk::tesk::Action;
using mauk::tesk::jni::ObjectFromHandle;

jint EnvStatus(JavaVM* vm) {
  void* env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_2);
}

}  // namespace

// Runs the action of `action` (an Action holder) on a new native thread and reports the
// thread's attach state before and after, as "before=<status> after=<status>" (-2 is
// detached).
extern "C" JNIEXPORT jstring JNICALL
Java_com_zarnex_android_libraries_mauk_tesk_TwinNatives_runOnNativeThread(JNIEnv* env, jclass,
                                                                          jlong action) {
  JavaVM* vm = nullptr;
  env->GetJavaVM(&vm);
  Action* target = ObjectFromHandle<Action>(action);
  jint before = 0;
  jint after = 0;
  std::thread worker([&] {
    before = EnvStatus(vm);
    if (target != nullptr) target->Run();
    after = EnvStatus(vm);
  });
  worker.join();
  const std::string report =
      "before=" + std::to_string(before) + " after=" + std::to_string(after);
  return env->NewStringUTF(report.c_str());
}

// The text of the newest log record, or an empty String.
extern "C" JNIEXPORT jstring JNICALL
Java_com_zarnex_android_libraries_mauk_tesk_TwinNatives_lastLogText(JNIEnv* env, jclass) {
  const auto records = platform_testing::LogRecords();
  return env->NewStringUTF(records.empty() ? "" : records.back().text.c_str());
}
