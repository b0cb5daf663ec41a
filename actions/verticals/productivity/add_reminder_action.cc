#include "actions/verticals/productivity/add_reminder_action.h"

#include <map>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/recurrence_utils.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/conversational/discourse/device_triggered_action.pb.h"
#include "quality/dialog_manager/proto/add_reminder_dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/alias.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"
#include "quality/orvun/api/proto/vimbary_structured_response.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Anchor;
using ::nlp_semantic_parsing::models::planning::Location;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::nlp_semantic_parsing::models::planning::PlanningDelta;
using ::quality::actions::productivity_utils::IsSupported;
using ::quality::actions::productivity_utils::NativeStatus;
using ::quality::dialog_manager::AddReminderAssertionIntent;
using ::quality::dialog_manager::AddReminderPromptIntent;
using ::quality::dialog_manager::DialogTurnIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Source = ::orvun::ReminderArgumentMetadata;

constexpr int64_t kDaySeconds = 86400;
constexpr char kUnprompted[] = "AddReminder-Unprompted";

constexpr char kSetDelta[] =
    "bool quality::actions::AddReminderAction::HandleSetDelta(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";
constexpr char kSelectDelta[] =
    "bool quality::actions::AddReminderAction::HandleSelectDelta(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";
constexpr char kCancelDelta[] =
    "bool quality::actions::AddReminderAction::HandleCancelDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kConfirmDelta[] =
    "bool quality::actions::AddReminderAction::HandleConfirmDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kYesOrNoDelta[] =
    "bool quality::actions::AddReminderAction::HandleYesOrNoDelta(const "
    "nlp_semantic_parsing::models::planning::PlanningDelta &, string *)";
constexpr char kFollowOnDeltas[] =
    "bool quality::actions::AddReminderAction::HandleFollowOnPlanningParseDeltas(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";
constexpr char kCoreParse[] =
    "bool quality::actions::AddReminderAction::HandleCorePlanningParse(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";
constexpr char kApplyParses[] =
    "virtual bool quality::actions::AddReminderAction::ApplyParses(const "
    "nlp_semantic_parsing::AnalyzerResponse &, string *)";
constexpr char kCurrentTime[] =
    "bool quality::actions::AddReminderAction::GetUsersCurrentTime(absl::Time *, string *) const";
constexpr char kCategoryLocation[] =
    "void quality::actions::AddReminderAction::MaybeSetCategoryLocation(const "
    "nlp_semantic_parsing::models::planning::Planning &, string *)";

void Log(const char* signature, absl::string_view message, std::string* debug) {
  if (debug != nullptr) absl::StrAppend(debug, signature, ": ", message, "\n");
}

void SetLocalDate(const base::Time::Breakdown& day, orvun::ActionDate* date) {
  date->set_year(static_cast<int32_t>(day.year));
  date->set_month(day.month);
  date->set_day(day.day);
}

bool SameDate(const orvun::ActionDate& date, const base::Time::Breakdown& day) {
  return date.year() == day.year && date.month() == day.month && date.day() == day.day;
}

// Both the argument's date and its value's date, with the value's label.
void SetDate(const base::Time::Breakdown& day, int32_t label, orvun::DateArgument* argument) {
  SetLocalDate(day, argument->mutable_date());
  SetLocalDate(day, argument->mutable_value()->mutable_date());
  argument->mutable_value()->mutable_label_l10n()->set_id(
      static_cast<Message::Id>(label));
}

bool HasAlias(const orvun::VimbaryLocalResults& results, orvun::Alias::AliasType alias) {
  for (const orvun::VimbaryLocalResult& result : results.local_result()) {
    if (result.has_alias() && result.alias().alias_type() == alias) return true;
  }
  return false;
}

void AddAliasResult(orvun::Alias::AliasType alias, orvun::VimbaryLocalResults* results) {
  results->add_local_result()->mutable_alias()->set_alias_type(alias);
}

}  // namespace

