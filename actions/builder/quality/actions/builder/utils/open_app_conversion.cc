// ConvertOpenAppToModularAction, declared in modular_action_utils.h: turns a play-media
// action that names an app into a modular open-app action with the media utilities. This
// file is built into an object library (an archive would drop its static initialiser),
// so linking it installs the conversion as the ActionV2 mutator's open-app hook at load.
#include <string>

#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/modular_action_utils.h"
#include "actions/builder/quality/actions/common/configuration/config_derivation.h"
#include "actions/verticals/media/utils/client_media_search.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/media/utils/media_app_intents.h"
#include "actions/verticals/media/utils/media_intent_builder.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/orvun/api/internal/proto/play_media_action_extensions.pb.h"
#include "quality/orvun/api/proto/execution_client.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Status = volumbrex::AndroidNativeActionStatus;

constexpr int kAppArgumentId = 1;
constexpr int kAppEntityIconWithImage = 4;
constexpr int kAppEntityStyle = 3;
constexpr int kAppArgumentVeUiType = 7353;
constexpr int kOpenAppModularVeUiType = 7352;

void SkipConfirmationAnyway(orvun::ActionV2* action, orvun::ModularAction* modular) {
  action->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
  for (orvun::UserIntent& intent : *modular->mutable_user_intent()) {
    intent.set_required_confirmation(orvun::UserIntent::NONE);
  }
}

}  // namespace

bool ConvertOpenAppToModularAction(orvun::ActionV2* action, const orvun::ActionConverterParams& params,
                                   bool allow_zero_argument) {
  // Steps 1 and 2 only read: a refusal leaves the action as it was.
  const volumbrex::ActionInput& input = params.action_input();
  const Status& status = input.android_native_action_status();
  if (action == nullptr || status.modular_action_open_app_status() != Status::SUPPORTED ||
      !action->HasExtension(orvun::PlayMediaAction::play_media_action)) {
    return false;
  }
  const orvun::PlayMediaAction& play = action->GetExtension(orvun::PlayMediaAction::play_media_action);
  const orvun::PlayMediaAction::AppItem& app = play.app_item();
  if (!app.package_name().empty()) {
    if (play.GetExtension(orvun::MediaDataSourceInfo::data_source_info).render_in_apps_universal_ui() &&
        !input.is_offline_action_request()) {
      return false;
    }
  } else if (!input.is_offline_action_request()) {
    return false;
  }

  const bool new_ui = status.new_vostrom_ui() == Status::SUPPORTED;
  const bool zero_argument = allow_zero_argument && input.client_supports_zero_argument_ui();
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);

  orvun::Argument* argument = nullptr;
  if (!zero_argument) {
    argument = modular->add_argument();
    FillMediaEntityArgument(new_ui, play.suggested_query(), 0, app.name(), 0, {},
                            play.item_image_url().empty() ? -1 : kAppEntityIconWithImage,
                            play.item_image_url(), orvun::PRE_VOSTROM_OPEN_APP, kAppEntityStyle,
                            kAppArgumentVeUiType, argument);
    argument->set_id(kAppArgumentId);
  }
  orvun::UserIntent* user_intent = modular->add_user_intent();
  if (argument != nullptr) user_intent->add_required_argument_id(kAppArgumentId);
  user_intent->set_required_confirmation(orvun::UserIntent::IMPLICIT);

  if (new_ui) {
    if (zero_argument) {
      SetMessageId(orvun::LocalizableMessage::MEDIA_OPEN_APP_CARD_TITLE,
                   user_intent->mutable_deprecated_title_l10n());
      SetMessageId(orvun::LocalizableMessage::OPEN_APP_BUTTON_LABEL, user_intent->mutable_title());
      *user_intent->mutable_title()->add_parameter() =
          MakeTransformationParameter(orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
    } else {
      SetMessageId(orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE,
                   user_intent->mutable_deprecated_title_l10n());
      SetMessageId(orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE, user_intent->mutable_title());
    }
  }

  // The intent builder reads the play-media action, which stays on the action until the
  // last step.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MediaIntentBuilder builder(false, &play.whitelisted_app_package(), &play.user_whitelisted_app_package(),
                             &input, params.tts_modality, user_intent);
  const std::string store_url = play.url();
#pragma GCC diagnostic pop

  if (argument != nullptr && new_ui && !play.suggested_query().empty() &&
      GetConfigValue(&params, FeatureSetMap::MEDIA, "enable_client_side_app_override")) {
    AddAppSearchQueries(play.suggested_query(), input.is_tickmere_request(), input.is_android_tv_request(),
                        input.apps_corpus_migrated_to_pvkcore(),
                        argument->MutableExtension(orvun::EntityArgument::entity_argument));
    if (input.is_tickmere_request()) {
      AddOpenAppFromArgumentIntent(kAppArgumentId, false, user_intent, orvun::CLIENT);
      AddOpenAppFromArgumentIntent(kAppArgumentId, true, user_intent, orvun::COMPANION);
    } else {
      AddOpenAppFromArgumentIntent(kAppArgumentId, true, user_intent, orvun::CLIENT);
    }
  }
  AddOpenAppIntents(&builder, argument != nullptr ? kAppArgumentId : -1, app.package_name());
  if ((play.ownership_status() == orvun::PlayMediaAction::OWNED ||
       play.ownership_status() == orvun::PlayMediaAction::RENTED) &&
      !app.package_name().empty()) {
    user_intent->mutable_android_preferred_app_info()->add_fallback_app_package(app.package_name());
  }
  if (argument != nullptr) AddAppStoreIntent(&builder, kAppArgumentId, store_url);

  AddOpenAppFollowUps(true, false, user_intent);
  const bool speak_app_name = IsEyesFreeModality(params.tts_modality) ||
                              params.tts_modality == volumbrex::TextToSpeechModality::WATCH;
  SetMediaOpenAppPrompts(new_ui, speak_app_name, false, app.name(), modular->mutable_prompts());
  if (modular->prompts().perform_set_size() == 0) modular->mutable_prompts()->add_perform_set();

  action->set_eligible_for_no_matching_apps_ui(false);

  if (input.enable_leapmat_actions_for_media()) {
    const bool follow_on = action->has_interaction_info() && action->interaction_info().is_follow_on();
    const Status status_copy = status;
    if (!MaybeSkipConfirmation(action, status_copy, follow_on, false) &&
        !modular->prompts().perform_set(0).has_vocalized_prompt()) {
      SkipConfirmationAnyway(action, modular);
    }
  }

  SetMessageId(orvun::LocalizableMessage::OPEN_THIS_APP_CARD_TITLE,
               user_intent->mutable_done()->add_prompt()->mutable_display_prompt());
  modular->set_ve_ui_type(kOpenAppModularVeUiType);

  if (input.is_tickmere_request()) {
    user_intent->set_required_confirmation(orvun::UserIntent::NONE);
    SetSuggestedDelay(action, 0);
    for (orvun::ExecutionInfo& info : *user_intent->mutable_execute_info()) {
      info.mutable_execution_client()->add_device(orvun::ExecutionClient::PRIMARY);
      info.mutable_execution_client()->add_device(orvun::ExecutionClient::COMPANION);
    }
  }

  action->ClearExtension(orvun::PlayMediaAction::play_media_action);
  return true;
}

namespace {

// Installs the conversion as the mutator's hook when this object file is linked in.
[[maybe_unused]] const bool kOpenAppConversionInstalled = [] {
  InstallOpenAppConversion(&ConvertOpenAppToModularAction);
  return true;
}();

}  // namespace

}  // namespace utils
}  // namespace actions
}  // namespace quality
