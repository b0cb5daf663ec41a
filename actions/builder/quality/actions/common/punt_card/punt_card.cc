/*
 * Picks the reason why an action can't run and builds the card that takes its place. BuildPuntCard
 * gathers one candidate per usable disabled reason of the built action's type, sets the best of
 * them against the caller's own punt info, and hands the winner to one of two card makers.
 * AKVO_VERSION gets a stub card whatever the client supports; other reasons get a library card,
 * and only when native punt cards are supported. Two orders are in play: list positions rank the
 * candidates among themselves, while raw reason numbers decide between candidate and caller.
 */
#include "actions/builder/quality/actions/common/punt_card/punt_card.h"

#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "actions/builder/quality/actions/common/prompts/prompt_builder.h"
#include "base/logging.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"

namespace quality {
namespace actions {
namespace {

using Reason = volumbrex::ActionTypeParams;
using Message = orvun::LocalizableMessage;
using Key = orvun::ResourceSetKey;

// Equals the number of entries in the order array of Priorities(), whose positions run from 0 to
// 17, so an unlisted reason ranks behind every listed one. A reason added there means raising this
// as well, or the last entry would tie with unlisted reasons.
constexpr int kUnlistedPriority = 18;
// Applies only when the chosen punt info brings no UI type of its own.
constexpr int kDefaultPuntCardVeUiType = 21491;

// What Candidates copies into a punt info for one disabled reason. Setting the key is already
// enough for HasText, because it makes string_factory_input present.
struct GenericReason {
  Message::Id error_message;
  Message::Id button_label;  // NONE for no button
  Key::Key key;
};

// A reason without a row here, such as MODALITY, never becomes a candidate, but can still reach a
// card through the caller's punt info. AKVO_VERSION is the only row with a button label.
const absl::flat_hash_map<int, GenericReason>& GenericReasons() {
  // Allocated once and never deleted, so the returned reference stays valid until the process
  // ends, even while other static objects are being destroyed.
  static const auto* const table = new absl::flat_hash_map<int, GenericReason>{
      {Reason::AKVO_VERSION,
       {Message::DISABLED_ERROR_MESSAGE_AKVO_VERSION, Message::PUNT_UPDATE_APP_BUTTON_LABEL,
        Key::PUNT_AKVO_VERSION}},
      {Reason::TEMP_FORCE_DISABLED,
       {Message::DISABLED_ERROR_MESSAGE_TEMP_FORCE_DISABLED, Message::NONE, Key::PUNT_TEMP_FORCE_DISABLED}},
      {Reason::DEVICE, {Message::DISABLED_ERROR_MESSAGE_DEVICE, Message::NONE, Key::PUNT_DEVICE}},
      {Reason::COUNTRY, {Message::DISABLED_ERROR_MESSAGE_COUNTRY, Message::NONE, Key::PUNT_COUNTRY}},
      {Reason::LANGUAGE, {Message::DISABLED_ERROR_MESSAGE_LANGUAGE, Message::NONE, Key::PUNT_LANGUAGE}},
      {Reason::ANDROID_VERSION,
       {Message::DISABLED_ERROR_MESSAGE_ANDROID_VERSION, Message::NONE, Key::PUNT_ANDROID_VERSION}},
      {Reason::UNIMPLEMENTED_ACTION,
       {Message::DISABLED_ERROR_MESSAGE_UNIMPLEMENTED_ACTION, Message::NONE, Key::PUNT_UNIMPLEMENTED_ACTION}},
      {Reason::UNIMPLEMENTED_FEATURE,
       {Message::DISABLED_ERROR_MESSAGE_UNIMPLEMENTED_FEATURE, Message::NONE,
        Key::PUNT_UNIMPLEMENTED_FEATURE}},
      {Reason::UNKNOWN_REASON,
       {Message::DISABLED_ERROR_MESSAGE_UNKNOWN_REASON, Message::NONE, Key::PUNT_UNKNOWN_REASON}},
  };
  return *table;
}

// Maps a reason to its position in the order array, so moving an entry changes which candidate
// wins. Choose also uses plain membership: a caller's reason that is missing here loses to any
// candidate.
const absl::flat_hash_map<int, int>& Priorities() {
  static const auto* const table = [] {
    const int order[] = {Reason::ACCOUNT_DISABLED,   Reason::UNIMPLEMENTED_ACTION,
                         Reason::UNIMPLEMENTED_FEATURE, Reason::UDC_OPT_IN_REQUIRED,
                         Reason::TEMP_FORCE_DISABLED, Reason::UNKNOWN_REASON,
                         Reason::DEVICE,             Reason::MODALITY,
                         Reason::COUNTRY,            Reason::LANGUAGE,
                         Reason::ANDROID_VERSION,    Reason::NO_CONNECTED_DEVICE,
                         Reason::UNSUPPORTED_APP,    Reason::MEDIA_UNAVAILABLE,
                         Reason::AKVO_VERSION,       Reason::LOCATION_SETTING,
                         Reason::MISSING_REQUIRED_INFORMATION, Reason::NONE};
    auto* map = new absl::flat_hash_map<int, int>();
    for (int position = 0; position < static_cast<int>(sizeof(order) / sizeof(order[0])); ++position) {
      // Positions count from 0, so UNIMPLEMENTED_ACTION gets 1 and COUNTRY gets 8. Were a reason
      // listed twice, emplace would keep its first position.
      map->emplace(order[position], position);
    }
    return map;
  }();
  return *table;
}

// The deprecated fields below are still what clients read and write.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool HasStringFactoryKey(const quality::actions::PuntInfo& info) {
  return info.has_string_factory_key();
}
orvun::ServerStateData* MutableServerData(orvun::ActionV2* action) {
  return action->mutable_metadata()->mutable_server_data();
}
#pragma GCC diagnostic pop

// Decides whether a punt info can become a card at all. A plain error message counts only together
// with its spoken counterpart, and a localized id of NONE counts as no text. For
// string_factory_input presence is enough, even if the message inside is empty.
bool HasText(const quality::actions::PuntInfo& info) {
  return info.has_string_factory_input() || HasStringFactoryKey(info) ||
         (info.has_error_message() && info.has_tts_message()) ||
         (info.has_error_message_l10n() && info.error_message_l10n().id() != Message::NONE);
}

// The alternative that opens the preferred app, when the built action names one.
void AddOpenAppAlternative(const orvun::ActionV2& built_action, quality::actions::PuntInfo* info) {
  // Leaving before `info` is touched keeps has_action_alternative() false, so LibraryCard adds
  // neither a user intent nor execution info. The warning appears at most once in 60 seconds.
  if (!built_action.HasExtension(orvun::ModularAction::modular_action)) {
    LOG_EVERY_N_SEC(WARNING, 60) << "ActionV2 does not have ModularAction, so there is no app "
                                    "package to merge (no alternative has been provided)";
    return;
  }
  orvun::ExecutionInfo* execution = info->mutable_action_alternative()->mutable_execution_info();
  orvun::AndroidIntentExecutionInfo* intent =
      execution->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  intent->set_is_launch_intent(true);
  execution->mutable_label()->set_string_value("ACTIONS_OPEN_APP_NAME_BUTTON_LABEL");
  // No app name is known here: the label gets a parameter that stands for the preferred app's
  // name, and the package below is handled the same way.
  execution->mutable_label()->add_parameter()->set_transformation(
      orvun::FormattedParameter::CONSTANT_PREFERRED_APP_NAME);
  execution->set_built_in_icon(orvun::PREFERRED_APP);
  if (!intent->has_pkg()) {
    intent->mutable_pkg()->add_parameter()->set_transformation(
        orvun::FormattedParameter::CONSTANT_PREFERRED_APP_PACKAGE);
  }
}

// Keeps the order of the disabled reasons in the message, which settles ties in Choose. An action
// type without an entry in the input gives an empty list, and then the caller's punt info is used
// unopposed.
std::vector<std::unique_ptr<quality::actions::PuntInfo>> Candidates(
    const volumbrex::ActionInput& input, const orvun::ActionV2& built_action) {
  std::vector<std::unique_ptr<quality::actions::PuntInfo>> candidates;
  const int32_t action_type = built_action.metadata().action_type();
  const auto params = input.action_type_params().find(action_type);
  if (params == input.action_type_params().end()) return candidates;
  const volumbrex::ActionTypeParams& type_params = params->second;
  for (int reason : type_params.disabled_reason()) {
    // The repeated field can hold numbers outside the enum, so this check has to come before the
    // cast below. A bad reason skips only itself; the remaining ones are still tried.
    if (!volumbrex::ActionTypeParams_DisabledReason_IsValid(reason)) {
      LOG(ERROR) << "Invalid DisabledReason: " << reason << " for " << action_type
                 << " action type defined in " << "ActionTypeParams.";
      continue;
    }
    const auto row = GenericReasons().find(reason);
    if (row == GenericReasons().end()) {
      LOG(ERROR) << "Unabled to find info for generic DisabledReason of type " << reason << ".";
      continue;
    }
    auto info = std::make_unique<quality::actions::PuntInfo>();
    info->set_punt_reason(static_cast<volumbrex::ActionTypeParams::DisabledReason>(reason));
    info->mutable_error_message_l10n()->set_id(row->second.error_message);
    info->mutable_string_factory_input()->mutable_resource_set_key()->set_key(row->second.key);
    info->set_action_type(static_cast<orvun::ActionType>(action_type));
    // A button label from the table takes precedence over the open-app alternative, even when
    // provide_disabled_alternative is set.
    if (row->second.button_label != Message::NONE) {
      info->mutable_action_alternative()->mutable_title_l10n()->set_id(row->second.button_label);
    } else if (type_params.provide_disabled_alternative()) {
      AddOpenAppAlternative(built_action, info.get());
    }
    if (type_params.is_heirloom()) info->set_is_heirloom_card(true);
    candidates.push_back(std::move(info));
  }
  return candidates;
}

// Takes ownership of both sides and returns the winner; the losers are destroyed. The result is
// null only when there is no candidate and the caller gave nothing.
std::unique_ptr<quality::actions::PuntInfo> Choose(
    std::vector<std::unique_ptr<quality::actions::PuntInfo>> candidates,
    std::unique_ptr<quality::actions::PuntInfo> caller) {
  if (candidates.empty()) return caller;
  size_t best = 0;
  for (size_t i = 1; i < candidates.size(); ++i) {
    // Strictly lower, so the earlier of two equal candidates is kept. With COUNTRY (position 8)
    // first and UNIMPLEMENTED_ACTION (position 1) second, best moves to the second.
    if (PuntReasonPriority(candidates[i]->punt_reason()) <
        PuntReasonPriority(candidates[best]->punt_reason())) {
      best = i;
    }
  }
  std::unique_ptr<quality::actions::PuntInfo> candidate = std::move(candidates[best]);
  // Past this line raw reason numbers count, not list positions. Against a DEVICE candidate (3), a
  // caller with LANGUAGE (5) stays and one with COUNTRY (2) gives way; with equal numbers the
  // caller stays.
  if (caller == nullptr || Priorities().count(caller->punt_reason()) == 0) return candidate;
  // The caller's punt info stays unless its reason number is lower than the candidate's.
  return caller->punt_reason() < candidate->punt_reason() ? std::move(candidate) : std::move(caller);
}

// Carries its texts as message ids. The spoken text is fixed, while the error message and the
// title come from `info`. Unlike LibraryCard, it stores no serialized punt info in the card.
std::unique_ptr<orvun::ActionV2> StubCard(const quality::actions::PuntInfo& info) {
  auto card = std::make_unique<orvun::ActionV2>();
  orvun::StubAction* stub = card->MutableExtension(orvun::StubAction::stub_action);
  stub->set_is_punt_card(true);
  stub->mutable_punt_error_message_l10n()->set_id(info.error_message_l10n().id());
  stub->mutable_punt_tts_l10n()->set_id(Message::PUNT_HEIRLOOMING_UPDATE_THE_ZARNEX_APP_TTS);
  if (info.has_action_alternative()) {
    stub->mutable_title_l10n()->set_id(info.action_alternative().title_l10n().id());
  }
  MutableServerData(card.get())
      ->MutableExtension(orvun::AppContextServerOnlyData::app_context_server_only_data)
      ->set_action_universal_ui_type(orvun::AppContextServerOnlyData::PARTIALLY_SUPPORTED);
  return card;
}

// Works on a copy of the info's string factory input. PromptBuilder edits that copy through its
// pointer, and the finished copy is put into the card near the end, so later edits would not reach
// the card. `info` itself stays unchanged and is serialized as it came in.
std::unique_ptr<orvun::ActionV2> LibraryCard(const quality::actions::PuntInfo& info,
                                             const volumbrex::ActionInput& input,
                                             const orvun::ActionV2& built_action) {
  auto card = std::make_unique<orvun::ActionV2>();
  card->mutable_interaction_info()->set_client_should_decide_interaction(true);
  orvun::ModularAction* modular = card->MutableExtension(orvun::ModularAction::modular_action);
  orvun::StringFactoryInput worked = info.string_factory_input();
  PromptBuilder prompts(&worked);
  prompts.SetServerPromptPosition(orvun::StringFactoryInputAction::TOP);
  prompts.SetShouldAlwaysPrompt(true);
  modular->set_ve_ui_type(info.has_ve_ui_type() ? info.ve_ui_type() : kDefaultPuntCardVeUiType);
  // This set and the modal state below live inside `worked`, so what is written through them
  // arrives in the card with the final copy.
  orvun::ResourceSet* punt_set = prompts.mutable_dynamic_resource_set("punt_card");
  orvun::ModalState* modal = punt_set->MutableExtension(orvun::ModalState::modal_state);
  if (input.generate_weku_punt_card_suggestions()) {
    punt_set->add_suggestions()->mutable_display_text()->set_string_value(
        "ACTIONS_HELP_PUNT_WHAT_CAN_YOU_DO_SUGGESTION");
  }
  if (info.has_action_alternative()) {
    // Added for any alternative, so it stays empty when the built action has nothing to copy.
    orvun::UserIntent* intent = modular->add_user_intent();
    if (built_action.HasExtension(orvun::ModularAction::modular_action)) {
      for (const orvun::UserIntent& built_intent :
           built_action.GetExtension(orvun::ModularAction::modular_action).user_intent()) {
        // Reading execute_info(0) needs at least one entry. The first built intent that has one
        // supplies the data, and the loop then stops.
        if (built_intent.execute_info_size() == 0) continue;
        *intent->add_execute_info()->MutableExtension(
            orvun::AndroidIntentExecutionInfo::android_prober_intent_info) =
            built_intent.execute_info(0).GetExtension(
                orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
        break;
      }
    }
    *modal->add_grouped_execution_info()->add_execution_info() =
        info.action_alternative().execution_info();
  }
  if (input.render_punt_cards_for_weku_on_vantrel()) {
    modal->mutable_modal_state_render_info()->set_style(
        orvun::ModalStateRenderInfo::WEKU_CHAT_UI_CONFIRMATION);
  }
  *card->MutableExtension(orvun::StringFactoryExtension::string_factory_action_input) = worked;
  // Keeps the chosen punt info with the card, so its reason, message id and action type can be
  // read back later.
  info.SerializeToString(
      card->mutable_metadata()->mutable_server_info_placeholder()->mutable_serialized_punt_info());
  return card;
}

}  // namespace

// Takes a plain int, so a number outside the enum may be asked for; it is simply not found.
int PuntReasonPriority(int reason) {
  const auto found = Priorities().find(reason);
  return found == Priorities().end() ? kUnlistedPriority : found->second;
}

void BuildPuntCard(std::unique_ptr<orvun::ActionV2>* result,
                   std::unique_ptr<quality::actions::PuntInfo>* punt_info,
                   const orvun::ActionConverterParams& params, const orvun::ActionV2& built_action,
                   std::string* debug) {
  // Reset first, so that the early returns below leave null and not whatever the caller had in the
  // slot. Both slot pointers are dereferenced unchecked and must not be null; only `debug` may be.
  result->reset();
  const volumbrex::ActionInput& input = params.action_input();
  std::unique_ptr<quality::actions::PuntInfo> chosen =
      Choose(Candidates(input, built_action), std::move(*punt_info));
  punt_info->reset();
  // Nothing is added to `debug` on this path, unlike the one for missing native support.
  if (chosen == nullptr || !HasText(*chosen)) return;

  std::unique_ptr<orvun::ActionV2> card;
  // Has to come before the check for native punt cards, since this reason gives a card without
  // them too.
  if (chosen->punt_reason() == volumbrex::ActionTypeParams::AKVO_VERSION) {
    card = StubCard(*chosen);
  } else if (input.android_native_action_status().native_punt_cards_enabled() !=
             volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    if (debug != nullptr) *debug += "No punt card generated from the punt card library.\n";
    return;
  } else {
    card = LibraryCard(*chosen, input, built_action);
  }
  if (debug != nullptr) {
    *debug += "Replacing ActionV2; Returning punt card from punt card library.\n\n";
  }
  // Neither card maker sets the action type, so both kinds of card get it here, matching the
  // action they replace.
  card->mutable_metadata()->set_action_type(built_action.metadata().action_type());
  *result = std::move(card);
}

}  // namespace actions
}  // namespace quality
