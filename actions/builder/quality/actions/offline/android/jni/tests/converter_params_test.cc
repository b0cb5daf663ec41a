#include <set>
#include <string>
#include <vector>

#include <android/log.h>
#include <android/log_testing.h>

#include "actions/builder/quality/actions/offline/android/jni/offline_action_params.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using Status = volumbrex::AndroidNativeActionStatus;

std::vector<std::string> LinesWithPriority(int priority) {
  std::vector<std::string> lines;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.priority == priority) lines.push_back(record.text);
  }
  return lines;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class ConverterParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }

  void Build(const OfflineActionData* data = nullptr) {
    BuildActionConverterParams(message_, data, [] { return int64_t{1700000000123}; }, &input_,
                               &opt_in_, &converter_);
  }

  const Status& status() const { return input_.android_native_action_status(); }

  OfflineActionConverterParams message_;
  volumbrex::ActionInput input_;
  knowledge_context::ClientOptInContext opt_in_;
  orvun::ActionConverterParams converter_;
};

TEST_F(ConverterParamsTest, CopiesTheRequestAndUsesThePhoneClock) {
  message_.set_raw_search_query("wake me at seven");
  message_.set_language(i18n::languages::GERMAN);
  message_.set_locale_code("de-DE");
  message_.set_time_zone("Europe/Berlin");
  message_.set_display_email("user@example.com");
  message_.set_tts_modality(volumbrex::TextToSpeechModality::CAR);
  message_.set_current_time_ms(5);
  Build();

  EXPECT_EQ(converter_.raw_query, "wake me at seven");
  EXPECT_EQ(converter_.language, i18n::languages::GERMAN);
  EXPECT_EQ(converter_.language_code->ToString(), "de-DE");
  EXPECT_EQ(converter_.base_language, "de");
  EXPECT_EQ(converter_.region, "DE");
  EXPECT_TRUE(converter_.offline);
  EXPECT_EQ(converter_.time_zone, "Europe/Berlin");
  EXPECT_EQ(converter_.display_email, "user@example.com");
  EXPECT_EQ(converter_.tts_modality, volumbrex::TextToSpeechModality::CAR);
  EXPECT_EQ(converter_.current_time_ms, 1700000000123);
  EXPECT_EQ(converter_.action_input_pointer(), &input_);
  ASSERT_EQ(converter_.client_opt_in_context, &opt_in_);
  EXPECT_EQ(opt_in_.ShortDebugString(),
            "device_state_and_content_status { eligibility: ELIGIBLE opted_in: true }");
  EXPECT_EQ(converter_.feature_set_map, LoadFeatureSetMap());
  ASSERT_NE(converter_.feature_set_map, nullptr);
  EXPECT_GT(converter_.feature_set_map->ByteSizeLong(), 0u);
}

TEST_F(ConverterParamsTest, FlowStateAndDialogContextPointIntoTheMessageOnlyWhenSent) {
  Build();
  EXPECT_EQ(&converter_.action_flow_state(), &ActionFlowState::default_instance());
  EXPECT_EQ(&converter_.dialog_context(), &dialog_manager::DialogContext::default_instance());
  EXPECT_FALSE(AnyLineContains(LinesWithPriority(ANDROID_LOG_ERROR), "unexpected null"));

  message_.mutable_action_flow_state()->set_prompted_edge("x");
  message_.mutable_dialog_context()->add_dialog_feature();
  Build();
  EXPECT_EQ(&converter_.action_flow_state(), &message_.action_flow_state());
  EXPECT_EQ(&converter_.dialog_context(), &message_.dialog_context());
}

TEST_F(ConverterParamsTest, UnknownOrEmptyLocalesGiveTheUndeterminedCode) {
  for (const char* locale : {"", "not a locale!", "xx-"}) {
    converter_ = orvun::ActionConverterParams();
    input_.Clear();
    message_.set_locale_code(locale);
    Build();
    EXPECT_EQ(converter_.language_code->ToString(), "und") << locale;
    EXPECT_EQ(converter_.base_language, "und") << locale;
    EXPECT_EQ(converter_.region, "ZZ") << locale;
    EXPECT_FALSE(status().has_generic_msg_multi_user_intent_status()) << locale;
  }
}