const std::string* AddReminderAction::CategoryId(int category) {
  static const std::map<int, std::string> kCategoryIds = {
      {Location::GROCERY_STORES, "/m/01jpn4"},
      {Location::ELECTRONICS_STORES, "/g/1ls51zfp"},
      {Location::HARDWARE_STORES, "/m/03hv1r"},
      {Location::PET_STORES, "/m/054nwq"},
      {Location::PHARMACIES, "/m/01rfps"},
      {Location::SHOPPING_CENTERS, "/m/025s8bs"},
      {Location::SPORTING_GOODS_STORES, "/g/1lrt9pkg"},
      {Location::TOY_STORES, "/m/07g485"},
  };
  auto found = kCategoryIds.find(category);
  return found == kCategoryIds.end() ? nullptr : &found->second;
}

AddReminderAction::AddReminderAction(const orvun::ActionConverterParams* params,
                                     const Interpretation* interpretation,
                                     const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_name("AddReminder");
  set_action_type(orvun::ADD_REMINDER);
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(params);
  no_confirmation_step_ =
      IsSupported(status.add_reminder_no_confirmation_step_status()) ||
      (params != nullptr && params->tts_modality == volumbrex::TextToSpeechModality::WATCH);
  delete_button_ = IsSupported(status.add_reminder_delete_button_status());
  edit_button_ = IsSupported(status.add_reminder_edit_button_status());
  view_button_ = IsSupported(status.add_reminder_view_button_status());
  magic_mic_ = IsSupported(status.add_reminder_magic_mic_status());
  alertless_ = IsSupported(status.add_reminder_alertless_status());
  smartlists_category_ = IsSupported(status.add_reminder_smartlists_category_status());
  smartlists_category_extension_ =
      IsSupported(status.add_reminder_smartlists_category_extension_status());
  post_execution_tts_ = IsSupported(status.use_post_execution_tts_status());
  const orvun::ActionV2* previous = this->previous_action();
  if (previous != nullptr && no_confirmation_step_ &&
      previous->HasExtension(orvun::ModularAction::modular_action)) {
    const orvun::ModularAction& modular =
        previous->GetExtension(orvun::ModularAction::modular_action);
    if (modular.has_execution_result()) {
      creation_result_id_ = modular.execution_result().creation_result_id();
      editing_saved_reminder_ = true;
    }
  }
}

AddReminderAction::~AddReminderAction() = default;

// ---------------------------------------------------------------------------------------
// Filling the arguments

bool AddReminderAction::EnsureInitialized(std::string* debug) {
  InitLocationDefaults();
  if (initialized_) return false;
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    initialized_ = true;
    return ApplyPlanning(parse->GetExtension(Planning::planning), debug);
  }
  if (previous_action() != nullptr) {
    initialized_ = true;
    client_data_ = previous_action()->metadata().server_info_placeholder().client_circulated_data();
    return InitializeFromActionV2(*previous_action());
  }
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params != nullptr && params->action_flow_state().has_client_triggered_action() &&
      params->action_flow_state().client_triggered_action().has_template_()) {
    return InitializeFromActionV2(params->action_flow_state().client_triggered_action().template_());
  }
  return false;
}

void AddReminderAction::InitLocationDefaults() {
  if (location_.value().local_result_size() == 0) {
    AddAliasResult(orvun::Alias::HOME, location_.mutable_value());
  }
  location_.mutable_render_info()->set_size(orvun::NORMAL);
  for (orvun::Alias::AliasType alias : {orvun::Alias::HOME, orvun::Alias::WORK}) {
    if (!HasAlias(location_.default_values(), alias)) {
      AddAliasResult(alias, location_.mutable_default_values());
    }
  }
}

