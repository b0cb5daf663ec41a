/*
 * Drives CommunicationAction through a subclass that exposes its protected-style helpers and
 * replaces contact filling with a scripted result. Most tests build a fresh action, seed its
 * contact reference, dialog intent or string factory input, call one helper, then compare the
 * resulting protos, flags and debug log. State carried over from an earlier turn enters in two
 * ways: as the third constructor argument, or as a ModularAction handed to the fill method.
 * Expected protos are written as text and compared through ShortDebugString, so an extra or
 * missing field fails the comparison just as a wrong value does.
 */
#include "actions/verticals/communication/communication_action.h"

#include <climits>
#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;

// Slot 23 writes a fixed reference and records what it was given.
class RecordingAction : public CommunicationAction {
 public:
  using CommunicationAction::CommunicationAction;
  using CommunicationAction::FillContactArgument;
  using CommunicationAction::FillContactFromPreviousActionV2;
  using CommunicationAction::FillPreferredAppExecutionInfo;
  using CommunicationAction::IsRecipientArgumentEmpty;
  using CommunicationAction::MarkSpeculativeServerTts;
  using CommunicationAction::mutable_contact_reference;
  using CommunicationAction::mutable_dialog_turn_intent;
  using CommunicationAction::PlanReprompt;
  using CommunicationAction::ReplaceRecipient;
  using CommunicationAction::SetPhoneType;

  // Both observations are stored before the success check, so a test can inspect what the caller
  // passed even when the fill is scripted to fail.
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous,
                                std::string* debug) override {
    // "none" marks a null pointer; an empty reference would print as "", so the two cases stay
    // distinguishable.
    seen_previous = previous != nullptr ? previous->ShortDebugString() : "none";
    seen_reference_before = contact_reference().ShortDebugString();
    // Failing before any write means that whatever the reference holds afterwards was left there
    // by the caller.
    if (!succeed) return false;
    mutable_contact_reference()->set_name(recipient.raw_text());
    mutable_contact_reference()->set_relationship_state(relationship);
    if (debug != nullptr) debug->append("filled\n");
    return true;
  }

  orvun::StringFactoryInput* string_factory() { return mutable_string_factory_input(); }

  // Script for the next fill: whether it succeeds, and which relationship state it writes. Set
  // both before calling the method under test.
  bool succeed = true;
  orvun::ContactReference::RelationshipState relationship = orvun::ContactReference::NOT_RELATIONSHIP;
  std::string seen_previous;
  std::string seen_reference_before;
};

TEST(CommunicationActionTest, ConstructionAndDefaults) {
  // The index 3 sits deep in the previous action's server metadata; the constructor has to pick it
  // up without any further call.
  orvun::ActionV2 previous;
  previous.mutable_metadata()
      ->mutable_server_info_placeholder()
      ->mutable_client_circulated_data()
      ->mutable_dynamic_defaults_contact_data()
      ->set_dynamic_defaults_contact_index(3);
  RecordingAction follow_on(nullptr, nullptr, &previous);
  EXPECT_EQ(follow_on.dynamic_defaults_contact_data().dynamic_defaults_contact_index(), 3);
  RecordingAction first(nullptr, nullptr, nullptr);
  // Checks presence rather than value, since an unset index would also read as a default number.
  EXPECT_FALSE(first.dynamic_defaults_contact_data().has_dynamic_defaults_contact_index());
  EXPECT_EQ(first.contact_frame().id(), "contact");
  EXPECT_TRUE(first.contact_frame().required());
  EXPECT_TRUE(first.recipient_is_contact());
  EXPECT_EQ(first.dialog_response_bid().ByteSizeLong(), 0u);
  EXPECT_EQ(first.action_type(), orvun::UNKNOWN_ACTION);
  EXPECT_EQ(first.GetExclusiveFrameId(), "");
  EXPECT_FALSE(first.GetExclusiveRenderInfo().has_message_type());
  // 7 is an arbitrary marker: it must survive the call, showing that a false return leaves the
  // output argument untouched.
  int method = 7;
  EXPECT_FALSE(first.GetContactMethod(&method));
  EXPECT_EQ(method, 7);
  EXPECT_FALSE(first.FillModularAction(nullptr));
  // Without params the process-wide default serves every action.
  EXPECT_EQ(&first.params(), &follow_on.params());
  // Comparing addresses proves the action refers to the caller's params instead of copying them,
  // so params must outlive the action; here it is declared first and therefore destroyed last.
  orvun::ActionConverterParams params;
  RecordingAction with_params(&params, nullptr, nullptr);
  EXPECT_EQ(&with_params.params(), &params);
}

