/*
 * Makes the process's single VM, runs the binding's load hook on it, and turns pending Java
 * exceptions into text. The outcome of the first Start, VM or failure text, is kept in function
 * statics under a mutex, so creation is tried once. A hook failure is described through
 * TakeException on the creating thread's environment.
 */
#include "filesync/jni/testing/embedded_jvm.h"

#include <mutex>

// The binding's load hook (jni_entry.cc), linked into the process that embeds the VM.
extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace vasko {
namespace jni_testing {

EmbeddedJvm* EmbeddedJvm::Start(const std::vector<std::string>& class_path, bool check_jni,
                                std::string* error) {
  static std::mutex mutex;
  static EmbeddedJvm* made = nullptr;
  static std::string failure;
  std::lock_guard<std::mutex> lock(mutex);
  // A failed first attempt is final: later calls get null and the same text. On success `*error`
  // is left untouched.
  if (made != nullptr || !failure.empty()) {
    if (made == nullptr) *error = failure;
    return made;
  }
  std::string path = "-Djava.class.path=";
  for (size_t i = 0; i < class_path.size(); ++i) {
    if (i > 0) path += ':';
    path += class_path[i];
  }
  std::string check = "-Xcheck:jni";
  std::vector<JavaVMOption> options;
  // The options point into `path` and `check`, so both strings must be complete here and outlive
  // JNI_CreateJavaVM. Entries "a" and "b" give "-Djava.class.path=a:b".
  options.push_back({&path[0], nullptr});
  if (check_jni) options.push_back({&check[0], nullptr});
  JavaVMInitArgs arguments{JNI_VERSION_1_6, static_cast<jint>(options.size()), options.data(),
                           JNI_FALSE};
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &arguments) != JNI_OK) {
    failure = "JNI_CreateJavaVM failed";
  } else if (JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6) {
    failure = "the binding's JNI_OnLoad refused the VM: " + TakeException(env);
  } else {
    made = new EmbeddedJvm(vm);  // lives as long as the process, as the VM does
  }
  if (made == nullptr) *error = failure;
  return made;
}

JNIEnv* EmbeddedJvm::env() const {
  void* env = nullptr;
  return vm_->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

std::string EmbeddedJvm::TakeException(JNIEnv* env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) return std::string();
  // Cleared before the lookups below, because JNI forbids most calls while an exception is
  // pending; `thrown` still refers to it.
  env->ExceptionClear();
  std::string text = "an exception";
  jclass object = env->FindClass("java/lang/Object");
  jmethodID to_string = env->GetMethodID(object, "toString", "()Ljava/lang/String;");
  auto described = static_cast<jstring>(env->CallObjectMethod(thrown, to_string));
  // toString can itself throw; that second exception is dropped and the generic text stands.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  } else if (described != nullptr) {
    const char* chars = env->GetStringUTFChars(described, nullptr);
    if (chars != nullptr) {
      text = chars;
      env->ReleaseStringUTFChars(described, chars);
    }
    env->DeleteLocalRef(described);
  }
  env->DeleteLocalRef(object);
  env->DeleteLocalRef(thrown);
  return text;
}

}  // namespace jni_testing
}  // namespace vasko
