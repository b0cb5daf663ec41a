/*
 * Finds the planning parse a caller wants in an analyzer response and writes small parts of the
 * action protos: intent extras and flags, numbered arguments, turn settings and opt-in
 * requirements. The device-information builders pick a channel's table of prompt ids and pass it
 * to FillDeviceInfoRequirement, which chooses by eligibility between that table and the generic
 * prompts. Both choices, and the history opt-in, end in FillOptInResourceSet, where the modality
 * decides which ids are written. Results go into protos that the caller owns, and the planning
 * lookup returns a pointer into the caller's response.
 */
#include "actions/verticals/productivity/productivity_utils.h"

#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace productivity_utils {
namespace {

using ::nlp_semantic_parsing::models::planning::Planning;
using Message = ::orvun::LocalizableMessage;
using Modality = ::volumbrex::TextToSpeechModality;

// A literal prefix for the debug lines of the planning lookup. It is plain text, so it does not
// follow the function when its name or parameters change.
constexpr char kPlanningSignature[] =
    "const nlp_semantic_parsing::models::planning::Planning "
    "*quality::actions::productivity_utils::GetTopPlanningInterpretationWithIntent(const "
    "nlp_semantic_parsing::AnalyzerResponse &, const "
    "nlp_semantic_parsing::models::planning::Planning_PlanIntent &, string *)";

// A null debug_log means the caller wants no trace. Otherwise the line is appended, so text
// already in the log stays.
void AppendDebug(absl::string_view message, std::string* debug_log) {
  if (debug_log != nullptr) absl::StrAppend(debug_log, kPlanningSignature, ": ", message, "\n");
}

// The prompt ids of one opt-in: display, then the spoken ones by modality.
struct OptInPromptIds {
  // The tables below fill these members by position and all five have the same type, so two
  // swapped ids still compile. Keep the order equal to the first five parameters of
  // FillOptInResourceSet.
  int32_t display;
  int32_t default_tts;
  int32_t eyes_free_tts;
  int32_t navigating_tts;
  int32_t car_tts;
};

// The four device-information tables share one default spoken id; the display prompt and the other
// three spoken prompts are specific to the channel.
constexpr OptInPromptIds kCallIds = {
    Message::CALL_DEVICE_INFORMATION_OPT_IN_DISPLAY, Message::GENERIC_DEVICE_INFORMATION_OPT_IN_TTS,
    Message::CALL_DEVICE_INFORMATION_OPT_IN_EYES_FREE_TTS,
    Message::CALL_DEVICE_INFORMATION_OPT_IN_NAVIGATING_TTS,
    Message::CALL_DEVICE_INFORMATION_OPT_IN_CAR_TTS};
constexpr OptInPromptIds kSmsIds = {
    Message::SMS_DEVICE_INFORMATION_OPT_IN_DISPLAY, Message::GENERIC_DEVICE_INFORMATION_OPT_IN_TTS,
    Message::SMS_DEVICE_INFORMATION_OPT_IN_EYES_FREE_TTS,
    Message::SMS_DEVICE_INFORMATION_OPT_IN_NAVIGATING_TTS,
    Message::SMS_DEVICE_INFORMATION_OPT_IN_CAR_TTS};
constexpr OptInPromptIds kEmailIds = {
    Message::EMAIL_DEVICE_INFORMATION_OPT_IN_DISPLAY,
    Message::GENERIC_DEVICE_INFORMATION_OPT_IN_TTS,
    Message::EMAIL_DEVICE_INFORMATION_OPT_IN_EYES_FREE_TTS,
    Message::EMAIL_DEVICE_INFORMATION_OPT_IN_NAVIGATING_TTS,
    Message::EMAIL_DEVICE_INFORMATION_OPT_IN_CAR_TTS};
constexpr OptInPromptIds kChatIds = {
    Message::CHAT_DEVICE_INFORMATION_OPT_IN_DISPLAY, Message::GENERIC_DEVICE_INFORMATION_OPT_IN_TTS,
    Message::CHAT_DEVICE_INFORMATION_OPT_IN_EYES_FREE_TTS,
    Message::CHAT_DEVICE_INFORMATION_OPT_IN_NAVIGATING_TTS,
    Message::CHAT_DEVICE_INFORMATION_OPT_IN_CAR_TTS};
// The car variant of the history opt-in is the navigating prompt.
constexpr OptInPromptIds kActionHistoryIds = {
    Message::CONTEXTUAL_ACTION_HISTORY_OPT_IN_DISPLAY,
    Message::GENERIC_WEB_AND_APP_ACTIVITY_OPT_IN_TTS,
    Message::CONTEXTUAL_ACTION_HISTORY_OPT_IN_EYES_FREE_TTS,
    Message::CONTEXTUAL_ACTION_HISTORY_OPT_IN_NAVIGATING_TTS,
    Message::CONTEXTUAL_ACTION_HISTORY_OPT_IN_NAVIGATING_TTS};

// Unpacks a table into the positional parameters of FillOptInResourceSet, so the tables do not
// need to be spelled out at each call.
void FillResourceSet(const OptInPromptIds& ids, int tts_modality,
                     const volumbrex::ActionInput& action_input, orvun::ResourceSet* set) {
  FillOptInResourceSet(ids.display, ids.default_tts, ids.eyes_free_tts, ids.navigating_tts,
                       ids.car_tts, tts_modality, action_input, set);
}

// A device-information requirement: the opt-in prompts when eligible, else the generic
// not-eligible ones.
void FillDeviceInfoRequirement(const OptInPromptIds& ids,
                               const orvun::ActionConverterParams& params,
                               const knowledge_context::ClientOptInContext& context,
                               const volumbrex::ActionInput& action_input,
                               orvun::Requirement* requirement) {
  // The type is set before eligibility is looked at, so the requirement is stated in both cases
  // and only its prompts differ.
  requirement->set_type(orvun::Requirement::DEVICE_STATE_AND_CONTENT);
  // Every status other than ELIGIBLE takes the generic prompts, so a new status value would land
  // there too.
  if (context.device_state_and_content_status().eligibility() ==
      knowledge_context::OptInStatus::ELIGIBLE) {
    FillResourceSet(ids, params.tts_modality, action_input, requirement->mutable_resource_set());
  } else {
    FillNotEligibleOptInResourceSet(params.tts_modality, action_input,
                                    requirement->mutable_resource_set());
  }
}

void AddDeviceInfoRequirement(const OptInPromptIds& ids,
                              const orvun::ActionConverterParams* params,
                              const volumbrex::ActionInput& action_input,
                              orvun::ModularAction* action) {
  // Checked before add_requirement() runs, because that call appends at once and would leave an
  // empty requirement on the action.
  if (params == nullptr || params->client_opt_in_context == nullptr) return;
  FillDeviceInfoRequirement(ids, *params, *params->client_opt_in_context, action_input,
                            action->add_requirement());
}

}  // namespace

