/*
 * Builds the "add calendar event" action over one or more dialog turns. The constructor fills
 * title, date, start time, duration and location from a planning parse or, without one, from the
 * previous turn's ActionV2; ApplyParses then lets a follow-on answer change them, confirm or
 * cancel. FinalizeDialogTurnIntent chooses one prompt or assertion from that state, and
 * GetActionV2Impl assembles arguments, intents and prompts around it. The end of the event is
 * stored only as a duration from the start. The updated_ flag lets one parse at most be applied,
 * and follow-on parses must be applied before the action is built, because they set the fields
 * that steer the choice of prompt.
 */
#include "actions/verticals/productivity/add_calendar_event_action.h"

#include <tuple>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "base/logging.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/dialog_manager/proto/add_event_dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/logging_state.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/calendar.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_internal.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "re2/re2.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Anchor;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::nlp_semantic_parsing::models::planning::PlanningDelta;
using ::quality::actions::productivity_utils::IsSupported;
using ::quality::actions::productivity_utils::NativeStatus;
using ::quality::dialog_manager::AddEventAssertionIntent;
using ::quality::dialog_manager::AddEventPromptIntent;
using ::quality::dialog_manager::DialogTurnIntent;
using ::quality::dialog_manager::LoggingState;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Parameter = ::orvun::FormattedParameter;

constexpr char kCalendarHeaderImage[] = "/actions/immersive/drawable-xxxhdpi/header_calendar.png";
constexpr char kCalendarEventsUri[] = "content://com.android.calendar/events";
constexpr char kProberEventUri[] = "content://com.android.calendar/events/1234";

// Debug output is optional: a null target drops the line, so callers need no check of their own.
void Log(absl::string_view line, std::string* debug) {
  if (debug != nullptr) absl::StrAppend(debug, line, "\n");
}

// A partial date, such as a month and day without a year, does not count.
bool IsFullDate(const orvun::ActionDate& date) {
  return date.has_year() && date.has_month() && date.has_day();
}

// An hour written without an am marker ("5", "five o'clock").
bool HasAmMarker(const std::string& text) {
  // The static pattern is compiled on the first call and reused. The optional run of non-word
  // characters lets "a.m." match as "am" does, and the closing boundary keeps out words such as
  // "ample".
  static const RE2 kAmMarker("\\b[aA]\\W*[mM]\\b");
  return RE2::PartialMatch(text, kAmMarker);
}

// Tuples compare from left to right, so two clock times can be ordered directly: (17, 0, 0) is
// greater than (9, 30, 0) because the hours decide first.
std::tuple<int, int, int> ClockOf(const orvun::ActionTime& time) {
  return {time.hour(), time.minute(), time.second()};
}

Parameter ArgumentParameter(int32_t argument_id, Parameter::Transformation transformation) {
  Parameter parameter;
  parameter.set_argument_id(argument_id);
  // NONE is left unset instead of written out, so the field stays absent in the message.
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

Parameter DateTimeParameter(int32_t argument_id, orvun::DateFormat::Content content,
                            orvun::DateFormat::Format format) {
  Parameter parameter = ArgumentParameter(argument_id, Parameter::FORMATTED_DATE_TIME);
  parameter.mutable_date_format()->set_content(content);
  parameter.mutable_date_format()->set_format(format);
  return parameter;
}

// An id of 0 means "no prompt of this kind". The matching field is then not created at all, which
// lets callers switch off the spoken half by passing 0.
orvun::ResourceSet MessageSet(int32_t display, int32_t vocalized) {
  orvun::ResourceSet set;
  if (display != 0) utils::SetMessageId(display, set.mutable_display_prompt());
  if (vocalized != 0) utils::SetMessageId(vocalized, set.mutable_vocalized_prompt());
  return set;
}

void AddExtra(const std::string& key, orvun::AndroidBundleKeyValue::Type type, Parameter parameter,
              orvun::AndroidIntentExecutionInfo* intent) {
  orvun::FormattedValue value;
  *value.add_parameter() = std::move(parameter);
  productivity_utils::AddBundleExtra(key, type, std::move(value), intent);
}

// Creates the execution intent on first use and returns the same one afterwards, so callers can
// fill it in step by step.
orvun::AndroidIntentExecutionInfo* IntentOf(orvun::ExecutionInfo* info) {
  return info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
}

}  // namespace

AddCalendarEventAction::AddCalendarEventAction(const orvun::ActionConverterParams* params,
                                               const Interpretation* interpretation,
                                               const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action),
      now_(utils::GetCurrentTime(params)),
      dti_(std::make_unique<DialogTurnIntent>()),
      previous_dti_(std::make_unique<DialogTurnIntent>()) {
  set_name("AddCalendarEvent");
  set_action_type(orvun::ADD_CALENDAR_EVENT);
  // A parse that is present but holds no planning data ends the setup here: the account, the
  // feature flags and the previous action are not read. A null parse goes on, since that is the
  // case in which the previous action supplies the values.
  if (interpretation != nullptr && !interpretation->HasExtension(Planning::planning)) return;
  if (params != nullptr) account_ = absl::AsciiStrToLower(params->display_email);
  // There is no debug target yet during construction, so the lines written by Initialize are
  // dropped.
  std::string discarded;
  Initialize(&discarded);
}

AddCalendarEventAction::~AddCalendarEventAction() = default;

// ---------------------------------------------------------------------------------------
// Filling the arguments

void AddCalendarEventAction::Initialize(std::string* debug) {
  const orvun::ActionConverterParams* params = action_converter_params();
  // Both feature flags are read before any argument is filled, because the filling code checks
  // them to decide whether to take a duration or a location and which default length applies.
  end_time_enabled_ = params != nullptr && params->action_input().enable_add_calendar_event_end_time();
  if (end_time_enabled_) {
    // Recorded in the turn intent as well, where FinalizeDialogTurnIntent reads it to word the
    // start time prompt.
    dti_->MutableExtension(AddEventPromptIntent::add_event_prompt_intent)
        ->set_is_end_time_enabled(true);
  }
  Log(end_time_enabled_ ? "Enable end-time for add calendar event action."
                        : "Disable end-time for add calendar event action.",
      debug);
  location_enabled_ = params != nullptr && params->action_input().enable_add_calendar_event_location();
  Log(location_enabled_ ? "Enable location for add calendar event action."
                        : "Disable location for add calendar event action.",
      debug);
  const Interpretation* parse = interpretation();
  // A planning parse wins over the previous action; the two are never merged here.
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    FillModularArgumentsFromInterp(parse->GetExtension(Planning::planning), debug);
    Log("Initializing arguments from interpretation.", debug);
    // Set after the fill, not before, because FillModularArgumentsFromInterp returns at once when
    // the flag is up. From here on ApplyParses leaves the action as it is. The branch for the
    // previous action does not raise the flag, so a follow-on parse can still be applied there.
    updated_ = true;
  } else if (previous_action() != nullptr) {
    Log("Initializing arguments from previous action_v2.", debug);
    InitializeFromActionV2(*previous_action());
  }
}

