// The add-reminder action: the date and time defaults, the store categories, the deltas of
// follow-on turns, the reprompt path and the prompt chosen for each turn. The clock seam and
// the zone (TZ and the request's zone, both UTC) are fixed: now is 2026-12-26 10:00 unless a
// case says otherwise. A follow-on turn gets the previous turn's arguments in an earlier
// ActionV2 and its dialog turn intent presented in the dialog state.
#include "actions/verticals/productivity/add_reminder_action.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "actions/verticals/productivity/tests/planning_turns.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "java/com/zarnex/quality/stringfactory/string_factory_input.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/conversational/discourse/device_triggered_action.pb.h"
#include "quality/dialog_manager/proto/add_reminder_dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "volumbrex/rpc/action-params.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using ::quality::dialog_manager::AddReminderAssertionIntent;
using ::quality::dialog_manager::AddReminderPromptIntent;
using ::quality::dialog_manager::DialogTurnIntent;
using Key = ::orvun::ResourceSetKey;
using Message = ::orvun::LocalizableMessage;
using Source = ::orvun::ReminderArgumentMetadata;

using reminder_test::At;
using reminder_test::TimeAnchor;

// Date and type have to agree with the clock: the 27th is tomorrow just because now is fixed on
// the 26th. The anchor has no time, which leaves the hour to the defaults.
constexpr char kTomorrowAnchor[] =
    "anchor { anchor_type: TRIGGER_START date { date_annotation { start_date: '2026/12/27' "
    "raw_text: 'tomorrow' date_type: TOMORROW } } }";

std::string Category(const std::string& category) {
  return "anchor { anchor_type: TRIGGER_START location { raw_text: 'the store' "
         "category_for_default_trigger: " + category + " } }";
}

// What one turn chose.
struct Turn {
  // Argument id returned by FinalizeDialogTurnIntent. A turn that asks for no single argument,
  // such as a confirmation, gives -1; the 0 here is just the value before a turn has been run.
  int32_t prompted = 0;
  // The return value of ApplyParses. Start does not call it, so after a first turn this is still
  // false and says nothing.
  bool result = false;
  std::string debug;
  // A copy and not a reference, so it can be read after the action of the turn is gone; several
  // tests drop the action that Start returns.
  orvun::StringFactoryInput input;
  int key() const { return input.resource_set_key().key(); }
  const DialogTurnIntent& dti() const {
    return input.GetExtension(orvun::StringFactoryInputAction::action_input).dialog_turn_intent();
  }
  bool HasCondition(const std::string& condition) const {
    for (const std::string& c : input.condition()) {
      if (c == condition) return true;
    }
    return false;
  }
  int prompt_field() const {
    return dti().GetExtension(AddReminderPromptIntent::add_reminder_prompt_intent).reminder_field();
  }
};

// Runs one conversation: Start builds the first action, Answer builds one from what the previous
// turn left, and both end in Finish, which stores the state for the next. Statuses, clock and flow
// state have to be set before the turn they are meant for. The params are given pointers to other
// members, so an instance must stay where it is and outlive the actions it made.
class ReminderDialog {
 public:
  ReminderDialog() {
    // The process's zone and the request's zone are set to the same value, so it does not matter
    // which of them a conversion uses. tzset makes the C library take up the new TZ. The setting
    // lasts for the whole process, not just for this object.
    setenv("TZ", "UTC", 1);
    tzset();
    params_.set_action_input(&input_);
    params_.set_dialog_context(&context_);
    params_.set_action_flow_state(&flow_);
    params_.time_zone = "UTC";
    params_.current_time_ms = At(26, 10, 0);
  }

  volumbrex::AndroidNativeActionStatus* status() {
    return input_.mutable_android_native_action_status();
  }
  orvun::ActionConverterParams& params() { return params_; }
  ActionFlowState& flow() { return flow_; }

  // The first turn: the action built from the parse.
  std::unique_ptr<AddReminderAction> Start(const std::string& planning, Turn* turn) {
    interpretation_.Clear();
    EXPECT_TRUE(TextFormat::ParseFromString("intent: REMINDER " + planning,
                                            interpretation_.MutableExtension(Planning::planning)));
    auto action = std::make_unique<AddReminderAction>(&params_, &interpretation_, nullptr);
    // Defaults for date, time and place are filled in here, so this has to run before Finish
    // settles the prompt.
    action->EnsureInitialized(&turn->debug);
    Finish(action.get(), turn);
    return action;
  }

