/*
 * Exercises SendMessageAction through a small concrete subclass that supplies its virtual hooks
 * and builds an action with a contact and a message argument. A first-turn test passes an
 * interpretation and no previous action; a follow-on test passes a previous ActionV2, usually from
 * PreviousMessage, and feeds the new parse in through ApplyParses. GetActionV2 comes last, and the
 * checks then read both the action's own accessors and the built proto, so state has to survive
 * that step. Flags are set on the request before the action is constructed, because some
 * decisions, such as drawing the prompt seed, are already visible right after construction. The
 * seed generator is shared by the whole process, so tests that expect exact draws reset it first.
 */
#include "actions/verticals/communication/send_message_action.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::nlp_semantic_parsing::AnalyzerResponse;
using Status = ::volumbrex::AndroidNativeActionStatus;

// A message action of the SMS shape: phone numbers, a contact and a message argument.
class TestMessageAction : public SendMessageAction {
 public:
  // The cases below pass 1 for SMS, 2 for e-mail and 100 for chat. `server_tts` is switched on by
  // the tests that read the resource set key of the built action.
  TestMessageAction(const orvun::ActionConverterParams* params,
                    const Interpretation* interpretation, const orvun::ActionV2* previous,
                    int32_t action_type = 1, bool server_tts = false)
      : SendMessageAction(params, interpretation, previous), server_tts_(server_tts) {
    // Set in the body, after the base constructor has finished, so nothing that runs during base
    // construction can see this type. The same holds for `server_tts_` and for the overrides
    // below: virtual calls made by the base constructor do not reach them.
    set_action_type(action_type);
  }

  // Type 2 gives the e-mail method; every other type, chat included, gives the phone number. The
  // hook never reports failure.
  bool GetContactMethod(int* method) override {
    *method = action_type() == 2 ? orvun::EMAIL_ADDRESS : orvun::PHONE_NUMBER;
    return true;
  }
  // Resolves against phone numbers whatever the action type is, with `previous` passed on so that
  // an earlier contact can be taken into account. The result lands in two places, recipients() and
  // the contact reference. The debug string is ignored, and true is returned even if nobody was
  // found.
  bool FillContactFromRecipient(const Recipient& recipient, const orvun::ContactReference* previous,
                                std::string*) override {
    utils::GetRecipientsFromContactReference(recipient, orvun::PHONE_NUMBER, {}, recipients(),
                                             previous, mutable_contact_reference());
    return true;
  }
  bool UsesServerTts() override { return server_tts_; }
  // Public way in for StringArgumentShapes, which checks the argument builder without constructing
  // an action. It can be static because BuildStringArgument needs no instance.
  static void BuildStringArgumentForTest(int32_t label_id, int32_t argument_id, bool is_subject,
                                         const orvun::StringArgument& value, orvun::Argument* out) {
    BuildStringArgument(label_id, argument_id, is_subject, value, out);
  }
  // The order and ids mirror PreviousMessage: contact first, then the message with id 2.
  // ServerPromptsFollowTheFrames expects that 2 back as the prompted argument id, so the two
  // places have to change together.
  std::vector<orvun::Argument> GetArguments() override {
    std::vector<orvun::Argument> arguments(2);
    FillContactArgument(0, 1, 1, &arguments[0]);
    BuildStringArgument(7, 2, false, message_argument(), &arguments[1]);
    return arguments;
  }
  // Fills just the two shape fields these tests need and leaves the rest at their defaults. No
  // assertion in these tests reads 7000 back.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override {
    ActionShape shape;
    shape.action_type = action_type();
    shape.ve_ui_type = 7000;
    return BuildMessageActionV2(shape, debug);
  }

 private:
  bool server_tts_;
};

using MessageRequest = ::actions_verticals_testing::RequestContext;

// Stores the parsed text in the extension that SendMessageAction reads. An empty string gives a
// model that is present but has no fields set, which differs from an interpretation without the
// extension (see RefusedTurnCountsAnAttempt).
Interpretation SendMessageInterpretation(const std::string& model) {
  Interpretation interpretation;
  *interpretation.MutableExtension(SendMessageAction::MessageModel::send_message_action) =
      ParseTextProto<SendMessageAction::MessageModel>(model);
  return interpretation;
}

// Wraps the same kind of model in an analyzer response, the form ApplyParses takes, so first-turn
// and follow-on cases can share one text syntax.
AnalyzerResponse SendFollowOn(const std::string& model) {
  return actions_verticals_testing::CommunicationFollowOn(SendMessageInterpretation(model));
}

// Copies the conditions in their stored order, which ConditionsInOrder compares exactly. As a
// copy, the result stays valid after the action is gone.
std::vector<std::string> SendConditions(const orvun::ActionV2& action) {
  const auto& conditions =
      action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input).condition();
  return std::vector<std::string>(conditions.begin(), conditions.end());
}

// Tests membership alone: position, duplicates and further conditions do not matter.
bool Has(const std::vector<std::string>& conditions, const std::string& condition) {
  return std::find(conditions.begin(), conditions.end(), condition) != conditions.end();
}

