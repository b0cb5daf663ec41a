/*
 * Exercises ProviderHelperLite, which carries an app choice across dialog turns: it reads the
 * offered providers back from the previous ActionV2, applies the user's list answer to them, and
 * writes the provider argument into the new action. The free functions build the previous action
 * and the two inputs of ApplyParses, and the fixture adds the converter params that the writing
 * methods need. The logging test counts shared platform_testing records, so it clears them before
 * it starts.
 */
#include "actions/verticals/media/utils/provider_utils_lite.h"

#include <string>
#include <vector>

#include <android/log_testing.h>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::dialog_core::DialogCore;

// Both variants are action prompts with the same shape and differ only in the feature name. That
// name alone decides whether ApplyParses treats the answer as a reply to the provider prompt or
// leaves it untouched.
dialog_manager::DialogState PromptedState(bool with_feature, int reprompt_count) {
  dialog_manager::DialogState state;
  auto* presented = state.add_presented_dialog_turn_intents();
  presented->set_dialog_turn_driver(dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
  auto* intent = presented->mutable_dialog_turn_intent();
  intent->set_reprompt_count(reprompt_count);
  auto* feature = intent->add_user_turn_feature();
  feature->set_feature_name(with_feature ? "Prompted-Provider" : "Prompted-Other");
  return state;
}

// The offset is not checked against any list here. With the two providers of
// PreviousWithProviders, offset 1 can be applied, while 7 and 9 point past the end and serve as
// answers that do not fit.
nlp_semantic_parsing::AnalyzerResponse ListAnswer(int offset) {
  nlp_semantic_parsing::AnalyzerResponse response;
  auto* parse = response.add_parse();
  parse->mutable_identifiers()->set_domain("dialog_core");
  DialogCore* core = parse->mutable_interpretation_list()->add_interpretation()->MutableExtension(
      DialogCore::dialog_core);
  core->set_type(DialogCore::LIST_SELECTION_ANSWER);
  core->add_selection()->set_offset(offset);
  return response;
}

// A previous turn's ActionV2 that offered two apps.
orvun::ActionV2 PreviousWithProviders() {
  orvun::ActionV2 previous;
  // Neither an action type nor an argument id is set. The refusal cases depend on the missing
  // type, and tests that need a typed action add it themselves.
  auto* action = previous.MutableExtension(orvun::ModularAction::modular_action);
  auto* providers = action->mutable_provider_argument()->MutableExtension(
      orvun::ProviderArgument::provider_argument);
  providers->add_provider()->set_name("first");
  providers->add_provider()->set_name("second");
  return previous;
}

// Counts records, not occurrences: a record that holds the text twice still adds one.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

TEST(ProviderHelperLiteTest, ReadsTheProviderArgumentBack) {
  const orvun::ActionV2 previous = PreviousWithProviders();
  ProviderHelperLite helper(&previous);
  EXPECT_EQ(helper.provider_helper().provider_argument().provider_size(), 2);
  // The previous action gives its provider argument no id, so this 100 is not copied from the
  // input.
  EXPECT_EQ(helper.provider_helper().argument_id(), 100);
  // A first turn has no previous action. The helper must accept null and behave as if no providers
  // had been offered.
  ProviderHelperLite empty(nullptr);
  EXPECT_EQ(empty.provider_helper().provider_argument().provider_size(), 0);
  EXPECT_FALSE(empty.HasProviderAnswer());
}

TEST(ProviderHelperLiteTest, ApplyParsesTable) {
  const orvun::ActionV2 previous = PreviousWithProviders();
  // Two providers were offered, so offset 1 fits, while 7 does not and costs one attempt: a
  // reprompt count of 2 gives 3 pending. Adding one to INT32_MAX would overflow a signed int, so
  // the count must stay put. In the first row offset 1 would fit, but the prompt was about
  // something else, so nothing is applied.
  const struct {
    bool prompted;
    int reprompt_count;
    int offset;
    bool result;
    int pending;
    bool has_answer;
  } kCases[] = {
      {false, 2, 1, false, 0, false},      // untouched
      {true, 2, 1, true, 0, true},         // applied
      {true, 2, 7, true, 3, false},        // not applicable: counted
      {true, INT32_MAX, 7, true, INT32_MAX, false},  // the count saturates
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.prompted << " " << c.reprompt_count << " " << c.offset);
    ProviderHelperLite helper(&previous);
    // A fresh log for each case; text left by an earlier row would break the empty-log check
    // below.
    std::string log;
    EXPECT_EQ(helper.ApplyParses(PromptedState(c.prompted, c.reprompt_count), ListAnswer(c.offset),
                                 &log),
              c.result);
    EXPECT_EQ(helper.pending_attempts(), c.pending);
    EXPECT_EQ(helper.HasProviderAnswer(), c.has_answer);
    const std::string line =
        "bool quality::actions::utils::ProviderHelperLite::ApplyParses(const "
        "dialog_manager::DialogState &, const nlp_semantic_parsing::AnalyzerResponse &, string "
        "*): ApplyDelta for AppSelection resulted in NO updated Action.\n\n";
    // The "NO updated Action" line has to appear exactly when an attempt was counted. ApplyParses
    // returns true in those rows too, so its result alone cannot tell an applied answer from a
    // counted one.
    EXPECT_EQ(log.find(line) != std::string::npos, c.pending != 0) << log;
    if (!c.prompted) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(helper.provider_helper().dialog_state(), ProviderHelper::NOT_CONSULTED);
    }
  }
}

TEST(ProviderHelperLiteTest, CheckActionV2Texts) {
  // Each input fails one check only: this one has a modular action but no type, and the plain one
  // has a type but no modular action. Together with null they reach all three messages.
  orvun::ActionV2 untyped = PreviousWithProviders();
  orvun::ActionV2 plain;
  plain.mutable_metadata()->set_action_type(orvun::SET_ALARM);
  const std::string kNull = "ProviderHelperLite: |action_v2| is null";
  const std::string kUntyped =
      "ProviderHelperLite: action type should be set in action_v2 prior to calling this method.";
  const std::string kPlain = "ProviderHelperLite: |action_v2| of type " +
                             std::to_string(orvun::SET_ALARM) + " does not contatin modular action.";
  // Each line is written on every 60th failure of its kind: any 60 in a row give one,
  // whatever ran before.
  platform_testing::ClearLogRecords();
  // Interleaving the kinds also shows that each has its own counter. With one shared counter,
  // every 60th of the 180 calls would fall on the same kind, because 60 is a multiple of 3, and
  // that kind would log three lines while the others logged none.
  for (int i = 0; i < 60; ++i) {
    EXPECT_FALSE(ProviderHelperLite::CheckActionV2(nullptr));
    EXPECT_FALSE(ProviderHelperLite::CheckActionV2(&untyped));
    EXPECT_FALSE(ProviderHelperLite::CheckActionV2(&plain));
  }
  EXPECT_EQ(LinesContaining(kNull), 1);
  EXPECT_EQ(LinesContaining(kUntyped), 1);
  EXPECT_EQ(LinesContaining(kPlain), 1);
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find("ProviderHelperLite") != std::string::npos) {
      EXPECT_NE(record.text.find("provider_utils_lite.cc"), std::string::npos) << record.text;
    }
  }
  // Touching the mutable extension is enough to make it present. The check therefore passes on an
  // empty modular action and does not look at its contents.
  plain.MutableExtension(orvun::ModularAction::modular_action);
  EXPECT_TRUE(ProviderHelperLite::CheckActionV2(&plain));
}

// Sets up the state in which adding the argument succeeds with voice selection; each test then
// switches off one condition. The params point at the fixture's opt-in context, so a test can
// change it after SetUp and still affect the call.
class AddProviderArgumentTest : public testing::Test {
 protected:
  void SetUp() override {
    input_.mutable_android_native_action_status()->set_provider_argument_status(
        volumbrex::AndroidNativeActionStatus::SUPPORTED);
    (*input_.mutable_action_type_params())[orvun::SET_ALARM].set_app_selection_by_voice_enabled(
        true);
    opt_in_.mutable_device_state_and_content_status()->set_opted_in(true);
    params_.set_action_input(&input_);
    params_.client_opt_in_context = &opt_in_;
    action_v2_ = PreviousWithProviders();
    action_v2_.mutable_metadata()->set_action_type(orvun::SET_ALARM);
  }
  std::vector<int> SpokenIds(const orvun::ActionV2& action_v2) {
    std::vector<int> ids;
    const auto& prompts = action_v2.GetExtension(orvun::ModularAction::modular_action).prompts();
    for (const auto& prompt : prompts.prompt()) {
      const auto& sets =
          prompt.GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt).resource_set();
      // Starts at 1, so the first resource set of each prompt is left out of the ids.
      for (int i = 1; i < sets.size(); ++i) ids.push_back(sets[i].vocalized_prompt().string_value_l10n().id());
    }
    return ids;
  }
  volumbrex::ActionInput input_;
  knowledge_context::ClientOptInContext opt_in_;
  orvun::ActionConverterParams params_;
  orvun::ActionV2 action_v2_;
  const PromptSpec no_app_{5, 6};
};

