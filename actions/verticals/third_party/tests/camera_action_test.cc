#include <android/log_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/third_party/record_video_action.h"
#include "actions/verticals/third_party/take_photo_action.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using Message = orvun::LocalizableMessage;

constexpr char kPhoto[] = "[nlp_semantic_parsing.models.third_party_actions.PhotoCapture.photo_capture]";
constexpr char kVideo[] = "[nlp_semantic_parsing.models.third_party_actions.VideoCapture.video_capture]";

struct Request {
  Request(const std::string& input_text, const std::string& interpretation_text)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(ParseTextProto<Interpretation>(interpretation_text)) {
    params.set_action_input(&input);
  }
  volumbrex::ActionInput input;
  Interpretation interpretation;
  orvun::ActionConverterParams params;
};

std::unique_ptr<orvun::ActionV2> Build(Request* request, const char* class_name,
                                       std::string* debug = nullptr) {
  ActionCreator* creator = ActionRegisterer::Get().GetCreator(class_name);
  std::unique_ptr<Action> action(creator->Run(&request->params, &request->interpretation, nullptr));
  return action->GetActionV2Impl(debug);
}

// The extras of an intent as "key=value" lines, value by type.
std::vector<std::string> Extras(const orvun::AndroidIntentExecutionInfo& intent) {
  std::vector<std::string> lines;
  for (const auto& extra : intent.extra()) {
    std::string value = extra.type() == orvun::AndroidBundleKeyValue::INTEGER
                            ? std::to_string(extra.value().int_value())
                            : extra.value().string_value();
    lines.push_back(extra.key() + "=" + value);
  }
  return lines;
}

const orvun::AndroidIntentExecutionInfo& IntentOf(const orvun::ExecutionInfo& info) {
  return info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

TEST(CameraRegistrationTest, AliasesResolveToClassAndFile) {
  struct Row {
    const char* alias;
    const char* class_name;
    const char* file;
    int action_type;
  };
  const Row kRows[] = {
      {"photo_capture", "TakePhotoAction", "quality/actions/verticals/third_party/take_photo_action",
       orvun::INTENT_ACTION_PHOTO},
      {"video_capture", "RecordVideoAction",
       "quality/actions/verticals/third_party/record_video_action", orvun::INTENT_ACTION_VIDEO},
  };
  auto& registry = ActionRegisterer::Get();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.alias);
    ASSERT_TRUE(registry.HasAlias(row.alias));
    EXPECT_EQ(registry.GetAliasTarget(row.alias), row.class_name);
    EXPECT_EQ(registry.ObjectFilename(row.class_name), row.file);
    std::unique_ptr<Action> action(registry.GetCreator(row.class_name)->Run(nullptr, nullptr, nullptr));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->action_type(), row.action_type);
  }
}

TEST(TakePhotoActionTest, IntentActionWithoutModularSwitch) {
  Request request("", std::string(kPhoto) + " { }");
  const auto built = Build(&request, "TakePhotoAction");
  ASSERT_NE(built, nullptr);
  auto expected = ParseTextProto<orvun::ActionV2>(R"pb(
    execute: true suggested_delay_ms: 0
    metadata { action_type: INTENT_ACTION_PHOTO }
    interaction_info { execute: true suggested_delay_ms: 0 }
    [orvun.IntentAction.intent_action] {
      intent { action: "android.media.action.STILL_IMAGE_CAMERA" }
      intent_type: PHOTO_CAPTURE
      display_text: "Take a picture"
      confirmation_text: "Open app"
      app_install_needed_text: "Try one of these great camera apps."
    })pb");
  expected.MutableExtension(orvun::IntentAction::intent_action)
      ->set_display_image_url("https://" + std::string(utils::StaticContentHost()) +
                              "/actions/ic_placeholder_photo.png");
  EXPECT_EQ(built->DebugString(), expected.DebugString());
}