// A previous SMS turn to "john" (one candidate, one number) with `message` as its text.
orvun::ActionV2 PreviousMessage(const std::string& message, int prompted_field) {
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::SMS);
  previous.mutable_metadata()->set_parsed_language("en-US");
  // Decides how a bare yes or no is read on the next turn. In the delta cases 1 is the
  // confirmation question and 6 the relationship question; 4 is the field reported when the
  // message is being asked for.
  previous.mutable_interaction_info()->set_prompted_field(prompted_field);
  orvun::ModularAction* modular = previous.MutableExtension(orvun::ModularAction::modular_action);
  // The contact has to be added first, since RemoveWorkNumber finds it as argument 0. It carries
  // two numbers, HOME ending in 0101 and WORK ending in 0102, which leaves something to choose:
  // ordinal 2, the type "work" and the substring "0102" are all tried against it. Tests that need
  // a settled contact drop the second number.
  orvun::Argument* contact = modular->add_argument();
  contact->set_id(1);
  contact->set_purpose(2);
  *contact->MutableExtension(orvun::ContactArgument::contact_argument)->mutable_value() =
      ParseTextProto<orvun::ContactReference>(R"pb(
        name: "john"
        contact_information {
          display_name: "John Doe"
          phone_number {
            value: "650 555 0101"
            contact_type { type: HOME }
          }
          phone_number {
            value: "650 555 0102"
            contact_type { type: WORK }
          }
        }
      )pb");
  orvun::Argument* text = modular->add_argument();
  text->set_id(2);
  text->set_purpose(4);
  // Sets the field even for an empty `message`, so the argument exists with an empty value.
  // ServerPromptsFollowTheFrames uses that to get the action to ask for the text.
  text->MutableExtension(orvun::StringArgument::string_argument)->set_value(message);
  return previous;
}

// Leaves John Doe with one number, so the contact is resolved.
void RemoveWorkNumber(orvun::ActionV2* previous) {
  // Works by position: argument 0, first candidate, last number. It expects a fresh
  // PreviousMessage and may run once on it; a second call would take the HOME number away as well.
  previous->MutableExtension(orvun::ModularAction::modular_action)
      ->mutable_argument(0)
      ->MutableExtension(orvun::ContactArgument::contact_argument)
      ->mutable_value()
      ->mutable_contact_information(0)
      ->mutable_phone_number()
      ->RemoveLast();
}

// ---------------------------------------------------------------------------------------
// The prompt seed.

// The C library's recurrence, written out: X' = (0x5DEECE66D X + 0xB) mod 2^48, and a draw
// is the top 31 bits of X'.
std::vector<int32_t> ReferenceSeeds(int count) {
  // State the generator is expected to hold before its first draw. It is stepped before anything
  // is output, so this value itself never yields a seed.
  uint64_t x = 0x1234ABCD330Eull;
  std::vector<int32_t> seeds;
  for (int i = 0; i < count; ++i) {
    // The product can exceed 64 bits, but unsigned arithmetic wraps modulo 2^64. Since 2^48
    // divides 2^64, the low 48 bits kept by the mask are still exact.
    x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1);
    // `x` is below 2^48, so shifting by 17 leaves 31 bits, which fit an int32_t without a sign
    // problem. The remainder puts seeds in 0 to 999, the range the thresholds in SeedThresholdTest
    // are cut from.
    seeds.push_back(static_cast<int32_t>((x >> 17) % 1000));
  }
  return seeds;
}

TEST(PromptSeedTest, FreshStateDrawsTheUnseededSequence) {
  // Earlier tests in the same process may already have drawn from the shared generator, so the
  // sequence has to be rewound before it is compared.
  PromptSeedGenerator::Default().ResetForTesting();
  std::vector<int32_t> drawn;
  for (int i = 0; i < 5; ++i) drawn.push_back(PromptSeedGenerator::Default().NextSeed());
  EXPECT_EQ(drawn, ReferenceSeeds(5));
  // After five draws the state has moved on; getting the first reference value again shows that a
  // reset goes back to the start rather than merely continuing.
  PromptSeedGenerator::Default().ResetForTesting();
  EXPECT_EQ(PromptSeedGenerator::Default().NextSeed(), ReferenceSeeds(1)[0]);
}

TEST(PromptSeedTest, InitialTurnDrawsAndLogsTheSeed) {
  // Has to come before the action is constructed, because the seed is read from the action before
  // GetActionV2 is called.
  PromptSeedGenerator::Default().ResetForTesting();
  MessageRequest request;
  // One of the two randomize flags is enough to cause a draw; the other is left unset here.
  request.input.set_randomize_send_message_no_match_tts_prompt(true);
  const Interpretation interpretation = SendMessageInterpretation(R"pb(recipient { raw_text: "john" }
                                                                   message { raw_text: "hi" })pb");
  TestMessageAction action(&request.params, &interpretation, nullptr);
  EXPECT_EQ(action.randomized_tts_seed(), ReferenceSeeds(1)[0]);
  EXPECT_EQ(action.extra_data()
                .GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
                .communication_triggering_info()
                .randomized_tts_seed(),
            action.randomized_tts_seed());
  // The built action must carry the seed in its client-circulated data. That is the place
  // SeedThresholdTest fills in on a previous action, so together the two tests cover the round
  // trip from one turn to the next.
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata()
                .server_info_placeholder()
                .client_circulated_data()
                .send_message_action_data()
                .randomized_tts_seed(),
            action.randomized_tts_seed());
  // Without either flag nothing is drawn.
  MessageRequest plain;
  TestMessageAction unseeded(&plain.params, &interpretation, nullptr);
  // -1 stands for "no seed", which cannot collide with a drawn one because draws start at 0.
  EXPECT_EQ(unseeded.randomized_tts_seed(), -1);
}

