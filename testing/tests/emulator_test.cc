#include "testing/emulator.h"

#include <algorithm>
#include <cstdio>

#include <cstdlib>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

TEST(EmulatorTest, CommandsGoBehindTheEmulatorWords) {
  const std::vector<std::string> words = native_testing::EmulatorWords();
  const std::vector<std::string> argv = native_testing::EmulatedArgv({"/bin/prog", "-x"});
  ASSERT_EQ(argv.size(), words.size() + 2);
  EXPECT_TRUE(std::equal(words.begin(), words.end(), argv.begin()));
  EXPECT_THAT(std::vector<std::string>(argv.end() - 2, argv.end()), ElementsAre("/bin/prog", "-x"));
  std::string prefix;
  for (const std::string& w : words) {
    EXPECT_EQ(w.find(' '), std::string::npos);
    EXPECT_FALSE(w.empty());
    prefix += w + " ";
  }
  EXPECT_EQ(native_testing::EmulatorShellPrefix(), prefix);
  EXPECT_EQ(native_testing::RunsUnderEmulator(), !words.empty());
#ifdef NATIVE_TEST_EMULATOR
  EXPECT_EQ(words.front().front(), '/');  // exec takes no search path
#endif
}

// A "threadsafe" death test runs this program again in its child (its command line then
// names the death test to run), under the emulator as on the host, and the child dies as
// asked.
bool RunningAsDeathTestChild() {
  for (const std::string& arg : testing::internal::GetInjectableArgvs()) {
    if (arg.find("internal_run_death_test") != std::string::npos) return true;
  }
  return false;
}

TEST(EmulatorDeathTest, ThreadsafeDeathTestsRunTheProgramAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "re-run: %d\n", RunningAsDeathTestChild() ? 1 : 0);
        std::_Exit(3);
      },
      testing::ExitedWithCode(3), "re-run: 1");
}

}  // namespace
