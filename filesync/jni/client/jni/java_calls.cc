#include "filesync/jni/client/jni/java_calls.h"

#include <android/log.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "filesync/jni/client/jni/java_vm.h"

namespace vasko {
namespace {

constexpr jint kLocalFrameCapacity = 16;

}  // namespace

bool OnOwnThreadStack() {
  // The thread's stack bounds, looked up once per thread.
  thread_local uintptr_t low = 0;
  thread_local uintptr_t high = 0;
  if (high == 0) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return true;
    void* address = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known) return true;
    low = reinterpret_cast<uintptr_t>(address);
    high = low + size;
  }
  // The frame's own address (a local's may live on a sanitizer's fake stack).
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here >= low && here < high;
}

JavaCallScope::JavaCallScope() {
  if (!OnOwnThreadStack()) {
    // An execution context runs its task on a stack of its own, which the JVM does not
    // know as this thread's: its stack checks would misjudge the call. Refused, loudly.
    __android_log_print(ANDROID_LOG_ERROR, "Vasko", "%s", kJniCallOffThreadStack);
    std::fprintf(stderr, "%s\n", kJniCallOffThreadStack);
    return;
  }
  env_ = AttachCurrentThreadIfNeeded();
  if (env_ == nullptr) {
    JavaVM* vm = CachedJavaVm();
    if (vm == nullptr) return;
    JavaVMAttachArgs arguments{JNI_VERSION_1_6, nullptr, nullptr};
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env_), &arguments) != JNI_OK) {
      env_ = nullptr;
      return;
    }
    detach_ = true;
  }
  frame_ = env_->PushLocalFrame(kLocalFrameCapacity) == JNI_OK;
  if (!frame_) ClearJavaException(env_);
}

JavaCallScope::~JavaCallScope() {
  if (env_ == nullptr) return;
  if (frame_) env_->PopLocalFrame(nullptr);
  if (detach_) {
    if (JavaVM* vm = CachedJavaVm()) vm->DetachCurrentThread();
  }
}

bool ClearJavaException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

std::unique_ptr<JavaGlobalRef> JavaGlobalRef::Make(JNIEnv* env, jobject object) {
  if (env == nullptr || object == nullptr) return nullptr;
  jobject global = env->NewGlobalRef(object);
  if (global == nullptr) return nullptr;
  return std::unique_ptr<JavaGlobalRef>(new JavaGlobalRef(global));
}

JavaGlobalRef::~JavaGlobalRef() {
  JavaCallScope scope;
  if (scope.env() != nullptr) scope.env()->DeleteGlobalRef(object_);
}

bool ParseJavaMessage(JNIEnv* env, jbyteArray bytes, google::protobuf::MessageLite* message) {
  message->Clear();
  if (bytes == nullptr) return true;
  const jsize length = env->GetArrayLength(bytes);
  if (length == 0) return true;
  void* elements = env->GetPrimitiveArrayCritical(bytes, nullptr);
  if (elements == nullptr) {
    ClearJavaException(env);
    return false;
  }
  // Partial: a message that lacks a required field still goes through with what it has.
  const bool parsed = message->ParsePartialFromArray(elements, length);
  env->ReleasePrimitiveArrayCritical(bytes, elements, JNI_ABORT);
  return parsed;
}

jbyteArray NewJavaByteArray(JNIEnv* env, const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  const auto length = static_cast<jsize>(bytes.size());
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

jbyteArray NewJavaByteArray(JNIEnv* env, const google::protobuf::MessageLite& message) {
  // Serialized straight into the array's elements: one copy instead of two.
  const size_t size = message.ByteSizeLong();
  if (size > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (array == nullptr || size == 0) return array;
  void* elements = env->GetPrimitiveArrayCritical(array, nullptr);
  if (elements == nullptr) return nullptr;
  message.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(elements));
  env->ReleasePrimitiveArrayCritical(array, elements, 0);
  return array;
}

}  // namespace vasko
