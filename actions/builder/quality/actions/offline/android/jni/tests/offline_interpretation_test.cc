/*
 * Checks how a speech hypothesis becomes an AnalyzerResponse. The action name picks a domain
 * parse, an interpretation is added to it, and that is filled from the action arguments or from a
 * configured template. The fixture's Convert drives the whole path and leaves the response and
 * debug text in members that the tests read. A failed follow-on ends in a reprompt, or in a list
 * selection when the dialog context offers a matching item. The flag behind
 * OfflineInterpretationUsed outlives a test, so the tests that need it unset run their code in a
 * child process.
 */
#include "actions/builder/quality/actions/offline/android/jni/offline_interpretation.h"

#include <string>

#include <android/log.h>
#include <android/log_testing.h>
#include <google/protobuf/text_format.h>

#include "actions/builder/testing/log_records.h"
#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/models/media/media.pb.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using actions_testing::LogContains;
using actions_testing::ParseTextProto;

using nlp_semantic_parsing::AnalyzerResponse;
using nlp_semantic_parsing::models::communication::CallAction;
using nlp_semantic_parsing::models::communication::SendMessageAction;
using nlp_semantic_parsing::models::media::MediaAction;
using nlp_semantic_parsing::models::planning::Planning;
using speech::sorbelt::HypothesisResult;

// Template 1 of each action; template 0 is never chosen.
constexpr char kConfig[] = R"pb(
  semantics {
    action: "Call"
    generalized_data_tree {}
    generalized_data_tree {
      child {
        child { value: "recipient" }
        child {
          child { child { value: "recipient_type" } child { value: "AMBIGUOUS" } }
          child { child { value: "raw_text" } child { value: "Ana" } }
        }
      }
      child {
        child { value: "recipient" }
        child { child { value: "recipient_type" } child { value: "BUSINESS" } }
      }
      child {
        child { value: "phone_type" }
        child {
          child { child { value: "raw_text" } child { value: "cell" } }
          child { child { value: "normalized_text" } child { value: "mobile" } }
        }
      }
    }
  }
  semantics {
    action: "SendMessage"
    generalized_data_tree {}
    generalized_data_tree {
      child { value: "phone_type" }
      child { child { value: "raw_text" } child { value: "office" } }
    }
  }
  semantics {
    action: "Media"
    generalized_data_tree {}
    generalized_data_tree {
      child {
        child { value: "medium" }
        child { child { value: "is_explicitly_website" } child { value: "true" } }
      }
      child {
        child { value: "medium" }
        child { child { value: "is_explicitly_website" } child { value: "true" } }
      }
    }
  }
  semantics {
    action: "Planning"
    generalized_data_tree {}
    generalized_data_tree { child { value: "intent" } child { value: "ALARM" } }
  }
)pb";

// GoogleTest makes a new fixture object for each test, so the builder, context and response don't
// carry over. The log records and the offline-used flag live outside the object, and SetUp resets
// only the log records.
class OfflineInterpretationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log checks search what has been recorded so far, so older records must go first, or a
    // message from an earlier test could satisfy them.
    platform_testing::ClearLogRecords();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests don't run on a
    // builder whose Init failed.
    ASSERT_TRUE(builder_.Init(ParseTextProto<SemanticSorbeltConfig>(kConfig)));
    // params_ gets the address of context_, and the conversion sees what is put into context_
    // later. ListSelectionTest fills the context after this call and relies on that.
    params_.set_dialog_context(&context_);
  }

  // Returns the result code and leaves the rest in response_ and debug_. Both are cleared first,
  // so a test can call this many times and each check sees the last call alone. References taken
  // from response_ before a call must not be used after it.
  int Convert(const std::string& hypothesis_text) {
    response_.Clear();
    debug_.clear();
    return BuildOfflineInterpretation(ParseTextProto<HypothesisResult>(hypothesis_text), params_,
                                      builder_, &response_, &debug_);
  }

  // Reads parse 0 and interpretation 0 without a check, so the caller must know that both exist.
  // The reference points into response_ and is good until the next Convert.
  const OfflineInterpretation& FirstInterpretation() const {
    return response_.parse(0).interpretation_list().interpretation(0);
  }

  SemanticsBuilder builder_;
  // Declared before params_, so it is destroyed after the object that was given its address.
  dialog_manager::DialogContext context_;
  orvun::ActionConverterParams params_;
  AnalyzerResponse response_;
  std::string debug_;
};