// One carried seed and whether each of the two experiment conditions should appear in the built
// action.
struct SeedCase {
  int32_t seed;  // -1: the previous action carries none
  bool initial_confirm;
  bool first_no_match;
};

class SeedThresholdTest : public ::testing::TestWithParam<SeedCase> {};

// A follow-on turn has to reuse the seed of the turn before it. Both randomize flags are on, yet
// the action must report exactly the carried value, and -1 when nothing was carried, so no new
// draw may happen here. Otherwise the prompt wording could change in the middle of a conversation.
TEST_P(SeedThresholdTest, ConditionsFollowTheCarriedSeed) {
  const SeedCase& c = GetParam();
  MessageRequest request;
  request.input.set_randomize_send_message_intial_confirm_tts_prompt(true);
  request.input.set_randomize_send_message_no_match_tts_prompt(true);
  orvun::ActionV2 previous = PreviousMessage("hello", 1);
  // For -1 the field is left out altogether instead of being written as -1, which is how a
  // previous action without a seed looks.
  if (c.seed >= 0) {
    previous.mutable_metadata()
        ->mutable_server_info_placeholder()
        ->mutable_client_circulated_data()
        ->mutable_send_message_action_data()
        ->set_randomized_tts_seed(c.seed);
  }
  TestMessageAction action(&request.params, nullptr, &previous);
  EXPECT_EQ(action.randomized_tts_seed(), c.seed);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const std::vector<std::string> conditions = SendConditions(*built);
  EXPECT_EQ(Has(conditions, "SEND_MESSAGE_INITIAL_CONFIRM_EXP"), c.initial_confirm);
  EXPECT_EQ(Has(conditions, "SEND_MESSAGE_FIRST_NO_MATCH_CONFIRM_EXP"), c.first_no_match);
}

// The values sit on both sides of each limit: 99 and 100 for the initial confirmation, 499 and 500
// for the first no-match. Seeds below 100 give both conditions, 100 to 499 just the second, and
// 500 to 999 neither. A missing seed (-1) gives both, the same as a low seed.
INSTANTIATE_TEST_SUITE_P(Cases, SeedThresholdTest,
                         ::testing::Values(SeedCase{0, true, true}, SeedCase{99, true, true},
                                           SeedCase{100, false, true}, SeedCase{499, false, true},
                                           SeedCase{500, false, false}, SeedCase{999, false, false},
                                           SeedCase{-1, true, true}));

// ---------------------------------------------------------------------------------------
// Filling from the interpretation.

struct FillCase {
  std::string name;
  std::string model;
  int32_t action_type;
  std::string message;
};

class FillFromInterpretationTest : public ::testing::TestWithParam<FillCase> {};

// Calls FillModularAction directly, without building an ActionV2, so that just the choice of text
// is tested. The text type must be MULTI_LINE even when the chosen text is empty, as in the e-mail
// and recipient-only cases.
TEST_P(FillFromInterpretationTest, PicksTheText) {
  const FillCase& c = GetParam();
  MessageRequest request;
  const Interpretation interpretation = SendMessageInterpretation(c.model);
  TestMessageAction action(&request.params, &interpretation, nullptr, c.action_type);
  std::string debug;
  action.FillModularAction(&debug);
  EXPECT_EQ(action.message_argument().value(), c.message);
  EXPECT_EQ(action.message_argument().text_type(), orvun::StringArgument::MULTI_LINE);
  EXPECT_NE(debug.find("Filling Modular Action from Interpretation.\n"), std::string::npos);
}

// A message text wins over a subject. Without one, SMS and chat fall back to the subject, so
// subject "s" becomes message "s". An e-mail has a subject of its own, so there the message stays
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillFromInterpretationTest,
    ::testing::Values(FillCase{"Message", R"pb(message { raw_text: "hi" }
                                               subject { raw_text: "s" })pb",
                               1, "hi"},
                      FillCase{"SubjectServesSms", R"pb(message_type: TEXT
                                                        subject { raw_text: "s" })pb",
                               1, "s"},
                      FillCase{"SubjectServesChat", R"pb(message_type: CHAT_MESSAGE
                                                         subject { raw_text: "s" })pb",
                               100, "s"},
                      FillCase{"SubjectStaysTheSubjectOfAnEmail",
                               R"pb(message_type: EMAIL
                                    subject { raw_text: "s" })pb",
                               2, ""},
                      FillCase{"NothingToSay", R"pb(recipient { raw_text: "john" })pb", 1, ""}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return info.param.name; });

