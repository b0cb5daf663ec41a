#include "camera_graph/jni/director.h"

#include <string>

#include "absl/container/node_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "camera_graph/jni/director_tables.h"

namespace mauk {
namespace tesk {
namespace jni {
namespace {

// Written by swig_module_init before any director is connected; read by every callback.
struct ModuleState {
  std::atomic<jclass> module_class{nullptr};
  std::atomic<jmethodID> callbacks[kCallbackCount] = {};
};

ModuleState& Module() {
  static ModuleState* state = new ModuleState();
  return *state;
}

}  // namespace

void InitializeModule(JNIEnv* env, jclass module_class) {
  auto global = static_cast<jclass>(env->NewGlobalRef(module_class));
  if (global == nullptr) return;
  jclass previous = Module().module_class.exchange(global);
  if (previous != nullptr) env->DeleteGlobalRef(previous);
  for (int n = 0; n < kCallbackCount; ++n) {
    jmethodID id =
        env->GetStaticMethodID(global, kCallbacks[n].name, kCallbacks[n].descriptor);
    if (id == nullptr) return;  // NoSuchMethodError pending for the Java caller
    Module().callbacks[n].store(id);
  }
}

jclass ModuleClass() { return Module().module_class.load(); }

jmethodID CallbackId(int number) { return Module().callbacks[number].load(); }

EnvironmentScope::EnvironmentScope(JavaVM* vm) : vm_(vm) {
  void* env = nullptr;
  status_ = vm_->GetEnv(&env, JNI_VERSION_1_2);
  // On an attached thread GetEnv has already given its environment; attaching again would
  // only return the same one.
  if (status_ != JNI_OK && vm_->AttachCurrentThread(&env, nullptr) != JNI_OK) {
    env_ = nullptr;
    return;
  }
  env_ = static_cast<JNIEnv*>(env);
  framed_ = env_->PushLocalFrame(16) == 0;
}

EnvironmentScope::~EnvironmentScope() {
  if (env_ == nullptr) return;
  if (framed_) env_->PopLocalFrame(nullptr);
  if (status_ == JNI_EDETACHED) {
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
      LOG(ERROR) << "Java exception in a callback on a native thread; described and cleared";
    }
    vm_->DetachCurrentThread();
  }
}

Director::Director(JNIEnv* env, DirectorClass* director_class)
    : director_class_(director_class) {
  env->GetJavaVM(&vm_);
}

Director::~Director() {
  EnvironmentScope scope(vm_);
  JNIEnv* env = scope.env();
  absl::MutexLock lock(&reference_mutex_);
  if (env == nullptr || self_ == nullptr) return;
  if (weak_) {
    env->DeleteWeakGlobalRef(self_);
  } else {
    env->DeleteGlobalRef(self_);
  }
  self_ = nullptr;
  weak_ = true;
}

void Director::DisconnectJava() {
  EnvironmentScope scope(vm_);
  JNIEnv* env = scope.env();
  if (env == nullptr || env->ExceptionCheck()) return;
  jobject local = nullptr;
  {
    absl::ReaderMutexLock lock(&reference_mutex_);
    if (self_ != nullptr) local = env->NewLocalRef(self_);
  }
  if (local == nullptr) return;
  if (!env->IsSameObject(local, nullptr)) {
    jclass type = env->GetObjectClass(local);
    jmethodID disconnect = env->GetMethodID(type, "swigDirectorDisconnect", "()V");
    if (disconnect == nullptr) {
      env->ExceptionClear();
    } else {
      env->CallVoidMethod(local, disconnect);
    }
  }
  env->DeleteLocalRef(local);
}

void Director::Connect(JNIEnv* env, jobject self, bool owned, bool weak) {
  jclass type = env->GetObjectClass(self);
  {
    absl::MutexLock lock(&reference_mutex_);
    if (self_ != nullptr) return;
    weak_ = !owned || weak;
    self_ = weak_ ? env->NewWeakGlobalRef(self) : env->NewGlobalRef(self);
  }

  jobject base = director_class_->base_class.load();
  if (base == nullptr) {
    jclass found = env->FindClass(director_class_->proxy_class);
    if (found == nullptr) return;  // the runtime's error stays pending
    base = env->NewGlobalRef(found);
    env->DeleteLocalRef(found);
    director_class_->base_class.store(base);
  }
  auto base_class = static_cast<jclass>(base);
  const bool derived = !env->IsSameObject(type, base_class);
  for (int k = 0; k < director_class_->operation_count; ++k) {
    const ProxyMethod& method = director_class_->methods[k];
    jmethodID base_id = director_class_->base_methods[k].load();
    if (base_id == nullptr) {
      base_id = env->GetMethodID(base_class, method.name, method.descriptor);
      if (base_id == nullptr) return;  // this and the later flags stay false
      director_class_->base_methods[k].store(base_id);
    }
    overrides_[k] = false;
    if (derived) {
      jmethodID own_id = env->GetMethodID(type, method.name, method.descriptor);
      overrides_[k] = own_id != base_id;
      env->ExceptionClear();
    }
  }
  env->DeleteLocalRef(type);
}

void Director::ChangeOwnership(JNIEnv* env, jobject self, bool take) {
  // Under the lock: a callback making its local reference never sees the deleted one.
  absl::MutexLock lock(&reference_mutex_);
  if (take && !weak_) {
    if (self_ != nullptr) env->DeleteGlobalRef(self_);
    self_ = env->NewWeakGlobalRef(self);
    weak_ = true;
  } else if (!take && weak_) {
    if (self_ != nullptr) env->DeleteWeakGlobalRef(self_);
    self_ = env->NewGlobalRef(self);
    weak_ = false;
  }
}

jobject Director::LocalSelf(JNIEnv* env) const {
  jobject local = nullptr;
  {
    absl::ReaderMutexLock lock(&reference_mutex_);
    if (self_ != nullptr) local = env->NewLocalRef(self_);
  }
  if (local == nullptr) ThrowJavaException(env, kNullPointerException, "null upcall object");
  return local;
}

void Director::ThrowPureVirtual(const char* qualified_name) const {
  EnvironmentScope scope(vm_);
  JNIEnv* env = scope.env();
  if (env == nullptr || env->ExceptionCheck()) return;
  const std::string message =
      std::string("Attempted to invoke pure virtual method ") + qualified_name + ".";
  ThrowJavaException(env, kDirectorPureVirtual, message.c_str());
}

const char* InternRole(JNIEnv* env, jstring role) {
  if (role == nullptr) return nullptr;
  const char* chars = env->GetStringUTFChars(role, nullptr);
  if (chars == nullptr) return nullptr;  // the runtime's error stays pending
  static absl::Mutex* mutex = new absl::Mutex();
  static auto* texts = new absl::node_hash_set<std::string>();
  const char* interned;
  {
    absl::MutexLock lock(mutex);
    interned = texts->insert(chars).first->c_str();
  }
  env->ReleaseStringUTFChars(role, chars);
  return interned;
}

}  // namespace jni
}  // namespace tesk
}  // namespace mauk
