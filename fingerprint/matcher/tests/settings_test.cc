/*
 * Checks the keyed property list and the integer settings stored on top of it. A setting is looked
 * up in the container's list, then in the process-wide list reached through a null container, and
 * last in the caller's default. The tests move values through these levels and check replacement,
 * pinning, removal and failed allocations.
 */
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/tests/test_support.h"

namespace {

using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;

class SettingsTest : public MatcherTest {};

// The deleter is a plain function and cannot capture a counter, so the count is global and the
// test resets it first.
int g_deleted = 0;
void CountDelete(void*) { ++g_deleted; }

TEST_F(SettingsTest, SettingAKeyTwiceRunsTheOldDeleterOnce) {
  g_deleted = 0;
  PropertiesPtr props(kq_properties_create());
  int first = 1, second = 2;
  kq_properties_set(props.get(), &first, KQ_PROP_ADAPTER_CONTEXT, CountDelete);
  kq_properties_set(props.get(), &second, KQ_PROP_ADAPTER_CONTEXT, CountDelete);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(props->count, 1);
  EXPECT_EQ(kq_properties_get(props.get(), KQ_PROP_ADAPTER_CONTEXT), &second);
  // Replacing the value already ran the deleter for the first one; destroying the list runs it for
  // the second, making two.
  props.reset();
  EXPECT_EQ(g_deleted, 2);
}

TEST_F(SettingsTest, NewestEntryIsFirstAndRemoveUnlinks) {
  PropertiesPtr props(kq_properties_create());
  int a = 0, b = 0;
  kq_properties_set(props.get(), &a, 1, nullptr);
  kq_properties_set(props.get(), &b, 2, nullptr);
  EXPECT_EQ(props->first->key, 2u);
  EXPECT_EQ(props->last->key, 1u);
  kq_properties_remove(props.get(), 2);
  EXPECT_EQ(props->first->key, 1u);
  EXPECT_EQ(kq_properties_get(props.get(), 2), nullptr);
  // Removing an absent key and reading from a null list are both harmless.
  kq_properties_remove(props.get(), 99);
  EXPECT_EQ(kq_properties_get(nullptr, 1), nullptr);
}

TEST_F(SettingsTest, ContainerValueHidesProcessValueUntilRemoved) {
  PropertiesPtr props(kq_properties_create());
  EXPECT_EQ(kq_setting_get(props.get(), "kq.x", 7), 7u);
  ASSERT_EQ(kq_setting_set(nullptr, "kq.x", 11), 0u);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.x", 7), 11u);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.x", 3), 0u);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.x", 7), 3u);
  kq_setting_remove(props.get(), "kq.x");
  // With the container's 3 gone, the process value 11 shows again, not the default 7.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.x", 7), 11u);
}

TEST_F(SettingsTest, PinCopiesTheEffectiveValue) {
  PropertiesPtr props(kq_properties_create());
  ASSERT_EQ(kq_setting_pin(props.get(), "kq.absent", 42), 0u);
  // Pinning an unset key stores the fallback itself, so the different default passed here is not
  // used.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.absent", 0), 42u);
  ASSERT_EQ(kq_setting_set(nullptr, "kq.global", 5), 0u);
  ASSERT_EQ(kq_setting_pin(props.get(), "kq.global", 1), 0u);
  ASSERT_EQ(kq_setting_set(nullptr, "kq.global", 6), 0u);
  // The pin copied 5 into the container, so the later change of the process value to 6 does not
  // show through.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.global", 1), 5u);
}

TEST_F(SettingsTest, TypedDefaultsAndCaseSensitiveKeys) {
  PropertiesPtr props(kq_properties_create());
  EXPECT_EQ(kq_setting_get_360(props.get()), 1u);
  EXPECT_EQ(kq_setting_get_sensor_size(props.get()), 0u);
  ASSERT_EQ(kq_setting_set(props.get(), "kq.Case", 1), 0u);
  // The key set above differs in one capital letter, so the lookup misses it and returns the
  // default 9.
  EXPECT_EQ(kq_setting_get(props.get(), "kq.case", 9), 9u);
  ASSERT_EQ(kq_setting_set_360(props.get(), 0), 0u);
  ASSERT_EQ(kq_setting_set_sensor_size(props.get(), 3), 0u);
  ASSERT_EQ(kq_setting_set_sensor_type(props.get(), 4), 0u);
  EXPECT_EQ(kq_setting_get_360(props.get()), 0u);
  EXPECT_EQ(kq_setting_get_sensor_size(props.get()), 3u);
  EXPECT_EQ(kq_setting_get(props.get(), "kq.algorithm.sensor_type", 0), 4u);
}

TEST_F(SettingsTest, FailedSetChangesNothing) {
  PropertiesPtr props(kq_properties_create());
  ASSERT_EQ(kq_setting_set(props.get(), "kq.kept", 1), 0u);
  matcher_testing::ForEachAllocationFailure([&] {
    kq_status status = kq_setting_set(props.get(), "kq.new", 2);
    if (status == KQ_STATUS_OK) {
      // Clears the key after a success, so a later failing round cannot find a value left over
      // from this one.
      kq_setting_remove(props.get(), "kq.new");
    } else {
      EXPECT_EQ(status, KQ_STATUS_OUT_OF_MEMORY);
      EXPECT_EQ(kq_setting_get(props.get(), "kq.new", 0), 0u);
    }
    EXPECT_EQ(kq_setting_get(props.get(), "kq.kept", 0), 1u);
  });
}

TEST_F(SettingsTest, ProcessListIsCreatedOnFirstNullSetAndSurvivesContainers) {
  ASSERT_EQ(kq_setting_set(nullptr, "kq.p", 1), 0u);
  {
    PropertiesPtr props(kq_properties_create());
    ASSERT_EQ(kq_setting_set(props.get(), "kq.p", 2), 0u);
  }
  // The 2 was stored in the container and went with it; the process value was hidden, not
  // overwritten.
  EXPECT_EQ(kq_setting_get(nullptr, "kq.p", 0), 1u);
}

}  // namespace
