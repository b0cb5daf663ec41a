#include "factory_test/remotebench/touch_test.h"
#include "factory_test/remotebench/tests/frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/graphics.h"
#include "factory_test/common/testing/creation_orders.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/common/testing/printed_by.h"
#include "testing/hang_guard.h"

namespace remotebench {
namespace {

using remotebench_testing::Logged;

constexpr char kTouch[] = "/dev/input/event2";

class TouchTestFixture : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }
  void TearDown() override {
    gr_exit();
    android_platform::SetTimeScale(1.0);
  }
  void Start(int w, int h, int max_x, int max_y, const std::string& name_file = "touch-panel\n") {
    root_.AddFramebuffer(w, h);
    root_.AddInputDevice(1, "keys", "key 114 115 116\n");
    root_.AddInputDevice(2, "touch-panel",
                         "abs 53 0 " + std::to_string(max_x) + "\nabs 54 0 " + std::to_string(max_y) + "\n");
    root_.Write("/sys/touchscreen/input_name", name_file);
    // The back end prints its framebuffer report while the screen starts.
    int result = -1;
    const std::string printed = factory_testing::PrintedBy([&] { result = screen_.test_result_init(); });
    ASSERT_EQ(result, 0) << printed;
  }
  // Sends a touch at raw (x, y) once the test's reader has the device open.
  void Touch(int x, int y) {
    hang_guard::AwaitTrue([&] { return android_platform_testing::InjectInputEvent(kTouch, EV_ABS, 0x35, x); },
                            R"(android_platform_testing::InjectInputEvent(kTouch, EV_ABS, 0x35, x))");
    android_platform_testing::InjectInputEvent(kTouch, EV_ABS, 0x36, y);
    android_platform_testing::InjectInputEvent(kTouch, EV_SYN, 0, 0);
  }
  // Presses `code` until the test running on `test_done`'s thread has taken a key: the
  // test empties the queue once after starting its reader, so an early press may be lost.
  void PressUntilTaken(int code, const std::atomic<bool>& test_done) {
    hang_guard::AwaitTrue(
        [&] {
          if (test_done) return true;
          PressKey(code);
          return false;
        },
        "the test to take a key");
  }
  void PressKey(int code) {
    remotebench_testing::PressKey(keys_, code);
  }

  factory_testing::FactoryRoot root_{false};
  Screen screen_;
  KeyInput keys_{nullptr, nullptr};
  SkdResults results_;
  TouchTest touch_{&screen_, &keys_, &results_};
  uint8_t rsp_[2048] = {};
};

TEST_F(TouchTestFixture, DeviceIsFoundByTheNameFileWithOrWithoutItsNewline) {
  Start(720, 1280, 719, 1279);
  int fd = find_input_dev();
  EXPECT_GE(fd, 0);
  close(fd);
  root_.Write("/sys/touchscreen/input_name", "touch-panel");
  fd = find_input_dev();
  EXPECT_GE(fd, 0);
  close(fd);
  root_.Write("/sys/touchscreen/input_name", "other\n");
  EXPECT_LT(find_input_dev(), 0);
}

// The directory lists its entries in an order of the file system's own (creation order, its
// reverse, a hash of the names): whatever it is, of several devices with the panel's name the
// first in number order is taken ("event2" before "event10").
TEST(FindInputDeviceTest, TakesTheFirstNamedDeviceInNumberOrderWhateverTheListing) {
  std::vector<int> panels;
  for (int n = 2; n < 20; ++n) panels.push_back(n);
  for (const auto& c : factory_testing::CreationOrders(panels)) {
    SCOPED_TRACE(c.name);
    factory_testing::FactoryRoot root(false);
    root.AddInputDevice(0, "keys", "key 114\n");
    for (int n : c.created) root.AddInputDevice(n, "touch-panel", "abs 53 0 719\n");
    root.Write("/sys/touchscreen/input_name", "touch-panel\n");
    const int fd = find_input_dev();
    ASSERT_GE(fd, 0);
    // Only the device taken is still open: an event reaches it and no other.
    std::vector<int> open_devices;
    for (int n = 0; n < 20; ++n) {
      if (android_platform_testing::InjectInputEvent("/dev/input/event" + std::to_string(n), EV_SYN, 0, 0)) {
        open_devices.push_back(n);
      }
    }
    EXPECT_EQ(open_devices, std::vector<int>{2});
    android_platform::DeviceClose(fd);
  }
}

TEST_F(TouchTestFixture, DeviceCheck) {
  Start(720, 1280, 719, 1279);
  EXPECT_EQ(touch_.TouchPanel_Id(), 0);
  EXPECT_EQ(results_.Get(kSkdTouch), 0);
  root_.Write("/sys/touchscreen/input_name", "absent\n");
  EXPECT_EQ(touch_.TouchPanel_Id(), -1);
}

TEST_F(TouchTestFixture, TwoTouchesAreReportedInScreenPixels) {
  Start(720, 1440, 720, 1440);
  int bytes = 0;
  std::thread test([&] { bytes = touch_.TouchPanel_Point(rsp_); });
  Touch(100, 200);
  Touch(300, 400);
  test.join();
  ASSERT_EQ(bytes, 8);
  EXPECT_EQ(std::vector<uint8_t>(rsp_, rsp_ + 8), (std::vector<uint8_t>{0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C, 0x01, 0x90}));
  EXPECT_EQ(results_.Get(kSkdTouch), 0);
}