// The sensitive range has to reach the built action unchanged. Its start, 9, lies past the end of
// the two-byte text "hi", so it must not be clipped to the length of the message.
TEST(FillFromInterpretationTest, TransformedTextAndSensitiveSegment) {
  MessageRequest request;
  const Interpretation interpretation = SendMessageInterpretation(R"pb(message {
                                                                     raw_text: "hi"
                                                                     is_transformed: true
                                                                     sensitive_start_byte: 9
                                                                     sensitive_num_bytes: 2
                                                                   })pb");
  TestMessageAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(action.extra_data()
                  .GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
                  .is_message_transformed());
  ASSERT_EQ(built->sensitive_segment_size(), 1);
  EXPECT_EQ(built->sensitive_segment(0).start_byte(), 9u);
  EXPECT_EQ(built->sensitive_segment(0).num_bytes(), 2u);
}

// An empty `display` means that no display is added at all, and an empty `message` means that no
// action may be built. `log` is a piece of the debug text that tells the outcomes apart.
struct MediaCase {
  std::string name;
  bool sharing;
  std::string display;  // text form of the assisted display; empty: none
  std::string message;  // empty: suppressed
  std::string log;
};

class AttachMediaTest : public ::testing::TestWithParam<MediaCase> {};

// A request to attach the current media is turned into message text taken from what is on screen.
// When that is impossible, the action must be dropped with a reason in the debug text.
TEST_P(AttachMediaTest, SharesOrSuppresses) {
  const MediaCase& c = GetParam();
  MessageRequest request;
  // The same package name appears in the app_context of the displays below, which ties the shown
  // media to the assisted app.
  request.input.set_assisted_app_package("com.example.video");
  if (c.sharing) request.status()->set_share_this_action_status(Status::SUPPORTED);
  if (!c.display.empty()) {
    *request.flow.add_display() = ParseTextProto<knowledge_context::Display>(c.display);
  }
  const Interpretation interpretation = SendMessageInterpretation(R"pb(recipient { raw_text: "john" }
                                                                   attach_current_media: true)pb");
  TestMessageAction action(&request.params, &interpretation, nullptr);
  std::string debug;
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  // Checked before the early return, so suppressed cases also have to give the right reason and
  // not merely a null result.
  EXPECT_NE(debug.find(c.log), std::string::npos) << debug;
  if (c.message.empty()) {
    EXPECT_EQ(built, nullptr);
    return;
  }
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(action.message_argument().value(), c.message);
  EXPECT_TRUE(action.extra_data()
                  .GetExtension(orvun_hqp::ActionDecisionInfo::message_set_extension)
                  .is_contextual_action_triggered());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachMediaTest,
    ::testing::Values(
        MediaCase{"Titled", true,
                  R"pb(uri: "https://video.example/v/1"
                       media { title: "Cats" }
                       app_context { package_name: "com.example.video" })pb",
                  "Cats - https://video.example/v/1", "Filling Modular Action"},
        MediaCase{"QueryEqualToTheUriGivesTheUriAlone", true,
                  R"pb(uri: "https://video.example/v/1"
                       app_context {
                         package_name: "com.example.video"
                         simulated_query: "https://video.example/v/1"
                       })pb",
                  "https://video.example/v/1", "Filling Modular Action"},
        MediaCase{"SharingOff", false, R"pb(uri: "https://video.example/v/1"
                                            app_context { package_name: "com.example.video" })pb",
                  "",
                  "Action is suppressed because it attaches current media, but that feature is not "
                  "enabled."},
        MediaCase{"NothingShown", true, "", "",
                  "Action is suppressed because it attaches current media, but there is no "
                  "shareable media in the display."}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return info.param.name; });