bool AddCalendarEventAction::FillModularArgumentsFromInterp(const Planning& planning,
                                                            std::string* debug) {
  // Guards against a second parse overwriting the first. It reports true because the action does
  // hold an update, even though this call added nothing.
  if (updated_) {
    Log("FillModularArgumentsFromInterp called but action is already updated.", debug);
    return true;
  }
  bool changed = false;
  std::string error;
  // Anchors are handled in parse order and a later one overwrites the same field. One start anchor
  // may supply time, location, duration and date together, so its checks are independent and not
  // alternatives.
  for (const Anchor& anchor : planning.anchor()) {
    if (anchor.anchor_type() == Anchor::EVENT_START || anchor.anchor_type() == Anchor::TRIGGER_START) {
      if (anchor.has_time() && utils::ExtractTimeFromAnchor(anchor, false, &start_time_, &error)) {
        const auto& annotation = anchor.time().time_annotation();
        // Without a local time this reads as 0, which is inside the afternoon range, so the
        // condition below tests for the local time as well.
        const int hour = start_time_.value().local_time().hour();
        // An early hour without "am" is read as the afternoon ("at 5" is 17:00).
        if (start_time_.value().has_local_time() && !anchor.time().has_time() &&
            annotation.time_type() != quality_qmend::TimeAnnotations::MORNING && hour >= 0 &&
            hour <= 6 && !HasAmMarker(annotation.raw_text())) {
          // Only hours 0 to 6 get here, so the result lies between 12 and 18. An hour of 7 is kept
          // as spoken.
          start_time_.mutable_value()->mutable_local_time()->set_hour(hour + 12);
        }
        utils::AddUserTurnFeature("AddCalendarEvent-Updated-StartTime", 1e8, dti_.get());
        changed = true;
      }
      if (location_enabled_ && anchor.has_location() && anchor.location().has_raw_text()) {
        location_.set_value(anchor.location().raw_text());
        changed = true;
      }
      // With end times disabled a spoken length is ignored, and SetDefaultDuration supplies the
      // fixed one.
      if (end_time_enabled_ && utils::ExtractDurationFromAnchor(anchor, &duration_)) changed = true;
      if (utils::ExtractDateFromAnchor(anchor, &start_date_, &error)) {
        utils::AddUserTurnFeature("AddCalendarEvent-Updated-StartDate", 1e8, dti_.get());
        changed = true;
      }
    } else if (anchor.anchor_type() == Anchor::TRIGGER_END && (anchor.has_time() || anchor.has_date())) {
      orvun::DateArgument end_date;
      // Cleared on failure, so that a half-filled date cannot pass for a given end date in
      // SetEndTime.
      if (!utils::ExtractDateFromAnchor(anchor, &end_date, &error)) end_date.Clear();
      // An end date without an end time changes nothing. SetEndTime measures from the start known
      // at this point, so start anchors earlier in the parse are taken into account.
      if (anchor.has_time()) {
        orvun::TimeOfDayArgument end_time;
        if (utils::ExtractTimeFromAnchor(anchor, false, &end_time, &error) &&
            SetEndTime(end_time, end_date)) {
          utils::AddUserTurnFeature("AddCalendarEvent-Updated-EndTime", 1e8, dti_.get());
          changed = true;
        }
      }
    }
  }
  // These run after all anchors, because a date or a length may come from any of them and the
  // defaults may only fill what is still open.
  SetDateFromTime();
  SetDefaultDuration();
  if (planning.has_subject() && planning.subject().has_raw_text()) {
    title_.set_value(planning.subject().raw_text());
    utils::AddUserTurnFeature("AddCalendarEvent-Updated-Title", 1e8, dti_.get());
    changed = true;
  }
  UpdatePromptingFlag();
  // Defaults alone do not count as a change. A follow-on parse that carries nothing usable is thus
  // reported as not applied and can lead to a reprompt.
  return changed;
}

// Turns an end time into start plus duration, working out whichever dates were not given. All work
// is done on local copies, so a false result leaves the members as they were. For example, 22:00
// to 01:00 without any dates takes the start date from now_, puts the end on the following day and
// stores 10,800,000 ms.
bool AddCalendarEventAction::SetEndTime(const orvun::TimeOfDayArgument& end_time,
                                        const orvun::DateArgument& end_date_argument) {
  if (!end_time.value().has_local_time()) return false;
  const orvun::ActionTime& end = end_time.value().local_time();
  orvun::TimeOfDayArgument start = start_time_;
  // With an end but no start, the start is taken to be kHourMs earlier. If that cannot be
  // computed, the end is rejected.
  if (!HasStartTime() && !utils::SubtractMillisecondsFromTimeOfDay(end, kHourMs, &start)) {
    return false;
  }
  const orvun::ActionTime& begin = start.value().local_time();
  // Equal times do not count as crossing midnight; with no end date given they fall on the same
  // day and give a length of zero.
  const bool start_after_end = ClockOf(begin) > ClockOf(end);
  // A date argument can hold its date in two places; the one inside value() is preferred.
  const orvun::ActionDate& given_end = end_date_argument.value().has_date()
                                           ? end_date_argument.value().date()
                                           : end_date_argument.date();
  const bool end_date_set = IsFullDate(given_end);
  orvun::ActionDate start_date;
  // A known start date is kept as it is. Otherwise it follows from the end: for an end on 10 May
  // at 01:00 and a start at 22:00 it is 9 May, and for a start at 00:30 it is 10 May. Only when
  // neither date is known does the current time decide.
  if (IsStartDateSet()) {
    start_date = start_date_.value().has_date() ? start_date_.value().date() : start_date_.date();
  } else if (!end_date_set) {
    utils::FillMissingDate(now_, &begin, &start_date);
  } else if (start_after_end) {
    utils::AddDaysToDate(given_end, -1, &start_date);
  } else {
    start_date = given_end;
  }
  orvun::ActionDate end_date;
  if (end_date_set) {
    end_date = given_end;
  } else if (start_after_end) {
    utils::AddDaysToDate(start_date, 1, &end_date);
  } else {
    end_date = start_date;
  }
  // Last check before anything is written; a date with a missing part would make the difference
  // below meaningless.
  if (!IsFullDate(start_date) || !IsFullDate(end_date)) return false;
  // From here on the members change together. The date goes into both places of the argument,
  // because readers may look at either one.
  start_time_ = start;
  *start_date_.mutable_date() = start_date;
  *start_date_.mutable_value()->mutable_date() = start_date;
  duration_.set_time_ms(utils::GetDifferenceInMilliseconds(start_date, begin, end_date, end));
  return true;
}