TEST(CommunicationActionTest, FillContactFromPreviousActionV2) {
  // Each row gives the previous action, the reference before and after, and the side effects. A
  // row expecting false also expects everything else unchanged. Purpose 2 marks the argument that
  // is looked up: the first row has a contact argument under purpose 3 and is rejected.
  const struct {
    const char* label;
    const char* previous;
    // Seeding this shows replace versus merge. With candidates, the old name and contact_query
    // vanish; without them, 'mom' stays and gains IS_RELATIONSHIP.
    const char* reference_before;
    // True does not imply a change: when both extensions are present but hold no value, the call
    // still succeeds, with the reference kept and nothing logged.
    bool filled;
    const char* reference_after;
    // Turns false when the recipient is raw text, either from a string value or from a candidate
    // that has phone numbers and no name. For the latter, the first number, '650 555 0107,,5678',
    // becomes the recipient text and the second, '2', does not.
    bool is_contact;
    const char* recipient_text;
    // True in the rows whose value carries contact_information; a merged relationship state or a
    // string value leaves it false.
    bool from_previous;
    const char* log;
  } kCases[] = {
      {"no contact argument", "argument { purpose: 3 [orvun.ContactArgument.contact_argument] {} }",
       "", false, "", true, "", false, ""},
      {"neither extension", "argument { purpose: 2 }", "", false, "", true, "", false, ""},
      {"candidates replace the reference",
       "argument { purpose: 2 [orvun.ContactArgument.contact_argument] { value { name: 'john' "
       "contact_information { display_name: 'John' } } } }",
       "name: 'old' contact_query { name: 'old' }", true,
       "name: 'john' contact_information { display_name: 'John' }", true, "", true,
       "Contact argument of previous ActionV2 has value, so filling it in contact_reference.\n"},
      {"a value without candidates is merged",
       "argument { purpose: 2 [orvun.ContactArgument.contact_argument] { value { "
       "relationship_state: IS_RELATIONSHIP } } }",
       "name: 'mom'", true, "name: 'mom' relationship_state: IS_RELATIONSHIP", true, "", false,
       "Contact argument of previous ActionV2 has value, so filling it in contact_reference.\n"},
      {"a phone-number reference is a raw recipient",
       "argument { purpose: 2 [orvun.ContactArgument.contact_argument] { value { "
       "contact_information { phone_number { value: '650 555 0107,,5678' } phone_number { value: "
       "'2' } } } } }",
       "", true,
       "contact_information { phone_number { value: '650 555 0107,,5678' } phone_number { value: "
       "'2' } }",
       false, "650 555 0107,,5678", true,
       "Contact argument of previous ActionV2 has value, so filling it in contact_reference.\n"
       "A phone number delta has been applied to the previousActionV2.\n"},
      {"a string value is a raw recipient",
       "argument { purpose: 2 [orvun.StringArgument.string_argument] { value: 'the plumber' } }",
       "", true, "", false, "the plumber", false,
       "StringArgument extension of previous ActionV2's ContactArgument has value, so filling it "
       "in contact_reference.\n"},
      {"a contact argument without value and a string without value", 
       "argument { purpose: 2 [orvun.ContactArgument.contact_argument] {} "
       "[orvun.StringArgument.string_argument] {} }",
       "name: 'x'", true, "name: 'x'", true, "", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    RecordingAction action(nullptr, nullptr, nullptr);
    *action.mutable_contact_reference() = ParseTextProto<orvun::ContactReference>(c.reference_before);
    std::string log;
    EXPECT_EQ(action.FillContactFromPreviousActionV2(
                  ParseTextProto<orvun::ModularAction>(c.previous), &log),
              c.filled);
    // The expected text is parsed and printed again, so quoting and spacing in the table cannot
    // affect the result.
    EXPECT_EQ(action.contact_reference().ShortDebugString(),
              ParseTextProto<orvun::ContactReference>(c.reference_after).ShortDebugString());
    EXPECT_EQ(action.recipient_is_contact(), c.is_contact);
    EXPECT_EQ(action.recipient_text(), c.recipient_text);
    EXPECT_EQ(action.contact_from_previous_action(), c.from_previous);
    EXPECT_EQ(log, c.log);
  }
}

TEST(CommunicationActionTest, PlanRepromptSaturates) {
  const struct {
    int32_t previous;
    // The planned count is the previous one plus one, except at INT32_MAX, where adding would
    // overflow a signed integer, so the count stays put. A negative count is not clamped: -1 gives
    // 0.
    int32_t planned;
  } kCases[] = {{0, 1}, {1, 2}, {5, 6}, {INT32_MAX, INT32_MAX}, {-1, 0}};
  for (const auto& c : kCases) {
    RecordingAction action(nullptr, nullptr, nullptr);
    action.mutable_dialog_turn_intent()->set_reprompt_count(c.previous);
    std::string log;
    action.PlanReprompt(&log);
    EXPECT_EQ(action.reprompt_count(), c.planned);
    // The log carries the new count, not the old one, and the suffix is literal for every number:
    // a previous count of 5 logs "6(st|nd) time."
    EXPECT_EQ(log, "Planning to reprompt the question for the " + std::to_string(c.planned) +
                       "(st|nd) time.\n");
  }
}

TEST(CommunicationActionTest, PreferredAppExecutionInfo) {
  orvun::ExecutionInfo info;
  RecordingAction::FillPreferredAppExecutionInfo(&info, 41);
  EXPECT_EQ(info.ShortDebugString(),
            ParseTextProto<orvun::ExecutionInfo>(
                "label { parameter { transformation: CONSTANT_PREFERRED_APP_NAME } "
                "string_value_l10n { id: OPEN_APP_BUTTON_LABEL } } built_in_icon: PREFERRED_APP "
                "ve_ui_type: 41 [orvun.AndroidIntentExecutionInfo.android_intent_info] { pkg { "
                "parameter { transformation: CONSTANT_PREFERRED_APP_PACKAGE } } "
                "is_launch_intent: true }")
                .ShortDebugString());
  // A fresh message is needed here, because the first one already has ve_ui_type set to 41.
  // Passing -1 must leave the field absent instead of storing -1.
  orvun::ExecutionInfo without_type;
  RecordingAction::FillPreferredAppExecutionInfo(&without_type, -1);
  EXPECT_FALSE(without_type.has_ve_ui_type());
}

TEST(CommunicationActionTest, SpeculativeServerTtsNeedsAPromptKey) {
  for (int key : {-1, 0, 1}) {  // -1: no resource-set key
    SCOPED_TRACE(key);
    RecordingAction action(nullptr, nullptr, nullptr);
    if (key >= 0) {
      action.string_factory()->mutable_resource_set_key()->set_key(
          static_cast<orvun::ResourceSetKey::Key>(key));
    }
    action.MarkSpeculativeServerTts();
    // Reads as false both when the extension was never added and when it exists with the flag off,
    // so the check does not depend on which of the two happens.
    const bool marked =
        action.extra_data().HasExtension(orvun_hqp::ActionDecisionInfo::message_set_extension) &&
        action.extra_data()
            .GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
            .communication_triggering_info()
            .speculative_server_tts_is_generated();
    // A key explicitly set to 0 behaves like no key at all; of the values tried, 1 alone marks the
    // action.
    EXPECT_EQ(marked, key == 1);
  }
}

TEST(CommunicationActionTest, ReplaceRecipient) {
  CommunicationAction::Recipient recipient;
  recipient.set_raw_text("mom");
  const struct {
    bool succeed;
    // The state the scripted fill writes, followed by the state expected once ReplaceRecipient
    // returns. IS_RELATIONSHIP is downgraded to NEEDS_CONFIRMATION and a prompted field is
    // recorded; NOT_RELATIONSHIP passes through with no prompt.
    orvun::ContactReference::RelationshipState state;
    orvun::ContactReference::RelationshipState after;
    bool prompted;
  } kCases[] = {
      {true, orvun::ContactReference::IS_RELATIONSHIP, orvun::ContactReference::NEEDS_CONFIRMATION,
       true},
      {true, orvun::ContactReference::NOT_RELATIONSHIP, orvun::ContactReference::NOT_RELATIONSHIP,
       false},
      {false, orvun::ContactReference::IS_RELATIONSHIP, orvun::ContactReference::NOT_RELATIONSHIP,
       false},
  };
  for (const auto& c : kCases) {
    RecordingAction action(nullptr, nullptr, nullptr);
    action.succeed = c.succeed;
    action.relationship = c.state;
    action.mutable_contact_reference()->set_name("john");
    std::string log;
    EXPECT_EQ(action.ReplaceRecipient(recipient, &log), c.succeed);
    // The fill receives the old reference although the action's own is already empty, so the old
    // value has to be saved before clearing and passed separately.
    EXPECT_EQ(action.seen_previous, "name: \"john\"");
    EXPECT_EQ(action.seen_reference_before, "") << "the reference is cleared first";
    EXPECT_EQ(action.contact_reference().relationship_state(), c.after);
    EXPECT_EQ(action.interaction_info().has_prompted_field(), c.prompted);
    EXPECT_EQ(log, c.succeed ? "filled\n" : "");
    // A failed replacement does not restore "john": the reference stays empty, which is why its
    // state reads as the default NOT_RELATIONSHIP.
    if (!c.succeed) {
      EXPECT_EQ(action.contact_reference().ByteSizeLong(), 0u);
    }
  }
}

TEST(CommunicationActionTest, ContactArgumentAndPhoneType) {
  volumbrex::ActionInput input;
  // With this status SUPPORTED, the recipient is expected as a StringArgument, and the
  // ContactArgument extension must be absent from the built argument.
  input.mutable_android_native_action_status()->set_use_string_argument_for_recipient_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  orvun::ActionConverterParams params;
  params.set_action_input(&input);
  params.language_code = &i18n_identifiers::LanguageCodeConverter::GetInstance().FromOther("en-US");
  orvun::ActionV2 previous;
  previous.MutableExtension(orvun::ModularAction::modular_action)
      ->add_argument()
      ->set_purpose(2);
  auto* argument = previous.MutableExtension(orvun::ModularAction::modular_action)->mutable_argument(0);
  argument->MutableExtension(orvun::StringArgument::string_argument)->set_value("6505550107");
  RecordingAction action(&params, nullptr, &previous);
  // An assertion rather than an expectation, since the later checks build on this fill. It also
  // covers a null debug string.
  ASSERT_TRUE(action.FillContactFromPreviousActionV2(
      previous.GetExtension(orvun::ModularAction::modular_action), nullptr));
  // A string recipient leaves the contact reference empty, so a candidate with a number is added
  // by hand; the last check indexes into it.
  action.mutable_contact_reference()->add_contact_information()->add_phone_number()->set_value(
      "6505550107");
  orvun::Argument built;
  action.FillContactArgument(0, 2, 0, &built);
  // The digits 6505550107 come out formatted for display under the en-US params.
  EXPECT_EQ(built.GetExtension(orvun::StringArgument::string_argument).value(), "(650) 555-0107");
  EXPECT_FALSE(built.HasExtension(orvun::ContactArgument::contact_argument));
  // The previous action's argument 2 has no id, so nothing counts as its recipient.
  EXPECT_TRUE(action.IsRecipientArgumentEmpty(orvun::ModularAction()));

  action.SetPhoneType("work");
  EXPECT_EQ(action.contact_reference().contact_query().contact_type().type(), orvun::ContactType::WORK);
  // The type is stored in the contact query, and the candidate's number, which carries no type of
  // its own, must not be dropped.
  EXPECT_EQ(action.contact_reference().contact_information(0).phone_number_size(), 1);
}

}  // namespace
}  // namespace actions
}  // namespace quality
