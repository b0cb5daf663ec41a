#include "actions/verticals/productivity/set_timer_action.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Anchor;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::nlp_semantic_parsing::models::planning::PlanningDelta;
using ::quality::actions::productivity_utils::AddBundleExtra;
using ::quality::actions::productivity_utils::IsSupported;
using ::quality::actions::productivity_utils::NativeStatus;
using ::quality::dialog_manager::DialogTurnIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Parameter = ::orvun::FormattedParameter;

constexpr int64_t kDayMs = 86400000;
constexpr int kMaxLoggedInvalidDurations = 10;
constexpr char kUnprompted[] = "SetTimer-Unprompted";
constexpr char kSetTimerIntent[] = "android.intent.action.SET_TIMER";
constexpr char kClockHeaderImage[] = "/actions/immersive/drawable-xxxhdpi/header_clock.png";

void Log(absl::string_view text, std::string* debug) {
  if (debug != nullptr) absl::StrAppend(debug, text);
}

orvun::FormattedValue ParameterValue(int32_t argument_id, Parameter::Transformation transformation) {
  orvun::FormattedValue value;
  Parameter* parameter = value.add_parameter();
  parameter->set_argument_id(argument_id);
  parameter->set_transformation(transformation);
  return value;
}

orvun::ResourceSet MessageSet(int32_t display, int32_t vocalized) {
  orvun::ResourceSet set;
  if (display != 0) utils::SetMessageId(display, set.mutable_display_prompt());
  if (vocalized != 0) utils::SetMessageId(vocalized, set.mutable_vocalized_prompt());
  return set;
}

orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

}  // namespace

SetTimerAction::SetTimerAction(const orvun::ActionConverterParams* params,
                               const Interpretation* interpretation,
                               const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::SET_TIMER);
}

SetTimerAction::~SetTimerAction() = default;

void SetTimerAction::SetDurationMs(int64_t ms) {
  // ms - 1 in unsigned arithmetic: 0 and every negative length wrap above the bound.
  if (static_cast<uint64_t>(ms) - 1u <= static_cast<uint64_t>(kMaxDurationMs - 1)) {
    duration_.set_time_ms(ms);
    duration_status_ = kSet;
    return;
  }
  LOG_FIRST_N(ERROR, kMaxLoggedInvalidDurations) << "duration_ms is invalid duration: " << ms;
}

int SetTimerAction::ComputeDurationStatus(const Anchor& anchor, int64_t* ms) {
  std::string error;
  if (!utils::CalculateDurationMsFromAnchor(anchor, action_converter_params(), ms, &error)) {
    return kUnset;
  }
  int status = kUnset;
  if (*ms < 1) {
    status = kNotPositive;
  } else if (*ms >= kDayMs) {
    status = kBeyond24Hours;
  }
  if (!anchor.time().has_duration()) {
    orvun::TimeOfDayArgument scratch;
    if (utils::ExtractTimeFromAnchor(anchor, true, &scratch, &error) && status == kUnset) {
      status = kSet;
    }
  } else if (status == kUnset) {
    status = kSet;
  }
  updated_ = true;
  return status;
}

bool SetTimerAction::ApplyPlanning(const Planning& planning) {
  for (const Anchor& anchor : planning.anchor()) {
    if (anchor.anchor_type() != Anchor::TRIGGER_START) continue;
    int64_t ms = 0;
    duration_status_ = ComputeDurationStatus(anchor, &ms);
    if (duration_status_ == kSet) SetDurationMs(ms);
  }
  const orvun::ActionConverterParams* params = action_converter_params();
  if (duration_status_ == kUnset && params != nullptr &&
      params->action_input().has_default_timer_duration()) {
    // The argument carries the default length while the action still asks for one.
    SetDurationMs(static_cast<int64_t>(params->action_input().default_timer_duration()) * 1000);
    duration_status_ = kUnset;
  }
  return duration_status_ == kSet;
}

void SetTimerAction::InitializeFromActionV2(const orvun::ActionV2& previous, std::string* debug) {
  if (previous.HasExtension(orvun::ModularAction::modular_action)) {
    const orvun::ModularAction& modular =
        previous.GetExtension(orvun::ModularAction::modular_action);
    int64_t ms = 0;
    for (const orvun::Argument& argument : modular.argument()) {
      if (argument.purpose() == 11) {
        ms = argument.GetExtension(orvun::TimeDurationArgument::time_duration_argument).time_ms();
        break;
      }
    }
    utils::CopyProviderArgument(provider_.mutable_provider_argument(), modular);
    SetDurationMs(ms);
    return;
  }
  if (previous.HasExtension(orvun::SetAlarmAction::set_alarm_action)) {
    SetDurationMs(0);
    return;
  }
  Log(previous.DebugString(), debug);
}

void SetTimerAction::Initialize(std::string* debug) {
  if (initialized_) return;
  initialized_ = true;
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    ApplyPlanning(parse->GetExtension(Planning::planning));
  }
  if (previous_action() != nullptr) InitializeFromActionV2(*previous_action(), debug);
}

