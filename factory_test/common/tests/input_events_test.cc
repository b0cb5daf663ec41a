#include "factory_test/common/input_events.h"

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/devices_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

namespace apt = android_platform_testing;

TEST(InputEventsTest, ReadsInjectedEventsFromEveryDevice) {
  factory_testing::FactoryRoot root(false);
  root.AddInputDevice(0, "keys", "key 114 115 116\n");
  root.AddInputDevice(3, "touch", "abs 53 0 719\nabs 54 0 1279\n");
  root.Write("/dev/input/mice", "not an event device\n");
  ASSERT_EQ(ev_init(), 0);
  EXPECT_EQ(ev_count(), 2);
  input_event event;
  EXPECT_EQ(ev_get(&event, 1), -1);
  ASSERT_TRUE(android_platform_testing::InjectInputEvent("/dev/input/event3", EV_ABS, 53, 100));
  EXPECT_GE(ev_get(&event, 1), 0);
  EXPECT_EQ(event.code, 53);
  EXPECT_EQ(event.value, 100);
  // The kernel's record: the time as two longs, then type, code and value (24 bytes on
  // x86-64, 16 on 32-bit ARM).
  static_assert(sizeof(input_event) == 2 * sizeof(long) + 8, "the kernel's event layout");
  std::thread waker([] { ev_wake(); });
  EXPECT_EQ(ev_get(&event, 0), -1);  // a blocking wait ends on the wake-up
  waker.join();
  ev_exit();
}

// How often `device` was polled since the calls were last cleared.
long PollsOf(const std::string& device) {
  const auto calls = apt::DeviceCalls();
  return std::count_if(calls.begin(), calls.end(), [&](const apt::DeviceCall& call) {
    return call.call == "poll" && call.device == device;
  });
}

// A device that is gone reports it on every poll, without input or with input that reads as
// ended: the reader must stop waiting on it (else poll returns at once for ever and the
// input thread spins), log it once, and go on delivering the other devices' events.
TEST(InputEventsTest, AGoneDeviceIsLoggedOnceAndNoLongerPolled) {
  struct Case {
    const char* name;
    apt::InputFailure how;
    const char* logged;
  };
  const Case cases[] = {
      {"hang-up", apt::InputFailure::kHangUp,
       "ev_get: /dev/input/event0 hung up, no longer polled\n"},
      {"error", apt::InputFailure::kError,
       "ev_get: /dev/input/event0 reported an error, no longer polled\n"},
      {"end of its data", apt::InputFailure::kEnded,
       "ev_get: /dev/input/event0 reached its end, no longer polled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_testing::FactoryRoot root(false);
    root.AddInputDevice(0, "keys", "key 114 115 116\n");
    root.AddInputDevice(3, "touch", "abs 53 0 719\nabs 54 0 1279\n");
    ASSERT_EQ(ev_init(), 0);
    ASSERT_TRUE(apt::FailInputDevice("/dev/input/event0", c.how));
    apt::ClearDeviceCalls();
    platform_testing::ClearLogRecords();

    input_event event;
    ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event3", EV_ABS, 53, 1));
    const int touch = ev_get(&event, 0);
    ASSERT_GE(touch, 0);
    EXPECT_EQ(event.value, 1);
    EXPECT_EQ(ev_get(&event, 1), -1);
    // A blocking wait with the gone device among the devices: one poll, woken by the event
    // itself, whether it was queued before the wait began or during it.
    std::future<int> waiting = std::async(std::launch::async, [&event] { return ev_get(&event, 0); });
    ASSERT_TRUE(apt::InjectInputEvent("/dev/input/event3", EV_ABS, 54, 2));
    EXPECT_EQ(hang_guard::AwaitValue(std::move(waiting), "the touch panel's second event"), touch);
    EXPECT_EQ(event.value, 2);

    // The gone device was polled only by the first call, which took it out of the wait.
    EXPECT_EQ(PollsOf("/dev/input/event0"), 1);
    EXPECT_EQ(PollsOf("/dev/input/event3"), 3);
    EXPECT_EQ(platform_testing::LoggedText("FACTORY"), c.logged);
    EXPECT_EQ(ev_count(), 2);  // still open until ev_exit
    ev_exit();
  }
}

// The directory lists its entries in an order of the file system's own (creation order,
// its reverse, a hash of the names): whatever it is, the first 16 devices in number order
// are opened, and of devices with input at once the lowest-numbered is read first.
TEST(InputEventsTest, DevicesAreOpenedAndReadInNumberOrderWhateverTheListing) {
  struct Case {
    const char* name;
    std::vector<int> created;
  };
  std::vector<int> ascending(18);
  for (int n = 0; n < 18; ++n) ascending[n] = n;
  const std::vector<int> descending(ascending.rbegin(), ascending.rend());
  const Case cases[] = {
      {"created in number order", ascending},
      {"created in reverse number order", descending},
      {"created out of order", {10, 2, 17, 0, 13, 5, 8, 16, 1, 11, 3, 14, 7, 9, 4, 15, 6, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_testing::FactoryRoot root(false);
    for (int n : c.created) root.AddInputDevice(n, "keys" + std::to_string(n), "key 114\n");
    ASSERT_EQ(ev_init(), 0);
    EXPECT_EQ(ev_count(), 16);
    EXPECT_FALSE(apt::InjectInputEvent("/dev/input/event16", EV_KEY, 114, 1));
    EXPECT_FALSE(apt::InjectInputEvent("/dev/input/event17", EV_KEY, 114, 1));
    // Every open device has one event waiting, its number as the value.
    for (int n = 0; n < 16; ++n) {
      EXPECT_TRUE(apt::InjectInputEvent("/dev/input/event" + std::to_string(n), EV_KEY, 114, n));
    }
    std::vector<int> read_order;
    input_event event;
    while (ev_get(&event, 1) >= 0) read_order.push_back(event.value);
    EXPECT_EQ(read_order, std::vector<int>(ascending.begin(), ascending.begin() + 16));
    ev_exit();
  }
}

TEST(InputEventsTest, MissingDirectoryGivesNoDevices) {
  factory_testing::FactoryRoot root(false);
  ASSERT_EQ(ev_init(), 0);
  EXPECT_EQ(ev_count(), 0);
  input_event event;
  EXPECT_EQ(ev_get(&event, 1), -1);
  ev_exit();
}

}  // namespace