TEST(TakePhotoActionTest, NoCaptureIsRefused) {
  Request request("", "");
  std::string debug;
  EXPECT_EQ(Build(&request, "TakePhotoAction", &debug), nullptr);
  EXPECT_EQ(debug, "TakePhotoAction does not have semantic parsing.");
}

TEST(TakePhotoActionTest, ModularActionExtrasTable) {
  struct Case {
    const char* label;
    std::string capture;
    std::vector<std::string> extras;
  };
  const Case kCases[] = {
      {"plain", "", {}},
      {"timer", "timer { content: 5 }", {"android.intent.extra.TIMER_DURATION_SECONDS=5"}},
      {"timer 0", "timer { content: 0 }", {}},
      {"rear camera, portrait, sub-mode, open only",
       "location { value: REAR } mode { value: PORTRAIT sub_mode: NOIR } open_only: true "
       "timer { content: 3 }",
       {"android.intent.extra.TIMER_DURATION_SECONDS=3", "android.intent.extra.USE_FRONT_CAMERA=false",
        "android.intent.extra.CAMERA_MODE=PORTRAIT", "android.intent.extra.CAMERA_SUB_MODE=NOIR",
        "android.intent.extra.CAMERA_OPEN_ONLY=true"}},
      {"sub-mode without a mode value", "mode { sub_mode: HORROR } location { value: FRONT }",
       {"android.intent.extra.USE_FRONT_CAMERA=true"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(
        "use_modular_action_for_third_party_actions: true "
        "android_native_action_status { new_vostrom_ui: SUPPORTED }",
        std::string(kPhoto) + " { " + c.capture + " }");
    const auto built = Build(&request, "TakePhotoAction");
    ASSERT_NE(built, nullptr);
    EXPECT_FALSE(built->HasExtension(orvun::IntentAction::intent_action));
    const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.ve_ui_type(), 7307);
    ASSERT_EQ(modular.user_intent_size(), 1);
    const auto& user_intent = modular.user_intent(0);
    ASSERT_EQ(user_intent.execute_info_size(), 1);
    EXPECT_EQ(user_intent.execute_info(0).ve_ui_type(), 7308);
    EXPECT_EQ(user_intent.execute_info(0).built_in_icon(), orvun::NONE);
    EXPECT_EQ(IntentOf(user_intent.execute_info(0)).action(), "android.media.action.STILL_IMAGE_CAMERA");
    EXPECT_EQ(Extras(IntentOf(user_intent.execute_info(0))), c.extras);
    EXPECT_EQ(user_intent.title().string_value_l10n().id(), Message::TAKE_PHOTO_CONFIRM_SARNITH);
    EXPECT_EQ(user_intent.android_preferred_app_info().sticky_app_key(), "TakePicture");
    EXPECT_EQ(user_intent.deprecated_service_selection_title_l10n().id(),
              Message::TAKE_PHOTO_SERVICE_SELECTION_TITLE);
    ASSERT_EQ(user_intent.required_argument_id_size(), 1);
    EXPECT_EQ(user_intent.required_argument_id(0), 1);
    EXPECT_EQ(user_intent.shown_argument_id(0), 1);
    // The camera argument; the app argument has its own field.
    ASSERT_EQ(modular.argument_size(), 1);
    EXPECT_EQ(modular.argument(0).id(), 1);
    EXPECT_EQ(modular.argument(0).ve_ui_type(), 7985);
    const auto& entity = modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).value(0);
    EXPECT_EQ(entity.image_url(), "https://" + std::string(utils::StaticContentHost()) +
                                      "/actions/ic_placeholder_photo_modular_action.png");
    EXPECT_FALSE(entity.has_title_l10n());
    EXPECT_TRUE(modular.provider_argument().HasExtension(orvun::ProviderArgument::provider_argument));
    EXPECT_EQ(modular.provider_argument().id(), 2);
    EXPECT_EQ(modular.prompts().no_app_available_set().display_prompt().string_value_l10n().id(),
              Message::CAMERA_NO_APP_AVAILABLE_SARNITH);
  }
}

