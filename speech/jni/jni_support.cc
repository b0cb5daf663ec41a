#include "speech/jni/jni_support.h"

namespace voxlet {
namespace {

void ThrowNew(JNIEnv* env, const char* class_name, const char* message) {
  jclass type = env->FindClass(class_name);
  if (type == nullptr) return;
  env->ThrowNew(type, message);
  env->DeleteLocalRef(type);
}

}  // namespace

void ThrowOutOfMemoryError(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/OutOfMemoryError", message);
}
void ThrowNoSuchFieldError(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/NoSuchFieldError", message);
}
void ThrowNoSuchMethodError(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/NoSuchMethodError", message);
}
void ThrowRuntimeException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/RuntimeException", message);
}
void ThrowNullPointerException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/NullPointerException", message);
}
void ThrowIllegalArgumentException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/IllegalArgumentException", message);
}
void ThrowArrayIndexOutOfBoundsException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/ArrayIndexOutOfBoundsException", message);
}
void ThrowIllegalStateException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/IllegalStateException", message);
}
void ThrowUnsupportedOperationException(JNIEnv* env, const char* message) {
  ThrowNew(env, "java/lang/UnsupportedOperationException", message);
}

jclass FindClassOrThrow(JNIEnv* env, const char* class_name) {
  jclass type = env->FindClass(class_name);
  if (type != nullptr) return type;
  env->ExceptionClear();
  ThrowNew(env, "java/lang/NoClassDefFoundError", class_name);
  return nullptr;
}

bool IsNullReference(JNIEnv* env, jobject reference) {
  return reference == nullptr || env->IsSameObject(reference, nullptr);
}

}  // namespace voxlet
