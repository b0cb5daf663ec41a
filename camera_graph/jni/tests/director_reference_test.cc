// A director's Java reference switched between strong and weak on one thread while another
// thread keeps calling back, against a scripted JNI environment that keeps every reference it
// hands out and notes each use of one that was deleted, and each deletion of one that a
// callback is still turning into a local reference.
#include <jni.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_graph/jni/director.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace mauk {
namespace tesk {
namespace jni {
namespace {

class ScriptedJni {
 public:
  explicit ScriptedJni(size_t capacity) : references_(capacity) {
    invoke_.GetEnv = [](JavaVM* vm, void** env, jint) -> jint {
      *env = &Of(vm)->env_;
      return JNI_OK;  // every thread of the test counts as attached
    };
    vm_.functions = &invoke_;

    functions_.GetJavaVM = [](JNIEnv* env, JavaVM** vm) -> jint {
      *vm = &Of(env)->vm_;
      return JNI_OK;
    };
    functions_.PushLocalFrame = [](JNIEnv*, jint) -> jint { return 0; };
    functions_.PopLocalFrame = [](JNIEnv*, jobject) -> jobject { return nullptr; };
    functions_.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
    functions_.ExceptionClear = [](JNIEnv*) {};
    functions_.DeleteLocalRef = [](JNIEnv*, jobject) {};
    functions_.GetObjectClass = [](JNIEnv* env, jobject) -> jclass {
      return reinterpret_cast<jclass>(&Of(env)->derived_class_);
    };
    functions_.FindClass = [](JNIEnv* env, const char*) -> jclass {
      return reinterpret_cast<jclass>(&Of(env)->proxy_class_);
    };
    functions_.IsSameObject = [](JNIEnv*, jobject a, jobject b) -> jboolean {
      return a == b ? JNI_TRUE : JNI_FALSE;
    };
    // The derived class overrides every method of the proxy class.
    functions_.GetMethodID = [](JNIEnv* env, jclass type, const char*, const char*) -> jmethodID {
      ScriptedJni* jni = Of(env);
      void* method = type == reinterpret_cast<jclass>(&jni->derived_class_) ? &jni->own_method_
                                                                            : &jni->base_method_;
      return reinterpret_cast<jmethodID>(method);
    };
    functions_.NewGlobalRef = [](JNIEnv* env, jobject) { return Of(env)->Allocate(); };
    functions_.NewWeakGlobalRef = [](JNIEnv* env, jobject) -> jweak {
      return Of(env)->Allocate();
    };
    functions_.DeleteGlobalRef = [](JNIEnv* env, jobject ref) { Of(env)->Release(ref); };
    functions_.DeleteWeakGlobalRef = [](JNIEnv* env, jweak ref) { Of(env)->Release(ref); };
    functions_.NewLocalRef = [](JNIEnv* env, jobject ref) -> jobject {
      ScriptedJni* jni = Of(env);
      Reference* reference = jni->Find(ref);
      if (reference == nullptr) return jni->Misuse("NewLocalRef of an unknown reference");
      reference->in_use.fetch_add(1, std::memory_order_relaxed);
      if (!reference->live.load(std::memory_order_relaxed)) jni->Misuse("NewLocalRef after delete");
      std::this_thread::yield();  // a VM reads the reference's slot for a while
      if (!reference->live.load(std::memory_order_relaxed)) jni->Misuse("deleted during NewLocalRef");
      reference->in_use.fetch_sub(1, std::memory_order_relaxed);
      return reinterpret_cast<jobject>(&jni->local_self_);
    };
    functions_.ThrowNew = [](JNIEnv* env, jclass, const char* message) -> jint {
      Of(env)->Misuse(std::string("thrown: ") + message);
      return 0;
    };
    env_.functions = &functions_;
  }

  JNIEnv* env() { return &env_; }
  jobject self() { return reinterpret_cast<jobject>(&java_self_); }
  int misuses() const { return misuses_.load(); }
  // The first misuse; read after the threads were joined.
  const std::string& first_misuse() const { return first_misuse_; }

