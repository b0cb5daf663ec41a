// What every native of com.zarnex.voxlet shares: the functions that raise Java exceptions,
// the class lookup that throws when it fails, and the null test that also catches a
// cleared weak reference. After any of the throwing functions the native returns at once
// with 0, null or false. Call from the JNI thread that owns `env`.
#ifndef SPEECH_JNI_JNI_SUPPORT_H_
#define SPEECH_JNI_JNI_SUPPORT_H_

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace voxlet {

// Each looks up its class by name and throws a new instance with `message`; when the
// lookup fails its own error stays pending.
void ThrowOutOfMemoryError(JNIEnv* env, const char* message);
void ThrowNoSuchFieldError(JNIEnv* env, const char* message);
void ThrowNoSuchMethodError(JNIEnv* env, const char* message);
void ThrowRuntimeException(JNIEnv* env, const char* message);
void ThrowNullPointerException(JNIEnv* env, const char* message);
void ThrowIllegalArgumentException(JNIEnv* env, const char* message);
void ThrowArrayIndexOutOfBoundsException(JNIEnv* env, const char* message);
void ThrowIllegalStateException(JNIEnv* env, const char* message);
void ThrowUnsupportedOperationException(JNIEnv* env, const char* message);

// The class, or null after throwing NoClassDefFoundError with the class name.
jclass FindClassOrThrow(JNIEnv* env, const char* class_name);

// True for null and for a reference the runtime reports as the same object as null.
bool IsNullReference(JNIEnv* env, jobject reference);

// Native objects cross to Java as their address in a long; 0 means none.
template <typename T>
T* NativeFromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

template <typename T>
jlong NativeToHandle(T* object) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

// The checks of a process call over `length_bytes` bytes of 16-bit PCM at `start_byte` of
// `audio`, in their order: a closed handle (IllegalStateException `closed_message`), a null
// array, an odd start or length, then a slice outside the array (negative values included,
// computed without overflow). False after throwing.
bool CheckPcmSlice(JNIEnv* env, jlong handle, const char* closed_message, jbyteArray audio,
                   jint start_byte, jint length_bytes);

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using AlignedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// A 16-byte aligned block of `size` bytes (at least one), zero-filled; null when it cannot be
// allocated.
AlignedBytes NewAlignedBytes(size_t size);

// A 16-byte aligned copy of the `length` bytes of `array` (model bytes are read in place as
// their element types); null when it cannot be allocated. No exception is raised.
AlignedBytes AlignedCopy(JNIEnv* env, jbyteArray array, jsize length);

// A new Java string of the `length` bytes at `bytes`, read as UTF-8 up to the first NUL;
// invalid sequences become U+FFFD. The text reaches the runtime as UTF-16, so no byte
// sequence of a model can be handed to it as malformed modified UTF-8. Null (with
// OutOfMemoryError pending) when the string cannot be made.
jstring NewStringFromUtf8Bytes(JNIEnv* env, const uint8_t* bytes, size_t length);

}  // namespace voxlet

#endif  // SPEECH_JNI_JNI_SUPPORT_H_
