/*
 * Calls the board handlers directly with payload bytes and checks both the returned value and the
 * response buffer. Files under a fake root and scripted attribute readings take the place of the
 * kernel's, shell commands are recorded, and the modem is a lambda. Scripted attributes and the
 * time scale outlast a fixture, so teardown resets them for the next test.
 */
#include "factory_test/remotebench/board_tests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/remotebench/tests/frame.h"

namespace remotebench {
namespace {

using remotebench_testing::Logged;

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remotebench_testing::ResetStandIns(0.0001);
  }
  void TearDown() override {
    android_platform_testing::ResetAttributes();
    android_platform::SetTimeScale(1.0);
  }
  std::string Rtc(int seconds) {
    char text[64];
    // The minute stays at 42 even where the seconds wrap, so 58 followed by 1 reads 10:42:58 and
    // then 10:42:01; the check has to work from the seconds alone.
    std::snprintf(text, sizeof(text), "rtc_time\t: 10:42:%02d\nrtc_date\t: 2026-12-27\n", seconds);
    return text;
  }
  int Call(int (*handler)(const uint8_t*, int, uint8_t*, int), std::vector<uint8_t> payload) {
    return handler(payload.data(), static_cast<int>(payload.size()), rsp_, sizeof(rsp_));
  }

  factory_testing::FactoryRoot root_{false};
  uint8_t rsp_[2048] = {};
};

TEST_F(BoardTest, ClockRunningCheck) {
  struct Case {
    int before, after;
    uint8_t answer;
  };
  // A difference of 3 seconds passes and 4 fails, also across the minute: 58 to 1 is 1 + 60 - 58 =
  // 3, while 58 to 2 is 4.
  for (const Case& c : {Case{20, 23, 0}, Case{20, 24, 1}, Case{58, 1, 0}, Case{58, 2, 1}, Case{57, 0, 0}}) {
    root_.Write("/proc/driver/rtc", "");
    android_platform_testing::ScriptAttribute("/proc/driver/rtc", {Rtc(c.before), Rtc(c.after)});
    EXPECT_EQ(Call(testRTC, {3}), 1) << c.before << "/" << c.after;
    EXPECT_EQ(rsp_[0], c.answer) << c.before << "/" << c.after;
  }
  // A second reading without seconds is no sign that the clock runs, even after 57.
  root_.Write("/proc/driver/rtc", "");
  // 57 is the telling start value: missing seconds taken as 0 would give 0 + 60 - 57 = 3, the
  // passing difference.
  android_platform_testing::ScriptAttribute("/proc/driver/rtc", {Rtc(57), "rtc_time\t: 10:43\n"});
  EXPECT_EQ(Call(testRTC, {3}), 1);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_EQ(Call(testRTC, {1}), 0);
  EXPECT_EQ(Call(testRTC, {4}), 0);
  std::filesystem::remove(root_.Host("/proc/driver/rtc"));
  // The scripted readings have to go along with the file, or they could still answer the next
  // read.
  android_platform_testing::ResetAttributes();
  EXPECT_EQ(Call(testRTC, {1}), -1);
  EXPECT_EQ(Call(testRTC, {3}), 1);
  EXPECT_EQ(rsp_[0], 1);  // no first read: failed
  EXPECT_EQ(Call(testRTC, {}), -1);
}

TEST_F(BoardTest, MemoryCardMountsThroughTheShellSeam) {
  EXPECT_EQ(Call(testTCard, {}), -1);  // no card device
  EXPECT_TRUE(Logged("TCard has no exist!!!!"));
  root_.Write("/dev/block/mmcblk1p1", "");
  std::filesystem::create_directories(root_.Host("/mnt/media_rw"));
  // The mount command is only recorded, so the table must list the card beforehand; the handler's
  // answer follows this table.
  root_.Write("/proc/mounts", "/dev/root / ext4 ro 0 0\n/dev/block/mmcblk1p1 /mnt/media_rw/bbat_sd vfat rw 0 0\n");
  android_platform_testing::ResetShell();
  EXPECT_EQ(Call(testTCard, {}), 0);
  EXPECT_EQ(android_platform_testing::ShellCommands(),
            (std::vector<std::string>{"mkdir /mnt/media_rw/bbat_sd",
                                      "mount -t vfat /dev/block/mmcblk1p1 /mnt/media_rw/bbat_sd",
                                      "umount /mnt/media_rw/bbat_sd"}));
  // The card device is still present, but without its line in the table the test fails.
  root_.Write("/proc/mounts", "/dev/root / ext4 ro 0 0\n");
  EXPECT_EQ(Call(testTCard, {}), -1);
  std::filesystem::remove(root_.Host("/proc/mounts"));
  EXPECT_EQ(Call(testTCard, {}), -1);  // an unreadable mount table fails the card
}

