#include <cpu-features.h>
#include <cpu_features_testing.h>
#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

class CpuFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PLATFORM_CPU_NEON");
    platform_testing::ResetCpuFeaturesCallCounts();
  }
  void TearDown() override { unsetenv("PLATFORM_CPU_NEON"); }
};

constexpr uint64_t kArmv7AndNeon = ANDROID_CPU_ARM_FEATURE_ARMv7 | ANDROID_CPU_ARM_FEATURE_NEON;

TEST_F(CpuFeaturesTest, HostAnswer) {
#if defined(__arm__)
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  EXPECT_EQ(android_getCpuFeatures() & kArmv7AndNeon, kArmv7AndNeon);
#else
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_X86);
  EXPECT_EQ(android_getCpuFeatures(), 0u);
#endif
}

TEST_F(CpuFeaturesTest, ForcedNoNeonKeepsArmv7) {
  setenv("PLATFORM_CPU_NEON", "0", 1);
  const uint64_t features = android_getCpuFeatures();
  EXPECT_EQ(features & ANDROID_CPU_ARM_FEATURE_NEON, 0u);
  EXPECT_NE(features & ANDROID_CPU_ARM_FEATURE_ARMv7, 0u);
}

TEST_F(CpuFeaturesTest, ForcedNeonReportsArm) {
  setenv("PLATFORM_CPU_NEON", "1", 1);
  EXPECT_EQ(android_getCpuFamily(), ANDROID_CPU_FAMILY_ARM);
  EXPECT_EQ(android_getCpuFeatures() & kArmv7AndNeon, kArmv7AndNeon);
}

TEST_F(CpuFeaturesTest, CountsEachQuery) {
  android_getCpuFamily();
  android_getCpuFeatures();
  android_getCpuFeatures();
  const auto calls = platform_testing::CpuFeaturesCallCounts();
  EXPECT_EQ(calls.family, 1);
  EXPECT_EQ(calls.features, 2);
}

}  // namespace
