// The binding's guard against JNI calls on an execution context's stack: the core runs
// long operations on stacks of its own (ExecutionContextPool), which the JVM does not know
// as the thread's. On the thread's own stack a JavaCallScope reaches Java; on a context's
// stack it is refused (no environment) and logged. The Java tests of the binding fail on
// that log line, so a core path that calls into Java from a context is caught there.
#include <android/log_testing.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/jni/client/jni/java_calls.h"
#include "filesync/jni/testing/embedded_jvm.h"

namespace vasko {
namespace {

class ContextStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    jvm_ = jni_testing::EmbeddedJvm::Start(
        {FILESYNC_JNI_TEST_APP_CLASSES, FILESYNC_JNI_PROTOBUF_JAR, FILESYNC_JNI_MESSAGES_JAR},
        /*check_jni=*/true, &error);
    ASSERT_NE(jvm_, nullptr) << error;
  }
  jni_testing::EmbeddedJvm* jvm_ = nullptr;
};

TEST_F(ContextStackTest, ACallOnTheThreadsOwnStackReachesJava) {
  EXPECT_TRUE(OnOwnThreadStack());
  JavaCallScope scope;
  EXPECT_NE(scope.env(), nullptr);
  bool on_worker_stack = false;
  bool worker_reached_java = false;
  std::thread worker([&] {
    on_worker_stack = OnOwnThreadStack();
    JavaCallScope worker_scope;  // attaches the plain thread for the scope
    worker_reached_java = worker_scope.env() != nullptr;
  });
  worker.join();
  EXPECT_TRUE(on_worker_stack);
  EXPECT_TRUE(worker_reached_java);
}

TEST_F(ContextStackTest, ACallOnAnExecutionContextsStackIsRefused) {
  ExecutionContextPool pool;
  bool ran = false;
  bool on_own_stack = true;
  bool reached_java = true;
  platform_testing::ClearLogRecords();
  // The refusal is written to standard error (where the binding's other tests catch it)
  // and to the Android log: both are read here instead of reaching the console.
  ::testing::internal::CaptureStderr();
  pool.Run([&](ExecutionContext*) {
    ran = true;
    on_own_stack = OnOwnThreadStack();
    JavaCallScope scope;
    reached_java = scope.env() != nullptr;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_FALSE(on_own_stack);
  EXPECT_FALSE(reached_java);
  EXPECT_EQ(err, std::string(kJniCallOffThreadStack) + "\n");
  EXPECT_EQ(platform_testing::LoggedText("Vasko"), kJniCallOffThreadStack);
  // Back on the thread's stack, calls go through again.
  JavaCallScope scope;
  EXPECT_NE(scope.env(), nullptr);
}

}  // namespace
}  // namespace vasko
