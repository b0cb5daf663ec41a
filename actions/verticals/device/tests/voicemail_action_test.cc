#include "actions/verticals/device/voicemail_action.h"

#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

constexpr char kCall[] = "[nlp_semantic_parsing.models.communication.CallAction.call_action]";

struct VoicemailRequest {
  VoicemailRequest(const std::string& input_text, const std::string& interpretation_text)
      : input(ParseTextProto<volumbrex::ActionInput>(input_text)),
        interpretation(ParseTextProto<Interpretation>(interpretation_text)) {
    params.set_action_input(&input);
  }
  volumbrex::ActionInput input;
  Interpretation interpretation;
  orvun::ActionConverterParams params;
};

const std::string kVoicemail = std::string(kCall) + " { voicemail_intent: true }";
constexpr char kOn[] = "android_native_action_status { call_voicemail_status: SUPPORTED }";

TEST(VoicemailActionTest, RefusalsReplaceTheLog) {
  struct Row {
    std::string input;
    std::string interpretation;
    const char* reason;
  };
  const Row kRows[] = {
      {kOn, std::string(kCall) + " { voicemail_intent: false }",
       "VoicemailAction does not have semantic parsing."},
      {kOn, "", "VoicemailAction does not have semantic parsing."},
      {"", kVoicemail, "VoicemailAction does not support android native action."},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.reason);
    VoicemailRequest request(row.input, row.interpretation);
    VoicemailAction action(&request.params, &request.interpretation, nullptr);
    EXPECT_EQ(action.action_type(), orvun::INTENT_ACTION_CALL_VOICEMAIL);
    std::string debug = "earlier text\n";
    EXPECT_EQ(action.GetActionV2Impl(&debug), nullptr);
    EXPECT_EQ(debug, row.reason);
  }
}

TEST(VoicemailActionTest, IntentActionFormWithLiteralTexts) {
  VoicemailRequest request(kOn, kVoicemail);
  VoicemailAction action(&request.params, &request.interpretation, nullptr);
  std::string debug = "kept\n";
  const std::unique_ptr<orvun::ActionV2> built = action.GetActionV2Impl(&debug);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(debug, "kept\n");
  EXPECT_FALSE(built->HasExtension(orvun::ModularAction::modular_action));
  const orvun::IntentAction& intent = built->GetExtension(orvun::IntentAction::intent_action);
  ASSERT_EQ(intent.intent_size(), 1);
  EXPECT_EQ(intent.intent(0).action(), "android.intent.action.CALL");
  EXPECT_EQ(intent.intent(0).data(), "voicemail:");
  EXPECT_EQ(intent.display_text(), "Call voicemail");
  EXPECT_EQ(intent.confirmation_text(), "Call");
  EXPECT_EQ(intent.intent_type(), orvun::IntentAction::CALL_VOICEMAIL);
  EXPECT_NE(intent.display_image_url().find(".example/"), std::string::npos);
  EXPECT_EQ(built->metadata().action_type(), orvun::INTENT_ACTION_CALL_VOICEMAIL);
  EXPECT_TRUE(built->execute());
  EXPECT_TRUE(built->interaction_info().execute());
  EXPECT_TRUE(built->has_eligible_for_no_results_ui());
  EXPECT_FALSE(built->eligible_for_no_results_ui());
  EXPECT_FALSE(built->has_eligible_for_no_matching_apps_ui());
}

TEST(VoicemailActionTest, ModularFormWithAndWithoutTheArgument) {
  for (const bool zero_argument_ui : {false, true}) {
    SCOPED_TRACE(zero_argument_ui);
    VoicemailRequest request(std::string(kOn) + " use_modular_action_for_third_party_actions: true" +
                                 (zero_argument_ui ? " client_supports_zero_argument_ui: true" : ""),
                             kVoicemail);
    VoicemailAction action(&request.params, &request.interpretation, nullptr);
    const auto built = action.GetActionV2Impl(nullptr);
    ASSERT_NE(built, nullptr);
    EXPECT_FALSE(built->HasExtension(orvun::IntentAction::intent_action));
    EXPECT_TRUE(built->has_eligible_for_no_matching_apps_ui());
    EXPECT_FALSE(built->eligible_for_no_matching_apps_ui());
    const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.ve_ui_type(), 7311);
    ASSERT_EQ(modular.user_intent_size(), 1);
    const orvun::UserIntent& intent = modular.user_intent(0);
    EXPECT_EQ(intent.title().string_value_l10n().id(), 838);
    ASSERT_GE(intent.execute_info_size(), 1);
    const orvun::ExecutionInfo& info = intent.execute_info(0);
    EXPECT_EQ(info.label().string_value_l10n().id(), 522);
    EXPECT_EQ(info.ve_ui_type(), 7312);
    const auto& android =
        info.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
    EXPECT_EQ(android.action(), "android.intent.action.CALL");
    EXPECT_EQ(android.data().string_value(), "voicemail:");
    EXPECT_EQ(modular.argument_size(), zero_argument_ui ? 0 : 1);
    EXPECT_EQ(intent.required_argument_id_size(), zero_argument_ui ? 0 : 1);
    if (!zero_argument_ui) {
      EXPECT_EQ(intent.required_argument_id(0), 1);
      EXPECT_EQ(modular.argument(0).id(), 1);
      EXPECT_EQ(modular.argument(0).ve_ui_type(), 7987);
      const auto& entity =
          modular.argument(0).GetExtension(orvun::EntityArgument::entity_argument).value(0);
      EXPECT_NE(entity.image_url().find(".example/"), std::string::npos);
    }
    EXPECT_EQ(built->metadata().action_type(), orvun::INTENT_ACTION_CALL_VOICEMAIL);
  }
}

}  // namespace
}  // namespace actions
}  // namespace quality
