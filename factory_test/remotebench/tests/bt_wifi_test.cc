// Bluetooth through a scripted stack module in $FT_ROOT/hal, and the Wi-Fi answers from
// scan result lines.
#include "factory_test/remotebench/bt_wifi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/tests/frame.h"
#include "testing/hang_guard.h"

namespace remotebench {
namespace {

using remotebench_testing::Logged;

// Runs the real `Bluetooth` object against a module library that plays a script and writes down
// the calls it gets. Tests drive it through the one-byte selectors of `testBT`, or call its
// callbacks directly for reports that the script does not produce.
class BluetoothTest : public ::testing::Test {
 protected:
  void SetUp() override { remotebench_testing::ResetStandIns(0.0001); }
  void TearDown() override { android_platform::SetTimeScale(1.0); }

  // Has to run before the first open, which loads the module. `copy_file` throws when the target
  // exists, so a second install needs /hal removed first.
  void Install(const std::string& script) {
    std::filesystem::create_directories(root_.Host("/hal"));
    std::filesystem::copy_file(FAKE_BT_MODULE, root_.Host("/hal/bluetooth.so"));
    root_.Write("/fake_bt/script", script);
  }
  std::string Calls() { return root_.Read("/fake_bt/calls"); }
  int Bt(uint8_t selector) { return testBT(*bt_, &selector, 1, rsp_, sizeof(rsp_)); }
  std::vector<uint8_t> Rsp(int n) const { return std::vector<uint8_t>(rsp_, rsp_ + n); }
  // Reports one device through the stack's callback with the given properties.
  void Found(std::vector<bt_property_t> props) { bt_->btDeviceFoundCallback(static_cast<int>(props.size()), props.data()); }

