/*
 * Runs CreateClockAction over a table of planning intents and modalities and follows each
 * resulting action into the ActionV2 it builds. A row gives either the action type, deskclock
 * intent action and UI type to expect, or UNKNOWN_ACTION, which stands for a null result. The
 * remaining tests cover input without a planning parse and the builder helpers for the primary
 * intent, where each helper call starts from a fresh intent.
 */
#include "actions/verticals/productivity/clock_actions.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Planning;

// START is deprecated in the schema, but old clients still send it.
constexpr auto kStartModality = static_cast<Planning::PlanModality>(5);

Interpretation PlanningInterpretation(Planning::PlanIntent intent, Planning::PlanModality modality) {
  Interpretation interpretation;
  // MutableExtension creates the planning parse on first access; this is what sets the result
  // apart from the empty interpretation in NoPlanningParseGivesNoAction.
  Planning* planning = interpretation.MutableExtension(Planning::planning);
  planning->set_intent(intent);
  planning->set_modality(modality);
  return interpretation;
}

TEST(CreateClockActionTest, TableOfIntentsAndModalities) {
  const struct {
    Planning::PlanIntent intent;
    Planning::PlanModality modality;
    int expected_type;  // UNKNOWN_ACTION: no action
    const char* expected_intent_action;
    int expected_ve_ui_type;
  } kCases[] = {
      {Planning::TIMER, Planning::STOP, orvun::STOP_TIMER,
       "com.android.deskclock.action.PAUSE_TIMER", 17104},
      // A timer delete pauses it; nothing here deletes a timer.
      {Planning::TIMER, Planning::DELETE, orvun::STOP_TIMER,
       "com.android.deskclock.action.PAUSE_TIMER", 17104},
      {Planning::STOPWATCH, Planning::STOP, orvun::STOP_STOPWATCH,
       "com.android.deskclock.action.PAUSE_STOPWATCH", 17093},
      {Planning::STOPWATCH, Planning::DELETE, orvun::STOP_STOPWATCH,
       "com.android.deskclock.action.PAUSE_STOPWATCH", 17093},
      {Planning::TIMER, Planning::RESET, orvun::RESET_TIMER,
       "com.android.deskclock.action.RESET_TIMER", 20584},
      {Planning::STOPWATCH, Planning::RESET, orvun::RESET_STOPWATCH,
       "com.android.deskclock.action.RESET_STOPWATCH", 20585},
      {Planning::STOPWATCH, Planning::RESUME, orvun::RESUME_STOPWATCH,
       "com.android.deskclock.action.START_STOPWATCH", 20616},
      {Planning::TIMER, Planning::RESUME, orvun::RESUME_TIMER,
       "com.android.deskclock.action.START_TIMER", 20617},
      {Planning::STOPWATCH, Planning::SHOW, orvun::SHOW_STOPWATCH,
       "com.android.deskclock.action.SHOW_STOPWATCH", 20614},
      {Planning::TIMER, Planning::SHOW, orvun::SHOW_TIMER,
       "com.android.deskclock.action.SHOW_TIMERS", 20615},
      {Planning::STOPWATCH, kStartModality, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::STOPWATCH, Planning::CREATE, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::STOPWATCH, Planning::AMBIGUOUS, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::TIMER, Planning::CREATE, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::ALARM, Planning::STOP, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::ALARM, Planning::SHOW, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::REMINDER, Planning::DELETE, orvun::UNKNOWN_ACTION, nullptr, 0},
      {Planning::LIST, Planning::RESET, orvun::UNKNOWN_ACTION, nullptr, 0},
  };
  const orvun::ActionConverterParams params;
  for (const auto& c : kCases) {
    // Names the row in a failure message, for example "TIMER/STOP", since the assertions in the
    // loop are shared by all rows.
    SCOPED_TRACE(Planning::PlanIntent_Name(c.intent) + "/" +
                 Planning::PlanModality_Name(c.modality));
    // The action hands back this object's address below, so it must be a named local declared
    // before the action and destroyed after it.
    const Interpretation interpretation = PlanningInterpretation(c.intent, c.modality);
    std::unique_ptr<Action> action = CreateClockAction(&params, &interpretation);
    // Rows without an action stop here, so their null expected_intent_action is never compared
    // with a string. It is a continue, not a return, so that the later rows still run.
    if (c.expected_type == orvun::UNKNOWN_ACTION) {
      EXPECT_EQ(action, nullptr);
      continue;
    }
    // A fatal check, because the lines below dereference the action. It ends the whole test, not
    // just this row.
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->action_type(), c.expected_type);
    EXPECT_FALSE(action->follow_on());
    EXPECT_FALSE(action->has_previous_action());
    EXPECT_EQ(action->interpretation(), &interpretation);

    std::string debug;
    std::unique_ptr<orvun::ActionV2> built = action->GetActionV2(&debug);
    ASSERT_NE(built, nullptr);
    // The built metadata carries the type twice, as the action type and as the parsed action type,
    // and both must agree with the action itself.
    EXPECT_EQ(built->metadata().action_type(), c.expected_type);
    EXPECT_EQ(built->metadata().parsed_action_type(), c.expected_type);
    const orvun::ModularAction& modular =
        built->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.ve_ui_type(), c.expected_ve_ui_type);
    // These two sizes guard the index 0 accesses below. There must be exactly one user intent,
    // while further execute infos are tolerated and not looked at.
    ASSERT_EQ(modular.user_intent_size(), 1);
    ASSERT_GE(modular.user_intent(0).execute_info_size(), 1);
    const orvun::AndroidIntentExecutionInfo& intent =
        modular.user_intent(0).execute_info(0).GetExtension(
            orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(intent.action(), c.expected_intent_action);
    EXPECT_EQ(intent.pkg().string_value(), "com.zarnex.android.deskclock");
  }
}

TEST(CreateClockActionTest, NoPlanningParseGivesNoAction) {
  const orvun::ActionConverterParams params;
  const Interpretation empty;
  // Two ways of having no parse: an interpretation without the planning extension, and a null
  // pointer. Both give a null action.
  EXPECT_EQ(CreateClockAction(&params, &empty), nullptr);
  EXPECT_EQ(CreateClockAction(&params, nullptr), nullptr);
}

TEST(LeapmatIntentTest, SettersResetThePreviousIntent) {
  utils::LeapmatActionV2Builder builder(orvun::STOP_TIMER);
  orvun::AndroidIntentExecutionInfo intent;
  intent.set_action("first");
  intent.mutable_pkg()->set_string_value("pkg");
  utils::SetLeapmatIntent(&builder, &intent);
  // The primary intent is an optional, so it must hold a value before the lines below dereference
  // it.
  ASSERT_TRUE(builder.primary_intent.has_value());
  EXPECT_EQ(builder.primary_intent->action(), "first");
  EXPECT_EQ(builder.primary_intent->pkg().string_value(), "pkg");

  // A second setter replaces the whole intent: the package does not survive.
  utils::SetLeapmatIntentAction(&builder, "second");
  ASSERT_TRUE(builder.primary_intent.has_value());
  EXPECT_EQ(builder.primary_intent->action(), "second");
  EXPECT_FALSE(builder.primary_intent->has_pkg());

  // Emplacing alone also starts over: the action "second" set just above is gone, and an intent
  // with no action takes its place.
  utils::EmplaceLeapmatIntent(&builder);
  EXPECT_FALSE(builder.primary_intent->has_action());
}

}  // namespace
}  // namespace actions
}  // namespace quality
