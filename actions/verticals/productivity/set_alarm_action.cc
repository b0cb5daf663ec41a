/*
 * Turns a parsed request for an alarm into a modular action: typed arguments, Android SET_ALARM
 * intents, prompts and the dialog state for the next turn. Time, label, recurrence and app choice
 * come from a planning parse or are read back from the previous turn's action, and follow-on
 * parses are then merged on top. time_status_ and recurrence_needs_days_ are the shared state:
 * UpdateFlags derives from them whether to execute or to wait for an answer, and the prompt and
 * dialog code picks its messages from them. Arguments must be initialized before the dialog turn
 * intent is finalized, and AddFollowOnInteractionInfo gives that intent away as its last step.
 */
#include "actions/verticals/productivity/set_alarm_action.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/set_alarm_dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"

namespace quality {
namespace actions {
namespace {

using ::quality::actions::productivity_utils::AddBundleExtra;
using ::quality::actions::productivity_utils::IsSupported;
using ::quality::actions::productivity_utils::NativeStatus;
using ::nlp_semantic_parsing::models::Recurrence;
using ::nlp_semantic_parsing::models::planning::Anchor;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::nlp_semantic_parsing::models::planning::PlanningDelta;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::SetAlarmPromptIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Parameter = ::orvun::FormattedParameter;
using Status = ::volumbrex::AndroidNativeActionStatus;

// 24 * 60 * 60 * 1000 milliseconds, the limit ValidateAlarmTime sets for one-time alarms.
constexpr int64_t kDayMs = 86400000;
// These names go into the dialog turn intent as user turn features: the first whenever the intent
// is finalized, the others when a parse changes the matching argument.
constexpr char kUnprompted[] = "SetAlarm-Unprompted";
constexpr char kUpdatedTime[] = "SetAlarm-Updated-Time";
constexpr char kUpdatedLabel[] = "SetAlarm-Updated-Label";
constexpr char kUpdatedRecurrence[] = "SetAlarm-Updated-Recurrence";
constexpr char kSetAlarmIntent[] = "android.intent.action.SET_ALARM";
constexpr char kShowAlarmsIntent[] = "android.intent.action.SHOW_ALARMS";
constexpr char kDeskClockPackage[] = "com.zarnex.android.deskclock";
constexpr char kClockHeaderImage[] = "/actions/immersive/drawable-xxxhdpi/header_clock.png";
constexpr int32_t kNewTaskFlag = 0x8000;

// A null debug drops the text. No newline is added, so callers put their own at the end.
void Log(absl::string_view text, std::string* debug) {
  if (debug != nullptr) absl::StrAppend(debug, text);
}


// The `every` oneof is unset or 1.
bool RepeatsOnce(const Recurrence& recurrence) {
  // "Every week" passes with no modifier or with every = 1, while "every 2 weeks" has every = 2
  // and fails, which sends ApplyRecurrence to its unsupported-type result. Other modifiers fail as
  // well.
  switch (recurrence.frequency_modifier_case()) {
    case Recurrence::FREQUENCY_MODIFIER_NOT_SET:
      return true;
    case Recurrence::kEvery:
      return recurrence.every() == 1;
    default:
      return false;
  }
}

orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

// An id of 0 leaves that prompt unset, so a set can be display-only, as the done state's prompt
// is.
orvun::ResourceSet MessageSet(int32_t display, int32_t vocalized) {
  orvun::ResourceSet set;
  if (display != 0) utils::SetMessageId(display, set.mutable_display_prompt());
  if (vocalized != 0) utils::SetMessageId(vocalized, set.mutable_vocalized_prompt());
  return set;
}

// NONE leaves the transformation field unset instead of writing it out; the label extra uses this
// to pass its text as it is.
Parameter ArgumentParameter(int32_t argument_id, Parameter::Transformation transformation) {
  Parameter parameter;
  parameter.set_argument_id(argument_id);
  if (transformation != Parameter::NONE) parameter.set_transformation(transformation);
  return parameter;
}

// A value the client fills in itself (the preferred app's name or package): it refers to
// no argument, so the parameter carries no argument id.
Parameter ConstantParameter(Parameter::Transformation transformation) {
  Parameter parameter;
  parameter.set_transformation(transformation);
  return parameter;
}

// The time as a short clock time.
Parameter ShortTimeParameter() {
  Parameter parameter = ArgumentParameter(SetAlarmAction::kTimeArgumentId,
                                          Parameter::FORMATTED_DATE_TIME);
  parameter.mutable_date_format()->set_content(orvun::DateFormat::TIME);
  parameter.mutable_date_format()->set_format(orvun::DateFormat::SHORT);
  return parameter;
}

// Asking for the mutable extension is enough to make it present. The message has no fields to fill
// here, and its presence is what marks the constraint as an is-set check.
void AddIsSetConstraint(int32_t argument_id, orvun::FormattedValue* value) {
  orvun::ArgumentConstraint* constraint = value->add_constraint();
  constraint->set_argument_id(argument_id);
  constraint->MutableExtension(orvun::IsSetArgumentConstraint::is_set_argument_constraint);
}

// "%1$s" over the time, or "%1$s<br>%2$s" over the time and the recurrence.
orvun::FormattedValue SecondaryText(bool with_recurrence) {
  // Parameters are positional: the time must be added first to land in %1$s and the recurrence
  // second for %2$s. Each one also gets an is-set constraint on its argument.
  orvun::FormattedValue value;
  value.set_string_value(with_recurrence ? "%1$s<br>%2$s" : "%1$s");
  *value.add_parameter() = ShortTimeParameter();
  AddIsSetConstraint(SetAlarmAction::kTimeArgumentId, &value);
  if (with_recurrence) {
    *value.add_parameter() =
        ArgumentParameter(SetAlarmAction::kRecurrenceArgumentId, Parameter::FORMATTED_RECURRENCE);
    AddIsSetConstraint(SetAlarmAction::kRecurrenceArgumentId, &value);
  }
  return value;
}

// Wraps a lone parameter with no format string around it, as the intent extras need.
orvun::FormattedValue ParameterValue(Parameter parameter) {
  orvun::FormattedValue value;
  *value.add_parameter() = std::move(parameter);
  return value;
}

// The view-alarms entry of the canceled and done states.
orvun::ExecutionInfo ViewAlarmsInfo() {
  orvun::ExecutionInfo info;
  utils::SetMessageId(Message::ALARM_VIEW_LABEL, info.mutable_label());
  info.set_ve_ui_type(7407);
  info.set_built_in_icon(orvun::PREFERRED_APP);
  // The package is a constant parameter and not a literal, so the entry follows whichever clock
  // app the client prefers.
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(&info);
  intent->set_action(kShowAlarmsIntent);
  *intent->mutable_pkg()->add_parameter() =
      ConstantParameter(Parameter::CONSTANT_PREFERRED_APP_PACKAGE);
  return info;
}

}  // namespace

// The action type has to be set here because AppSelectionByVoice looks its setting up by
// action_type(). The dialog turn intent is allocated at once because ApplyPlanning writes user
// turn features into it long before it is finalized.
SetAlarmAction::SetAlarmAction(const orvun::ActionConverterParams* params,
                               const Interpretation* interpretation,
                               const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      dialog_turn_intent_(std::make_unique<DialogTurnIntent>()) {
  set_action_type(orvun::SET_ALARM);
}

SetAlarmAction::~SetAlarmAction() = default;

// Missing converter parameters count as a normal, screen-based request.
bool SetAlarmAction::IsEyesFree() const {
  const orvun::ActionConverterParams* params = action_converter_params();
  return params != nullptr && utils::IsNonDefaultModality(params->tts_modality);
}

bool SetAlarmAction::AppSelectionByVoice() const {
  const orvun::ActionConverterParams* params = action_converter_params();
  return params != nullptr && utils::IsAppSelectionByVoiceEnabled(*params, action_type());
}

// Also true for a daily alarm, since SetDailyRecurrence stores that as a weekly pattern with seven
// days.
bool SetAlarmAction::HasWeekdays() const {
  return recurrence_.has_recurrence() && recurrence_.recurrence().weekly_pattern().week_day_size() > 0;
}

// ---------------------------------------------------------------------------------------
// Arguments from the parse

bool SetAlarmAction::InitializeArguments(std::string* debug) {
  // Makes repeated calls harmless: both ApplyParsesWithDialogState and GetActionV2Impl may ask for
  // initialization, and applying the parse twice would record its features again.
  if (initialized_) return true;
  const orvun::ActionConverterParams* params = action_converter_params();
  // Must be known before ApplyPlanning runs, because ApplyRecurrence rejects recurrences when it
  // is false. Null parameters leave recurrence unsupported.
  recurrence_supported_ = params != nullptr && params->action_input().enable_recurring_alarm();
  const Interpretation* parse = interpretation();
  // A planning parse wins over the previous action, and it counts as initialized even if nothing
  // in it could be used. The user is then prompted for what is missing.
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    ApplyPlanning(parse->GetExtension(Planning::planning), debug);
    Log("Initializing arguments from interpretation.\n", debug);
    initialized_ = true;
    return true;
  }
  // With neither a parse nor a previous action, initialized_ stays false, so a later call tries
  // again and FinalizeDialogTurnIntent declines to run.
  if (previous_action() == nullptr) return false;
  initialized_ = InitializeFromActionV2(*previous_action(), debug);
  return initialized_;
}

// Merges one parse into the current arguments and returns whether something changed. Values the
// parse doesn't mention are kept, which lets a follow-on answer such as "7 am" complete an alarm
// that already has a label.
bool SetAlarmAction::ApplyPlanning(const Planning& planning, std::string* debug) {
  bool changed = false;
  // Done ahead of the loop so that the time argument is editable even when no anchor supplies a
  // time.
  time_.mutable_render_info()->set_editable_by_touch(true);
  for (const Anchor& anchor : planning.anchor()) {
    // Anchors of other types don't say when the alarm should ring, so they are skipped.
    if (anchor.anchor_type() != Anchor::TRIGGER_START) continue;
    int status = 0;
    // Recurrence is tested first because such an anchor may hold a time too. "Every Monday at 7"
    // stores Monday here and then goes on to the time extraction below, without the 24-hour check.
    if (anchor.date().has_date_recurrence()) {
      status = ApplyRecurrence(anchor, debug);
      // A status of 0 alone doesn't prove a change: SetWeeklyRecurrence may have dropped the
      // pattern because of an unknown day.
      if (status == 0 && (recurrence_.has_recurrence() || recurrence_needs_days_)) changed = true;
    } else if (anchor.has_time() || anchor.has_date()) {
      status = ValidateAlarmTime(anchor);
    }
    // 0 means no objection and leaves the status alone, so it doesn't erase an error found on an
    // earlier anchor.
    if (status != 0) time_status_ = status;
    // The time is taken only while no error is recorded. The test treats the values from
    // kBeyond24Hours to kRecurrenceTypeUnsupported as one block of errors, so a new error status
    // has to lie inside that block, here and in UpdateFlags.
    if (anchor.has_time() && (time_status_ < kBeyond24Hours || time_status_ > kRecurrenceTypeUnsupported)) {
      if (ExtractAlarmTime(anchor, debug)) {
        time_status_ = kSet;
        utils::AddUserTurnFeature(kUpdatedTime, 1e8, dialog_turn_intent_.get());
        changed = true;
      }
    }
  }
  if (ApplyLabel(planning)) changed = true;
  // A spoken app name is kept only if it resolved to at least one package, because GetUserIntents
  // builds one execution entry from each package.
  if (AppSelectionByVoice() && planning.has_medium() && planning.medium().has_raw_text() &&
      planning.medium().package_size() > 0) {
    medium_ = planning.medium();
    Log(absl::StrCat("App name: ", medium_.raw_text(), "\n"), debug);
    for (const std::string& package : medium_.package()) {
      Log(absl::StrCat("Package: ", package, "\n"), debug);
    }
    changed = true;
  }
  UpdateFlags();
  return changed;
}

// Returns 0 when the recurrence was handled, which includes the case where the days still have to
// be asked for, or else the error status for time_status_.
int SetAlarmAction::ApplyRecurrence(const Anchor& anchor, std::string* debug) {
  // Cleared first, so that an answer naming the days ends the pending question. The weekly branch
  // below sets it again if days are still missing.
  recurrence_needs_days_ = false;
  if (!recurrence_supported_) {
    Log("Recurrence is unsupported on device\n", debug);
    return kRecurrenceUnsupportedOnDevice;
  }
  const Recurrence& parsed = anchor.date().date_recurrence();
  const bool once = RepeatsOnce(parsed);
  // A pattern with days is stored as it is: "every Monday and Friday" becomes a weekly recurrence
  // with those two days.
  if (parsed.has_weekly_pattern() && once) {
    SetWeeklyRecurrence(parsed, debug);
    utils::AddUserTurnFeature(kUpdatedRecurrence, 1e8, dialog_turn_intent_.get());
    return 0;
  }
  if (parsed.has_frequency() && once) {
    if (parsed.frequency() == Recurrence::DAILY) {
      SetDailyRecurrence();
      utils::AddUserTurnFeature(kUpdatedRecurrence, 1e8, dialog_turn_intent_.get());
      return 0;
    }
    // "Every week" names no day. The old recurrence is dropped and the flag makes the dialog ask
    // for days; this is a question and not an error, hence the 0.
    if (parsed.frequency() == Recurrence::WEEKLY || parsed.frequency() == Recurrence::UNKNOWN) {
      recurrence_.Clear();
      recurrence_needs_days_ = true;
      return 0;
    }
  }
  // Reached by recurrences such as "every 2 days" or a monthly one. Clearing keeps an earlier
  // recurrence from being shown next to the error prompt.
  recurrence_.Clear();
  Log(absl::StrCat("Unsupported recurrence type in anchor: ", anchor.DebugString(), "\n"), debug);
  return kRecurrenceTypeUnsupported;
}

void SetAlarmAction::SetWeeklyRecurrence(const Recurrence& parsed, std::string* debug) {
  recurrence_.Clear();
  telmark::tasks::Recurrence* recurrence = recurrence_.mutable_recurrence();
  recurrence->set_frequency(telmark::tasks::Recurrence::WEEKLY);
  // One day that the target enum doesn't know empties the whole recurrence, so a partial set of
  // days is not stored.
  for (int day : parsed.weekly_pattern().week_day()) {
    if (!telmark::tasks::Recurrence::Weekday_IsValid(day)) {
      // An unknown number read from the wire has no enum name; log the number.
      const std::string& name = Recurrence::Weekday_Name(static_cast<Recurrence::Weekday>(day));
      Log(absl::StrCat("Unsupported Recurrence::Weekday in anchor: ",
                       name.empty() ? absl::StrCat(day) : name, "\n"),
          debug);
      recurrence_.Clear();
      return;
    }
    // The day number is carried over unchanged from one enum to the other, so both must number the
    // weekdays alike.
    recurrence->mutable_weekly_pattern()->add_week_day(
        static_cast<telmark::tasks::Recurrence::Weekday>(day));
  }
}

// There is no separate daily form in the stored argument: "every day" is written as a weekly
// recurrence on all seven days, which fits the weekly-only constraint and the day-of-week extra.
void SetAlarmAction::SetDailyRecurrence() {
  recurrence_.Clear();
  telmark::tasks::Recurrence* recurrence = recurrence_.mutable_recurrence();
  recurrence->set_frequency(telmark::tasks::Recurrence::WEEKLY);
  // Relies on the enum running without gaps from MONDAY up to SUNDAY.
  for (int day = telmark::tasks::Recurrence::MONDAY; day <= telmark::tasks::Recurrence::SUNDAY; ++day) {
    recurrence->mutable_weekly_pattern()->add_week_day(
        static_cast<telmark::tasks::Recurrence::Weekday>(day));
  }
}

// Checks a one-time alarm against the 24-hour window and returns 0 if there is nothing to object
// to. At 10:00, "9 am tomorrow" is 23 hours away, or 82800000 ms, and passes. A distance of
// exactly 86400000 ms is already kBeyond24Hours, and a negative one is kInPast.
int SetAlarmAction::ValidateAlarmTime(const Anchor& anchor) const {
  const orvun::ActionConverterParams* params = action_converter_params();
  if (!(anchor.has_time() || anchor.has_date()) || params == nullptr ||
      anchor.date().has_date_recurrence()) {
    return 0;
  }
  int64_t ms = 0;
  std::string error;
  // A distance that can't be computed is not reported as an error here; whether the anchor yields
  // a usable time is left to ExtractAlarmTime.
  if (!utils::CalculateDurationMsFromAnchor(anchor, params, &ms, &error)) return 0;
  if (ms < 0) return kInPast;
  if (ms < kDayMs) return 0;
  // Tomorrow said after midnight: the calendar's tomorrow is more than a day away, but
  // the user means the coming morning.
  const nlp_semantic_parsing::DateTimeAnnotation& annotation = anchor.date().date_annotation();
  // At 01:00, "tomorrow at 9 am" computes to 32 hours, or 115200000 ms, but the local hour 1 is
  // below 4, so it is accepted and only the time of day is kept. The same words at 05:00 give 28
  // hours and are refused. Without a time zone the local hour is unknown and the exception doesn't
  // apply.
  if (absl::StrContains(annotation.raw_text(), "tomorrow") && annotation.has_date_type() &&
      annotation.date_type() == quality_qmend::DateAnnotations::TOMORROW &&
      !params->time_zone.empty()) {
    // The request's zone; one that fails to load is UTC (with GetTimeZone's warning).
    const absl::TimeZone zone = utils::GetTimeZone(params);
    if (zone.At(utils::GetCurrentTime(params)).cs.hour() < 4) return 0;
  }
  return kBeyond24Hours;
}

// Tries a clock time first and then a duration, so "in 20 minutes" becomes the time of day that
// far from the request. The first error is logged only when the duration fails to parse as well.
bool SetAlarmAction::ExtractAlarmTime(const Anchor& anchor, std::string* debug) {
  std::string error;
  if (utils::ExtractTimeFromAnchor(anchor, false, &time_, &error)) return true;
  orvun::TimeDurationArgument duration;
  if (!utils::ExtractDurationFromAnchor(anchor, &duration)) {
    if (!error.empty()) Log(absl::StrCat(error, "\n"), debug);
    return false;
  }
  return productivity_utils::ConvertDurationArgumentToTimeOfDay(action_converter_params(),
                                                                &duration, &time_);
}

bool SetAlarmAction::ApplyLabel(const Planning& planning) {
  // A subject that is present replaces the old label, even one set in an earlier turn; a parse
  // without a subject leaves the label as it was.
  if (!planning.has_subject()) return false;
  label_.set_value(planning.subject().raw_text());
  utils::AddUserTurnFeature(kUpdatedLabel, 1e8, dialog_turn_intent_.get());
  return true;
}

// Restores the state that GetArguments wrote in the previous turn. The purposes 8, 3 and 13 tested
// here must stay the same as those set there, or the values are lost between turns.
bool SetAlarmAction::InitializeFromActionV2(const orvun::ActionV2& previous, std::string* debug) {
  if (!previous.HasExtension(orvun::ModularAction::modular_action)) {
    Log(absl::StrCat("No ModularAction found in action_v2: ", previous.DebugString(), "\n"), debug);
    return false;
  }
  const orvun::ModularAction& modular = previous.GetExtension(orvun::ModularAction::modular_action);
  for (const orvun::Argument& argument : modular.argument()) {
    if (argument.purpose() == 8 &&
        argument.HasExtension(orvun::TimeOfDayArgument::time_of_day_argument)) {
      time_ = argument.GetExtension(orvun::TimeOfDayArgument::time_of_day_argument);
      // A previous turn that was still missing the time also wrote a time argument, only without a
      // local time. The status then stays kUnset and UpdateFlags keeps asking.
      if (time_.value().has_local_time()) time_status_ = kSet;
    } else if (argument.purpose() == 3 &&
               argument.HasExtension(orvun::StringArgument::string_argument)) {
      label_ = argument.GetExtension(orvun::StringArgument::string_argument);
    } else if (argument.purpose() == 13 &&
               argument.HasExtension(orvun::RecurrenceArgument::recurrence_argument)) {
      recurrence_ = argument.GetExtension(orvun::RecurrenceArgument::recurrence_argument);
      const orvun::ActionConverterParams* params = action_converter_params();
      // An empty recurrence argument can't tell "no recurrence" from "recurrence wanted, days
      // unknown". That difference travels in the in-focus prompt intent, where
      // FinalizeDialogTurnIntent stored it as recurrence_intended.
      if (params != nullptr) {
        const DialogTurnIntent* in_focus = utils::FindDialogTurnIntentByDriver(
            params->dialog_context().dialog_state(),
            dialog_manager::PresentedDialogTurnIntent::IN_FOCUS_SERVER);
        if (in_focus != nullptr &&
            in_focus->HasExtension(SetAlarmPromptIntent::set_alarm_prompt_intent)) {
          recurrence_needs_days_ =
              in_focus->GetExtension(SetAlarmPromptIntent::set_alarm_prompt_intent)
                  .recurrence_intended();
        }
      }
    }
  }
  utils::CopyProviderArgument(provider_.mutable_provider_argument(), modular);
  UpdateFlags();
  return true;
}

// Sets execute and the expected answer together, so that the action doesn't run while it waits for
// speech. It must be called after a change to the time status, the missing-days flag or the cancel
// state. Cancel, bailout and errors turn both off, a missing time or missing days asks, and the
// rest executes.
void SetAlarmAction::UpdateFlags() {
  if (cancel() || bail_out() || (time_status_ >= kBeyond24Hours && time_status_ <= kRecurrenceTypeUnsupported)) {
    expecting_spoken_response_ = false;
    set_execute(false);
  } else if (time_status_ == kUnset || recurrence_needs_days_) {
    expecting_spoken_response_ = true;
    set_execute(false);
  } else {
    expecting_spoken_response_ = false;
    set_execute(true);
  }
}

// ---------------------------------------------------------------------------------------
// Follow-on turns

bool SetAlarmAction::ApplyParsesWithDialogState(
    const dialog_manager::DialogState& dialog_state,
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  // Holds what the previous turn asked. Its features choose the branch below, and its counters are
  // read again when the new intent is finalized.
  previous_dialog_turn_intent_ = std::make_unique<DialogTurnIntent>();
  dialog_manager::FindFrameState(dialog_state, previous_dialog_turn_intent_.get());
  // The alarm so far has to be in place before the new parse is merged, and the implicit-delta
  // test below depends on the expecting_spoken_response_ that this computes.
  if (!initialized_) {
    InitializeArguments(debug);
    Log("Initializing modular arguments in ApplyParses()\n", debug);
  }
  bool prompted = false;
  bool provider_prompted = false;
  // The features on the previous intent record which question the user is answering: the app, the
  // time or the recurrence.
  for (const auto& feature : previous_dialog_turn_intent_->user_turn_feature()) {
    const std::string& name = feature.feature_name();
    if (name == kPromptedProviderFeature) provider_prompted = true;
    if (name == kPromptedProviderFeature || name == kPromptedTimeFeature ||
        name == kPromptedRecurrenceFeature) {
      prompted = true;
    }
  }
  // An answer to the app question goes to the provider helper alone, and planning parses in the
  // response are not looked at. The result is true even without a match, since the raised reprompt
  // count must lead to another turn.
  if (provider_prompted) {
    if (previous_action() != nullptr && !provider_.ApplyDialogCoreProviderParse(response, debug)) {
      Log("ApplyDelta for AppSelection resulted in NO updated Action.\n", debug);
      set_reprompt_count(previous_dialog_turn_intent_->reprompt_count() + 1);
    }
    // Cancelling the app choice cancels the alarm too. The flags are set directly because this
    // branch returns before UpdateFlags.
    if (provider_.dialog_state() == utils::ProviderHelper::CANCELLED) {
      set_cancel(true);
      set_execute(false);
      expecting_spoken_response_ = false;
    }
    return true;
  }

  bool updated = false;
  const Planning* planning =
      productivity_utils::GetTopPlanningInterpretationWithIntent(response, Planning::ALARM, debug);
  if (planning == nullptr) {
    Log("No planning parse found.\n", debug);
  } else if (planning->delta_size() == 0) {
    // A plain alarm parse with no delta is accepted only while an answer is awaited. After "set an
    // alarm", the reply "7 am" fills in the time; when nothing was asked, the same parse changes
    // nothing.
    if (planning->intent() == Planning::ALARM && expecting_spoken_response_) {
      Log("Using set-alarm parse as implicit delta.\n", debug);
      updated = ApplyPlanning(*planning, debug);
      if (updated) Log("Updated modular arguments from implicit delta.\n", debug);
    } else {
      Log("No delta, or other set-alarm parse, to apply from planning parse.\n", debug);
    }
  } else {
    Log(absl::StrCat("Found ", planning->delta_size(), " delta(s).\n"), debug);
    for (const PlanningDelta& delta : planning->delta()) {
      Log(absl::StrCat("Considering delta: ", delta.DebugString(), "\n"), debug);
      switch (delta.delta_type()) {
        case PlanningDelta::CANCEL:
          // A cancel that names a field, such as the label alone, is logged and ignored; one
          // without a field cancels the whole alarm.
          if (delta.field_type() == PlanningDelta::NOT_SPECIFIED) {
            set_cancel(true);
            set_execute(false);
            expecting_spoken_response_ = false;
            updated = true;
            Log("Applied CANCEL delta.\n", debug);
          } else {
            Log("Unsupported field type for CANCEL delta.\n", debug);
          }
          break;
        case PlanningDelta::SET:
          // The new values are in the planning message itself and not in the delta, so the whole
          // parse is applied.
          if (ApplyPlanning(*planning, debug)) {
            updated = true;
            Log("Updated modular arguments from parse.\n", debug);
          } else {
            Log("Did not update modular arguments from parse.\n", debug);
          }
          break;
        default:
          Log(absl::StrCat("Unsupported delta type: ", static_cast<int>(delta.delta_type()), "\n"),
              debug);
          break;
      }
    }
  }
  updated_ = updated_ || updated;
  Log(updated ? "ApplyParses resulted in updated Action.\n"
              : "ApplyParses resulted in NO updated Action.\n",
      debug);
  bool result = updated;
  // An answer that didn't help still counts as handled: the reprompt count goes up and the result
  // is true, so the question can be repeated.
  if (prompted && !updated) {
    MaybeIncrementRepromptCount(dialog_state, debug);
    result = true;
  }
  // Run last because the cancel state and the reprompt handling above may have changed what the
  // flags depend on.
  UpdateFlags();
  return result;
}

// ---------------------------------------------------------------------------------------
// The built action

std::vector<orvun::Argument> SetAlarmAction::GetArguments() {
  // The order is time, label, recurrence, and user intents, extras and prompts refer to these
  // entries by argument id. The time is included even when it is unknown, since it is the required
  // argument.
  std::vector<orvun::Argument> arguments;
  const bool new_ui = IsSupported(NativeStatus(action_converter_params()).new_vostrom_ui());
  orvun::Argument time;
  time.set_id(kTimeArgumentId);
  time.set_purpose(8);
  utils::SetMessageId(new_ui ? Message::REMINDER_TIME_LABEL : Message::ALARM_TIME_LABEL,
                      time.mutable_label_l10n());
  time.set_ve_ui_type(time_.value().has_local_time() ? 7402 : 7405);
  *time.MutableExtension(orvun::TimeOfDayArgument::time_of_day_argument) = time_;
  arguments.push_back(std::move(time));
  // An empty label is left out altogether; GetUserIntents and AddAlarmExtras make the same test,
  // so neither refers to an argument that isn't there.
  if (!label_.value().empty()) {
    orvun::Argument label;
    label.set_id(kLabelArgumentId);
    label.set_purpose(3);
    label.set_ve_ui_type(7403);
    utils::SetMessageId(Message::GENERIC_ACTION_LABEL_LABEL, label.mutable_label_l10n());
    *label.MutableExtension(orvun::StringArgument::string_argument) = label_;
    arguments.push_back(std::move(label));
  }
  // Depends on device support and not on whether a recurrence is set. The empty argument lets
  // InitializeFromActionV2 notice a recurrence whose days are still pending.
  if (recurrence_supported_) {
    orvun::Argument recurrence;
    recurrence.set_id(kRecurrenceArgumentId);
    recurrence.set_purpose(13);
    utils::SetMessageId(Message::REMINDER_RECURRENCE_LABEL, recurrence.mutable_label_l10n());
    recurrence.set_ve_ui_type(7219);
    *recurrence.MutableExtension(orvun::RecurrenceArgument::recurrence_argument) = recurrence_;
    arguments.push_back(std::move(recurrence));
  }
  return arguments;
}

void SetAlarmAction::FillSetAlarmLabel(orvun::ExecutionInfo* info) const {
  const orvun::ActionTime& local = time_.value().local_time();
  // Hour, minute and second must all be present for the "set alarm" label. A time lacking one of
  // them gets the label that continues in the preferred app.
  if (time_.value().has_local_time() && local.has_hour() && local.has_minute() && local.has_second()) {
    utils::SetMessageId(Message::ALARM_SET_LABEL, info->mutable_label());
    info->set_ve_ui_type(7404);
  } else {
    utils::SetMessageId(Message::CONTINUE_IN_APP_BUTTON_LABEL, info->mutable_label());
    *info->mutable_label()->add_parameter() =
        ConstantParameter(Parameter::CONSTANT_PREFERRED_APP_NAME);
    info->set_ve_ui_type(7406);
  }
}

void SetAlarmAction::AddAlarmExtras(bool skip_ui, orvun::AndroidIntentExecutionInfo* intent) const {
  using KeyValue = orvun::AndroidBundleKeyValue;
  // With SKIP_UI the clock app sets the alarm without showing its screen, so the client is told
  // not to expect one. Without it, the app opens for the user to edit.
  if (skip_ui) {
    orvun::FormattedValue yes;
    yes.set_bool_value(true);
    AddBundleExtra("android.intent.extra.alarm.SKIP_UI", KeyValue::BOOLEAN, std::move(yes), intent);
    intent->set_expect_external_app_ui(false);
  }
  // Hour and minute are references to the time argument and not fixed numbers. For 7:30 they
  // resolve to 7 and 30.
  AddBundleExtra("android.intent.extra.alarm.HOUR", KeyValue::INTEGER,
           ParameterValue(ArgumentParameter(kTimeArgumentId, Parameter::TIME_HOUR)), intent);
  AddBundleExtra("android.intent.extra.alarm.MINUTES", KeyValue::INTEGER,
           ParameterValue(ArgumentParameter(kTimeArgumentId, Parameter::TIME_MINUTE)), intent);
  if (!label_.value().empty()) {
    AddBundleExtra("android.intent.extra.alarm.MESSAGE", KeyValue::STRING,
             ParameterValue(ArgumentParameter(kLabelArgumentId, Parameter::NONE)), intent);
  }
  if (recurrence_supported_) {
    AddBundleExtra("android.intent.extra.alarm.DAYS", KeyValue::INTEGER_ARRAY_LIST,
             ParameterValue(
                 ArgumentParameter(kRecurrenceArgumentId, Parameter::RECURRENCE_DAY_OF_WEEK)),
             intent);
  }
}

// Shared by the execute entry, which skips the app's screen, and the edit entry, which shows it.
// The prober intent carries the same action as the real one.
void SetAlarmAction::FillSetAlarmExecutionInfo(bool skip_ui, orvun::ExecutionInfo* info) const {
  info->set_built_in_icon(orvun::CLOCK);
  FillSetAlarmLabel(info);
  orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
  productivity_utils::AddIntentFlags(kNewTaskFlag, intent);
  intent->set_action(kSetAlarmIntent);
  info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
      ->set_action(kSetAlarmIntent);
  AddAlarmExtras(skip_ui, intent);
}

void SetAlarmAction::AddSetAlarmExecutionInfosPerPackage(orvun::UserIntent* user_intent) const {
  // The entries share one fallback group, in the order in which the medium lists its packages.
  // They run without the app's screen.
  for (const std::string& package : medium_.package()) {
    orvun::ExecutionInfo* info = user_intent->add_execute_info();
    info->set_built_in_icon(orvun::CLOCK);
    info->set_fallback_group(1);
    FillSetAlarmLabel(info);
    orvun::AndroidIntentExecutionInfo* intent = IntentOf(info);
    intent->set_action(kSetAlarmIntent);
    intent->mutable_pkg()->set_string_value(package);
    AddAlarmExtras(true, intent);
    if (package == kDeskClockPackage && medium_.raw_text() == "Clock") {
      productivity_utils::AddIntentFlags(kNewTaskFlag, intent);
    }
  }
}

// Builds a single user intent holding the ways to set the alarm, the way to edit it, and what to
// show when it is canceled, done or failed.
std::vector<orvun::UserIntent> SetAlarmAction::GetUserIntents() {
  const orvun::ActionConverterParams* params = action_converter_params();
  const Status& status = NativeStatus(params);
  orvun::UserIntent intent;
  if (IsSupported(status.new_vostrom_ui())) {
    utils::SetMessageId(Message::ALARM_CARD_TITLE, intent.mutable_title());
    intent.mutable_android_preferred_app_info()->set_sticky_app_key("SetAlarm");
    utils::SetMessageId(Message::ALARM_SERVICE_SELECTION_TITLE_VOSTROM_UI,
                        intent.mutable_deprecated_service_selection_title_l10n());
    utils::SetMessageId(Message::ALARM_SERVICE_SELECTION_TITLE_VOSTROM_UI,
                        intent.mutable_service_selection_title());
  } else {
    utils::SetMessageId(Message::ALARM_SERVICE_SELECTION_TITLE,
                        intent.mutable_deprecated_service_selection_title_l10n());
    utils::SetMessageId(Message::ALARM_SERVICE_SELECTION_TITLE,
                        intent.mutable_service_selection_title());
  }
  intent.add_required_argument_id(kTimeArgumentId);
  intent.add_shown_argument_id(kTimeArgumentId);
  // Clock apps are handed weekdays only, so the client is told to limit recurrence edits to weekly
  // ones.
  if (recurrence_supported_) {
    intent.add_shown_argument_id(kRecurrenceArgumentId);
    orvun::ArgumentConstraint* constraint = intent.add_argument_constraint();
    constraint->set_argument_id(kRecurrenceArgumentId);
    constraint
        ->MutableExtension(orvun::RecurrenceArgumentConstraint::recurrence_argument_constraint)
        ->set_weekly_only(true);
  }
  if (!label_.value().empty()) intent.add_shown_argument_id(kLabelArgumentId);
  utils::SetMessageId(Message::GENERIC_ALARM_APP_NAME, intent.mutable_app_category_name_l10n());
  intent.set_required_confirmation(orvun::UserIntent::IMPLICIT);
  // An app named by voice replaces the general entry with entries bound to its packages; otherwise
  // the client resolves the app itself.
  if (medium_.has_raw_text() && medium_.package_size() > 0) {
    AddSetAlarmExecutionInfosPerPackage(&intent);
  } else {
    FillSetAlarmExecutionInfo(true, intent.add_execute_info());
  }
  FillSetAlarmExecutionInfo(false, intent.add_edit_info());

  *intent.mutable_canceled()->add_prompt() =
      MessageSet(Message::ALARM_CANCELED_SARNITH, Message::ALARM_CANCELED_TTS);
  *intent.mutable_canceled()->add_primary_execution_info() = ViewAlarmsInfo();

  // The order matters: error and uncertain_result are copied from done while it holds just the
  // buttons. The done prompt and the secondary text are added afterwards, so a failed alarm
  // doesn't show them.
  orvun::ExecutionState* done = intent.mutable_done();
  *done->add_primary_execution_info() = ViewAlarmsInfo();
  orvun::ExecutionInfo* launch = done->add_primary_execution_info();
  *launch = ViewAlarmsInfo();
  IntentOf(launch)->set_is_launch_intent(true);
  orvun::ExecutionInfo* new_alarm = done->add_primary_execution_info();
  utils::SetMessageId(Message::ALARM_NEW_LABEL, new_alarm->mutable_label());
  new_alarm->set_ve_ui_type(7578);
  new_alarm->set_built_in_icon(orvun::PREFERRED_APP);
  IntentOf(new_alarm)->set_action(kSetAlarmIntent);
  *intent.mutable_error() = *done;
  *intent.mutable_uncertain_result() = *done;
  *done->add_prompt() = MessageSet(Message::ALARM_DONE_SARNITH, 0);
  const bool repeated_texts = IsSupported(status.client_supports_repeated_secondary_display_text_status());
  // A client that takes several texts gets both the time-only and the time-with-recurrence
  // version, each with its is-set constraints. Otherwise one text is chosen now: for a time with a
  // recurrence that is "%1$s<br>%2$s", and without one just "%1$s".
  if (!repeated_texts || !recurrence_supported_) {
    *done->add_secondary_display_text() =
        SecondaryText(recurrence_.has_recurrence() && recurrence_supported_);
  } else {
    *done->add_secondary_display_text() = SecondaryText(false);
    *done->add_secondary_display_text() = SecondaryText(true);
  }
  // In hands-free use a chooser is of little help, so the intent names a fallback clock package
  // and allows falling back to the first app.
  if (params != nullptr && utils::IsHandsFreeModality(params->tts_modality)) {
    intent.mutable_android_preferred_app_info()->add_fallback_app_package(kDeskClockPackage);
    intent.mutable_android_preferred_app_info()->set_fallback_to_first_app(true);
  }
  intent.set_image_url(utils::HttpsUrl(utils::StaticContentHost(), kClockHeaderImage));
  std::vector<orvun::UserIntent> intents;
  intents.push_back(std::move(intent));
  return intents;
}

// Adds one undefined-argument prompt chosen by the time status. An error status explains what was
// wrong; kUnset and kSet both lead to the missing-time question, so that prompt is present even
// when the time is known.
void SetAlarmAction::AddTimeOrRecurrencePrompt(bool eyes_free,
                                               orvun::ActionPrompts* prompts) const {
  orvun::ArgumentPrompt* prompt = prompts->add_prompt();
  orvun::ResourceSet set;
  switch (time_status_) {
    case kBeyond24Hours:
      prompt->set_prompted_argument_id(kTimeArgumentId);
      set = MessageSet(Message::ALARM_TIME_ERROR_BEYOND_24_HOURS_SARNITH,
                       Message::ALARM_TIME_ERROR_BEYOND_24_HOURS_TTS);
      break;
    case kInPast:
      prompt->set_prompted_argument_id(kTimeArgumentId);
      set = MessageSet(Message::ALARM_TIME_ERROR_IN_PAST_SARNITH, Message::ALARM_TIME_ERROR_IN_PAST_TTS);
      break;
    case kRecurrenceUnsupportedOnDevice:
      prompt->set_prompted_argument_id(kRecurrenceArgumentId);
      set = MessageSet(Message::ALARM_RECURRENCE_UNSUPPORTED_ON_DEVICE_SARNITH,
                       Message::ALARM_RECURRENCE_UNSUPPORTED_ON_DEVICE_TTS);
      break;
    case kRecurrenceTypeUnsupported:
      prompt->set_prompted_argument_id(kRecurrenceArgumentId);
      set = MessageSet(Message::ALARM_RECURRENCE_TYPE_UNSUPPORTED_SARNITH,
                       Message::ALARM_RECURRENCE_TYPE_UNSUPPORTED_TTS);
      break;
    default:
      prompt->set_prompted_argument_id(kTimeArgumentId);
      set = MessageSet(Message::ALARM_MISSING_TIME_SARNITH,
                       eyes_free ? Message::ALARM_MISSING_TIME_EYES_FREE_TTS
                                 : Message::ALARM_MISSING_TIME_TTS);
      break;
  }
  *prompt->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
       ->add_resource_set() = std::move(set);
}

// Collects the prompts for this turn: performing, choosing an app by voice, a missing or refused
// value, and having no app. They are added whether or not the current state needs them.
orvun::ActionPrompts SetAlarmAction::GetPrompts() {
  orvun::ActionPrompts prompts;
  const bool eyes_free = IsEyesFree();
  const bool by_voice = AppSelectionByVoice();
  orvun::ResourceSet* perform = prompts.add_perform_set();
  // The newer interface speaks the time, so its message needs the time parameter to fill its
  // placeholder; the older message takes none.
  if (IsSupported(NativeStatus(action_converter_params()).new_vostrom_ui())) {
    utils::SetMessageId(Message::ALARM_PERFORM_TTS_WITH_TIME, perform->mutable_vocalized_prompt());
    *perform->mutable_vocalized_prompt()->add_parameter() = ShortTimeParameter();
  } else {
    utils::SetMessageId(Message::ALARM_PERFORM_TTS, perform->mutable_vocalized_prompt());
  }
  utils::SetMessageId(Message::ALARM_PERFORM_SARNITH, perform->mutable_display_prompt());

  utils::PromptSpec no_app;
  // An eyes-free user can't read the screen, so the no-app message is spoken there and displayed
  // otherwise.
  if (eyes_free) {
    no_app.vocalized_message_ids = {Message::ALARM_NO_DEFAULT_APP_EYES_FREE_TTS};
  } else {
    no_app.display_message_id = Message::ALARM_NO_APP_AVAILABLE_SARNITH;
  }
  utils::PromptSpec reprompt;
  provider_.AddAppSelectionByVoicePrompts(no_app, reprompt, kPromptedProviderFeature,
                                          by_voice ? 1 : 0, &prompts);

  AddTimeOrRecurrencePrompt(eyes_free, &prompts);

  orvun::ResourceSet* none = prompts.mutable_no_app_available_set();
  if (eyes_free) {
    utils::SetMessageId(Message::ALARM_NO_DEFAULT_APP_EYES_FREE_TTS, none->mutable_vocalized_prompt());
    // Eyes-free use ends the interaction here, as the user has no screen to go on with.
    none->set_interaction(orvun::ResourceSet::CANCEL);
  } else {
    utils::SetMessageId(Message::ALARM_NO_APP_AVAILABLE_SARNITH, none->mutable_display_prompt());
  }
  utils::PromptSpec selection;
  selection.display_message_id = Message::APP_SELECTION_SARNITH;
  selection.vocalized_message_ids = {Message::APP_SELECTION_TTS};
  provider_.AddProviderArgumentPrompts(no_app, selection, by_voice ? 1 : 0, &prompts);
  return prompts;
}

std::unique_ptr<orvun::ActionV2> SetAlarmAction::GetActionV2Impl(std::string* debug) {
  // A first turn may arrive without ApplyParsesWithDialogState having been called, so the
  // arguments are read here if that hasn't happened yet.
  if (!initialized_) InitializeArguments(debug);
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::SET_ALARM);
  action->mutable_metadata()->set_parsed_action_type(orvun::SET_ALARM);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(7400);
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  const Status& status = NativeStatus(action_converter_params());
  // Added after the alarm's own arguments, so the provider argument comes last in the list.
  provider_.MaybeAddProviderArgument(status, modular);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  *modular->mutable_prompts() = GetPrompts();