  // A follow-on turn answering the previous one with `planning` (a REMINDER parse).
  std::unique_ptr<AddReminderAction> Answer(const std::string& planning, Turn* turn) {
    // The action is made while previous_ and context_ still hold the last turn. Finish overwrites
    // both, so this order cannot be turned round.
    auto action = std::make_unique<AddReminderAction>(&params_, nullptr, &previous_);
    nlp_semantic_parsing::AnalyzerResponse response;
    // The brackets name an extension in text format. The planning is wrapped as a single
    // interpretation of one parse in the 'planning' domain; `planning` must bring its own intent,
    // which lets a test answer with ALARM.
    EXPECT_TRUE(TextFormat::ParseFromString(
        "parse { identifiers { domain: 'planning' } interpretation_list { interpretation {"
        " [nlp_semantic_parsing.models.planning.Planning.planning] { " + planning + " } } } }",
        &response));
    turn->result = action->ApplyParses(response, &turn->debug);
    Finish(action.get(), turn);
    return action;
  }

  // Replaces the presented dialog turn intent's prompt intent (or drops it) and its count.
  void SetPreviousPromptField(dialog_manager::ReminderField field, int32_t reprompt_count,
                              bool with_intent = true) {
    // Needs a finished turn: entry 0 exists because Finish adds it. The next Finish rebuilds the
    // context, so the change lasts for a single answer.
    DialogTurnIntent* dti = context_.mutable_dialog_state()
                                ->mutable_presented_dialog_turn_intents(0)
                                ->mutable_dialog_turn_intent();
    dti->set_reprompt_count(reprompt_count);
    if (!with_intent) {
      // Dropping the extension is not the same as setting an unknown field. Without it the action
      // has no prompt to repeat, and a failed answer is not counted as a reprompt.
      dti->ClearExtension(AddReminderPromptIntent::add_reminder_prompt_intent);
      return;
    }
    dti->MutableExtension(AddReminderPromptIntent::add_reminder_prompt_intent)
        ->set_reminder_field(field);
  }

  // Marks the reminder of the last turn as saved, as the client reports it back.
  void MarkSaved() {
    // Call it between two turns. Finish clears previous_, so the mark holds for the next answer
    // alone and has to be set again for the one after.
    previous_.MutableExtension(orvun::ModularAction::modular_action)
        ->mutable_execution_result()
        ->set_creation_result_id("saved-1");
  }

 private:
  // Finalizes the turn and keeps its arguments and dialog turn intent for the next turn.
  void Finish(AddReminderAction* action, Turn* turn) {
    // Finalizing comes first because it settles the resource key, the conditions and the dialog
    // turn intent, which the copy of the input then takes along.
    turn->prompted = action->FinalizeDialogTurnIntent();
    turn->input = action->action_state()->input();
    previous_.Clear();
    orvun::ModularAction* modular = previous_.MutableExtension(orvun::ModularAction::modular_action);
    orvun::Argument* subject = modular->add_argument();
    // The subject is marked by its purpose, while the arguments added after it get neither purpose
    // nor id here and are told apart by their extension type. The device-triggered test marks its
    // subject in the same way.
    subject->set_purpose(3);
    *subject->MutableExtension(orvun::StringArgument::string_argument) = action->subject();
    *modular->add_argument()->MutableExtension(orvun::GroupArgument::group_argument) =
        action->trigger_group();
    *modular->add_argument()->MutableExtension(orvun::DateArgument::date_argument) = action->date();
    *modular->add_argument()->MutableExtension(orvun::TimeOfDayArgument::time_of_day_argument) =
        action->time();
    *modular->add_argument()->MutableExtension(orvun::RecurrenceArgument::recurrence_argument) =
        action->recurrence();
    *modular->add_argument()->MutableExtension(orvun::LocationArgument::location_argument) =
        action->location();
    // Where the date came from is not part of the arguments above, so it travels in the metadata.
    // From the date alone the next turn could not tell one the user gave from a default.
    previous_.mutable_metadata()
        ->mutable_server_info_placeholder()
        ->mutable_client_circulated_data()
        ->mutable_reminder_argument_metadata()
        ->set_reminder_date_source(action->reminder_date_source());
    // Cleared so that the context holds exactly one presented intent, at index 0, where
    // SetPreviousPromptField looks for it.
    context_.Clear();
    auto* presented = context_.mutable_dialog_state()->add_presented_dialog_turn_intents();
    presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
    *presented->mutable_dialog_turn_intent() = turn->dti();
  }

