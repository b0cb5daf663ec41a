#include "camera_effects/refocus/jni_support.h"

#include <android/log.h>

#include <new>

namespace refocus {
namespace {

template <typename JArray, typename Element>
struct ArrayOps;

template <>
struct ArrayOps<jbyteArray, jbyte> {
  static jbyte* Get(JNIEnv* env, jbyteArray a) { return env->GetByteArrayElements(a, nullptr); }
  static void Put(JNIEnv* env, jbyteArray a, jbyte* d, jint mode) {
    env->ReleaseByteArrayElements(a, d, mode);
  }
};

template <>
struct ArrayOps<jintArray, jint> {
  static jint* Get(JNIEnv* env, jintArray a) { return env->GetIntArrayElements(a, nullptr); }
  static void Put(JNIEnv* env, jintArray a, jint* d, jint mode) {
    env->ReleaseIntArrayElements(a, d, mode);
  }
};

}  // namespace

int64_t Nv21Bytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return -1;
  return width * height * 3 / 2;
}

int64_t PlaneBytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return -1;
  return width * height;
}

template <typename JArray, typename Element>
ArrayElements<JArray, Element>::ArrayElements(JNIEnv* env, JArray array, Release release)
    : env_(env), array_(array), mode_(release == Release::kCopyBack ? 0 : JNI_ABORT) {
  if (array == nullptr) return;
  length_ = env->GetArrayLength(array);
  data_ = ArrayOps<JArray, Element>::Get(env, array);
  if (data_ == nullptr) length_ = 0;
}

template <typename JArray, typename Element>
ArrayElements<JArray, Element>::~ArrayElements() {
  if (data_ != nullptr) ArrayOps<JArray, Element>::Put(env_, array_, data_, mode_);
}

template class ArrayElements<jbyteArray, jbyte>;
template class ArrayElements<jintArray, jint>;

jbyteArray NewByteArray(JNIEnv* env, const uint8_t* data, jsize length) {
  jbyteArray array = env->NewByteArray(length);
  if (array == nullptr) return nullptr;
  if (length > 0) env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(data));
  return array;
}

bool PointerField::Resolve(JNIEnv* env, jobject object) {
  {
    std::lock_guard<std::mutex> lock(*mutex_);
    if (id_ != nullptr) return true;
  }
  if (object == nullptr) return false;
  jclass cls = env->GetObjectClass(object);
  if (cls == nullptr) return false;
  jfieldID id = env->GetFieldID(cls, name_, "J");
  env->DeleteLocalRef(cls);
  if (id == nullptr) {
    env->ExceptionClear();  // NoSuchFieldError: the caller reports it as a result
    return false;
  }
  std::lock_guard<std::mutex> lock(*mutex_);
  id_ = id;
  return true;
}

void* PointerField::Get(JNIEnv* env, jobject object) {
  if (!Resolve(env, object)) return nullptr;
  std::lock_guard<std::mutex> lock(*mutex_);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(env->GetLongField(object, id_)));
}

bool PointerField::Set(JNIEnv* env, jobject object, void* value) {
  if (!Resolve(env, object)) return false;
  std::lock_guard<std::mutex> lock(*mutex_);
  env->SetLongField(object, id_, static_cast<jlong>(reinterpret_cast<uintptr_t>(value)));
  return true;
}

std::string EngineVersion(int (*query)(char* buffer, int size)) {
  char version[256] = {0};
  query(version, sizeof(version));
  version[sizeof(version) - 1] = '\0';
  return version;
}

std::unique_ptr<uint8_t[]> AllocateBytes(int64_t size) {
  if (size < 0 || uint64_t(size) > SIZE_MAX) return nullptr;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(size)]());
}

jint OnLoadVersion14(JavaVM* vm, const char* tag) {
  __android_log_print(ANDROID_LOG_INFO, tag, "JNI_OnLoad!");
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    __android_log_print(ANDROID_LOG_ERROR, tag, "ERROR: GetEnv failed");
    return -1;
  }
  return JNI_VERSION_1_4;
}

}  // namespace refocus