TEST_F(BoardTest, SimAnswers) {
  std::vector<std::string> sent;
  auto modem = [&sent](const char* answer, int ret) {
    // `answer` and `ret` are captured by value because the outer lambda's parameters are gone when
    // the handler calls this one; `sent` lives as long as the test.
    return [&sent, answer, ret](int slot, const char* cmd, char* out, int size) {
      sent.push_back(std::to_string(slot) + " " + cmd);
      std::snprintf(out, static_cast<size_t>(size), "%s", answer);
      return ret;
    };
  };
  const uint8_t slot = 1;
  EXPECT_EQ(testSIM(modem("+EUICC: 0,1\r\nOK", 0), &slot, 1, rsp_, sizeof(rsp_)), 0);
  // The answer from its "EUICC" on, then from the digit that decides.
  EXPECT_TRUE(Logged("D testSIM(): pval=EUICC: 0,1"));
  EXPECT_TRUE(Logged("D testSIM(): 0,1"));
  // The first digit after the colon decides: 0 passed above whatever followed it, 2 fails.
  EXPECT_EQ(testSIM(modem("+EUICC: 2\r\nOK", 0), &slot, 1, rsp_, sizeof(rsp_)), -1);
  EXPECT_EQ(testSIM(modem("ERROR", 0), &slot, 1, rsp_, sizeof(rsp_)), -1);
  EXPECT_EQ(testSIM(modem("", -1), &slot, 1, rsp_, sizeof(rsp_)), -1);
  EXPECT_TRUE(Logged("send the command fail"));
  // A negative modem result comes back unchanged, -7 here, and is not folded into -1.
  EXPECT_EQ(testSIM(modem("", -7), &slot, 1, rsp_, sizeof(rsp_)), -7);
  EXPECT_EQ(sent.front(), "1 AT+EUICC?");
  EXPECT_EQ(testSIM(modem("", 0), &slot, 0, rsp_, sizeof(rsp_)), -1);
}

TEST_F(BoardTest, ChargerSwitchAndCurrentChecks) {
  root_.Write("/sys/class/power_supply/battery/stop_charge", "");
  EXPECT_EQ(Call(testCharger, {3}), 0);
  // The explicit length keeps the terminating zero in the expected value, since the handler writes
  // two bytes, the digit and the zero.
  EXPECT_EQ(root_.Read("/sys/class/power_supply/battery/stop_charge"), std::string("1\0", 2));
  EXPECT_EQ(Call(testCharger, {1}), 0);
  EXPECT_EQ(root_.Read("/sys/class/power_supply/battery/stop_charge"), std::string("0\0", 2));

  // A reading of 50 makes a sum of 1000, so twenty readings are added; 1000 is not enough by
  // itself, while 51 gives 1020 and is.
  root_.Write("/sys/class/power_supply/battery/real_time_current", "50\n");
  root_.Write("/sys/class/power_supply/kwelfgu/fgu_current", "0\n");
  EXPECT_EQ(Call(testCharger, {2}), -1);  // sum 1000: the fuel gauge decides, and reads 0
  root_.Write("/sys/class/power_supply/kwelfgu/fgu_current", "120\n");
  EXPECT_EQ(Call(testCharger, {2}), 0);
  root_.Write("/sys/class/power_supply/battery/real_time_current", "51\n");
  std::filesystem::remove(root_.Host("/sys/class/power_supply/kwelfgu/fgu_current"));
  EXPECT_EQ(Call(testCharger, {2}), 0);  // sum 1020 passes alone

  std::filesystem::remove(root_.Host("/sys/class/power_supply/battery/stop_charge"));
  EXPECT_EQ(Call(testCharger, {1}), -1);
  // A selector without an action answers 0, even with the switch file gone.
  EXPECT_EQ(Call(testCharger, {7}), 0);
}

}  // namespace
}  // namespace remotebench