bool AddReminderAction::InitializeFromActionV2(const orvun::ActionV2& action) {
  if (!action.HasExtension(orvun::ModularAction::modular_action)) {
    UpdateFlags();
    return false;
  }
  const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
  bool time = false, date = false, location = false, group = false, recurrence = false;
  for (const orvun::Argument& argument : modular.argument()) {
    if (argument.purpose() == 3 && argument.HasExtension(orvun::StringArgument::string_argument)) {
      subject_ = argument.GetExtension(orvun::StringArgument::string_argument);
    }
    if (!time && argument.HasExtension(orvun::TimeOfDayArgument::time_of_day_argument)) {
      time_ = argument.GetExtension(orvun::TimeOfDayArgument::time_of_day_argument);
      time = true;
    }
    if (!date && argument.HasExtension(orvun::DateArgument::date_argument)) {
      date_ = argument.GetExtension(orvun::DateArgument::date_argument);
      date = true;
    }
    if (!location && argument.HasExtension(orvun::LocationArgument::location_argument)) {
      location_ = argument.GetExtension(orvun::LocationArgument::location_argument);
      location = true;
    }
    if (!group && argument.HasExtension(orvun::GroupArgument::group_argument)) {
      trigger_group_ = argument.GetExtension(orvun::GroupArgument::group_argument);
      group = true;
    }
    if (!recurrence && argument.HasExtension(orvun::RecurrenceArgument::recurrence_argument)) {
      recurrence_ = argument.GetExtension(orvun::RecurrenceArgument::recurrence_argument);
      recurrence = true;
    }
  }
  UpdateFlags();
  return true;
}

bool AddReminderAction::ApplyPlanning(const Planning& planning, std::string* debug) {
  bool changed = false;
  const bool had_subject = HasSubject();
  if (planning.has_subject() && planning.subject().has_raw_text()) {
    if (had_subject) update_kind_ = kSubjectUpdated;
    subject_.set_value(planning.subject().raw_text());
    subject_.set_text_type(orvun::StringArgument::MULTI_LINE);
    changed = true;
  }
  if (!HasSubject() && planning.has_fallback_subject() &&
      planning.fallback_subject().has_raw_text()) {
    if (had_subject) update_kind_ = kSubjectUpdated;
    subject_.set_value(planning.fallback_subject().raw_text());
    subject_.set_text_type(orvun::StringArgument::MULTI_LINE);
    changed = true;
  }
  MaybeSetCategoryLocation(planning, debug);
  EnsureTriggerGroup(kCategoryTrigger);
  for (const Anchor& anchor : planning.anchor()) {
    if (anchor.has_time()) {
      if (editing_saved_reminder_) update_kind_ = kTimeUpdated;
      std::string error;
      utils::ExtractTimeFromAnchor(anchor, false, &time_, &error);
      SetTimeFromDuration(anchor);
      time_.set_date_argument_id(kDateArgumentId);
      EnsureTriggerGroup(kTimeTrigger);
      changed = true;
    }
    if (anchor.has_time() || anchor.has_date()) {
      ApplyTimeOrDateAnchor(anchor, debug);
      changed = true;
    }
    if (anchor.has_location()) {
      if (anchor.location().has_raw_text()) location_.set_query(anchor.location().raw_text());
      changed = true;
    }
    if (alertless_ && anchor.is_someday()) {
      EnsureTriggerGroup(kSomeday);
      changed = true;
    }
  }
  SetDefaultDates();
  SetDefaultTimes();
  time_.set_date_argument_id(kDateArgumentId);
  recurrence_.set_date_argument_id(kDateArgumentId);
  recurrence_.set_time_of_day_argument_id(kTimeArgumentId);
  UpdateFlags();
  return changed;
}

void AddReminderAction::ApplyTimeOrDateAnchor(const Anchor& anchor, std::string* debug) {
  std::string error;
  if (utils::ExtractDateFromAnchor(anchor, &date_, &error)) {
    if (editing_saved_reminder_) update_kind_ = kDateUpdated;
    SetReminderDateSource(Source::EXPLICIT);
  }
  absl::Time now;
  if (!GetUsersCurrentTime(&now, debug)) return;
  const orvun::ActionTime* time =
      time_.value().has_local_time() ? &time_.value().local_time() : nullptr;
  utils::FillRecurrenceFromAnchor(anchor, utils::ToLocalTm(now), time, &recurrence_, &error);
  if (utils::GetStartDateFromRecurrenceArgument(recurrence_, &date_)) {
    SetReminderDateSource(Source::EXPLICIT);
  }
  EnsureTriggerGroup(kTimeTrigger);
}

