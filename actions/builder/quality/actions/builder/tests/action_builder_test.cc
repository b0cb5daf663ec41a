/*
 * Checks how ActionBuilder turns interpretation lists and earlier ActionV2 messages into Action
 * objects. The tests pass ids to BuildActions, CreateActionFromActionV2 or the static
 * GetActionFactory, and read TestAction::created_by where it matters which registration answered.
 * A failure shows as an empty list or a null pointer, and for some kinds also as a captured log
 * line. Log records, the verbose level and the log clock outlive a single test, so the tests that
 * count lines clear the records first and reset the clock or level afterwards.
 */
#include "actions/builder/quality/actions/builder/action_builder.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "builder_test_messages.pb.h"
#include "actions/builder/testing/test_actions.h"
#include "base/logging.h"
#include "base/vlog_is_on.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/device.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"

namespace quality {
namespace actions {
namespace {

using testing::TestAction;

nlp_semantic_parsing::InterpretationList WithActionEdge(const std::string& id) {
  nlp_semantic_parsing::InterpretationList list;
  auto* edge = list.add_interpretation()->mutable_data_tree()->add_edge();
  edge->set_relation("Action");
  edge->mutable_child()->set_value(id);
  return list;
}

// The static_cast is unchecked, so every element must really be a TestAction. An empty list gives
// an empty vector.
std::vector<std::string> CreatorsOf(const std::vector<std::unique_ptr<Action>>& actions) {
  std::vector<std::string> names;
  for (const auto& action : actions) names.push_back(static_cast<TestAction*>(action.get())->created_by());
  return names;
}

// Counts records, not occurrences: a record holding the text twice adds one. Earlier records count
// too, so a caller that expects an exact number clears the records beforehand.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

class ActionBuilderTest : public ::testing::Test {
 protected:
  // The actions keep pointers into `list`, so a test that goes on to use them must hold the list
  // in a variable. A temporary list is enough only where the result is tested for emptiness within
  // the same expression.
  std::vector<std::unique_ptr<Action>> Build(const nlp_semantic_parsing::InterpretationList& list) {
    return builder_.BuildActions(&params_, &list);
  }
  // Actions hold this address, not a copy, as the first test confirms by comparing pointers. The
  // fixture member outlives the actions made in a test body.
  const orvun::ActionConverterParams params_;
  ActionBuilder builder_;
};

TEST_F(ActionBuilderTest, ADirectActionFromTheDataTree) {
  const auto list = WithActionEdge("bootstrap_nearby_device");
  const auto actions = Build(list);
  ASSERT_EQ(CreatorsOf(actions), std::vector<std::string>{"TestDeviceAction"});
  EXPECT_EQ(actions[0]->interpretation(), &list.interpretation(0));
  EXPECT_EQ(actions[0]->action_converter_params(), &params_);
  EXPECT_FALSE(actions[0]->has_previous_action());
  EXPECT_EQ(actions[0]->DebugString(), "(Action=SetUpMyDeviceAction ())");
}

TEST_F(ActionBuilderTest, NothingWithoutAnInterpretationOrIds) {
  EXPECT_TRUE(builder_.BuildActions(&params_, nullptr).empty());
  EXPECT_TRUE(Build(nlp_semantic_parsing::InterpretationList()).empty());
  auto none = WithActionEdge("bootstrap_nearby_device");
  // The same edge built an action in the test above, so the `none` flag alone is what stops it
  // here.
  none.mutable_interpretation(0)->set_none(true);
  EXPECT_TRUE(Build(none).empty());
  // "None" as the value of the Action edge means that there is no id; the next line has an id that
  // is merely unknown. Both give an empty list, not a list with a null element.
  EXPECT_TRUE(Build(WithActionEdge("None")).empty());
  EXPECT_TRUE(Build(WithActionEdge("nobody_registered_this")).empty());
}

TEST_F(ActionBuilderTest, FactoriesServeIdsWithoutADirectAction) {
  // call_action and the logging data: the single id "call_action", through the factory
  // registered under "interp_id_call_action".
  nlp_semantic_parsing::InterpretationList list;
  auto* interpretation = list.add_interpretation();
  // Calling MutableExtension already makes the extension present, though its message stays empty.
  // Presence is what yields the id.
  interpretation->MutableExtension(nlp_semantic_parsing::models::communication::CallAction::call_action);
  interpretation->MutableExtension(builder_testing::HqpLoggingData::hqp_logging_data);
  // The counter runs on across tests, so only the difference says something: this build may make
  // exactly one factory.
  const int made_before = testing::CallFactoriesMade();
  const auto actions = Build(list);
  EXPECT_EQ(CreatorsOf(actions), std::vector<std::string>{"TestCallFactory"});
  EXPECT_EQ(testing::CallFactoriesMade(), made_before + 1);
  EXPECT_EQ(actions[0]->interpretation(), interpretation);
}

TEST_F(ActionBuilderTest, DirectActionsOutrankFactories) {
  nlp_semantic_parsing::InterpretationList list;
  // Both ids are present, and "call_action" has the lower field number and so comes first. The
  // device action still wins, which shows that direct actions are tried for all ids before a
  // factory is asked for the first.
  auto* interpretation = list.add_interpretation();
  interpretation->MutableExtension(nlp_semantic_parsing::models::communication::CallAction::call_action);
  interpretation->MutableExtension(
      nlp_semantic_parsing::models::device::BootstrapNearbyDevice::bootstrap_nearby_device);
  const int made_before = testing::CallFactoriesMade();
  EXPECT_EQ(CreatorsOf(Build(list)), std::vector<std::string>{"TestDeviceAction"});
  EXPECT_EQ(testing::CallFactoriesMade(), made_before);  // no factory asked
}

// A clock for the rate-limited lines that starts a day past the monotonic clock and moves
// a minute on every reading, so every rate-limited line of these tests is written
// whatever earlier lines of the same sites set.
int64_t LeapingClock() {
  // The int64_t{60} makes the whole product 64-bit. In plain int, 60 * 1000 * 1000 * 1000 =
  // 60,000,000,000 would overflow.
  constexpr int64_t kMinute = int64_t{60} * 1000 * 1000 * 1000;
  // Set up once, on the first reading, and then shared by the tests that use this clock, so time
  // never steps back between them. The offset is 24 * 60 = 1440 minutes, one day.
  static std::atomic<int64_t> now{
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count() +
      24 * 60 * kMinute};
  // fetch_add returns the value before the addition, so kMinute is added again to return the new
  // one. Readings are start + 1 minute, start + 2 minutes and so on, distinct even if two threads
  // read at once.
  return now.fetch_add(kMinute) + kMinute;
}

class RateLimitedLinesTest : public ActionBuilderTest {
 protected:
  void SetUp() override {
    base_logging::SetLogClockForTesting(&LeapingClock);
    // Other tests provoke the same lines; without this the counts below would include theirs.
    platform_testing::ClearLogRecords();
  }
  // The clock is global to the logging library, so it is taken out again before a test without
  // this fixture runs.
  void TearDown() override { base_logging::SetLogClockForTesting(nullptr); }
};

TEST_F(RateLimitedLinesTest, AFailedDirectActionEmptiesTheResult) {
  EXPECT_TRUE(Build(WithActionEdge("null_action_id")).empty());
  // An id whose creator returns null is told apart from an id whose class is not registered: only
  // the second writes this line.
  EXPECT_EQ(LinesContaining("does not exist"), 0);
  EXPECT_TRUE(Build(WithActionEdge("missing_class_id")).empty());
  // Covers both builds since the records were cleared, so it also shows that the null_action_id
  // build wrote no line from action_builder.cc.
  EXPECT_EQ(LinesContaining("action_builder.cc:"), 1);
  EXPECT_EQ(LinesContaining(" Action: NoSuchTestAction does not exist. Interpretation: missing_class_id\n"), 1);
}

// Two failures with different texts: the id leads to a factory name that is not registered, or to
// a factory whose creator gives no object. Both lines show the lookup key, "interp_id_" followed
// by the id.
TEST_F(RateLimitedLinesTest, FactoryErrorLines) {
  EXPECT_EQ(ActionBuilder::GetActionFactory("missing_factory", ""), nullptr);
  EXPECT_EQ(LinesContaining(" ActionFactory: NoSuchTestFactory does not exist. Interpretation: "
                            "interp_id_missing_factory\n"),
            1);
  EXPECT_EQ(ActionBuilder::GetActionFactory("null_factory", ""), nullptr);
  EXPECT_EQ(LinesContaining(" Could not create ActionFactory: TestNullFactory. Interpretation: "
                            "interp_id_null_factory\n"),
            1);
}

TEST_F(ActionBuilderTest, FactoryLookupFailures) {
  EXPECT_EQ(ActionBuilder::GetActionFactory("", ""), nullptr);
  EXPECT_EQ(ActionBuilder::GetActionFactory("unregistered", ""), nullptr);
  EXPECT_EQ(ActionBuilder::GetActionFactory("missing_factory", ""), nullptr);
  EXPECT_EQ(ActionBuilder::GetActionFactory("null_factory", ""), nullptr);
  EXPECT_NE(ActionBuilder::GetActionFactory("call_action", ""), nullptr);
  // The action type wins over the interpretation id.
  EXPECT_EQ(ActionBuilder::GetActionFactory("call_action", "SET_ALARM"), nullptr);
  // With an empty id, the action type alone is enough to find a factory.
  EXPECT_NE(ActionBuilder::GetActionFactory("", "PHONE_CALL_CONTACT"), nullptr);
  // Seen through BuildActions, a failed factory lookup is an empty list; the caller gets no null
  // element to deal with.
  EXPECT_TRUE(Build(WithActionEdge("missing_factory")).empty());
  EXPECT_TRUE(Build(WithActionEdge("null_factory")).empty());
}

TEST_F(ActionBuilderTest, VerboseLineForAMissingFactory) {
  // Switches on level 1 for this module only. The setting outlasts the test, hence the return to 0
  // further down.
  base_logging::SetVLOGLevel("action_builder", 1);
  platform_testing::ClearLogRecords();
  EXPECT_EQ(ActionBuilder::GetActionFactory("unregistered", ""), nullptr);
  EXPECT_EQ(LinesContaining("No valid ActionFactory registered.Interpretation: interp_id_unregistered"), 1);
  EXPECT_EQ(ActionBuilder::GetActionFactory("", "SET_ALARM"), nullptr);
  // When a type is given, the line names it under "action_type_" in place of the interpretation
  // id. The missing space after "registered." is part of the expected text.
  EXPECT_EQ(LinesContaining("No valid ActionFactory registered.ActionType: action_type_SET_ALARM"), 1);
  base_logging::SetVLOGLevel("action_builder", 0);
  // The two lines counted above are still recorded; without this clear the expected count of 0
  // would fail.
  platform_testing::ClearLogRecords();
  EXPECT_EQ(ActionBuilder::GetActionFactory("unregistered", ""), nullptr);
  EXPECT_EQ(LinesContaining("No valid ActionFactory registered."), 0);
}

// `type` is a plain number so that a test can pass one without an enum name, such as 99999. The
// two flags add empty extensions, since only their presence is of interest.
orvun::ActionV2 PreviousOfType(int32_t type, bool modular_action, bool modular_answer) {
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(type));
  if (modular_action) previous.MutableExtension(orvun::ModularAction::modular_action);
  if (modular_answer) previous.MutableExtension(orvun::ModularAnswer::modular_answer);
  return previous;
}

TEST_F(ActionBuilderTest, AFollowOnFromThePreviousActionV2) {
  // Type 34 without modular_action or modular_answer: nothing.
  EXPECT_EQ(builder_.CreateActionFromActionV2(&params_, PreviousOfType(orvun::ADD_REMINDER, false, false)),
            nullptr);
  const orvun::ActionV2 previous = PreviousOfType(orvun::ADD_REMINDER, true, false);
  std::unique_ptr<Action> action = builder_.CreateActionFromActionV2(&params_, previous);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(static_cast<TestAction*>(action.get())->created_by(), "TestReminderFactory");
  EXPECT_TRUE(action->has_previous_action());
  EXPECT_EQ(action->previous_action()->metadata().action_type(), orvun::ADD_REMINDER);
  // A follow-on is made from the previous ActionV2 alone. It has no interpretation, and asking for
  // one gives an error status, not a null pointer.
  EXPECT_FALSE(action->GetInterpretation().ok());
  // modular_answer does as well, and a factory whose CreateActions ignores a previous
  // action gives nothing.
  EXPECT_NE(builder_.CreateActionFromActionV2(&params_, PreviousOfType(orvun::ADD_REMINDER, false, true)),
            nullptr);
  EXPECT_NE(builder_.CreateActionFromActionV2(&params_, PreviousOfType(orvun::PHONE_CALL_CONTACT, true, false)),
            nullptr);
}

TEST_F(ActionBuilderTest, BadPreviousActionsGiveNull) {
  // No metadata at all.
  orvun::ActionV2 bare;
  // With modular_action present, the absent metadata is the only reason left for a null result.
  bare.MutableExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(builder_.CreateActionFromActionV2(&params_, bare), nullptr);
  // A type without a name, or without a factory.
  EXPECT_EQ(builder_.CreateActionFromActionV2(&params_, PreviousOfType(99999, true, false)), nullptr);
  EXPECT_EQ(builder_.CreateActionFromActionV2(&params_, PreviousOfType(orvun::SET_ALARM, true, false)),
            nullptr);
  // The third-party voice interaction type passes the first test without extensions.
  EXPECT_EQ(builder_.CreateActionFromActionV2(
                &params_, PreviousOfType(orvun::THIRD_PARTY_VOICE_INTERACTION_API, false, false)),
            nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality
