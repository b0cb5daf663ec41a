/*
 * Exercises version parsing, version conditions and GetConfigValue, from bare strings up to whole
 * requests. The fixture ties one ActionInput to one params object, so a case edits the device,
 * versions, language or region and simply asks again. It starts from the embedded configuration,
 * which two tests replace with a null or a hand-built map. Log checks clear the captured records,
 * provoke a message and count the matches: 60 calls pin down a count-limited site, and a clock
 * that stands still pins down a time-limited one.
 */
#include <string>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>

#include "actions/builder/quality/actions/common/configuration/config_derivation.h"
#include "actions/builder/quality/actions/common/configuration/version_utils.h"
#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"
#include "assistant/api/core_types/device_type.pb.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

using SurfaceType = assistant::api::core_types::SurfaceType;

// Counts captured records under the tag "native" whose text contains `text`. The priority must be
// equal, not merely at least as high, so a warning is missed unless ANDROID_LOG_WARN is passed.
int ErrorLinesContaining(const std::string& text, int priority = ANDROID_LOG_ERROR) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.priority == priority && record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// A log clock that stands still within a test and jumps 1000 s at each Restart(), so
// every time-limited site logs exactly once per test however often it is reached.
class StillLogClock {
 public:
  // Call before provoking a time-limited message. The jump of 1000 s exceeds the limits under test
  // (10 s for the unrecognized operator), so a site that logged in an earlier test may log again.
  static void Restart() {
    now_nanos_ += int64_t{1000} * 1000 * 1000 * 1000;
    base_logging::SetLogClockForTesting(&Now);
  }
  // Call at the end of each test that used Restart(). The time reached is kept, so the next
  // Restart() moves on from it.
  static void Release() { base_logging::SetLogClockForTesting(nullptr); }

 private:
  static int64_t Now() { return now_nanos_; }
  // Static, so time moves forward across tests in one process. Resetting it per test would leave a
  // site inside the period begun by an earlier test, and its message would not appear.
  static inline int64_t now_nanos_ = int64_t{1} << 50;
};

// The trailing underscore in set_operator_ comes from the protobuf generator, because `operator`
// is a C++ keyword.
VersionCondition Condition(Operator op, const std::string& name) {
  VersionCondition condition;
  condition.set_operator_(op);
  condition.set_version_name(name);
  return condition;
}

// "4.1.0" gives {4, 1}, while "0" succeeds with no sections at all, so an empty result is not a
// failure. "4.x" and "4..1" keep what was read before the bad piece; "99999999999" fails because
// it does not fit in an int32.
TEST(ParseVersionTest, SectionsAndTrailingZeros) {
  const struct {
    const char* text;
    bool ok;
    std::vector<int32_t> sections;
  } cases[] = {
      {"4.1.0", true, {4, 1}}, {"0", true, {}},          {"4.x", true, {4}},
      {"4..1", true, {4}},     {"10.0.3", true, {10, 0, 3}}, {"x.4", false, {}},
      {"", false, {}},         {"99999999999", false, {}},
  };
  for (const auto& c : cases) {
    // The stale 7 shows that ParseVersion clears its output first; without the clear, "4.1.0"
    // would yield {7, 4, 1}.
    std::vector<int32_t> sections = {7};
    EXPECT_EQ(ParseVersion(c.text, &sections), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(sections, c.sections) << c.text;
    }
  }
}

TEST(ParseVersionTest, LogsIllegibleFirstPiecesAndANullOutput) {
  // Each site logs once in every 60 calls, whatever came before.
  platform_testing::ClearLogRecords();
  // The first call fails on its text and the second on its output pointer, so the two sites keep
  // separate counters and each reaches 60 in this loop.
  std::vector<int32_t> sections;
  for (int i = 0; i < 60; ++i) {
    EXPECT_FALSE(ParseVersion("x.4", &sections));
    EXPECT_FALSE(ParseVersion("1.0", nullptr));
  }
  EXPECT_EQ(ErrorLinesContaining("Illegible number xin version x.4"), 1);
  EXPECT_EQ(ErrorLinesContaining("Sections uninitialized."), 1);
}

