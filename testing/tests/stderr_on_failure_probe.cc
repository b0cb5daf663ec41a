// Cases for the stderr_on_failure_* tests in testing/CMakeLists.txt, which run this program
// and check its output: what a case writes to stderr, itself or through a child process,
// shows only when the case fails, and death tests still read their child's stderr.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

void PrintFromChild(const char* name) {
  const std::string command = std::string("echo 'printed by ") + name + ": child' >&2";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(Probe, Passes) {
  PrintFromChild("Probe.Passes");
  std::fprintf(stderr, "printed by Probe.Passes: test\n");
  // A capture of GoogleTest's own nests inside.
  ::testing::internal::CaptureStderr();
  std::fprintf(stderr, "inner\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "inner\n");
}

TEST(Probe, Fails) {
  PrintFromChild("Probe.Fails");
  std::fprintf(stderr, "printed by Probe.Fails: test\n");
  ADD_FAILURE() << "on purpose";
}

TEST(ProbeDeathTest, DiesReadingItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::fprintf(stderr, "the child's last words\n");
        std::abort();
      },
      "the child's last words");
}

}  // namespace