TEST(TakePhotoActionTest, FrontArtSelfieOpensTheSelfiePageWithoutAppArgument) {
  Request request("use_modular_action_for_third_party_actions: true",
                  std::string(kPhoto) + " { mode { value: ART } location { value: FRONT } }");
  ActionCreator* creator = ActionRegisterer::Get().GetCreator("TakePhotoAction");
  std::unique_ptr<Action> action(creator->Run(&request.params, &request.interpretation, nullptr));
  const auto built = action->GetActionV2Impl(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(static_cast<TakePhotoAction*>(action.get())->app_package(),
            "com.zarnex.android.apps.cultural");
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 47932);
  EXPECT_EQ(modular.argument_size(), 0);
  EXPECT_FALSE(modular.has_provider_argument());
  const auto& user_intent = modular.user_intent(0);
  EXPECT_EQ(user_intent.required_argument_id_size(), 0);
  EXPECT_EQ(user_intent.title().string_value_l10n().id(), Message::TAKE_ART_SELFIE_CONFIRM_SARNITH);
  const auto& info = user_intent.execute_info(0);
  EXPECT_EQ(info.ve_ui_type(), 47933);
  const auto& intent = IntentOf(info);
  EXPECT_EQ(intent.action(), "android.intent.action.VIEW");
  EXPECT_EQ(intent.data().string_value(),
            "https://" + std::string(utils::MakerWebHost()) + "/mosvane/beta/camera/selfie");
  EXPECT_EQ(intent.pkg().string_value(), "com.zarnex.android.apps.cultural");
  ASSERT_EQ(intent.category_size(), 2);
  EXPECT_EQ(intent.category(0), "android.intent.category.BROWSABLE");
  EXPECT_EQ(intent.category(1), "android.intent.category.DEFAULT");
  EXPECT_EQ(modular.prompts().no_app_available_set().display_prompt().string_value_l10n().id(),
            Message::ART_SELFIE_NO_APP_AVAILABLE_SARNITH);
}

TEST(TakePhotoActionTest, VoiceCopyZeroArgumentAndLeapmat) {
  Request request(
      "use_modular_action_for_third_party_actions: true enable_voice_interaction_intents: true "
      "is_speech_request: true client_supports_zero_argument_ui: true "
      "enable_leapmat_actions_for_media: true",
      std::string(kPhoto) + " { open_only: true }");
  const auto built = Build(&request, "TakePhotoAction");
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->interaction_info().tts_is_eligible_for_background());
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  // Only the app argument; the user intent names no argument.
  EXPECT_EQ(modular.argument_size(), 0);
  EXPECT_EQ(modular.provider_argument().id(), 1);
  const auto& user_intent = modular.user_intent(0);
  EXPECT_EQ(user_intent.required_argument_id_size(), 0);
  EXPECT_EQ(user_intent.shown_argument_id_size(), 0);
  EXPECT_EQ(user_intent.required_confirmation(), orvun::UserIntent::NONE);
  ASSERT_EQ(user_intent.execute_info_size(), 2);
  EXPECT_EQ(user_intent.execute_info(0).fallback_group(), 1);
  EXPECT_TRUE(IntentOf(user_intent.execute_info(0)).should_start_voice_activity());
  EXPECT_EQ(user_intent.execute_info(1).fallback_group(), 2);
  EXPECT_FALSE(IntentOf(user_intent.execute_info(1)).should_start_voice_activity());
  bool voice_extra = false;
  for (const auto& extra : IntentOf(user_intent.execute_info(0)).extra()) {
    if (extra.key() == "IsVoiceQuery") voice_extra = extra.value().bool_value();
  }
  EXPECT_TRUE(voice_extra);
  // Without the new UI the sticky key is not written.
  EXPECT_FALSE(user_intent.android_preferred_app_info().has_sticky_app_key());
}