void AddReminderAction::EnsureTriggerGroup(TriggerKind kind) {
  if (kind == kTimeTrigger) trigger_group_.set_selected_group(0);
  if (trigger_group_.argument_group_size() > 0) return;
  orvun::GroupArgument::Group* group = trigger_group_.add_argument_group();
  group->mutable_label_l10n()->set_id(Message::REMINDER_TIME_GROUP_LABEL);
  for (int32_t id : {kDateArgumentId, kTimeArgumentId, kRecurrenceArgumentId}) {
    group->add_shown_argument_id(id);
  }
  group->set_selector_ve_ui_type(7223);
  group->set_container_ve_ui_type(7217);
  group->add_required_argument_id(kDateArgumentId);
  group->add_required_argument_id(kTimeArgumentId);
}

void AddReminderAction::MaybeSetCategoryLocation(const Planning& planning, std::string* debug) {
  if (!smartlists_category_) return;
  int category = Location::UNKNOWN;
  for (const Anchor& anchor : planning.anchor()) {
    if (!anchor.has_location() || !anchor.location().has_category_for_default_trigger()) continue;
    category = anchor.location().category_for_default_trigger();
    if (category != Location::GROCERY_STORES && !smartlists_category_extension_) return;
  }
  if (category == Location::UNKNOWN) return;
  if (editing_saved_reminder_) update_kind_ = kCategoryLocationUpdated;
  location_.clear_value();
  orvun::VimbaryLocalResult* result = location_.mutable_value()->add_local_result();
  const std::string* id = CategoryId(category);
  if (id == nullptr) {
    Log(kCategoryLocation, "Unknown Location category", debug);
    return;
  }
  result->mutable_category()->set_category_id(*id);
  EnsureTriggerGroup(kLocationTrigger);
}

bool AddReminderAction::GetUsersCurrentTime(absl::Time* now, std::string* debug) const {
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params == nullptr) {
    Log(kCurrentTime, "No valid ActionConverterParams. Cannot set default dates for the reminder.",
        debug);
    return false;
  }
  if (params->current_time_ms == -1) {
    Log(kCurrentTime, "No valid ActionConverterParams time.", debug);
    return false;
  }
  *now = absl::FromUnixMillis(params->current_time_ms);
  return true;
}

void AddReminderAction::SetTimeFromDuration(const Anchor& anchor) {
  absl::Time now;
  if (!anchor.time().has_duration() || !GetUsersCurrentTime(&now, nullptr)) return;
  // The number is taken as milliseconds; the unit is not read.
  // The parse's duration number as milliseconds, truncated and saturated (NaN is 0), so no
  // parse can make the cast or the sum undefined.
  const int64_t ms = utils::SaturatingAdd(
      action_converter_params()->current_time_ms,
      utils::SaturatingDoubleToInt64(anchor.time().duration().quantity().number()));
  const base::Time::Breakdown local = utils::ToLocalTm(absl::FromUnixMillis(ms));
  orvun::ActionTime* time = time_.mutable_value()->mutable_local_time();
  time->set_hour(local.hour);
  time->set_minute(local.minute);
  time->set_second(local.second);
}

void AddReminderAction::SetDefaultDates() {
  absl::Time now;
  if (!GetUsersCurrentTime(&now, nullptr)) return;
  const base::Time::Breakdown today = utils::ToLocalTm(now);
  const base::Time::Breakdown tomorrow = utils::ToLocalTm(now + absl::Seconds(kDaySeconds));
  if (!date_.has_date() && !date_.has_value()) {
    SetDate(tomorrow, Message::REMINDER_TOMORROW_LABEL, &date_);
    SetReminderDateSource(Source::GLOBAL_DEFAULT);
  }
  const Source::ArgumentSource source = reminder_date_source();
  if (HasTrigger() && trigger_group_.has_selected_group() && trigger_group_.selected_group() == 0 &&
      time_.has_value() &&
      (source == Source::INFERRED_FROM_INPUT || source == Source::GLOBAL_DEFAULT)) {
    SetReminderDateSource(Source::INFERRED_FROM_INPUT);
    // A time just after midnight means the coming night, even while it is still ahead today.
    if (time_.value().local_time().hour() != 0 &&
        !utils::IsTimeOfDayBeforeNow(time_.value(), now)) {
      SetDate(today, Message::REMINDER_TODAY_LABEL, &date_);
    } else {
      SetDate(tomorrow, Message::REMINDER_TOMORROW_LABEL, &date_);
    }
  }
  if (date_.preset_date_size() == 0) {
    for (const auto& preset : {std::make_pair(&today, Message::REMINDER_TODAY_LABEL),
                               std::make_pair(&tomorrow, Message::REMINDER_TOMORROW_LABEL)}) {
      orvun::DateArgument::Date* date = date_.add_preset_date();
      SetLocalDate(*preset.first, date->mutable_date());
      date->mutable_label_l10n()->set_id(preset.second);
    }
  }
}

