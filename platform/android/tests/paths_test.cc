/*
 * Checks how MapPath rewrites phone paths from FT_ROOT and how Scaled shortens durations, with
 * both settings made process-wide by the tests themselves.
 */
#include "android_platform/paths.h"

#include <stdlib.h>

#include <chrono>

#include "android_platform/clock.h"
#include "gtest/gtest.h"

namespace {

// A directory name has to match as a whole path component: /sdcard alone moves, while /sysfoo/x
// stays although it starts with /sys.
TEST(MapPathTest, MovesPhoneTreesUnderTheRootOnly) {
  setenv("FT_ROOT", "/tmp/root", 1);
  struct Case {
    const char* phone;
    const char* host;
  } cases[] = {
      {"/sys/class/leds/lcd-backlight/brightness", "/tmp/root/sys/class/leds/lcd-backlight/brightness"},
      {"/dev/graphics/fb0", "/tmp/root/dev/graphics/fb0"},
      {"/productinfo/PCBAtest.txt", "/tmp/root/productinfo/PCBAtest.txt"},
      {"/sdcard", "/tmp/root/sdcard"},
      {"/system/lib/libft2.so", "/tmp/root/system/lib/libft2.so"},
      {"/sysfoo/x", "/sysfoo/x"},
      {"/tmp/other", "/tmp/other"},
      {"relative/dev", "relative/dev"},
  };
  for (const Case& c : cases) EXPECT_EQ(android_platform::MapPath(c.phone), c.host) << c.phone;
  unsetenv("FT_ROOT");
  EXPECT_EQ(android_platform::MapPath("/dev/graphics/fb0"), "/dev/graphics/fb0");
}

TEST(ClockTest, ScalesDurations) {
  android_platform::SetTimeScale(0.01);
  EXPECT_EQ(android_platform::Scaled(std::chrono::seconds(20)), std::chrono::milliseconds(200));
  // Scale 0 cancels the 0.01 set above; with FT_TIME_SCALE unset as well, 2 s stays 2 s.
  android_platform::SetTimeScale(0);
  unsetenv("FT_TIME_SCALE");
  EXPECT_EQ(android_platform::Scaled(std::chrono::seconds(2)), std::chrono::seconds(2));
}

}  // namespace
