// JavaTestApp: the Java test app's platform delegate made from C++ in an embedded VM, for
// the tests and benchmarks that drive the binding's C++ side directly: a LooperDelegate
// (one Java client thread running the core's tasks in order) whose doHttpRequest goes
// through HttpClientTransport (java.net.http.HttpClient trusting only the given
// certificate, the bearer token "test-token").
//
// Made and destroyed on an attached thread; the destructor stops the looper and closes
// the tasks it did not run.
#ifndef FILESYNC_JNI_TESTING_JAVA_TEST_APP_H_
#define FILESYNC_JNI_TESTING_JAVA_TEST_APP_H_

#include <jni.h>

#include <memory>
#include <string>

#include "filesync/jni/client/jni/java_calls.h"

namespace vasko {
namespace jni_testing {

class JavaTestApp {
 public:
  // Null with the reason in `*error` when a Java class or constructor fails.
  static std::unique_ptr<JavaTestApp> Make(JNIEnv* env, const std::string& certificate_pem,
                                           std::string* error);
  ~JavaTestApp();
  JavaTestApp(const JavaTestApp&) = delete;
  JavaTestApp& operator=(const JavaTestApp&) = delete;

  // A new reference to the delegate object (vaskojnitest.LooperDelegate).
  std::unique_ptr<JavaGlobalRef> NewDelegateRef(JNIEnv* env) const;
  const SharedJavaRef& delegate() const { return delegate_; }

 private:
  explicit JavaTestApp(SharedJavaRef delegate) : delegate_(std::move(delegate)) {}
  SharedJavaRef delegate_;
};

}  // namespace jni_testing
}  // namespace vasko

#endif  // FILESYNC_JNI_TESTING_JAVA_TEST_APP_H_
