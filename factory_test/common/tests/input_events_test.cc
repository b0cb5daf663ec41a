#include "factory_test/common/input_events.h"

#include <thread>

#include "android_platform/devices_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "gtest/gtest.h"

namespace {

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

TEST(InputEventsTest, MissingDirectoryGivesNoDevices) {
  factory_testing::FactoryRoot root(false);
  ASSERT_EQ(ev_init(), 0);
  EXPECT_EQ(ev_count(), 0);
  input_event event;
  EXPECT_EQ(ev_get(&event, 1), -1);
  ev_exit();
}

}  // namespace