// Makes two passes, so an exact match late in the list beats an earlier parse with another intent.
// For intents X, NOTE, NOTE a request for NOTE returns the second entry; for X, X it returns the
// first and logs that. A caller that depends on the intent must therefore check intent() on the
// result. The pointer lives only as long as the response stays alive and unchanged.
const Planning* GetTopPlanningInterpretationWithIntent(
    const nlp_semantic_parsing::AnalyzerResponse& response,
    const nlp_semantic_parsing::models::planning::Planning_PlanIntent& intent,
    std::string* debug_log) {
  const nlp_semantic_parsing::InterpretationList* list =
      Action::FindInterpretationListForDomain(response, "planning");
  // This test has to precede the loops, since they dereference list, which may be null here.
  if (Action::FirstInterpretation(list) == nullptr) {
    AppendDebug("No valid planning interpretation available.", debug_log);
    return nullptr;
  }
  for (const auto& interpretation : list->interpretation()) {
    if (interpretation.HasExtension(Planning::planning) &&
        interpretation.GetExtension(Planning::planning).intent() == intent) {
      return &interpretation.GetExtension(Planning::planning);
    }
  }
  // Reached only when no entry has the requested intent; entries without the planning extension
  // are skipped.
  for (const auto& interpretation : list->interpretation()) {
    if (interpretation.HasExtension(Planning::planning)) {
      AppendDebug(
          "A planning interpretation with the requested intent was not found. Returning the "
          "first planning interpretation.",
          debug_log);
      return &interpretation.GetExtension(Planning::planning);
    }
  }
  // The list has entries, but none carries the planning extension.
  AppendDebug("No valid planning interpretation available.", debug_log);
  return nullptr;
}

