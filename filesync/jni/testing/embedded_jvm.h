// EmbeddedJvm: a JVM made inside a C++ test or benchmark process, for the binding's paths
// that no Java test reaches by itself (the content road, the transport measured against
// HttpClient). The VM is made with JNI_CreateJavaVM (with -Xcheck:jni when asked) over a
// class path of compiled Java classes, and the binding's natives are registered through
// the library's own JNI_OnLoad, exactly as System.loadLibrary would run it.
//
// The JDK allows one VM a process, so the first Start makes it and later calls answer the
// same one (their arguments are ignored). The thread that calls Start first stays attached;
// the helpers below may be called on any attached thread.
#ifndef FILESYNC_JNI_TESTING_EMBEDDED_JVM_H_
#define FILESYNC_JNI_TESTING_EMBEDDED_JVM_H_

#include <jni.h>

#include <string>
#include <vector>

namespace vasko {
namespace jni_testing {

class EmbeddedJvm {
 public:
  // The process's VM; null with the reason in `*error` when it cannot be made or the
  // binding's load hook refuses it.
  static EmbeddedJvm* Start(const std::vector<std::string>& class_path, bool check_jni,
                            std::string* error);

  JavaVM* vm() const { return vm_; }
  // The calling thread's environment (null when it is not attached).
  JNIEnv* env() const;

  // The pending exception's description (and clears it); empty when none is pending.
  static std::string TakeException(JNIEnv* env);

 private:
  explicit EmbeddedJvm(JavaVM* vm) : vm_(vm) {}
  JavaVM* const vm_;
};

}  // namespace jni_testing
}  // namespace vasko

#endif  // FILESYNC_JNI_TESTING_EMBEDDED_JVM_H_