// Sections compare as numbers: "4.10" is above "4.9" because 10 > 9, though a text comparison
// would say the opposite. An unparsable side gives OPERATOR_UNKNOWN, whichever side it is.
TEST(CompareVersionsTest, NumericSectionComparison) {
  const struct {
    const char* a;
    const char* b;
    Operator expected;
  } cases[] = {
      {"4.1", "4.1.0", EQUAL},  {"4.10", "4.9", GREATER}, {"3.4.9", "3.5", LESS},
      {"5", "5.0.1", LESS},     {"1.0.10", "1.0.6", GREATER}, {"a", "1", OPERATOR_UNKNOWN},
      {"1", "", OPERATOR_UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// Inclusive operators are tried below, at and above the bound or at its edge. An illegible version
// fails even NOT_EQUAL, whereas ALL_VERSIONS accepts "anything" because it never parses the
// version.
TEST(VersionMatchesTest, OperatorsAndTheirAcceptedPairs) {
  const struct {
    const char* version;
    Operator op;
    const char* name;
    bool expected;
  } cases[] = {
      {"5.0", NOT_EQUAL, "5.0.0", false}, {"5.1", NOT_EQUAL, "5.0", true},
      {"4.9", NOT_EQUAL, "5.0", true},    {"5.0", EQUAL, "5", true},
      {"5.0", LESS_OR_EQUAL, "5", true},  {"4.9", LESS_OR_EQUAL, "5", true},
      {"5.1", LESS_OR_EQUAL, "5", false}, {"5.0", LESS, "5", false},
      {"5.0", GREATER_OR_EQUAL, "5", true}, {"5.1", GREATER, "5", true},
      {"4.9", GREATER_OR_EQUAL, "5", false}, {"", GREATER_OR_EQUAL, "0", false},
      {"junk", NOT_EQUAL, "1", false},    {"anything", ALL_VERSIONS, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionMatches(c.version, Condition(c.op, c.name)), c.expected)
        << c.version << " " << Operator_Name(c.op) << " " << c.name;
  }
}

TEST(VersionMatchesTest, ConfigurationErrorsAreLoggedAndFalse) {
  StillLogClock::Restart();
  platform_testing::ClearLogRecords();
  // This site is limited by count, not by time: any 60 consecutive calls contain exactly one that
  // logs, whatever the counter held before.
  for (int i = 0; i < 60; ++i) EXPECT_FALSE(VersionMatches("5.0", Condition(ALL_VERSIONS, "5.0")));
  EXPECT_EQ(ErrorLinesContaining("Config error: operator ALL_VERSIONS should come with an empty "
                                 "version_name string, but is given 5.0"),
            1);
  // This site is limited to one message in 10 s, so two calls on the still clock leave one record.
  VersionCondition unknown;
  unknown.set_operator_(OPERATOR_UNKNOWN);
  EXPECT_FALSE(VersionMatches("5.0", unknown));
  EXPECT_FALSE(VersionMatches("5.0", unknown));
  EXPECT_EQ(ErrorLinesContaining("Operator type unrecognized: 0"), 1);
  StillLogClock::Release();
}

// GetConfigValue over the configuration embedded in the library.
class GetConfigValueTest : public ::testing::Test {
 protected:
  // The params object refers to input_ rather than to a snapshot: tests change input_ afterwards
  // and expect the next GetConfigValue call to see it. Language and region live in params_ itself,
  // so SetClient leaves them alone.
  GetConfigValueTest() {
    params_.feature_set_map = offline::LoadFeatureSetMap();
    params_.set_action_input(&input_);
    params_.language = i18n::languages::ENGLISH;
    params_.region = "US";
  }

  void SetClient(SurfaceType::Type device, const std::string& akvo, const std::string& android) {
    input_.set_device_type(device);
    input_.set_akvo_version(akvo);
    input_.set_android_version(android);
  }

  volumbrex::ActionInput input_;
  orvun::ActionConverterParams params_;
};

// The bound for WEKU_AKVO is 3.5, inclusive: "3.4.9" fails at its second section, 4 < 5. UNKNOWN
// stays off even at "99", so the device has to match as well as the version. This feature has no
// built-in flag, so the results come from the configuration alone.
TEST_F(GetConfigValueTest, DefaultDialerDependsOnDeviceAndClientVersion) {
  // Fatal, because with a null map the expected true rows would fail without showing that loading
  // was the cause.
  ASSERT_NE(params_.feature_set_map, nullptr);
  const struct {
    SurfaceType::Type device;
    const char* version;
    bool expected;
  } cases[] = {
      {SurfaceType::WEKU_AKVO, "3.5", true},     {SurfaceType::WEKU_AKVO, "3.5.0", true},
      {SurfaceType::WEKU_AKVO, "4.0", true},     {SurfaceType::WEKU_AKVO, "3.4.9", false},
      {SurfaceType::MULTIMODAL_AKVO, "3.6", true}, {SurfaceType::WEKU_ANDROID_TABLET, "9", true},
      {SurfaceType::UNKNOWN, "4.0", false},      {SurfaceType::UNKNOWN, "99", false},
  };
  for (const auto& c : cases) {
    SetClient(c.device, c.version, "10");
    EXPECT_EQ(GetConfigValue(&params_, FeatureSetMap::COMMUNICATION, "use_default_dialer_app_for_call"),
              c.expected)
        << SurfaceType::Type_Name(c.device) << " " << c.version;
  }
}

// One client, 4.2 on Android 4.4, is held fixed while language, region, vertical and feature vary.
// The German row passes since 4.2 >= 4.0 and the Dutch row fails since 4.2 < 4.5.
TEST_F(GetConfigValueTest, LanguageGroupsCountryAndAndroidVersion) {
  SetClient(SurfaceType::WEKU_AKVO, "4.2", "4.4");
  const struct {
    i18n::languages::Language language;
    const char* region;
    int vertical;
    const char* feature;
    bool expected;
  } cases[] = {
      // client >= 4.0 for T1, >= 4.5 for Alpha14.
      {i18n::languages::GERMAN, "DE", FeatureSetMap::MEDIA, "enable_client_side_app_from_parse", true},
      {i18n::languages::DUTCH, "NL", FeatureSetMap::MEDIA, "enable_client_side_app_from_parse", false},
      // The one country-restricted config: "us" in lower case, compared exactly.
      {i18n::languages::ENGLISH, "US", FeatureSetMap::SHOPPING, "kroth_reorder_action_enabled_version", false},
      {i18n::languages::ENGLISH, "us", FeatureSetMap::SHOPPING, "kroth_reorder_action_enabled_version", true},
      // Android >= 5.0 with Android 4.4.
      {i18n::languages::ENGLISH, "US", FeatureSetMap::SHARED, "background_tts_no_launch_external_ui_enabled", false},
      // Never matching configs and an unknown name.
      {i18n::languages::ENGLISH, "US", FeatureSetMap::SHARED, "is_warbex", false},
      {i18n::languages::ENGLISH, "US", FeatureSetMap::SHARED, "no_such_feature", false},
      {i18n::languages::ENGLISH, "US", FeatureSetMap::SHARED, "is_android_kvo", true},
      // The right name under the wrong vertical.
      {i18n::languages::ENGLISH, "US", FeatureSetMap::MEDIA, "is_android_kvo", false},
  };
  for (const auto& c : cases) {
    params_.language = c.language;
    params_.region = c.region;
    EXPECT_EQ(GetConfigValue(&params_, c.vertical, c.feature), c.expected) << c.feature << " " << c.region;
  }
}

TEST_F(GetConfigValueTest, NoClientConditionPassesOnAnyDeviceAndTheFlagTableIsTheFallback) {
  // Empty versions cannot be parsed, so they fail every comparing operator. A feature that is
  // still on here therefore has no such version condition in its way.
  SetClient(SurfaceType::UNKNOWN, "", "");
  params_.language = i18n::languages::GERMAN;
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "enable_action_sor_lite_backend"));
  // Japanese is not covered by this feature's configuration, so the result now rests on the flag
  // table, and the flag is still unset.
  params_.language = i18n::languages::JAPANESE;
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "enable_action_sor_lite_backend"));
  // The feature and the field behind its flag have different names: enable_action_sor_lite_backend
  // under MEDIA reads enable_action_sor_lite_for_media. The table makes that link, so a feature
  // name alone does not tell which field to set.
  input_.set_enable_action_sor_lite_for_media(true);
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "enable_action_sor_lite_backend"));

  // Off with its flag unset and on once the flag is set, with nothing else changed in between.
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "enable_client_side_app_override"));
  input_.set_enable_client_side_app_override(true);
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "enable_client_side_app_override"));
}