// Pins the mapping from action name to domain. A known name adds exactly one parse and returns it;
// an unknown one returns null and leaves the response without a parse.
TEST_F(OfflineInterpretationTest, DomainsOfTheActionNames) {
  struct Case {
    const char* action_name;
    const char* domain;  // null: no domain
  };
  // The last three rows have no domain. "call" differs from the known "Call" only in its first
  // letter, and "Planning " has one trailing space, so names are matched whole and with their
  // case.
  const Case cases[] = {
      {"Call", "communication"},          {"CallNumber", "communication"},
      {"SearchMessageFollowOn", "communication"},
      {"CommunicationDialogFollowOn", "communication"},
      {"Device", "device"},               {"BootstrapNearbyDevice", "device"},
      {"OpenApp", "media"},               {"PlanningFollowOn", "planning"},
      {"Help", "discoverability"},        {"LocalSearch", "local_new"},
      {"QvtUiMap", "local_new"},          {"VideoCapture", "third_party_actions"},
      {"QueryClassification", "context"}, {"DialogCoreFollowOn", "dialog_core"},
      {"CatchAllRepromptInFollowOn", nullptr}, {"call", nullptr},
      {"Planning ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action_name);
    HypothesisResult hypothesis;
    hypothesis.set_action_name(c.action_name);
    // A new response for each row, so a size of one shows that this very call added the parse.
    AnalyzerResponse response;
    const auto* parse = AddDomainParse(hypothesis, &response);
    if (c.domain == nullptr) {
      EXPECT_EQ(parse, nullptr);
      EXPECT_EQ(response.parse_size(), 0);
    } else {
      // The pointer is dereferenced next, so a null result has to end the test here.
      ASSERT_NE(parse, nullptr);
      EXPECT_EQ(parse->identifiers().domain(), c.domain);
      EXPECT_EQ(response.parse_size(), 1);
    }
  }
}

// Covers actions that are filled from their arguments and carry no SEM_TAG. A failure still leaves
// one parse with one interpretation, and whatever was written before the failure stays in it.
TEST_F(OfflineInterpretationTest, ArgumentDrivenConversions) {
  struct Case {
    const char* hypothesis;
    int code;
    const char* debug;
    // A failed call action shows up as an empty CallAction or as a recipient with only its type,
    // while a failed OpenApp sets no extension at all and so prints as empty text.
    const char* model;  // the interpretation's debug text
  };
  // For CallContact, a Type argument fills phone_type when it is GRM and is passed over when it is
  // TEXT. No argument at all gives 202, a lone TEXT argument gives 203, and a USER_DEFINED one
  // gives 202 after recipient_type is already set. CallNumber and OpenApp also look at the
  // argument's name: "Digits" and "App" are refused where "Number" and "AppName" work.
  // SendTextToContact keeps the later of two TEXT values, "second", skips the GRM one, and sets
  // message_type even without arguments.
  const Case cases[] = {
      {R"pb(action_name: "CallContact"
            action_argument { name: "Contact" type: CONTACT value: "Ana" }
            action_argument { name: "Type" type: GRM value: "mobile" })pb",
       0, "",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { recipient { "
       "recipient_type: CONTACT raw_text: \"Ana\" } phone_type { raw_text: \"mobile\" } }"},
      {R"pb(action_name: "CallContact"
            action_argument { name: "Contact" type: CONTACT value: "Ana" }
            action_argument { name: "Type" type: TEXT value: "mobile" })pb",
       0, "",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { recipient { "
       "recipient_type: CONTACT raw_text: \"Ana\" } }"},
      {R"pb(action_name: "CallContact")pb", 202, "No target argument for CallAction.",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { }"},
      {R"pb(action_name: "CallContact" action_argument { name: "x" type: TEXT value: "a" })pb",
       203, "Error in Call action argument",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { }"},
      {R"pb(action_name: "CallContact"
            action_argument { name: "Number" type: USER_DEFINED value: "5" })pb",
       202, "CallContact with no CONTACT argument",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { recipient { "
       "recipient_type: CONTACT } }"},
      {R"pb(action_name: "CallNumber"
            action_argument { name: "Number" type: USER_DEFINED value: "555 12" })pb",
       0, "",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { recipient { "
       "recipient_type: PHONE_NUMBER raw_text: \"555 12\" } }"},
      {R"pb(action_name: "CallNumber"
            action_argument { name: "Digits" type: USER_DEFINED value: "5" })pb",
       202, "CallNumber with no USER_DEFINED argument",
       "[nlp_semantic_parsing.models.communication.CallAction.call_action] { recipient { "
       "recipient_type: PHONE_NUMBER } }"},
      {R"pb(action_name: "SendTextToContact")pb", 0, "",
       "[nlp_semantic_parsing.models.communication.SendMessageAction.send_message_action] { "
       "message_type: TEXT }"},
      {R"pb(action_name: "SendTextToContact"
            action_argument { name: "m" type: TEXT value: "first" }
            action_argument { name: "c" type: CONTACT value: "Ana" }
            action_argument { name: "g" type: GRM value: "ignored" }
            action_argument { name: "m" type: TEXT value: "second" })pb",
       0, "",
       "[nlp_semantic_parsing.models.communication.SendMessageAction.send_message_action] { "
       "recipient { recipient_type: CONTACT raw_text: \"Ana\" } message { raw_text: \"second\" } "
       "message_type: TEXT }"},
      {R"pb(action_name: "OpenApp"
            action_argument { name: "AppName" type: USER_DEFINED value: "Maps" })pb",
       0, "",
       "[nlp_semantic_parsing.models.media.MediaAction.media_action] { open_intent: true "
       "medium { raw_text: \"Maps\" } }"},
      {R"pb(action_name: "OpenApp")pb", 202, "No app argument for OpenApp action.", ""},
      {R"pb(action_name: "OpenApp" action_argument { name: "App" type: USER_DEFINED value: "x" })pb",
       203, "Error in open app argument", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hypothesis);
    EXPECT_EQ(Convert(c.hypothesis), c.code);
    EXPECT_EQ(debug_, c.debug);
    // Both sizes hold for the failing rows too. They are checked before FirstInterpretation, which
    // reads index 0 of each list.
    ASSERT_EQ(response_.parse_size(), 1);
    ASSERT_EQ(response_.parse(0).interpretation_list().interpretation_size(), 1);
    std::string model;
    google::protobuf::TextFormat::Printer printer;
    // Single-line printing leaves a space after the last field. The expected texts have none, so
    // trailing spaces are cut before the comparison.
    printer.SetSingleLineMode(true);
    printer.PrintToString(FirstInterpretation(), &model);
    while (!model.empty() && model.back() == ' ') model.pop_back();
    EXPECT_EQ(model, c.model);
  }
}

// SEM_TAG "1" picks template 1 of each action in kConfig. The expected models differ from the
// templates in places, because some fields are adjusted after the build.
TEST_F(OfflineInterpretationTest, SemanticsBuildsAndTheirFixUps) {
  ASSERT_EQ(Convert(R"pb(action_name: "Call" action_argument { name: "SEM_TAG" type: SEM_TAG value: "1" })pb"),
            0);
  // This reference points into response_, so all checks on it must come before the next Convert.
  const CallAction& call = FirstInterpretation().GetExtension(CallAction::call_action);
  ASSERT_EQ(call.recipient_size(), 2);
  // The template says AMBIGUOUS for the first recipient and the model ends with CONTACT; the
  // second recipient keeps its BUSINESS.
  EXPECT_EQ(call.recipient(0).recipient_type(), nlp_semantic_parsing::models::communication::Recipient::CONTACT);
  EXPECT_EQ(call.recipient(1).recipient_type(), nlp_semantic_parsing::models::communication::Recipient::BUSINESS);
  // The template has raw_text "cell" and normalized_text "mobile"; the normalized text takes the
  // place of the raw one.
  EXPECT_EQ(call.phone_type().raw_text(), "mobile");
  EXPECT_TRUE(OfflineInterpretationUsed());

  ASSERT_EQ(Convert(R"pb(action_name: "SendMessage" action_argument { name: "SEM_TAG" type: SEM_TAG value: "1" })pb"),
            0);
  // Without a normalized text the raw text stays.
  EXPECT_EQ(FirstInterpretation()
                .GetExtension(SendMessageAction::send_message_action)
                .phone_type()
                .raw_text(),
            "office");

  ASSERT_EQ(Convert(R"pb(action_name: "Media" action_argument { name: "SEM_TAG" type: SEM_TAG value: "1" })pb"),
            0);
  const MediaAction& media = FirstInterpretation().GetExtension(MediaAction::media_action);
  ASSERT_EQ(media.medium_size(), 2);
  // Both template entries say true, yet the first medium ends as false. The has_ check shows that
  // the field is set to false and not just absent, and the second medium shows that the change
  // stops at the first.
  EXPECT_TRUE(media.medium(0).has_is_explicitly_website());
  EXPECT_FALSE(media.medium(0).is_explicitly_website());
  EXPECT_TRUE(media.medium(1).is_explicitly_website());

  ASSERT_EQ(Convert(R"pb(action_name: "Planning" action_argument { name: "SEM_TAG" type: SEM_TAG value: "1" })pb"),
            0);
  EXPECT_EQ(FirstInterpretation().GetExtension(Planning::planning).intent(), Planning::ALARM);
}

// Follows one kind of failure through a plain action and a follow-on, then the names without a
// domain. The suffix decides the outcome: "Planning" returns the builder's code,
// "PlanningFollowOn" turns it into FORCE_REPROMPT.
TEST_F(OfflineInterpretationTest, FailuresAndTheFollowOnRules) {
  // A failed semantics build passes its code on; the debug text is left alone.
  EXPECT_EQ(Convert(R"pb(action_name: "Planning")pb"), SEMANTIC_BUILDER_DATA_TREE_NOT_FOUND);
  EXPECT_EQ(debug_, "");
  // The domain parse and its interpretation remain in the response although the build failed.
  ASSERT_EQ(response_.parse_size(), 1);
  EXPECT_EQ(response_.parse(0).interpretation_list().interpretation_size(), 1);

  // The same failure on a follow-on reprompts and empties the first parse's list.
  EXPECT_EQ(Convert(R"pb(action_name: "PlanningFollowOn")pb"), FORCE_REPROMPT);
  ASSERT_EQ(response_.parse_size(), 1);
  // The list is emptied in place and not removed, so the parse still reports that it has one.
  EXPECT_TRUE(response_.parse(0).has_interpretation_list());
  EXPECT_EQ(response_.parse(0).interpretation_list().interpretation_size(), 0);
  // The log keeps the code that FORCE_REPROMPT hides from the caller. kConfig has no entry named
  // PlanningFollowOn, and 704 is also what a builder without any semantics gives.
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Clearing error 704 to reprompt in Ebbmoor follow-on."));

  EXPECT_EQ(Convert(R"pb(action_name: "NoSuchAction")pb"), HYPOTHESIS_UNRECOGNIZED_DOMAIN);
  // The hypothesis is logged by type and size, without its content. The 14 bytes are the 12
  // letters of "NoSuchAction" plus one byte for the field tag and one for the length.
  EXPECT_TRUE(LogContains(ANDROID_LOG_ERROR,
                          "Can not find ombrel domain for sorbelt hypothesis: "
                          "speech.sorbelt.HypothesisResult (14 bytes)"));
  EXPECT_EQ(debug_, "");
  // This name has no domain either, but it gives a reprompt and not
  // HYPOTHESIS_UNRECOGNIZED_DOMAIN, and it adds no parse.
  EXPECT_EQ(Convert(R"pb(action_name: "CatchAllRepromptInFollowOn")pb"), FORCE_REPROMPT);
  EXPECT_EQ(response_.parse_size(), 0);
}

// Adds a dialog context with the list feature on and a prompted field "song" that offers two
// items, so that a failed follow-on can be read as a pick from that list.
class ListSelectionTest : public OfflineInterpretationTest {
 protected:
  void SetUp() override {
    // The base runs first because it gives params_ the address of context_. The assignment after
    // it changes that same object in place, so the address stays valid.
    OfflineInterpretationTest::SetUp();
    context_ = ParseTextProto<dialog_manager::DialogContext>(R"pb(
      dialog_feature { name: "DialogCore-SelectFromList" }
      dialog_field {
        field_id: "song" is_prompted: true
        item { synonym: "blue moon" } item { synonym: "red rose" }
      })pb");
    // Differs from the item "red rose" in its capitals and its leading "the", and the selection is
    // still expected to succeed.
    params_.raw_query = "the Red Rose";
  }
};

// The conversion fails first, since kConfig has no PlanningFollowOn entry. The list selection then
// adds a second parse and the code becomes 0. Unlike the reprompt path, this one doesn't empty the
// first parse's list.
TEST_F(ListSelectionTest, AFreeTextAnswerBecomesAListSelection) {
  ASSERT_EQ(Convert(R"pb(action_name: "PlanningFollowOn" score: 0.5
                         action_argument { name: "t" type: TEXT value: "the red rose" })pb"),
            0);
  ASSERT_EQ(response_.parse_size(), 2);
  // The failed conversion's parse stays as it was.
  EXPECT_EQ(response_.parse(0).identifiers().domain(), "planning");
  EXPECT_EQ(response_.parse(0).interpretation_list().interpretation_size(), 1);
  EXPECT_EQ(response_.parse(1).identifiers().domain(), "dialog_core");
  // Offsets count from zero: "song" is dialog field 0, and "red rose" is item 1, after "blue
  // moon".
  EXPECT_EQ(response_.parse(1)
                .interpretation_list()
                .interpretation(0)
                .GetExtension(nlp_semantic_parsing::models::dialog_core::DialogCore::dialog_core)
                .ShortDebugString(),
            "type: LIST_SELECTION_ANSWER field { offset: 0 id: \"song\" } selection { offset: 1 }");
  EXPECT_TRUE(LogContains(ANDROID_LOG_INFO, "Trying to create dialog_core list selection interpretation"));
}

TEST_F(ListSelectionTest, EveryConditionIsNeeded) {
  struct Case {
    const char* hypothesis;
    bool feature;
    const char* query;
  };
  // The score limit includes 0.5, as the test above shows. 0.5000001 is over it even as a float,
  // where values just above 0.5 lie about 0.00000006 apart. The next two rows lack a TEXT
  // argument: one has no argument, the other has the right words as GRM.
  const Case cases[] = {
      {R"pb(action_name: "PlanningFollowOn" score: 0.5000001
            action_argument { name: "t" type: TEXT value: "red rose" })pb", true, "red rose"},
      {R"pb(action_name: "PlanningFollowOn" score: 0.5)pb", true, "red rose"},
      {R"pb(action_name: "PlanningFollowOn" score: 0.5
            action_argument { name: "t" type: GRM value: "red rose" })pb", true, "red rose"},
      {R"pb(action_name: "PlanningFollowOn" score: 0.5
            action_argument { name: "t" type: TEXT value: "red rose" })pb", false, "red rose"},
      {R"pb(action_name: "PlanningFollowOn" score: 0.5
            action_argument { name: "t" type: TEXT value: "green" })pb", true, "green"},
      // Not a follow-on: the conversion's code stands.
      {R"pb(action_name: "Planning" score: 0.5
            action_argument { name: "t" type: TEXT value: "red rose" })pb", true, "red rose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hypothesis);
    if (!c.feature) context_.clear_dialog_feature();
    params_.raw_query = c.query;
    const int code = Convert(c.hypothesis);
    EXPECT_NE(code, 0);
    // A planning parse may still be in the response, so the check looks at the domains and not at
    // the number of parses.
    for (const auto& parse : response_.parse()) EXPECT_NE(parse.identifiers().domain(), "dialog_core");
  }
}

// CallContact and FillSendText leave the flag unset, while OpenApp sets it although it is filled
// from an argument as well. The builder needs no Init because none of these conversions uses a
// template here. FillSendText writes into parse 0, so it must come after the CallContact
// conversion that adds it.
TEST(OfflineInterpretationUsedTest, SetBySemanticsBuildsAndOpenAppOnly) {
  // The "threadsafe" style starts the test binary again for the child. The "fast" style only
  // forks, and the child would inherit a flag already set by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so that no earlier test has set the flag.
  EXPECT_EXIT(
      {
        SemanticsBuilder builder;
        orvun::ActionConverterParams params;
        AnalyzerResponse response;
        std::string debug;
        bool ok = !OfflineInterpretationUsed();
        ConvertHypothesis(ParseTextProto<HypothesisResult>(
                              R"pb(action_name: "CallContact"
                                   action_argument { name: "c" type: CONTACT value: "Ana" })pb"),
                          params, builder, &response, &debug);
        FillSendText(ParseTextProto<HypothesisResult>(R"pb(action_name: "SendTextToContact")pb"),
                     response.mutable_parse(0)->mutable_interpretation_list()->add_interpretation());
        ok = ok && !OfflineInterpretationUsed();
        ConvertHypothesis(ParseTextProto<HypothesisResult>(
                              R"pb(action_name: "OpenApp"
                                   action_argument { name: "AppName" type: USER_DEFINED value: "M" })pb"),
                          params, builder, &response, &debug);
        ok = ok && OfflineInterpretationUsed();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The flag records that a semantics build was tried, not that it worked. "Device" has a domain, so
// the conversion gets as far as the builder and fails there.
TEST(OfflineInterpretationUsedTest, SetEvenWhenTheSemanticsBuildFails) {
  // GoogleTest restores its flags after each test, so the style has to be set again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation in the child would not reach the parent, so the result travels as the
  // exit status: 0 only if the flag was unset before, the code was 704 and the flag was set
  // afterwards.
  EXPECT_EXIT(
      {
        SemanticsBuilder builder;  // empty: every build gives 704
        orvun::ActionConverterParams params;
        AnalyzerResponse response;
        std::string debug;
        const bool before = OfflineInterpretationUsed();
        const int code = ConvertHypothesis(ParseTextProto<HypothesisResult>(R"pb(action_name: "Device")pb"),
                                           params, builder, &response, &debug);
        std::exit(!before && code == 704 && OfflineInterpretationUsed() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality
