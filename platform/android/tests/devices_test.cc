/*
 * Exercises the simulated framebuffer and input devices through DeviceOpen, DeviceIoctl,
 * DevicePoll and DeviceClose. Each test writes short text descriptions under a temporary root,
 * opens them by their phone paths and checks the results. Input events arrive either directly from
 * InjectInputEvent or through control FIFOs with SendInputEvent, and several tests follow the life
 * of those FIFOs. Scripted failures, held opens and the call log come from the testing functions,
 * whose state is reset around each test.
 */
#include "android_platform/devices.h"

#include <errno.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "android_platform/devices_testing.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

namespace apt = android_platform_testing;
using android_platform::DeviceClose;
using android_platform::DeviceIoctl;
using android_platform::DeviceOpen;

// The root must be in FT_ROOT before a device is opened, since phone paths are looked up below it.
// Resetting at both ends keeps calls, failures and open devices from passing between tests.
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
  // The path must start with a slash, as it is appended directly to the root. Missing parent
  // directories are created.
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
  // Eight pixels of four bytes make a 32-byte line. The memory holds two screens of four lines, so
  // it is 32 * 8 = 256 bytes.
  EXPECT_EQ(fix.line_length, 32u);
  EXPECT_EQ(fix.smem_len, 32u * 8);
  EXPECT_EQ(var.yres_virtual, 8u);
  auto* pixels = static_cast<uint8_t*>(mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE,
                                            MAP_SHARED, fd, 0));
  ASSERT_NE(pixels, MAP_FAILED);
  // Second screen: red in byte 0, blue in byte 2.
  for (int i = 0; i < 32; ++i) {
    // 4 * 32 skips the 128 bytes of the first screen, and the 32 steps of four bytes fill the 8 by
    // 4 pixels of the second.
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
  // The first pixel has the colours of the second screen, so the dump follows yoffset and does not
  // start at the beginning of the memory.
  EXPECT_EQ(rgb[0], 200);
  EXPECT_EQ(rgb[1], 10);
  EXPECT_EQ(rgb[2], 30);
  munmap(pixels, fix.smem_len);

  // The failure applies to one call: the first blank fails with EIO and the unblank after it
  // succeeds.
  apt::FailNextDeviceCall("FBIOBLANK", EIO);
  EXPECT_EQ(DeviceIoctl(fd, FBIOBLANK, reinterpret_cast<void*>(FB_BLANK_POWERDOWN)), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(DeviceIoctl(fd, FBIOBLANK, reinterpret_cast<void*>(FB_BLANK_UNBLANK)), 0);
  auto calls = apt::DeviceCalls();
  ASSERT_FALSE(calls.empty());
  // The last logged call is the unblank, with the value passed in the pointer argument recorded as
  // a number.
  EXPECT_EQ(calls.back().call, "FBIOBLANK");
  EXPECT_EQ(calls.back().argument, FB_BLANK_UNBLANK);
  DeviceClose(fd);
}

TEST_F(DevicesTest, InputDeviceReportsItsAxesAndDeliversInjectedEvents) {
  // The numbers are kernel event codes: 53 and 54 are ABS_MT_POSITION_X and ABS_MT_POSITION_Y,
  // each with its minimum and maximum, and 330 is BTN_TOUCH.
  Describe("/dev/input/event1", "input sim-touch\nabs 53 0 719\nabs 54 0 1279\nkey 330\n");
  int fd = DeviceOpen("/dev/input/event1", O_RDONLY);
  ASSERT_GE(fd, 0);
  char name[64];
  // On success this request returns the length of the name, not zero.
  ASSERT_GT(DeviceIoctl(fd, EVIOCGNAME(sizeof(name)), name), 0);
  EXPECT_STREQ(name, "sim-touch");
  input_absinfo info;
  ASSERT_EQ(DeviceIoctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &info), 0);
  EXPECT_EQ(info.maximum, 1279);
  // ABS_X is not in the description, so asking for its range fails.
  EXPECT_EQ(DeviceIoctl(fd, EVIOCGABS(ABS_X), &info), -1);
  uint8_t bits[(KEY_MAX + 7) / 8] = {};
  ASSERT_GT(DeviceIoctl(fd, EVIOCGBIT(EV_KEY, sizeof(bits)), bits), 0);
  // Each key code has one bit: BTN_TOUCH is 330, which is bit 2 of byte 41.
  EXPECT_TRUE(bits[BTN_TOUCH / 8] & (1 << (BTN_TOUCH % 8)));

  ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event1", EV_ABS, ABS_MT_POSITION_X, 42));
  input_event event;
  ASSERT_EQ(read(fd, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.type, EV_ABS);
  EXPECT_EQ(event.code, ABS_MT_POSITION_X);
  EXPECT_EQ(event.value, 42);
  // Nothing has event9 open, so there is no descriptor to deliver to.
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
  // Both descriptors must yield 0 to 99 in order, which shows that each gets its own full copy and
  // that reading one takes nothing from the other.
  for (int fd : {first, second}) {
    for (int i = 0; i < 100; ++i) {
      input_event event;
      ASSERT_EQ(read(fd, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
      EXPECT_EQ(event.value, i);
    }
  }
  DeviceClose(second);
  // The closed descriptor's FIFO is gone; the open one still gets the events.
  EXPECT_TRUE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 7));
  // A direct injection follows an event sent through the FIFO, and the reads below expect them in
  // that order.
  EXPECT_TRUE(apt::InjectInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 8));
  input_event event;
  ASSERT_EQ(read(first, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.value, 7);
  ASSERT_EQ(read(first, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.value, 8);
  DeviceClose(first);
}

// A broken input device answers every poll at once, as a device that is gone does, under
// its own descriptor and path; the other descriptors of the device are not touched.
TEST_F(DevicesTest, AFailedInputDeviceReportsItOnEveryPoll) {
  // One kind of failure, with the revents the failed descriptor must report and what read must
  // return on it.
  struct Case {
    const char* name;
    apt::InputFailure how;
    short revents;
    ssize_t read_result;
  };
  const Case cases[] = {
      {"hang-up", apt::InputFailure::kHangUp, POLLHUP, 0},
      {"error", apt::InputFailure::kError, POLLERR, -1},
      {"ended", apt::InputFailure::kEnded, POLLIN | POLLHUP, 0},
  };
  Describe("/dev/input/event2", "input sim-keys\nkey 114\n");
  Describe("/dev/input/event4", "input sim-other\nkey 115\n");
  EXPECT_FALSE(apt::FailInputDevice("/dev/input/event2", apt::InputFailure::kHangUp));  // not open
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = DeviceOpen("/dev/input/event2", O_RDONLY);
    int other = DeviceOpen("/dev/input/event4", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    // This event is still unread when the device fails. The expected read results of 0 or -1 show
    // that it is no longer delivered.
    ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 1));
    ASSERT_TRUE(apt::FailInputDevice("/dev/input/event2", c.how));
    EXPECT_FALSE(apt::InjectInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 2));
    // Gives the healthy device something to report, so both descriptors are ready and the poll,
    // which has no time limit, returns.
    ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event4", EV_KEY, KEY_VOLUMEUP, 3));
    // Drops the calls made while opening, so that the count below covers the polls alone.
    apt::ClearDeviceCalls();
    pollfd fds[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
    // The second round shows that reporting the failure does not use it up.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(android_platform::DevicePoll(fds, 2, -1), 2);
      EXPECT_EQ(fds[0].revents, c.revents);
      EXPECT_EQ(fds[1].revents, POLLIN);
    }
    input_event event;
    EXPECT_EQ(read(fd, &event, sizeof(event)), c.read_result);
    ASSERT_EQ(read(other, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
    EXPECT_EQ(event.value, 3);
    const auto calls = apt::DeviceCalls();
    // Two rounds over two descriptors log four polls, one per descriptor in the order of the
    // array.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].device, "/dev/input/event2");
    EXPECT_EQ(calls[0].call, "poll");
    EXPECT_EQ(calls[0].argument, -1);
    EXPECT_EQ(calls[1].device, "/dev/input/event4");
    // The next case opens the device again and must find it working, so the failure belongs to
    // this descriptor and not to the path.
    EXPECT_EQ(DeviceClose(fd), 0);
    EXPECT_EQ(DeviceClose(other), 0);
  }
  // A scripted failure fails the poll itself.
  apt::FailNextDeviceCall("poll", EINTR);
  // Opening does not use up the scripted failure, which waits for a call named "poll".
  int fd = DeviceOpen("/dev/input/event2", O_RDONLY);
  pollfd one = {fd, POLLIN, 0};
  // Cleared so that the EINTR checked below can come from nothing but this poll.
  errno = 0;
  EXPECT_EQ(android_platform::DevicePoll(&one, 1, 0), -1);
  EXPECT_EQ(errno, EINTR);
  // The script is spent and no event is pending, so a poll with a zero timeout returns 0 at once.
  EXPECT_EQ(android_platform::DevicePoll(&one, 1, 0), 0);
  DeviceClose(fd);
}

// The control FIFOs beside the device description, by name.
std::vector<std::string> ControlFifos(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing directory gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // Matches numbered names too, such as event2.control1.
    if (name.find(".control") != std::string::npos) names.push_back(name);
  }
  // Directory order is unspecified, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DevicesTest, ClosingAnInputDeviceRemovesItsFifoAndTheOthersStillGetEvents) {
  Describe("/dev/input/event2", "input sim-keys\nkey 114\n");
  // The FIFOs live in a separate tree that repeats the device's path below .input_control.
  const std::string dir = root_ + "/.input_control/dev/input";
  int first = DeviceOpen("/dev/input/event2", O_RDONLY);
  int second = DeviceOpen("/dev/input/event2", O_RDONLY);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The first open takes the plain name and the second the name ending in 1.
  EXPECT_EQ(ControlFifos(dir), (std::vector<std::string>{"event2.control", "event2.control1"}));
  // A program listing the device directory sees the device alone.
  EXPECT_TRUE(ControlFifos(root_ + "/dev/input").empty());
  DeviceClose(first);
  EXPECT_EQ(ControlFifos(dir), std::vector<std::string>{"event2.control1"});
  // The gap at the first name does not stop a sender from finding the later one.
  ASSERT_TRUE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 5));
  input_event event;
  ASSERT_EQ(read(second, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.value, 5);
  // A third descriptor takes the freed first name.
  int third = DeviceOpen("/dev/input/event2", O_RDONLY);
  ASSERT_GE(third, 0);
  EXPECT_EQ(ControlFifos(dir), (std::vector<std::string>{"event2.control", "event2.control1"}));
  DeviceClose(second);
  DeviceClose(third);
  EXPECT_TRUE(ControlFifos(dir).empty());
  // With every descriptor closed, neither way of sending finds a receiver.
  EXPECT_FALSE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 6));
  EXPECT_FALSE(apt::InjectInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 6));
}

