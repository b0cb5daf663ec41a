// Conventions shared by every native of PluvexWrapperJNI, the Java binding of the camera
// framework: Java exceptions by numeric code, the holders behind `long` handles, argument
// conversions, and a guard that turns C++ exceptions into Java ones. Natives call these on
// the calling Java thread with that thread's JNIEnv; nothing here keeps per-thread state.
#ifndef CAMERA_GRAPH_JNI_BINDING_SUPPORT_H_
#define CAMERA_GRAPH_JNI_BINDING_SUPPORT_H_

#include <jni.h>
#include <stdint.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace mauk {
namespace tesk {
namespace jni {

// Type names of the shared references Java holds, checked when one comes back.
inline constexpr char kEventName[] = "mauk::tesk::Event";
inline constexpr char kExecutorTypeName[] = "mauk::tesk::ExecutorType";

// Codes of the Java exceptions a native may throw.
enum JavaExceptionCode : int {
  kOutOfMemoryError = 1,
  kIOException = 2,
  kRuntimeException = 3,
  kIndexOutOfBoundsException = 4,
  kArithmeticException = 5,
  kIllegalArgumentException = 6,
  kNullPointerException = 7,
  kDirectorPureVirtual = 8,
  kUnknownError = 9,
};

// The Java class thrown for `code`; any code outside the table gives java/lang/UnknownError.
const char* JavaExceptionClassFor(int code);

// Clears any pending Java exception and throws the class of `code` with `message`. When the
// class cannot be found the runtime's own error stays pending.
void ThrowJavaException(JNIEnv* env, int code, const char* message);

// Throws code 7 with "<type_name> const & reference is null".
void ThrowNullReference(JNIEnv* env, const char* type_name);

// Runs `body` and turns a C++ exception escaping it into a Java exception:
// std::bad_alloc code 1, std::length_error code 6, anything else code 3. Returns the body's
// result, or `failed` after an exception.
template <typename R, typename Body>
R Guarded(JNIEnv* env, R failed, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ThrowJavaException(env, kOutOfMemoryError, "out of memory");
  } catch (const std::length_error& e) {
    ThrowJavaException(env, kIllegalArgumentException, e.what());
  } catch (const std::exception& e) {
    ThrowJavaException(env, kRuntimeException, e.what());
  } catch (...) {
    ThrowJavaException(env, kRuntimeException, "unknown native exception");
  }
  return failed;
}

template <typename Body>
void GuardedVoid(JNIEnv* env, Body&& body) {
  Guarded(env, 0, [&] {
    body();
    return 0;
  });
}

// Handles of plain classes are the object's address.
template <typename T>
T* PlainFromHandle(jlong handle) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(handle));
}

template <typename T>
jlong ToHandle(T* pointer) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(pointer));
}

// `self` of an instance native of a plain class; throws code 7 "null self" and returns null
// for the null handle.
template <typename T>
T* PlainSelf(JNIEnv* env, jlong handle) {
  T* object = PlainFromHandle<T>(handle);
  if (object == nullptr) ThrowJavaException(env, kNullPointerException, "null self");
  return object;
}

// Handles of shared classes address a heap std::shared_ptr<T> (a holder) owned by one Java
// proxy.
template <typename T>
using Holder = std::shared_ptr<T>;

template <typename T>
Holder<T>* HolderFromHandle(jlong handle) {
  return reinterpret_cast<Holder<T>*>(static_cast<intptr_t>(handle));
}

// The object inside a holder handle; null for the null handle or an empty holder.
template <typename T>
T* ObjectFromHandle(jlong handle) {
  Holder<T>* holder = HolderFromHandle<T>(handle);
  return holder == nullptr ? nullptr : holder->get();
}

// `self` of an instance native of a shared class: the object in the holder. The null handle
// or an empty holder throws code 7 "null self" and gives null.
template <typename T>
T* SharedSelf(JNIEnv* env, jlong handle) {
  T* object = ObjectFromHandle<T>(handle);
  if (object == nullptr) ThrowJavaException(env, kNullPointerException, "null self");
  return object;
}

// Runs `body(object)` on the object of `self`, guarded; `failed` for a missing self.
template <typename T, typename R, typename Body>
R OnShared(JNIEnv* env, jlong self, R failed, Body&& body) {
  T* object = SharedSelf<T>(env, self);
  if (object == nullptr) return failed;
  return Guarded(env, failed, [&] { return body(*object); });
}

template <typename T, typename Body>
void OnSharedVoid(JNIEnv* env, jlong self, Body&& body) {
  OnShared<T>(env, self, 0, [&](T& object) {
    body(object);
    return 0;
  });
}

inline jboolean ToJava(bool value) { return value ? JNI_TRUE : JNI_FALSE; }

// A new owning holder sharing `object`; 0 when `object` is empty.
template <typename T>
jlong NewOwningHolder(std::shared_ptr<T> object) {
  if (object == nullptr) return 0;
  return ToHandle(new Holder<T>(std::move(object)));
}

// A deleter that does nothing: holders made with it never destroy their object.
struct NullDeleter {
  template <typename T>
  void operator()(T*) const {}
};

// A new non-owning holder over an object the framework keeps alive; 0 for null.
template <typename T>
jlong NewNonOwningHolder(T* object) {
  if (object == nullptr) return 0;
  return ToHandle(new Holder<T>(object, NullDeleter()));
}

template <typename T>
void DeleteHolder(jlong handle) {
  delete HolderFromHandle<T>(handle);
}

// A new owning holder of `Base` sharing ownership with the holder of `Derived`; 0 for the
// null handle.
template <typename Derived, typename Base>
jlong UpcastHolder(jlong handle) {
  Holder<Derived>* holder = HolderFromHandle<Derived>(handle);
  if (holder == nullptr) return 0;
  return ToHandle(new Holder<Base>(*holder));
}

// The object a `const T&` parameter needs; throws code 7 with "<type> const & reference is
// null" and returns null when the handle is null or its holder empty.
template <typename T>
T* SharedReference(JNIEnv* env, jlong handle, const char* type_name) {
  T* object = ObjectFromHandle<T>(handle);
  if (object == nullptr) ThrowNullReference(env, type_name);
  return object;
}

template <typename T>
T* PlainReference(JNIEnv* env, jlong handle, const char* type_name) {
  T* object = PlainFromHandle<T>(handle);
  if (object == nullptr) ThrowNullReference(env, type_name);
  return object;
}

// A `const std::shared_ptr<T>&` parameter: the holder itself, or an empty pointer for the
// null handle.
template <typename T>
const std::shared_ptr<T>& SharedArgument(jlong handle) {
  static const std::shared_ptr<T> kEmpty;
  Holder<T>* holder = HolderFromHandle<T>(handle);
  return holder == nullptr ? kEmpty : *holder;
}

// Converts a Java String argument. A null String throws code 7 "null string" and returns
// false; when its characters cannot be had it returns false with the runtime's error pending.
bool StringArgument(JNIEnv* env, jstring text, std::string* out);

// A role text for Java: null stays null, otherwise a new String.
jstring RoleText(JNIEnv* env, const char* text);

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_JNI_BINDING_SUPPORT_H_
