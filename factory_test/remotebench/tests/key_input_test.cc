#include "factory_test/remotebench/key_input.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/key_queue.h"
#include "factory_test/common/testing/factory_root.h"

namespace remotebench {
namespace {

using std::chrono::seconds;

input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return ev;
}

// A deadline no test reaches: the key it waits for is already on its way.
std::chrono::steady_clock::time_point Far() { return android_platform::MonotonicNow() + seconds(60); }

TEST(KeyQueueTest, OrderCapacityAndWaits) {
  factory_common::KeyQueue q;
  EXPECT_EQ(q.TryPop(), -1);
  EXPECT_EQ(q.WaitUntil(android_platform::MonotonicNow()), -1);
  for (int i = 0; i < factory_common::KeyQueue::kCapacity; ++i) EXPECT_TRUE(q.Push(i));
  EXPECT_FALSE(q.Push(999));
  EXPECT_EQ(q.WaitUntil(Far()), 0);
  EXPECT_TRUE(q.Push(1000));  // room again
  EXPECT_EQ(q.TryPop(), 1);
  EXPECT_EQ(q.Size(), 255);
  q.Clear();
  EXPECT_EQ(q.Size(), 0);

  std::thread pusher([&q] { q.Push(114); });
  EXPECT_EQ(q.WaitUntil(Far()), 114);
  pusher.join();
}

class KeyInputTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }

  // Feeds events straight into the reader step.
  void Feed(const std::vector<input_event>& events) {
    for (const input_event& ev : events) keys_.HandleEvent(ev);
  }

  std::vector<std::string> driver_calls_;
  KeyInput keys_{[this] { driver_calls_.push_back("open"); }, [this] { driver_calls_.push_back("close"); }};
};

TEST_F(KeyInputTest, PressesAndRepeatsAreQueuedReleasesAndTouchAreNot) {
  Feed({Event(EV_KEY, 114, 1), Event(EV_SYN, 0, 0), Event(EV_KEY, 114, 0), Event(EV_KEY, 115, 2),
        Event(EV_KEY, kKeyTouch, 1), Event(EV_KEY, 800, 1), Event(EV_KEY, 116, 1)});
  EXPECT_EQ(keys_.ui_read_key(), 114);
  EXPECT_EQ(keys_.ui_read_key(), 115);
  EXPECT_EQ(keys_.ui_read_key(), 116);
  EXPECT_EQ(keys_.ui_read_key(), -1);
  EXPECT_EQ(keys_.KeyState(114), 0);
  EXPECT_EQ(keys_.KeyState(115), 2);
  EXPECT_EQ(keys_.KeyState(kKeyTouch), 1);
}

TEST_F(KeyInputTest, TrackballMotionMakesUpAndDownKeys) {
  // Four units down in a row make one 108; syncs between them do not break the run.
  Feed({Event(EV_REL, REL_Y, 1), Event(EV_SYN, 0, 0), Event(EV_REL, REL_Y, 1), Event(EV_REL, REL_Y, 1),
        Event(EV_REL, REL_X, 5), Event(EV_REL, REL_Y, 1)});
  EXPECT_EQ(keys_.ui_read_key(), kKeyDown);
  EXPECT_EQ(keys_.ui_read_key(), -1);
  // Another kind of event starts counting again.
  Feed({Event(EV_REL, REL_Y, 2), Event(EV_ABS, 0, 1), Event(EV_REL, REL_Y, 2)});
  EXPECT_EQ(keys_.ui_read_key(), -1);
  Feed({Event(EV_REL, REL_Y, -5)});  // the 2 left over counts: -3 is not enough
  EXPECT_EQ(keys_.ui_read_key(), -1);
  Feed({Event(EV_REL, REL_Y, -1)});
  EXPECT_EQ(keys_.ui_read_key(), kKeyUp);
  EXPECT_EQ(keys_.KeyState(kKeyUp), 0);  // made keys leave the key state alone
}

TEST_F(KeyInputTest, PcKeyRecordFollowsTheInputOpenFlag) {
  uint8_t rsp[2048] = {};
  const uint8_t open = 1, info = 2, close = 3;
  Feed({Event(EV_KEY, 115, 1)});  // before inputOpen: dropped by its clearing
  EXPECT_EQ(testKPD(keys_, &info, 1, rsp, sizeof(rsp)), 6);
  EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0}));

  EXPECT_EQ(testKPD(keys_, &open, 1, rsp, sizeof(rsp)), 0);
  EXPECT_TRUE(keys_.input_open());
  EXPECT_EQ(testKPD(keys_, &info, 1, rsp, sizeof(rsp)), 6);
  EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0}));
  Feed({Event(EV_KEY, 114, 1), Event(EV_KEY, 0x172, 1)});
  EXPECT_EQ(testKPD(keys_, &info, 1, rsp, sizeof(rsp)), 6);
  EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x72, 0, 0}));

  EXPECT_EQ(testKPD(keys_, &close, 1, rsp, sizeof(rsp)), 0);
  EXPECT_EQ(testKPD(keys_, &info, 1, rsp, sizeof(rsp)), 6);  // 0x172 is queued, input is closed
  EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_EQ(keys_.ui_read_key(), 0x172);
  EXPECT_EQ(driver_calls_, (std::vector<std::string>{"open", "close"}));

  const uint8_t other = 7;
  EXPECT_EQ(testKPD(keys_, &other, 1, rsp, sizeof(rsp)), 0);
  EXPECT_EQ(testKPD(keys_, &other, 0, rsp, sizeof(rsp)), -1);
}

TEST_F(KeyInputTest, WaitsEndAtTheirScaledDeadline) {
  android_platform::SetTimeScale(0.0001);
  EXPECT_EQ(keys_.ui_wait_key_simp(), -1);
  EXPECT_TRUE(platform_testing::LogRecords().back().text.find("[ui_wait_key]: key=-1,ret=110") !=
              std::string::npos);
  keys_.inputOpen();
  KeyInfo info;
  EXPECT_EQ(keys_.inputKPDWaitKeyPress(&info, 5), -1);
  EXPECT_EQ(info.row, 0xFFFF);
  EXPECT_EQ(keys_.inputKPDWaitKeyPress(nullptr, 5), -1);
  android_platform::SetTimeScale(1.0);
}

TEST(KeyInputThreadTest, TheReaderThreadQueuesKeysOfTheInputDevices) {
  factory_testing::FactoryRoot root(false);
  root.AddInputDevice(0, "keys", "key 114 115 116 330\n");
  KeyInput keys(nullptr, nullptr);
  keys.key_init();
  keys.inputOpen();
  ASSERT_TRUE(android_platform_testing::InjectInputEvent("/dev/input/event0", EV_KEY, kKeyTouch, 1));
  ASSERT_TRUE(android_platform_testing::InjectInputEvent("/dev/input/event0", EV_KEY, 114, 1));
  KeyInfo info;
  EXPECT_EQ(keys.inputKPDWaitKeyPress(&info, 60), 114);
  EXPECT_EQ(keys.KeyState(kKeyTouch), 1);  // seen, never queued
  keys.Stop();
}

}  // namespace
}  // namespace remotebench
