#include "android_platform/devices.h"

#include <errno.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "android_platform/devices_testing.h"
#include "gtest/gtest.h"

namespace {

namespace apt = android_platform_testing;
using android_platform::DeviceClose;
using android_platform::DeviceIoctl;
using android_platform::DeviceOpen;

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ft_devices_XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("FT_ROOT", root_.c_str(), 1);
    apt::ResetDevices();
  }
  void TearDown() override {
    apt::ResetDevices();
    std::filesystem::remove_all(root_);
    unsetenv("FT_ROOT");
  }
  void Describe(const std::string& phone_path, const std::string& text) {
    std::filesystem::path host = root_ + phone_path;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << text;
  }
  std::string root_;
};

TEST_F(DevicesTest, FramebufferPanDumpsTheShownScreen) {
  Describe("/dev/graphics/fb0", "framebuffer 8 4\n");
  int fd = DeviceOpen("/dev/graphics/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  fb_fix_screeninfo fix;
  fb_var_screeninfo var;
  ASSERT_EQ(DeviceIoctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
  ASSERT_EQ(DeviceIoctl(fd, FBIOGET_VSCREENINFO, &var), 0);
  EXPECT_EQ(fix.line_length, 32u);
  EXPECT_EQ(fix.smem_len, 32u * 8);
  EXPECT_EQ(var.yres_virtual, 8u);
  auto* pixels = static_cast<uint8_t*>(mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE,
                                            MAP_SHARED, fd, 0));
  ASSERT_NE(pixels, MAP_FAILED);
  // Second screen: red in byte 0, blue in byte 2.
  for (int i = 0; i < 32; ++i) {
    uint8_t* p = pixels + 4 * 32 + i * 4;
    p[0] = 200;
    p[1] = 10;
    p[2] = 30;
  }
  var.yoffset = 4;
  ASSERT_EQ(DeviceIoctl(fd, FBIOPUT_VSCREENINFO, &var), 0);
  var.yoffset = 5;
  EXPECT_EQ(DeviceIoctl(fd, FBIOPUT_VSCREENINFO, &var), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(apt::ScreenDumps().size(), 1u);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(apt::ReadPng(apt::ScreenDumps()[0], &w, &h, &rgb));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(rgb[0], 200);
  EXPECT_EQ(rgb[1], 10);
  EXPECT_EQ(rgb[2], 30);
  munmap(pixels, fix.smem_len);

  apt::FailNextDeviceCall("FBIOBLANK", EIO);
  EXPECT_EQ(DeviceIoctl(fd, FBIOBLANK, reinterpret_cast<void*>(FB_BLANK_POWERDOWN)), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(DeviceIoctl(fd, FBIOBLANK, reinterpret_cast<void*>(FB_BLANK_UNBLANK)), 0);
  auto calls = apt::DeviceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().call, "FBIOBLANK");
  EXPECT_EQ(calls.back().argument, FB_BLANK_UNBLANK);
  DeviceClose(fd);
}

TEST_F(DevicesTest, InputDeviceReportsItsAxesAndDeliversInjectedEvents) {
  Describe("/dev/input/event1", "input sim-touch\nabs 53 0 719\nabs 54 0 1279\nkey 330\n");
  int fd = DeviceOpen("/dev/input/event1", O_RDONLY);
  ASSERT_GE(fd, 0);
  char name[64];
  ASSERT_GT(DeviceIoctl(fd, EVIOCGNAME(sizeof(name)), name), 0);
  EXPECT_STREQ(name, "sim-touch");
  input_absinfo info;
  ASSERT_EQ(DeviceIoctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &info), 0);
  EXPECT_EQ(info.maximum, 1279);
  EXPECT_EQ(DeviceIoctl(fd, EVIOCGABS(ABS_X), &info), -1);
  uint8_t bits[(KEY_MAX + 7) / 8] = {};
  ASSERT_GT(DeviceIoctl(fd, EVIOCGBIT(EV_KEY, sizeof(bits)), bits), 0);
  EXPECT_TRUE(bits[BTN_TOUCH / 8] & (1 << (BTN_TOUCH % 8)));

  ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event1", EV_ABS, ABS_MT_POSITION_X, 42));
  input_event event;
  ASSERT_EQ(read(fd, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.type, EV_ABS);
  EXPECT_EQ(event.code, ABS_MT_POSITION_X);
  EXPECT_EQ(event.value, 42);
  EXPECT_FALSE(apt::InjectInputEvent("/dev/input/event9", EV_KEY, 1, 1));
  DeviceClose(fd);
}

TEST_F(DevicesTest, ControlFifosReachEveryOpenDescriptor) {
  Describe("/dev/input/event2", "input sim-keys\nkey 114\n");
  EXPECT_FALSE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 1));  // not open
  int first = DeviceOpen("/dev/input/event2", O_RDONLY);
  int second = DeviceOpen("/dev/input/event2", O_RDONLY);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // Many more records than a datagram queue holds, none split or lost.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, i));
  for (int fd : {first, second}) {
    for (int i = 0; i < 100; ++i) {
      input_event event;
      ASSERT_EQ(read(fd, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
      EXPECT_EQ(event.value, i);
    }
  }
  DeviceClose(second);
  // The closed descriptor's FIFO takes the event unread; the open one still gets it.
  EXPECT_TRUE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 7));
  EXPECT_TRUE(apt::InjectInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 8));
  input_event event;
  ASSERT_EQ(read(first, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.value, 7);
  ASSERT_EQ(read(first, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.value, 8);
  DeviceClose(first);
}

TEST_F(DevicesTest, PlainFilesOpenAsFilesAndScriptedOpenFails) {
  Describe("/sys/class/power_supply/battery/capacity", "87\n");
  int fd = DeviceOpen("/sys/class/power_supply/battery/capacity", O_RDONLY);
  ASSERT_GE(fd, 0);
  char text[8] = {};
  EXPECT_EQ(read(fd, text, sizeof(text) - 1), 3);
  EXPECT_STREQ(text, "87\n");
  DeviceClose(fd);
  EXPECT_EQ(DeviceOpen("/dev/missing", O_RDONLY), -1);

  Describe("/dev/input/event0", "input keys\nkey 114 115 116\n");
  apt::FailNextDeviceCall("open", EACCES);
  EXPECT_EQ(DeviceOpen("/dev/input/event0", O_RDONLY), -1);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