  volumbrex::ActionInput input_;
  dialog_manager::DialogContext context_;
  ActionFlowState flow_;
  orvun::ActionConverterParams params_;
  Interpretation interpretation_;
  orvun::ActionV2 previous_;
};

TEST(AddReminderActionTest, DateAndTimeDefaults) {
  struct Case {
    const char* name;
    int64_t now;
    std::string anchors;
    int day;  // of December 2026
    int date_label;
    Source::ArgumentSource source;
    int hour;  // -1: no clock time (all day)
    int time_label;
    int key;
  };
  // At 10:00, 18:00 is still to come and stays on the 26th, while 9:00 has gone by and moves to
  // the 27th. Asked at 00:10, 00:30 is expected on the 27th too. A date without a time gets 8 in
  // the morning. With nothing given, tomorrow at 8 is filled in as well, but these defaults do not
  // count as a trigger, so the dialog asks for one.
  const Case kCases[] = {
      {"tomorrow without a time", At(26, 10, 0), kTomorrowAnchor, 27, Message::NONE,
       Source::EXPLICIT, 8, Message::REMINDER_MORNING_LABEL, Key::ACTION_CONFIRM},
      {"00:30 while still ahead today", At(26, 0, 10), TimeAnchor(0, 30), 27,
       Message::REMINDER_TOMORROW_LABEL, Source::INFERRED_FROM_INPUT, 0, Message::NONE,
       Key::ACTION_CONFIRM},
      {"later today", At(26, 10, 0), TimeAnchor(18, 0), 26, Message::REMINDER_TODAY_LABEL,
       Source::INFERRED_FROM_INPUT, 18, Message::NONE, Key::ACTION_CONFIRM},
      {"already past today", At(26, 10, 0), TimeAnchor(9, 0), 27,
       Message::REMINDER_TOMORROW_LABEL, Source::INFERRED_FROM_INPUT, 9, Message::NONE,
       Key::ACTION_CONFIRM},
      {"neither date nor time nor place", At(26, 10, 0), "", 27, Message::REMINDER_TOMORROW_LABEL,
       Source::GLOBAL_DEFAULT, 8, Message::REMINDER_MORNING_LABEL, Key::REMINDER_TRIGGER_GET},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReminderDialog dialog;
    dialog.params().current_time_ms = c.now;
    Turn turn;
    auto action = dialog.Start("subject { raw_text: 'call mum' } " + c.anchors, &turn);
    const orvun::DateArgument& date = action->date();
    // The date is kept in two places, in the value and directly in the argument, and the two must
    // agree.
    EXPECT_EQ(date.value().date().day(), c.day);
    EXPECT_EQ(date.date().day(), c.day);
    EXPECT_EQ(date.value().label_l10n().id(), c.date_label);
    EXPECT_EQ(action->reminder_date_source(), c.source);
    const orvun::TimeOfDayArgument::TimeOfDay& time = action->time().value();
    if (c.hour < 0) {
      EXPECT_FALSE(time.has_local_time());
    } else {
      EXPECT_EQ(time.local_time().hour(), c.hour);
    }
    EXPECT_EQ(time.label_l10n().id(), c.time_label);
    EXPECT_EQ(turn.key(), c.key);
    // Presets: today and tomorrow; morning, afternoon, evening and all day.
    ASSERT_EQ(date.preset_date_size(), 2);
    EXPECT_EQ(date.preset_date(0).label_l10n().id(), Message::REMINDER_TODAY_LABEL);
    EXPECT_EQ(date.preset_date(1).label_l10n().id(), Message::REMINDER_TOMORROW_LABEL);
    ASSERT_EQ(action->time().preset_time_size(), 4);
    EXPECT_EQ(action->time().preset_time(0).symbolic_time(), orvun::MORNING);
    EXPECT_EQ(action->time().preset_time(3).symbolic_time(), orvun::TIME_UNSPECIFIED);
    // Time and recurrence refer to other arguments by id: the time to its date, the recurrence to
    // its time of day.
    EXPECT_EQ(action->time().date_argument_id(), AddReminderAction::kDateArgumentId);
    EXPECT_EQ(action->recurrence().time_of_day_argument_id(), AddReminderAction::kTimeArgumentId);
  }
}