void AddReminderAction::SetDefaultTimes() {
  const orvun::ActionConverterParams* params = action_converter_params();
  const absl::Time now = utils::GetCurrentTime(params);
  if (!time_.has_value()) utils::ResolveSymbolicTime(orvun::MORNING, time_.mutable_value());
  if (IsDateToday() && utils::IsTimeOfDayBeforeNow(time_.value(), now)) {
    // The period's reset reads the clock in the request's zone.
    const absl::CivilSecond local = utils::GetTimeZone(params).At(now).cs;
    base::Time::Breakdown breakdown;
    breakdown.year = local.year();
    breakdown.month = local.month();
    breakdown.day = local.day();
    breakdown.hour = local.hour();
    breakdown.minute = local.minute();
    breakdown.second = local.second();
    std::string reset_log;
    if (!utils::ResetSymbolicTimePoint(breakdown, now, &time_, &reset_log)) {
      utils::ResolveSymbolicTime(orvun::TIME_UNSPECIFIED, time_.mutable_value());
    }
  }
  if (time_.preset_time_size() == 0) {
    for (orvun::SymbolicTime symbolic :
         {orvun::MORNING, orvun::AFTERNOON, orvun::EVENING, orvun::TIME_UNSPECIFIED}) {
      utils::ResolveSymbolicTime(symbolic, time_.add_preset_time());
    }
  }
}

void AddReminderAction::SetReminderDateSource(Source::ArgumentSource source) {
  client_data_.mutable_reminder_argument_metadata()->set_reminder_date_source(source);
}

// ---------------------------------------------------------------------------------------
// What the reminder has

bool AddReminderAction::HasSubject() const { return !subject_.value().empty(); }

bool AddReminderAction::HasTrigger() const {
  if (trigger_group_.has_selected_group()) return true;
  const orvun::VimbaryLocalResults& value = location_.value();
  return value.local_result_size() > 0 && value.local_result(0).has_category() &&
         value.local_result(0).category().has_category_id();
}

bool AddReminderAction::HasLocationTrigger() const {
  return trigger_group_.has_selected_group() && trigger_group_.selected_group() == 1;
}

bool AddReminderAction::IsDateToday() const {
  const absl::Time now = utils::GetCurrentTime(action_converter_params());
  return SameDate(date_.value().date(), utils::ToLocalTm(now));
}

bool AddReminderAction::IsDateTomorrow() const {
  const absl::Time now = utils::GetCurrentTime(action_converter_params());
  return SameDate(date_.value().date(), utils::ToLocalTm(now + absl::Seconds(kDaySeconds)));
}

bool AddReminderAction::IsReminderTimeInPast() const {
  if (IsDateToday()) return false;
  const Interpretation* parse = interpretation();
  if (parse == nullptr || !parse->HasExtension(Planning::planning)) return false;
  for (const Anchor& anchor : parse->GetExtension(Planning::planning).anchor()) {
    if (!(anchor.has_time() || anchor.has_date()) || anchor.date().has_date_recurrence()) continue;
    int64_t ms = 0;
    std::string error;
    if (utils::CalculateDurationMsFromAnchor(anchor, action_converter_params(), &ms, &error) &&
        ms < 0) {
      return true;
    }
  }
  return false;
}