TEST_F(AddProviderArgumentTest, ByVoiceRepromptsStartWithTheGivenId) {
  ProviderHelperLite helper(&action_v2_);
  ASSERT_TRUE(helper.AddProviderArgument(orvun::LocalizableMessage::APP_SELECTION_MUSIC_APP_TTS,
                                         no_app_, &params_, &action_v2_));
  const auto& action = action_v2_.GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(action.provider_argument().id(), 100);
  // The id passed in and the three after it, one for each further attempt.
  EXPECT_EQ(SpokenIds(action_v2_), (std::vector<int>{1177, 1178, 1179, 1180}));
  // This is the feature name that PromptedState imitates; it ties the prompt written in one turn
  // to the answer read in the next.
  EXPECT_EQ(action.prompts().prompt(0)
                .GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
                .resource_set(1)
                .dialog_turn_intent()
                .user_turn_feature(0)
                .feature_name(),
            "Prompted-Provider");
}

TEST_F(AddProviderArgumentTest, OnScreenChoiceWithoutVoiceSelection) {
  // Opting out turns voice selection off although the per-action flag is still set. The 1177
  // passed below then does not show up; the on-screen set has ids of its own.
  opt_in_.mutable_device_state_and_content_status()->set_opted_in(false);
  ProviderHelperLite helper(&action_v2_);
  ASSERT_TRUE(helper.AddProviderArgument(1177, no_app_, &params_, &action_v2_));
  const auto& sets = action_v2_.GetExtension(orvun::ModularAction::modular_action)
                         .prompts()
                         .prompt(0)
                         .GetExtension(orvun::UndefinedArgumentPrompt::undefined_argument_prompt)
                         .resource_set();
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[1].display_prompt().string_value_l10n().id(), 760);
  EXPECT_EQ(sets[1].vocalized_prompt().string_value_l10n().id(), 759);
  EXPECT_EQ(sets[1].minimum_number_of_items(), 2);
}

TEST_F(AddProviderArgumentTest, RefusalsLeaveTheActionAlone) {
  ProviderHelperLite helper(&action_v2_);
  orvun::ActionV2 untyped = PreviousWithProviders();
  // Comparing serialized bytes catches any field a refused call might have touched, not only the
  // provider argument.
  const std::string before = untyped.SerializeAsString();
  EXPECT_FALSE(helper.AddProviderArgument(1177, no_app_, &params_, &untyped));
  EXPECT_FALSE(helper.UpdateProviderArgument(&params_, &untyped));
  EXPECT_EQ(untyped.SerializeAsString(), before);

  input_.mutable_android_native_action_status()->set_provider_argument_status(
      volumbrex::AndroidNativeActionStatus::DISABLED);
  EXPECT_FALSE(helper.AddProviderArgument(1177, no_app_, &params_, &action_v2_));
  EXPECT_FALSE(helper.UpdateProviderArgument(&params_, &action_v2_));
  EXPECT_FALSE(helper.provider_helper().added());
}

TEST_F(AddProviderArgumentTest, PendingAttemptsReachTheDeferredAction) {
  ProviderHelperLite helper(&action_v2_);
  // One earlier reprompt plus this unusable answer makes 2. UpdateProviderArgument then has to
  // carry that count into the deferred action. The null log also shows that the log is optional.
  helper.ApplyParses(PromptedState(true, 1), ListAnswer(9), nullptr);
  ASSERT_EQ(helper.pending_attempts(), 2);
  ASSERT_TRUE(helper.UpdateProviderArgument(&params_, &action_v2_));
  EXPECT_EQ(action_v2_.GetExtension(orvun::DeferredAction::deferred_action).number_of_attempts(), 2);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
