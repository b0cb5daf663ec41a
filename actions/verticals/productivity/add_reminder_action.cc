/*
 * Turns a parsed request, the action of an earlier turn or a client template into an add-reminder
 * action, and picks what the assistant asks next. EnsureInitialized fills the argument fields from
 * one of those sources, and ApplyParses lays a follow-on parse over them. UpdateFlags derives from
 * that state whether to execute or keep listening, and AddFollowOnInteractionInfo reports this
 * along with the prompt that FinalizeDialogTurnIntent selects. GetActionV2Impl writes arguments,
 * client data and result id into the ActionV2, from which the object of the next turn reads them
 * back.
 */
#include "actions/verticals/productivity/add_reminder_action.h"

#include <map>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/recurrence_utils.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/builder/quality/actions/builder/utils/message_ids.h"
#include "actions/verticals/media/utils/hosts.h"
#include "actions/verticals/media/utils/intent_prompt_utils.h"
#include "actions/verticals/productivity/productivity_utils.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/conversational/discourse/device_triggered_action.pb.h"
#include "quality/dialog_manager/proto/add_reminder_dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/alias.pb.h"
#include "quality/orvun/api/proto/action_icon.pb.h"
#include "quality/orvun/api/proto/argument_constraint.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "assistant/api/core_types/device_type.pb.h"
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

// These signature strings serve as the prefixes that Log puts before its debug messages. They are
// plain literals, so renaming a handler or changing its parameters does not update them; edit them
// by hand.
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

// A null debug string turns logging off, so callers pass their pointer through without testing it.
// Each message becomes one line of the form "signature: message".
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

// Results that hold something other than an alias, such as a category, are passed over.
// InitLocationDefaults relies on this test to avoid adding the same alias twice.
bool HasAlias(const orvun::VimbaryLocalResults& results, orvun::Alias::AliasType alias) {
  for (const orvun::VimbaryLocalResult& result : results.local_result()) {
    if (result.has_alias() && result.alias().alias_type() == alias) return true;
  }
  return false;
}

void AddAliasResult(orvun::Alias::AliasType alias, orvun::VimbaryLocalResults* results) {
  results->add_local_result()->mutable_alias()->set_alias_type(alias);
}


// The ActionField of each argument, for the prompted field of the interaction info.
constexpr int32_t kConfirmationField = 1;
// The confirmation and field-to-change prompts ask about no single argument, so PromptedFieldOf
// has no case for them. AddFollowOnInteractionInfo sets these two numbers itself.
constexpr int32_t kFieldToChangeField = 37;

// The numbers are the same ones GetArguments passes as each argument's purpose, for example 19 for
// the date in both places. Keep the two lists in step. An id outside the list gives 0.
int32_t PromptedFieldOf(int32_t argument_id) {
  switch (argument_id) {
    case AddReminderAction::kSubjectArgumentId:
      return 3;  // SUBJECT
    case AddReminderAction::kTriggerGroupArgumentId:
      return 5;  // REMINDER_TRIGGER
    case AddReminderAction::kDateArgumentId:
      return 19;  // REMINDER_TRIGGER_DATE
    case AddReminderAction::kTimeArgumentId:
      return 20;  // REMINDER_TRIGGER_TIME
    case AddReminderAction::kRecurrenceArgumentId:
      return 21;  // REMINDER_TRIGGER_RECURRENCE
    case AddReminderAction::kLocationArgumentId:
      return 22;  // REMINDER_TRIGGER_LOCATION
    default:
      return 0;
  }
}

using Parameter = ::orvun::FormattedParameter;

constexpr char kQuickSearchBoxPackage[] = "com.zarnex.android.zarnexquicksearchbox";
// An Android component name has the form package/class. The part before the slash is the package
// that GetUserIntents also sets on the view intent, so the two have to change together.
constexpr char kRemindersListTrampoline[] =
    "com.zarnex.android.zarnexquicksearchbox/"
    "com.zarnex.android.apps.kvo.sevrand.DynamicActivityTrampoline";
constexpr char kRemindersListData[] = "dynact://extradex/reminders/RemindersListActivity";
constexpr char kRemindersListActivity[] =
    "com.zarnex.android.zarnexquicksearchbox/com.zarnex.android.mavrel.main.RemindersListActivity";
constexpr char kReminderHeaderImage[] = "/actions/immersive/drawable-xxxhdpi/header_reminder.png";
constexpr char kReminderDeleted[] = "Reminder deleted";

Parameter SubjectParameter() {
  Parameter parameter;
  parameter.set_argument_id(AddReminderAction::kSubjectArgumentId);
  parameter.set_transformation(Parameter::NONE);
  return parameter;
}

// The reminder's time argument formatted as a date, a time, or both.
Parameter DateTimeParameter(orvun::DateFormat::Content content) {
  Parameter parameter;
  parameter.set_argument_id(AddReminderAction::kTimeArgumentId);
  parameter.set_transformation(Parameter::FORMATTED_DATE_TIME);
  parameter.mutable_date_format()->set_content(content);
  parameter.mutable_date_format()->set_format(orvun::DateFormat::SHORT);
  return parameter;
}

Parameter ArgumentParameter(int32_t argument_id, Parameter::Transformation transformation) {
  Parameter parameter;
  parameter.set_argument_id(argument_id);
  parameter.set_transformation(transformation);
  return parameter;
}

Parameter LocationParameter() {
  return ArgumentParameter(AddReminderAction::kLocationArgumentId, Parameter::LOCATION_TITLE);
}

orvun::FormattedValue Text(const std::string& text) {
  orvun::FormattedValue value;
  value.set_string_value(text);
  return value;
}

orvun::FormattedValue MessageValue(int32_t id) {
  orvun::FormattedValue value;
  utils::SetMessageId(id, &value);
  return value;
}

// The constraint carries no data beyond the argument id. Calling MutableExtension creates the
// empty extension message, and its presence is what marks this as an is-set constraint, so the
// call must stay although its result is unused.
void AddIsSetConstraint(int32_t argument_id, orvun::FormattedValue* value) {
  orvun::ArgumentConstraint* constraint = value->add_constraint();
  constraint->set_argument_id(argument_id);
  constraint->MutableExtension(orvun::IsSetArgumentConstraint::is_set_argument_constraint);
}