void AddReminderAction::UpdateFlags() {
  if (bail_out() || cancel() || IsReminderTimeInPast()) {
    expecting_spoken_response_ = false;
    set_execute(false);
  } else if (HasSubject() && HasTrigger() && (confirmed_ || no_confirmation_step_)) {
    expecting_spoken_response_ = false;
    set_execute(true);
  } else if (cancel_saved_reminder_) {
    expecting_spoken_response_ = false;
    set_execute(true);
  } else {
    expecting_spoken_response_ = true;
    set_execute(false);
  }
}

// ---------------------------------------------------------------------------------------
// Follow-on turns

bool AddReminderAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                    std::string* debug) {
  EnsureInitialized(debug);
  const Planning* planning = productivity_utils::GetTopPlanningInterpretationWithIntent(
      response, Planning::REMINDER, debug);
  const bool device_triggered = previous_action() == nullptr && planning == nullptr;
  if (device_triggered) Log(kApplyParses, "ApplyParses found a device_triggered action", debug);
  bool updated = false;
  if (planning != nullptr) {
    updated = HandleFollowOnPlanningParseDeltas(*planning, debug);
    if (!updated) updated = HandleCorePlanningParse(*planning, debug);
    Log(kApplyParses,
        updated ? "ApplyParses resulted in updated Action." : "ApplyParses did not update the Action.",
        debug);
  }
  bool prompted = false;
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params != nullptr) {
    const dialog_manager::DialogState& dialog_state = params->dialog_context().dialog_state();
    DialogTurnIntent previous_turn;
    dialog_manager::FindFrameState(dialog_state, &previous_turn);
    prompted = previous_turn.HasExtension(AddReminderPromptIntent::add_reminder_prompt_intent);
    if (!updated && prompted) {
      MaybeIncrementRepromptCount(dialog_state, debug);
      const int field =
          previous_turn.GetExtension(AddReminderPromptIntent::add_reminder_prompt_intent)
              .reminder_field();
      switch (field) {
        case dialog_manager::REMINDER_CONFIRMATION:
        case dialog_manager::REMINDER_TRIGGER:
          Log(kApplyParses,
              "Reminder trigger and confirmation reprompt does not need to set "
              "prompt_for_field_to_change_ field to be handled.",
              debug);
          break;
        case dialog_manager::REMINDER_FIELD_TO_CHANGE:
          prompt_for_field_to_change_ = true;
          break;
        case dialog_manager::REMINDER_SUBJECT:
          field_to_prompt_ = PlanningDelta::SUBJECT;
          break;
        case dialog_manager::REMINDER_TIME:
          field_to_prompt_ = PlanningDelta::TIME;
          break;
        case dialog_manager::REMINDER_DATE:
          field_to_prompt_ = PlanningDelta::DATE;
          break;
        case dialog_manager::REMINDER_LOCATION:
          field_to_prompt_ = PlanningDelta::LOCATION;
          break;
        default:
          // This action always names a field; an intent without one selects none.
          Log(kApplyParses,
              absl::StrCat("Unknown reminder field in the previous prompt intent: ", field,
                           "; no field selected."),
              debug);
          break;
      }
      Log(kApplyParses, "Preparing to reprompt.", debug);
    }
  }
  UpdateFlags();
  return device_triggered || prompted || updated;
}

bool AddReminderAction::HandleFollowOnPlanningParseDeltas(const Planning& planning,
                                                          std::string* debug) {
  for (const PlanningDelta& delta : planning.delta()) {
    switch (delta.delta_type()) {
      case PlanningDelta::SET:
        return HandleSetDelta(planning, debug);
      case PlanningDelta::SELECT:
        return HandleSelectDelta(planning, debug);
      case PlanningDelta::CONFIRM:
        return HandleConfirmDelta(delta, debug);
      case PlanningDelta::CANCEL:
        return HandleCancelDelta(delta, debug);
      case PlanningDelta::YES_OR_NO:
        return HandleYesOrNoDelta(delta, debug);
      default:
        Log(kFollowOnDeltas,
            absl::StrCat("Unsupported delta type: ", static_cast<int>(delta.delta_type())), debug);
        break;
    }
  }
  return false;
}