// Returns a reference, not a copy, so params must outlive its use. Null params give the shared
// default message, which spares callers a null check.
const volumbrex::AndroidNativeActionStatus& NativeStatus(const orvun::ActionConverterParams* params) {
  return params == nullptr ? volumbrex::AndroidNativeActionStatus::default_instance()
                           : params->action_input().android_native_action_status();
}

bool IsSupported(volumbrex::AndroidNativeActionStatus::ActionStatus status) {
  return status == volumbrex::AndroidNativeActionStatus::SUPPORTED;
}

// Appends without looking for an existing extra of the same key, so adding a key twice leaves two
// entries. The value is taken by value and moved in, so callers can hand over a temporary cheaply.
void AddBundleExtra(const std::string& key, orvun::AndroidBundleKeyValue::Type type,
                    orvun::FormattedValue value, orvun::AndroidIntentExecutionInfo* intent) {
  orvun::AndroidBundleKeyValue* extra = intent->add_extra();
  extra->set_key(key);
  extra->set_type(type);
  *extra->mutable_value() = std::move(value);
}

bool ApplyLeapmatPattern(const orvun::ActionConverterParams* params, bool follow_on,
                         orvun::ActionV2* action) {
  // All tests come before the first write, which is what lets a false result mean that the action
  // is unchanged.
  if (follow_on || !IsSupported(NativeStatus(params).background_tts_status())) return false;
  // Tested with HasExtension first because MutableExtension would create the extension on an
  // action that has none.
  if (!action->HasExtension(orvun::ModularAction::modular_action)) return false;
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  if (modular->user_intent_size() == 0) return false;
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  action->mutable_interaction_info()->set_tts_is_eligible_for_background(true);
  // Overwrites whatever confirmation each intent had, so intents must already be on the action
  // when this runs; ones added later keep their own setting.
  for (orvun::UserIntent& intent : *modular->mutable_user_intent()) {
    intent.set_required_confirmation(orvun::UserIntent::NONE);
  }
  return true;
}

// Bits that are already set survive: existing flags 5 with new flags 6 give 7.
void AddIntentFlags(int32_t flags, orvun::AndroidIntentExecutionInfo* info) {
  info->set_flags(info->flags() | flags);
}

bool ConvertDurationArgumentToTimeOfDay(const orvun::ActionConverterParams* params,
                                        const orvun::TimeDurationArgument* duration,
                                        orvun::TimeOfDayArgument* time_of_day) {
  // has_time_ms() separates a missing duration from an explicit 0 ms, which is still converted.
  // When this check fails, time_of_day is left untouched.
  if (duration == nullptr || time_of_day == nullptr || !duration->has_time_ms()) return false;
  return utils::ConvertTimeDurationToTimeOfDay(params, *duration, time_of_day);
}

// With *next_id at 7 the new argument gets id 7 and the counter moves to 8, so one counter can
// number a run of arguments. The returned pointer belongs to the action.
orvun::Argument* AddListItemArgument(orvun::ModularAction* action, int32_t* next_id,
                                     int32_t ui_type, int32_t label_id) {
  orvun::Argument* argument = action->add_argument();
  argument->set_id(*next_id);
  // Stops at the largest int32_t, because incrementing past it would be signed overflow, which is
  // undefined.
  if (*next_id < std::numeric_limits<int32_t>::max()) ++*next_id;
  if (ui_type != -1) argument->set_ve_ui_type(ui_type);
  if (label_id != 0) utils::SetMessageId(label_id, argument->mutable_label_l10n());
  return argument;
}