TEST(RecordVideoActionTest, ChecksInOrder) {
  struct Case {
    const char* label;
    bool null_params;
    std::string input;
    std::string interpretation;
    const char* debug;
  };
  const std::string kSupported = "android_native_action_status { video_capture_status: SUPPORTED }";
  const Case kCases[] = {
      {"no params", true, "", std::string(kVideo) + " { app { name: 'x' } }",
       "The ActionConverterParams is null."},
      {"no capture", false, "", "", "RecordVideoAction does not have semantic parsing."},
      {"app named", false, kSupported, std::string(kVideo) + " { app { name: 'Cam' } }",
       "RecordVideoAction did not resolve the app, suppressing."},
      {"status off", false, "", std::string(kVideo) + " { }",
       "RecordVideoAction does not support android native action."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Request request(c.input, c.interpretation);
    ActionCreator* creator = ActionRegisterer::Get().GetCreator("RecordVideoAction");
    std::unique_ptr<Action> action(creator->Run(c.null_params ? nullptr : &request.params,
                                                &request.interpretation, nullptr));
    std::string debug;
    EXPECT_EQ(action->GetActionV2Impl(&debug), nullptr);
    EXPECT_EQ(debug, c.debug);
  }
}

TEST(RecordVideoActionTest, IntentAndModularForms) {
  const std::string kSupported = "android_native_action_status { video_capture_status: SUPPORTED } ";
  {
    Request request(kSupported, std::string(kVideo) + " { location { value: FRONT } }");
    const auto built = Build(&request, "RecordVideoAction");
    ASSERT_NE(built, nullptr);
    EXPECT_FALSE(built->eligible_for_no_results_ui());
    EXPECT_EQ(built->metadata().action_type(), orvun::INTENT_ACTION_VIDEO);
    const auto& intent_action = built->GetExtension(orvun::IntentAction::intent_action);
    EXPECT_EQ(intent_action.intent(0).action(), "android.media.action.VIDEO_CAMERA");
    EXPECT_EQ(intent_action.intent_type(), orvun::IntentAction::VIDEO_CAPTURE);
    EXPECT_EQ(intent_action.display_text(), "Record a video");
    EXPECT_EQ(intent_action.app_install_needed_text(), "Try one of these great video recording apps.");
  }
  Request request(kSupported +
                      "use_modular_action_for_third_party_actions: true enable_voice_interaction_intents: true",
                  std::string(kVideo) + " { location { value: FRONT } mode { value: ART } }");
  const auto built = Build(&request, "RecordVideoAction");
  ASSERT_NE(built, nullptr);
  const auto& modular = built->GetExtension(orvun::ModularAction::modular_action);
  // No art selfie and no voice copy for a video.
  EXPECT_EQ(modular.ve_ui_type(), 7309);
  const auto& user_intent = modular.user_intent(0);
  ASSERT_EQ(user_intent.execute_info_size(), 1);
  EXPECT_EQ(user_intent.execute_info(0).ve_ui_type(), 7310);
  EXPECT_EQ(Extras(IntentOf(user_intent.execute_info(0))),
            (std::vector<std::string>{"android.intent.extra.USE_FRONT_CAMERA=true",
                                      "android.intent.extra.CAMERA_MODE=ART"}));
  EXPECT_EQ(user_intent.deprecated_title_l10n().id(), Message::RECORD_VIDEO_CONFIRM_SARNITH);
  ASSERT_EQ(modular.argument_size(), 1);
  EXPECT_TRUE(modular.has_provider_argument());
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 7986);
  const auto& entity = modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).value(0);
  EXPECT_EQ(entity.title_l10n().id(), Message::RECORD_VIDEO_CONFIRM_SARNITH);
}

}  // namespace
}  // namespace actions
}  // namespace quality
