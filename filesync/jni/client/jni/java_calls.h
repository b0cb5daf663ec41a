// The binding's common steps around calls between Java and the core.
//
// JavaCallScope gives a thread an environment for the calls of one scope: the thread's
// own when attached, else an executor's worker is attached for the rest of its life (the
// attach step), else the thread is attached just for the scope. It also opens a local
// frame, so the arrays and strings made during the scope are freed when it ends: core
// threads stay attached for long and would otherwise pile them up.
//
// Every call into Java goes through CallJava*: after the call a pending Java exception is
// described and cleared, so none ever stays pending on a core thread.
//
// JavaGlobalRef holds one global reference to a Java object and deletes it when destroyed,
// on whatever thread that happens (attaching as above when that thread is not attached).
//
// ParseJavaMessage reads a request message from a Java byte[]; it reports whether the bytes
// were valid wire data. Thread-compatible; call on the thread that owns `env`.
#ifndef FILESYNC_JNI_CLIENT_JNI_JAVA_CALLS_H_
#define FILESYNC_JNI_CLIENT_JNI_JAVA_CALLS_H_

#include <jni.h>

#include <memory>
#include <string>
#include <utility>

#include "filesync/jni/client/jni/java_method_ids.h"
#include "google/protobuf/message_lite.h"

namespace vasko {

// The line logged (and written to standard error) when a call into Java is refused
// because it would start on an execution context's stack.
inline constexpr char kJniCallOffThreadStack[] =
    "A JNI call was refused: it would run on an execution context's stack.";

// Whether the caller runs on its thread's own stack, not on a stack of its own such as an
// execution context's (filesync/base/client/base/execution_context.h).
bool OnOwnThreadStack();

class JavaCallScope {
 public:
  // Every call from the core into Java runs in a scope. A scope made on an execution
  // context's stack has no environment: no JNI call may run there.
  JavaCallScope();
  ~JavaCallScope();
  JavaCallScope(const JavaCallScope&) = delete;
  JavaCallScope& operator=(const JavaCallScope&) = delete;

  // Null when no VM is held or the thread cannot be attached.
  JNIEnv* env() const { return env_; }

 private:
  JNIEnv* env_ = nullptr;
  bool detach_ = false;
  bool frame_ = false;
};

// Describes and clears a pending exception; true when there was one.
bool ClearJavaException(JNIEnv* env);

template <typename... Args>
void CallJavaVoid(JNIEnv* env, jobject object, JavaMethod method, Args... args) {
  env->CallVoidMethod(object, JavaMethodId(method), args...);
  ClearJavaException(env);
}

template <typename... Args>
jint CallJavaInt(JNIEnv* env, jobject object, JavaMethod method, Args... args) {
  const jint value = env->CallIntMethod(object, JavaMethodId(method), args...);
  return ClearJavaException(env) ? 0 : value;
}

template <typename... Args>
bool CallJavaBoolean(JNIEnv* env, jobject object, JavaMethod method, Args... args) {
  const jboolean value = env->CallBooleanMethod(object, JavaMethodId(method), args...);
  return ClearJavaException(env) ? false : value != JNI_FALSE;
}

// A new local reference, or null when the call threw (the exception is cleared).
template <typename... Args>
jobject CallJavaObject(JNIEnv* env, jobject object, JavaMethod method, Args... args) {
  jobject value = env->CallObjectMethod(object, JavaMethodId(method), args...);
  if (ClearJavaException(env)) {
    if (value != nullptr) env->DeleteLocalRef(value);
    return nullptr;
  }
  return value;
}

class JavaGlobalRef {
 public:
  // Null when `object` is null or the reference cannot be made.
  static std::unique_ptr<JavaGlobalRef> Make(JNIEnv* env, jobject object);
  ~JavaGlobalRef();
  JavaGlobalRef(const JavaGlobalRef&) = delete;
  JavaGlobalRef& operator=(const JavaGlobalRef&) = delete;

  jobject get() const { return object_; }

 private:
  explicit JavaGlobalRef(jobject object) : object_(object) {}
  jobject object_;
};

// The shared holder that callback adapters and their copies keep; the last release deletes
// the global reference.
using SharedJavaRef = std::shared_ptr<JavaGlobalRef>;

// Replaces `*message` with the message encoded in `bytes` (a null array reads as empty).
// False when the bytes are not valid wire data; `*message` then holds what was read.
bool ParseJavaMessage(JNIEnv* env, jbyteArray bytes, google::protobuf::MessageLite* message);

// A new byte[] of `bytes`; null with an exception pending when Java cannot allocate it.
jbyteArray NewJavaByteArray(JNIEnv* env, const std::string& bytes);
jbyteArray NewJavaByteArray(JNIEnv* env, const google::protobuf::MessageLite& message);

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_CALLS_H_
