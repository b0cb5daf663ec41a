#include <errno.h>
#include <gtest/gtest.h>

#include "hardware/hardware.h"
#include "hardware/power.h"
#include "hardware/power_testing.h"

namespace {

using platform_testing::PowerHalMode;

TEST(PowerHalTest, PresentModuleRecordsHints) {
  platform_testing::SetPowerHalMode(PowerHalMode::kPresent);
  platform_testing::ClearPowerHalEvents();
  const hw_module_t* module = nullptr;
  ASSERT_EQ(hw_get_module(POWER_HARDWARE_MODULE_ID, &module), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->id, "power");
  auto* power = reinterpret_cast<power_module_t*>(const_cast<hw_module_t*>(module));
  ASSERT_NE(power->powerHint, nullptr);
  char on[] = "state=1";
  power->powerHint(power, POWER_HINT_VIDEO_ENCODE, on);
  power->powerHint(power, POWER_HINT_VIDEO_ENCODE, nullptr);
  EXPECT_EQ(
      platform_testing::PowerHalEvents(),
      (std::vector<std::string>{"hw_get_module id=power result=0", "powerHint hint=3 data=state=1",
                                "powerHint hint=3 data=(null)"}));
}

TEST(PowerHalTest, AbsentAndHintlessModules) {
  platform_testing::ClearPowerHalEvents();
  const hw_module_t* module = nullptr;
  platform_testing::SetPowerHalMode(PowerHalMode::kAbsent);
  EXPECT_EQ(hw_get_module("power", &module), -ENOENT);
  EXPECT_EQ(module, nullptr);
  platform_testing::SetPowerHalMode(PowerHalMode::kNoHintEntry);
  ASSERT_EQ(hw_get_module("power", &module), 0);
  EXPECT_EQ(reinterpret_cast<const power_module_t*>(module)->powerHint, nullptr);
  platform_testing::SetPowerHalMode(PowerHalMode::kPresent);
  EXPECT_EQ(hw_get_module("lights", &module), -ENOENT);
  EXPECT_EQ(hw_get_module(nullptr, &module), -ENOENT);
  EXPECT_EQ(platform_testing::PowerHalEvents(),
            (std::vector<std::string>{
                "hw_get_module id=power result=-2", "hw_get_module id=power result=0",
                "hw_get_module id=lights result=-2", "hw_get_module id=(null) result=-2"}));
}

TEST(PowerHalTest, ModuleIdsThatLeaveTheModuleDirectoryAreRefused) {
  const hw_module_t* module = nullptr;
  for (const char* id : {"", ".", "..", "../power", "a/b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(hw_get_module(id, &module), -EINVAL);
  }
  EXPECT_EQ(module, nullptr);
}

}  // namespace