TEST_F(TouchTestFixture, NoTouchAndNoKeyAnswersTheFailedByte) {
  Start(720, 1440, 720, 1440);
  android_platform::SetTimeScale(0.001);
  EXPECT_EQ(touch_.TouchPanel_Point(rsp_), 1);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_EQ(results_.Get(kSkdTouch), 1);
}

// The readers' waits log under the readers' own names: the test waits for the line (a
// reader's wait lasts 1 s), then ends the test with a key.
TEST_F(TouchTestFixture, PointReaderWaitsLogUnderItsName) {
  Start(720, 1440, 720, 1440);
  std::atomic<bool> done{false};
  std::thread test([&] {
    touch_.TouchPanel_Point(rsp_);
    done = true;
  });
  hang_guard::AwaitTrue([] { return Logged("mmitest [TouchPanel_thread]: timeout, "); },
                        R"(Logged("mmitest [TouchPanel_thread]: timeout, "))");
  PressUntilTaken(kKeyVolumeUp, done);
  test.join();
}

TEST_F(TouchTestFixture, NoDeviceFailsThePointCapture) {
  Start(720, 1440, 720, 1440, "absent\n");
  EXPECT_EQ(touch_.TouchPanel_Point(rsp_), 1);
  EXPECT_EQ(rsp_[0], 1);
  EXPECT_TRUE(Logged("remotebench [TouchPanel_thread]: open tp dev fail"));
}

TEST_F(TouchTestFixture, NoDeviceFailsTheBorderTestUnderItsReadersName) {
  Start(720, 1280, 720, 1280, "absent\n");
  android_platform::SetTimeScale(0.001);
  EXPECT_EQ(touch_.testTpStart(), -1);
  EXPECT_EQ(touch_.result(), 1);
  EXPECT_TRUE(Logged("remotebench [tp_thread]: open tp dev fail"));
}

TEST_F(TouchTestFixture, BorderReaderWaitsLogUnderItsName) {
  Start(720, 1280, 720, 1280);
  std::atomic<bool> done{false};
  std::thread test([&] {
    touch_.testTpStart();
    done = true;
  });
  hang_guard::AwaitTrue([] { return Logged("mmitest [tp_thread]: timeout, "); },
                        R"(Logged("mmitest [tp_thread]: timeout, "))");
  PressUntilTaken(kKeyVolumeUp, done);
  test.join();
}

TEST_F(TouchTestFixture, TracingTheWholeBorderPassesWhateverKeyFollows) {
  Start(720, 1280, 720, 1280);
  const int rw = 720 / 5, rh = 1280 / 11;
  int key = 0;
  std::atomic<bool> done{false};
  std::thread test([&] {
    key = touch_.testTpStart();
    done = true;
  });
  std::vector<std::pair<int, int>> centres;
  for (int k = 0; k < 11; ++k) centres.push_back({rw / 2, k * rh + rh / 2});
  for (int k = 0; k < 11; ++k) centres.push_back({720 - rw / 2, k * rh + rh / 2});
  for (int k = 1; k < 4; ++k) centres.push_back({k * rw + rw / 2, rh / 2});
  for (int k = 1; k < 4; ++k) centres.push_back({k * rw + rw / 2, 10 * rh + rh / 2});
  ASSERT_EQ(centres.size(), 28u);
  for (const auto& [x, y] : centres) Touch(x, y);
  hang_guard::AwaitTrue([&] { return touch_.drawn_cells() >= TouchTest::kCells; },
                          R"(touch_.drawn_cells() >= TouchTest::kCells)");
  PressUntilTaken(kKeyVolumeUp, done);
  test.join();
  EXPECT_EQ(key, kKeyVolumeUp);
  EXPECT_EQ(touch_.result(), 0);
  EXPECT_EQ(results_.Get(kSkdTouch), 0);
  EXPECT_EQ(gr_get_tp_flag(), 0);
}

TEST_F(TouchTestFixture, NoKeyWithinTwentySecondsFails) {
  Start(720, 1280, 720, 1280);
  android_platform::SetTimeScale(0.001);
  EXPECT_EQ(touch_.testTpStart(), -1);
  EXPECT_EQ(touch_.result(), 1);
  EXPECT_EQ(touch_.drawn_cells(), 4);
  EXPECT_EQ(results_.Get(kSkdTouch), 1);
}

TEST_F(TouchTestFixture, VolumeDownPassesAnIncompleteBorder) {
  Start(720, 1280, 720, 1280);
  int key = 0;
  std::atomic<bool> done{false};
  std::thread test([&] {
    key = touch_.testTpStart();
    done = true;
  });
  Touch(10, 10);
  hang_guard::AwaitTrue([&] { return touch_.drawn_cells() >= 5; }, R"(touch_.drawn_cells() >= 5)");
  PressUntilTaken(kKeyVolumeDown, done);
  test.join();
  EXPECT_EQ(key, kKeyVolumeDown);
  EXPECT_EQ(touch_.result(), 0);
}

}  // namespace
}  // namespace remotebench