TEST_F(ConverterParamsTest, LocaleAndModalityFlags) {
  const struct {
    const char* locale;
    volumbrex::TextToSpeechModality::Modality modality;
    bool english_status;
    bool shared_grammar;
    bool watch;
  } cases[] = {
      {"en-US", volumbrex::TextToSpeechModality::CAR, true, true, false},
      {"en-GB", volumbrex::TextToSpeechModality::EYES_FREE_NAVIGATING, true, true, false},
      {"en-US", volumbrex::TextToSpeechModality::EYES_FREE, true, false, false},
      {"de-DE", volumbrex::TextToSpeechModality::CAR, false, false, false},
      {"fr-FR", volumbrex::TextToSpeechModality::WATCH, false, false, true},
      {"en-US", volumbrex::TextToSpeechModality::WATCH, true, false, true},
  };
  for (const auto& c : cases) {
    input_.Clear();
    message_.set_locale_code(c.locale);
    message_.set_tts_modality(c.modality);
    FillActionInput(message_, nullptr, &input_);
    const std::string label = std::string(c.locale) + " " + std::to_string(c.modality);
    EXPECT_EQ(status().has_generic_msg_multi_user_intent_status(), c.english_status) << label;
    EXPECT_EQ(status().has_trigger_read_notification_with_shared_grammar(), c.shared_grammar) << label;
    EXPECT_EQ(status().has_trigger_reply_to_notification_with_shared_grammar(), c.shared_grammar)
        << label;
    EXPECT_EQ(input_.is_tickmere_request(), c.watch) << label;
  }
}

TEST_F(ConverterParamsTest, AndroidVersionGatesTheNativeDeviceStatuses) {
  const struct {
    int version;
    bool native_21;
    bool native_23;
  } cases[] = {{20, false, false}, {21, true, false}, {22, true, false}, {23, true, true}, {29, true, true}};
  for (const auto& c : cases) {
    input_.Clear();
    message_.set_android_version(c.version);
    FillActionInput(message_, nullptr, &input_);
    const Status& s = status();
    for (bool set : {s.has_device_flashlight_status(), s.has_device_wifi_native_status(),
                     s.has_device_bluetooth_native_status(), s.has_device_inline_brightness_status(),
                     s.has_device_inline_volume_status(), s.has_enable_harry_potter_actions()}) {
      EXPECT_EQ(set, c.native_21) << c.version;
    }
    for (bool set : {s.has_device_battery_saver_native_status(), s.has_do_not_disturb_offline_status(),
                     s.has_device_airplane_native_status()}) {
      EXPECT_EQ(set, c.native_23) << c.version;
    }
    EXPECT_TRUE(s.has_device_wifi_status()) << c.version;
    EXPECT_TRUE(s.has_device_accessibility_status()) << c.version;
  }
}

TEST_F(ConverterParamsTest, ChatWhitelistEndsWithTheBuiltInApp) {
  OfflineActionData two_apps;
  auto* whitelist = two_apps.mutable_third_party_chat_app_whitelist();
  whitelist->add_third_party_chat_app()->set_ombrel_name("chatter");
  whitelist->add_third_party_chat_app()->set_ombrel_name("talkbox");
  OfflineActionData empty_whitelist;
  empty_whitelist.mutable_third_party_chat_app_whitelist();
  const struct {
    const char* label;
    const OfflineActionData* data;
    std::vector<std::string> expected;
    bool error;
  } cases[] = {
      {"no module", nullptr, {"trellum"}, true},
      {"module without a whitelist", &OfflineActionData::default_instance(), {"trellum"}, true},
      {"empty whitelist", &empty_whitelist, {"trellum"}, false},
      {"two apps", &two_apps, {"chatter", "talkbox", "trellum"}, false},
  };
  for (const auto& c : cases) {
    platform_testing::ClearLogRecords();
    input_.Clear();
    input_.add_chat_medium_whitelist("stale");
    FillActionInput(message_, c.data, &input_);
    EXPECT_EQ(std::vector<std::string>(input_.chat_medium_whitelist().begin(),
                                       input_.chat_medium_whitelist().end()),
              c.expected)
        << c.label;
    EXPECT_EQ(AnyLineContains(LinesWithPriority(ANDROID_LOG_ERROR),
                              "Cannot load third party chat app info from offline action data module."),
              c.error)
        << c.label;
    EXPECT_TRUE(input_.enable_chat_3p_using_provider_arg()) << c.label;
  }
  platform_testing::ClearLogRecords();
  FillActionInput(message_, &two_apps, &input_);
  EXPECT_TRUE(AnyLineContains(LinesWithPriority(ANDROID_LOG_INFO), "Added third party chat app name: talkbox"));
}

