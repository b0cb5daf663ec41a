// The NFC item on a simulated controller node (/dev/sec-nfc) and a test hardware module
// installed as $FT_ROOT/hal/nfc_nci.so: tags of each type, a peer that is no tag, the
// operator's FAIL while polling, the 30 s time-out, and each driver and module failure.
#include "factory_test/mmibench/nfc.h"

#include <errno.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "android_platform/devices_testing.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

constexpr const char* kType4 = "61 05 0c 01 02 04 00 ff 01 0a 04 00";

class NfcTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    root_.Write("/dev/sec-nfc", "nci\n" + driver_);
    std::filesystem::create_directories(root_.Host("/hal"));
    std::filesystem::copy_file(FAKE_NFC_MODULE, root_.Host("/hal/nfc_nci.so"));
    root_.Write("/fake_nfc/calls", "");
    android_platform_testing::ClearDeviceCalls();
  }
  void Driver(const std::string& lines) { root_.Write("/dev/sec-nfc", "nci\n" + lines); }
  void Module(const std::string& script) { root_.Write("/fake_nfc/script", script); }
  std::string Calls() const { return root_.Read("/fake_nfc/calls"); }
  std::vector<std::string> DriverCalls() const {
    std::vector<std::string> calls;
    for (const auto& c : android_platform_testing::DeviceCalls()) {
      if (c.device == "/dev/sec-nfc") calls.push_back(c.call + " " + std::to_string(c.argument));
    }
    return calls;
  }
  static int RunItem() {
    auto item = std::async(std::launch::async, [] { return test_nfc_start(); });
    return item.get();
  }

  std::string driver_;
};

// What the module is asked from open to close when everything answers.
const char kFullRun[] =
    "module_open nci\nopen\nwrite 20 00 01 01\nwrite 20 01 00\n"
    "core_initialized 40 01 14 00 03 1e 03 00 08 00 01 02 03 80 81 82 83 02 d0 21 01 05 00\n"
    "write 21 00 07 02 04 03 02 05 03 03\n"
    "write 21 03 1b 0d 00 01 01 01 02 01 03 01 05 01 80 01 81 01 82 01 83 01 85 01 06 01 74 01 70 01\n"
    "close\ndevice_close\n";

struct TagCase {
  const char* notification;
  int code;
  const char* text;
};

TEST_F(NfcTest, TagTypesAndAPeerThatIsNoTagPass) {
  const TagCase cases[] = {
      {kType4, 4, "Type 4 Tag."},
      {"61 05 0c 01 01 01 00 ff 01 0a 04 00", 1, "Type 1 Tag."},
      {"61 05 0c 01 01 02 00 ff 01 0a 04 00", 2, "Type 2 Tag."},
      {"61 05 0c 01 03 05 00 ff 01 0a 04 00", 0, "Unknow tag"},  // NFC-DEP peer
      {"61 05 0c 01 02 04 00 ff 01", 0, "Unknow tag"},           // too short to be a tag
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.text);
    platform_testing::ClearLogRecords();
    android_platform_testing::ClearDeviceCalls();
    root_.Write("/fake_nfc/calls", "");
    Module(std::string("tag ") + c.notification + "\n");
    EXPECT_EQ(RunItem(), RL_PASS);
    EXPECT_EQ(Verdict(27), RL_PASS);
    EXPECT_EQ(nfc_result_code(), c.code);
    EXPECT_STREQ(nfc_result_text(), c.text);
    EXPECT_EQ(Calls(), kFullRun);
    EXPECT_EQ(CountLogs("F/W version: 2.1.261"), 2);  // driver stage and module stage
    EXPECT_EQ(CountLogs("HAL reported open completed event!"), 1);
  }
  // The driver was put into bootloader mode, then NCI mode, then given requests 2 and 3.
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{"open 0", "nci_ioctl_1 2", "nci_ioctl_1 1", "nci_ioctl_2 0",
                                                     "nci_ioctl_3 0"}));
}