  // A follow-on turn is one that brought the previous turn's ActionV2.
  const bool follow_on = has_previous_action();
  orvun::InteractionInfo* interaction = action->mutable_interaction_info();
  // A follow-on turn on a device with recurrence support waits 3000 ms, or 3 seconds. Other turns
  // start from 0, and the pattern helper then works on the action, so the 0 has to be set before
  // that call.
  if (follow_on && recurrence_supported_) {
    interaction->set_suggested_delay_ms(3000);
  } else {
    interaction->set_suggested_delay_ms(0);
    if (productivity_utils::ApplyLeapmatPattern(action_converter_params(), follow_on,
                                                action.get())) {
      Log("Applied leapmat pattern to SetAlarm action successfully.", debug);
    }
  }
  if (AppSelectionByVoice()) GetOrCreateActionState()->AddCondition("APP_SELECTION_BY_VOICE_ENABLED");
  provider_.MaybeSetDeferredAttempts(reprompt_count(), action.get());
  // These four flags are written again in AddFollowOnInteractionInfo; the two places must agree.
  interaction->set_execute(execute());
  interaction->set_expecting_spoken_response(expecting_spoken_response_);
  interaction->set_is_follow_on(follow_on);
  interaction->set_cancel(cancel());
  return action;
}

void SetAlarmAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  // Has to come first, since it sets the resource key that the switch below turns into a prompted
  // field.
  FinalizeDialogTurnIntent();
  PromptBuilder* state = GetOrCreateActionState();
  if (HasResourceSetKey(*state)) {
    // The prompted fields 3, 13 and 8 are the same numbers as the purposes of the label,
    // recurrence and time arguments in GetArguments.
    switch (GetResourceSetKey(*state)) {
      case Key::SUBJECT_GET:
        interaction_info->add_prompted_argument_id(kLabelArgumentId);
        interaction_info->set_prompted_field(3);
        break;
      case Key::RECURRENCE_GET:
        interaction_info->add_prompted_argument_id(kRecurrenceArgumentId);
        interaction_info->set_prompted_field(13);
        break;
      case Key::TIME_GET:
        interaction_info->add_prompted_argument_id(kTimeArgumentId);
        interaction_info->set_prompted_field(8);
        break;
      default:
        break;
    }
  }
  // Error statuses use their own resource keys, which the switch above doesn't map. The list is
  // cleared first so that exactly one argument id is marked as prompted.
  if (time_status_ == kRecurrenceUnsupportedOnDevice || time_status_ == kRecurrenceTypeUnsupported) {
    interaction_info->clear_prompted_argument_id();
    interaction_info->add_prompted_argument_id(kRecurrenceArgumentId);
    interaction_info->set_prompted_field(13);
  } else if (time_status_ == kBeyond24Hours || time_status_ == kInPast) {
    interaction_info->clear_prompted_argument_id();
    interaction_info->add_prompted_argument_id(kTimeArgumentId);
    interaction_info->set_prompted_field(8);
  }
  if (AppSelectionByVoice()) {
    // First turn without an error: both a finished alarm and one still missing its time qualify.
    // In that case, or when no app choice has been applied yet, the client decides how to go on.
    const bool first_turn_complete =
        !has_previous_action() && (time_status_ == kUnset || time_status_ == kSet);
    if (provider_.dialog_state() == utils::ProviderHelper::NOTHING_APPLIED || first_turn_complete) {
      interaction_info->set_client_should_decide_interaction(true);
    }
  }
  interaction_info->set_execute(execute());
  interaction_info->set_expecting_spoken_response(expecting_spoken_response_);
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
  // Swapping hands the finished intent over without a copy and leaves this action with the state's
  // former content. Features added after this point would not reach the response.
  state->mutable_dialog_turn_intent()->Swap(dialog_turn_intent_.get());
}