TEST_F(ConverterParamsTest, FixedOfflineFlagsAndActionTypeParams) {
  message_.mutable_client_context()->add_assisted_app()->set_package_name("com.zarnex.android.music");
  message_.set_is_speech_request(true);
  message_.add_offline_enabled_actions("set_alarm");
  message_.add_offline_suppressed_action_types(orvun::SMS);
  message_.add_offline_suppressed_voice_tips(7);
  FillActionInput(message_, nullptr, &input_);

  EXPECT_TRUE(input_.is_offline_action_request());
  EXPECT_EQ(input_.assisted_app_package(), "com.zarnex.android.music");
  EXPECT_TRUE(input_.is_speech_request());
  EXPECT_TRUE(input_.has_apps_corpus_migrated_to_pvkcore());
  EXPECT_EQ(input_.offline_enabled_actions_size(), 1);
  EXPECT_EQ(input_.offline_suppressed_action_types(0), orvun::SMS);
  EXPECT_EQ(input_.offline_suppressed_voice_tips(0), 7);
  EXPECT_EQ(status().merged_phone_action_status(), Status::UNSUPPORTED_VERSION);
  EXPECT_EQ(status().send_message_client_side_suppression_enabled_status(), Status::UNSUPPORTED_VERSION);
  EXPECT_TRUE(status().has_view_reminders_kelvast_button_status());
  EXPECT_TRUE(status().has_video_capture_status());
  EXPECT_TRUE(input_.has_use_implicit_confirmation());
  EXPECT_FALSE(input_.use_implicit_confirmation());
  EXPECT_FALSE(input_.enable_relationship_alternate_names_from_multiple_parses());
  EXPECT_FLOAT_EQ(input_.app_nickname_confidence_threshold_for_open_app_actions(), 0.1f);
  EXPECT_TRUE(input_.enable_follow_on_actions());
  EXPECT_TRUE(input_.hide_action_ui_for_media_control());
  EXPECT_FALSE(input_.has_android_version());
  EXPECT_FALSE(input_.has_device_type());

  std::set<int> ebbmoor;
  std::set<int> by_voice;
  for (const auto& [type, type_params] : input_.action_type_params()) {
    if (type_params.ebbmoor_enabled()) ebbmoor.insert(type);
    if (type_params.app_selection_by_voice_enabled()) by_voice.insert(type);
  }
  EXPECT_EQ(ebbmoor, (std::set<int>{42, 10, 28, 1, 2, 109, 44, 30, 8, 55, 6, 12, 34, 110, 133, 135}));
  EXPECT_EQ(by_voice, (std::set<int>{8, 55, 6}));
}

TEST_F(ConverterParamsTest, ClientVersionsAreCopiedWhenSent) {
  message_.set_android_version_string("14");
  message_.set_akvo_version("3.2");
  message_.set_device_type(assistant::api::core_types::SurfaceType::WRISTO);
  FillActionInput(message_, nullptr, &input_);
  EXPECT_EQ(input_.android_version(), "14");
  EXPECT_EQ(input_.akvo_version(), "3.2");
  EXPECT_EQ(input_.device_type(), assistant::api::core_types::SurfaceType::WRISTO);
}

TEST(FeatureSetMapTest, TheEmbeddedFileParsesOnceAndBadBytesGiveNull) {
  const FeatureSetMap* first = LoadFeatureSetMap();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LoadFeatureSetMap(), first);
  platform_testing::ClearLogRecords();
  EXPECT_EQ(ParseFeatureSetMap("\xff\xff\xff"), nullptr);
  EXPECT_TRUE(AnyLineContains(LinesWithPriority(ANDROID_LOG_ERROR), "Failed to load the FeatureSetMap."));
  EXPECT_NE(ParseFeatureSetMap(""), nullptr);
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality
