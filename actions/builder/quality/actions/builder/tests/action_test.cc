/*
 * Pins down what the Action base class does by itself, with no registry involved. Actions are
 * constructed directly over params, an interpretation and a previous ActionV2 held by the test;
 * the first two are kept by pointer and must outlive the action, while the previous action is
 * copied. The static helpers get hand-built parser messages, and the follow-on type table is
 * compared with a data file. A last test covers the plain ActionFactory.
 */
#include "actions/builder/quality/actions/builder/action.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "builder_test_messages.pb.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/device.pb.h"

namespace quality {
namespace actions {
namespace {

// Sets the type and, if `name` is not empty, the name. With an empty name DebugString has to fall
// back on a name derived from the type.
class TypedAction : public Action {
 public:
  TypedAction(int32_t type, const std::string& name = "",
              const orvun::ActionConverterParams* params = nullptr,
              const Interpretation* interpretation = nullptr,
              const orvun::ActionV2* previous = nullptr)
      : Action(params, interpretation, previous) {
    set_action_type(type);
    if (!name.empty()) set_name(name);
  }
};

int LinesEndingWith(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    const std::string& line = record.text;
    // The match ends one character before the end of the record, which leaves room for the closing
    // newline. For the text "abc" and the record "xabc\n" the comparison starts at 5 - 3 - 1 = 1.
    // The size test comes first because the unsigned subtraction would wrap around on a shorter
    // record.
    if (line.size() >= text.size() + 1 &&
        line.compare(line.size() - text.size() - 1, text.size(), text) == 0) {
      ++count;
    }
  }
  return count;
}

TEST(ActionTest, NamesAndDebugStrings) {
  const orvun::ActionConverterParams params;
  struct Case {
    int32_t type;
    std::string name;
    std::string debug;
  };
  // The name is the enum name in camel case, so SET_ALARM gives SetAlarm. A number without an enum
  // name gives an empty name, and a name set explicitly replaces the derived one.
  const Case cases[] = {
      {orvun::SET_ALARM, "", "(Action=SetAlarm ())"},
      {orvun::ADD_REMINDER, "", "(Action=AddReminder ())"},
      {orvun::PHONE_CALL_CONTACT, "", "(Action=PhoneCallContact ())"},
      {orvun::THIRD_PARTY_VOICE_INTERACTION_API, "", "(Action=ThirdPartyVoiceInteractionApi ())"},
      {orvun::UNKNOWN_ACTION, "", "(Action=UnknownAction ())"},
      {99999, "", "(Action= ())"},
      {orvun::SET_ALARM, "MyAlarm", "(Action=MyAlarm ())"},
  };
  for (const Case& c : cases) {
    TypedAction action(c.type, c.name, &params);
    EXPECT_EQ(action.DebugString(), c.debug) << c.type;
  }
  const TypedAction fresh(orvun::UNKNOWN_ACTION);
  // A plain Action counts as UNKNOWN_ACTION until a type is set.
  EXPECT_EQ(Action(&params, nullptr, nullptr).action_type(), orvun::UNKNOWN_ACTION);
  EXPECT_EQ(fresh.reprompt_count(), 0);
}

// A subclass may override only what it needs, so the inherited answers must be harmless: parses
// are not applied (false), finalizing succeeds (true), and the rest is empty, null or -1.
TEST(ActionTest, TheBaseAnswersNeutrally) {
  const orvun::ActionConverterParams params;
  Action action(&params, nullptr, nullptr);
  std::string debug;
  EXPECT_FALSE(action.ApplyParsesWithDialogState(quality::dialog_manager::DialogState(),
                                                 nlp_semantic_parsing::AnalyzerResponse(), &debug));
  EXPECT_FALSE(action.ApplyParses(nlp_semantic_parsing::AnalyzerResponse(), &debug));
  EXPECT_TRUE(action.FinalizeAction(&debug));
  orvun::InteractionInfo info;
  action.AddFollowOnInteractionInfo(&info);
  // A size of zero shows that no field was set at all, not even to its default value.
  EXPECT_EQ(info.ByteSizeLong(), 0u);
  EXPECT_TRUE(action.GetUserIntents().empty());
  EXPECT_EQ(action.GetPrompts().ByteSizeLong(), 0u);
  EXPECT_TRUE(action.GetArguments().empty());
  EXPECT_EQ(action.GetVeUiType(), -1);
  EXPECT_TRUE(action.GetRequestedAppPackages().empty());
  EXPECT_EQ(action.GetActionV2Impl(&debug), nullptr);
  EXPECT_EQ(action.GetLeapmatActionV2Builder(), nullptr);
  EXPECT_EQ(action.GetPuntInfo(), nullptr);
  // Checked last, because it covers all the calls above that were given `debug`: none of them
  // wrote to it.
  EXPECT_EQ(debug, "");
  EXPECT_FALSE(action.follow_on() || action.execute() || action.cancel() || action.bail_out());
  // Looks at the number of buckets the map starts with, before a hint was added.
  EXPECT_EQ(action.app_package_hints().bucket_count() >= 193u, true);
}

TEST(ActionTest, InterpretationAndPreviousAction) {
  const orvun::ActionConverterParams params;
  const Interpretation interpretation;
  Action fresh(&params, &interpretation, nullptr);
  const auto found = fresh.GetInterpretation();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), &interpretation);
  EXPECT_FALSE(fresh.has_previous_action());
  EXPECT_EQ(fresh.previous_action(), nullptr);

  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::ADD_REMINDER);
  // The previous action is copied, so `previous` may change or go away once the constructor has
  // returned.
  Action recreated(&params, nullptr, &previous);
  const auto missing = recreated.GetInterpretation();
  EXPECT_FALSE(missing.ok());
  // Callers can rely on the code NOT_FOUND to tell a recreated action from other errors.
  EXPECT_EQ(missing.status().code(), util::error::NOT_FOUND);
  EXPECT_EQ(missing.status().message(), "No interpretation");
  ASSERT_TRUE(recreated.has_previous_action());
  ASSERT_NE(recreated.previous_action(), &previous);  // a copy
  EXPECT_EQ(recreated.previous_action()->SerializeAsString(), previous.SerializeAsString());
}