bool SetTimerAction::ApplyParsesWithDialogState(
    const dialog_manager::DialogState& dialog_state,
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  Initialize(debug);
  const bool updated_before = updated_;
  const Planning* planning =
      productivity_utils::GetTopPlanningInterpretationWithIntent(response, Planning::TIMER, debug);
  bool applied = false;
  if (planning == nullptr) {
    Log("No planning parse in AnalyzerResponse.\n", debug);
  } else {
    Log(absl::StrCat("Found ", planning->delta_size(), " delta(s).\n"), debug);
    for (const PlanningDelta& delta : planning->delta()) {
      if (delta.delta_type() == PlanningDelta::SET && ApplyPlanning(*planning)) {
        Log("Applied SET delta to action.\n", debug);
        Log(absl::StrCat("Duration in milliseconds = ", duration_.time_ms(), ".\n"), debug);
        applied = true;
        break;
      }
    }
    if (!applied) {
      for (const PlanningDelta& delta : planning->delta()) {
        if (delta.delta_type() == PlanningDelta::CANCEL &&
            delta.field_type() == PlanningDelta::NOT_SPECIFIED) {
          set_cancel(true);
          Log("Applied CANCEL delta to action.\n", debug);
          applied = true;
          break;
        }
      }
    }
    if (!applied && planning->intent() == Planning::TIMER && !updated_before &&
        ApplyPlanning(*planning)) {
      Log("Applied implicit delta to action.\n", debug);
      Log(absl::StrCat("Duration in milliseconds = ", duration_.time_ms(), ".\n"), debug);
      applied = true;
    }
    if (!applied) Log("No delta, or other set-timer parse, was applied successfully.\n", debug);
  }
  if (applied) {
    Log("ApplyParses resulted in updated Action.\n", debug);
    updated_ = true;
    return true;
  }
  Log("ApplyParses resulted in NO updated Action.\n", debug);
  DialogTurnIntent presented;
  dialog_manager::FindFrameState(dialog_state, &presented);
  for (const auto& feature : presented.user_turn_feature()) {
    if (feature.feature_name() == kPromptedTimeFeature) {
      if (!updated_) MaybeIncrementRepromptCount(dialog_state, debug);
      return true;
    }
  }
  return false;
}

bool SetTimerAction::FinalizeAction(std::string* debug) {
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    const Planning& planning = parse->GetExtension(Planning::planning);
    if (!planning.subject().raw_text().empty() && !planning.high_recall()) {
      Log("SetTimer action interpretation has a subject and is not high-recall. FinalizeAction "
          "returning false.\n",
          debug);
      return false;
    }
  }
  return true;
}

std::vector<orvun::Argument> SetTimerAction::GetArguments() {
  orvun::Argument argument;
  argument.set_id(kDurationArgumentId);
  argument.set_purpose(11);
  argument.set_ve_ui_type(7743);
  utils::SetMessageId(IsSupported(NativeStatus(action_converter_params()).new_vostrom_ui())
                          ? Message::DURATION_ARGUMENT_LABEL_VOSTROM_UI
                          : Message::DURATION_ARGUMENT_LABEL,
                      argument.mutable_label_l10n());
  orvun::TimeDurationArgument* duration =
      argument.MutableExtension(orvun::TimeDurationArgument::time_duration_argument);
  *duration = duration_;
  duration->mutable_render_info()->set_style(orvun::TimeDurationRenderInfo::STOPWATCH);
  duration->set_min_time_ms(1000);
  duration->set_max_time_ms(kDayMs);
  std::vector<orvun::Argument> arguments;
  arguments.push_back(std::move(argument));
  return arguments;
}