bool AddReminderAction::HandleSetDelta(const Planning& planning, std::string* debug) {
  // A saved reminder changes only on an explicit request to modify it.
  if (!creation_result_id_.empty() && planning.modality() != Planning::MODIFY) return false;
  const bool applied = ApplyPlanning(planning, debug);
  Log(kSetDelta, applied ? "Applied SET delta to action." : "Failed to apply SET delta to action.",
      debug);
  return applied;
}

bool AddReminderAction::HandleSelectDelta(const Planning& planning, std::string* debug) {
  const PlanningDelta::FieldType field = planning.delta(0).field_type();
  Log(kSelectDelta,
      absl::StrCat("Found SELECT delta for action: field_type=", PlanningDelta::FieldType_Name(field),
                   "."),
      debug);
  switch (field) {
    case PlanningDelta::NOT_SPECIFIED:
      prompt_for_field_to_change_ = true;
      field_to_prompt_ = 0;
      return true;
    case PlanningDelta::SUBJECT:
      field_to_prompt_ = PlanningDelta::SUBJECT;
      return true;
    case PlanningDelta::TIME:
    case PlanningDelta::DATE:
      EnsureTriggerGroup(kTimeTrigger);
      field_to_prompt_ = field;
      return true;
    case PlanningDelta::LOCATION:
      EnsureTriggerGroup(kLocationTrigger);
      field_to_prompt_ = PlanningDelta::LOCATION;
      return true;
    default:
      Log(kSelectDelta, "Failed to apply SELECT delta to action, field type not supported.", debug);
      return false;
  }
}

bool AddReminderAction::HandleConfirmDelta(const PlanningDelta& delta, std::string* debug) {
  if (!creation_result_id_.empty()) return false;
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
    Log(kConfirmDelta, "Unsupported field type for CONFIRM delta.", debug);
    return false;
  }
  confirmed_ = true;
  if (alertless_ && !HasTrigger()) EnsureTriggerGroup(kSomeday);
  Log(kConfirmDelta, "Applied CONFIRM delta.", debug);
  return true;
}

bool AddReminderAction::HandleCancelDelta(const PlanningDelta& delta, std::string* debug) {
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
    Log(kCancelDelta, "Unsupported field type for CANCEL delta.", debug);
    return false;
  }
  if (!creation_result_id_.empty()) {
    cancel_saved_reminder_ = true;
  } else {
    set_cancel(true);
  }
  Log(kCancelDelta, "Applied CANCEL delta.", debug);
  return true;
}

bool AddReminderAction::HandleYesOrNoDelta(const PlanningDelta& delta, std::string* debug) {
  if (delta.is_yes()) {
    Log(kYesOrNoDelta, "Yes not supported for reminders YES_OR_NO deltas.", debug);
    return false;
  }
  if (delta.field_type() != PlanningDelta::NOT_SPECIFIED) {
    Log(kYesOrNoDelta, "Unsupported field type for YES_OR_NO delta.", debug);
    return false;
  }
  Log(kYesOrNoDelta, "Confirmation declined; closing the mic.", debug);
  mic_closed_ = true;
  return true;
}

bool AddReminderAction::HandleCorePlanningParse(const Planning& planning, std::string* debug) {
  if (planning.intent() != Planning::REMINDER || !expecting_spoken_response_ ||
      planning.delta_size() > 0) {
    return false;
  }
  Log(kCoreParse, "Using reminder parse as implicit delta.", debug);
  const bool applied = ApplyPlanning(planning, debug);
  Log(kCoreParse,
      applied ? "Updated modular arguments from implicit delta."
              : "Failed to update modular arguments from implicit delta.",
      debug);
  return applied;
}

// ---------------------------------------------------------------------------------------
// The prompt of the turn

void AddReminderAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* /*interaction_info*/) {
  FinalizeDialogTurnIntent();
}