TEST_F(NfcTest, NoTagWithinThirtySecondsTimesOut) {
  Module("");
  EXPECT_EQ(RunItem(), RL_FAIL);
  EXPECT_EQ(Verdict(27), RL_FAIL);
  EXPECT_EQ(nfc_result_code(), -1);
  EXPECT_STREQ(nfc_result_text(), "timeout");
  EXPECT_EQ(CountLogs("waiting tag timeout"), 1);
  EXPECT_EQ(Calls(), kFullRun);
}

TEST_F(NfcTest, FailWhilePollingEndsTheWait) {
  // Real time here, so the 30 s limit cannot come before the key.
  android_platform::SetTimeScale(1);
  Module("");
  auto item = std::async(std::launch::async, [] { return test_nfc_start(); });
  hang_guard::AwaitTrue([&] { return CountLogs("nfc is polling") != 0; },
                          R"(CountLogs("nfc is polling") != 0)");
  AwaitButtonWait();
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  EXPECT_EQ(Verdict(27), RL_FAIL);
  EXPECT_STREQ(nfc_result_text(), "manual exist");
  EXPECT_EQ(CountLogs("manual exist"), 1);
  EXPECT_EQ(CountLogs("waiting tag timeout"), 0);
  EXPECT_EQ(Calls(), kFullRun);
}

TEST_F(NfcTest, MissingDriverNodeFailsWithoutTheModule) {
  std::filesystem::remove(root_.Host("/dev/sec-nfc"));
  EXPECT_EQ(RunItem(), RL_FAIL);
  EXPECT_EQ(Verdict(27), RL_FAIL);
  EXPECT_EQ(CountLogs("Failed to open device driver"), 1);
  EXPECT_EQ(CountLogs("nfc driver check error"), 1);
  EXPECT_EQ(Calls(), "");
  EXPECT_STREQ(nfc_result_text(), "");
}

struct DriverCase {
  const char* lines;  // replies of the node
  const char* failing_call;
  const char* log;
};

TEST_F(NfcTest, DriverAnswersAreCheckedStepByStep) {
  const DriverCase cases[] = {
      {"reply 00 01 00 00 = 81 00 0e 00 82 00 00 00 00 00 00 00 00 00 00 00 00 00\n", nullptr,
       "bootloader info validation error"},
      {"reply 00 01 00 00 = 81 00 0e 00 81\n", nullptr, "Read bootloader info error ret = 5"},
      {"reply 00 01 00 00 = none\nreply 20 00 01 01 = 40 00 03 00 10 01\n", nullptr, "Read bootloader info error"},
      {"reply 20 00 01 01 = 40 00 03 00 10 00\n", nullptr, "reset command validation error"},
      {"reply 20 00 01 01 = 40 00 03\n", nullptr, "Read reset response error ret = 3"},
      {"reply 20 01 00 = 40 01 14 00\n", nullptr, "Read initialize response error ret = 4"},
      {"reply 20 01 00 = 40 01 15 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", nullptr,
       "Initialze command validation error"},
      {"", "nci_ioctl_1", "failed, error=-1"},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.log);
    platform_testing::ClearLogRecords();
    Driver(c.lines);
    if (c.failing_call != nullptr) android_platform_testing::FailNextDeviceCall(c.failing_call, EIO);
    EXPECT_EQ(check_nfc(), -1);
    EXPECT_EQ(CountLogs(c.log), 1);
    EXPECT_EQ(CountLogs("done! close device."), 0);
  }
  Driver("");
  EXPECT_EQ(check_nfc(), 0);
  EXPECT_EQ(CountLogs("done! close device."), 1);
}

TEST_F(NfcTest, DriverFailureShowsFailAndStoresIt) {
  Driver("reply 20 00 01 01 = none\n");
  EXPECT_EQ(RunItem(), RL_FAIL);
  EXPECT_EQ(Verdict(27), RL_FAIL);
  EXPECT_EQ(CountLogs("nfc driver check error"), 1);
  EXPECT_EQ(Calls(), "");
}