// Three null cases, each with its own text: no params, params without an input, and params
// replaced by null later. Because the texts differ, the records need clearing only once.
TEST(ActionTest, NullPointersAreLoggedAndTolerated) {
  platform_testing::ClearLogRecords();
  Action without_params(nullptr, nullptr, nullptr);
  EXPECT_EQ(LinesEndingWith("Found unexpected null action_converter_params_."), 1);
  orvun::ActionConverterParams params;
  params.set_action_input(nullptr);
  Action without_input(&params, nullptr, nullptr);
  EXPECT_EQ(LinesEndingWith("Found unexpected null action_input."), 1);
  without_input.SetActionConverterParams(nullptr);
  EXPECT_EQ(LinesEndingWith("Found unexpected null ActionConverterParams."), 1);
  // The null is logged but still stored; the setter does not keep the old pointer.
  EXPECT_EQ(without_input.action_converter_params(), nullptr);
  // The debug string must not need the params, since it is wanted most when something is absent.
  EXPECT_EQ(without_params.DebugString(), "(Action=UnknownAction ())");
}

// A dialog state with one presented intent, driven by an action prompt, that reports the given
// number of reprompts so far.
quality::dialog_manager::DialogState PromptedWith(int reprompt_count) {
  quality::dialog_manager::DialogState state;
  auto* presented = state.add_presented_dialog_turn_intents();
  presented->set_dialog_turn_driver(quality::dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
  presented->mutable_dialog_turn_intent()->set_reprompt_count(reprompt_count);
  return state;
}

TEST(ActionTest, RepromptsRiseToThreeAndThenBailOut) {
  const orvun::ActionConverterParams params;
  Action action(&params, nullptr, nullptr);
  std::string debug;
  // The new count is the reported one plus one: 0 gives 1, then 1 gives 2, and 2 gives 3, where
  // the action bails out.
  action.MaybeIncrementRepromptCount(PromptedWith(0), &debug);
  EXPECT_EQ(action.reprompt_count(), 1);
  EXPECT_EQ(debug, "Planning to reprompt the question for the 1(st|nd) time.\n");
  action.MaybeIncrementRepromptCount(PromptedWith(1), &debug);
  EXPECT_EQ(action.reprompt_count(), 2);
  EXPECT_FALSE(action.bail_out());
  // Drops the text of the first two calls so that the exact comparison below sees only the third.
  debug.clear();
  action.MaybeIncrementRepromptCount(PromptedWith(2), &debug);
  EXPECT_EQ(action.reprompt_count(), 3);
  EXPECT_TRUE(action.bail_out());
  EXPECT_EQ(debug,
            "Maximum reprompts; would bail out of action. \n"
            "Maximum reprompts; setting reprompt_count to 3.\n");
  // No dialog state counts as 0; a null debug text is allowed.
  Action other(&params, nullptr, nullptr);
  other.MaybeIncrementRepromptCount(quality::dialog_manager::DialogState(), nullptr);
  EXPECT_EQ(other.reprompt_count(), 1);
  // The action itself stands at 1, so a result of 3 shows that the count comes from the dialog
  // state: 40 + 1 is cut to the maximum of 3.
  other.MaybeIncrementRepromptCount(PromptedWith(40), nullptr);
  EXPECT_EQ(other.reprompt_count(), 3);
}

TEST(ActionTest, TheActionStateIsMadeOnceOverTheActionsInput) {
  const orvun::ActionConverterParams params;
  Action action(&params, nullptr, nullptr);
  EXPECT_EQ(action.action_state(), nullptr);
  PromptBuilder* state = action.GetOrCreateActionState();
  EXPECT_EQ(action.GetOrCreateActionState(), state);
  // The builder writes to the action's own string-factory input, not to a copy, so the key is
  // visible through the action at once.
  state->SetKey(orvun::ResourceSetKey::ACTION_BAILOUT);
  EXPECT_EQ(action.string_factory_input().resource_set_key().key(),
            orvun::ResourceSetKey::ACTION_BAILOUT);
}

// Edges keep the given order, duplicates included, because the order decides which Action edge
// counts. With no edges the result still has a data tree, an empty one.
Interpretation WithDataTree(const std::vector<std::pair<std::string, std::string>>& edges) {
  Interpretation interpretation;
  auto* root = interpretation.mutable_data_tree();
  for (const auto& edge : edges) {
    auto* added = root->add_edge();
    added->set_relation(edge.first);
    added->mutable_child()->set_value(edge.second);
  }
  return interpretation;
}

TEST(ActionTest, InterpretationIds) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(Action::InterpretationIds(WithDataTree({{"Action", "bootstrap_nearby_device"}})),
            Ids{"bootstrap_nearby_device"});
  // Edges of other relations are passed over, and only the first Action edge is used.
  EXPECT_EQ(Action::InterpretationIds(WithDataTree({{"Other", "x"}, {"Action", "a"}, {"Action", "b"}})),
            Ids{"a"});
  // "None" in the first Action edge ends the search; the later "b" is no fallback.
  EXPECT_EQ(Action::InterpretationIds(WithDataTree({{"Action", "None"}, {"Action", "b"}})), Ids{});
  EXPECT_EQ(Action::InterpretationIds(WithDataTree({{"Other", "x"}})), Ids{});
  EXPECT_EQ(Action::InterpretationIds(WithDataTree({})), Ids{});

  // Without a data tree: the extensions set, in field-number order, without the logging data.
  Interpretation interpretation;
  // The extensions are set in a different order from the expected ids, so the result cannot simply
  // follow the order of these calls.
  interpretation.MutableExtension(nlp_semantic_parsing::models::device::BootstrapNearbyDevice::bootstrap_nearby_device);
  interpretation.MutableExtension(builder_testing::HqpLoggingData::hqp_logging_data)->set_note("n");
  interpretation.MutableExtension(nlp_semantic_parsing::models::communication::CallAction::call_action);
  EXPECT_EQ(Action::InterpretationIds(interpretation), (Ids{"call_action", "bootstrap_nearby_device"}));
  Interpretation only_logging;
  only_logging.MutableExtension(builder_testing::HqpLoggingData::hqp_logging_data);
  EXPECT_EQ(Action::InterpretationIds(only_logging), Ids{});
}

TEST(ActionTest, FirstInterpretationAndDomains) {
  EXPECT_EQ(Action::FirstInterpretation(nullptr), nullptr);
  nlp_semantic_parsing::InterpretationList list;
  EXPECT_EQ(Action::FirstInterpretation(&list), nullptr);
  // The first interpretation is marked none and the second is usable, yet the answer is null: the
  // helper looks at the first entry only.
  list.add_interpretation()->set_none(true);
  list.add_interpretation();
  EXPECT_EQ(Action::FirstInterpretation(&list), nullptr);
  list.mutable_interpretation(0)->set_none(false);
  EXPECT_EQ(Action::FirstInterpretation(&list), &list.interpretation(0));

  nlp_semantic_parsing::AnalyzerResponse response;
  response.add_parse()->mutable_identifiers()->set_domain("other");
  // These pointers stay valid while more parses are added, because a repeated message field keeps
  // its elements in place.
  auto* without_list = response.add_parse();
  without_list->mutable_identifiers()->set_domain("calls");
  auto* with_list = response.add_parse();
  with_list->mutable_identifiers()->set_domain("calls");
  with_list->mutable_interpretation_list()->add_interpretation();
  // The first parse of the domain is taken even though its list was never set. The getter then
  // refers to the shared default instance, and its address is what is compared. The later parse
  // with a filled list is not reached, hence the null two lines down.
  EXPECT_EQ(Action::FindInterpretationListForDomain(response, "calls"), &without_list->interpretation_list());
  EXPECT_EQ(Action::FindInterpretationListForDomain(response, "nothing"), nullptr);
  EXPECT_EQ(Action::FindInterpretationForDomain(response, "calls"), nullptr);  // empty list
  auto* alarms = response.add_parse();
  alarms->mutable_identifiers()->set_domain("alarms");
  alarms->mutable_interpretation_list()->add_interpretation();
  EXPECT_EQ(Action::FindInterpretationForDomain(response, "alarms"), &alarms->interpretation_list().interpretation(0));
}