  factory_testing::FactoryRoot root_{false};
  // Held by pointer so that a test can destroy or replace it midway. Declared after `root_`, it is
  // destroyed first, while the module's files still exist.
  std::unique_ptr<Bluetooth> bt_ = std::make_unique<Bluetooth>();
  uint8_t rsp_[2048] = {};
};

TEST_F(BluetoothTest, OpenSearchAndReadTheFirstDevice) {
  Install("device 11:22:33:44:55:66 -60 phone\ndevice 0a:0b:0c:0d:0e:0f -70\ndevice 11:22:33:44:55:66 -50\n");
  EXPECT_EQ(Bt(3), -1);  // nothing listed before a search
  EXPECT_EQ(Bt(1), 0);
  EXPECT_EQ(Bt(1), -1);  // already on
  // Answers -1 although the search starts well: 0 comes only from a later call that finds the
  // search over and devices listed.
  EXPECT_EQ(Bt(2), -1);  // starts the search
  EXPECT_TRUE(Logged("BT IRQ:Begin to Search!"));
  EXPECT_EQ(Bt(2), 0);
  // The log prints address bytes in decimal, so 0x11 shows as 17 and 0x66 as 102.
  EXPECT_TRUE(Logged("BT inquiry device was OLD:17:34:51:68:85:102"));  // reported twice, listed once
  BtDevice devices[kBtMaxDevices];
  EXPECT_EQ(bt_->btGetInquireResult(devices, kBtMaxDevices), 2);
  EXPECT_STREQ(devices[0].address_text, "11:22:33:44:55:66");
  EXPECT_EQ(std::string(devices[0].name, 5), "phone");
  EXPECT_EQ(Bt(3), 6);
  // The response carries the address last byte first, the reverse of its text form.
  EXPECT_EQ(Rsp(6), (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(Bt(5), 10);
  // Four bytes of signal strength follow the address, lowest first: -60 is 0xFFFFFFC4. The
  // repeated report's -50 did not replace it.
  EXPECT_EQ(Rsp(10), (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xC4, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bt(4), 0);
  EXPECT_TRUE(Logged("BT disable OK"));
  EXPECT_EQ(bt_->btIsOpened(), 0);
  EXPECT_EQ(Bt(1), 0);  // the stack stays loaded: opened once
  EXPECT_EQ(Bt(9), -1);
  EXPECT_EQ(testBT(*bt_, nullptr, 0, rsp_, sizeof(rsp_)), -1);
  // The module sees cleanup and close only when the object is destroyed, so this must come before
  // the calls are read.
  bt_.reset();
  // init and the call-outs get their tables, discovery runs when asked, the device is closed.
  EXPECT_EQ(Calls(), "open bluetooth\ninit size=" + std::to_string(sizeof(bt_callbacks_t)) +
                         "\nset_os_callouts size=" + std::to_string(sizeof(bt_os_callouts_t)) +
                         "\nenable guest=0\nstart_discovery\ndisable\ninit size=" +
                         std::to_string(sizeof(bt_callbacks_t)) + "\nset_os_callouts size=" +
                         std::to_string(sizeof(bt_os_callouts_t)) + "\nenable guest=0\ncleanup\nclose\n");
}

TEST_F(BluetoothTest, SearchWithoutDevicesStartsAgain) {
  Install("");
  EXPECT_EQ(Bt(1), 0);
  EXPECT_EQ(Bt(2), -1);
  // This call finds the search ended and empty, and puts the state back to idle, so that the next
  // one searches again.
  EXPECT_EQ(Bt(2), -1);
  EXPECT_TRUE(Logged("BT_STATUS_INQUIRE_END with no device found!"));
  EXPECT_EQ(bt_->btGetInquireStatus(), kBtInquireIdle);
  EXPECT_EQ(Bt(2), -1);  // a new search
  // The scripted search ends at once; reporting a start by hand brings back the running state that
  // the next call should meet.
  bt_->btDiscoveryStateChangedCallback(BT_DISCOVERY_STARTED);
  EXPECT_EQ(Bt(2), -1);
  EXPECT_TRUE(Logged("BT_STATUS_INQUIRING with no device found now!"));
  EXPECT_EQ(Bt(5), -1);
}

TEST_F(BluetoothTest, StackFailures) {
  EXPECT_EQ(Bt(1), -1);  // no module
  EXPECT_TRUE(Logged("BT load lib Fail"));
  EXPECT_EQ(bt_->btAsyncInquire(), -1);
  EXPECT_TRUE(Logged("Device is not available"));
  EXPECT_EQ(Bt(4), -1);
  struct Case {
    const char* script;
    int open;
  };
  // An init result of 5 still counts as opened, while 1 does not. A silent adapter fails the open
  // because its state report never arrives.
  for (const Case& c : {Case{"init 1\n", -1}, Case{"init 5\n", 0}, Case{"callouts 2\n", -1},
                        Case{"adapter silent\n", -1}, Case{"enable 1\n", -1}}) {
    std::filesystem::remove_all(root_.Host("/hal"));
    Install(c.script);
    // Each case needs a new object, as an earlier one may already be open or have its module
    // loaded.
    bt_ = std::make_unique<Bluetooth>();
    EXPECT_EQ(Bt(1), c.open) << c.script;
  }
  // An adapter that never reports off still ends up off.
  EXPECT_EQ(bt_->btIsOpened(), 1);  // "enable 1" marks it on all the same
  std::filesystem::remove_all(root_.Host("/hal"));
  Install("adapter silent\n");
  bt_ = std::make_unique<Bluetooth>();
  EXPECT_EQ(Bt(1), -1);
  EXPECT_EQ(Bt(4), -1);
  EXPECT_TRUE(Logged("BT disable Fail(1)!"));
  EXPECT_EQ(bt_->btIsOpened(), 0);
}

TEST_F(BluetoothTest, DeviceListBoundsNamesAndBadReports) {
  Install("");
  ASSERT_EQ(Bt(1), 0);
  ASSERT_EQ(Bt(2), -1);  // the search ran and ended empty
  bt_->btDiscoveryStateChangedCallback(BT_DISCOVERY_STARTED);
  char name[] = "a-device-name-of-thirty-bytes!";
  int8_t rssi = -5;
  // Fourteen addresses that differ in their last byte, so none is taken for a repeat; the list
  // holds twelve and the last two find it full.
  for (int i = 0; i < 14; ++i) {
    bt_bdaddr_t address = {{1, 2, 3, 4, 5, static_cast<uint8_t>(i)}};
    Found({{BT_PROPERTY_BDADDR, 6, &address}, {BT_PROPERTY_BDNAME, 30, name}, {BT_PROPERTY_REMOTE_RSSI, 1, &rssi}});
  }
  EXPECT_TRUE(Logged("BT inquiry device list was full!"));
  BtDevice devices[kBtMaxDevices];
  EXPECT_EQ(bt_->btGetInquireResult(devices, kBtMaxDevices), 12);
  // The 30-byte name is cut to the field's 18 bytes with no terminator, hence the explicit length
  // when it is read.
  EXPECT_EQ(std::string(devices[3].name, kBtNameBytes), "a-device-name-of-t");
  // The twelfth entry is still the device with `i` = 11, so later reports are dropped and
  // overwrite nothing.
  EXPECT_EQ(devices[11].address[5], 11);
  EXPECT_EQ(bt_->btGetInquireResult(devices, 3), 3);
  // Reports without an address, with null or short values, or an unknown state change nothing.
  bt_->btAsyncInquire();
  // The new search emptied the list of twelve, so the count of 0 checked below shows that no bad
  // report was listed.
  bt_->btDiscoveryStateChangedCallback(BT_DISCOVERY_STARTED);
  uint8_t short_address[3] = {1, 2, 3};
  Found({{BT_PROPERTY_BDNAME, 4, name}});
  Found({{BT_PROPERTY_BDADDR, 3, short_address}, {BT_PROPERTY_REMOTE_RSSI, 0, nullptr}});
  bt_->btDeviceFoundCallback(2, nullptr);
  bt_->btAdapterStateChangedCallback(7);
  EXPECT_TRUE(Logged("err State Changed: 7"));
  // The callbacks log under their own names.
  EXPECT_TRUE(Logged("D btAdapterStateChangedCallback(): err State Changed: 7"));
  EXPECT_TRUE(Logged("D btDeviceFoundCallback(): BT found device, got her (2)  properties"));
  EXPECT_TRUE(Logged("D btDiscoveryStateChangedCallback(): BT discovery started"));
  EXPECT_EQ(bt_->btGetInquireResult(devices, kBtMaxDevices), 0);
  EXPECT_EQ(bt_->btIsOpened(), 1);
}

TEST(WakeAlarmTest, TheAlarmRunsTheFirstCallbackOnItsThreadAndRearms) {
  struct Fired {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
  } fired;
  auto callback = [](void* data) {
    auto* f = static_cast<Fired*>(data);
    std::lock_guard<std::mutex> lock(f->mu);
    ++f->count;
    // Notifying under the lock keeps the test from leaving its wait, and destroying `fired`, while
    // this call still uses the condition variable.
    f->cv.notify_all();
  };
  EXPECT_TRUE(set_wake_alarm(0, true, callback, &fired));
  {
    std::unique_lock<std::mutex> lock(fired.mu);
    hang_guard::AwaitOn(fired.cv, lock, [&] { return fired.count == 1; }, R"(fired.count == 1)");
  }
  // A later call rearms the same timer; its own callback is not used.
  EXPECT_TRUE(set_wake_alarm(0, false, [](void*) { std::abort(); }, nullptr));
  std::unique_lock<std::mutex> lock(fired.mu);
  // Waiting here also keeps `fired` alive until the alarm's thread has finished with it.
  hang_guard::AwaitOn(fired.cv, lock, [&] { return fired.count == 2; }, R"(fired.count == 2)");
}

class WifiTestTest : public ::testing::Test {
 protected:
  WifiOps Ops() {
    // The operations note their names in `calls_`. The lines are returned by reference, so a test
    // can change `lines_` between selectors without building a new `wifi_`.
    return WifiOps{[this] { calls_.push_back("open"); return open_result_; },
                   [this] { calls_.push_back("scan"); return 0; },
                   [this] { calls_.push_back("close"); return 0; },
                   [this]() -> const ScanLines& { return lines_; }};
  }
  void SetUp() override { remotebench_testing::ResetStandIns(1.0); }
  void AccessPoints(int count) {
    lines_ = ScanLines{};
    // The count includes the header line of the scan results, so no access points still means 1.
    // `kept` counts only the lines stored.
    lines_.counted = count + 1;
    for (int i = 0; i < count && i < kMaxApLines; ++i) {
      std::snprintf(lines_.lines[i], kApLineBytes, "a0:b1:c2:d3:e4:%02x\t%d\t%d\t[WPA2-PSK-CCMP][ESS]\tnet%d", i,
                    2412 + 5 * i, -40 - i, i);
      lines_.kept = i + 1;
    }
  }
  int Wifi(uint8_t selector) { return wifi_.testWIFI(&selector, 1, rsp_, sizeof(rsp_)); }

  ScanLines lines_ = {};
  int open_result_ = 0;
  std::vector<std::string> calls_;
  WifiTest wifi_{Ops()};
  uint8_t rsp_[2048] = {};
};

TEST_F(WifiTestTest, AddressesAndLevelsOfAtMostTenAccessPoints) {
  EXPECT_EQ(Wifi(1), 0);
  EXPECT_EQ(Wifi(2), 0);
  AccessPoints(15);
  // Of fifteen access points ten are answered, at 6 address bytes each; the last byte, 0x09,
  // belongs to the tenth.
  EXPECT_EQ(Wifi(3), 60);
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 6), (std::vector<uint8_t>{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0x00}));
  EXPECT_EQ(rsp_[59], 0x09);
  // Ten records of 10 bytes, the address and a 32-bit level with its lowest byte first: -41 is
  // 0xFFFFFFD7.
  EXPECT_EQ(Wifi(5), 100);
  EXPECT_EQ(std::vector<uint8_t>(rsp_ + 10, rsp_ + 20),
            (std::vector<uint8_t>{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0x01, 0xD7, 0xFF, 0xFF, 0xFF}));  // level -41
  AccessPoints(2);
  // The length already follows the new count, 2 * 10, although selector 3 has not parsed the new
  // lines yet.
  EXPECT_EQ(Wifi(5), 20);  // the records of the last parse
  EXPECT_EQ(Wifi(3), 12);
  EXPECT_EQ(Wifi(4), 0);
  EXPECT_EQ(Wifi(8), 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"open", "scan", "close"}));
}

TEST_F(WifiTestTest, HeaderOnlyFailuresAndMalformedAddresses) {
  AccessPoints(0);
  EXPECT_EQ(Wifi(3), -1);
  EXPECT_EQ(Wifi(5), -1);
  open_result_ = -3;
  // The -3 of the open operation reaches the caller as -1.
  EXPECT_EQ(Wifi(1), -1);
  EXPECT_EQ(wifi_.testWIFI(nullptr, 0, rsp_, sizeof(rsp_)), -1);
  // A BSSID needs exactly six hexadecimal parts; anything else answers zeros for that entry.
  lines_ = ScanLines{};
  lines_.counted = 5;
  lines_.kept = 4;
  std::snprintf(lines_.lines[0], kApLineBytes, "a0:b1:c2:d3:e4\t2412\t-40\t[ESS]\tfive");
  std::snprintf(lines_.lines[1], kApLineBytes, "a0:b1:c2:d3:e4:f5:06\t2412\t-40\t[ESS]\tseven");
  std::snprintf(lines_.lines[2], kApLineBytes, "zz:b1:c2:d3:e4:f5\t2412\t-40\t[ESS]\tnot-hex");
  std::snprintf(lines_.lines[3], kApLineBytes, "truncated-line-without-tabs");
  // Filled with a nonzero pattern, so the zeros expected below must have been written by the
  // handler: 4 entries of 6 bytes.
  std::memset(rsp_, 0x77, 24);
  EXPECT_EQ(Wifi(3), 24);
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 24), std::vector<uint8_t>(24, 0));
  EXPECT_TRUE(Logged("not an address: a0:b1:c2:d3:e4:f5:06"));
}

}  // namespace
}  // namespace remotebench
