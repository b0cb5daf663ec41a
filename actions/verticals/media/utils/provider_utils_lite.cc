#include "actions/verticals/media/utils/provider_utils_lite.h"

#include <limits>

#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "base/logging.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Message = ::orvun::LocalizableMessage;

constexpr char kApplyParsesSignature[] =
    "bool quality::actions::utils::ProviderHelperLite::ApplyParses(const "
    "dialog_manager::DialogState &, const nlp_semantic_parsing::AnalyzerResponse &, string *)";

PromptSpec ProviderPromptIds(int32_t display, std::vector<int32_t> vocalized) {
  PromptSpec spec;
  spec.display_message_id = display;
  spec.vocalized_message_ids = std::move(vocalized);
  return spec;
}

const volumbrex::AndroidNativeActionStatus& NativeStatus(
    const orvun::ActionConverterParams* params) {
  return params == nullptr ? volumbrex::AndroidNativeActionStatus::default_instance()
                           : params->action_input().android_native_action_status();
}

}  // namespace

constexpr char ProviderHelperLite::kPromptedProviderFeature[];

ProviderHelperLite::ProviderHelperLite(const orvun::ActionV2* previous) {
  if (previous == nullptr || !previous->HasExtension(orvun::ModularAction::modular_action)) return;
  const orvun::ModularAction& action = previous->GetExtension(orvun::ModularAction::modular_action);
  if (action.has_provider_argument() &&
      action.provider_argument().HasExtension(orvun::ProviderArgument::provider_argument)) {
    *helper_.mutable_provider_argument() =
        action.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  }
}

bool ProviderHelperLite::ApplyParses(const dialog_manager::DialogState& dialog_state,
                                     const nlp_semantic_parsing::AnalyzerResponse& response,
                                     std::string* log) {
  dialog_manager::DialogTurnIntent intent;
  dialog_manager::FindFrameState(dialog_state, &intent);
  bool prompted = false;
  for (const auto& feature : intent.user_turn_feature()) {
    if (feature.feature_name() == kPromptedProviderFeature) prompted = true;
  }
  if (!prompted) return false;
  if (!helper_.ApplyDialogCoreProviderParse(response, log)) {
    if (log != nullptr) {
      log->append(kApplyParsesSignature);
      log->append(": ApplyDelta for AppSelection resulted in NO updated Action.\n\n");
    }
    const int32_t count = intent.reprompt_count();
    pending_attempts_ = count == std::numeric_limits<int32_t>::max() ? count : count + 1;
  }
  return true;
}

bool ProviderHelperLite::HasProviderAnswer() const {
  return pending_attempts_ == 0 && helper_.dialog_state() != ProviderHelper::NOT_CONSULTED;
}

bool ProviderHelperLite::CheckActionV2(const orvun::ActionV2* action_v2) {
  if (action_v2 == nullptr) {
    LOG_EVERY_N(ERROR, 60) << "ProviderHelperLite: |action_v2| is null";
    return false;
  }
  if (!action_v2->metadata().has_action_type()) {
    LOG_EVERY_N(ERROR, 60) << "ProviderHelperLite: action type should be set "
                           << "in action_v2 prior to calling this method.";
    return false;
  }
  if (!action_v2->HasExtension(orvun::ModularAction::modular_action)) {
    LOG_EVERY_N(ERROR, 60) << "ProviderHelperLite: |action_v2| "
                           << "of type " << static_cast<int>(action_v2->metadata().action_type())
                           << " does not contatin modular action.";
    return false;
  }
  return true;
}

bool ProviderHelperLite::AddProviderArgument(int32_t first_no_match_prompt_id,
                                             const PromptSpec& no_app_prompt,
                                             const orvun::ActionConverterParams* params,
                                             orvun::ActionV2* action_v2) {
  if (!CheckActionV2(action_v2)) return false;
  orvun::ModularAction* action = action_v2->MutableExtension(orvun::ModularAction::modular_action);
  if (!helper_.MaybeAddProviderArgument(NativeStatus(params), action)) {
    VLOG(1) << "Provider argument in not added. This action does not support "
            << "provider argument.";
    return false;
  }
  const bool by_voice =
      params != nullptr && IsAppSelectionByVoiceEnabled(*params, action_v2->metadata().action_type());
  // On screen the list choice, by voice the spoken re-prompts: each applies for one flag.
  helper_.AddProviderArgumentPrompts(
      no_app_prompt, ProviderPromptIds(Message::APP_SELECTION_SARNITH, {Message::APP_SELECTION_TTS}),
      by_voice ? 1 : 0, action->mutable_prompts());
  helper_.AddAppSelectionByVoicePrompts(
      no_app_prompt,
      ProviderPromptIds(Message::APP_SELECTION_SARNITH,
                        {first_no_match_prompt_id, Message::APP_SELECTION_NO_MATCH_1_TTS,
                         Message::APP_SELECTION_NO_MATCH_2_TTS,
                         Message::APP_SELECTION_NO_MATCH_3_TTS}),
      kPromptedProviderFeature, by_voice ? 1 : 0, action->mutable_prompts());
  helper_.MaybeSetDeferredAttempts(pending_attempts_, action_v2);
  return true;
}

bool ProviderHelperLite::UpdateProviderArgument(const orvun::ActionConverterParams* params,
                                                orvun::ActionV2* action_v2) {
  if (!CheckActionV2(action_v2)) return false;
  if (!helper_.MaybeAddProviderArgument(
          NativeStatus(params), action_v2->MutableExtension(orvun::ModularAction::modular_action))) {
    VLOG(1) << "Provider argument in not updated. This action does not support "
            << "provider argument.";
    return false;
  }
  helper_.MaybeSetDeferredAttempts(pending_attempts_, action_v2);
  return true;
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