TEST_F(GetConfigValueTest, StatusFlagsAreOnOnlyWhenSupported) {
  SetClient(SurfaceType::UNKNOWN, "", "");
  // An absent status reads as the schema's default: SUPPORTED for one, DISABLED for the other.
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "open_app_no_delay_enabled"));
  // DISABLED is not SUPPORTED, so the flag reads false without any status having been written.
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "modular_action_play_media_enabled"));
  // The key is the vertical's name, an underscore and the feature's name. FindBuiltInFlag returns
  // null for an unknown key, hence the fatal check before the pointer is used.
  const FlagAccessors* flag = FindBuiltInFlag("MEDIA_modular_action_play_media_enabled");
  ASSERT_NE(flag, nullptr);
  // False is stored as UNSUPPORTED_VERSION, not as the default DISABLED. Both read back as false,
  // so the stored status is checked as well as the flag.
  flag->set(&input_, false);
  EXPECT_EQ(input_.android_native_action_status().modular_action_play_media_status(),
            volumbrex::AndroidNativeActionStatus::UNSUPPORTED_VERSION);
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "modular_action_play_media_enabled"));
  flag->set(&input_, true);
  EXPECT_EQ(input_.android_native_action_status().modular_action_play_media_status(),
            volumbrex::AndroidNativeActionStatus::SUPPORTED);
  // Presence is checked apart from the value, because a getter on an absent field also returns
  // something: the default.
  EXPECT_TRUE(input_.android_native_action_status().has_modular_action_play_media_status());
  // A feature decided by the configuration alone has no entry in the flag table.
  EXPECT_EQ(FindBuiltInFlag("COMMUNICATION_use_default_dialer_app_for_call"), nullptr);
}