// | modality              | what is set                                                |
// | DEFAULT, WATCH        | display; the default spoken prompt only when multi-modal   |
// |                       | opt-in speech is SUPPORTED                                 |
// | EYES_FREE, AT_HOME    | the eyes-free spoken prompt                                |
// | EYES_FREE_NAVIGATING  | the navigating spoken prompt                               |
// | CAR                   | the car spoken prompt                                      |
// | other values          | nothing                                                    |
void FillOptInResourceSet(int32_t display_id, int32_t default_tts_id, int32_t eyes_free_tts_id,
                          int32_t navigating_tts_id, int32_t car_tts_id, int tts_modality,
                          const volumbrex::ActionInput& action_input,
                          orvun::ResourceSet* resource_set) {
  switch (tts_modality) {
    case Modality::DEFAULT:
    case Modality::WATCH:
      utils::SetMessageId(display_id, resource_set->mutable_display_prompt());
      // The display prompt is written in any case here; the spoken one is added only for a client
      // that reports support for both together.
      if (action_input.android_native_action_status()
              .opt_in_requirements_multi_modal_tts_status() ==
          volumbrex::AndroidNativeActionStatus::SUPPORTED) {
        utils::SetMessageId(default_tts_id, resource_set->mutable_vocalized_prompt());
      }
      return;
    case Modality::EYES_FREE:
    case Modality::AT_HOME:
      utils::SetMessageId(eyes_free_tts_id, resource_set->mutable_vocalized_prompt());
      return;
    case Modality::EYES_FREE_NAVIGATING:
      utils::SetMessageId(navigating_tts_id, resource_set->mutable_vocalized_prompt());
      return;
    case Modality::CAR:
      utils::SetMessageId(car_tts_id, resource_set->mutable_vocalized_prompt());
      return;
    // Nothing is written, but a caller that passed mutable_resource_set() has already made the
    // field present, so the requirement then holds an empty set.
    default:
      return;
  }
}

void FillNotEligibleOptInResourceSet(int tts_modality, const volumbrex::ActionInput& action_input,
                                     orvun::ResourceSet* resource_set) {
  // One spoken id fills all four spoken slots, so the modality only decides which kinds of prompt
  // appear: CAR gets speech alone, and WATCH gets the display text plus speech if the client
  // supports both.
  constexpr int32_t kTts = Message::GENERIC_NOT_ELIGIBLE_FOR_REQUIRED_OPT_IN_TTS;
  FillOptInResourceSet(Message::GENERIC_NOT_ELIGIBLE_FOR_REQUIRED_OPT_IN_DISPLAY, kTts, kTts, kTts,
                       kTts, tts_modality, action_input, resource_set);
}

void AddCallDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                       const volumbrex::ActionInput& action_input,
                                       orvun::ModularAction* action) {
  AddDeviceInfoRequirement(kCallIds, params, action_input, action);
}

void FillSmsDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                       const volumbrex::ActionInput& action_input,
                                       orvun::Requirement* requirement) {
  // On any of these nulls the requirement keeps whatever the caller put in it; not even its type
  // is set.
  if (requirement == nullptr || params == nullptr || params->client_opt_in_context == nullptr) {
    return;
  }
  FillDeviceInfoRequirement(kSmsIds, *params, *params->client_opt_in_context, action_input,
                            requirement);
}

void AddEmailDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                        const volumbrex::ActionInput& action_input,
                                        orvun::ModularAction* action) {
  AddDeviceInfoRequirement(kEmailIds, params, action_input, action);
}

void AddChatDeviceInfoOptInRequirement(const orvun::ActionConverterParams* params,
                                       const volumbrex::ActionInput& action_input,
                                       orvun::ModularAction* action) {
  AddDeviceInfoRequirement(kChatIds, params, action_input, action);
}

void AddActionHistoryOptInRequirement(const orvun::ActionConverterParams* params,
                                      const volumbrex::ActionInput& action_input,
                                      orvun::ModularAction* action) {
  orvun::Requirement* requirement = action->add_requirement();
  requirement->set_type(orvun::Requirement::WEB_AND_APP_HISTORY);
  // No eligibility test is made here. Without params the modality is passed as 0, and the switch
  // in FillOptInResourceSet decides what that yields.
  FillResourceSet(kActionHistoryIds, params == nullptr ? 0 : params->tts_modality, action_input,
                  requirement->mutable_resource_set());
}

}  // namespace productivity_utils
}  // namespace actions
}  // namespace quality