// The same interpretation is used twice, with the recipient marked as annotated from text. Without
// client-side suppression support the action is dropped on the server; with support it is built,
// but marked as not eligible for the no-results UI, so the client can tell it from a confident
// one.
TEST(SendMessageActionTest, LowConfidenceFirstTurn) {
  const Interpretation interpretation =
      SendMessageInterpretation(R"pb(recipient { raw_text: "john" is_annotated_from_text: true }
                                 message { raw_text: "hi" })pb");
  MessageRequest refused;
  TestMessageAction unsupported(&refused.params, &interpretation, nullptr);
  std::string debug;
  EXPECT_EQ(unsupported.GetActionV2(&debug), nullptr);
  EXPECT_NE(debug.find("Action is suppressed because it's low confidence but it's not supported."),
            std::string::npos);
  MessageRequest allowed;
  allowed.status()->set_send_message_client_side_suppression_enabled_status(Status::SUPPORTED);
  TestMessageAction supported(&allowed.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = supported.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_FALSE(built->eligible_for_no_results_ui());
}

// ---------------------------------------------------------------------------------------
// Follow-on deltas.

struct SendDeltaCase {
  std::string name;
  std::string model;
  int prompted_field = 1;
  // Selects which of the two summary lines the debug text must contain. It is not the return value
  // of ApplyParses, which is true in either case.
  bool updated = true;
  std::string log;
  std::string message = "hello";  // the message afterwards
  bool cancel = false;
  // The cases expect 0 when nothing was answered, 1 after a confirm and 2 after a no.
  int confirm_state = 0;
  bool append_enabled = false;
  int tts_modality = 0;
  int32_t action_type = 1;
};

class SendMessageDeltaTest : public ::testing::TestWithParam<SendDeltaCase> {};

// Runs one follow-on parse against an earlier "hello" message. ApplyParses has to return true even
// when a delta is refused; a refusal shows in the debug text, while message, cancel flag and
// confirm state show what was really applied. The cancel flag is read in two places, which must
// agree.
TEST_P(SendMessageDeltaTest, AppliesOrRefuses) {
  const SendDeltaCase& c = GetParam();
  MessageRequest request;
  request.params.tts_modality = c.tts_modality;
  if (c.append_enabled) {
    request.status()->set_enable_add_more_text_for_communication(Status::SUPPORTED);
  }
  orvun::ActionV2 previous = PreviousMessage("hello", c.prompted_field);
  TestMessageAction action(&request.params, nullptr, &previous, c.action_type);
  std::string debug;
  EXPECT_TRUE(action.ApplyParses(SendFollowOn(c.model), &debug));
  EXPECT_NE(
      debug.find(c.updated ? "ApplyDelta on SendMessageAction resulted in updated Action.\n"
                           : "ApplyDelta on SendMessageAction resulted in NO updated Action.\n"),
      std::string::npos)
      << debug;
  EXPECT_NE(debug.find(c.log), std::string::npos) << debug;
  EXPECT_EQ(action.message_argument().value(), c.message);
  EXPECT_EQ(action.interaction_info().cancel(), c.cancel);
  EXPECT_EQ(action.cancel(), c.cancel);
  EXPECT_EQ(action.confirm_state(), c.confirm_state);
}

// Deltas run in order and are not rolled back: in the first case "bye" stays although the pivot
// after it is refused. An append while the feature is off counts as an update but leaves "hello"
// alone. A no to the confirmation cancels in the car but not with the default modality, while a no
// to the relationship question cancels there too. The byte counts in the logs match the encoded
// delta, two bytes for each small field: 2 for delta_type alone, 4 with field_type or is_yes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendMessageDeltaTest,
    ::testing::Values(
        SendDeltaCase{"SetMessageThenPivotStops",
                  R"pb(message { raw_text: "bye" }
                       delta { delta_type: SET field_type: MESSAGE }
                       delta { delta_type: PIVOT_ACTION })pb",
                  4, false, "Unsupported DeltaType: PIVOT_ACTION (2 bytes)\n", "bye"},
        SendDeltaCase{"SetMessageWithoutText", R"pb(delta { delta_type: SET field_type: MESSAGE })pb",
                  4, false, "Failed to apply delta: SET (4 bytes)\n"},
        SendDeltaCase{"SubjectOnlyForEmail", R"pb(subject { raw_text: "s" }
                                              delta { delta_type: SET field_type: SUBJECT })pb",
                  1, false, "Failed to apply delta: SET (4 bytes)\n"},
        SendDeltaCase{"AppendWhileOffChangesNothing",
                  R"pb(message { raw_text: "more" }
                       delta { delta_type: APPEND field_type: MESSAGE })pb",
                  1, true, "Applying SendMessageDelta\n"},
        SendDeltaCase{"AppendJoinsWithASpace",
                  R"pb(message { raw_text: "more" }
                       delta { delta_type: APPEND field_type: MESSAGE })pb",
                  1, true, "Applying SendMessageDelta\n", "hello more", false, 0, true},
        SendDeltaCase{"DeleteMessage", R"pb(delta { delta_type: DELETE field_type: MESSAGE })pb", 1,
                  true, "Applying SendMessageDelta\n", ""},
        SendDeltaCase{"DeleteMediumIsRefused", R"pb(delta { delta_type: DELETE field_type: MEDIUM })pb",
                  1, false, "Failed to apply delta: DELETE (4 bytes)\n"},
        SendDeltaCase{"Confirm", R"pb(delta { delta_type: CONFIRM })pb", 1, true,
                  "Applying SendMessageDelta\n", "hello", false, 1},
        SendDeltaCase{"Cancel", R"pb(delta { delta_type: CANCEL })pb", 1, true,
                  "Applying SendMessageDelta\n", "hello", true},
        SendDeltaCase{"NoToConfirmationOnThePhone",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb", 1, true,
                  "Applying SendMessageDelta\n", "hello", false, 2},
        SendDeltaCase{"NoToConfirmationInTheCarCancels",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb", 1, true,
                  "Applying SendMessageDelta\n", "hello", true, 2, false,
                  volumbrex::TextToSpeechModality::CAR},
        SendDeltaCase{"YesToConfirmationComesAsConfirm",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", 1, false,
                  "Failed to apply delta: YES_OR_NO (4 bytes)\n"},
        SendDeltaCase{"YesToRelationshipNeedsOne",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", 6, false,
                  "No ContactReference needs relationship confirmation\n"},
        SendDeltaCase{"NoToRelationshipCancels", R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb",
                  6, true, "Applying SendMessageDelta\n", "hello", true, 2},
        SendDeltaCase{"ReadArgumentOff", R"pb(delta { delta_type: READ_ARGUMENT })pb", 1, false,
                  "Failed to apply delta: READ_ARGUMENT (2 bytes)\n"},
        SendDeltaCase{"OrdinalPhoneNumber",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: PHONE_TYPE ordinal: 2 })pb",
                  2, true, "Applying SendMessageDelta\n"},
        SendDeltaCase{"OrdinalMissing",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: PHONE_TYPE })pb", 2, false,
                  "Failed to apply delta: SET_FROM_ORDINAL (4 bytes)\n"},
        // By type, an SMS narrows its numbers and the other message actions their e-mail
        // addresses (John Doe has none).
        SendDeltaCase{"SelectPhoneTypeNarrowsTheNumbersOfAnSms",
                  R"pb(phone_type { raw_text: "work" }
                       delta { delta_type: SELECT field_type: PHONE_TYPE })pb",
                  2, true, "Applying SendMessageDelta\n"},
        SendDeltaCase{"SelectPhoneTypeOfAChatLooksAtEmailAddresses",
                  R"pb(phone_type { raw_text: "work" }
                       delta { delta_type: SELECT field_type: PHONE_TYPE })pb",
                  2, false, "Failed to apply delta: SELECT (4 bytes)\n", "hello", false, 0, false,
                  0, 100},
        SendDeltaCase{"SelectBySubstring",
                  R"pb(additional_info { phone_number_substring: "0102" }
                       delta { delta_type: SELECT field_type: ADDITIONAL_INFO })pb",
                  2, true, "Applying SendMessageDelta\n"},
        // The contact is resolved afresh; a parse without text keeps the message.
        SendDeltaCase{"NoDeltas", "", 1, true, "Filling Modular Action from Interpretation.\n"}),
    [](const ::testing::TestParamInfo<SendDeltaCase>& info) { return info.param.name; });