TEST(AddReminderActionTest, MorningAlreadyPastTodayMovesOrBecomesAllDay) {
  struct Case {
    int64_t now;
    int hour;  // -1: all day
  };
  // "Today" without a time at 09:00 keeps some of the morning (reset to the half hour after
  // the midpoint); at 11:30 there is too little left and the reminder is for all day.
  const Case kCases[] = {{At(26, 9, 0), 10}, {At(26, 11, 30), -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.now);
    ReminderDialog dialog;
    dialog.params().current_time_ms = c.now;
    Turn turn;
    auto action = dialog.Start(
        "subject { raw_text: 'x' } anchor { anchor_type: TRIGGER_START date { date_annotation {"
        " start_date: '2026/12/26' raw_text: 'today' } } }",
        &turn);
    EXPECT_TRUE(action->IsDateToday());
    const orvun::TimeOfDayArgument::TimeOfDay& time = action->time().value();
    if (c.hour < 0) {
      // All day is three things together: an unspecified symbolic time, the all-day label and no
      // clock time. Presence is checked because an unset clock time still returns a default hour
      // when read.
      EXPECT_EQ(time.symbolic_time(), orvun::TIME_UNSPECIFIED);
      EXPECT_EQ(time.label_l10n().id(), Message::REMINDER_ALL_DAY_LABEL);
      EXPECT_FALSE(time.has_local_time());
    } else {
      EXPECT_EQ(time.local_time().hour(), c.hour);
    }
  }
}

TEST(AddReminderActionTest, DurationIsReadAsMillisecondsAndSaturates) {
  struct Case {
    const char* number;
    int hour, minute, second;
  };
  // Each number is added to now, 10:00:00. 90000 ms is 90 s, giving 10:01:30 though the unit says
  // MINUTE. The int64 minimum of milliseconds since the epoch has the time of day 16:47:04, and
  // ten hours later it is 02:47:04. The maximum cannot grow by adding now, so the sum stays at the
  // limit, whose time of day is 07:12:55.
  const Case kCases[] = {
      {"90000", 10, 1, 30},  // 90 s: the unit is not read
      {"nan", 10, 0, 0},     // NaN gives 0
      {"-inf", 2, 47, 4},    // saturates to the int64 minimum of milliseconds
      {"1e300", 7, 12, 55},  // saturates to the int64 maximum
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.number);
    ReminderDialog dialog;
    Turn turn;
    auto action = dialog.Start(
        std::string("subject { raw_text: 'x' } anchor { anchor_type: TRIGGER_START time {"
                    " duration { quantity { number: ") + c.number + " unit: MINUTE } } } }",
        &turn);
    const orvun::ActionTime& time = action->time().value().local_time();
    EXPECT_EQ(time.hour(), c.hour);
    EXPECT_EQ(time.minute(), c.minute);
    EXPECT_EQ(time.second(), c.second);
  }
}

TEST(AddReminderActionTest, StoreCategories) {
  struct Case {
    const char* category;
    bool extension;
    const char* id;  // null: no category location
  };
  // Grocery stores work with the base status alone, while pharmacies appear twice to show that
  // they need the extension status as well. UNKNOWN has no id even with both.
  const Case kCases[] = {
      {"GROCERY_STORES", false, "/m/01jpn4"},
      {"PHARMACIES", false, nullptr},
      {"PHARMACIES", true, "/m/01rfps"},
      {"TOY_STORES", true, "/m/07g485"},
      {"UNKNOWN", true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.category) + (c.extension ? " with extension" : ""));
    ReminderDialog dialog;
    dialog.status()->set_add_reminder_smartlists_category_status(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
    if (c.extension) {
      dialog.status()->set_add_reminder_smartlists_category_extension_status(
          volumbrex::AndroidNativeActionStatus::SUPPORTED);
    }
    Turn turn;
    auto action = dialog.Start("subject { raw_text: 'milk' } " + Category(c.category), &turn);
    const orvun::VimbaryLocalResults& value = action->location().value();
    ASSERT_EQ(value.local_result_size(), 1);
    EXPECT_EQ(action->location().query(), "the store");
    if (c.id == nullptr) {
      EXPECT_FALSE(value.local_result(0).has_category());
      EXPECT_TRUE(value.local_result(0).has_alias());  // the home default stays
      // The words 'the store' are kept as the query, but without a known category they give no
      // place to remind at, and the home default does not count as one, so the dialog asks for a
      // trigger.
      EXPECT_FALSE(action->HasTrigger());
      EXPECT_EQ(turn.key(), Key::REMINDER_TRIGGER_GET);
    } else {
      EXPECT_EQ(value.local_result(0).category().category_id(), c.id);
      EXPECT_TRUE(action->HasTrigger());
      // A store category is a trigger by itself; it does not select the location group.
      EXPECT_FALSE(action->HasLocationTrigger());
      // The condition speaks of a time trigger because the group was not switched to location; the
      // confirmation key rests on the category counting as a trigger.
      EXPECT_TRUE(turn.HasCondition("ADD_REMINDER_WITH_TIME_TRIGGER"));
      EXPECT_EQ(turn.key(), Key::ACTION_CONFIRM);
    }
  }
}

