// JNI plumbing shared by the three refocus wrappers: scoped access to Java array elements,
// a long field of the Java object that holds a native pointer under the library's mutex,
// the version-1.4 load hook, and frame-size arithmetic in 64 bits.
//
// Each wrapper links its own copy (a static library), so its mutex and field ids are its
// own. The helpers are called on the Java thread that entered the native.
#ifndef CAMERA_EFFECTS_REFOCUS_JNI_SUPPORT_H_
#define CAMERA_EFFECTS_REFOCUS_JNI_SUPPORT_H_

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

namespace refocus {

// Bytes of an NV21 frame, and of a plane, of width x height; -1 when a side is not
// positive. Computed in 64 bits, so no product wraps.
int64_t Nv21Bytes(int64_t width, int64_t height);
int64_t PlaneBytes(int64_t width, int64_t height);

// How a Java array's elements go back when the native is done with them.
enum class Release {
  kCopyBack,  // mode 0: results written into the elements reach the Java array
  kAbort,     // JNI_ABORT: the Java array keeps its contents
};

// The elements of a Java primitive array from construction to destruction. A null array
// gives null data and length 0.
template <typename JArray, typename Element>
class ArrayElements {
 public:
  ArrayElements(JNIEnv* env, JArray array, Release release);
  ~ArrayElements();
  ArrayElements(const ArrayElements&) = delete;
  ArrayElements& operator=(const ArrayElements&) = delete;

  Element* data() const { return data_; }
  jsize length() const { return length_; }
  bool is_null() const { return data_ == nullptr; }
  // True when the array exists and holds at least `bytes` elements.
  bool Holds(int64_t count) const { return data_ != nullptr && count >= 0 && length_ >= count; }

 private:
  JNIEnv* env_;
  JArray array_;
  Element* data_ = nullptr;
  jsize length_ = 0;
  jint mode_;
};

using ByteElements = ArrayElements<jbyteArray, jbyte>;
using IntElements = ArrayElements<jintArray, jint>;

inline uint8_t* Bytes(const ByteElements& e) { return reinterpret_cast<uint8_t*>(e.data()); }

// A new Java byte array holding `length` bytes from `data`; null when the VM is out of
// memory (an exception is then pending).
jbyteArray NewByteArray(JNIEnv* env, const uint8_t* data, jsize length);

// A long field of the wrapper's Java class that holds a native pointer. The field id is
// looked up on first use and kept; every read and write happens under the wrapper's mutex.
class PointerField {
 public:
  PointerField(const char* name, std::mutex* mutex) : name_(name), mutex_(mutex) {}

  // Finds the field on the object's class. False, with no Java exception left pending,
  // when the class has no such long field.
  bool Resolve(JNIEnv* env, jobject object);
  // The stored pointer; null when the field is 0 or cannot be resolved.
  void* Get(JNIEnv* env, jobject object);
  // Stores `value`; false when the field cannot be resolved.
  bool Set(JNIEnv* env, jobject object, void* value);

 private:
  const char* name_;
  std::mutex* mutex_;
  jfieldID id_ = nullptr;
};

// The version text an engine's version query writes into a 256-byte buffer.
std::string EngineVersion(int (*query)(char* buffer, int size));

// A native buffer of `size` bytes, or null when it cannot be had.
std::unique_ptr<uint8_t[]> AllocateBytes(int64_t size);

// The body of a wrapper's JNI_OnLoad: logs "JNI_OnLoad!" under `tag`, asks for a version
// 1.4 environment and returns JNI_VERSION_1_4, or logs "ERROR: GetEnv failed" and returns -1.
jint OnLoadVersion14(JavaVM* vm, const char* tag);

}  // namespace refocus

#endif  // CAMERA_EFFECTS_REFOCUS_JNI_SUPPORT_H_