// Language of the request and the expected result of appending "cd" to "ab".
struct AppendCase {
  i18n::languages::Language language;
  std::string joined;
};

class AppendJoinTest : public ::testing::TestWithParam<AppendCase> {};

// Appending has to be enabled first; while it is off the text would stay "ab". The sub-state
// prompted field must be 36 whichever language is used, so it does not depend on how the texts are
// joined.
TEST_P(AppendJoinTest, SpaceByLanguage) {
  MessageRequest request;
  request.params.language = GetParam().language;
  request.status()->set_enable_add_more_text_for_communication(Status::SUPPORTED);
  orvun::ActionV2 previous = PreviousMessage("ab", 4);
  TestMessageAction action(&request.params, nullptr, &previous);
  action.ApplyParses(SendFollowOn(R"pb(message { raw_text: "cd" }
                                   delta { delta_type: APPEND field_type: MESSAGE })pb"),
                     nullptr);
  EXPECT_EQ(action.message_argument().value(), GetParam().joined);
  EXPECT_EQ(action.interaction_info().sub_state_prompted_field(), 36);
}

// English and German get a space between the parts; the other five languages join them directly.
// Both Chinese values are listed because they are separate language codes.
INSTANTIATE_TEST_SUITE_P(Cases, AppendJoinTest,
                         ::testing::Values(AppendCase{i18n::languages::ENGLISH, "ab cd"},
                                           AppendCase{i18n::languages::GERMAN, "ab cd"},
                                           AppendCase{i18n::languages::JAPANESE, "abcd"},
                                           AppendCase{i18n::languages::KOREAN, "abcd"},
                                           AppendCase{i18n::languages::CHINESE, "abcd"},
                                           AppendCase{i18n::languages::THAI, "abcd"},
                                           AppendCase{i18n::languages::CHINESE_T, "abcd"}));

// An append that names no field and brings no text cannot change the message yet, so the action
// has to remember it as pending and ask for the text. The contact is settled first so that
// choosing a number does not compete with that question.
TEST(SendMessageActionTest, AppendWithoutFieldAsksForMoreText) {
  MessageRequest request;
  request.status()->set_enable_add_more_text_for_communication(Status::SUPPORTED);
  orvun::ActionV2 previous = PreviousMessage("ab", 1);
  RemoveWorkNumber(&previous);
  TestMessageAction action(&request.params, nullptr, &previous, 1, /*server_tts=*/true);
  action.ApplyParses(SendFollowOn(R"pb(delta { delta_type: APPEND })pb"), nullptr);
  EXPECT_TRUE(action.append_pending());
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::StringFactoryInput& input =
      built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  // The confirmation question waits for the added text.
  EXPECT_EQ(input.resource_set_key().key(), orvun::ResourceSetKey::MESSAGE_APPEND);
  // Guards the dereference below: a missing state ends the test here with a failure instead of a
  // crash.
  ASSERT_NE(action.action_state(), nullptr);
  EXPECT_TRUE(action.action_state()->action_input().should_always_prompt());
}

// An empty response has no message model at all, unlike a model without deltas. The turn still
// counts as handled, but the reprompt count goes from 0 to 1, and the built action must carry that
// 1 as its number of attempts so that the next turn can go on counting.
TEST(SendMessageActionTest, RefusedTurnCountsAnAttempt) {
  MessageRequest request;
  orvun::ActionV2 previous = PreviousMessage("hello", 1);
  TestMessageAction action(&request.params, nullptr, &previous);
  std::string debug;
  EXPECT_TRUE(action.ApplyParses(AnalyzerResponse(), &debug));
  EXPECT_NE(debug.find("No SendMessageAction extension when applying Delta.\n"), std::string::npos);
  EXPECT_EQ(action.reprompt_count(), 1);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetExtension(orvun::DeferredAction::deferred_action).number_of_attempts(), 1);
}