TEST(AddReminderActionTest, CategoryTableAndLocationDefaults) {
  // Known ids run from 1 to 8. The values on both sides of that range, 0 and 9, give null, so a
  // caller with an unchecked id has to test the pointer before reading it.
  EXPECT_EQ(*AddReminderAction::CategoryId(1), "/m/01jpn4");
  EXPECT_EQ(*AddReminderAction::CategoryId(2), "/g/1ls51zfp");
  EXPECT_EQ(*AddReminderAction::CategoryId(8), "/m/07g485");
  EXPECT_EQ(AddReminderAction::CategoryId(0), nullptr);
  EXPECT_EQ(AddReminderAction::CategoryId(9), nullptr);
  EXPECT_EQ(AddReminderAction::CategoryId(1), AddReminderAction::CategoryId(1));  // built once

  ReminderDialog dialog;
  Turn turn;
  auto action = dialog.Start("subject { raw_text: 'x' }", &turn);
  // A second call, after the one in Start, and without a debug string. It must add nothing: home
  // and work would otherwise be listed twice and the size below would be 4.
  action->EnsureInitialized(nullptr);  // every call keeps one default of each alias
  const orvun::LocationArgument& location = action->location();
  ASSERT_EQ(location.default_values().local_result_size(), 2);
  EXPECT_EQ(location.default_values().local_result(0).alias().alias_type(), orvun::Alias::HOME);
  EXPECT_EQ(location.default_values().local_result(1).alias().alias_type(), orvun::Alias::WORK);
  ASSERT_EQ(location.value().local_result_size(), 1);
  EXPECT_EQ(location.value().local_result(0).alias().alias_type(), orvun::Alias::HOME);
}

TEST(AddReminderActionTest, TriggerThenConfirmationDialog) {
  ReminderDialog dialog;
  Turn first;
  // A subject is given and no time or place, so the trigger is missing. The prompt is for the
  // group of triggers and not for the time or the place alone.
  dialog.Start("subject { raw_text: 'call mum' }", &first);
  EXPECT_EQ(first.key(), Key::REMINDER_TRIGGER_GET);
  EXPECT_EQ(first.prompted, AddReminderAction::kTriggerGroupArgumentId);
  EXPECT_EQ(first.prompt_field(), dialog_manager::REMINDER_TRIGGER);

  Turn second;
  auto answer = dialog.Answer("intent: REMINDER " + TimeAnchor(18, 0), &second);
  EXPECT_TRUE(second.result);
  EXPECT_NE(second.debug.find("Using reminder parse as implicit delta."), std::string::npos);
  // The answer had no subject; it comes back from the arguments that Finish stored. 18:00 is later
  // than 10:00, which puts the date on the 26th.
  EXPECT_EQ(answer->subject().value(), "call mum");
  EXPECT_EQ(answer->date().value().date().day(), 26);
  EXPECT_EQ(second.key(), Key::ACTION_CONFIRM);
  EXPECT_TRUE(answer->prompted_confirmation());
  EXPECT_EQ(second.prompt_field(), dialog_manager::REMINDER_CONFIRMATION);
  EXPECT_TRUE(answer->expecting_spoken_response());

  Turn third;
  auto confirmed = dialog.Answer("intent: REMINDER delta { delta_type: CONFIRM }", &third);
  EXPECT_TRUE(confirmed->confirmed());
  EXPECT_TRUE(confirmed->execute());
  EXPECT_FALSE(confirmed->expecting_spoken_response());
  EXPECT_EQ(third.key(), Key::ACTION_PERFORM);
  EXPECT_EQ(third.dti()
                .GetExtension(AddReminderAssertionIntent::add_reminder_assertion_intent)
                .assertion_type(),
            AddReminderAssertionIntent::CREATE);
  EXPECT_FALSE(third.dti().unprompted_dialog());
}