int32_t AddReminderAction::FinalizeDialogTurnIntent() {
  PromptBuilder* state = GetOrCreateActionState();
  DialogTurnIntent* dti = state->mutable_dialog_turn_intent();
  utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
  if (post_execution_tts_) state->AddCondition("WITH_POST_EXECUTION_TTS");
  state->AddCondition(HasLocationTrigger() ? "ADD_REMINDER_WITH_LOCATION_TRIGGER"
                                           : "ADD_REMINDER_WITH_TIME_TRIGGER");
  if (cancel()) {
    state->SetKey(Key::ACTION_CANCELED);
    dti->MutableExtension(AddReminderAssertionIntent::add_reminder_assertion_intent)
        ->set_assertion_type(AddReminderAssertionIntent::CANCEL);
    return -1;
  }
  if (bail_out()) {
    state->SetKey(Key::ACTION_BAILOUT);
    dti->MutableExtension(AddReminderAssertionIntent::add_reminder_assertion_intent)
        ->set_assertion_type(AddReminderAssertionIntent::BAIL_OUT);
    return -1;
  }
  state->SetNumberOfAttempts(reprompt_count());
  dti->set_reprompt_count(reprompt_count());
  auto prompt = [&](Key::Key key, AddReminderPromptIntent::PromptType type,
                    dialog_manager::ReminderField field, const char* feature) {
    state->SetKey(key);
    AddReminderPromptIntent* intent =
        dti->MutableExtension(AddReminderPromptIntent::add_reminder_prompt_intent);
    intent->set_prompt_type(type);
    intent->set_reminder_field(field);
    utils::AddUserTurnFeature(feature, 1e9, dti);
  };
  switch (field_to_prompt_) {
    case PlanningDelta::TIME:
      prompt(Key::TIME_GET, AddReminderPromptIntent::CORRECT, dialog_manager::REMINDER_TIME,
             "AddReminder-Prompted-TimeValue");
      return kTimeArgumentId;
    case PlanningDelta::DATE:
      prompt(Key::DATE_GET, AddReminderPromptIntent::CORRECT, dialog_manager::REMINDER_DATE,
             "AddReminder-Prompted-DateValue");
      return kDateArgumentId;
    case PlanningDelta::LOCATION:
      prompt(Key::LOCATION_GET, AddReminderPromptIntent::CORRECT, dialog_manager::REMINDER_LOCATION,
             "AddReminder-Prompted-LocationValue");
      return kLocationArgumentId;
    case PlanningDelta::SUBJECT:
      prompt(Key::SUBJECT_UPDATE, AddReminderPromptIntent::CORRECT,
             dialog_manager::REMINDER_SUBJECT, "AddReminder-Prompted-SubjectValue");
      return kSubjectArgumentId;
    default:
      break;
  }
  if (mic_closed_ || prompt_for_field_to_change_) {
    prompt(Key::FIELD_GET, AddReminderPromptIntent::CORRECT,
           dialog_manager::REMINDER_FIELD_TO_CHANGE, "AddReminder-Prompted-FieldType");
    return -1;
  }
  if (IsReminderTimeInPast()) {
    state->SetKey(Key::TIME_ERROR_IN_PAST);
    return -1;
  }
  if (!HasSubject()) {
    prompt(Key::SUBJECT_GET, AddReminderPromptIntent::SET, dialog_manager::REMINDER_SUBJECT,
           "AddReminder-Prompted-Subject");
    return kSubjectArgumentId;
  }
  if (!HasTrigger()) {
    prompt(Key::REMINDER_TRIGGER_GET, AddReminderPromptIntent::SET,
           dialog_manager::REMINDER_TRIGGER, "AddReminder-Prompted-ReminderTrigger");
    return kTriggerGroupArgumentId;
  }
  if (confirmed_ || no_confirmation_step_) {
    state->SetKey(Key::ACTION_PERFORM);
    dti->MutableExtension(AddReminderAssertionIntent::add_reminder_assertion_intent)
        ->set_assertion_type(AddReminderAssertionIntent::CREATE);
    if (no_confirmation_step_ && !cancel_saved_reminder_) dti->set_unprompted_dialog(true);
    return -1;
  }
  prompt(Key::ACTION_CONFIRM, AddReminderPromptIntent::SET, dialog_manager::REMINDER_CONFIRMATION,
         "AddReminder-Prompted-Confirmation");
  prompted_confirmation_ = true;
  return -1;
}

}  // namespace actions
}  // namespace quality
