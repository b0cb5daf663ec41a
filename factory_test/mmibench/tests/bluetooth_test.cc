// The Bluetooth item and scan with a test hardware module installed as
// $FT_ROOT/hal/bluetooth.so: the whole call sequence, duplicates, more devices than are
// shown or listed, malformed property lengths, each loading and switching failure, the
// wake alarm, and the item and pretest while a background scan still waits.
#include "factory_test/mmibench/bluetooth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "android_platform/shell.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

class BluetoothTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // 3 s are 150 ms here: ample for the module's thread to report the adapter on.
    android_platform::SetTimeScale(0.05);
    android_platform_testing::ResetShell();
    std::filesystem::create_directories(root_.Host("/hal"));
    std::filesystem::copy_file(FAKE_BT_MODULE, root_.Host("/hal/bluetooth.so"));
    root_.Write("/fake_bt/calls", "");
  }
  void Module(const std::string& script) { root_.Write("/fake_bt/script", script); }
  std::string Calls() const { return root_.Read("/fake_bt/calls"); }
  int CountCalls(const std::string& call) const {
    std::string calls = Calls();
    int n = 0;
    for (size_t at = calls.find(call + "\n"); at != std::string::npos; at = calls.find(call + "\n", at + 1)) {
      n += at == 0 || calls[at - 1] == '\n';
    }
    return n;
  }
  static std::string FullRun() {
    return "module_open bluetooth\ninit " + std::to_string(sizeof(bt_callbacks_t)) + "\nset_os_callouts " +
           std::to_string(sizeof(bt_os_callouts_t)) +
           "\nenable 0\nset_adapter_property 7 1 2\nstart_discovery\ncancel_discovery\ndisable\ncleanup\n";
  }
};

TEST_F(BluetoothTest, FirstDeviceFoundEndsTheScanAndPasses) {
  Module("device 0a:1b:2c:3d:4e:5f phone\n");
  EXPECT_EQ(test_bt_start(), RL_PASS);
  EXPECT_EQ(Verdict(21), RL_PASS);
  EXPECT_EQ(Calls(), FullRun());
  EXPECT_EQ(CountLogs("Insert the new bt mac : 0A:1B:2C:3D:4E:5F name: phone"), 1);
  EXPECT_EQ(CountLogs("Number:00  MAC: 0A:1B:2C:3D:4E:5F Name: phone"), 1);
  EXPECT_EQ(CountLogs("ADAP TER STATE UPDATED : ON"), 1);
  EXPECT_EQ(CountLogs("ADAP TER STATE UPDATED : OFF"), 1);
  EXPECT_EQ(CountLogs("BT_DISCOVERY_STARTED"), 1);
  EXPECT_EQ(CountLogs("btif task is started"), 1);
  EXPECT_EQ(CountLogs("btif_task is terminated"), 1);
  EXPECT_EQ(CountLogs("timout"), 0);
  EXPECT_EQ(android_platform_testing::ShellCommands(),
            (std::vector<std::string>{"rm -f /data/misc/bluedroid/bt_config.xml",
                                      "rm -f /data/misc/bluedroid/bt_config.new",
                                      "rm -f /data/misc/bluedroid/bt_config.old"}));
  // "BT Scaning...", then the address in green, its name in white and the verdict in green.
  EXPECT_EQ(RowColors(2, 6), "W.GWG.");
  // The item empties the list when it ends, so a later pretest fails.
  EXPECT_TRUE(bt_device_list().empty());
  EXPECT_EQ(test_bt_pretest(), RL_FAIL);
  EXPECT_FALSE(bt_scan_running());
}

TEST_F(BluetoothTest, DevicesAreListedOnceAndAtMostTen) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    size_t listed;
    const char* first;
  };
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("00:00:00:00:00:" + std::to_string(10 + i));
  const Case cases[] = {
      {"twice", {"01:02:03:04:05:06", "01:02:03:04:05:06"}, 1, "01:02:03:04:05:06"},
      {"twice among others", {"0a:0b:0c:0d:0e:0f", "01:02:03:04:05:06", "0a:0b:0c:0d:0e:0f"}, 2, "0A:0B:0C:0D:0E:0F"},
      {"eleven", eleven, 10, "00:00:00:00:00:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_testing::ClearLogRecords();
    root_.Write("/fake_bt/calls", "");
    std::string script;
    for (const std::string& a : c.addresses) script += "device " + a + " dev\n";
    Module(script);
    EXPECT_EQ(eng_bt_scan_start(), 0);
    std::vector<BtListedDevice> list = bt_device_list();
    ASSERT_EQ(list.size(), c.listed);
    EXPECT_EQ(list[0].address, c.first);
    EXPECT_EQ(CountLogs("Insert the new bt mac"), static_cast<int>(c.listed));
    // Each new device asks for the cancel; repeats do not.
    EXPECT_EQ(CountCalls("cancel_discovery"), static_cast<int>(c.listed));
    EXPECT_EQ(test_bt_pretest(), RL_PASS);
    EXPECT_EQ(Verdict(21), RL_PASS);
  }
}

TEST_F(BluetoothTest, SixDevicesShowFiveAndAnEllipsis) {
  std::string script;
  for (int i = 1; i <= 6; ++i) script += "device 00:00:00:00:00:0" + std::to_string(i) + " d" + std::to_string(i) + "\n";
  Module(script);
  EXPECT_EQ(test_bt_start(), RL_PASS);
  EXPECT_EQ(CountLogs("Number:05  MAC: 00:00:00:00:00:06 Name: d6"), 1);
  // Five address and name pairs, "... ...", then "Test Pass!".
  EXPECT_EQ(RowColors(4, 13), "GWGWGWGWGWWG.");
}

