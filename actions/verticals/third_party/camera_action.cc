#include "actions/verticals/third_party/camera_action.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_builders.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"


namespace quality {
namespace actions {
namespace {

namespace tpa = ::nlp_semantic_parsing::models::third_party_actions;
using Message = orvun::LocalizableMessage;
using Status = volumbrex::AndroidNativeActionStatus;

constexpr char kCulturalPackage[] = "com.zarnex.android.apps.cultural";
constexpr char kSelfiePath[] = "/mosvane/beta/camera/selfie";
constexpr int kArtSelfieExecutionVeUiType = 47933;
constexpr int kArtSelfieModularVeUiType = 47932;

orvun::AndroidBundleKeyValue* AddExtra(absl::string_view key, orvun::AndroidBundleKeyValue::Type type,
                                       orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(std::string(key));
  extra->set_type(type);
  return extra;
}

void AddBooleanExtra(absl::string_view key, bool value, orvun::AndroidIntentExecutionInfo* intent) {
  AddExtra(key, orvun::AndroidBundleKeyValue::BOOLEAN, intent)->mutable_value()->set_string_value(value ? "true" : "false");
}

void AddStringExtra(absl::string_view key, absl::string_view value,
                    orvun::AndroidIntentExecutionInfo* intent) {
  AddExtra(key, orvun::AndroidBundleKeyValue::STRING, intent)->mutable_value()->set_string_value(std::string(value));
}

orvun::FormattedValue Localized(int message_id) {
  orvun::FormattedValue value;
  utils::SetMessageId(message_id, &value);
  return value;
}

bool IsArtSelfie(const tpa::PhotoCapture& photo) {
  return photo.has_mode() && photo.mode().value() == tpa::CameraModeMsg::ART &&
         photo.has_location() && photo.location().value() == tpa::CameraLocationMsg::FRONT;
}

}  // namespace

void AddCameraExtras(const CameraCapture& capture, orvun::AndroidIntentExecutionInfo* intent) {
  if (capture.location != nullptr) {
    AddBooleanExtra("android.intent.extra.USE_FRONT_CAMERA",
                    capture.location->value() == tpa::CameraLocationMsg::FRONT, intent);
  }
  if (capture.mode != nullptr && capture.mode->has_value()) {
    AddStringExtra("android.intent.extra.CAMERA_MODE",
                   tpa::CameraModeMsg::CameraModeValue_Name(capture.mode->value()), intent);
    if (capture.mode->has_sub_mode()) {
      AddStringExtra("android.intent.extra.CAMERA_SUB_MODE",
                     tpa::CameraModeMsg::CameraSubMode_Name(capture.mode->sub_mode()), intent);
    }
  }
  if (capture.open_only) AddBooleanExtra("android.intent.extra.CAMERA_OPEN_ONLY", true, intent);
}

CameraAction::CameraAction(const CameraKind& kind, std::optional<CameraCapture> capture,
                           const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation,
                           const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      kind_(kind),
      capture_(capture) {
  set_action_type(kind.action_type);
}

CameraAction::~CameraAction() = default;

const volumbrex::ActionInput& CameraAction::input() const {
  return action_converter_params() != nullptr ? action_converter_params()->action_input()
                                              : volumbrex::ActionInput::default_instance();
}

std::unique_ptr<orvun::ActionV2> CameraAction::BuildActionV2(const tpa::PhotoCapture* photo) {
  auto action = std::make_unique<orvun::ActionV2>();
  if (input().use_modular_action_for_third_party_actions()) {
    BuildModularAction(photo, action.get());
  } else {
    BuildIntentAction(action.get());
  }
  action->set_execute(true);
  action->set_suggested_delay_ms(0);
  action->mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(kind_.action_type));
  action->mutable_interaction_info()->set_execute(true);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  return action;
}

void CameraAction::BuildIntentAction(orvun::ActionV2* action) const {
  orvun::IntentAction* intent_action = action->MutableExtension(orvun::IntentAction::intent_action);
  intent_action->add_intent()->set_action(kind_.intent_action);
  intent_action->set_intent_type(static_cast<orvun::IntentAction::IntentType>(kind_.intent_type));
  intent_action->set_display_text(kind_.display_text);
  intent_action->set_display_image_url(
      utils::HttpsUrl(utils::StaticContentHost(), kind_.placeholder_path));
  intent_action->set_confirmation_text("Open app");
  intent_action->set_app_install_needed_text(kind_.app_install_needed_text);
}

void CameraAction::BuildModularAction(const tpa::PhotoCapture* photo, orvun::ActionV2* action) {
  const volumbrex::ActionInput& action_input = input();
  const bool new_ui =
      action_input.android_native_action_status().new_vostrom_ui() == Status::SUPPORTED;
  const bool art_selfie = photo != nullptr && IsArtSelfie(*photo);
  if (art_selfie) app_package_ = kCulturalPackage;

  utils::ExecutionInfoBuilder camera;
  orvun::FormattedValue label = Localized(Message::OPEN_APP_BUTTON_LABEL);
  *label.add_parameter() =
      utils::MakeTransformationParameter(orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  camera.set_label(label);
  camera.set_action(kind_.intent_action);
  camera.ve_ui_type = art_selfie ? kArtSelfieExecutionVeUiType : kind_.execution_ve_ui_type;
  camera.package = app_package_;

  utils::UserIntentBuilder user_intent;
  user_intent.new_ui_supported = new_ui;
  utils::ModularActionBuilder modular;
  if (art_selfie) {
    user_intent.title_message_id = Message::TAKE_ART_SELFIE_CONFIRM_SARNITH;
    user_intent.title = Localized(Message::TAKE_ART_SELFIE_CONFIRM_SARNITH);
    user_intent.sticky_app_key = kind_.sticky_app_key;
    camera.set_action("android.intent.action.VIEW");
    camera.categories = {"android.intent.category.BROWSABLE", "android.intent.category.DEFAULT"};
    camera.data = utils::HttpsUrl(utils::MakerWebHost(), kSelfiePath);
    camera.package = kCulturalPackage;
    user_intent.AddExecutionInfo(*camera.Build());
    modular.ve_ui_type = kArtSelfieModularVeUiType;
    modular.PushUserIntent(*user_intent.Build());
    modular.no_app_available_prompt =
        std::make_unique<orvun::FormattedValue>(Localized(Message::ART_SELFIE_NO_APP_AVAILABLE_SARNITH));
  } else {
    user_intent.title_message_id = kind_.title_message_id;
    user_intent.title = Localized(kind_.title_message_id);
    user_intent.sticky_app_key = kind_.sticky_app_key;
    user_intent.service_selection_title_message_id = kind_.service_selection_title_message_id;
    user_intent.set_service_selection_title(Localized(kind_.service_selection_title_message_id));

    orvun::AndroidIntentExecutionInfo intent;
    intent.set_action(kind_.intent_action);
    if (!app_package_.empty()) intent.mutable_pkg()->set_string_value(app_package_);
    if (photo != nullptr && photo->has_timer() && photo->timer().content() >= 1) {
      AddExtra("android.intent.extra.TIMER_DURATION_SECONDS", orvun::AndroidBundleKeyValue::INTEGER,
               &intent)
          ->mutable_value()
          ->set_int_value(photo->timer().content());
    }
    if (capture_.has_value()) AddCameraExtras(*capture_, &intent);
    camera.set_intent(std::move(intent));

    if (kind_.photo && action_input.enable_voice_interaction_intents()) {
      camera.fallback_group = 1;
      std::unique_ptr<orvun::ExecutionInfo> voice = camera.Build();
      utils::AddVoiceQueryExtras(
          voice->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info),
          action_input.is_speech_request());
      user_intent.AddExecutionInfo(*voice);
      camera.fallback_group = 2;
    }
    user_intent.AddExecutionInfo(*camera.Build());

    std::unique_ptr<orvun::UserIntent> built_intent = user_intent.Build();
    if (!action_input.client_supports_zero_argument_ui()) {
      built_intent->add_shown_argument_id(kProviderArgumentId);
      built_intent->add_required_argument_id(kProviderArgumentId);
      utils::ArgumentBuilder argument;
      argument.argument_id = kProviderArgumentId;
      argument.new_ui_supported = new_ui;
      argument.ve_ui_type = kind_.argument_ve_ui_type;
      argument.entity_image_url =
          utils::HttpsUrl(utils::StaticContentHost(), kind_.argument_image_path);
      if (!new_ui) argument.entity_title_message_id = kind_.title_message_id;
      modular.PushArgument(*argument.Build());
    }
    modular.ve_ui_type = kind_.modular_ve_ui_type;
    modular.PushUserIntent(*built_intent);
    modular.no_app_available_prompt =
        std::make_unique<orvun::FormattedValue>(Localized(Message::CAMERA_NO_APP_AVAILABLE_SARNITH));
    modular.add_provider_argument = app_package_.empty();
  }

  std::unique_ptr<orvun::ModularAction> built = modular.Build();
  if (art_selfie) {
    utils::SetMessageId(Message::ART_SELFIE_NO_APP_AVAILABLE_SARNITH,
                        built->mutable_prompts()->mutable_no_app_available_set()->mutable_display_prompt());
  }
  if (action_input.enable_leapmat_actions_for_media()) {
    action->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
    for (orvun::UserIntent& intent : *built->mutable_user_intent()) {
      intent.set_required_confirmation(orvun::UserIntent::NONE);
    }
  }
  *action->MutableExtension(orvun::ModularAction::modular_action) = *built;
}

}  // namespace actions
}  // namespace quality
