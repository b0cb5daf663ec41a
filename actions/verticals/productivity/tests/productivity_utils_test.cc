/*
 * Exercises the productivity helpers one by one with hand-built protos, with no dialog or action
 * object involved. The interpretation lookup and the opt-in resource set are driven by tables
 * whose rows give the input and the expected text, and the smaller helpers are called in sequence
 * on shared messages, so later expectations there depend on earlier calls. The requirement tests
 * share a fixture whose opt-in context and modality decide which prompt a helper writes. They
 * change that state between calls to reach the ineligible and no-context branches.
 */
#include "actions/verticals/productivity/productivity_utils.h"

#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace productivity_utils {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::models::planning::Planning;
using Modality = ::volumbrex::TextToSpeechModality;

// Text that must stand in front of every non-empty log message. The table compares the whole log
// for equality, so the spaces, the parameter list and the closing colon all count.
constexpr char kSignature[] =
    "const nlp_semantic_parsing::models::planning::Planning "
    "*quality::actions::productivity_utils::GetTopPlanningInterpretationWithIntent(const "
    "nlp_semantic_parsing::AnalyzerResponse &, const "
    "nlp_semantic_parsing::models::planning::Planning_PlanIntent &, string *): ";

// Wraps the given interpretations in a 'planning' parse that comes second, after an 'other' parse
// holding a planning ALARM. That decoy makes the domain matter: a lookup that ignored it would
// find an ALARM even in the rows that expect null. An empty argument gives a planning parse whose
// interpretation list has no entries.
nlp_semantic_parsing::AnalyzerResponse Response(const std::string& interpretations) {
  nlp_semantic_parsing::AnalyzerResponse response;
  EXPECT_TRUE(TextFormat::ParseFromString(
      "parse { identifiers { domain: 'other' } interpretation_list { interpretation {"
      " [nlp_semantic_parsing.models.planning.Planning.planning] { intent: ALARM } } } }"
      " parse { identifiers { domain: 'planning' } interpretation_list { " +
          interpretations + " } }",
      &response));
  return response;
}

