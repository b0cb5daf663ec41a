// The fingerprint sensor item with a test factory library copied to
// /vendor/lib/libfactorylib.so: only the on-screen Start continues, a finger found on the
// 100th try passes, 100 misses fail, and failures stop the calls where they happen.
#include <filesystem>
#include <future>
#include <string>

#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"

namespace mmibench_testing {
namespace {

class FingerprintItemTest : public PhoneTest {
 protected:
  void Install(const char* library, const std::string& script) {
    std::filesystem::create_directories(root_.Host("/vendor/lib"));
    // A new file each time: the library loaded from the old one stays mapped.
    std::filesystem::remove(root_.Host("/vendor/lib/libfactorylib.so"));
    std::filesystem::copy_file(library, root_.Host("/vendor/lib/libfactorylib.so"));
    root_.Write("/fake_factorylib/script", script);
    root_.Write("/fake_factorylib/calls", "");
  }
  std::string Calls() const { return root_.Read("/fake_factorylib/calls"); }
  // Runs the item, pressing `keys` and then the on-screen Start.
  static int Run(std::initializer_list<int> keys) {
    int waits = CountLogs("mmitest waite key");
    auto item = std::async(std::launch::async, [] { return test_fingersor_start(); });
    for (int key : keys) {
      AwaitButtonWait(++waits);
      PressKey(key);
    }
    AwaitButtonWait(++waits);
    PressKey(KEY_VIR_NEXT_PAGE);
    return item.get();
  }
};

std::string Repeat(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

TEST_F(FingerprintItemTest, OnlyStartContinuesAndAFingerOnTheLastTryPasses) {
  Install(FAKE_FACTORYLIB, "finger_detect_misses 99\n");
  EXPECT_EQ(Run({KEY_VOLUMEUP, KEY_BACK}), RL_PASS);
  EXPECT_EQ(Verdict(41), RL_PASS);
  EXPECT_EQ(Calls(), "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\n" +
                         Repeat("finger_detect\n", 100) + "factory_exit\n");
  EXPECT_EQ(CountLogs("not detect fingerprint, try again"), 99);
}

TEST_F(FingerprintItemTest, TenSecondsWithoutAFingerFailWithoutExit) {
  Install(FAKE_FACTORYLIB, "finger_detect_misses 100\n");
  EXPECT_EQ(Run({}), RL_FAIL);
  EXPECT_EQ(Verdict(41), RL_FAIL);
  EXPECT_EQ(CountLogs("finger_detect 100 times but failed"), 1);
  EXPECT_EQ(Calls().find("factory_exit"), std::string::npos);
}

TEST_F(FingerprintItemTest, FailingStepsStopTheCalls) {
  struct Case {
    const char* script;
    const char* calls;
  } cases[] = {
      {"factory_init -1\n", "factory_init\n"},
      {"spi_test -1\n", "factory_init\nspi_test\n"},
      {"interrupt_test -1\n", "factory_init\nspi_test\ninterrupt_test\n"},
      {"deadpixel_test -1\n", "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\n"},
      {"finger_detect -5\n", "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\nfinger_detect\n"},
  };
  for (const Case& c : cases) {
    Install(FAKE_FACTORYLIB, c.script);
    platform_testing::ClearLogRecords();
    EXPECT_EQ(Run({}), RL_FAIL) << c.script;
    EXPECT_EQ(Calls(), c.calls) << c.script;
  }
}

TEST_F(FingerprintItemTest, MissingLibraryOrEntryFails) {
  EXPECT_EQ(Run({}), RL_FAIL);
  EXPECT_EQ(CountLogs("fingersor lib dlopen failed!"), 1);
  Install(FAKE_FACTORYLIB_WITHOUT_INIT, "");
  EXPECT_EQ(Run({}), RL_FAIL);
  EXPECT_EQ(CountLogs("could not find symbol 'factory_init'"), 1);
  EXPECT_EQ(Calls(), "");
}

}  // namespace
}  // namespace mmibench_testing
