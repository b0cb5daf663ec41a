// Directors: native objects whose virtual operations a Java subclass may override. A
// director derives from the framework class and from Director; each override either runs the
// framework's own implementation (Java does not override it) or calls the static callback of
// PluvexWrapperJNI for it. Callbacks run on whatever thread calls the operation; a thread that
// is not attached to the VM is attached for the call and detached after it.
#ifndef CAMERA_GRAPH_JNI_DIRECTOR_H_
#define CAMERA_GRAPH_JNI_DIRECTOR_H_

#include <jni.h>

#include <atomic>
#include <cstddef>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "camera_graph/jni/binding_support.h"

namespace mauk {
namespace tesk {
namespace jni {

inline constexpr int kCallbackCount = 91;
inline constexpr int kMaxDirectorOperations = 14;

struct ProxyMethod {
  const char* name;
  const char* descriptor;
};

// What the layer knows of one director class: its Java proxy base class, its overridable
// methods in table order and the number of its first callback. The base class reference and
// method identifiers are looked up on the first connect and kept for the process.
struct DirectorClass {
  const char* proxy_class;
  int first_callback;
  int operation_count;
  const ProxyMethod* methods;
  std::atomic<jobject> base_class{nullptr};
  std::atomic<jmethodID> base_methods[kMaxDirectorOperations] = {};
};

// Resolves the 91 callbacks on `module_class`; stops at the first missing one, whose
// NoSuchMethodError stays pending.
void InitializeModule(JNIEnv* env, jclass module_class);

// The module class and the identifier of callback `number` (null before initialisation).
jclass ModuleClass();
jmethodID CallbackId(int number);

// Attach, local frame and detach around one callback or destructor. On a thread it attached,
// a Java exception still pending at the end is described, cleared and logged before the
// thread is detached, since no Java caller could ever see it.
class EnvironmentScope {
 public:
  explicit EnvironmentScope(JavaVM* vm);
  ~EnvironmentScope();
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  // Null when the thread could not be attached.
  JNIEnv* env() const { return env_; }
  bool attached_here() const { return status_ == JNI_EDETACHED; }

 private:
  JavaVM* vm_;
  JNIEnv* env_ = nullptr;
  jint status_;
  bool framed_ = false;
};

// The Java reference and its weak flag are changed by connect, change-ownership and
// destruction, on any thread, while callbacks on framework threads read them; a mutex guards
// both, and a callback makes its local reference while holding it, so no callback ever uses
// a reference that was deleted.
class Director {
 public:
  Director(JNIEnv* env, DirectorClass* director_class);
  // Deletes the Java reference. The most derived class calls DisconnectJava first.
  virtual ~Director();
  Director(const Director&) = delete;
  Director& operator=(const Director&) = delete;

  // X_director_connect: the first call sets the Java reference (weak unless owned and not
  // weak) and the override flags; later calls change nothing.
  void Connect(JNIEnv* env, jobject self, bool owned, bool weak);
  // X_change_ownership: take makes the reference weak, otherwise strong.
  void ChangeOwnership(JNIEnv* env, jobject self, bool take);

  bool Overrides(int operation) const { return overrides_[operation]; }
  const DirectorClass* director_class() const { return director_class_; }
  bool HasWeakReference() const {
    absl::ReaderMutexLock lock(&reference_mutex_);
    return weak_;
  }
  JavaVM* vm() const { return vm_; }

 protected:
  // Calls the Java object's swigDirectorDisconnect when it is still alive.
  void DisconnectJava();

  // Runs one callback: `own()` when Java does not override operation `k` or an exception is
  // already pending on this thread (no second upcall then); otherwise `call(env, self, id)`
  // with a local reference to the Java object, or "null upcall object" (code 7) when that
  // object is gone. Returns `failed` after a Java exception.
  //
  // Every JNI function that enters the VM pays a thread-state transition with a full memory
  // fence, which is what an upcall mostly costs; so the overridden path enters it only for
  // the frame, the one pending-exception check before the call, the local reference and the
  // call itself (and the check after it when there is a result to discard). The local
  // reference goes with the scope's frame.
  template <typename R, typename Own, typename Call>
  R Upcall(int k, R failed, Own&& own, Call&& call) const {
    EnvironmentScope scope(vm_);
    JNIEnv* env = scope.env();
    if (env == nullptr || !overrides_[k] || env->ExceptionCheck()) return own();
    jobject self = LocalSelf(env);
    if (self == nullptr) return failed;
    R result = call(env, self, CallbackId(director_class_->first_callback + k));
    return env->ExceptionCheck() ? failed : result;
  }

  // As Upcall for an operation without a result: after the call there is nothing to
  // discard, so a pending exception is simply left for the caller.
  template <typename Own, typename Call>
  void UpcallVoid(int k, Own&& own, Call&& call) const {
    EnvironmentScope scope(vm_);
    JNIEnv* env = scope.env();
    if (env == nullptr || !overrides_[k] || env->ExceptionCheck()) {
      own();
      return;
    }
    jobject self = LocalSelf(env);
    if (self == nullptr) return;
    call(env, self, CallbackId(director_class_->first_callback + k));
  }

  // A pure operation Java does not override: code 8 "Attempted to invoke pure virtual method
  // <name>." unless an exception is already pending.
  void ThrowPureVirtual(const char* qualified_name) const;

 private:
  // A local reference to the Java object, or null after throwing "null upcall object" when
  // there is none or it was collected. NewLocalRef of a cleared weak reference gives null,
  // and a local reference never refers to a collected object.
  jobject LocalSelf(JNIEnv* env) const;

  JavaVM* vm_ = nullptr;
  DirectorClass* director_class_;
  mutable absl::Mutex reference_mutex_;
  jobject self_ ABSL_GUARDED_BY(reference_mutex_) = nullptr;
  bool weak_ ABSL_GUARDED_BY(reference_mutex_) = true;
  bool overrides_[kMaxDirectorOperations] = {};
};

// Strings a Java getRole returns, kept once per distinct text for the process.
const char* InternRole(JNIEnv* env, jstring role);

}  // namespace jni
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_JNI_DIRECTOR_H_