std::vector<orvun::UserIntent> SetTimerAction::GetUserIntents() {
  orvun::UserIntent intent;
  if (IsSupported(NativeStatus(action_converter_params()).new_vostrom_ui())) {
    utils::SetMessageId(Message::TIMER_CARD_TITLE, intent.mutable_title());
    intent.mutable_android_preferred_app_info()->set_sticky_app_key("SetTimer");
    utils::SetMessageId(Message::TIMER_SERVICE_SELECTION_TITLE_VOSTROM_UI,
                        intent.mutable_service_selection_title());
  } else {
    utils::SetMessageId(Message::TIMER_SERVICE_SELECTION_TITLE,
                        intent.mutable_service_selection_title());
  }
  intent.add_required_argument_id(kDurationArgumentId);
  intent.set_required_confirmation(orvun::UserIntent::IMPLICIT);

  orvun::ExecutionInfo start;
  start.set_built_in_icon(orvun::CLOCK);
  IntentOf(&start)->set_action(kSetTimerIntent);
  start.set_ve_ui_type(7744);
  orvun::ExecutionInfo view = start;
  utils::SetMessageId(Message::TIMER_VIEW_LABEL, view.mutable_label());
  AddBundleExtra("android.intent.extra.alarm.LENGTH", orvun::AndroidBundleKeyValue::INTEGER,
                 ParameterValue(kDurationArgumentId, Parameter::TIME_DURATION_SECONDS),
                 IntentOf(&start));
  utils::SetMessageId(Message::TIMER_START_LABEL, start.mutable_label());

  *intent.add_execute_info() = start;
  *intent.add_edit_info() = start;
  *intent.mutable_error()->add_primary_execution_info() = start;
  *intent.mutable_canceled()->add_prompt() =
      MessageSet(Message::TIMER_CANCELED_SARNITH, Message::TIMER_CANCELED_TTS);
  *intent.mutable_canceled()->add_primary_execution_info() = view;

  orvun::ExecutionState* done = intent.mutable_done();
  *done->add_prompt() = MessageSet(Message::TIMER_DONE_SARNITH, 0);
  orvun::ExecutionInfo* launch = done->add_primary_execution_info();
  *launch = view;
  orvun::AndroidIntentExecutionInfo* launch_intent = IntentOf(launch);
  Parameter* package = launch_intent->mutable_pkg()->add_parameter();
  package->set_transformation(Parameter::CONSTANT_PREFERRED_APP_PACKAGE);
  launch_intent->set_is_launch_intent(true);
  *done->add_secondary_display_text() =
      ParameterValue(kDurationArgumentId, Parameter::FORMATTED_TIME_DURATION);
  *intent.mutable_uncertain_result() = *done;
  intent.set_image_url(utils::HttpsUrl(utils::StaticContentHost(), kClockHeaderImage));
  std::vector<orvun::UserIntent> intents;
  intents.push_back(std::move(intent));
  return intents;
}

std::unique_ptr<orvun::ActionV2> SetTimerAction::GetActionV2Impl(std::string* debug) {
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::SET_TIMER);
  action->mutable_metadata()->set_parsed_action_type(orvun::SET_TIMER);
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  Initialize(debug);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(7742);
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(action_converter_params());
  provider_.MaybeAddProviderArgument(status, modular);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  *modular->mutable_prompts() = GetPrompts();
  if (IsSupported(status.use_productivity_modal_state_prompts_status())) {
    GetOrCreateActionState()->AddCondition("MODAL_STATE");
  }
  // A follow-on turn is one that brought the previous turn's ActionV2; only first turns are
  // confirmed in the background.
  if (productivity_utils::ApplyLeapmatPattern(action_converter_params(), has_previous_action(),
                                              action.get())) {
    Log("Applied leapmat pattern to SetTimer action successfully.", debug);
  }
  UpdateInteraction(action->mutable_interaction_info());
  return action;
}

void SetTimerAction::UpdateInteraction(orvun::InteractionInfo* interaction_info) {
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
  if (!cancel() && !bail_out() && duration_status_ != kBeyond24Hours &&
      duration_status_ != kNotPositive) {
    interaction_info->set_expecting_spoken_response(duration_status_ == kUnset);
    interaction_info->set_execute(duration_status_ != kUnset);
    set_execute(duration_status_ != kUnset);
  } else {
    interaction_info->set_expecting_spoken_response(false);
    interaction_info->set_execute(false);
    set_execute(false);
  }
}

void SetTimerAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  UpdateInteraction(interaction_info);
  PromptBuilder* state = GetOrCreateActionState();
  DialogTurnIntent* dti = state->mutable_dialog_turn_intent();
  utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
  if (cancel()) {
    state->SetKey(Key::ACTION_CANCELED);
    return;
  }
  if (bail_out()) {
    state->SetKey(Key::ACTION_BAILOUT);
    dti->set_reprompt_count(reprompt_count());
    return;
  }
  const orvun::ActionConverterParams* params = action_converter_params();
  switch (duration_status_) {
    case kUnset: {
      state->SetKey(Key::TIME_GET);
      interaction_info->add_prompted_argument_id(kDurationArgumentId);
      interaction_info->set_prompted_field(11);
      utils::AddUserTurnFeature(kPromptedTimeFeature, 1e9, dti);
      dti->set_reprompt_count(reprompt_count());
      state->SetNumberOfAttempts(reprompt_count());
      if (params != nullptr && utils::IsEyesFreeModality(params->tts_modality)) {
        interaction_info->set_client_should_decide_interaction(true);
        state->SetServerPromptPosition(orvun::StringFactoryInputAction::TOP);
      }
      return;
    }
    case kSet:
      state->SetKey(Key::ACTION_PERFORM);
      return;
    case kBeyond24Hours:
    case kNotPositive:
      state->SetKey(duration_status_ == kBeyond24Hours ? Key::TIME_ERROR_BEYOND_24_HOURS
                                                       : Key::TIME_ERROR_IN_PAST);
      interaction_info->add_prompted_argument_id(kDurationArgumentId);
      interaction_info->set_prompted_field(11);
      return;
    default:
      LOG_EVERY_N(ERROR, 20) << "Unsupported timer duration_status_ value, or complete timer has "
                                "time_status_ as unset\n";
  }
}

}  // namespace actions
}  // namespace quality
