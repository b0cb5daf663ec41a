// Linked into a test program, its death tests run in the thread-safe style: the child re-runs
// the program up to the death test, so helper threads of the parent cannot deadlock it.
#include "gtest/gtest.h"

namespace {

class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

::testing::Environment* const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

}  // namespace