// ---------------------------------------------------------------------------------------
// Prompts, conditions and interaction flags.

TEST(SendMessageActionTest, ServerPromptsFollowTheFrames) {
  MessageRequest request;
  request.input.set_enable_follow_on_actions(true);
  (*request.input.mutable_action_type_params())[orvun::SMS].set_ebbmoor_enabled(true);
  // No message yet: the message frame asks.
  orvun::ActionV2 previous = PreviousMessage("", 4);
  RemoveWorkNumber(&previous);
  TestMessageAction asking(&request.params, nullptr, &previous, 1, true);
  // A cancel aimed at the recipient ends the whole action, and it takes priority over the message
  // that is still missing.
  asking.ApplyParses(SendFollowOn(R"pb(delta { delta_type: CANCEL field_type: RECIPIENT })pb"),
                     nullptr);
  std::unique_ptr<orvun::ActionV2> canceled = asking.GetActionV2(nullptr);
  ASSERT_NE(canceled, nullptr);
  EXPECT_EQ(canceled->GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
                .resource_set_key()
                .key(),
            orvun::ResourceSetKey::ACTION_CANCELED);

  // Starts again from the same `previous`. The first action received it through a pointer to
  // const, so its cancel does not carry over to this one.
  TestMessageAction message(&request.params, nullptr, &previous, 1, true);
  message.ApplyParses(AnalyzerResponse(), nullptr);
  std::unique_ptr<orvun::ActionV2> built = message.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
                .resource_set_key()
                .key(),
            orvun::ResourceSetKey::MESSAGE_GET);
  EXPECT_EQ(built->interaction_info().prompted_field(), 4);
  // An ASSERT, because the next line reads element 0 and must not run on an empty list.
  ASSERT_EQ(built->interaction_info().prompted_argument_id_size(), 1);
  EXPECT_EQ(built->interaction_info().prompted_argument_id(0), 2);

  // A message and a confirm: performed.
  orvun::ActionV2 ready = PreviousMessage("hello", 1);
  RemoveWorkNumber(&ready);
  TestMessageAction confirmed(&request.params, nullptr, &ready, 1, true);
  confirmed.ApplyParses(SendFollowOn(R"pb(delta { delta_type: CONFIRM })pb"), nullptr);
  built = confirmed.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
                .resource_set_key()
                .key(),
            orvun::ResourceSetKey::ACTION_PERFORM);
  EXPECT_TRUE(built->interaction_info().execute());
}

// `implicit` is the input flag; the other three are the interaction values expected from it, with
// `delay` in milliseconds.
struct InteractionCase {
  std::string name;
  bool implicit;
  bool execute;
  bool expecting;
  int delay;
};

class InitialInteractionTest : public ::testing::TestWithParam<InteractionCase> {};

// With implicit confirmation the action is set to run by itself after 6000 ms and no spoken answer
// is awaited. Without it nothing is executed, an answer is expected and the delay is 0. The
// remaining checks hold in both modes, as this is a first turn and not a follow-on.
TEST_P(InitialInteractionTest, ByImplicitConfirmation) {
  const InteractionCase& c = GetParam();
  MessageRequest request;
  request.input.set_enable_follow_on_actions(true);
  (*request.input.mutable_action_type_params())[orvun::SMS].set_ebbmoor_enabled(true);
  request.input.set_use_implicit_confirmation(c.implicit);
  const Interpretation interpretation = SendMessageInterpretation(R"pb(recipient { raw_text: "john" }
                                                                   message { raw_text: "hi" })pb");
  TestMessageAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->interaction_info().execute(), c.execute);
  EXPECT_EQ(built->interaction_info().expecting_spoken_response(), c.expecting);
  EXPECT_EQ(built->interaction_info().suggested_delay_ms(), c.delay);
  EXPECT_TRUE(built->interaction_info().client_should_decide_interaction());
  EXPECT_FALSE(built->interaction_info().is_follow_on());
  EXPECT_TRUE(Has(SendConditions(*built), "WITH_GROUNDING"));
  EXPECT_TRUE(Has(SendConditions(*built), "IS_NOT_AUDIO_MESSAGING"));
}

INSTANTIATE_TEST_SUITE_P(Cases, InitialInteractionTest,
                         ::testing::Values(InteractionCase{"AskFirst", false, false, true, 0},
                                           InteractionCase{"Implicit", true, true, false, 6000}),
                         [](const ::testing::TestParamInfo<InteractionCase>& info) {
                           return info.param.name;
                         });

// `modal` tells whether MODAL_STATE should be among the conditions for this location.
struct LocationCase {
  std::string name;
  std::string location;  // text form; empty: none
  bool modal;
};

class ModalLocationTest : public ::testing::TestWithParam<LocationCase> {};

// Builds a follow-on action without applying a parse, so the location is the one thing that varies
// between cases. The request clock is in milliseconds and the location timestamp in microseconds,
// so the two need converting before they can be compared.
TEST_P(ModalLocationTest, OldOrVagueLocationsAskForModalPrompts) {
  const LocationCase& c = GetParam();
  MessageRequest request;
  request.params.current_time_ms = 1700000000000;  // 1.7e15 microseconds
  if (!c.location.empty()) request.params.location = ParseTextProto<orvun::LatLng>(c.location);
  orvun::ActionV2 previous = PreviousMessage("hello", 1);
  TestMessageAction action(&request.params, nullptr, &previous);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Has(SendConditions(*built), "MODAL_STATE"), c.modal);
}

