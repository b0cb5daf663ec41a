// Planted cases for the checks of the test programs' main() (testing/grouped_gtest_main.cc)
// and of how each tree's CTest reads its results (gtest_main_verdicts_test.cmake,
// planted_ctest_verdicts_test.cmake). Never run as the tree's own tests: several of these cases
// end the process, skip then fail, or hang on purpose.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

TEST(Plain, Passes) { SUCCEED(); }
TEST(Plain, AlsoPasses) { SUCCEED(); }

// Code under test that ends the process mid-run, with the status PLANTED_EXIT_STATUS names
// (0 when unset).
TEST(Early, Exits) {
  const char* status = std::getenv("PLANTED_EXIT_STATUS");
  std::exit(status == nullptr ? 0 : std::atoi(status));
}
TEST(Early, Fails) { ADD_FAILURE() << "the case after the one that ends the process"; }

TEST(Skips, First) { GTEST_SKIP() << "planted skip"; }
TEST(Skips, Second) { GTEST_SKIP() << "planted skip"; }

// Skips, then the process fails after the last result, as a static destructor or a thread
// left running would make it.
TEST(SkipThenCrash, Case) {
  std::atexit([] { std::_Exit(3); });
  GTEST_SKIP() << "planted skip before a failing exit";
}

// Hangs until a time limit stops it; the hang guard's bound ends it otherwise, with a message
// the checks look for.
TEST(Hang, Case) {
  const auto deadline = std::chrono::steady_clock::now() + hang_guard::kHangGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "no time limit stopped this hung case";
}

}  // namespace