struct ModuleCase {
  const char* script;
  const char* log;
  const char* calls;  // what the module was asked, from open on
};

TEST_F(NfcTest, ModuleFailuresCloseTheDeviceAndFail) {
  const std::string closing = "close\ndevice_close\n";
  const ModuleCase cases[] = {
      {"open event 3\n", "open device failed", "open\nclose\ndevice_close\n"},
      {"open none\n", "open device timeout!", "open\nclose\ndevice_close\n"},
      {"open reset\nreply 20 00 01 01 = 40 00 03 00 10 02\n", "HAL reported error reset response!",
       "open\nclose\ndevice_close\n"},
      {"open none\nreply 20 01 00 = none\n", "open device timeout!", "open\nclose\ndevice_close\n"},
      {"reply 20 01 00 = none\n", "initiaze device timeout", nullptr},
      {"reply 20 01 00 = 40 01 14 00\n", "failed to initialze nfc device.", nullptr},
      {"post_init 1\n", "failed\n", nullptr},
      {"post_init none\n", "notify device timeout", nullptr},
      {"reply 21 00 07 02 04 03 02 05 03 03 = 41 00 01 01\n", "discover map failed.", nullptr},
      {"reply 21 03 1b 0d 00 01 01 01 02 01 03 01 05 01 80 01 81 01 82 01 83 01 85 01 06 01 74 01 70 01 = none\n",
       "discover cmd timeout", nullptr},
  };
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.script);
    platform_testing::ClearLogRecords();
    root_.Write("/fake_nfc/calls", "");
    Module(c.script);
    EXPECT_EQ(check_nfc_hal(), 0);
    EXPECT_EQ(nfc_result_code(), -1);
    int matching = 0;
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      matching += r.text.rfind(std::string("check_nfc_hal: ") + c.log, 0) == 0;
    }
    EXPECT_EQ(matching, 1);
    std::string calls = Calls();
    ASSERT_EQ(calls.rfind("module_open nci\n", 0), 0u);
    if (c.calls != nullptr) {
      EXPECT_EQ(calls.substr(16), c.calls);
    }
    EXPECT_GE(calls.size(), closing.size());
    EXPECT_EQ(calls.substr(calls.size() - closing.size()), closing);
    EXPECT_EQ(ui_wait_key(), KEY_POWER);  // FAIL was posted
  }
}

TEST_F(NfcTest, ResetReportedDuringOpenIsNotSentAgain) {
  Module(std::string("open reset\ntag ") + kType4 + "\n");
  EXPECT_EQ(RunItem(), RL_PASS);
  EXPECT_EQ(CountLogs("HAL reset nfc device during open."), 1);
  EXPECT_EQ(Calls().find("write 20 00 01 01"), std::string::npos);
}

TEST_F(NfcTest, ModuleResetsTheControllerWhenOpenBringsNoData) {
  // Open reports completion without the reset answer: the item resets the controller itself.
  Module("open event 0\nreply 20 00 01 01 = 40 00 03 00 10 00\n");
  EXPECT_EQ(check_nfc_hal(), 0);
  EXPECT_EQ(CountLogs("failed to reset nfc device."), 1);
  EXPECT_EQ(Calls(), "module_open nci\nopen\nwrite 20 00 01 01\nclose\ndevice_close\n");
}

TEST_F(NfcTest, MissingModuleFails) {
  std::filesystem::remove(root_.Host("/hal/nfc_nci.so"));
  EXPECT_EQ(check_nfc_hal(), 0);
  EXPECT_EQ(nfc_result_code(), -1);
  EXPECT_EQ(CountLogs("check_nfc_hal: fail."), 1);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(ui_wait_key(), KEY_POWER);
}

}  // namespace
}  // namespace mmibench_testing
