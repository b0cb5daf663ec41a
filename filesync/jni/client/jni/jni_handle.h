// The objects behind the binding's jlong handles.
//
// A handle is the address of a JniHandle, handed to Java, which owns the object from then
// on and frees it with its class's native_close. All handle classes derive from JniHandle,
// so one native_close serves every class. No native but native_close checks its handle for
// zero: Java holds no handle it was not given.
#ifndef FILESYNC_JNI_CLIENT_JNI_JNI_HANDLE_H_
#define FILESYNC_JNI_CLIENT_JNI_JNI_HANDLE_H_

#include <jni.h>

#include <memory>

namespace vasko {

class JniHandle {
 public:
  virtual ~JniHandle() = default;
};

// Gives `object` to Java by ownership.
inline jlong ReleaseToJava(std::unique_ptr<JniHandle> object) {
  return reinterpret_cast<jlong>(object.release());
}

template <typename T>
T* FromHandle(jlong handle) {
  return static_cast<T*>(reinterpret_cast<JniHandle*>(handle));
}

// native_close of every class: deletes the object; nothing for a zero handle.
inline void CloseHandle(jlong handle) { delete reinterpret_cast<JniHandle*>(handle); }

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JNI_HANDLE_H_