TEST_F(BluetoothTest, PropertyLengthsFromTheModuleAreChecked) {
  std::string long_name(248, 'n');
  Module("device 01:01:01:01:01:01 short addr_len 5\n"     // not an address: ignored
         "device 02:02:02:02:02:02 " + long_name + "\n"    // the longest name is kept whole
         "device 03:03:03:03:03:03 toolong name_len 249\n"  // a name too long is dropped
         "device 04:04:04:04:04:04 cut name_len 2\n");      // only the given length is read
  EXPECT_EQ(eng_bt_scan_start(), 0);
  std::vector<BtListedDevice> list = bt_device_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].address, "02:02:02:02:02:02");
  EXPECT_EQ(list[0].name, long_name);
  EXPECT_EQ(list[1].address, "03:03:03:03:03:03");
  EXPECT_EQ(list[1].name, "");
  EXPECT_EQ(list[2].name, "cu");
}

TEST_F(BluetoothTest, LoadingAndSwitchingFailuresFail) {
  struct Case {
    const char* script;
    const char* log;
    const char* calls_tail;
  };
  const Case cases[] = {
      {"open fail\n", "HAL failed to initialize", "module_open bluetooth\n"},
      {"interface none\n", "HAL failed to initialize", "module_open bluetooth\n"},
      {"enable 1\n", "HAL REQUEST FAILED status : 1 (BT_STATUS_FAIL)", "enable 0\ncleanup\n"},
      {"enable 6\n", "HAL REQUEST FAILED status : 6 (BT_STATUS_UNSUPPORTED)", "enable 0\ncleanup\n"},
      {"enable 9\n", "HAL REQUEST FAILED status : 9 (unknown status code)", "enable 0\ncleanup\n"},
      // On, but never told so: no discovery can start, and disabling is a no-op.
      {"enable silent\ndevice 01:02:03:04:05:06 x\n", "Bluetooth must be enabled for bt scan to work",
       "enable 0\ncleanup\n"},
      // On, discovering, but nothing is found before the inquiry ends.
      {"inquiry_end\n", "BT_DISCOVERY_STOPPED", "start_discovery\ndisable\ncleanup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    platform_testing::ClearLogRecords();
    root_.Write("/fake_bt/calls", "");
    Module(c.script);
    EXPECT_EQ(test_bt_start(), RL_FAIL);
    EXPECT_EQ(Verdict(21), RL_FAIL);
    EXPECT_EQ(CountLogs(c.log), 1);
    std::string calls = Calls();
    ASSERT_GE(calls.size(), strlen(c.calls_tail));
    EXPECT_EQ(calls.substr(calls.size() - strlen(c.calls_tail)), c.calls_tail);
    EXPECT_EQ(RowColors(4, 1), "R");
    EXPECT_FALSE(bt_scan_running());
  }
}

TEST_F(BluetoothTest, WithoutAModuleTheScanStillRunsItsSteps) {
  // A test of its own: a module once loaded stays loaded for the process.
  std::filesystem::remove(root_.Host("/hal/bluetooth.so"));
  EXPECT_EQ(test_bt_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("wait for sem eng_bt_disbale timout"), 1);
  EXPECT_EQ(CountLogs("HAL library unloaded"), 1);
}

TEST_F(BluetoothTest, WakeAlarmCallsBackOnItsOwnThread) {
  Module("alarm 5\ndevice 01:02:03:04:05:06 x\n");
  EXPECT_EQ(eng_bt_scan_start(), 0);
  hang_guard::AwaitTrue([&] { return CountCalls("alarm") != 0; }, R"(CountCalls("alarm") != 0)");
  EXPECT_EQ(CountCalls("alarm"), 1);
}

TEST_F(BluetoothTest, ItemAndPretestWhileTheBackgroundScanWaits) {
  // Real time, so the scan's 20 s limit cannot run out while the test holds the inquiry.
  android_platform::SetTimeScale(1);
  ASSERT_EQ(mkfifo(root_.Host("/fake_bt/release").c_str(), 0600), 0);
  Module("inquiry_hold\ndevice 01:02:03:04:05:06 x\n");
  auto scan = std::async(std::launch::async, [] { return eng_bt_scan_start(); });
  hang_guard::AwaitTrue([&] { return CountCalls("start_discovery") != 0; },
                          R"(CountCalls("start_discovery") != 0)");
  EXPECT_TRUE(bt_scan_running());
  // No device yet: the pretest fails; the item shows its notice, stores nothing, scans nothing.
  EXPECT_EQ(test_bt_pretest(), RL_FAIL);
  phone_bin[4 * 21 + 3] = 0;
  EXPECT_EQ(test_bt_start(), 0);
  EXPECT_EQ(Verdict(21), 0);
  EXPECT_EQ(RowColors(2, 2), ".W");
  EXPECT_EQ(CountCalls("module_open bluetooth"), 1);
  int release = open(root_.Host("/fake_bt/release").c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  ASSERT_EQ(write(release, "x", 1), 1);
  close(release);
  EXPECT_EQ(scan.get(), 0);
  EXPECT_EQ(bt_device_list().size(), 1u);
  EXPECT_EQ(test_bt_pretest(), RL_PASS);
}

}  // namespace
}  // namespace mmibench_testing
