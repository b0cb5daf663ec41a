// The planning factory: its registration (name, file and the 18 aliases), the dispatch
// table of (intent, modality) with the timer-status substitution and the clock chooser,
// and the precedence of an earlier action's type and of a client-triggered initiation type.
#include "actions/verticals/productivity/productivity_factory.h"

#include <memory>
#include <string>
#include <typeinfo>

#include "actions/verticals/productivity/add_calendar_event_action.h"
#include "actions/verticals/productivity/add_reminder_action.h"
#include "actions/verticals/productivity/cancel_alarm_action.h"
#include "actions/verticals/productivity/clock_actions.h"
#include "actions/verticals/productivity/create_list_action.h"
#include "actions/verticals/productivity/do_not_disturb_action.h"
#include "actions/verticals/productivity/self_note_action.h"
#include "actions/verticals/productivity/set_alarm_action.h"
#include "actions/verticals/productivity/set_timer_action.h"
#include "actions/verticals/productivity/show_actions.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/conversational/discourse/device_triggered_action.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Planning;
using Status = ::volumbrex::AndroidNativeActionStatus;

// Holds all that the factory reads for one call. A fresh Request has an empty input, with no
// native action status, and an empty flow state, with no client-triggered action. Tests fill in
// input or flow after construction, which works because params was given their addresses.
struct Request {
  Request() {
    params.set_action_input(&input);
    params.set_action_flow_state(&flow);
    params.time_zone = "UTC";
    params.current_time_ms = 1798272000000;  // 2026-12-26 08:00 UTC
  }
  // Parses the planning text and asks a new factory for an action. The Interpretation is a local
  // that ends with this call, so callers look only at the returned action's class and at whether
  // its parse and previous action are present; they do not build from it.
  std::unique_ptr<Action> Create(const std::string& planning,
                                 const orvun::ActionV2* previous = nullptr) {
    Interpretation interpretation;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        planning, interpretation.MutableExtension(Planning::planning)))
        << planning;
    return Factory()->CreateAction(&params, &interpretation, previous);
  }
  // Looks the factory up through the registry by its alias, so the tests also cover the
  // registration and not just the class. Each call runs the creator again and the returned pointer
  // owns the result.
  static std::unique_ptr<ActionFactory> Factory() {
    auto& registry = ActionFactoryRegisterer::Get();
    return std::unique_ptr<ActionFactory>(
        registry.GetCreator(registry.GetAliasTarget("interp_id_planning"))->Run());
  }
  // The input and flow come before params, which is given their addresses, so they are destroyed
  // after it.
  volumbrex::ActionInput input;
  ActionFlowState flow;
  orvun::ActionConverterParams params;
};

// The class name of what was created, or "null".
std::string ClassOf(const std::unique_ptr<Action>& action) {
  // Null has to be handled before the dereference below.
  if (action == nullptr) return "null";
  const Action& a = *action;
  // typeid on a reference to a polymorphic object gives its dynamic type, and the comparison is
  // exact. A subclass of a listed action would therefore not match its parent's line.
  if (typeid(a) == typeid(SetAlarmAction)) return "SetAlarm";
  if (typeid(a) == typeid(CancelAlarmAction)) return "CancelAlarm";
  if (typeid(a) == typeid(ShowAlarmAction)) return "ShowAlarm";
  if (typeid(a) == typeid(SetTimerAction)) return "SetTimer";
  if (typeid(a) == typeid(AddReminderAction)) return "AddReminder";
  if (typeid(a) == typeid(ShowReminderAction)) return "ShowReminder";
  if (typeid(a) == typeid(AddCalendarEventAction)) return "AddCalendarEvent";
  if (typeid(a) == typeid(SelfNoteAction)) return "SelfNote";
  if (typeid(a) == typeid(CreateListAction)) return "CreateList";
  if (typeid(a) == typeid(ShowListAction)) return "ShowList";
  if (typeid(a) == typeid(DoNotDisturbAction)) return "DoNotDisturb";
  if (typeid(a) == typeid(StopTimerAction)) return "StopTimer";
  if (typeid(a) == typeid(ShowTimerAction)) return "ShowTimer";
  if (typeid(a) == typeid(StopStopwatchAction)) return "StopStopwatch";
  // No table expects this word, so an action class not listed above fails its row. A new class
  // needs a line here before a table can name it.
  return "other";
}