TEST_F(GetConfigValueTest, NullParamsAndMissingConfigurationAreOffAndLoggedAtMostOncePerMinute) {
  StillLogClock::Restart();
  platform_testing::ClearLogRecords();
  // Five calls on the still clock leave a single record, which is a warning, so its priority is
  // passed explicitly.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(GetConfigValue(nullptr, FeatureSetMap::SHARED, "is_android_kvo"));
  }
  EXPECT_EQ(ErrorLinesContaining("Null ActionConverterParams, returning false for all config values.",
                                 ANDROID_LOG_WARN),
            1);
  // Losing the configuration turns off what it decides but not the flag table: is_android_kvo is
  // false, while the override flag still works once set. The three calls below share one warning.
  params_.feature_set_map = nullptr;
  SetClient(SurfaceType::WEKU_AKVO, "9", "9");
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::SHARED, "is_android_kvo"));
  input_.set_enable_client_side_app_override(true);
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "enable_client_side_app_override"));
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::SHARED, "is_android_kvo"));
  EXPECT_EQ(ErrorLinesContaining("Uninitialized FeatureSetMap in ActionConverterParams.", ANDROID_LOG_WARN), 1);
  StillLogClock::Release();
}

// Builds a map by hand to cover a spec that is on unconditionally, a config that is not rolled
// out, one that names device capabilities, and two specs under one name.
TEST_F(GetConfigValueTest, UnconditionalAndUnrolledConfigs) {
  FeatureSetMap map;
  FeatureSet& media = (*map.mutable_feature_set_map())[FeatureSetMap::MEDIA];
  FeatureSpec* always = media.add_feature_spec();
  always->set_name("always");
  always->set_enable_unconditionally(true);
  FeatureSpec* unrolled = media.add_feature_spec();
  unrolled->set_name("unrolled");
  // This pointer stays valid while further specs are added, since protobuf keeps repeated messages
  // in separate allocations. The later assignments from it are deep copies, so changing a copy
  // leaves this config as it is.
  Config* config = unrolled->add_config();
  config->mutable_restrictions()->add_country("all");
  config->mutable_restrictions()->add_language("all");
  FeatureSpec* capabilities = media.add_feature_spec();
  capabilities->set_name("capabilities");
  *capabilities->add_config() = *config;
  // With the rollout check omitted and all countries and languages allowed, the capabilities
  // message is what keeps this config off. Calling the mutable accessor is enough to make that
  // message present, though it stays empty.
  capabilities->mutable_config(0)->set_omit_rollout(true);
  capabilities->mutable_config(0)->mutable_device_capabilities();
  FeatureSpec* later = media.add_feature_spec();
  later->set_name("unrolled");
  *later->add_config() = *config;
  later->mutable_config(0)->set_omit_rollout(true);
  params_.feature_set_map = &map;
  // This spec has no config at all, so the unconditional switch alone turns it on.
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "always"));
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "capabilities"));
  // A second feature entry of the same name is tried after the first fails.
  EXPECT_TRUE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "unrolled"));
  // With its rollout omission withdrawn, the second entry fails like the first. That shows it was
  // the one that turned the feature on above.
  later->mutable_config(0)->set_omit_rollout(false);
  EXPECT_FALSE(GetConfigValue(&params_, FeatureSetMap::MEDIA, "unrolled"));
}

}  // namespace
}  // namespace actions
}  // namespace quality