 private:
  // One global or weak global reference; deleted ones stay, so a late use is seen. The
  // flags are relaxed on purpose: the environment must add no ordering of its own between
  // the threads that it watches.
  struct Reference {
    std::atomic<bool> live{false};
    std::atomic<int> in_use{0};
  };

  static ScriptedJni* Of(JNIEnv* env) {
    return reinterpret_cast<ScriptedJni*>(reinterpret_cast<char*>(env) -
                                          offsetof(ScriptedJni, env_));
  }
  static ScriptedJni* Of(JavaVM* vm) {
    return reinterpret_cast<ScriptedJni*>(reinterpret_cast<char*>(vm) -
                                          offsetof(ScriptedJni, vm_));
  }

  jobject Allocate() {
    const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= references_.size()) return Misuse("out of references");
    references_[index].live.store(true, std::memory_order_relaxed);
    return reinterpret_cast<jobject>(&references_[index]);
  }
  Reference* Find(jobject ref) {
    auto* reference = reinterpret_cast<Reference*>(ref);
    if (references_.empty() || reference < &references_.front() ||
        reference > &references_.back()) {
      return nullptr;
    }
    return reference;
  }
  void Release(jobject ref) {
    Reference* reference = Find(ref);
    if (reference == nullptr) {
      Misuse("delete of an unknown reference");
      return;
    }
    if (reference->in_use.load(std::memory_order_relaxed) > 0) {
      Misuse("delete while a callback reads the reference");
    }
    if (!reference->live.exchange(false, std::memory_order_relaxed)) Misuse("second delete");
  }
  jobject Misuse(const std::string& what) {
    if (misuses_.fetch_add(1) == 0) first_misuse_ = what;
    return nullptr;
  }

  JNIInvokeInterface_ invoke_{};
  JavaVM vm_{};
  JNINativeInterface_ functions_{};
  JNIEnv env_{};
  std::vector<Reference> references_;
  std::atomic<size_t> next_{0};
  std::atomic<int> misuses_{0};
  std::string first_misuse_;
  int java_self_ = 0;
  int local_self_ = 0;
  int proxy_class_ = 0;
  int derived_class_ = 0;
  int base_method_ = 0;
  int own_method_ = 0;
};

constexpr ProxyMethod kRunMethod[] = {{"run", "()V"}};

// A director with one overridable operation, whose callback only counts.
class CountingDirector : public Director {
 public:
  CountingDirector(JNIEnv* env, DirectorClass* director_class) : Director(env, director_class) {}

  void Run() {
    UpcallVoid(0, [] {}, [this](JNIEnv*, jobject, jmethodID) {
      upcalls_.fetch_add(1, std::memory_order_relaxed);
    });
  }
  int upcalls() const { return upcalls_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> upcalls_{0};
};

TEST(DirectorReferenceTest, NoCallbackUsesAReferenceThatAnOwnershipChangeDeleted) {
  constexpr int kSwitches = 20000;
  ScriptedJni jni(kSwitches + 4);  // the base class, the first reference and one per switch
  DirectorClass director_class{"com/example/Run", 0, 1, kRunMethod};
  CountingDirector director(jni.env(), &director_class);
  director.Connect(jni.env(), jni.self(), /*owned=*/true, /*weak=*/true);
  ASSERT_TRUE(director.Overrides(0));
  ASSERT_TRUE(director.HasWeakReference());

  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop.load()) director.Run();
  });
  hang_guard::AwaitTrue([&] { return director.upcalls() > 0; }, "the first callback");
  for (int i = 0; i < kSwitches; ++i) {
    director.ChangeOwnership(jni.env(), jni.self(), /*take=*/i % 2 == 1);
  }
  stop.store(true);
  caller.join();

  EXPECT_EQ(jni.misuses(), 0) << jni.first_misuse();
  EXPECT_TRUE(director.HasWeakReference());  // the last switch took ownership again
}

}  // namespace
}  // namespace jni
}  // namespace tesk
}  // namespace mauk