// An alias only leads to the factory and does not promise an action: action_type_DELETE_ALARM is
// registered, yet the dispatch table expects null for an ALARM parse with DELETE.
TEST(PlanningRegistrationTest, NameFileAndAliasesInOrder) {
  auto& registry = ActionFactoryRegisterer::Get();
  EXPECT_EQ(registry.ObjectFilename("PlanningFactory"),
            "quality/actions/verticals/productivity/productivity_factory");
  for (const char* type :
       {"ADD_CALENDAR_EVENT", "DISABLE_ALARM", "CREATE_LIST", "DELETE_ALARM", "DO_NOT_DISTURB",
        "RESUME_TIMER", "SELF_NOTE", "SET_ALARM", "SET_TIMER", "STOP_TIMER", "SHOW_ALARM",
        "SHOW_LIST", "SNOOZE_ALARM", "ADD_REMINDER", "START_STOPWATCH", "DELETE_LIST",
        "SHOW_NOTES", "interp_id_planning"}) {
    // rfind with position 0 can match only at the start, so this is a prefix test. SET_ALARM
    // becomes action_type_SET_ALARM, while interp_id_planning is used as it stands.
    const std::string alias =
        std::string(type).rfind("interp_id_", 0) == 0 ? type : std::string("action_type_") + type;
    SCOPED_TRACE(alias);
    ASSERT_TRUE(registry.HasAlias(alias));
    EXPECT_EQ(registry.GetAliasTarget(alias), "PlanningFactory");
  }
  // Not registered, though the action-type path serves it.
  EXPECT_FALSE(registry.HasAlias("action_type_SHOW_REMINDER"));
}