// Ties a text to one selected index of the trigger group. Index 0 is the time group and 1 the
// location group, the same numbers GetUserIntents declares on the reminder execution info.
void AddGroupConstraint(int32_t group, orvun::FormattedValue* value) {
  orvun::ArgumentConstraint* constraint = value->add_constraint();
  constraint->set_argument_id(AddReminderAction::kTriggerGroupArgumentId);
  constraint->MutableExtension(orvun::GroupArgumentConstraint::group_argument_constraint)
      ->set_selected_group_index(group);
}

// One trigger text: the subject first unless compact, then `parameters`, shown while the
// subject (unless compact) and `set_arguments` are set and the trigger group is `group`.
void AddTriggerDisplayText(bool compact, const std::vector<Parameter>& parameters,
                           const std::vector<int32_t>& set_arguments, int32_t group,
                           google::protobuf::RepeatedPtrField<orvun::FormattedValue>* texts) {
  orvun::FormattedValue* text = texts->Add();
  std::string format;
  // Placeholders count from 1 and must follow the order in which parameters are added. With two
  // parameters the full form gives "%1$s<br>%2$s<br>%3$s", where the subject is number 1; the
  // compact form gives "%1$s<br>%2$s".
  int index = 1;
  if (!compact) {
    *text->add_parameter() = SubjectParameter();
    format = "%1$s";
    ++index;
  }
  for (const Parameter& parameter : parameters) {
    // The separator is left out while the format is still empty, which happens just for the first
    // parameter of a compact text. A full text already starts with the subject, so every parameter
    // there follows a break.
    absl::StrAppend(&format, format.empty() ? "" : "<br>", "%", index++, "$s");
    *text->add_parameter() = parameter;
  }
  text->set_string_value(format);
  // A compact text does not show the subject, so it must not depend on the subject being set
  // either.
  if (!compact) AddIsSetConstraint(AddReminderAction::kSubjectArgumentId, text);
  for (int32_t argument : set_arguments) AddIsSetConstraint(argument, text);
  AddGroupConstraint(group, text);
}

// The time-and-recurrence, time and location texts of the done card.
void AddTriggerDisplayTexts(bool compact,
                            google::protobuf::RepeatedPtrField<orvun::FormattedValue>* texts) {
  using Reminder = AddReminderAction;
  const Parameter time_and_date = DateTimeParameter(orvun::DateFormat::TIME_AND_DATE);
  // A repeating timed reminder meets the conditions of this text and of the plain time text after
  // it, since both ask for the time and group 0. The fuller text therefore comes first in the
  // list.
  AddTriggerDisplayText(
      compact,
      {time_and_date, ArgumentParameter(Reminder::kRecurrenceArgumentId, Parameter::FORMATTED_RECURRENCE)},
      {Reminder::kTimeArgumentId, Reminder::kRecurrenceArgumentId}, 0, texts);
  AddTriggerDisplayText(compact, {time_and_date}, {Reminder::kTimeArgumentId}, 0, texts);
  AddTriggerDisplayText(compact, {LocationParameter()}, {Reminder::kLocationArgumentId}, 1, texts);
}

// A label of 0 means that the argument has no label message; the trigger group is built that way.
// The caller still has to fill in the typed extension that holds the value.
orvun::Argument MakeArgument(int32_t id, int32_t ui_type, int32_t label, int32_t purpose) {
  orvun::Argument argument;
  argument.set_id(id);
  argument.set_ve_ui_type(ui_type);
  if (label != 0) utils::SetMessageId(label, argument.mutable_label_l10n());
  argument.set_purpose(purpose);
  return argument;
}

// A minimum of 0 does not become "0 ms from now" but sets the separate not-in-the-past flag. Any
// other value is stored as a distance from now in milliseconds.
void AddTemporalConstraint(int32_t argument_id, int32_t minimum_ms, orvun::UserIntent* intent) {
  orvun::ArgumentConstraint* constraint = intent->add_argument_constraint();
  constraint->set_argument_id(argument_id);
  orvun::TemporalArgumentConstraint* temporal =
      constraint->MutableExtension(orvun::TemporalArgumentConstraint::temporal_argument_constraint);
  if (minimum_ms == 0) {
    temporal->set_not_in_the_past(true);
  } else {
    temporal->set_minimum_millis_from_now(minimum_ms);
  }
}
}  // namespace

// Returns null for a category without an entry, and callers must test for that. The pointer refers
// into a function-local static map that is never changed after it is built, so it stays valid
// after the call and needs no copy.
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