// Each row asks for TIMER. With alarm then timer, the second interpretation wins because its
// intent matches, and nothing is logged. With plain then alarm there is no TIMER, so the first
// interpretation that carries planning data is returned and the fallback is logged. A leading
// `none` interpretation ends the search with null even though a timer follows it.
TEST(GetTopPlanningInterpretationTest, Table) {
  const std::string alarm =
      "interpretation { [nlp_semantic_parsing.models.planning.Planning.planning] { intent: ALARM "
      "experimental_intent: 'a' } }";
  const std::string timer =
      "interpretation { [nlp_semantic_parsing.models.planning.Planning.planning] { intent: TIMER "
      "experimental_intent: 't' } }";
  const std::string plain = "interpretation { }";
  const std::string none = "interpretation { none: true }";
  const struct {
    std::string list;
    const char* expected_raw_text;  // null: none
    const char* expected_log;
  } kCases[] = {
      {alarm + timer, "t", ""},
      {plain + alarm, "a",
       "A planning interpretation with the requested intent was not found. Returning the first "
       "planning interpretation.\n"},
      {none + timer, nullptr, "No valid planning interpretation available.\n"},
      {"", nullptr, "No valid planning interpretation available.\n"},
      {plain, nullptr, "No valid planning interpretation available.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    std::string log;
    // Held in a local because the returned pointer refers into the response. The repeated call
    // below relies on this too, as it compares addresses and not contents.
    const nlp_semantic_parsing::AnalyzerResponse response = Response(c.list);
    const Planning* planning =
        GetTopPlanningInterpretationWithIntent(response, Planning::TIMER, &log);
    if (c.expected_raw_text == nullptr) {
      EXPECT_EQ(planning, nullptr);
    } else {
      ASSERT_NE(planning, nullptr);
      EXPECT_EQ(planning->experimental_intent(), c.expected_raw_text);
    }
    EXPECT_EQ(log, c.expected_log[0] == '\0' ? "" : std::string(kSignature) + c.expected_log);
    // A null log changes nothing.
    EXPECT_EQ(GetTopPlanningInterpretationWithIntent(response, Planning::TIMER, nullptr), planning);
  }
  std::string log;
  // A response with no parses at all must also give null. The text logged for it is not checked.
  EXPECT_EQ(GetTopPlanningInterpretationWithIntent(nlp_semantic_parsing::AnalyzerResponse(),
                                                   Planning::TIMER, &log),
            nullptr);
}

TEST(SmallHelpersTest, FlagsListArgumentsAndDuration) {
  orvun::AndroidIntentExecutionInfo info;
  // Adding zero still marks the field as present. The two later calls are combined by bits with
  // what is there: 0x10000000 and 0x00008000 give 0x10008000, so flags set earlier survive.
  AddIntentFlags(0, &info);
  EXPECT_TRUE(info.has_flags());
  AddIntentFlags(0x10000000, &info);
  AddIntentFlags(0x00008000, &info);
  EXPECT_EQ(info.flags(), 0x10008000);

  orvun::ModularAction action;
  int32_t next_id = 5;
  // A UI type of -1 and a message id of 0 mean "leave unset", so only the id is written. The
  // argument takes the counter's value and the counter then moves on: 5 is used here, 6 for the
  // second argument, and 7 is left.
  orvun::Argument* first = AddListItemArgument(&action, &next_id, -1, 0);
  EXPECT_EQ(first->ShortDebugString(), "id: 5");
  orvun::Argument* second = AddListItemArgument(&action, &next_id, 3, 882);
  EXPECT_EQ(second->ShortDebugString(),
            "id: 6 ve_ui_type: 3 label_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_DISPLAY }");
  EXPECT_EQ(next_id, 7);
  EXPECT_EQ(action.argument_size(), 2);
  // At the top of the range the counter must stay where it is, since one more step would overflow
  // a signed 32-bit integer.
  next_id = INT32_MAX;
  AddListItemArgument(&action, &next_id, -1, 0);
  EXPECT_EQ(next_id, INT32_MAX);

  orvun::ActionConverterParams params;
  params.current_time_ms = 1000;
  orvun::TimeDurationArgument duration;
  orvun::TimeOfDayArgument time_of_day;
  // A duration counts only if its time_ms field is present. The unset and the null duration both
  // fail and leave the output without a value, while an explicit 0 succeeds and gives a local time
  // with an hour.
  EXPECT_FALSE(ConvertDurationArgumentToTimeOfDay(&params, &duration, &time_of_day));
  EXPECT_FALSE(ConvertDurationArgumentToTimeOfDay(&params, nullptr, &time_of_day));
  EXPECT_FALSE(time_of_day.has_value());
  duration.set_time_ms(0);
  EXPECT_TRUE(ConvertDurationArgumentToTimeOfDay(&params, &duration, &time_of_day));
  EXPECT_TRUE(time_of_day.value().local_time().has_hour());
}

// One row: the modality, whether the multi-modal switch is turned on, and the expected resource
// set as a textproto. An empty text stands for a set in which nothing was filled.
struct OptInCase {
  int modality;
  bool multi_modal_supported;
  const char* expected;
};

// The switch changes the DEFAULT rows: on, the display prompt is joined by a generic spoken one;
// off, only the display prompt stays. WATCH gets the display prompt alone, AT_HOME shares the
// eyes-free message, and the navigating and car modalities have their own. The values 6 and -1
// select no prompt.
TEST(FillOptInResourceSetTest, ModalityTable) {
  const OptInCase kCases[] = {
      {Modality::DEFAULT, true,
       "display_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_DISPLAY } }"
       " vocalized_prompt { string_value_l10n { id: GENERIC_DEVICE_INFORMATION_OPT_IN_TTS } }"},
      {Modality::DEFAULT, false,
       "display_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_DISPLAY } }"},
      {Modality::WATCH, false,
       "display_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_DISPLAY } }"},
      {Modality::EYES_FREE, false,
       "vocalized_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_EYES_FREE_TTS } }"},
      {Modality::AT_HOME, true,
       "vocalized_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_EYES_FREE_TTS } }"},
      {Modality::EYES_FREE_NAVIGATING, true,
       "vocalized_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_NAVIGATING_TTS } }"},
      {Modality::CAR, true,
       "vocalized_prompt { string_value_l10n { id: CALL_DEVICE_INFORMATION_OPT_IN_CAR_TTS } }"},
      {6, true, ""},
      {-1, true, ""},
  };
  for (const OptInCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.modality << " " << c.multi_modal_supported);
    volumbrex::ActionInput input;
    // The schema's default for this switch is DISABLED.
    if (c.multi_modal_supported) {
      input.mutable_android_native_action_status()->set_opt_in_requirements_multi_modal_tts_status(
          volumbrex::AndroidNativeActionStatus::SUPPORTED);
    }
    orvun::ResourceSet set;
    // The message ids are positional and all integers, so swapping two would still compile. The
    // rows expect a different message name for each role, which is what exposes such a swap.
    FillOptInResourceSet(882, 1150, 883, 899, 895, c.modality, input, &set);
    // The expected text is parsed and printed again, so both sides go through the same formatting
    // before they are compared.
    orvun::ResourceSet expected;
    ASSERT_TRUE(TextFormat::ParseFromString(c.expected, &expected));
    EXPECT_EQ(set.ShortDebugString(), expected.ShortDebugString());
  }
}