// Maps a parse to the class created when no earlier action or client trigger is involved. A
// missing modality acts like CREATE for ALARM, TIMER, REMINDER and NOTE, but LIST without one
// gives null. DO_NOT_DISTURB gives the same class for STOP and SHOW. Timer creation depends on the
// device: with timers supported it gives SetTimer, otherwise SetAlarm, while TIMER with SHOW gives
// ShowTimer even without that support.
TEST(PlanningFactoryTest, DispatchTable) {
  struct Case {
    const char* planning;
    bool timers;  // set_timer_status SUPPORTED
    const char* expected;
  };
  const Case kCases[] = {
      {"intent: ALARM", false, "SetAlarm"},
      {"intent: ALARM modality: CREATE", false, "SetAlarm"},
      {"intent: ALARM modality: DISABLE", false, "CancelAlarm"},
      {"intent: ALARM modality: SHOW", false, "ShowAlarm"},
      {"intent: ALARM modality: DELETE", false, "null"},
      {"intent: ALARM modality: STOP", false, "null"},
      {"intent: TIMER modality: CREATE", true, "SetTimer"},
      {"intent: TIMER modality: CREATE", false, "SetAlarm"},
      {"intent: TIMER", false, "SetAlarm"},
      {"intent: TIMER modality: SHOW", false, "ShowTimer"},
      {"intent: TIMER modality: STOP", true, "StopTimer"},
      {"intent: REMINDER", false, "AddReminder"},
      {"intent: REMINDER modality: SHOW", false, "ShowReminder"},
      {"intent: REMINDER modality: DELETE", false, "null"},
      {"intent: EVENT modality: CREATE", false, "AddCalendarEvent"},
      {"intent: EVENT modality: SHOW", false, "null"},
      {"intent: NOTE", false, "SelfNote"},
      {"intent: NOTE modality: MODIFY", false, "null"},
      {"intent: LIST modality: CREATE", false, "CreateList"},
      {"intent: LIST modality: MODIFY", false, "CreateList"},
      {"intent: LIST modality: SHOW", false, "ShowList"},
      {"intent: LIST", false, "null"},
      {"intent: DO_NOT_DISTURB modality: STOP", false, "DoNotDisturb"},
      {"intent: DO_NOT_DISTURB modality: SHOW", false, "DoNotDisturb"},
      {"intent: STOPWATCH modality: START", false, "null"},
      {"intent: STOPWATCH modality: STOP", false, "StopStopwatch"},
      {"intent: MORNING_BRIEF", false, "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.planning) + (c.timers ? " with timers" : ""));
    // A new Request for each row keeps a SUPPORTED status set by one row from reaching the next.
    Request request;
    if (c.timers) {
      // The mutable accessor creates the status message, so it is called only for rows that want
      // timers; the others run with no message at all.
      request.input.mutable_android_native_action_status()->set_set_timer_status(Status::SUPPORTED);
    }
    EXPECT_EQ(ClassOf(request.Create(c.planning)), c.expected);
  }
  // No status message at all reads DISABLED: an alarm.
  Request bare;
  // Guards the premise of the next check: the SetAlarm result must come from an absent status
  // message, not from one that is present with a value.
  EXPECT_FALSE(bare.input.has_android_native_action_status());
  EXPECT_EQ(ClassOf(bare.Create("intent: TIMER modality: CREATE")), "SetAlarm");
  // No interpretation and nothing else: null.
  EXPECT_EQ(Request::Factory()->CreateAction(&bare.params, nullptr, nullptr), nullptr);
}

// The type stored in the previous ActionV2 decides the class and the parse is ignored. Most rows
// pair a type with an unrelated intent, so SELF_NOTE with an ALARM parse must give SelfNote.
// SHOW_ALARM and DO_NOT_DISTURB come with their own intents, which would create an action on their
// own, and still expect null: a type that cannot be continued does not fall back to the parse.
TEST(PlanningFactoryTest, EarlierActionTypeTakesPrecedence) {
  struct Case {
    orvun::ActionType type;
    const char* planning;
    const char* expected;
  };
  const Case kCases[] = {
      {orvun::SHOW_ALARM, "intent: ALARM modality: SHOW", "null"},
      {orvun::ADD_REMINDER, "intent: EVENT", "AddReminder"},
      {orvun::SELF_NOTE, "intent: ALARM", "SelfNote"},
      {orvun::SET_ALARM, "intent: NOTE", "SetAlarm"},
      {orvun::ADD_CALENDAR_EVENT, "intent: ALARM", "AddCalendarEvent"},
      {orvun::SET_TIMER, "intent: ALARM", "SetTimer"},
      {orvun::CREATE_LIST, "intent: ALARM", "CreateList"},
      {orvun::SHOW_LIST, "intent: ALARM", "ShowList"},
      {orvun::SHOW_REMINDER, "intent: ALARM", "ShowReminder"},
      {orvun::DO_NOT_DISTURB, "intent: DO_NOT_DISTURB", "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(orvun::ActionType_Name(c.type));
    Request request;
    // Only the action type is filled in, which is all the factory needs to choose the class. It is
    // passed by address and lives until the end of the iteration, past the last use of the action.
    orvun::ActionV2 previous;
    previous.mutable_metadata()->set_action_type(c.type);
    std::unique_ptr<Action> action = request.Create(c.planning, &previous);
    EXPECT_EQ(ClassOf(action), c.expected);
    // Rebuilt from the earlier action, never from the interpretation.
    if (action != nullptr) {
      EXPECT_EQ(action->interpretation(), nullptr);
      EXPECT_TRUE(action->has_previous_action());
    }
  }
}

// Once an initiation type is present it decides alone, whatever its value. The parse is EVENT in
// every row, yet ADD_REMINDER gives AddReminder, and 0, 99999 and -3 give null where a fallback
// would have given AddCalendarEvent.
TEST(PlanningFactoryTest, ClientTriggeredInitiationType) {
  struct Case {
    // A plain integer and not the enum, so that rows can carry numbers that name no action type.
    int32_t initiation_type;
    const char* expected;
  };
  const Case kCases[] = {
      {orvun::ADD_REMINDER, "AddReminder"},
      {orvun::SET_ALARM, "SetAlarm"},
      {0, "null"},       // UNKNOWN_ACTION_TYPE, present
      {99999, "null"},   // names no action type
      {-3, "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.initiation_type);
    Request request;
    request.flow.mutable_client_triggered_action()->set_initiation_type(c.initiation_type);
    std::unique_ptr<Action> action = request.Create("intent: EVENT");
    EXPECT_EQ(ClassOf(action), c.expected);
    if (action != nullptr) {
      // Unlike the earlier-action path, this one starts a new action with nothing to continue
      // from.
      EXPECT_FALSE(action->has_previous_action());
    }
  }
  // A client-triggered action without an initiation type leaves the parse in charge.
  Request template_only;
  // Calling the mutable accessor is enough to make the message present while its initiation type
  // stays unset. This separates the two conditions: presence of the trigger message alone must not
  // override the parse.
  template_only.flow.mutable_client_triggered_action();
  EXPECT_EQ(ClassOf(template_only.Create("intent: EVENT")), "AddCalendarEvent");
}

}  // namespace
}  // namespace actions
}  // namespace quality