// Picks the resource key and conditions for this turn's prompt and records in the dialog turn
// intent what was asked. ApplyParsesWithDialogState reads those features in the next turn to
// recognize the answer.
void SetAlarmAction::FinalizeDialogTurnIntent() {
  if (!initialized_) {
    LOG_EVERY_N(ERROR, 20) << "Trying to finalize dialog turn intent, but modular arguments "
                              "haven't been initialized. Returning early.\n";
    return;
  }
  DialogTurnIntent* dti = dialog_turn_intent_.get();
  utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
  PromptBuilder* state = GetOrCreateActionState();
  // Bailout is tested before cancel, and both return early, so the counters and prompt features
  // below are left out once the dialog is over.
  if (bail_out()) {
    state->SetKey(Key::ACTION_BAILOUT);
    return;
  }
  if (cancel()) {
    state->SetKey(Key::ACTION_CANCELED);
    return;
  }
  if (provider_.dialog_state() != utils::ProviderHelper::NOTHING_APPLIED) {
    state->SetNumberOfAttempts(reprompt_count());
  }
  dti->set_reprompt_count(reprompt_count());
  // The confirmation count is carried over unchanged, because the new intent would otherwise start
  // again without it.
  if (previous_dialog_turn_intent_ != nullptr) {
    dti->set_confirmation_count(previous_dialog_turn_intent_->confirmation_count());
  }
  switch (time_status_) {
    case kUnset:
      // UpdateFlags pairs an unset time with an awaited answer, so leaving the switch here means
      // the two disagree, and the log message at the end reports it.
      if (!expecting_spoken_response_) break;
      state->SetKey(Key::TIME_GET);
      // Time is asked before days. "Wake me every week" first asks for the time; "7 am" then makes
      // the status kSet while recurrence_intended restores the missing-days flag, so the next
      // question is for the days. "Mondays" clears the flag and the alarm executes.
      if (recurrence_needs_days_) {
        state->AddCondition("SET_ALARM_ASK_TIME_FIRST");
        dti->MutableExtension(SetAlarmPromptIntent::set_alarm_prompt_intent)
            ->set_recurrence_intended(true);
      } else if (HasWeekdays()) {
        state->AddCondition("SET_ALARM_HAS_RECURRENCE");
      }
      utils::AddUserTurnFeature(kPromptedTimeFeature, 1e9, dti);
      return;
    case kSet:
      // The time is known, so a missing set of days is the one thing left to ask. Otherwise the
      // perform key is set, and its condition tells a repeating alarm from a one-time one.
      if (recurrence_needs_days_) {
        state->SetKey(Key::RECURRENCE_GET);
        dti->MutableExtension(SetAlarmPromptIntent::set_alarm_prompt_intent)
            ->set_recurrence_intended(true);
        utils::AddUserTurnFeature(kPromptedRecurrenceFeature, 1e9, dti);
      } else if (execute()) {
        state->SetKey(Key::ACTION_PERFORM);
        state->AddCondition(HasWeekdays() ? "SET_ALARM_HAS_RECURRENCE" : "SET_ALARM_HAS_TIME");
      }
      return;
    // The four error cases set a key but no prompted feature, so the next turn isn't treated as
    // the answer to a question.
    case kBeyond24Hours:
      state->SetKey(Key::TIME_ERROR_BEYOND_24_HOURS);
      return;
    case kInPast:
      state->SetKey(Key::TIME_ERROR_IN_PAST);
      return;
    case kRecurrenceUnsupportedOnDevice:
      state->SetKey(Key::RECURRENCE_ERROR_UNSUPPORTED_ON_DEVICE);
      return;
    case kRecurrenceTypeUnsupported:
      state->SetKey(Key::RECURRENCE_ERROR_TYPE_UNSUPPORTED);
      return;
    default:
      break;
  }
  LOG_EVERY_N(ERROR, 20)
      << "Unsupported alarm time_status_ value, or complete alarm has time_status_ as unset\n";
}

}  // namespace actions
}  // namespace quality