// Does nothing without a start time, so a date is not invented for an event that has no time yet.
// The date is completed inside value() and then copied to the outer field, which keeps the two
// equal.
void AddCalendarEventAction::SetDateFromTime() {
  if (!HasStartTime()) return;
  orvun::ActionDate* date = start_date_.mutable_value()->mutable_date();
  utils::FillMissingDate(now_, &start_time_.value().local_time(), date);
  *start_date_.mutable_date() = *date;
}

void AddCalendarEventAction::SetDefaultDuration() {
  // With end times disabled the length is overwritten on each call, whatever was there. With them
  // enabled, the default only fills a gap, and only once there is a start time to measure from;
  // until then the duration stays unset.
  if (!end_time_enabled_ || (HasStartTime() && !duration_.has_time_ms())) {
    duration_.set_time_ms(kHourMs);
  }
}

void AddCalendarEventAction::UpdatePromptingFlag() {
  // Derived from the three flags, so it has to be worked out again after any of them changes. The
  // CONFIRM and CANCEL branches set the result directly instead.
  expecting_spoken_response_ = !execute() && !cancel() && !bail_out();
}

// Reads the previous turn back from either of two forms: the dedicated calendar event extension,
// which is tried first, or the modular action that GetActionV2Impl writes. If neither is present,
// it returns false before any field or flag is touched.
bool AddCalendarEventAction::InitializeFromActionV2(const orvun::ActionV2& action) {
  if (action.HasExtension(orvun::AddCalendarEventAction::add_calendar_event_action) &&
      action.GetExtension(orvun::AddCalendarEventAction::add_calendar_event_action)
          .has_calendar_event()) {
    const orvun::CalendarEvent& event =
        action.GetExtension(orvun::AddCalendarEventAction::add_calendar_event_action).calendar_event();
    // An unspecified time is skipped, so the start time stays unset and is asked for instead of
    // being taken as midnight.
    if (!event.start_time().time_unspecified()) {
      *start_time_.mutable_value()->mutable_local_time() = event.start_time().time();
    }
    if (event.start_time().has_date()) {
      *start_date_.mutable_date() = event.start_time().date();
      *start_date_.mutable_value()->mutable_date() = event.start_time().date();
    }
    // The end is converted to a length, which needs a date on both sides; without them the default
    // length applies below.
    if (!event.end_time().time_unspecified() && event.start_time().has_date() &&
        event.end_time().has_date()) {
      duration_.set_time_ms(utils::GetDifferenceInMilliseconds(
          event.start_time().date(), event.start_time().time(), event.end_time().date(),
          event.end_time().time()));
    }
    if (event.has_summary()) title_.set_value(event.summary());
  } else if (action.HasExtension(orvun::ModularAction::modular_action)) {
    for (const orvun::Argument& argument :
         action.GetExtension(orvun::ModularAction::modular_action).argument()) {
      // These purpose numbers are the ones GetArguments writes: 12 for the start time, 10 for the
      // date, 11 for the duration, 3 for the title and 9 for the location. Changing one there
      // without changing it here would silently lose that field on the next turn.
      switch (argument.purpose()) {
        case 12:
          // An argument whose payload is missing leaves the member alone instead of replacing it
          // with an empty one.
          if (argument.HasExtension(orvun::TimeOfDayArgument::time_of_day_argument)) {
            start_time_ = argument.GetExtension(orvun::TimeOfDayArgument::time_of_day_argument);
          }
          break;
        case 10:
          if (argument.HasExtension(orvun::DateArgument::date_argument)) {
            start_date_ = argument.GetExtension(orvun::DateArgument::date_argument);
          }
          break;
        case 11:
          if (argument.HasExtension(orvun::TimeDurationArgument::time_duration_argument)) {
            duration_ = argument.GetExtension(orvun::TimeDurationArgument::time_duration_argument);
          }
          break;
        case 3:
          if (argument.HasExtension(orvun::StringArgument::string_argument)) {
            title_ = argument.GetExtension(orvun::StringArgument::string_argument);
          }
          break;
        case 9:
          if (argument.HasExtension(orvun::StringArgument::string_argument)) {
            // Restored whether or not locations are enabled; GetArguments decides if it is written
            // out again.
            location_ = argument.GetExtension(orvun::StringArgument::string_argument);
          }
          break;
        default:
          break;
      }
    }
  } else {
    VLOG(2) << "No ModularAction or AddCalendarEventAction found in action_v2: "
            << action.ShortDebugString();
    return false;
  }
  // Same order as after a fresh parse, so a restored event meets the same rules: a start time
  // implies a date, and then a length.
  SetDateFromTime();
  SetDefaultDuration();
  // The old flags are kept apart from this action's own execute and cancel. An event cancelled
  // last turn does not start out cancelled now, but ApplyPlanningParse can still tell that it was.
  previous_cancelled_ = action.interaction_info().cancel();
  previous_executed_ = action.interaction_info().execute();
  UpdatePromptingFlag();
  return true;
}

bool AddCalendarEventAction::HasStartTime() const { return start_time_.value().has_local_time(); }

bool AddCalendarEventAction::IsStartDateSet() const {
  // When value() holds a date, that one decides, even if it is incomplete; the outer date is not
  // consulted as a fallback.
  if (start_date_.value().has_date()) return IsFullDate(start_date_.value().date());
  return IsFullDate(start_date_.date());
}

bool AddCalendarEventAction::IsTitleSet() const {
  // A title that carries generated_value metadata counts as set even with no plain value, so the
  // user is not asked for one.
  return title_.has_value() || title_.HasExtension(orvun::StringArgumentMetadata::generated_value);
}

// ---------------------------------------------------------------------------------------
// Follow-on turns