TEST(AddReminderActionTest, DeltasOnAnUnsavedReminder) {
  struct Case {
    const char* name;
    std::string planning;
    bool result;
    int key;
    const char* log;
  };
  // A refused delta leads back to the confirmation, while an accepted one moves the dialog on.
  // CANCEL and CONFIRM are refused here as soon as they name a field, a SELECT is refused for a
  // field that reminders do not have, and a yes is refused where CONFIRM would be taken.
  const Case kCases[] = {
      {"cancel", "delta { delta_type: CANCEL }", true, Key::ACTION_CANCELED,
       "Applied CANCEL delta."},
      {"cancel with a field", "delta { delta_type: CANCEL field_type: SUBJECT }", true,
       Key::ACTION_CONFIRM, "Unsupported field type for CANCEL delta."},
      {"yes", "delta { delta_type: YES_OR_NO is_yes: true }", true, Key::ACTION_CONFIRM,
       "Yes not supported for reminders YES_OR_NO deltas."},
      {"no", "delta { delta_type: YES_OR_NO is_yes: false }", true, Key::FIELD_GET,
       "Confirmation declined; closing the mic."},
      {"select the time", "delta { delta_type: SELECT field_type: TIME }", true, Key::TIME_GET,
       "Found SELECT delta for action: field_type=TIME."},
      {"select a field", "delta { delta_type: SELECT }", true, Key::FIELD_GET,
       "Found SELECT delta for action: field_type=NOT_SPECIFIED."},
      {"select a person", "delta { delta_type: SELECT field_type: PERSON }", true,
       Key::ACTION_CONFIRM, "Failed to apply SELECT delta to action, field type not supported."},
      {"confirm with a field", "delta { delta_type: CONFIRM field_type: DATE }", true,
       Key::ACTION_CONFIRM, "Unsupported field type for CONFIRM delta."},
      {"an unsupported delta, then a set", "delta { delta_type: APPEND } delta { delta_type: SET }"
       " subject { raw_text: 'call dad' }", true, Key::ACTION_CONFIRM, "Unsupported delta type: 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReminderDialog dialog;
    Turn first;
    dialog.Start("subject { raw_text: 'call mum' } " + TimeAnchor(18, 0), &first);
    ASSERT_EQ(first.key(), Key::ACTION_CONFIRM);
    Turn turn;
    dialog.Answer("intent: REMINDER " + c.planning, &turn);
    // A refused delta on a prompted turn still has something to say: the reprompt.
    EXPECT_EQ(turn.result, c.result);
    EXPECT_EQ(turn.key(), c.key);
    // Result and key are the same for several cases, so the log text is what tells which branch
    // was taken.
    EXPECT_NE(turn.debug.find(c.log), std::string::npos) << turn.debug;
  }
}

TEST(AddReminderActionTest, SavedReminderNeedsModifyAndIgnoresConfirm) {
  struct Case {
    const char* name;
    std::string planning;
    bool updated;
    int update_kind;
    const char* subject;
  };
  // Once a reminder is saved, a SET needs MODIFY to take effect. The first two cases send the same
  // new subject 'b': with CREATE it stays 'a', with MODIFY it becomes 'b'. A CONFIRM changes
  // nothing, as no question is waiting for it.
  const Case kCases[] = {
      {"set with create", "modality: CREATE delta { delta_type: SET } subject { raw_text: 'b' }",
       false, AddReminderAction::kNoUpdate, "a"},
      {"set with modify", "modality: MODIFY delta { delta_type: SET } subject { raw_text: 'b' }",
       true, AddReminderAction::kSubjectUpdated, "b"},
      {"time with modify", "modality: MODIFY delta { delta_type: SET } " + TimeAnchor(19, 0),
       true, AddReminderAction::kTimeUpdated, "a"},
      {"confirm", "delta { delta_type: CONFIRM }", false, AddReminderAction::kNoUpdate, "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ReminderDialog dialog;
    // With this status the first turn performs at once, so the reminder can count as saved before
    // the second turn begins.
    dialog.status()->set_add_reminder_no_confirmation_step_status(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
    Turn first;
    dialog.Start("subject { raw_text: 'a' } " + TimeAnchor(18, 0), &first);
    EXPECT_EQ(first.key(), Key::ACTION_PERFORM);
    EXPECT_TRUE(first.dti().unprompted_dialog());
    dialog.MarkSaved();
    Turn turn;
    auto action = dialog.Answer("intent: REMINDER " + c.planning, &turn);
    EXPECT_TRUE(action->editing_saved_reminder());
    EXPECT_EQ(action->creation_result_id(), "saved-1");
    EXPECT_EQ(action->update_kind(), c.update_kind);
    EXPECT_EQ(action->subject().value(), c.subject);
    EXPECT_EQ(turn.debug.find("ApplyParses resulted in updated Action.") != std::string::npos,
              c.updated);
  }
}

TEST(AddReminderActionTest, CancelDeletesASavedReminder) {
  ReminderDialog dialog;
  dialog.status()->set_add_reminder_no_confirmation_step_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  Turn first;
  dialog.Start("subject { raw_text: 'a' } " + TimeAnchor(18, 0), &first);
  dialog.MarkSaved();
  Turn turn;
  auto action = dialog.Answer("intent: REMINDER delta { delta_type: CANCEL }", &turn);
  // Deleting is carried out as an action: execute is set and the key is ACTION_PERFORM. Cancelling
  // an unsaved reminder gives ACTION_CANCELED instead, since nothing has been stored that would
  // need removing.
  EXPECT_TRUE(action->cancel_saved_reminder());
  EXPECT_FALSE(action->cancel());
  EXPECT_TRUE(action->execute());
  EXPECT_EQ(turn.key(), Key::ACTION_PERFORM);
  EXPECT_FALSE(turn.dti().unprompted_dialog());
}

TEST(AddReminderActionTest, NoConfirmationStepOnAWatch) {
  ReminderDialog dialog;
  // The modality alone is enough; the no-confirmation status is left unset here.
  dialog.params().tts_modality = volumbrex::TextToSpeechModality::WATCH;
  Turn turn;
  auto action = dialog.Start("subject { raw_text: 'a' } " + TimeAnchor(18, 0), &turn);
  EXPECT_TRUE(action->no_confirmation_step());
  EXPECT_TRUE(action->execute());
  EXPECT_EQ(turn.key(), Key::ACTION_PERFORM);
}

TEST(AddReminderActionTest, RepromptSelectsTheFieldAndBailsOut) {
  struct Case {
    dialog_manager::ReminderField field;
    int key;
    int32_t prompted;
  };
  // The repeated prompt is chosen from the field of the previous prompt, not from what the
  // reminder lacks: this one is complete. Subject, time, date and location lead to their own
  // argument id; the field to change and the confirmation concern no single argument and give -1.
  // An unknown field falls back to the confirmation.
  const Case kCases[] = {
      {dialog_manager::REMINDER_SUBJECT, Key::SUBJECT_UPDATE, AddReminderAction::kSubjectArgumentId},
      {dialog_manager::REMINDER_TIME, Key::TIME_GET, AddReminderAction::kTimeArgumentId},
      {dialog_manager::REMINDER_DATE, Key::DATE_GET, AddReminderAction::kDateArgumentId},
      {dialog_manager::REMINDER_LOCATION, Key::LOCATION_GET, AddReminderAction::kLocationArgumentId},
      {dialog_manager::REMINDER_FIELD_TO_CHANGE, Key::FIELD_GET, -1},
      {dialog_manager::REMINDER_CONFIRMATION, Key::ACTION_CONFIRM, -1},
      {dialog_manager::REMINDER_UNKNOWN_FIELD, Key::ACTION_CONFIRM, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    ReminderDialog dialog;
    Turn first;
    dialog.Start("subject { raw_text: 'a' } " + TimeAnchor(18, 0), &first);
    // The previous prompt named the case's field; the answer is no reminder parse.
    dialog.SetPreviousPromptField(c.field, 0);
    Turn reprompt;
    auto action = dialog.Answer("intent: ALARM", &reprompt);
    EXPECT_TRUE(reprompt.result);
    EXPECT_EQ(action->reprompt_count(), 1);
    EXPECT_EQ(reprompt.key(), c.key);
    EXPECT_EQ(reprompt.prompted, c.prompted);
    EXPECT_NE(reprompt.debug.find("Preparing to reprompt."), std::string::npos);
    if (c.field == dialog_manager::REMINDER_UNKNOWN_FIELD) {
      EXPECT_EQ(action->field_to_prompt(), 0);
      EXPECT_FALSE(action->prompt_for_field_to_change());
      EXPECT_NE(reprompt.debug.find("no field selected"), std::string::npos);
    }
  }

  // The third unsuccessful answer bails out.
  ReminderDialog dialog;
  Turn first;
  // No time is given, so the first prompt really is for the trigger, the field set on the next
  // line. The count starts at 2 and this answer makes it 3, which ends the dialog.
  dialog.Start("subject { raw_text: 'a' }", &first);
  dialog.SetPreviousPromptField(dialog_manager::REMINDER_TRIGGER, 2);
  Turn last;
  auto action = dialog.Answer("intent: ALARM", &last);
  EXPECT_TRUE(action->bail_out());
  EXPECT_EQ(action->reprompt_count(), 3);
  EXPECT_FALSE(action->expecting_spoken_response());
  EXPECT_EQ(last.key(), Key::ACTION_BAILOUT);
  EXPECT_EQ(last.dti()
                .GetExtension(AddReminderAssertionIntent::add_reminder_assertion_intent)
                .assertion_type(),
            AddReminderAssertionIntent::BAIL_OUT);
}

TEST(AddReminderActionTest, NoPlanningParseAndNoPromptChangesNothing) {
  ReminderDialog dialog;
  Turn first;
  dialog.Start("subject { raw_text: 'a' } " + TimeAnchor(18, 0), &first);
  dialog.SetPreviousPromptField(dialog_manager::REMINDER_CONFIRMATION, 0, /*with_intent=*/false);
  Turn turn;
  auto action = dialog.Answer("intent: ALARM", &turn);
  // The ALARM answer is the same as in the reprompt test. The difference is the prompt intent,
  // which was dropped: there is nothing to ask again, so the result is false and the count stays
  // at 0.
  EXPECT_FALSE(turn.result);
  EXPECT_EQ(action->reprompt_count(), 0);
}

TEST(AddReminderActionTest, WeeklyRecurrenceDeterminesTheDate) {
  ReminderDialog dialog;
  Turn turn;
  // Saturday 26 December: every Monday at seven starts on the 28th.
  auto action = dialog.Start(
      "subject { raw_text: 'bins' } anchor { anchor_type: TRIGGER_START time { time { point {"
      " hour: 7 minute: 0 second: 0 } } } date { date_recurrence { frequency: WEEKLY"
      " weekly_pattern { week_day: MONDAY } } } }",
      &turn);
  // The parse names no start date, so the 28th is worked out from the pattern: the first Monday
  // after Saturday the 26th. It still counts as EXPLICIT and not as a default.
  EXPECT_TRUE(action->recurrence().has_recurrence());
  EXPECT_EQ(action->date().value().date().day(), 28);
  EXPECT_EQ(action->reminder_date_source(), Source::EXPLICIT);
  EXPECT_EQ(action->time().value().local_time().hour(), 7);
  EXPECT_EQ(action->recurrence().date_argument_id(), AddReminderAction::kDateArgumentId);
  EXPECT_EQ(turn.key(), Key::ACTION_CONFIRM);
}

TEST(AddReminderActionTest, DeviceTriggeredTemplateFillsWithoutInitializing) {
  ReminderDialog dialog;
  // The template lives in the flow state that the params point to, so the action finds it without
  // a parse or a previous ActionV2. The accessor ends in an underscore because template is a
  // keyword in C++.
  orvun::ModularAction* modular =
      dialog.flow()
          .mutable_client_triggered_action()
          ->mutable_template_()
          ->MutableExtension(orvun::ModularAction::modular_action);
  orvun::Argument* subject = modular->add_argument();
  subject->set_purpose(3);
  subject->MutableExtension(orvun::StringArgument::string_argument)->set_value("water plants");
  AddReminderAction action(&dialog.params(), nullptr, nullptr);
  std::string debug;
  // An empty response is enough for success, as the template takes its place.
  EXPECT_TRUE(action.ApplyParses(nlp_semantic_parsing::AnalyzerResponse(), &debug));
  EXPECT_NE(debug.find("ApplyParses found a device_triggered action"), std::string::npos);
  EXPECT_EQ(action.subject().value(), "water plants");
  EXPECT_TRUE(action.expecting_spoken_response());
  // The trigger is asked for, since the template brought a subject and nothing else.
  EXPECT_EQ(action.FinalizeDialogTurnIntent(), AddReminderAction::kTriggerGroupArgumentId);
}

}  // namespace
}  // namespace actions
}  // namespace quality