// A program in the same root that opens the device and then ends: normally (its FIFO goes
// as it exits), killed (the next opener removes it), or still running (its FIFO stays).
TEST_F(DevicesTest, FifosOfProgramsThatEndedAreRemovedAndLiveOnesKept) {
  Describe("/dev/input/event2", "input sim-keys\nkey 114\n");
  const std::string dir = root_ + "/.input_control/dev/input";
  // Each child reports through this pipe once it has opened the device. Without that, the parent
  // could look for a FIFO that does not exist yet.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  auto start_program = [&](bool exit_normally) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = DeviceOpen("/dev/input/event2", O_RDONLY);
      char opened = fd >= 0 ? 'y' : 'n';
      // _exit skips the exit handlers, unlike the exit call below, which stands for a normal end
      // of the program.
      if (write(ready[1], &opened, 1) != 1) _exit(2);
      if (exit_normally) exit(0);  // without closing the device
      // Keeps the device open until the parent kills the process.
      pause();
      _exit(0);
    }
    char opened = 0;
    // Blocks until the child has tried to open the device, so programs started one after another
    // take their FIFO names in that order.
    EXPECT_EQ(read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    return pid;
  };
  auto end_program = [](pid_t pid, bool kill_it) {
    if (kill_it) kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the program is really gone, and reaped, before the caller looks at the
    // directory.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
  };

  // Opened before the fork, so the child inherits the descriptor and the bookkeeping for it. The
  // child's exit must still leave this FIFO in place.
  int mine = DeviceOpen("/dev/input/event2", O_RDONLY);
  ASSERT_GE(mine, 0);
  end_program(start_program(/*exit_normally=*/true), /*kill_it=*/false);
  EXPECT_EQ(ControlFifos(dir), std::vector<std::string>{"event2.control"})
      << "a forked program that exits removes its own FIFO, not the one its parent holds";
  DeviceClose(mine);
  EXPECT_TRUE(ControlFifos(dir).empty());

  // Started in this order, the program to be killed holds event2.control and the running one
  // event2.control1.
  pid_t killed = start_program(false);
  pid_t running = start_program(false);
  end_program(killed, /*kill_it=*/true);
  EXPECT_EQ(ControlFifos(dir), (std::vector<std::string>{"event2.control", "event2.control1"}))
      << "a killed program cannot remove its own";
  // The list looks the same before and after this open, but the first name now belongs to this
  // descriptor. The event sent below proves it by arriving here.
  int fd = DeviceOpen("/dev/input/event2", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ControlFifos(dir), (std::vector<std::string>{"event2.control", "event2.control1"}))
      << "the killed program's FIFO was removed and its name taken; the running one's kept";
  // One event reaches this descriptor once, not also a FIFO nobody reads.
  ASSERT_TRUE(apt::SendInputEvent("/dev/input/event2", EV_KEY, KEY_VOLUMEDOWN, 9));
  input_event event;
  ASSERT_EQ(read(fd, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  EXPECT_EQ(event.value, 9);
  // The killed program leaves event2.control1 behind, while closing fd frees event2.control. The
  // next open must remove the leftover and take the first name.
  end_program(running, /*kill_it=*/true);
  DeviceClose(fd);
  int again = DeviceOpen("/dev/input/event2", O_RDONLY);
  ASSERT_GE(again, 0);
  EXPECT_EQ(ControlFifos(dir), std::vector<std::string>{"event2.control"});
  DeviceClose(again);
  EXPECT_TRUE(ControlFifos(dir).empty());
  close(ready[0]);
  close(ready[1]);
}

TEST_F(DevicesTest, PlainFilesOpenAsFilesAndScriptedOpenFails) {
  Describe("/sys/class/power_supply/battery/capacity", "87\n");
  int fd = DeviceOpen("/sys/class/power_supply/battery/capacity", O_RDONLY);
  ASSERT_GE(fd, 0);
  char text[8] = {};
  // The file holds the three bytes 8, 7 and a newline. The buffer starts zeroed and one byte is
  // kept back, so the text is terminated.
  EXPECT_EQ(read(fd, text, sizeof(text) - 1), 3);
  EXPECT_STREQ(text, "87\n");
  DeviceClose(fd);
  EXPECT_EQ(DeviceOpen("/dev/missing", O_RDONLY), -1);

  Describe("/dev/input/event0", "input keys\nkey 114 115 116\n");
  // The description exists and would open, so the EACCES below can come only from the script.
  apt::FailNextDeviceCall("open", EACCES);
  EXPECT_EQ(DeviceOpen("/dev/input/event0", O_RDONLY), -1);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(DevicesTest, AHeldOpenWaitsAtItsGateUntilReleased) {
  Describe("/dev/input/event0", "input keys\nkey 114\n");
  Describe("/dev/input/event1", "input other\nkey 115\n");
  // The hold must be in place before the other thread starts, or its open could pass straight
  // through.
  apt::HoldDeviceOpen("/dev/input/event0");
  std::future<int> held =
      std::async(std::launch::async, [] { return DeviceOpen("/dev/input/event0", O_RDONLY); });
  // Waits until the open has reached the gate; otherwise the checks below could pass just because
  // the thread had not started.
  hang_guard::AwaitTrue([] { return apt::HeldDeviceOpens("/dev/input/event0") == 1; },
                        "the open of event0 at its gate");
  // Other paths open as ever, and the held open has neither opened nor recorded anything.
  int other = DeviceOpen("/dev/input/event1", O_RDONLY);
  ASSERT_GE(other, 0);
  DeviceClose(other);
  // A zero wait only asks for the state: timeout means the open has not returned.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The held open has produced no descriptor yet, so there is nothing to inject into. The same
  // call succeeds once the gate is released.
  EXPECT_FALSE(apt::InjectInputEvent("/dev/input/event0", EV_KEY, 114, 1));
  apt::ReleaseDeviceOpen("/dev/input/event0");
  int fd = hang_guard::AwaitValue(std::move(held), "the released open of event0");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(apt::HeldDeviceOpens("/dev/input/event0"), 0);
  EXPECT_TRUE(apt::InjectInputEvent("/dev/input/event0", EV_KEY, 114, 1));
  DeviceClose(fd);
  // Released, the path opens without waiting.
  fd = DeviceOpen("/dev/input/event0", O_RDONLY);
  EXPECT_GE(fd, 0);
  DeviceClose(fd);
}

}  // namespace
