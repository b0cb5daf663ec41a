// What every native of com.zarnex.voxlet shares: the functions that raise Java exceptions,
// the class lookup that throws when it fails, the null test that also catches a cleared
// weak reference, the field lookups and global references of result objects, the
// holder-counted model-data handles and the pinned audio of a process call. After any of
// the throwing functions the native returns at once with 0, null or false. Call from the JNI thread that owns `env`.
#ifndef SPEECH_JNI_JNI_SUPPORT_H_
#define SPEECH_JNI_JNI_SUPPORT_H_

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>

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

// A global reference to a new local `object` (deleted); null after throwing `message`
// (OutOfMemoryError, also when `object` is null: a failed NewObject's error is cleared).
jobject KeepGlobal(JNIEnv* env, jobject object, const char* message);

struct FieldSpec {
  const char* name;
  const char* signature;
  jfieldID* id;
};

// Looks up every field of `type`; on the first missing one throws NoSuchFieldError
// "<label>.<name> with type <signature>" and returns false.
bool LookupFields(JNIEnv* env, jclass type, const char* label,
                  std::initializer_list<FieldSpec> fields);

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

// Model-data handles. The native side of a Java model-data object (endpointer data, hotword
// data) is a `Data` struct with at least
//   uint8_t* buffer;                 the 16-byte aligned copy of the model bytes
//   size_t buffer_size;
//   std::atomic<int32_t> holders;    the Java data object plus one per engine made from it
// and the model loaded over the buffer. Engines borrow the model, so whichever release drops
// the count to zero frees it: closing the data before its engines is safe.

// Drops one holder of `data`; the last one frees the model (`free_model(data)`, which must
// accept a model that was never loaded), the bytes and the handle.
template <typename Data, typename FreeModel>
void ReleaseModelData(Data* data, FreeModel free_model) {
  if (data->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  free_model(data);
  std::free(data->buffer);
  data->~Data();
  std::free(data);
}

// A new zero-filled `Data` with one holder and a copy of `bytes` (not null); null after
// throwing OutOfMemoryError: `message` when the handle cannot be allocated, "Failed to
// allocate internal data buffer" when the copy cannot (the handle is then released with
// `release`).
template <typename Data, typename Release>
Data* NewModelData(JNIEnv* env, jbyteArray bytes, const char* message, Release release) {
  void* block = std::calloc(1, sizeof(Data));
  if (block == nullptr) {
    ThrowOutOfMemoryError(env, message);
    return nullptr;
  }
  auto* data = new (block) Data{};
  data->holders.store(1, std::memory_order_relaxed);
  const jsize length = env->GetArrayLength(bytes);
  data->buffer = AlignedCopy(env, bytes, length).release();
  if (data->buffer == nullptr) {
    release(data);
    ThrowOutOfMemoryError(env, "Failed to allocate internal data buffer");
    return nullptr;
  }
  data->buffer_size = static_cast<size_t>(length);
  return data;
}

// The 16-bit samples of a Java byte array from `start_byte` on (a slice CheckPcmSlice has
// passed), pinned for one process call and released unchanged by Release() or at the end of
// the scope. samples() is null after throwing: OutOfMemoryError is pending when the array
// cannot be pinned, IllegalStateException "audio buffers are not 16-bit aligned" when the
// samples start at an odd address.
class PinnedPcm {
 public:
  PinnedPcm(JNIEnv* env, jbyteArray audio, jint start_byte);
  ~PinnedPcm() { Release(); }
  PinnedPcm(const PinnedPcm&) = delete;
  PinnedPcm& operator=(const PinnedPcm&) = delete;

  const int16_t* samples() const { return samples_; }
  void Release();

 private:
  JNIEnv* env_;
  jbyteArray audio_;
  jbyte* bytes_ = nullptr;
  const int16_t* samples_ = nullptr;
};

}  // namespace voxlet

#endif  // SPEECH_JNI_JNI_SUPPORT_H_