bool AddCalendarEventAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                         std::string* debug) {
  // True here means that the action already has its update, not that this response was used.
  if (updated_) {
    Log("ApplyParses called but action already updated.", debug);
    return true;
  }
  const orvun::ActionConverterParams* params = action_converter_params();
  // Without params an empty dialog state is used, so the lookup of the previous turn's intent
  // needs no null handling.
  const dialog_manager::DialogState& dialog_state =
      params == nullptr ? dialog_manager::DialogState::default_instance()
                        : params->dialog_context().dialog_state();
  dialog_manager::FindFrameState(dialog_state, previous_dti_.get());
  // The handlers reached from here keep the prompting flag right themselves, so the success path
  // returns without working it out again.
  updated_ = HandleFollowOnParse(response, debug);
  if (updated_) {
    Log("ApplyParses resulted in updated Action.", debug);
    return true;
  }
  Log("ApplyParses resulted in NO updated Action.", debug);
  // Nothing in the answer could be used, but the last turn had asked something. That is treated as
  // a failed answer: the same question is prepared again, the attempt is passed on for counting,
  // and the method returns true because the action did change state.
  if (previous_dti_->HasExtension(AddEventPromptIntent::add_event_prompt_intent)) {
    const AddEventPromptIntent& prompt =
        previous_dti_->GetExtension(AddEventPromptIntent::add_event_prompt_intent);
    // Only prompts to change a field need to be remembered. A field that is still empty is found
    // by FinalizeDialogTurnIntent anyway, while one that already has a value would be passed over
    // and the user would land on the confirmation instead.
    if (prompt.is_prompt_for_update()) {
      switch (prompt.field()) {
        case dialog_manager::START_TIME:
          field_to_prompt_ = PlanningDelta::TIME;
          break;
        case dialog_manager::TITLE:
          field_to_prompt_ = PlanningDelta::SUBJECT;
          break;
        case dialog_manager::END_TIME:
          field_to_prompt_ = PlanningDelta::DURATION;
          break;
        case dialog_manager::DATE_TIME:
          field_to_prompt_ = PlanningDelta::DATE;
          break;
        default:
          break;
      }
    }
    if (prompt.field() == dialog_manager::FIELD_TO_CHANGE) {
      Log("Got no-match in prompting for field to change, preparing to reprompt.", debug);
      // Puts the dialog back where a plain "no" had led it, so the question of what to change is
      // asked again.
      declined_ = true;
    }
    MaybeIncrementRepromptCount(dialog_state, debug);
    updated_ = true;
  }
  // Comes last because it reads execute(), cancel() and bail_out(), which have to be settled by
  // then.
  UpdatePromptingFlag();
  return updated_;
}

// Applies the first delta it can decide on and returns; only a delta of an unknown type lets the
// loop go on to the next. A false result means that the answer did not fit, which ApplyParses may
// turn into a reprompt.
bool AddCalendarEventAction::HandleFollowOnParse(
    const nlp_semantic_parsing::AnalyzerResponse& response, std::string* debug) {
  const Planning* planning =
      productivity_utils::GetTopPlanningInterpretationWithIntent(response, Planning::EVENT, debug);
  if (planning == nullptr) return false;
  if (planning->delta_size() == 0) {
    // A complete add-event request given as an answer, such as a new title and time, is taken as a
    // change to the current event, but only while an answer is expected.
    if (planning->intent() == Planning::EVENT && expecting_spoken_response_) {
      Log("Using add-event parse as implicit delta.", debug);
      if (ApplyPlanningParse(*planning, debug)) {
        Log("Updated modular arguments from implicit delta.", debug);
        return true;
      }
    }
    Log("No delta, or other add-event parse, to apply.", debug);
    return false;
  }
  Log(absl::StrCat("Found ", planning->delta_size(), " delta(s)."), debug);
  for (const PlanningDelta& delta : planning->delta()) {
    Log(absl::StrCat("Considering delta: ", delta.ShortDebugString()), debug);
    switch (delta.delta_type()) {
      case PlanningDelta::SET:
        // The new values are in the anchors and subject of the parse, not in the delta, so the
        // whole planning message is applied.
        return ApplyPlanningParse(*planning, debug);
      case PlanningDelta::SELECT:
        switch (delta.field_type()) {
          case PlanningDelta::TIME:
          case PlanningDelta::DATE:
          case PlanningDelta::SUBJECT:
            break;
          case PlanningDelta::DURATION:
            // Without end times there is no question to ask about the length, so the request
            // counts as not understood.
            if (!end_time_enabled_) return false;
            break;
          default:
            Log(absl::StrCat("Unsupported field for SELECT delta: ", delta.field_type()), debug);
            return false;
        }
        // Only the wish to change is known so far, not the new value. Storing the field makes
        // FinalizeDialogTurnIntent ask for it even though it is already filled.
        field_to_prompt_ = delta.field_type();
        Log(absl::StrCat("Prompting for requested field: ", delta.field_type(), "."), debug);
        return true;
      case PlanningDelta::CONFIRM:
        // Confirming makes sense for the event as a whole; a confirmation tied to a single field
        // is turned down.
        if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
          Log("Unsupported field type for CONFIRM delta.", debug);
          return false;
        }
        // Execute and cancel are always set as a pair here, so the two cannot both be true, and no
        // further answer is expected.
        set_execute(true);
        set_cancel(false);
        expecting_spoken_response_ = false;
        Log("Applied CONFIRM delta to action.", debug);
        return true;
      case PlanningDelta::CANCEL:
        if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
          Log("Unsupported field type for CANCEL delta.", debug);
          return false;
        }
        // The assertion and logging state are written here because FinalizeDialogTurnIntent
        // returns early for a cancelled action and only sets the prompt key.
        dti_->MutableExtension(AddEventAssertionIntent::add_event_assertion_intent)
            ->set_assertion(dialog_manager::CANCEL);
        dti_->mutable_logging_state()->set_state(LoggingState::CANCELED);
        set_cancel(true);
        set_execute(false);
        expecting_spoken_response_ = false;
        Log("Applied CANCEL delta.", debug);
        return true;
      case PlanningDelta::YES_OR_NO:
        if (delta.is_yes()) {
          Log("Unsupported field type for YES_OR_NO delta where is_yes is true.", debug);
          return false;
        }
        // A bare "no" to the confirmation does not cancel the event; it leads to the question of
        // which field to change.
        if (delta.field_type() == PlanningDelta::NOT_SPECIFIED) {
          declined_ = true;
          Log("Confirmation declined: prompting for field.", debug);
          return true;
        }
        Log("Unsupported field type for YES_OR_NO delta where is_yes is false.", debug);
        return false;
      default:
        Log(absl::StrCat("Unsupported delta type: ", delta.delta_type()), debug);
        break;
    }
  }
  return false;
}