// The follow-on type table against a separate transcription kept as test data.
TEST(ActionTest, FollowOnTypesMatchTheTranscription) {
  std::ifstream file(std::string(ACTIONS_BUILDER_TEST_DATA) + "/follow_on_types.tsv");
  ASSERT_TRUE(file.is_open());
  std::map<int32_t, int32_t> expected;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int32_t action_type = 0;
    int32_t type = 0;
    ASSERT_TRUE(fields >> action_type >> type) << line;
    // A repeated action type would overwrite the earlier row and leave the map short of the 100
    // entries demanded below.
    expected[action_type] = type;
  }
  ASSERT_EQ(expected.size(), 100u);
  // Sweeps numbers far outside the table as well, so that any type without a row must map to 0. A
  // type above 2000 would need a higher bound here.
  for (int32_t action_type = -5; action_type <= 2000; ++action_type) {
    const auto found = expected.find(action_type);
    EXPECT_EQ(Action::FollowOnTypeOf(action_type), found == expected.end() ? 0 : found->second)
        << action_type;
  }
}

TEST(ActionTest, FollowOnIsEnabledByTypeListOrTypeParams) {
  volumbrex::ActionInput input;
  EXPECT_FALSE(Action::IsFollowOnEnabled(input, orvun::SET_ALARM));
  // The list holds follow-on types, so an action type is mapped through the table before it is
  // looked up.
  input.add_ebbmoor_action_type(static_cast<volumbrex::VimbaryActionType::Type>(20));
  EXPECT_TRUE(Action::IsFollowOnEnabled(input, orvun::SET_ALARM));  // 8 -> 20
  EXPECT_FALSE(Action::IsFollowOnEnabled(input, orvun::ADD_REMINDER));
  (*input.mutable_action_type_params())[orvun::ADD_REMINDER].set_ebbmoor_enabled(false);
  // An entry that is present but false enables nothing; the value of the flag counts, not the
  // presence of the entry.
  EXPECT_FALSE(Action::IsFollowOnEnabled(input, orvun::ADD_REMINDER));
  (*input.mutable_action_type_params())[orvun::ADD_REMINDER].set_ebbmoor_enabled(true);
  // ADD_REMINDER's follow-on type is not in the list, so the flag is enough by itself.
  EXPECT_TRUE(Action::IsFollowOnEnabled(input, orvun::ADD_REMINDER));
  // Phone calls share one follow-on type.
  input.add_ebbmoor_action_type(static_cast<volumbrex::VimbaryActionType::Type>(16));
  // The three phone-call types 10, 28 and 42 all map to 16, so one list entry enables them
  // together.
  for (int32_t type : {10, 28, 42}) EXPECT_TRUE(Action::IsFollowOnEnabled(input, type)) << type;
}

// The base factory gives an empty vector or a null action, and a null interpretation list is
// accepted.
TEST(ActionFactoryTest, TheBaseCreatesNothing) {
  ActionFactory factory;
  nlp_semantic_parsing::InterpretationList list;
  list.add_interpretation();
  const orvun::ActionConverterParams params;
  EXPECT_TRUE(factory.CreateActions(&params, &list, nullptr).empty());
  EXPECT_TRUE(factory.CreateActions(&params, nullptr, nullptr).empty());
  EXPECT_EQ(factory.CreateAction(&params, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace actions
}  // namespace quality