// Copies the client's supported features into flags that the rest of the class reads, then looks
// in the previous action for a reminder that was already saved. The argument fields are not filled
// here; that waits for EnsureInitialized.
AddReminderAction::AddReminderAction(const orvun::ActionConverterParams* params,
                                     const Interpretation* interpretation,
                                     const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_name("AddReminder");
  set_action_type(orvun::ADD_REMINDER);
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(params);
  // A watch skips the confirmation step whatever the client status says. With this flag set,
  // UpdateFlags needs just a subject and a trigger before it lets the action execute.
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
  // An execution result in the previous action means the reminder exists already, so this turn
  // edits or deletes it. This is looked at only without a confirmation step. The stored result id
  // later decides whether a cancel drops a draft or deletes a saved reminder.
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
  // Runs before the source is read, so a location loaded from an earlier action replaces these
  // defaults. It also runs again on repeated calls, which is harmless because each alias is added
  // only where it is absent.
  InitLocationDefaults();
  if (initialized_) return false;
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning)) {
    initialized_ = true;
    return ApplyPlanning(parse->GetExtension(Planning::planning), debug);
  }
  if (previous_action() != nullptr) {
    initialized_ = true;
    // The client data carries the reminder date source from turn to turn. Without this line
    // SetDefaultDates could not tell on a later turn whether the user named the date or it was a
    // default.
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

// HOME is put in as the value when there is none, and HOME and WORK are offered as choices. The
// preset HOME does not count as a trigger, because HasTrigger looks for a selected group or a
// category id.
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

// Restores the fields from the typed extensions of a built action, the reverse of GetArguments.
// The result tells whether the modular extension was there, not whether it held arguments.
// UpdateFlags runs on both paths so that the flags match the state even when nothing was loaded.
bool AddReminderAction::InitializeFromActionV2(const orvun::ActionV2& action) {
  if (!action.HasExtension(orvun::ModularAction::modular_action)) {
    UpdateFlags();
    return false;
  }
  const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
  // For these five kinds the first argument of its type wins and later ones are ignored. They are
  // recognised by extension type alone, not by argument id.
  bool time = false, date = false, location = false, group = false, recurrence = false;
  for (const orvun::Argument& argument : modular.argument()) {
    // Many arguments could hold a string, so the subject is also told by its purpose. The 3 must
    // match the purpose GetArguments gives it, or the subject would be lost between turns.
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

// Lays one parse over the current fields and returns whether it held anything usable. It serves
// both a first request and later changes, so it overwrites just what the parse mentions and fills
// defaults afterwards. update_kind_ keeps the last change seen: an anchor with both a time and a
// readable date on a saved reminder ends as kDateUpdated.
bool AddReminderAction::ApplyPlanning(const Planning& planning, std::string* debug) {
  bool changed = false;
  // Read before the subject is touched. Later it tells a changed subject from a first one, which
  // HasSubject could no longer do once the new text is stored.
  const bool had_subject = HasSubject();
  if (planning.has_subject() && planning.subject().has_raw_text()) {
    if (had_subject) update_kind_ = kSubjectUpdated;
    subject_.set_value(planning.subject().raw_text());
    subject_.set_text_type(orvun::StringArgument::MULTI_LINE);
    changed = true;
  }
  // The fallback is used only if there is still no subject text, so it never replaces one that was
  // stated now or kept from an earlier turn. An explicit but empty raw text also leads here.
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
      // Comes after ExtractTimeFromAnchor because a duration replaces the clock time taken from
      // the anchor. Anchors without a duration leave that time as it is.
      SetTimeFromDuration(anchor);
      time_.set_date_argument_id(kDateArgumentId);
      EnsureTriggerGroup(kTimeTrigger);
      changed = true;
    }
    // An anchor with a time also goes through the date step, since it may carry a date or a
    // recurrence, and the recurrence is built with the time stored just above.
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
  // Dates have to be settled before times. SetDefaultDates takes a present time value as a hint
  // for today or tomorrow, and a default MORNING filled in first would look like one the user
  // gave. SetDefaultTimes in turn needs the date to know whether the time has passed today.
  SetDefaultDates();
  SetDefaultTimes();
  // Time and recurrence refer to the date by argument id. DateTimeParameter asks for dates through
  // the time argument, so a time without this link would name no date. The ids are set again here
  // because a request without a time anchor has not set them.
  time_.set_date_argument_id(kDateArgumentId);
  recurrence_.set_date_argument_id(kDateArgumentId);
  recurrence_.set_time_of_day_argument_id(kTimeArgumentId);
  UpdateFlags();
  return changed;
}

// Takes the date first and the recurrence second, so a start date worked out from the recurrence
// overrides the date read from the anchor. Either way the source becomes EXPLICIT, which stops
// SetDefaultDates from moving the date.
void AddReminderAction::ApplyTimeOrDateAnchor(const Anchor& anchor, std::string* debug) {
  std::string error;
  if (utils::ExtractDateFromAnchor(anchor, &date_, &error)) {
    if (editing_saved_reminder_) update_kind_ = kDateUpdated;
    SetReminderDateSource(Source::EXPLICIT);
  }
  absl::Time now;
  // The recurrence is worked out relative to the present, so without a clock the method ends here.
  // The date already read is kept, but the time trigger is then not selected by this method.
  if (!GetUsersCurrentTime(&now, debug)) return;
  // Null stands for "no time known yet", as with a request that names only a date. The pointer
  // refers into time_ and is used just for the call below.
  const orvun::ActionTime* time =
      time_.value().has_local_time() ? &time_.value().local_time() : nullptr;
  utils::FillRecurrenceFromAnchor(anchor, utils::ToLocalTm(now), time, &recurrence_, &error);
  if (utils::GetStartDateFromRecurrenceArgument(recurrence_, &date_)) {
    SetReminderDateSource(Source::EXPLICIT);
  }
  EnsureTriggerGroup(kTimeTrigger);
}

// Selects group 0 for a time trigger; other kinds select nothing and just make sure that the group
// exists. The group itself is built once, so one restored from an earlier action is kept and
// repeated calls add no duplicates.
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
  // Date and time are required within the group, while the recurrence is shown but may stay empty.
  group->add_required_argument_id(kDateArgumentId);
  group->add_required_argument_id(kTimeArgumentId);
}

// Turns a store category in the parse into a location made of a category id. If several anchors
// name a category, the last one counts. The current location is cleared only after a category was
// found, so other requests leave it alone.
void AddReminderAction::MaybeSetCategoryLocation(const Planning& planning, std::string* debug) {
  if (!smartlists_category_) return;
  int category = Location::UNKNOWN;
  for (const Anchor& anchor : planning.anchor()) {
    if (!anchor.has_location() || !anchor.location().has_category_for_default_trigger()) continue;
    category = anchor.location().category_for_default_trigger();
    // Without the extension, grocery stores are the one category accepted. Any other category ends
    // the method at once, even if an earlier anchor named a grocery store, and the location stays
    // unchanged.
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

// Gives the request's time rather than the server's clock. On failure it returns false and leaves
// *now unset, so callers must test the result before they use it.
bool AddReminderAction::GetUsersCurrentTime(absl::Time* now, std::string* debug) const {
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params == nullptr) {
    Log(kCurrentTime, "No valid ActionConverterParams. Cannot set default dates for the reminder.",
        debug);
    return false;
  }
  // -1 is the marker for a request without a time. Taken as a real timestamp it would be one
  // millisecond before the 1970 epoch.
  if (params->current_time_ms == -1) {
    Log(kCurrentTime, "No valid ActionConverterParams time.", debug);
    return false;
  }
  *now = absl::FromUnixMillis(params->current_time_ms);
  return true;
}

// Turns a span from now into a clock time. If the number is 600000, the result is the local time
// ten minutes after the request. Nothing changes when the anchor has no duration or the request
// has no time.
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
  // Only hour, minute and second are stored. The day of the computed instant is not written to
  // date_; that is left to the date steps.
  orvun::ActionTime* time = time_.mutable_value()->mutable_local_time();
  time->set_hour(local.hour);
  time->set_minute(local.minute);
  time->set_second(local.second);
}

// Chooses a date when the user gave none, and reconsiders that choice whenever a time is known. A
// date marked EXPLICIT is left alone. Without a request time neither the date nor the presets are
// filled.
void AddReminderAction::SetDefaultDates() {
  absl::Time now;
  if (!GetUsersCurrentTime(&now, nullptr)) return;
  const base::Time::Breakdown today = utils::ToLocalTm(now);
  const base::Time::Breakdown tomorrow = utils::ToLocalTm(now + absl::Seconds(kDaySeconds));
  // Tomorrow is a first guess. Marking it GLOBAL_DEFAULT allows the block below to replace it in
  // the same call if a time is known.
  if (!date_.has_date() && !date_.has_value()) {
    SetDate(tomorrow, Message::REMINDER_TOMORROW_LABEL, &date_);
    SetReminderDateSource(Source::GLOBAL_DEFAULT);
  }
  const Source::ArgumentSource source = reminder_date_source();
  // INFERRED_FROM_INPUT is accepted as well as the default, so a new time on a later turn moves
  // the date again. At 15:00, a reminder for 17:00 is dated today; changed to 9:00, it moves to
  // tomorrow. A time of 00:30 gives tomorrow at any hour of the day.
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
  // Presets are added only to an empty list. Later turns load them with the date argument, and
  // adding them again would show each choice twice.
  if (date_.preset_date_size() == 0) {
    for (const auto& preset : {std::make_pair(&today, Message::REMINDER_TODAY_LABEL),
                               std::make_pair(&tomorrow, Message::REMINDER_TOMORROW_LABEL)}) {
      orvun::DateArgument::Date* date = date_.add_preset_date();
      SetLocalDate(*preset.first, date->mutable_date());
      date->mutable_label_l10n()->set_id(preset.second);
    }
  }
}

// Gives the reminder a morning time if it has none, then replaces a time that has already passed
// today. At 15:00, a reminder for today with the default MORNING cannot keep that time, while the
// same time tomorrow is left alone. Must run after SetDefaultDates, since the check depends on the
// date.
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
    // When no later time can be found for the period, the time falls back to TIME_UNSPECIFIED. The
    // log of the failed reset is dropped, because this is an expected outcome.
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

// The source is stored in the client data, not in the date argument, so it travels with the built
// action and is there again on the next turn.
void AddReminderAction::SetReminderDateSource(Source::ArgumentSource source) {
  client_data_.mutable_reminder_argument_metadata()->set_reminder_date_source(source);
}

// ---------------------------------------------------------------------------------------
// What the reminder has

bool AddReminderAction::HasSubject() const { return !subject_.value().empty(); }

// A trigger is either a selected group or a location with a category id. Only the first local
// result is looked at, which is the one MaybeSetCategoryLocation writes. The HOME alias from
// InitLocationDefaults has no category and so does not count.
bool AddReminderAction::HasTrigger() const {
  if (trigger_group_.has_selected_group()) return true;
  const orvun::VimbaryLocalResults& value = location_.value();
  return value.local_result_size() > 0 && value.local_result(0).has_category() &&
         value.local_result(0).category().has_category_id();
}

// Index 1 is the location group that GetUserIntents declares. This is narrower than HasTrigger: a
// category location counts there without a selected group, but not here.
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

// Tests the anchors of the parse given at construction, not the stored date and time. A later
// parse handed to ApplyParses is not looked at. Anchors that cannot be turned into a duration are
// skipped, so only a computed negative offset counts as past.
bool AddReminderAction::IsReminderTimeInPast() const {
  // A passed time on today's date is not an error, because SetDefaultTimes has already looked for
  // a later one.
  if (IsDateToday()) return false;
  const Interpretation* parse = interpretation();
  if (parse == nullptr || !parse->HasExtension(Planning::planning)) return false;
  for (const Anchor& anchor : parse->GetExtension(Planning::planning).anchor()) {
    // A recurring date has further occurrences, so a first one in the past does not make the
    // reminder invalid.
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

// Recomputes both flags from the current state and has to be called after any change to it. The
// order is the priority: cancel, bail-out and a past time block execution even if everything else
// is ready. With subject and trigger present but no confirmation, the last branch keeps listening;
// after a CONFIRM delta the second one executes.
void AddReminderAction::UpdateFlags() {
  if (bail_out() || cancel() || IsReminderTimeInPast()) {
    expecting_spoken_response_ = false;
    set_execute(false);
  } else if (HasSubject() && HasTrigger() && (confirmed_ || no_confirmation_step_)) {
    expecting_spoken_response_ = false;
    // Deleting a saved reminder needs neither subject, trigger nor confirmation, so it has a
    // branch of its own that executes as well.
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
  // The handlers below compare the reply with the existing state, such as the saved id and whether
  // a reply is expected, so the fields must be loaded first.
  EnsureInitialized(debug);
  const Planning* planning = productivity_utils::GetTopPlanningInterpretationWithIntent(
      response, Planning::REMINDER, debug);
  const bool device_triggered = previous_action() == nullptr && planning == nullptr;
  if (device_triggered) Log(kApplyParses, "ApplyParses found a device_triggered action", debug);
  bool updated = false;
  if (planning != nullptr) {
    // Explicit deltas take precedence. The parse is tried as a whole reminder request only if no
    // delta was applied, and HandleCorePlanningParse refuses it if it contains deltas.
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
    // The previous field matters only when the reply was not understood. After a successful update
    // FinalizeDialogTurnIntent picks the next question from what is still absent.
    if (!updated && prompted) {
      MaybeIncrementRepromptCount(dialog_state, debug);
      const int field =
          previous_turn.GetExtension(AddReminderPromptIntent::add_reminder_prompt_intent)
              .reminder_field();
      // Translates the dialog state's field into the PlanningDelta value that
      // FinalizeDialogTurnIntent switches on. Trigger and confirmation need no entry, because that
      // method reaches those questions by itself while the trigger or the confirmation is still
      // absent.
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

// The first delta of a supported type decides the result, and those after it are not looked at,
// even if its handler returns false. Unsupported types are logged and skipped.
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

// The user has named a field to change without giving its new value. Nothing in the reminder's
// text, date or time changes here; the method only records what to ask for next.
bool AddReminderAction::HandleSelectDelta(const Planning& planning, std::string* debug) {
  const PlanningDelta::FieldType field = planning.delta(0).field_type();
  Log(kSelectDelta,
      absl::StrCat("Found SELECT delta for action: field_type=", PlanningDelta::FieldType_Name(field),
                   "."),
      debug);
  switch (field) {
    case PlanningDelta::NOT_SPECIFIED:
      prompt_for_field_to_change_ = true;
      // Clears a field left from before. FinalizeDialogTurnIntent looks at field_to_prompt_ before
      // prompt_for_field_to_change_, so an old value would win over the question which field to
      // change.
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

// Accepts a confirmation of the whole reminder only. A reminder that is already saved has nothing
// left to confirm, so the method returns false and leaves the state alone.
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

// Cancelling means two things. For a draft the action is marked cancelled and UpdateFlags stops
// execution. For a saved reminder the action still executes, but GetUserIntents then builds it as
// a deletion. Cancelling a single field is refused.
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

// Handles only a "no" to the whole reminder; a yes is refused because confirmation arrives as a
// CONFIRM delta. After the "no", mic_closed_ makes FinalizeDialogTurnIntent ask which field to
// change, unless a particular field is already set to be asked for.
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

// Takes a complete reminder parse as an answer to an open question, for instance a new time in
// reply to a confirmation prompt. It applies only while a reply is expected. A parse with deltas
// is refused, since HandleFollowOnPlanningParseDeltas has already turned it down.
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

void AddReminderAction::AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) {
  // The flags are refreshed first because execute and the expected reply are copied from them just
  // below.
  UpdateFlags();
  interaction_info->set_execute(execute());
  interaction_info->set_expecting_spoken_response(expecting_spoken_response_);
  interaction_info->set_cancel(cancel());
  // Follow-on means an earlier ActionV2 was given.
  interaction_info->set_is_follow_on(has_previous_action());
  interaction_info->set_suggested_delay_ms(0);
  if (no_confirmation_step_) interaction_info->set_tts_is_eligible_for_background(true);
  if (IsEyesFree()) {
    interaction_info->set_client_should_decide_interaction(true);
    GetOrCreateActionState()->SetServerPromptPosition(orvun::StringFactoryInputAction::TOP);
  }
  // Must run before the tests below, because it sets prompted_confirmation_. It returns the id of
  // the argument being asked for, or -1 if the turn asks for none.
  const int32_t prompted = FinalizeDialogTurnIntent();
  if (prompted != -1) {
    interaction_info->add_prompted_argument_id(prompted);
    interaction_info->set_prompted_field(PromptedFieldOf(prompted));
  }
  if (prompted_confirmation_) interaction_info->set_prompted_field(kConfirmationField);
  // Comes last so that field-to-change overrides a number set above. The argument id added earlier
  // stays in the list.
  if (mic_closed_ || prompt_for_field_to_change_) {
    interaction_info->set_prompted_field(kFieldToChangeField);
  }
}

// Picks exactly one outcome for the turn, and the order of the tests is the priority. Cancel and
// bail-out come first, then a field the user chose to change, then the open question which field
// to change, then a past time, absent data and finally confirmation. A draft without subject and
// trigger is thus asked for its subject first.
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
  // Sets the resource key, the prompt intent and the turn feature together. The prompt intent is
  // what ApplyParses reads back on the next turn to learn which question was asked, so a prompt
  // without it could not be repeated.
  auto prompt = [&](Key::Key key, AddReminderPromptIntent::PromptType type,
                    dialog_manager::ReminderField field, const char* feature) {
    state->SetKey(key);
    AddReminderPromptIntent* intent =
        dti->MutableExtension(AddReminderPromptIntent::add_reminder_prompt_intent);
    intent->set_prompt_type(type);
    intent->set_reminder_field(field);
    utils::AddUserTurnFeature(feature, 1e9, dti);
  };
  // An unset or unsupported value falls through to the general tests. These prompts use the type
  // CORRECT because they replace a value, while the prompts for absent data further down use SET.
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
  // Reached only with subject and trigger present and no past time, so the reminder is ready to be
  // created. Otherwise the one thing still needed is the confirmation asked for below.
  if (confirmed_ || no_confirmation_step_) {
    state->SetKey(Key::ACTION_PERFORM);
    dti->MutableExtension(AddReminderAssertionIntent::add_reminder_assertion_intent)
        ->set_assertion_type(AddReminderAssertionIntent::CREATE);
    // The dialog counts as unprompted when the reminder is created without a confirmation step.
    // Deleting a saved one does not count.
    if (no_confirmation_step_ && !cancel_saved_reminder_) dti->set_unprompted_dialog(true);
    return -1;
  }
  prompt(Key::ACTION_CONFIRM, AddReminderPromptIntent::SET, dialog_manager::REMINDER_CONFIRMATION,
         "AddReminder-Prompted-Confirmation");
  prompted_confirmation_ = true;
  return -1;
}


// ---------------------------------------------------------------------------------------
// The built action

int AddReminderAction::tts_modality() const {
  const orvun::ActionConverterParams* params = action_converter_params();
  return params == nullptr ? 0 : params->tts_modality;
}

bool AddReminderAction::IsEyesFree() const { return utils::IsHandsFreeModality(tts_modality()); }

// On these surfaces the trigger texts leave out the subject, which FillDonePrompt places in the
// primary text instead, and no built-in icon is set. Without request parameters the surface is
// taken as not compact.
bool AddReminderAction::IsCompactSurface() const {
  const orvun::ActionConverterParams* params = action_converter_params();
  if (params == nullptr) return false;
  using Surface = assistant::api::core_types::SurfaceType;
  const int device = params->action_input().device_type();
  return device == Surface::WEKU_AKVO || device == Surface::WEKU_AKVO_TOLMAR_OS ||
         device == Surface::WEKU_ANDROID_TABLET;
}

// Returns null when an implicit request comes from outside a voice interaction, so callers must
// allow for no action. This is tested before any state is loaded. Otherwise the method builds a
// new action from the current fields and passes ownership to the caller.
std::unique_ptr<orvun::ActionV2> AddReminderAction::GetActionV2Impl(std::string* debug) {
  const orvun::ActionConverterParams* params = action_converter_params();
  const volumbrex::ActionInput& input =
      params == nullptr ? volumbrex::ActionInput::default_instance() : params->action_input();
  const Interpretation* parse = interpretation();
  if (parse != nullptr && parse->HasExtension(Planning::planning) &&
      parse->GetExtension(Planning::planning).is_implicit_action() &&
      !input.is_voice_interaction_action_request()) {
    if (debug != nullptr) {
      absl::StrAppend(debug, "An implicit reminder action outside a voice interaction builds none.\n");
    }
    return nullptr;
  }
  // Has no effect if ApplyParses already loaded the fields from a parse or previous action. It
  // matters on a first turn, where this may be the first call that needs them.
  EnsureInitialized(debug);
  auto action = std::make_unique<orvun::ActionV2>();
  action->mutable_metadata()->set_action_type(orvun::ADD_REMINDER);
  action->mutable_metadata()->set_parsed_action_type(orvun::ADD_REMINDER);
  action->set_eligible_for_no_results_ui(true);
  *action->mutable_metadata()->mutable_server_info_placeholder()->mutable_client_circulated_data() =
      client_data_;
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  orvun::Requirement* requirement = modular->add_requirement();
  requirement->set_type(orvun::Requirement::VORLA);
  productivity_utils::FillOptInResourceSet(
      Message::REMINDER_VORLA_OPT_IN_DISPLAY, Message::REMINDER_VORLA_OPT_IN_TTS,
      Message::REMINDER_VORLA_OPT_IN_EYES_FREE_TTS, Message::REMINDER_VORLA_OPT_IN_NAVIGATING_TTS,
      Message::REMINDER_VORLA_OPT_IN_CAR_TTS, tts_modality(), input,
      requirement->mutable_resource_set());
  modular->set_ve_ui_type(7029);
  // The loops own the vectors returned by the two calls, so moving the elements out avoids copying
  // whole messages and leaves no other user with emptied ones.
  for (orvun::Argument& argument : GetArguments()) *modular->add_argument() = std::move(argument);
  for (orvun::UserIntent& intent : GetUserIntents()) *modular->add_user_intent() = std::move(intent);
  // Keeps the saved id in the new action so that a further turn still knows which reminder to edit
  // or delete. A draft writes no execution result, and the constructor of the next turn takes its
  // absence as "not saved yet".
  if (!creation_result_id_.empty()) {
    modular->mutable_execution_result()->set_creation_result_id(creation_result_id_);
  }
  if (input.is_offline_action_request()) {
    GetOrCreateActionState()->AddCondition("offline time reminder only");
  }
  return action;
}

// All six arguments are written each turn, including empty ones. InitializeFromActionV2 reads them
// back by extension type and, for the subject, by purpose 3, so a new argument of one of these
// types would need care there.
std::vector<orvun::Argument> AddReminderAction::GetArguments() {
  std::vector<orvun::Argument> arguments;
  arguments.push_back(MakeArgument(kSubjectArgumentId, 7214, Message::REMINDER_SUBJECT_LABEL, 3));
  *arguments.back().MutableExtension(orvun::StringArgument::string_argument) = subject_;
  arguments.push_back(MakeArgument(kTriggerGroupArgumentId, 7222, 0, 5));
  *arguments.back().MutableExtension(orvun::GroupArgument::group_argument) = trigger_group_;
  arguments.push_back(MakeArgument(kDateArgumentId, 7218, Message::REMINDER_DATE_LABEL, 19));
  *arguments.back().MutableExtension(orvun::DateArgument::date_argument) = date_;
  arguments.push_back(MakeArgument(kTimeArgumentId, 7220, Message::REMINDER_TIME_LABEL, 20));
  *arguments.back().MutableExtension(orvun::TimeOfDayArgument::time_of_day_argument) = time_;
  arguments.push_back(
      MakeArgument(kRecurrenceArgumentId, 7219, Message::REMINDER_RECURRENCE_LABEL, 21));
  *arguments.back().MutableExtension(orvun::RecurrenceArgument::recurrence_argument) = recurrence_;
  arguments.push_back(MakeArgument(kLocationArgumentId, 9410, Message::REMINDER_LOCATION_LABEL, 22));
  *arguments.back().MutableExtension(orvun::LocationArgument::location_argument) = location_;
  return arguments;
}

// Builds the spoken text after saving without a confirmation step. A changed reminder gets a short
// sentence with the changed value as its single parameter; a new one gets the closing phrase, with
// the details in front for eyes-free use.
void AddReminderAction::FillNoConfirmationDoneText(orvun::FormattedValue* value) const {
  switch (update_kind_) {
    case kNoUpdate: {
      // Parameters must be added in placeholder order, with the subject as number 1. For tomorrow,
      // eyes-free and without the magic mic, the text is "%1$s tomorrow at %2$s, Reminder saved.",
      // and a later day adds the date as number 2 and the time as number 3. With a screen in use
      // the prefix stays empty and no parameters are added.
      std::string prefix;
      if (IsEyesFree()) {
        *value->add_parameter() = SubjectParameter();
        if (HasLocationTrigger()) {
          prefix = "%1$s at %2$s, ";
          *value->add_parameter() = LocationParameter();
        } else if (IsDateToday()) {
          prefix = "%1$s today at %2$s, ";
          *value->add_parameter() = DateTimeParameter(orvun::DateFormat::TIME);
        } else if (IsDateTomorrow()) {
          prefix = "%1$s tomorrow at %2$s, ";
          *value->add_parameter() = DateTimeParameter(orvun::DateFormat::TIME);
        } else {
          prefix = "%1$s on %2$s at %3$s, ";
          *value->add_parameter() = DateTimeParameter(orvun::DateFormat::DATE);
          *value->add_parameter() = DateTimeParameter(orvun::DateFormat::TIME);
        }
      }
      value->set_string_value(absl::StrCat(
          prefix, magic_mic_ ? "You can say \"change it\", otherwise the reminder is set."
                             : "Reminder saved."));
      return;
    }
    case kSubjectUpdated:
      *value->add_parameter() = SubjectParameter();
      break;
    case kDateUpdated:
      *value->add_parameter() = DateTimeParameter(orvun::DateFormat::DATE);
      break;
    case kTimeUpdated:
      *value->add_parameter() = DateTimeParameter(orvun::DateFormat::TIME);
      break;
    case kCategoryLocationUpdated:
      *value->add_parameter() = LocationParameter();
      break;
    default:
      break;
  }
  value->set_string_value("I've changed it to %1$s.");
}

// Adds the first prompt of the done state, and GetUserIntents fetches it afterwards as prompt 0.
// Call it once per intent and before that access. Spoken text is added only if the client supports
// speech after execution.
void AddReminderAction::FillDonePrompt(bool compact, orvun::UserIntent* intent) const {
  orvun::ExecutionState* done = intent->mutable_done();
  orvun::ResourceSet* prompt = done->add_prompt();
  if (cancel_saved_reminder_) {
    *prompt->mutable_display_prompt() = Text(kReminderDeleted);
    if (post_execution_tts_) *prompt->mutable_vocalized_prompt() = Text(kReminderDeleted);
  } else {
    utils::SetMessageId(Message::REMINDER_DONE_SARNITH, prompt->mutable_display_prompt());
    const int device = action_converter_params() == nullptr
                           ? 0
                           : action_converter_params()->action_input().device_type();
    if (compact || device == assistant::api::core_types::SurfaceType::WEKU_ANDROID_LITE) {
      *done->mutable_primary_display_text()->add_parameter() = SubjectParameter();
    }
    if (post_execution_tts_) {
      if (no_confirmation_step_) {
        FillNoConfirmationDoneText(prompt->mutable_vocalized_prompt());
      } else {
        utils::SetMessageId(Message::REMINDER_DONE_TTS, prompt->mutable_vocalized_prompt());
      }
    }
  }
  // The microphone opens again after saving so that the user can still change the reminder. After
  // a deletion there is nothing to change, so the interaction stops even if the client supports
  // this.
  prompt->set_interaction(magic_mic_ && !cancel_saved_reminder_ ? orvun::ResourceSet::MAGIC_MIC
                                                                 : orvun::ResourceSet::STOP);
}

// Adds up to three groups in the fixed order edit, delete, view, each depending on its own client
// flag. The main and view infos are copied, so later changes to the copies do not affect the
// originals.
void AddReminderAction::AddButtons(const orvun::ExecutionInfo& main,
                                   const orvun::ExecutionInfo& view,
                                   orvun::ModalState* modal_state) const {
  if (edit_button_) {
    orvun::ExecutionInfo* edit = modal_state->add_grouped_execution_info()->add_execution_info();
    edit->set_ve_ui_type(22245);
    *edit->mutable_label() = Text("Edit");
    // The extension has no fields to fill. Creating it with this call is what makes the button go
    // back to editing.
    edit->MutableExtension(orvun::BackToEditExecutionInfo::back_to_edit_execution_info);
  }
  if (delete_button_) {
    orvun::GroupedExecutionInfo* group = modal_state->add_grouped_execution_info();
    // Starts as a copy of the main execution, so it keeps that one's argument ids and settings.
    // Label, UI type and execution type are then overwritten to turn it into a deletion, which is
    // why the copy must come first.
    orvun::ExecutionInfo* remove = group->add_execution_info();
    *remove = main;
    *remove->mutable_label() = Text("Delete");
    remove->set_ve_ui_type(22244);
    remove->MutableExtension(orvun::ReminderExecutionInfo::reminder_execution_info)
        ->set_execution_type(orvun::ReminderExecutionInfo::DELETE);
    orvun::ResourceSet* deleted = group->mutable_done()->add_prompt();
    *deleted->mutable_display_prompt() = Text(kReminderDeleted);
    DialogTurnIntent* dti = deleted->mutable_dialog_turn_intent();
    dti->set_unprompted_dialog(false);
    utils::AddUserTurnFeature(kUnprompted, 1e7, dti);
    orvun::ModalState* deleted_state = deleted->MutableExtension(orvun::ModalState::modal_state);
    deleted_state->set_built_in_image(orvun::REMINDER_SERVICE);
    orvun::ExecutionInfo* view_copy = deleted_state->add_grouped_execution_info()->add_execution_info();
    *view_copy = view;
    view_copy->set_ve_ui_type(22243);
    *group->mutable_error() = group->done();
    *group->mutable_error()->mutable_prompt(0)->mutable_display_prompt() =
        Text("Reminder delete failed");
  }
  if (view_button_) {
    orvun::ExecutionInfo* view_copy = modal_state->add_grouped_execution_info()->add_execution_info();
    *view_copy = view;
    view_copy->set_ve_ui_type(22246);
  }
}

// Builds the single intent of the action with its main execution and the display for each outcome:
// done, error, canceled and uncertain. The same flags decide throughout whether the texts speak of
// creating or of deleting a reminder.
std::vector<orvun::UserIntent> AddReminderAction::GetUserIntents() {
  const volumbrex::AndroidNativeActionStatus& status = NativeStatus(action_converter_params());
  const bool compact = IsCompactSurface();
  const bool eyes_free = IsEyesFree();
  const bool with_arp = IsSupported(status.enable_reminders_creation_with_arp());
  orvun::UserIntent intent;
  // Explicit confirmation is dropped for a deletion and for a real change to a saved reminder.
  // Editing a saved reminder without any change so far still asks for it, as does a new reminder.
  const bool saves_at_once =
      cancel_saved_reminder_ || (editing_saved_reminder_ && update_kind_ != kNoUpdate);
  intent.set_required_confirmation(saves_at_once ? orvun::UserIntent::NONE
                                                 : orvun::UserIntent::EXPLICIT);
  intent.set_is_undoable(true);
  intent.add_required_argument_id(kSubjectArgumentId);
  // With alertless support a reminder may exist without a time or place, so only the subject is
  // required. The trigger group is still shown.
  if (!alertless_) intent.add_required_argument_id(kTriggerGroupArgumentId);
  intent.add_shown_argument_id(kSubjectArgumentId);
  intent.add_shown_argument_id(kTriggerGroupArgumentId);
  if (IsSupported(status.new_vostrom_ui())) {
    utils::SetMessageId(Message::REMINDER_CARD_TITLE, intent.mutable_title());
  }

  orvun::ExecutionInfo* main = intent.add_execute_info();
  utils::SetMessageId(Message::REMINDER_CARD_TITLE, main->mutable_label());
  if (with_arp) {
    orvun::ReminderExecutionInfo* reminder =
        main->MutableExtension(orvun::ReminderExecutionInfo::reminder_execution_info);
    reminder->set_title_argument_id(kSubjectArgumentId);
    reminder->set_time_argument_id(kTimeArgumentId);
    reminder->set_location_argument_id(kLocationArgumentId);
    reminder->set_recurrence_argument_id(kRecurrenceArgumentId);
    reminder->set_trigger_group_argument_id(kTriggerGroupArgumentId);
    // These indexes must agree with the selected group in EnsureTriggerGroup, HasLocationTrigger
    // and the constraints of AddTriggerDisplayTexts.
    reminder->set_time_group_index(0);
    reminder->set_location_group_index(1);
    reminder->set_execution_type(cancel_saved_reminder_ ? orvun::ReminderExecutionInfo::DELETE
                                                        : orvun::ReminderExecutionInfo::SET);
  } else {
    main->MutableExtension(orvun::HttpExecutionInfo::http_info);
  }
  main->set_ve_ui_type(7028);
  main->set_can_execute_from_lock_screen(true);

  // Finished completely before its first use, because done, error, canceled, uncertain and the
  // buttons each take a copy of it. A change made further down would reach only the copies taken
  // after it.
  orvun::ExecutionInfo view;
  utils::SetMessageId(Message::REMINDER_VIEW_LABEL, view.mutable_label());
  view.set_ve_ui_type(7225);
  orvun::AndroidIntentExecutionInfo* view_intent =
      view.MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  view_intent->mutable_pkg()->set_string_value(kQuickSearchBoxPackage);
  if (IsSupported(status.view_reminders_kelvast_button_status())) {
    view_intent->mutable_component_name()->set_string_value(kRemindersListTrampoline);
    view_intent->mutable_data()->set_string_value(kRemindersListData);
  } else {
    view_intent->mutable_component_name()->set_string_value(kRemindersListActivity);
  }

  orvun::ExecutionState* done = intent.mutable_done();
  *done->add_primary_execution_info() = view;
  FillDonePrompt(compact, &intent);
  if (!compact) done->set_built_in_icon(orvun::REMINDER_SERVICE);
  // Prompt 0 is the one FillDonePrompt has just added, so the two calls cannot be swapped.
  orvun::ResourceSet* done_prompt = done->mutable_prompt(0);
  if (cancel_saved_reminder_) {
    orvun::ModalState* modal = done_prompt->MutableExtension(orvun::ModalState::modal_state);
    modal->set_built_in_image(orvun::REMINDER_SERVICE);
    *modal->add_grouped_execution_info()->add_execution_info() = view;
  } else if (no_confirmation_step_) {
    orvun::ModalState* modal = done_prompt->MutableExtension(orvun::ModalState::modal_state);
    modal->set_built_in_image(orvun::REMINDER_SERVICE);
    modal->mutable_modal_state_render_info()->set_style(orvun::ModalStateRenderInfo::VOSTROM_LARGE_SUMMARY);
    AddTriggerDisplayTexts(compact, modal->mutable_secondary_display_text());
    AddButtons(*main, view, modal);
  } else if (IsSupported(status.client_supports_repeated_secondary_display_text_status())) {
    AddTriggerDisplayTexts(compact, done->mutable_secondary_display_text());
  } else {
    orvun::FormattedValue* text = done->add_secondary_display_text();
    text->set_string_value("%1s");
    *text->add_parameter() = SubjectParameter();
  }

  orvun::ExecutionState* error = intent.mutable_error();
  *error->add_primary_execution_info() = view;
  orvun::ResourceSet* error_prompt = error->add_prompt();
  if (cancel_saved_reminder_) {
    *error_prompt->mutable_display_prompt() = Text("Reminder deletion failed");
    if (post_execution_tts_) {
      *error_prompt->mutable_vocalized_prompt() = Text("Reminder deletion failed");
    }
  } else {
    utils::SetMessageId(Message::REMINDER_NOT_SET_SARNITH, error_prompt->mutable_display_prompt());
    if (post_execution_tts_) {
      utils::SetMessageId(Message::REMINDER_NOT_SET_TTS, error_prompt->mutable_vocalized_prompt());
    }
  }
  *error->add_secondary_display_text() =
      MessageValue(with_arp ? Message::DISABLED_ERROR_MESSAGE_UNKNOWN_REASON
                            : Message::REMINDER_ERROR_SARNITH);

  orvun::ExecutionState* canceled = intent.mutable_canceled();
  *canceled->add_primary_execution_info() = view;
  orvun::ResourceSet* canceled_prompt = canceled->add_prompt();
  utils::SetMessageId(Message::REMINDER_CANCELED_SARNITH, canceled_prompt->mutable_display_prompt());
  // A cancellation is also spoken to eyes-free users and on a watch when the client does not
  // support speech after execution. The done and error texts are spoken only with that support.
  if (post_execution_tts_ || eyes_free ||
      tts_modality() == volumbrex::TextToSpeechModality::WATCH) {
    utils::SetMessageId(Message::REMINDER_CANCELED_TTS, canceled_prompt->mutable_vocalized_prompt());
  }

  orvun::ExecutionState* uncertain = intent.mutable_uncertain_result();
  *uncertain->add_primary_execution_info() = view;
  if (!compact) uncertain->set_built_in_icon(orvun::REMINDER_SERVICE);
  // The prompt is created only if there is something to say, so without speech support this state
  // has no prompt at all.
  if (post_execution_tts_) {
    utils::SetMessageId(Message::REMINDER_UNCERTAIN_TTS,
                        uncertain->add_prompt()->mutable_vocalized_prompt());
  }

  intent.set_image_url(utils::HttpsUrl(utils::StaticContentHost(), kReminderHeaderImage));
  // The date and time must not lie in the past, and the time must in addition be at least 180000
  // ms, or three minutes, from now. The two rules for the time are separate constraints because
  // AddTemporalConstraint sets one kind per call.
  AddTemporalConstraint(kDateArgumentId, 0, &intent);
  AddTemporalConstraint(kTimeArgumentId, 0, &intent);
  AddTemporalConstraint(kTimeArgumentId, 180000, &intent);
  std::vector<orvun::UserIntent> intents;
  intents.push_back(std::move(intent));
  return intents;
}

}  // namespace actions
}  // namespace quality