bool AddCalendarEventAction::ApplyPlanningParse(const Planning& planning, std::string* debug) {
  // ApplyParses gets this far only while updated_ is false, so the fill really reads the parse
  // instead of stopping at its guard.
  if (!FillModularArgumentsFromInterp(planning, debug)) {
    Log("Failed to update modular arguments from parse.", debug);
    return false;
  }
  Log("Updated modular arguments from parse.", debug);
  // New details after a cancellation reopen the event. It goes back to waiting for an answer and
  // is not executed without a fresh confirmation.
  if (previous_cancelled_) {
    Log("Resurrected previously cancelled action.", debug);
    set_execute(false);
    set_cancel(false);
    expecting_spoken_response_ = true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The prompt of the turn

void AddCalendarEventAction::FinalizeDialogTurnIntent(std::string* debug) {
  // Runs once per action. A second pass would add the turn features again and could raise the
  // confirmation count twice.
  if (dti_finalized_) {
    Log("DTI already finalized.", debug);
    return;
  }
  dti_finalized_ = true;
  DialogTurnIntent* dti = dti_.get();
  dti->mutable_logging_state()->set_flow_type(LoggingState::ACTION);
  dti->mutable_logging_state()->set_action_type(orvun::ADD_CALENDAR_EVENT);
  utils::AddUserTurnFeature("AddCalendarEvent-Unprompted", 1e7, dti);
  dti->set_reprompt_count(reprompt_count());
  PromptBuilder* state = GetOrCreateActionState();
  auto set_state = [dti](LoggingState::State logging_state) {
    dti->mutable_logging_state()->set_state(logging_state);
  };
  // Giving up comes before everything else, even a cancellation, and ends the turn without a
  // question.
  if (bail_out()) {
    dti->MutableExtension(AddEventAssertionIntent::add_event_assertion_intent)
        ->set_assertion(dialog_manager::REPROMPT_BAIL_OUT);
    set_state(LoggingState::BAILED_OUT);
    Log("Adding reprompt bailout to DTI.", debug);
    state->SetKey(Key::ACTION_BAILOUT);
    return;
  }
  // HandleFollowOnParse has already written the assertion, so only the key is left to set.
  if (cancel()) {
    state->SetKey(Key::ACTION_CANCELED);
    return;
  }
  // Carried over from the last turn so that the confirmation wording can vary from one turn to the
  // next.
  dti->set_confirmation_count(previous_dti_->confirmation_count());
  AddEventPromptIntent* prompt = dti->MutableExtension(AddEventPromptIntent::add_event_prompt_intent);
  // Writes everything that belongs to a question about one field. The update flag says that the
  // user asked to change a value, as opposed to the value being missing; it is stored in the
  // intent, where ApplyParses reads it on the next turn.
  auto field_prompt = [&](dialog_manager::AddEventField field, bool update, const char* feature,
                          LoggingState::State logging_state, Key::Key key, const char* line) {
    prompt->set_field(field);
    prompt->set_prompt_type(AddEventPromptIntent::SET);
    prompt->set_is_prompt_for_update(update);
    utils::AddUserTurnFeature(feature, 1e9, dti);
    set_state(logging_state);
    state->SetNumberOfAttempts(reprompt_count());
    state->SetKey(key);
    if (update) state->AddCondition("ADD_CALENDAR_EVENT_UPDATE");
    // Tells the prompt selection that the client does not handle end times.
    if (field == dialog_manager::START_TIME && !prompt->is_end_time_enabled()) {
      state->AddCondition("ADD_CALENDAR_EVENT_MISSING_END_TIME");
    }
    Log(line, debug);
  };
  auto title_prompt = [&](const char* line) {
    field_prompt(dialog_manager::TITLE, field_to_prompt_ == PlanningDelta::SUBJECT,
                 "AddCalendarEvent-Prompted-Title", LoggingState::PROMPTED_TITLE, Key::SUBJECT_GET,
                 line);
  };
  const orvun::ActionConverterParams* params = action_converter_params();
  const bool title_first =
      params != nullptr &&
      params->action_input().experimental_flags().add_calendar_event_prompt_for_title_first();
  // The first branch that matches wins, so only one question is asked per turn. For an event with
  // nothing filled in, the order is date, then start time, then title, unless the flag moves the
  // title to the front. Changes the user asked for share this chain: a wish to change the date is
  // served before a missing title, while one to change the length or the title waits until the
  // required fields are filled.
  if (!IsTitleSet() && title_first) {
    title_prompt("[Experimental] Adding prompt for title to DTI before when prompts.");
  } else if (field_to_prompt_ == PlanningDelta::DATE || !IsStartDateSet()) {
    field_prompt(dialog_manager::DATE_TIME, field_to_prompt_ == PlanningDelta::DATE,
                 "AddCalendarEvent-Prompted-DateTime", LoggingState::PROMPTED_DATETIME,
                 Key::DATE_GET, "Adding prompt for datetime to DTI.");
  } else if (field_to_prompt_ == PlanningDelta::TIME || !HasStartTime()) {
    field_prompt(dialog_manager::START_TIME, field_to_prompt_ == PlanningDelta::TIME,
                 "AddCalendarEvent-Prompted-StartTime", LoggingState::PROMPTED_START_TIME,
                 Key::TIME_GET_START, "Adding prompt for time to DTI.");
  } else if (!IsTitleSet()) {
    title_prompt("Adding prompt for title to DTI.");
  } else if (field_to_prompt_ == PlanningDelta::DURATION) {
    // Always an update, because a missing length is filled by default and never asked for on its
    // own.
    field_prompt(dialog_manager::END_TIME, true, "AddCalendarEvent-Prompted-EndTime",
                 LoggingState::PROMPTED_END_TIME, Key::TIME_GET_END,
                 "Adding prompt for end time to DTI.");
  } else if (field_to_prompt_ == PlanningDelta::SUBJECT) {
    // The title is already set here, so this is a requested change and title_prompt marks it as
    // one.
    title_prompt("Adding prompt for title to DTI.");
  } else if (!expecting_spoken_response_ && !execute()) {
    Log("Adding no prompt or assertion to DTI.", debug);
  } else if (!expecting_spoken_response_) {
    // Reached only with execute set and with date, start time and title all present, because the
    // branches above catch anything missing.
    dti->MutableExtension(AddEventAssertionIntent::add_event_assertion_intent)
        ->set_assertion(dialog_manager::CREATE);
    set_state(LoggingState::EXECUTING);
    if (IsSupported(NativeStatus(params).use_post_execution_tts_status())) {
      state->AddCondition("WITH_POST_EXECUTION_TTS");
    }
    state->SetKey(Key::ACTION_PERFORM);
    Log("Adding creation assertion to DTI.", debug);
  } else if (declined_) {
    // Asked after a "no" to the confirmation; the answer is expected to name a field and come back
    // as a SELECT delta.
    prompt->set_field(dialog_manager::FIELD_TO_CHANGE);
    prompt->set_prompt_type(AddEventPromptIntent::SET);
    utils::AddUserTurnFeature("AddCalendarEvent-Prompted-FieldToChange", 1e9, dti);
    set_state(LoggingState::PROMPTED_FIELD_TO_CHANGE);
    state->SetNumberOfAttempts(reprompt_count());
    state->SetKey(Key::FIELD_GET);
    Log("Adding prompt for field to change to DTI.", debug);
  } else {
    prompt->set_field(dialog_manager::GLOBAL);
    prompt->set_prompt_type(AddEventPromptIntent::CONFIRM);
    state->SetNumberOfAttempts(reprompt_count());
    state->SetKey(Key::ACTION_CONFIRM);
    // Only the first asking moves the wording on. With a carried count of 1, alternative 1 is
    // chosen and 2 is stored for the next turn; a reprompt leaves the count alone, so repeating a
    // question does not use up an alternative.
    if (reprompt_count() == 0) {
      state->AddCondition("NONE");
      state->SetAlternativeNumber(dti->confirmation_count());
      dti->set_confirmation_count(dti->confirmation_count() + 1);
    }
    utils::AddUserTurnFeature("AddCalendarEvent-Prompted-Confirmation", 1e9, dti);
    set_state(LoggingState::PROMPTED_CONFIRM);
    Log("Adding confirmation prompt to DTI.", debug);
  }
}

// Shared by the full action and the follow-on info, so both report the same state of the dialog.
void AddCalendarEventAction::WriteFlags(orvun::InteractionInfo* interaction_info) const {
  interaction_info->set_execute(execute());
  interaction_info->set_expecting_spoken_response(expecting_spoken_response_);
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_cancel(cancel());
}

// Reports which arguments the current question is about, so FinalizeDialogTurnIntent has to have
// run first. A prompt without a field, such as one never set, adds no argument id.
void AddCalendarEventAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  const AddEventPromptIntent& prompt = dti_->GetExtension(AddEventPromptIntent::add_event_prompt_intent);
  switch (prompt.field()) {
    case dialog_manager::START_TIME:
      interaction_info->add_prompted_argument_id(kStartTimeArgumentId);
      interaction_info->set_prompted_field(12);
      break;
    case dialog_manager::TITLE:
      interaction_info->add_prompted_argument_id(kTitleArgumentId);
      interaction_info->set_prompted_field(3);
      break;
    case dialog_manager::END_TIME:
      interaction_info->add_prompted_argument_id(kDurationArgumentId);
      interaction_info->set_prompted_field(17);
      break;
    case dialog_manager::DATE_TIME:
      // This question covers three arguments at once. A client that does not support repeated ids
      // gets neither the ids nor the field number.
      if (IsSupported(NativeStatus(action_converter_params()).repeated_prompted_argument_ids_status())) {
        for (int32_t id : {kDateArgumentId, kStartTimeArgumentId, kDurationArgumentId}) {
          interaction_info->add_prompted_argument_id(id);
        }
        interaction_info->set_prompted_field(18);
      }
      break;
    default:
      break;
  }
  // The confirmation concerns the event as a whole, so it matches no case above and names no
  // argument.
  if (prompt.prompt_type() == AddEventPromptIntent::CONFIRM) interaction_info->set_prompted_field(1);
  WriteFlags(interaction_info);
  // Has to be the last step. The swap hands the finished intent to the builder and leaves dti_
  // with other contents, while prompt above still refers into it.
  GetOrCreateActionState()->mutable_dialog_turn_intent()->Swap(dti_.get());
}

// ---------------------------------------------------------------------------------------
// The built action

std::vector<orvun::Argument> AddCalendarEventAction::GetArguments() {
  // Each argument is written even when its value is still empty, so the client can show it and a
  // prompt can point to it. Ids, purposes and extensions must match what InitializeFromActionV2
  // reads back on the next turn.
  const orvun::ActionConverterParams* params = action_converter_params();
  orvun::Argument title;
  title.set_id(kTitleArgumentId);
  title.set_purpose(3);
  title.set_ve_ui_type(7416);
  utils::SetMessageId(Message::ADD_CALENDAR_TITLE_LABEL, title.mutable_label_l10n());
  *title.MutableExtension(orvun::StringArgument::string_argument) = title_;

  orvun::Argument date;
  date.set_id(kDateArgumentId);
  date.set_purpose(10);
  date.set_ve_ui_type(8148);
  utils::SetMessageId(Message::ADD_CALENDAR_DATE_LABEL, date.mutable_label_l10n());
  *date.MutableExtension(orvun::DateArgument::date_argument) = start_date_;

  orvun::Argument time;
  time.set_id(kStartTimeArgumentId);
  time.set_purpose(12);
  time.set_ve_ui_type(8149);
  // Without an end time there is nothing to tell the start apart from, so the general time label
  // is used.
  utils::SetMessageId(end_time_enabled_ ? Message::ADD_CALENDAR_START_TIME_LABEL
                                        : Message::GENERIC_ACTION_TIME_LABEL,
                      time.mutable_label_l10n());
  orvun::TimeOfDayArgument* time_value =
      time.MutableExtension(orvun::TimeOfDayArgument::time_of_day_argument);
  *time_value = start_time_;
  // Links the time to the date argument, because a time of day alone does not fix a moment.
  time_value->set_date_argument_id(kDateArgumentId);

  orvun::Argument duration;
  duration.set_id(kDurationArgumentId);
  duration.set_purpose(11);
  duration.set_ve_ui_type(8150);
  utils::SetMessageId(Message::ADD_CALENDAR_END_TIME_LABEL, duration.mutable_label_l10n());
  orvun::TimeDurationArgument* duration_value =
      duration.MutableExtension(orvun::TimeDurationArgument::time_duration_argument);
  *duration_value = duration_;
  // The value is a length, but it is shown as a clock time counted from the start: 17:00 with
  // 5,400,000 ms appears as 18:30.
  duration_value->set_offset_time_argument_id(kStartTimeArgumentId);
  duration_value->mutable_render_info()->set_style(orvun::TimeDurationRenderInfo::ABSOLUTE_TIME);

  std::vector<orvun::Argument> arguments;
  const bool when_first =
      params != nullptr &&
      params->action_input().experimental_flags().add_calendar_event_display_when_fields_first();
  // The title is moved into the list in exactly one of two places, first or last; the two
  // conditions must stay opposites, or it would be lost or added twice from a moved-out object.
  if (!when_first) arguments.push_back(std::move(title));
  arguments.push_back(std::move(date));
  arguments.push_back(std::move(time));
  arguments.push_back(std::move(duration));
  if (when_first) arguments.push_back(std::move(title));
  if (location_enabled_) {
    orvun::Argument location;
    location.set_id(kLocationArgumentId);
    location.set_purpose(9);
    location.set_ve_ui_type(7417);
    // The calendar has no place label of its own; the reminder's names a place.
    utils::SetMessageId(Message::REMINDER_LOCATION_LABEL, location.mutable_label_l10n());
    *location.MutableExtension(orvun::StringArgument::string_argument) = location_;
    arguments.push_back(std::move(location));
  }
  return arguments;
}

// The prober has an extension of its own, so it sits beside the intent from IntentOf and does not
// replace it. It is added only for clients that support the provider argument.
void AddCalendarEventAction::AddProberIntent(orvun::ExecutionInfo* info) const {
  if (!IsSupported(NativeStatus(action_converter_params()).provider_argument_status())) return;
  orvun::AndroidIntentExecutionInfo* prober =
      info->MutableExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
  prober->set_action("android.intent.action.VIEW");
  prober->mutable_data()->set_string_value(kProberEventUri);
}

// Common base for the edit and launch actions. It carries the label, icon and prober but no
// execution intent; each caller fills that in.
orvun::ExecutionInfo AddCalendarEventAction::OpenCalendarInfo() const {
  orvun::ExecutionInfo info;
  utils::SetMessageId(Message::OPEN_APP_BUTTON_LABEL, info.mutable_label());
  *info.mutable_label()->add_parameter() =
      ConstantParameter(Parameter::CONSTANT_PREFERRED_APP_NAME);
  info.set_built_in_icon(orvun::OPEN);
  info.set_ve_ui_type(7418);
  AddProberIntent(&info);
  return info;
}

std::vector<orvun::UserIntent> AddCalendarEventAction::GetUserIntents() {
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(action_converter_params());
  orvun::UserIntent intent;
  // The duration is required even when end times are disabled. That does not block the event,
  // because SetDefaultDuration gives it a value in that case; it is merely left out of the shown
  // arguments below.
  for (int32_t id : {kTitleArgumentId, kStartTimeArgumentId, kDateArgumentId, kDurationArgumentId}) {
    intent.add_required_argument_id(id);
  }
  intent.add_shown_argument_id(kTitleArgumentId);
  intent.add_shown_argument_id(kDateArgumentId);
  intent.add_shown_argument_id(kStartTimeArgumentId);
  if (end_time_enabled_) intent.add_shown_argument_id(kDurationArgumentId);
  // Each title goes into the current and the deprecated field, so clients that read either one see
  // the same text.
  utils::SetMessageId(Message::ADD_CALENDAR_CARD_TITLE, intent.mutable_title());
  utils::SetMessageId(Message::ADD_CALENDAR_CARD_TITLE, intent.mutable_deprecated_title_l10n());
  utils::SetMessageId(Message::ADD_CALENDAR_SERVICE_SELECTION_TITLE,
                      intent.mutable_service_selection_title());
  utils::SetMessageId(Message::ADD_CALENDAR_SERVICE_SELECTION_TITLE,
                      intent.mutable_deprecated_service_selection_title_l10n());
  intent.set_is_undoable(true);

  orvun::ExecutionInfo* main = intent.add_execute_info();
  utils::SetMessageId(Message::ADD_CALENDAR_SET_LABEL, main->mutable_label());
  main->set_built_in_icon(orvun::DEFAULT);
  main->set_ve_ui_type(7419);
  orvun::AddCalendarEventExecutionInfo* calendar =
      main->MutableExtension(orvun::AddCalendarEventExecutionInfo::add_calendar_event_info);
  calendar->set_title_argument_id(kTitleArgumentId);
  calendar->set_start_time_argument_id(kStartTimeArgumentId);
  // The end is given by the duration argument, which is itself an offset from the start time
  // argument.
  calendar->set_end_time_argument_id(kDurationArgumentId);
  calendar->set_account(account_);
  if (IsSupported(status.fall_back_to_device_account_for_calendar_status())) {
    calendar->set_fall_back_to_device_account(true);
  }
  AddProberIntent(main);

  orvun::ExecutionInfo* edit = intent.add_edit_info();
  *edit = OpenCalendarInfo();
  orvun::AndroidIntentExecutionInfo* insert = IntentOf(edit);
  insert->set_action("android.intent.action.INSERT");
  insert->mutable_data()->set_string_value(kCalendarEventsUri);
  using KeyValue = orvun::AndroidBundleKeyValue;
  AddExtra("title", KeyValue::STRING, ArgumentParameter(kTitleArgumentId, Parameter::NONE), insert);
  // Android's calendar insert intent takes its begin and end times as long values in milliseconds,
  // hence the LONG type and the DATE_TIME_MS transformation.
  AddExtra("beginTime", KeyValue::LONG,
           ArgumentParameter(kStartTimeArgumentId, Parameter::DATE_TIME_MS), insert);
  AddExtra("endTime", KeyValue::LONG,
           ArgumentParameter(kDurationArgumentId, Parameter::DATE_TIME_MS), insert);

  orvun::ExecutionInfo launch = OpenCalendarInfo();
  orvun::AndroidIntentExecutionInfo* launch_intent = IntentOf(&launch);
  *launch_intent->mutable_pkg()->add_parameter() =
      ConstantParameter(Parameter::CONSTANT_PREFERRED_APP_PACKAGE);
  launch_intent->set_is_launch_intent(true);
  // Whether saving worked, failed or is unknown, the card offers the same step: opening the
  // preferred calendar app. Each state gets its own copy.
  for (orvun::ExecutionState* state :
       {intent.mutable_done(), intent.mutable_error(), intent.mutable_uncertain_result()}) {
    *state->add_primary_execution_info() = launch;
  }

  // Clients without speech after execution get 0 as the spoken id, which MessageSet turns into a
  // prompt with display text only.
  const bool post_execution_tts = IsSupported(status.use_post_execution_tts_status());
  *intent.mutable_error()->add_prompt() =
      MessageSet(Message::ADD_CALENDAR_SAVING_FAILED,
                 post_execution_tts ? Message::ADD_CALENDAR_NOT_SAVED_TTS : 0);
  *intent.mutable_done()->add_prompt() =
      MessageSet(Message::ADD_CALENDAR_DONE_SARNITH,
                 post_execution_tts ? Message::ADD_CALENDAR_DONE_TTS : 0);
  // The parameters are matched to the message by position: title, date, start time, end time. The
  // start time argument is used twice, once formatted as a date and once as a time.
  orvun::FormattedValue* done_text = intent.mutable_done()->add_secondary_display_text();
  utils::SetMessageId(Message::ADD_CALENDAR_DONE_DISPLAY_TEXT, done_text);
  *done_text->add_parameter() = ArgumentParameter(kTitleArgumentId, Parameter::NONE);
  *done_text->add_parameter() =
      DateTimeParameter(kStartTimeArgumentId, orvun::DateFormat::DATE, orvun::DateFormat::MEDIUM);
  *done_text->add_parameter() =
      DateTimeParameter(kStartTimeArgumentId, orvun::DateFormat::TIME, orvun::DateFormat::SHORT);
  *done_text->add_parameter() =
      DateTimeParameter(kDurationArgumentId, orvun::DateFormat::TIME, orvun::DateFormat::SHORT);
  *intent.mutable_canceled()->add_prompt() =
      MessageSet(Message::ADD_CALENDAR_CANCELED_SARNITH, Message::ADD_CALENDAR_CANCELED_TTS);
  // This state has nothing to display, only something to say, so without speech support it gets no
  // prompt at all.
  if (post_execution_tts) {
    *intent.mutable_uncertain_result()->add_prompt() =
        MessageSet(0, Message::ADD_CALENDAR_PERFORM_TTS);
  }
  intent.set_image_url(utils::HttpsUrl(utils::StaticContentHost(), kCalendarHeaderImage));
  std::vector<orvun::UserIntent> intents;
  intents.push_back(std::move(intent));
  return intents;
}

orvun::ActionPrompts AddCalendarEventAction::GetPrompts() {
  // Collects the texts for confirming, performing and asking for missing values. They describe
  // what the client may need to say on its own, separately from the question chosen by
  // FinalizeDialogTurnIntent.
  const orvun::ActionConverterParams* params = action_converter_params();
  orvun::ActionPrompts prompts;
  *prompts.add_confirm_set() =
      MessageSet(Message::ADD_CALENDAR_CONFIRM_SARNITH, Message::ADD_CALENDAR_MISSING_CONFIRMATION_TTS);
  *prompts.add_perform_set() =
      MessageSet(Message::ADD_CALENDAR_PERFORM_SARNITH,
                 IsSupported(NativeStatus(params).use_post_execution_tts_status())
                     ? Message::GENERIC_PERFORM_WITH_POST_EXECUTION_TTS
                     : Message::ADD_CALENDAR_PERFORM_TTS);
  // One row for each argument that can be asked for. The location has none, because it is optional
  // and never prompted for.
  const struct {
    int32_t argument_id;
    int32_t display;
    int32_t vocalized;
  } kArgumentPrompts[] = {
      {kDateArgumentId, Message::ADD_CALENDAR_DAY_ARGUMENT_PROMPT_SARNITH,
       Message::ADD_CALENDAR_MISSING_DATE_TTS},
      {kStartTimeArgumentId, Message::ADD_CALENDAR_START_TIME_ARGUMENT_PROMPT_SARNITH,
       Message::ADD_CALENDAR_MISSING_START_TIME_TTS},
      {kDurationArgumentId, Message::ADD_CALENDAR_MISSING_END_TIME_SARNITH,
       Message::ADD_CALENDAR_MISSING_END_TIME_TTS},
      {kTitleArgumentId, Message::ADD_CALENDAR_TITLE_ARGUMENT_PROMPT_SARNITH,
       Message::ADD_CALENDAR_MISSING_TITLE_TTS},
  };
  for (const auto& argument : kArgumentPrompts) {
    orvun::ArgumentPrompt* prompt = prompts.add_prompt();
    prompt->set_prompted_argument_id(argument.argument_id);
    *prompt->MutableExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
         ->add_resource_set() = MessageSet(argument.display, argument.vocalized);
  }
  // The missing-app text is given both here and through the provider prompts below; the provider
  // version has no spoken id set.
  utils::SetMessageId(Message::ADD_CALENDAR_NO_APP_AVAILABLE_SARNITH,
                      prompts.mutable_no_app_available_set()->mutable_display_prompt());
  utils::PromptSpec no_app;
  no_app.display_message_id = Message::ADD_CALENDAR_NO_APP_AVAILABLE_SARNITH;
  utils::PromptSpec selection(Message::APP_SELECTION_SARNITH, Message::APP_SELECTION_TTS);
  // Voice selection needs params to be present; without them the provider prompts are built for
  // choosing on screen.
  const bool by_voice =
      params != nullptr && utils::IsAppSelectionByVoiceEnabled(*params, orvun::ADD_CALENDAR_EVENT);
  provider_.AddProviderArgumentPrompts(no_app, selection, by_voice ? 1 : 0, &prompts);
  return prompts;
}

// Puts the finished action together from the parts built above. The metadata and flags are written
// in every case, while the dialog question depends on the follow-on settings.
std::unique_ptr<orvun::ActionV2> AddCalendarEventAction::GetActionV2Impl(std::string* debug) {
  const orvun::ActionConverterParams* params = action_converter_params();
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::ADD_CALENDAR_EVENT);
  action->mutable_metadata()->set_parsed_action_type(orvun::ADD_CALENDAR_EVENT);
  // Both the general switch and the one for this action type have to be on. Otherwise the turn
  // intent stays unfinished and the action goes out without a chosen prompt.
  if (params != nullptr && params->action_input().enable_follow_on_actions() &&
      IsFollowOnEnabled(params->action_input(), orvun::ADD_CALENDAR_EVENT)) {
    FinalizeDialogTurnIntent(debug);
  }
  action->mutable_interaction_info()->set_suggested_delay_ms(0);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  modular->set_ve_ui_type(7413);
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(params);
  // Added after the event's own arguments, so their order in the list is not affected by it.
  provider_.MaybeAddProviderArgument(status, modular);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  // Merging appends to the repeated fields, so prompts that are already in the modular action are
  // kept.
  modular->mutable_prompts()->MergeFrom(GetPrompts());
  if (IsSupported(status.signed_in_requirement_status())) {
    orvun::Requirement* requirement = modular->add_requirement();
    requirement->set_type(orvun::Requirement::SIGNED_IN);
    *requirement->mutable_resource_set() = MessageSet(
        Message::ADD_CALENDAR_SIGNED_IN_REQUIREMENT_SARNITH, Message::ADD_CALENDAR_SIGNED_IN_REQUIREMENT_TTS);
  }
  // Copies the flags as they stand at the end of the build, so the client sees the same execute,
  // cancel and answer-expected state on which the prompt was based.
  WriteFlags(action->mutable_interaction_info());
  return action;
}

}  // namespace actions
}  // namespace quality