// Pins the limits exactly. JustFresh is 300,000,000 microseconds (five minutes) old and still
// passes; Old is one microsecond older and does not. An accuracy of 100 meters passes, 100.5 does
// not. Incomplete has no accuracy and is not treated as modal, in spite of its timestamp of 0.
// With the earliest timestamp, a plain signed "now minus then" would overflow, yet it must count
// as old; the latest one lies in the future and counts as fresh.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModalLocationTest,
    ::testing::Values(LocationCase{"None", "", false},
                      LocationCase{"Fresh",
                                   "lat_degrees: 1 lng_degrees: 2 accuracy_meters: 10 "
                                   "timestamp_microsecs: 1699999900000000",
                                   false},
                      LocationCase{"JustFresh",
                                   "lat_degrees: 1 lng_degrees: 2 accuracy_meters: 100 "
                                   "timestamp_microsecs: 1699999700000000",
                                   false},
                      LocationCase{"Old",
                                   "lat_degrees: 1 lng_degrees: 2 accuracy_meters: 10 "
                                   "timestamp_microsecs: 1699999699999999",
                                   true},
                      LocationCase{"Vague",
                                   "lat_degrees: 1 lng_degrees: 2 accuracy_meters: 100.5 "
                                   "timestamp_microsecs: 1699999900000000",
                                   true},
                      LocationCase{"Incomplete",
                                   "lat_degrees: 1 lng_degrees: 2 timestamp_microsecs: 0", false},
                      LocationCase{"EarliestTimestamp",
                                   "lat_degrees: 1 lng_degrees: 2 accuracy_meters: 10 "
                                   "timestamp_microsecs: -9223372036854775808",
                                   true},
                      LocationCase{"LatestTimestamp",
                                   "lat_degrees: 1 lng_degrees: 2 accuracy_meters: 10 "
                                   "timestamp_microsecs: 9223372036854775807",
                                   false}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

// Compares the complete list, so a missing, additional or moved condition fails the test. No
// location is set, so MODAL_STATE here comes from the status flag and not from an old or vague
// position as in ModalLocationTest.
TEST(SendMessageActionTest, ConditionsInOrder) {
  MessageRequest request;
  request.status()->set_use_communication_modal_state_prompts_status(Status::SUPPORTED);
  // With this status the READ_ARGUMENT delta is accepted; the ReadArgumentOff delta case shows the
  // same delta refused without it.
  request.status()->set_read_argument_status(Status::SUPPORTED);
  request.input.set_enable_relationship_prompt_attempt_starts_from_zero(true);
  request.input.set_device_type(assistant::api::core_types::SurfaceType::WEKU_KAIOS);
  orvun::ActionV2 previous = PreviousMessage("hello", 1);
  TestMessageAction action(&request.params, nullptr, &previous);
  // One parse serves two conditions: the delta requests READ_ARGUMENT, and the phone type is there
  // for QUERY_CONTACT_HAS_TYPE.
  action.ApplyParses(SendFollowOn(R"pb(phone_type { raw_text: "Work" normalized_text: "work" }
                                   delta { delta_type: READ_ARGUMENT })pb"),
                     nullptr);
  EXPECT_TRUE(action.read_argument_requested());
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(SendConditions(*built),
            (std::vector<std::string>{
                "MODAL_STATE", "READ_ARGUMENT", "RELATIONSHIP_PROMPTS_START_FROM_ZERO_ATTEMPT",
                "IS_NOT_AUDIO_MESSAGING", "QUERY_CONTACT_HAS_TYPE", "DEVICE_TYPE_IS_WEKU_KAIOS"}));
}

// Builds both kinds from the same value, so the differences come from `is_subject` and the ids
// alone. A message gets purpose 4, UI type 7449 and a MULTI_LINE text type; a subject gets purpose
// 3, 7450 and no text type.
TEST(SendMessageActionTest, StringArgumentShapes) {
  orvun::StringArgument value;
  value.set_value("text");
  orvun::Argument message;
  orvun::Argument subject;
  TestMessageAction::BuildStringArgumentForTest(11, 2, false, value, &message);
  TestMessageAction::BuildStringArgumentForTest(12, 3, true, value, &subject);
  // Comparing the whole text form also catches fields that should not be set. The label id 11 has
  // to appear twice, in the label and in the formatted label. The string depends on protobuf's
  // debug format, so a change there would show up here too.
  EXPECT_EQ(message.ShortDebugString(),
            "id: 2 purpose: 4 ve_ui_type: 7449 label_l10n { id: 11 } formatted_label { "
            "string_value_l10n { id: 11 } } [orvun.StringArgument.string_argument] { value: "
            "\"text\" text_type: MULTI_LINE }");
  EXPECT_EQ(subject.GetExtension(orvun::StringArgument::string_argument).has_text_type(), false);
  EXPECT_EQ(subject.purpose(), 3);
  EXPECT_EQ(subject.ve_ui_type(), 7450);
}

}  // namespace
}  // namespace actions
}  // namespace quality
