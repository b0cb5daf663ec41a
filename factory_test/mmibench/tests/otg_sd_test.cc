// The OTG and SD card items on scripted USB and MMC nodes: the three port kinds, host and
// device, the 30 s countdown, a USB disk's and an SD card's capacity, the read-back check
// and the recorded mounts.
#include "factory_test/mmibench/otg_sd.h"

#include <stdlib.h>

#include <future>
#include <string>

#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/tests/phone_fixture.h"
#include "testing/hang_guard.h"

namespace mmibench_testing {
namespace {

namespace apt = android_platform_testing;

constexpr const char* kTypeASupport = "/sys/bus/platform/drivers/musb-kwel/is_support_otg";
constexpr const char* kTypeCSupport = "/sys/class/dual_role_usb/kwel_dual_role_usb/device/bbat_typec_ctrl";
constexpr const char* kTypeAStatus = "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/otg_status";
constexpr const char* kTypeCStatus = "/sys/class/dual_role_usb/kwel_dual_role_usb/data_role";

class OtgSdTest : public PhoneTest {
 protected:
  void SetUp() override {
    apt::ResetAttributes();
    apt::ResetShell();
    unsetenv("SECONDARY_STORAGE");
    unsetenv("EXTERNAL_STORAGE");
    PhoneTest::SetUp();
  }
  void TearDown() override {
    PhoneTest::TearDown();
    unsetenv("SECONDARY_STORAGE");
    unsetenv("EXTERNAL_STORAGE");
  }
};

TEST_F(OtgSdTest, Capacities) {
  EXPECT_EQ(sectors_to_mb(31116288), 15193);
  EXPECT_EQ(sectors_to_mb(15523840), 7580);
  EXPECT_EQ(sectors_to_mb(2047), 0);
}

TEST_F(OtgSdTest, SupportNodesInOrder) {
  EXPECT_EQ(is_support_otg(), -1);
  root_.Write(kTypeCSupport, "enable\n");
  EXPECT_EQ(is_support_otg(), 2);
  root_.Write("/sys/devices/soc/soc:ap-ahb/20500000.usb3/host_enable", "enable");
  EXPECT_EQ(is_support_otg(), 3);
  root_.Write(kTypeASupport, "0");
  EXPECT_EQ(is_support_otg(), 3);
  root_.Write(kTypeASupport, "1");
  EXPECT_EQ(is_support_otg(), 1);
}

TEST_F(OtgSdTest, TypeAHostWithADiskShowsItsCapacityAndOffersPass) {
  root_.Write(kTypeASupport, "1");
  root_.Write(kTypeAStatus, "low");
  root_.Write("/sys/block/sda/size", "31116288\n");
  auto item = std::async(std::launch::async, [] { return test_otg_start(); });
  hang_guard::AwaitTrue([&] { return CountLogs("value = 31116288") != 0; },
                          R"(CountLogs("value = 31116288") != 0)");
  AwaitButtonWait();
  hang_guard::AwaitTrue([&] { return hide_pass_button.load() == 0; },
                          R"(hide_pass_button.load() == 0)");
  PressKey(KEY_VOLUMEDOWN);
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(25), RL_PASS);
}

TEST_F(OtgSdTest, NothingInsertedCountsDownThenFails) {
  root_.Write(kTypeASupport, "1");
  root_.Write(kTypeAStatus, "high");
  EXPECT_EQ(test_otg_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("otg uninsert"), 29);
  EXPECT_EQ(CountLogs("otg uninsert, 2s left"), 1);
  EXPECT_EQ(CountLogs("otg uninsert, 1s left"), 0);
}

TEST_F(OtgSdTest, TypeCDeviceKeepsPassHidden) {
  root_.Write(kTypeCSupport, "enable");
  root_.Write(kTypeCStatus, "device");
  auto item = std::async(std::launch::async, [] { return test_otg_start(); });
  hang_guard::AwaitTrue([&] { return CountLogs("insert as device") != 0; },
                          R"(CountLogs("insert as device") != 0)");
  AwaitButtonWait();
  PressKey(KEY_VOLUMEDOWN);  // ignored: PASS is hidden
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
}

TEST_F(OtgSdTest, NoOtgSupportPostsBack) {
  EXPECT_EQ(test_otg_start(), RL_NA);
  EXPECT_GE(CountLogs("not support OTG"), 1);
}

TEST_F(OtgSdTest, SdCardWritesReadsBackAndMounts) {
  root_.Write("/dev/block/mmcblk1p1", "");
  root_.Write("/sys/block/mmcblk1/size", "15523840\n");
  root_.Write("/storage/sdcard1/.keep", "");
  setenv("SECONDARY_STORAGE", "/storage/sdcard1", 1);
  EXPECT_EQ(test_sdcard_start(), RL_PASS);
  EXPECT_EQ(Verdict(14), RL_PASS);
  EXPECT_EQ(CountLogs("value = 15523840"), 1);
  std::string data = root_.Read("/storage/sdcard1/test.txt");
  ASSERT_EQ(data.size(), 512u);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(data[i]), i % 256);
  EXPECT_EQ(apt::ShellCommands(), (std::vector<std::string>{"mount -t vfat /dev/block/mmcblk1p1 /storage/sdcard0"}));
}

TEST_F(OtgSdTest, SdCardFailures) {
  EXPECT_EQ(test_sdcard_start(), RL_FAIL);  // no block device
  EXPECT_EQ(CountLogs("open /dev/block/mmcblk1p1 failed"), 1);
  root_.Write("/dev/block/mmcblk1p1", "");
  EXPECT_EQ(test_sdcard_start(), RL_FAIL);  // no capacity node
  EXPECT_EQ(CountLogs("read /sys/block/mmcblk1/size failed"), 1);
  root_.Write("/sys/block/mmcblk1/size", "15523840\n");
  EXPECT_EQ(test_sdcard_start(), RL_FAIL);  // no storage variable
  EXPECT_EQ(CountLogs("Can't find the external storage environment"), 1);
  setenv("EXTERNAL_STORAGE", "/no/such/dir", 1);
  EXPECT_EQ(test_sdcard_start(), RL_FAIL);
  EXPECT_EQ(CountLogs("create /no/such/dir/test.txt failed"), 1);
}

TEST_F(OtgSdTest, SdPretestOnlyOpensTheCard) {
  EXPECT_EQ(test_sdcard_pretest(), RL_FAIL);
  root_.Write("/dev/block/mmcblk1p1", "");
  EXPECT_EQ(test_sdcard_pretest(), RL_PASS);
  EXPECT_EQ(apt::ShellCommands(), (std::vector<std::string>{"mount -t vfat /dev/block/mmcblk1p1  /sdcard",
                                                            "mount -t vfat /dev/block/mmcblk1p1  /sdcard"}));
}

}  // namespace
}  // namespace mmibench_testing
