#include "filesync/jni/client/jni/natural_collator_jni.h"

#include <android/log.h>

#include <mutex>

#include "filesync/base/client/common/collator.h"
#include "filesync/jni/client/jni/java_string.h"
#include "filesync/jni/client/jni/java_vm.h"

namespace vasko {
namespace {

constexpr char kAndroidTag[] = "vasko.android";

// Made by the first registration and never freed: comparisons may run at any time.
struct JavaCollatorState {
  std::mutex mutex;  // guards the fields against a registration during a comparison
  JavaVM* vm = nullptr;
  jobject object = nullptr;  // global reference
  jmethodID compare = nullptr;
  jmethodID get_collation_key = nullptr;
};

JavaCollatorState& JavaState() {
  static JavaCollatorState* state = new JavaCollatorState();
  return *state;
}

// Looks up a method of `clazz`; a missing one leaves an exception, which is cleared.
jmethodID FindMethod(JNIEnv* env, jclass clazz, const char* name, const char* signature,
                     const char* failure) {
  jmethodID method = env->GetMethodID(clazz, name, signature);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    __android_log_write(ANDROID_LOG_INFO, kAndroidTag, failure);
    return nullptr;
  }
  return method;
}

// Detaches a thread attached only for one comparison: a thread that is not the core's own
// may end at any time, and one that ends still attached leaves the VM a dead thread.
class ScopedOneCallAttach {
 public:
  explicit ScopedOneCallAttach(JavaVM* vm) : vm_(vm) {
    if (vm_ == nullptr) return;
    JavaVMAttachArgs arguments{JNI_VERSION_1_6, nullptr, nullptr};
    if (vm_->AttachCurrentThread(reinterpret_cast<void**>(&env_), &arguments) != JNI_OK) {
      env_ = nullptr;
    }
  }
  ~ScopedOneCallAttach() {
    if (env_ != nullptr) vm_->DetachCurrentThread();
  }
  ScopedOneCallAttach(const ScopedOneCallAttach&) = delete;
  ScopedOneCallAttach& operator=(const ScopedOneCallAttach&) = delete;

  JNIEnv* env() const { return env_; }

 private:
  JavaVM* const vm_;
  JNIEnv* env_ = nullptr;
};

int CallJavaCompare(JNIEnv* env, const char* a, size_t a_length, const char* b,
                    size_t b_length) {
  JavaCollatorState& state = JavaState();
  jobject object = nullptr;
  jmethodID compare = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.object != nullptr) object = env->NewLocalRef(state.object);
    compare = state.compare;
  }
  if (object == nullptr || compare == nullptr) {
    if (object != nullptr) env->DeleteLocalRef(object);
    return CompareBytes(a, a_length, b, b_length);
  }
  int result = 0;
  bool answered = false;
  jstring java_a = NewJavaStringFromUtf8(env, a, a_length);
  jstring java_b = java_a != nullptr ? NewJavaStringFromUtf8(env, b, b_length) : nullptr;
  if (java_a != nullptr && java_b != nullptr) {
    result = env->CallIntMethod(object, compare, java_a, java_b);
    answered = !env->ExceptionCheck();
  }
  // A throwing compare() must not leave its exception pending into the next JNI call (or
  // the caller's SQLite sort): it is cleared and the pair ordered by bytes.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    __android_log_write(ANDROID_LOG_ERROR, kAndroidTag,
                        "NaturalCollator.compare failed; comparing bytes");
  }
  if (java_b != nullptr) env->DeleteLocalRef(java_b);
  if (java_a != nullptr) env->DeleteLocalRef(java_a);
  env->DeleteLocalRef(object);
  return answered ? result : CompareBytes(a, a_length, b, b_length);
}

}  // namespace

int CompareWithJavaUpcall(const char* a, size_t a_length, const char* b, size_t b_length) {
  if (JNIEnv* env = AttachCurrentThreadIfNeeded()) {
    return CallJavaCompare(env, a, a_length, b, b_length);
  }
  JavaVM* vm = nullptr;
  {
    JavaCollatorState& state = JavaState();
    std::lock_guard<std::mutex> lock(state.mutex);
    vm = state.vm;
  }
  ScopedOneCallAttach attach(vm);
  if (attach.env() == nullptr) return CompareBytes(a, a_length, b, b_length);
  return CallJavaCompare(attach.env(), a, a_length, b, b_length);
}

}  // namespace vasko

extern "C" JNIEXPORT void JNICALL
Java_com_zarnex_apps_torvy_vasko_android_NaturalCollator_useAsVaskoCollator(JNIEnv* env,
                                                                            jobject self) {
  using vasko::JavaState;
  vasko::JavaCollatorState& state = JavaState();
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK) vm = nullptr;
  vasko::CacheJavaVmIfUnset(vm);

  jclass clazz = env->GetObjectClass(self);
  jmethodID compare = vasko::FindMethod(env, clazz, "compare",
                                        "(Ljava/lang/String;Ljava/lang/String;)I",
                                        "Could not get compare()");
  jmethodID get_collation_key = vasko::FindMethod(env, clazz, "getCollationKey", "([BI)[B",
                                                  "Could not get getCollationKey()");
  env->DeleteLocalRef(clazz);

  std::lock_guard<std::mutex> lock(state.mutex);
  // Once the process has chosen its collator a registration is not used: the object that
  // may be comparing stays as it is.
  if (!vasko::InstallJavaUpcallCollator(compare != nullptr ? vasko::CompareWithJavaUpcall
                                                           : nullptr)) {
    return;
  }
  state.vm = vm;
  if (state.object != nullptr) env->DeleteGlobalRef(state.object);
  state.object = env->NewGlobalRef(self);
  state.compare = compare;
  state.get_collation_key = get_collation_key;
}