// Starts from an eligible user in the CAR modality, which yields spoken prompts only. The params
// hold a plain pointer to the context, so a test can change the eligibility between two calls and
// the next call sees it.
class RequirementTest : public testing::Test {
 protected:
  void SetUp() override {
    context_.mutable_device_state_and_content_status()->set_eligibility(
        knowledge_context::OptInStatus::ELIGIBLE);
    params_.client_opt_in_context = &context_;
    params_.tts_modality = Modality::CAR;
  }
  knowledge_context::ClientOptInContext context_;
  orvun::ActionConverterParams params_;
  volumbrex::ActionInput input_;
  orvun::ModularAction action_;
};

TEST_F(RequirementTest, DeviceInformationByEligibility) {
  AddCallDeviceInfoOptInRequirement(&params_, input_, &action_);
  AddEmailDeviceInfoOptInRequirement(&params_, input_, &action_);
  // From here the third requirement is still added, but its prompt becomes the generic
  // not-eligible message instead of the call-specific one.
  context_.mutable_device_state_and_content_status()->set_eligibility(
      knowledge_context::OptInStatus::INELIGIBLE_GEO);
  AddCallDeviceInfoOptInRequirement(&params_, input_, &action_);
  ASSERT_EQ(action_.requirement_size(), 3);
  EXPECT_EQ(action_.requirement(0).ShortDebugString(),
            "type: DEVICE_STATE_AND_CONTENT resource_set { vocalized_prompt { string_value_l10n {"
            " id: CALL_DEVICE_INFORMATION_OPT_IN_CAR_TTS } } }");
  EXPECT_EQ(action_.requirement(1).resource_set().vocalized_prompt().string_value_l10n().id(),
            orvun::LocalizableMessage::EMAIL_DEVICE_INFORMATION_OPT_IN_CAR_TTS);
  EXPECT_EQ(action_.requirement(2).resource_set().vocalized_prompt().string_value_l10n().id(),
            orvun::LocalizableMessage::GENERIC_NOT_ELIGIBLE_FOR_REQUIRED_OPT_IN_TTS);

  // DEFAULT with the multi-modal switch left unset gives a display prompt only, so the ineligible
  // text is now expected in its display form.
  params_.tts_modality = Modality::DEFAULT;
  orvun::Requirement sms;
  FillSmsDeviceInfoOptInRequirement(&params_, input_, &sms);
  EXPECT_EQ(sms.ShortDebugString(),
            "type: DEVICE_STATE_AND_CONTENT resource_set { display_prompt { string_value_l10n {"
            " id: GENERIC_NOT_ELIGIBLE_FOR_REQUIRED_OPT_IN_DISPLAY } } }");
  context_.mutable_device_state_and_content_status()->set_eligibility(
      knowledge_context::OptInStatus::ELIGIBLE);
  orvun::Requirement eligible_sms;
  FillSmsDeviceInfoOptInRequirement(&params_, input_, &eligible_sms);
  EXPECT_EQ(eligible_sms.resource_set().display_prompt().string_value_l10n().id(),
            orvun::LocalizableMessage::SMS_DEVICE_INFORMATION_OPT_IN_DISPLAY);
  // A null output must be tolerated. There is nothing to compare, so returning normally is the
  // check.
  FillSmsDeviceInfoOptInRequirement(&params_, input_, nullptr);
}

// Covers both ways of lacking opt-in data: params without a context, and no params at all. The
// call and email helpers then add no requirement.
TEST_F(RequirementTest, NothingWithoutOptInData) {
  params_.client_opt_in_context = nullptr;
  AddCallDeviceInfoOptInRequirement(&params_, input_, &action_);
  AddEmailDeviceInfoOptInRequirement(nullptr, input_, &action_);
  orvun::Requirement sms;
  FillSmsDeviceInfoOptInRequirement(&params_, input_, &sms);
  EXPECT_EQ(action_.requirement_size(), 0);
  // A size of zero shows that not even the requirement type was written.
  EXPECT_EQ(sms.ByteSizeLong(), 0u);
  // The history requirement needs no context.
  AddActionHistoryOptInRequirement(&params_, input_, &action_);
  ASSERT_EQ(action_.requirement_size(), 1);
  EXPECT_EQ(action_.requirement(0).ShortDebugString(),
            "type: WEB_AND_APP_HISTORY resource_set { vocalized_prompt { string_value_l10n {"
            " id: CONTEXTUAL_ACTION_HISTORY_OPT_IN_NAVIGATING_TTS } } }");
}

}  // namespace
}  // namespace productivity_utils
}  // namespace actions
}  // namespace quality
