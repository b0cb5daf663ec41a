/*
 * Feeds text-proto call parses through CallAction and RedialAction and checks the ActionV2, the
 * debug log and the action's own state that come out. A first turn passes an interpretation to the
 * constructor and no previous action. A follow-on turn passes no interpretation but a hand-built
 * previous ActionV2, then hands the new parse to ApplyParses before GetActionV2 builds the result.
 * Statuses, input flags and previous turns are set up before the action is constructed, because
 * the constructor already receives pointers to them. These objects are locals of each test, so
 * they outlive the action and no state passes between tests.
 */
#include "actions/verticals/communication/call_action.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::nlp_semantic_parsing::AnalyzerResponse;
using Status = ::volumbrex::AndroidNativeActionStatus;

// Request switches the per-type flag on for exactly these types. A call type that is missing here
// would run its tests without that flag.
constexpr int kCallTypes[] = {orvun::PHONE_CALL_BUSINESS, orvun::PHONE_CALL_CONTACT,
                              orvun::PHONE_CALL_NUMBER, orvun::PHONE_CALL_AMBIGUOUS, orvun::REDIAL};

// One request's context, with the follow-on interaction info of every call type asked for.
struct Request : actions_verticals_testing::RequestContext {
  // Both settings are made while the request is constructed, so each test starts with follow-on
  // support on and adds only the statuses and flags it is about.
  Request() {
    input.set_enable_follow_on_actions(true);
    // Indexing the protobuf map inserts a default entry when the type has none, so the loop needs
    // no separate insert.
    for (int type : kCallTypes)
      (*input.mutable_action_type_params())[type].set_ebbmoor_enabled(true);
  }
};

// Returns by value, while the actions take a pointer to the interpretation. Callers therefore keep
// the result in a named local that lives as long as the action; passing the address of a temporary
// would leave the action with a dangling pointer.
Interpretation CallInterpretation(const std::string& call_parse) {
  Interpretation interpretation;
  *interpretation.MutableExtension(CallAction::CallParse::call_action) =
      ParseTextProto<CallAction::CallParse>(call_parse);
  return interpretation;
}

// A follow-on analyzer response whose communication parse carries `call_parse`.
AnalyzerResponse FollowOn(const std::string& call_parse) {
  // Wraps the same interpretation that a first turn uses, so one text form of the call parse
  // serves both kinds of turn.
  return actions_verticals_testing::CommunicationFollowOn(CallInterpretation(call_parse));
}

// The reference points into the action, so the action must stay alive while it is used. If the
// extension is unset, protobuf returns the default instance, and a test then sees empty fields
// instead of a crash.
const orvun::ModularAction& Modular(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAction::modular_action);
}

// Returns a reference into the action too, or the default instance when no string factory input
// was set.
const orvun::StringFactoryInput& StringFactory(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
}

// Copies the repeated field in its stored order. Comparing the vector with EXPECT_EQ therefore
// checks the order and the absence of extra conditions, while the std::find checks only look for
// one entry.
std::vector<std::string> Conditions(const orvun::ActionV2& action) {
  const auto& conditions = StringFactory(action).condition();
  return std::vector<std::string>(conditions.begin(), conditions.end());
}

// Two Johns with a home and a work number each: what the client's look-up sends back.
constexpr char kTwoJohns[] = R"pb(
  name: "john"
  contact_information {
    display_name: "John Doe"
    client_entity_id: "john-doe"
    phone_number {
      value: "650 555 0101"
      contact_type { type: HOME }
    }
    phone_number {
      value: "650 555 0102"
      contact_type { type: WORK }
    }
  }
  contact_information {
    display_name: "John Roe"
    client_entity_id: "john-roe"
    phone_number {
      value: "650 555 0103"
      contact_type { type: HOME }
    }
    phone_number {
      value: "650 555 0104"
      contact_type { type: WORK }
    }
  }
)pb";

// A previous call-contact turn that holds `reference` in its recipient argument.
orvun::ActionV2 PreviousContactCall(const std::string& reference, int prompted_field) {
  // The contact reference goes into an argument with purpose 2, while PreviousBusinessCall uses
  // purpose 9. The prompted field tells the next turn which question the user is answering: the
  // cases use 1 for a confirmation and 6 for a relationship question.
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::PHONE_CALL_CONTACT);
  previous.mutable_metadata()->set_parsed_language("en-US");
  previous.mutable_interaction_info()->set_prompted_field(prompted_field);
  // The returned pointer belongs to the previous action's extension, which MutableExtension
  // creates on first use. Nothing has to be freed, and filling the argument afterwards changes the
  // action in place.
  orvun::Argument* argument =
      previous.MutableExtension(orvun::ModularAction::modular_action)->add_argument();
  argument->set_id(1);
  argument->set_purpose(2);
  *argument->MutableExtension(orvun::ContactArgument::contact_argument)->mutable_value() =
      ParseTextProto<orvun::ContactReference>(reference);
  return previous;
}

// A previous business turn whose location argument holds `count` local results.
orvun::ActionV2 PreviousBusinessCall(int count) {
  // Sets neither a prompted field nor a parsed language, unlike the contact helper, so tests built
  // on it exercise the restored local results and not an answer to a question.
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::PHONE_CALL_BUSINESS);
  orvun::Argument* argument =
      previous.MutableExtension(orvun::ModularAction::modular_action)->add_argument();
  argument->set_id(1);
  argument->set_purpose(9);
  orvun::LocationArgument* location =
      argument->MutableExtension(orvun::LocationArgument::location_argument);
  // The index makes results distinguishable: a count of 2 gives "Pizza Roma 0" with 650 555 0180
  // and "Pizza Roma 1" with 650 555 0181. From index 10 on the number would gain a digit, so keep
  // counts at ten or below.
  for (int i = 0; i < count; ++i) {
    orvun::VimbaryLocalResult* result = location->mutable_value()->add_local_result();
    result->set_title("Pizza Roma " + std::to_string(i));
    result->set_phone_number("650 555 018" + std::to_string(i));
  }
  return previous;
}

// Names a business but carries no delta and no results of its own. The local results a test sees
// after applying it are those of the previous turn.
constexpr char kBusinessFollowOn[] =
    R"pb(recipient { raw_text: "pizza roma" recipient_type: BUSINESS })pb";

// ---------------------------------------------------------------------------------------
// Refusals and the ambiguity rules, in the order they are tested.

struct RefusalCase {
  // Becomes the suffix of the generated test name, so googletest needs it to be unique within the
  // suite and made of characters that are valid in a test name.
  std::string name;
  std::string parse;
  bool speakerphone_supported = false;
  bool merged_disabled = false;
  int device_type = 0;
  // Has no default, unlike the fields around it, so each case should state it. When it is false,
  // action_type and ve_ui_type are not read and may stay at their defaults.
  bool built;
  std::string log;
  int action_type = 0;
  // The value -1 means that the built action must not carry a ve_ui_type at all, which differs
  // from carrying one with value 0.
  int ve_ui_type = -1;
};

class CallRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CallRefusalTest, RefusesOrBuilds) {
  const RefusalCase& c = GetParam();
  Request request;
  // The status stays unset unless a case asks for it. That lets SpeakerphoneDisabledByDefault
  // cover the unset status and not an explicit refusal.
  if (c.speakerphone_supported)
    request.status()->set_call_on_speakerphone_status(Status::SUPPORTED);
  if (c.merged_disabled) request.status()->set_merged_phone_action_status(Status::DISABLED);
  // The cases hold plain integers so that the table stays short; the cast turns them into the
  // surface enum. The value 0 is used by the cases that do not depend on a particular surface.
  request.input.set_device_type(
      static_cast<assistant::api::core_types::SurfaceType::Type>(c.device_type));
  const Interpretation interpretation = CallInterpretation(c.parse);
  CallAction action(&request.params, &interpretation, nullptr);
  std::string debug;
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  EXPECT_EQ(built != nullptr, c.built) << debug;
  // Looks for the text anywhere in the log, so a case pins the reason for a refusal without fixing
  // the lines before or after it. Checking only for null would let a parse refused by the wrong
  // gate pass.
  EXPECT_NE(debug.find(c.log), std::string::npos) << debug;
  // A refused parse gives no action, so the checks below would dereference null.
  if (built == nullptr) return;
  EXPECT_EQ(built->metadata().action_type(), c.action_type);
  // The parsed type follows a conversion as well: in the KAI OS case the parse says AMBIGUOUS, yet
  // both metadata fields must read PHONE_CALL_CONTACT.
  EXPECT_EQ(built->metadata().parsed_action_type(), c.action_type);
  const orvun::ModularAction& modular = Modular(*built);
  EXPECT_EQ(modular.has_ve_ui_type() ? modular.ve_ui_type() : -1, c.ve_ui_type);
}

// Shared by the surface cases and the follow-on test. The same words and the same type therefore
// lead to a refusal, a contact call, a business call or an ambiguous call, depending only on the
// request and the previous turn.
constexpr char kAmbiguousJohn[] = R"pb(recipient { raw_text: "john" recipient_type: AMBIGUOUS })pb";

// Several cases fix the order of the gates. The speakerphone parse for a business expects the
// speakerphone text, so that gate runs before the business one. High recall with the merged status
// off on device 6 expects the surface text, so it got past the merged gate and was stopped by the
// next. Device 38 converts the parse to a contact call, while device 0 keeps it ambiguous. The
// number in the log is the action type: 10 goes with a contact call, 42 with ambiguous, 28 with a
// number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallRefusalTest,
    ::testing::Values(
        RefusalCase{"SpeakerphoneDisabledByDefault", R"pb(on_speakerphone: true
                                                          recipient { raw_text: "john" })pb",
                    false, false, 0, false, "Call on speakerphone action not supported."},
        RefusalCase{"SpeakerphoneGateComesBeforeBusiness",
                    R"pb(on_speakerphone: true
                         recipient { raw_text: "pizza" recipient_type: BUSINESS })pb",
                    false, false, 0, false, "Call on speakerphone action not supported."},
        RefusalCase{"SpeakerphoneSupported", R"pb(on_speakerphone: true
                                                  recipient { raw_text: "john" })pb",
                    true, false, 0, true, "Get phone call action type 10.\n",
                    orvun::PHONE_CALL_CONTACT, 6740},
        RefusalCase{"BusinessWithoutResults",
                    R"pb(recipient { raw_text: "pizza" recipient_type: BUSINESS })pb", false, false,
                    0, false, "Suppressed call-business for no business results.\n"},
        RefusalCase{"AmbiguousMergedStatusOff", kAmbiguousJohn, false, true, 0, false,
                    "Suppressing call-action: merged action status unsupported.\n"},
        RefusalCase{"AmbiguousHighRecallPassesTheMergedGate",
                    R"pb(high_recall: true
                         recipient { raw_text: "john" recipient_type: AMBIGUOUS })pb",
                    false, true, 6, false,
                    "Suppressing call ambiguous for unsupported surfaces.\n"},
        RefusalCase{"AmbiguousHome", kAmbiguousJohn, false, false, 6, false,
                    "Suppressing call ambiguous for unsupported surfaces.\n"},
        RefusalCase{"AmbiguousTolmar", kAmbiguousJohn, false, false, 26, false,
                    "Suppressing call ambiguous for unsupported surfaces.\n"},
        RefusalCase{"AmbiguousTablet", kAmbiguousJohn, false, false, 40, false,
                    "Suppressing call ambiguous for unsupported surfaces.\n"},
        RefusalCase{"AmbiguousJorvel", kAmbiguousJohn, false, false, 33, false,
                    "Suppressing call ambiguous for JORVEL surface.\n"},
        RefusalCase{"AmbiguousKaiOsBecomesContactCall", kAmbiguousJohn, false, false, 38, true,
                    "Convert call ambiguous to call contact for KAI OS surface.\n",
                    orvun::PHONE_CALL_CONTACT, 6740},
        RefusalCase{"AmbiguousElsewhereStaysAmbiguous", kAmbiguousJohn, false, false, 0, true,
                    "Get phone call action type 42.\n", orvun::PHONE_CALL_AMBIGUOUS, 6740},
        RefusalCase{"SpokenNumber",
                    R"pb(recipient { raw_text: "650 555 0199" recipient_type: PHONE_NUMBER })pb",
                    false, false, 0, true, "Get phone call action type 28.\n",
                    orvun::PHONE_CALL_NUMBER, 6740}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(CallActionTest, AmbiguousFollowOnBecomesContactCallOrBusinessCall) {
  Request request;
  // No contact and no business result on a follow-on turn: a contact call.
  orvun::ActionV2 previous = PreviousContactCall(R"pb(name: "john")pb", 0);
  // The null interpretation and the previous action make this a follow-on turn. The ambiguous
  // parse arrives only through ApplyParses below.
  CallAction contact(&request.params, nullptr, &previous);
  std::string debug;
  contact.ApplyParses(FollowOn(kAmbiguousJohn), &debug);
  std::unique_ptr<orvun::ActionV2> built = contact.GetActionV2(&debug);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), orvun::PHONE_CALL_CONTACT);
  EXPECT_NE(debug.find("Call-ambiguous parse turned into call-contact action.\n"),
            std::string::npos);

  // Business results and no contact: a business call.
  orvun::ActionV2 business_previous = PreviousBusinessCall(1);
  CallAction business(&request.params, nullptr, &business_previous);
  // Empties the log of the contact half, so the search for the business text below reads only what
  // the second action wrote.
  debug.clear();
  business.ApplyParses(FollowOn(kAmbiguousJohn), &debug);
  // The assignment destroys the contact action built earlier, so references taken from it must not
  // be used after this point.
  built = business.GetActionV2(&debug);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), orvun::PHONE_CALL_BUSINESS);
  EXPECT_EQ(Modular(*built).ve_ui_type(), 7616);
  EXPECT_NE(debug.find("Call-ambiguous parse turned into call-business action.\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Follow-on deltas against every field.

struct DeltaCase {
  std::string name;
  // Most refused cases expect this same text back in expected_reference, which proves that a
  // failed delta leaves the reference untouched.
  std::string reference;     // the previous turn's contact reference
  // Decides how a YES_OR_NO delta is read. With 1, yes executes and no goes back to the earlier
  // candidates; with 6, yes confirms a relationship and no cancels; with 2 there is no yes-or-no
  // question, so a yes is refused.
  int prompted_field = 0;    // the previous turn's prompted field
  // Matters in two ways. A phone-type selection starts from its first contact, and a no to a
  // confirmation goes back to it: two contacts are restored with their query, while a single one
  // leaves the reference empty, since there would be no other contact to offer.
  std::string pre_filtered;  // dynamic-defaults data of the previous turn (text form)
  // May hold several deltas, applied in order until one fails. With APPEND followed by ordinal 2,
  // the append is refused and the valid ordinal is not applied, so both Johns remain.
  std::string parse;         // the follow-on call parse
  bool updated;
  // The refusal texts carry a size that depends on the fields set in the delta: 2 bytes with
  // delta_type alone, 4 with a second field such as field_type or is_yes. Adding a field to a
  // refused case therefore changes the text it must expect.
  std::string log;                 // a text the debug log must hold
  // Cases that expect an emptied reference use a single space. It is not an empty string, so the
  // comparison still runs, and it parses to a message with no fields.
  std::string expected_reference;  // the reference afterwards; empty: not checked
  // Expected when a step leaves one contact with one number, or when the user says yes. Selecting
  // John Roe by name still leaves a home and a work number, so that case keeps it false.
  bool execute = false;
  bool cancel = false;
};

class CallDeltaTest : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(CallDeltaTest, AppliesOrRefuses) {
  const DeltaCase& c = GetParam();
  Request request;
  orvun::ActionV2 previous = PreviousContactCall(c.reference, c.prompted_field);
  // Writes the dynamic-defaults data only when the case has some, since the mutable accessors
  // would otherwise create an empty message that counts as present.
  if (!c.pre_filtered.empty()) {
    *previous.mutable_metadata()
         ->mutable_server_info_placeholder()
         ->mutable_client_circulated_data()
         ->mutable_dynamic_defaults_contact_data() =
        ParseTextProto<orvun::DynamicDefaultsContactData>(c.pre_filtered);
  }
  CallAction action(&request.params, nullptr, &previous);
  std::string debug;
  // The result is true even for refused deltas, so it does not tell whether anything changed. The
  // log line and the attempt count below do.
  EXPECT_TRUE(action.ApplyParses(FollowOn(c.parse), &debug));
  // Neither text contains the other, because "NO" stands between "in" and "updated", so a search
  // for one cannot match the other by accident.
  EXPECT_NE(debug.find(c.updated ? "ApplyParses on CallAction resulted in updated Action.\n"
                                 : "ApplyParses on CallAction resulted in NO updated Action.\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find(c.log), std::string::npos) << debug;
  if (!c.expected_reference.empty()) {
    // Compares the whole printed message, so a leftover or additional field fails the case just as
    // a missing one does. Parsing the expected text first removes differences in layout.
    EXPECT_EQ(action.contact_reference().ShortDebugString(),
              ParseTextProto<orvun::ContactReference>(c.expected_reference).ShortDebugString());
  }
  // The flags are checked in every case, so a delta that should only change the contact also fails
  // if it starts or cancels the call.
  EXPECT_EQ(action.interaction_info().execute(), c.execute);
  EXPECT_EQ(action.interaction_info().cancel(), c.cancel);
  EXPECT_EQ(action.cancel(), c.cancel);
  // A refused turn counts one more attempt and plans a reprompt.
  EXPECT_EQ(action.attempts(), c.updated ? 0 : 1);
}

// One contact with two numbers: the person is settled and only the number is open. That is the
// state in which the phone-type, substring and number-ordinal cases have something to narrow.
constexpr char kJohnDoe[] = R"pb(
  name: "john"
  contact_information {
    display_name: "John Doe"
    client_entity_id: "john-doe"
    phone_number {
      value: "650 555 0101"
      contact_type { type: HOME }
    }
    phone_number {
      value: "650 555 0102"
      contact_type { type: WORK }
    }
  }
)pb";

// The outcome of narrowing kJohnDoe to the work number. It is also the starting point of the
// yes-and-no cases, where a confirmation makes sense because one number is left.
constexpr char kJohnDoeWork[] = R"pb(
  name: "john"
  contact_information {
    display_name: "John Doe"
    client_entity_id: "john-doe"
    phone_number {
      value: "650 555 0102"
      contact_type { type: WORK }
    }
  }
)pb";

// The second contact of kTwoJohns, with both numbers kept. Ordinal 2 must produce it, which shows
// that ordinals count from one; counted from zero, 2 would lie beyond the two candidates.
constexpr char kJohnRoe[] = R"pb(
  name: "john"
  contact_information {
    display_name: "John Roe"
    client_entity_id: "john-roe"
    phone_number {
      value: "650 555 0103"
      contact_type { type: HOME }
    }
    phone_number {
      value: "650 555 0104"
      contact_type { type: WORK }
    }
  }
)pb";

// SET and SELECT differ on the same phone type. SET keeps both numbers of John Doe and records
// WORK in the contact query, so nothing is executed; SELECT removes the home number and, with one
// number left, executes. The unsupported kinds each have a case, so supporting one of them means
// changing its row. The last case has a parse without deltas or recipient: it counts as an update
// and leaves an empty reference.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallDeltaTest,
    ::testing::Values(
        DeltaCase{"SetPhoneType", kJohnDoe, 2, "",
                  R"pb(phone_type { raw_text: "work" }
                       delta { delta_type: SET field_type: PHONE_TYPE })pb",
                  true, "Applying CallDelta\n",
                  R"pb(name: "john"
                       contact_information {
                         display_name: "John Doe"
                         client_entity_id: "john-doe"
                         phone_number {
                           value: "650 555 0101"
                           contact_type { type: HOME }
                         }
                         phone_number {
                           value: "650 555 0102"
                           contact_type { type: WORK }
                         }
                       }
                       contact_query { contact_type { type: WORK } })pb"},
        DeltaCase{"SetPhoneTypeWithoutType", kJohnDoe, 2, "",
                  R"pb(delta { delta_type: SET field_type: PHONE_TYPE })pb", false,
                  "Failed to apply delta: SET (4 bytes)\n", kJohnDoe},
        DeltaCase{"SetRecipientReplacesTheContact", kJohnDoe, 2, "",
                  R"pb(recipient { raw_text: "mary" }
                       delta { delta_type: SET field_type: RECIPIENT })pb",
                  true, "Applying CallDelta\n",
                  R"pb(name: "mary"
                       contact_query {
                         name: "mary"
                         contact_method: PHONE_NUMBER
                         verbose_name { value: "mary" }
                       })pb"},
        DeltaCase{"SetMessageIsRefused", kJohnDoe, 2, "",
                  R"pb(delta { delta_type: SET field_type: MESSAGE })pb", false,
                  "Failed to apply delta: SET (4 bytes)\n", kJohnDoe},
        DeltaCase{"SelectPhoneTypeLeavesOneNumber", kJohnDoe, 2, "",
                  R"pb(phone_type { raw_text: "work" }
                       delta { delta_type: SELECT field_type: PHONE_TYPE })pb",
                  true, "Applying CallDelta\n", kJohnDoeWork, /*execute=*/true},
        // The dynamic-defaults contact (index 0 when unset) replaces the candidates first.
        DeltaCase{"SelectPhoneTypeStartsFromTheDynamicDefaultsContact", kTwoJohns, 2,
                  R"pb(pre_filtered_contacts {
                         display_name: "John Doe"
                         client_entity_id: "john-doe"
                         phone_number {
                           value: "650 555 0101"
                           contact_type { type: HOME }
                         }
                         phone_number {
                           value: "650 555 0102"
                           contact_type { type: WORK }
                         }
                       }
                       pre_filtered_contacts { display_name: "John Roe" })pb",
                  R"pb(phone_type { raw_text: "work" }
                       delta { delta_type: SELECT field_type: PHONE_TYPE })pb",
                  true, "Applying CallDelta\n", kJohnDoeWork, /*execute=*/true},
        DeltaCase{"SelectPhoneNumberSubstring", kJohnDoe, 2, "",
                  R"pb(additional_info { phone_number_substring: "0102" }
                       delta { delta_type: SELECT field_type: ADDITIONAL_INFO })pb",
                  true, "Applying CallDelta\n", kJohnDoeWork, true},
        DeltaCase{"SelectEmptySubstringIsRefused", kJohnDoe, 2, "",
                  R"pb(delta { delta_type: SELECT field_type: ADDITIONAL_INFO })pb", false,
                  "Failed to apply delta: SELECT (4 bytes)\n", kJohnDoe},
        DeltaCase{"SelectRecipientByName", kTwoJohns, 2, "",
                  R"pb(recipient { raw_text: "john roe" }
                       delta { delta_type: SELECT field_type: RECIPIENT })pb",
                  true, "Applying CallDelta\n", kJohnRoe},
        DeltaCase{"SelectSubjectIsRefused", kTwoJohns, 2, "",
                  R"pb(delta { delta_type: SELECT field_type: SUBJECT })pb", false,
                  "Failed to apply delta: SELECT (4 bytes)\n", kTwoJohns},
        DeltaCase{"OrdinalRecipient", kTwoJohns, 2, "",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: RECIPIENT ordinal: 2 })pb",
                  true, "Applying CallDelta\n", kJohnRoe},
        DeltaCase{"OrdinalPhoneNumber", kJohnDoe, 2, "",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: PHONE_TYPE ordinal: 2 })pb",
                  true, "Applying CallDelta\n", kJohnDoeWork, true},
        DeltaCase{"OrdinalWithoutOrdinalIsRefused", kTwoJohns, 2, "",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: RECIPIENT })pb", false,
                  "Failed to apply delta: SET_FROM_ORDINAL (4 bytes)\n", kTwoJohns},
        DeltaCase{"Cancel", kJohnDoe, 2, "", R"pb(delta { delta_type: CANCEL })pb", true,
                  "Applying CallDelta\n", kJohnDoe, false, /*cancel=*/true},
        DeltaCase{"YesToConfirmation", kJohnDoeWork, 1, "",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", true,
                  "Applying CallDelta\n", kJohnDoeWork, true},
        DeltaCase{"NoToConfirmationRestoresThePreFilteredContacts", kJohnDoeWork, 1,
                  R"pb(pre_filtered_contacts { display_name: "A" }
                       pre_filtered_contacts { display_name: "B" }
                       pre_filtered_contact_query { name: "john" })pb",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb", true,
                  "Applying CallDelta\n",
                  R"pb(name: "john"
                       contact_information { display_name: "A" }
                       contact_information { display_name: "B" }
                       contact_query { name: "john" })pb"},
        DeltaCase{"NoToConfirmationWithOnePreFilteredContactClears", kJohnDoeWork, 1,
                  R"pb(pre_filtered_contacts { display_name: "A" })pb",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb", true,
                  "Applying CallDelta\n", " "},
        DeltaCase{"NoToRelationshipCancels", kJohnDoeWork, 6, "",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb", true,
                  "Applying CallDelta\n", kJohnDoeWork, false, true},
        DeltaCase{"YesToRelationshipNeedsOne", kJohnDoeWork, 6, "",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", false,
                  "No ContactReference needs relationship confirmation\n", kJohnDoeWork},
        DeltaCase{"YesToRelationshipConfirms",
                  R"pb(name: "mom"
                       relationship_state: NEEDS_CONFIRMATION
                       contact_information { phone_number { value: "650 555 0105" } })pb",
                  6, "", R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", true,
                  "Applying CallDelta\n",
                  R"pb(name: "mom"
                       relationship_state: CONFIRMED
                       contact_information { phone_number { value: "650 555 0105" } })pb",
                  true},
        DeltaCase{"YesWithoutAQuestionIsRefused", kJohnDoeWork, 2, "",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", false,
                  "Failed to apply delta: YES_OR_NO (4 bytes)\n", kJohnDoeWork},
        DeltaCase{"Append", kJohnDoe, 2, "", R"pb(delta { delta_type: APPEND })pb", false,
                  "Unsupported DeltaType: APPEND (2 bytes)\n", kJohnDoe},
        DeltaCase{"Delete", kJohnDoe, 2, "", R"pb(delta { delta_type: DELETE })pb", false,
                  "Unsupported DeltaType: DELETE (2 bytes)\n", kJohnDoe},
        DeltaCase{"Confirm", kJohnDoe, 2, "", R"pb(delta { delta_type: CONFIRM })pb", false,
                  "Unsupported DeltaType: CONFIRM (2 bytes)\n", kJohnDoe},
        DeltaCase{"PivotAction", kJohnDoe, 2, "", R"pb(delta { delta_type: PIVOT_ACTION })pb",
                  false, "Unsupported DeltaType: PIVOT_ACTION (2 bytes)\n", kJohnDoe},
        DeltaCase{"ReadArgument", kJohnDoe, 2, "", R"pb(delta { delta_type: READ_ARGUMENT })pb",
                  false, "Unsupported DeltaType: READ_ARGUMENT (2 bytes)\n", kJohnDoe},
        DeltaCase{"TheFirstFailureStopsTheList", kTwoJohns, 2, "",
                  R"pb(delta { delta_type: APPEND }
                       delta { delta_type: SET_FROM_ORDINAL field_type: RECIPIENT ordinal: 2 })pb",
                  false, "Unsupported DeltaType: APPEND (2 bytes)\n", kTwoJohns},
        DeltaCase{"NoDeltas", kJohnDoe, 2, "", "", true, "Applying CallDelta\n", " "}),
    [](const ::testing::TestParamInfo<DeltaCase>& info) { return info.param.name; });

TEST(CallActionTest, ResponseWithoutCallParseUpdatesNothing) {
  Request request;
  orvun::ActionV2 previous = PreviousContactCall(kJohnDoe, 2);
  // Starts at 2 so that the expected 3 proves the counter was read from the previous turn and
  // raised by one; a counter that began afresh would give 1.
  previous.MutableExtension(orvun::DeferredAction::deferred_action)->set_number_of_attempts(2);
  CallAction action(&request.params, nullptr, &previous);
  std::string debug;
  // An empty response has no call parse at all, which differs from the NoDeltas case, where an
  // empty call parse is present and counts as an update.
  EXPECT_TRUE(action.ApplyParses(AnalyzerResponse(), &debug));
  // The two sentences form one search string, so they must follow each other directly in the log
  // with nothing written between them.
  EXPECT_NE(debug.find("No CallAction extension when applying Delta.\n"
                       "ApplyParses on CallAction resulted in NO updated Action.\n"),
            std::string::npos)
      << debug;
  EXPECT_EQ(action.attempts(), 3);
  // std::string::find compares literally, so the brackets and the bar are part of the expected
  // text and not a pattern.
  EXPECT_NE(debug.find("Planning to reprompt the question for the 1(st|nd) time.\n"),
            std::string::npos);
  // The attempt counter travels on.
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->GetExtension(orvun::DeferredAction::deferred_action).number_of_attempts(), 3);
}

// Signed overflow is undefined behaviour in C++, so raising the counter past the int32 maximum
// must stop there. The empty response forces the refused path, which is the one that raises it.
TEST(CallActionTest, AttemptsSaturate) {
  Request request;
  orvun::ActionV2 previous = PreviousContactCall(kJohnDoe, 2);
  previous.MutableExtension(orvun::DeferredAction::deferred_action)
      ->set_number_of_attempts(std::numeric_limits<int32_t>::max());
  CallAction action(&request.params, nullptr, &previous);
  action.ApplyParses(AnalyzerResponse(), nullptr);
  EXPECT_EQ(action.attempts(), std::numeric_limits<int32_t>::max());
}

TEST(CallActionTest, FollowOnWithoutDeltasResolvesTheRecipientAfresh) {
  Request request;
  orvun::ActionV2 previous = PreviousContactCall(kTwoJohns, 2);
  CallAction action(&request.params, nullptr, &previous);
  std::string debug;
  action.ApplyParses(FollowOn(R"pb(recipient { raw_text: "mary" })pb"), &debug);
  EXPECT_NE(debug.find("ApplyParses on CallAction resulted in updated Action.\n"),
            std::string::npos);
  EXPECT_EQ(action.contact_reference().name(), "mary");
  // The two Johns of the previous turn must be gone. Keeping them would pair the name "mary" with
  // numbers that belong to someone else.
  EXPECT_EQ(action.contact_reference().contact_information_size(), 0);
  EXPECT_TRUE(action.recipient_replaced());
}

TEST(CallActionTest, NoUpdateWhileConfirmingSwitchesToDynamicDefaults) {
  Request request;
  request.status()->set_call_contact_server_tts_status(Status::SUPPORTED);
  // The previous turn asked for a confirmation and has one contact with one number, so a yes would
  // execute at once. The turn that follows must not be mistaken for that yes.
  orvun::ActionV2 previous = PreviousContactCall(kJohnDoeWork, /*CONFIRMATION*/ 1);
  CallAction action(&request.params, nullptr, &previous);
  // APPEND is a delta that calls do not support, so the turn changes nothing while the
  // confirmation is still open. The null debug pointer shows that logging is optional here.
  action.ApplyParses(FollowOn(R"pb(delta { delta_type: APPEND })pb"), nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  // The confirmation has to be explicit, in contrast to the implicit one in the transcription of a
  // plain contact call below.
  EXPECT_EQ(Modular(*built).user_intent(0).required_confirmation(), orvun::UserIntent::EXPLICIT);
  const std::vector<std::string> conditions = Conditions(*built);
  EXPECT_NE(std::find(conditions.begin(), conditions.end(), "DYNAMIC_DEFAULTS"), conditions.end());
  // No yes was given, so nothing is performed.
  EXPECT_NE(StringFactory(*built).resource_set_key().key(), orvun::ResourceSetKey::ACTION_PERFORM);
}

// ---------------------------------------------------------------------------------------
// User intents, compared with their transcription.

constexpr char kContactUserIntentOldUi[] = R"pb(
  execute_info {
    label { string_value_l10n { id: CALL_BUTTON_LABEL } }
    built_in_icon: CALL
    ve_ui_type: 7285
    [orvun.AndroidIntentExecutionInfo.android_intent_info] {
      action: "android.intent.action.CALL"
      data {
        string_value: "tel:%1$s"
        parameter { argument_id: 1 transformation: CONTACT_PHONE_NUMBER }
      }
    }
    [orvun.AndroidIntentExecutionInfo.android_prober_intent_info] {
      action: "android.intent.action.CALL"
      data { string_value: "tel:1234567890" }
    }
  }
  edit_info {
    label {
      string_value_l10n { id: OPEN_APP_BUTTON_LABEL }
      parameter { transformation: CONSTANT_PREFERRED_APP_NAME }
    }
    ve_ui_type: 7285
    [orvun.AndroidIntentExecutionInfo.android_intent_info] {
      action: "android.intent.action.VIEW"
      data { parameter { argument_id: 1 transformation: CONTACT_URI } }
    }
    [orvun.AndroidIntentExecutionInfo.android_prober_intent_info] {
      action: "android.intent.action.CALL"
      data { string_value: "tel:1234567890" }
    }
  }
  done {
    primary_execution_info {
      label { string_value_l10n { id: CALL_BUTTON_LABEL } }
      built_in_icon: CALL
      ve_ui_type: 7285
      [orvun.AndroidIntentExecutionInfo.android_intent_info] {
        action: "android.intent.action.CALL"
        data {
          string_value: "tel:%1$s"
          parameter { argument_id: 1 transformation: CONTACT_PHONE_NUMBER }
        }
      }
      [orvun.AndroidIntentExecutionInfo.android_prober_intent_info] {
        action: "android.intent.action.CALL"
        data { string_value: "tel:1234567890" }
      }
    }
    prompt { display_prompt { string_value_l10n { id: CALL_DONE_SARNITH } } }
    secondary_display_text {
      string_value_l10n { id: CALL_LABELED_RECIPIENT }
      parameter { argument_id: 1 transformation: CONTACT_NAME }
    }
  }
  canceled {
    primary_execution_info {
      label {
        string_value_l10n { id: OPEN_APP_BUTTON_LABEL }
        parameter { transformation: CONSTANT_PREFERRED_APP_NAME }
      }
    }
    prompt {
      display_prompt { string_value_l10n { id: CALL_CANCELED_SARNITH } }
      vocalized_prompt { string_value_l10n { id: CALL_CANCELED_TTS } }
    }
  }
  required_confirmation: IMPLICIT
  required_argument_id: 1
  android_preferred_app_info {}
  deprecated_service_selection_title_l10n { id: CALL_CONTACT_SERVICE_SELECTION_TITLE }
  service_selection_title { string_value_l10n { id: CALL_CONTACT_SERVICE_SELECTION_TITLE } }
)pb";

// Compares the complete intent and not single fields, so any change to labels, intents or prompts
// shows up here and the transcription above has to be updated with it.
TEST(CallUserIntentTest, ContactCallMatchesItsTranscription) {
  Request request;
  const Interpretation interpretation = CallInterpretation(R"pb(recipient { raw_text: "john" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(Modular(*built).user_intent_size(), 1);
  // The intents before the finishing extensions (which add the referrer extra).
  const std::vector<orvun::UserIntent> intents = action.GetUserIntents();
  ASSERT_EQ(intents.size(), 1u);
  // The transcription leaves out error and uncertain_result. They are filled from its execute info
  // below, so the expected copies cannot drift from the original.
  orvun::UserIntent expected = ParseTextProto<orvun::UserIntent>(kContactUserIntentOldUi);
  // error and uncertain_result carry the same copy of the execute info.
  *expected.mutable_error()->add_primary_execution_info() = expected.execute_info(0);
  *expected.mutable_uncertain_result()->add_primary_execution_info() = expected.execute_info(0);
  // DebugString prints the set fields, so a field that is missing or added on either side fails
  // the comparison, and the failure message shows both texts in full.
  EXPECT_EQ(intents[0].DebugString(), expected.DebugString());
}

// Combines three switches, so one test covers the new interface, the speakerphone request and the
// car at once. A failure in one check below does not by itself say which switch caused it.
TEST(CallUserIntentTest, NewUiSpeakerphoneEyesFree) {
  Request request;
  request.status()->set_new_vostrom_ui(Status::SUPPORTED);
  request.status()->set_call_on_speakerphone_status(Status::SUPPORTED);
  request.params.tts_modality = volumbrex::TextToSpeechModality::CAR;
  const Interpretation interpretation =
      CallInterpretation(R"pb(on_speakerphone: true
                              recipient { raw_text: "john" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::UserIntent& intent = Modular(*built).user_intent(0);
  EXPECT_EQ(intent.title().string_value_l10n().id(), 1125);
  // The old interface offers an entry for opening the app, as the transcription above shows; with
  // the new one there must be none.
  EXPECT_EQ(intent.edit_info_size(), 0);
  EXPECT_EQ(intent.android_preferred_app_info().ShortDebugString(),
            R"(sticky_app_key: "Call" fallback_app_package: "com.android.server.telecom" )"
            R"(fallback_app_package: "com.android.phone")");
  // In the car the speakerphone condition is left out, but the intent still asks for it.
  const orvun::ExecutionInfo& execute = intent.execute_info(0);
  EXPECT_EQ(execute.ve_ui_type(), 11876);
  const orvun::AndroidIntentExecutionInfo& call =
      execute.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  // The finishing extensions add the referrer extra after the call's own.
  ASSERT_GE(call.extra_size(), 1);
  // Checks index 0, so the speakerphone extra has to be added before the extras of the finishing
  // step. The lower bound in the assertion above keeps this access within range and leaves room
  // for further extras.
  EXPECT_EQ(call.extra(0).ShortDebugString(),
            R"(key: "android.telecom.extra.START_CALL_WITH_SPEAKERPHONE" type: BOOLEAN )"
            R"(value { bool_value: true })");
  const std::vector<std::string> conditions = Conditions(*built);
  EXPECT_EQ(std::find(conditions.begin(), conditions.end(), "CALL_ON_SPEAKERPHONE"),
            conditions.end());
  // The choice is written into the circulated data even though its condition is left out in the
  // car, so the data and not the condition list records that the speakerphone was asked for.
  EXPECT_TRUE(built->metadata()
                  .server_info_placeholder()
                  .client_circulated_data()
                  .call_action_data()
                  .is_call_on_speakerphone());
}

// The parse does not mention the speakerphone. The audio routing status together with the hotword
// flag turns it on, and the supported status is set as well so that the speakerphone gate does not
// refuse the call.
TEST(CallUserIntentTest, SpeakerphoneOutsideTheCarAddsItsCondition) {
  Request request;
  request.status()->set_call_on_speakerphone_status(Status::SUPPORTED);
  request.input.set_audio_routing_status(volumbrex::ActionInput::PH);
  request.input.set_enable_speakerphone_for_hotword_eyes_free_mode(true);
  const Interpretation interpretation = CallInterpretation(R"pb(recipient { raw_text: "john" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  // Checked before ApplyParses or GetActionV2 has run, so the decision must already be made when
  // the action is constructed.
  EXPECT_TRUE(action.speakerphone());
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const std::vector<std::string> conditions = Conditions(*built);
  EXPECT_NE(std::find(conditions.begin(), conditions.end(), "CALL_ON_SPEAKERPHONE"),
            conditions.end());
}

struct BusinessCase {
  std::string name;
  int results;
  orvun::UserIntent::Confirmation confirmation;
  bool eligible_for_auto_execution;
  // Held as an int so that a case can use 0 when no perform prompt is expected, next to the enum
  // value of the case that has one.
  int key;
  std::vector<std::string> conditions;
};

class BusinessCallTest : public ::testing::TestWithParam<BusinessCase> {};

TEST_P(BusinessCallTest, BuildsFromTheRestoredResults) {
  const BusinessCase& c = GetParam();
  Request request;
  request.status()->set_call_contact_server_tts_status(Status::SUPPORTED);
  orvun::ActionV2 previous = PreviousBusinessCall(c.results);
  CallAction action(&request.params, nullptr, &previous);
  std::string debug;
  // The return value is not needed: the result count and the built action below show whether the
  // previous results were taken over.
  action.ApplyParses(FollowOn(kBusinessFollowOn), &debug);
  EXPECT_EQ(action.business_result_count(), c.results);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  ASSERT_NE(built, nullptr) << debug;
  const orvun::ModularAction& modular = Modular(*built);
  ASSERT_EQ(modular.argument_size(), 1);
  EXPECT_EQ(modular.argument(0).purpose(), 9);
  EXPECT_EQ(modular.argument(0).ve_ui_type(), 7613);
  // The results must also travel into the new action's argument. The following turn would
  // otherwise have nothing to restore, just as this turn depends on PreviousBusinessCall.
  EXPECT_EQ(modular.argument(0)
                .GetExtension(orvun::LocationArgument::location_argument)
                .value()
                .local_result_size(),
            c.results);
  const orvun::UserIntent& intent = modular.user_intent(0);
  EXPECT_EQ(intent.required_confirmation(), c.confirmation);
  EXPECT_EQ(intent.service_selection_title().string_value_l10n().id(), 584);
  // The call's execution info appears in four places of the intent. Checking each one catches a
  // change made to the main entry but not to the done, error or uncertain copies. The pointers
  // refer to messages owned by the built action.
  for (const orvun::ExecutionInfo* info :
       {&intent.execute_info(0), &intent.done().primary_execution_info(0),
        &intent.error().primary_execution_info(0),
        &intent.uncertain_result().primary_execution_info(0)}) {
    // With two results there is no single number to dial, so none of the four entries may run by
    // itself.
    EXPECT_EQ(info->eligible_for_auto_execution(), c.eligible_for_auto_execution);
    EXPECT_EQ(info->GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                  .data()
                  .parameter(0)
                  .transformation(),
              orvun::FormattedParameter::LOCATION_PHONE_NUMBER);
  }
  const orvun::AndroidIntentExecutionInfo& prober = intent.edit_info(0).GetExtension(
      orvun::AndroidIntentExecutionInfo::android_prober_intent_info);
  EXPECT_EQ(prober.action(), "android.intent.action.VIEW");
  // A search from the end limited to position 0 can match only at the very start, so the result 0
  // means that the string begins with this prefix; otherwise it is npos.
  EXPECT_EQ(prober.data().string_value().rfind("https://", 0), 0u);
  EXPECT_EQ(intent.done().secondary_display_text(0).parameter(0).transformation(),
            orvun::FormattedParameter::LOCATION_TITLE);
  EXPECT_FALSE(modular.render_info().is_cancelable_by_touch());
  EXPECT_EQ(StringFactory(*built).resource_set_key().key(), c.key);
  EXPECT_EQ(Conditions(*built), c.conditions);
  // Expected for one result and for two. What holds back the second case is the explicit
  // confirmation and the missing auto-execution, not this flag.
  EXPECT_TRUE(built->interaction_info().execute());
  EXPECT_EQ(built->interaction_info().suggested_delay_ms(), 3000);
}

// One result gives an implicit confirmation, auto-execution, the perform prompt and no conditions.
// A second result reverses each of these and adds MULTIPLE_VALUES, so the user is asked to choose.
INSTANTIATE_TEST_SUITE_P(Cases, BusinessCallTest,
                         ::testing::Values(BusinessCase{"OneResultPerforms",
                                                        1,
                                                        orvun::UserIntent::IMPLICIT,
                                                        true,
                                                        orvun::ResourceSetKey::ACTION_PERFORM,
                                                        {}},
                                           BusinessCase{"TwoResultsAskToChoose",
                                                        2,
                                                        orvun::UserIntent::EXPLICIT,
                                                        false,
                                                        0,
                                                        {"MULTIPLE_VALUES"}}),
                         [](const ::testing::TestParamInfo<BusinessCase>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------
// Conditions.

struct AddressCase {
  // Compared with the street and the locality: a part that the title already contains need not be
  // named again in the prompt.
  std::string title;
  std::string street;
  std::string locality;
  std::vector<std::string> conditions;
};

class BusinessAddressConditionTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BusinessAddressConditionTest, NamesWhatTheTitleLacks) {
  const AddressCase& c = GetParam();
  Request request;
  request.status()->set_call_contact_server_tts_status(Status::SUPPORTED);
  request.params.tts_modality = volumbrex::TextToSpeechModality::EYES_FREE;
  orvun::ActionV2 previous = PreviousBusinessCall(1);
  // Replaces the title that PreviousBusinessCall wrote and adds the address. It edits the previous
  // turn in place, so it has to happen before the action is constructed from it.
  orvun::VimbaryLocalResult* result =
      previous.MutableExtension(orvun::ModularAction::modular_action)
          ->mutable_argument(0)
          ->MutableExtension(orvun::LocationArgument::location_argument)
          ->mutable_value()
          ->mutable_local_result(0);
  result->set_title(c.title);
  result->set_street_name(c.street);
  result->set_locality_name(c.locality);
  CallAction action(&request.params, nullptr, &previous);
  action.ApplyParses(FollowOn(kBusinessFollowOn), nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Conditions(*built), c.conditions);
  // Eyes-free with its own dialog: the server decides the interaction.
  EXPECT_FALSE(built->interaction_info().client_should_decide_interaction());
}

// A part is named only when it is set and the title lacks it. "Pizza Springfield" with Main St and
// Springfield lacks only the street, which gives CALL_BUSINESS_WITH_STREET; "Pizza" alone lacks
// both. In the last case the title has the street and the locality is empty, so there is nothing
// to add. An empty part must be left out, or the prompt would announce an address that is not
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusinessAddressConditionTest,
    ::testing::Values(
        AddressCase{"Pizza Main St Springfield", "Main St", "Springfield", {}},
        AddressCase{"Pizza", "", "", {}},
        AddressCase{"Pizza", "Main St", "Springfield", {"CALL_BUSINESS_WITH_STREET_AND_LOCALITY"}},
        AddressCase{"Pizza Springfield", "Main St", "Springfield", {"CALL_BUSINESS_WITH_STREET"}},
        AddressCase{"Pizza Main St", "Main St", "Springfield", {"CALL_BUSINESS_WITH_LOCALITY"}},
        AddressCase{"Pizza Main St", "Main St", "", {}}));

TEST(CallConditionTest, ContactConditionsInOrder) {
  Request request;
  request.status()->set_use_communication_modal_state_prompts_status(Status::SUPPORTED);
  request.input.set_enable_relationship_prompt_attempt_starts_from_zero(true);
  const Interpretation interpretation =
      CallInterpretation(R"pb(recipient { raw_text: "john" }
                              phone_type { raw_text: "Work" normalized_text: "work" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  // The order is part of the expectation: the vector comparison fails if a condition moves, even
  // when the set of names stays the same.
  EXPECT_EQ(Conditions(*built),
            (std::vector<std::string>{"WITH_GROUNDING", "MODAL_STATE", "QUERY_CONTACT_HAS_TYPE",
                                      "RELATIONSHIP_PROMPTS_START_FROM_ZERO_ATTEMPT"}));
  const auto found = StringFactory(*built).parameters().find("CONTACT_TYPE");
  ASSERT_NE(found, StringFactory(*built).parameters().end());
  // The parse has "Work" as raw text and "work" as normalized text; the lower-case result shows
  // that the parameter is taken from the normalized one.
  EXPECT_EQ(found->second.string_value(), "work");
}

TEST(CallConditionTest, SpokenNumberAsStringArgument) {
  Request request;
  request.status()->set_use_string_argument_for_recipient_status(Status::SUPPORTED);
  const Interpretation interpretation = CallInterpretation(
      R"pb(recipient { raw_text: "650 555 0199" recipient_type: PHONE_NUMBER })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  // The whole list is compared, so a spoken number must not pick up the conditions of a contact
  // call such as QUERY_CONTACT_HAS_TYPE.
  EXPECT_EQ(Conditions(*built), std::vector<std::string>{"USE_STRING_ARGUMENT_FOR_RECIPIENT"});
  // A raw number is dialled as given.
  EXPECT_EQ(Modular(*built)
                .user_intent(0)
                .execute_info(0)
                .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                .data()
                .parameter(0)
                .transformation(),
            orvun::FormattedParameter::NONE);
  // No device-information opt-in for a spoken number.
  EXPECT_EQ(Modular(*built).requirement_size(), 0);
  EXPECT_TRUE(built->interaction_info().execute());
}

struct RedialCase {
  std::string parse;
  std::vector<std::string> conditions;
  // Expected type of the call-log query. The cases pair REDIAL with 1, CALL_BACK with 2, the last
  // missed call with 3 and the last received call with 4.
  int call_log_type;
  bool has_contact_query;
};

class RedialTest : public ::testing::TestWithParam<RedialCase> {};

TEST_P(RedialTest, QueriesTheCallLog) {
  const RedialCase& c = GetParam();
  Request request;
  const Interpretation interpretation = CallInterpretation(c.parse);
  RedialAction action(&request.params, &interpretation, nullptr);
  // Already settled after construction, since neither ApplyParses nor GetActionV2 has run yet.
  EXPECT_EQ(action.action_type(), orvun::REDIAL);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->metadata().action_type(), orvun::REDIAL);
  EXPECT_EQ(Conditions(*built), c.conditions);
  // The query sits in the action's contact reference: a redial names no number itself but
  // describes which entry of the call log to use.
  EXPECT_EQ(action.contact_reference().call_log_query().type(), c.call_log_type);
  EXPECT_EQ(action.contact_reference().has_contact_query(), c.has_contact_query);
  EXPECT_TRUE(built->interaction_info().execute());
  EXPECT_EQ(built->interaction_info().suggested_delay_ms(), 3000);
  EXPECT_FALSE(built->interaction_info().expecting_spoken_response());
}

// The last case repeats CALL_BACK with a recipient. The log type stays 2, a contact query is added
// beside it and REDIAL_HAS_RECIPIENT follows the type condition, so a recipient extends the
// call-log query and does not replace it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedialTest,
    ::testing::Values(
        RedialCase{"redial_type: REDIAL", {"REDIAL_TYPE_REDIAL"}, 1, false},
        RedialCase{"redial_type: CALL_BACK", {"REDIAL_TYPE_CALL_BACK"}, 2, false},
        RedialCase{"redial_type: CALL_LAST_MISSED", {"REDIAL_TYPE_CALL_LAST_MISSED"}, 3, false},
        RedialCase{"redial_type: CALL_LAST_RECEIVED", {"REDIAL_TYPE_CALL_LAST_RECEIVED"}, 4, false},
        RedialCase{R"pb(redial_type: CALL_BACK
                        recipient { raw_text: "john" })pb",
                   {"REDIAL_TYPE_CALL_BACK", "REDIAL_HAS_RECIPIENT"},
                   2,
                   true}));

// ---------------------------------------------------------------------------------------
// The first turn's interaction info.

struct DelayCase {
  // Separates a delay that was never set from one set to 0: the first must give the default of
  // 3000 ms, the second no delay at all.
  bool set;
  int32_t delay;
  int32_t expected;
};

class CallDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(CallDelayTest, NegativeDelaysReadAsZero) {
  const DelayCase& c = GetParam();
  Request request;
  // Leaves the field unset when the case says so. Writing the 0 of the first case here would mark
  // the field as present and change the expected result from 3000 to 0.
  if (c.set) request.input.set_call_action_suggested_execution_delay_ms(c.delay);
  const Interpretation interpretation = CallInterpretation(R"pb(recipient { raw_text: "john" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(built->interaction_info().execute());
  EXPECT_EQ(built->interaction_info().suggested_delay_ms(), c.expected);
  EXPECT_FALSE(built->interaction_info().is_follow_on());
}

// The smallest int32 value is included because it has no positive counterpart: code that negated
// the delay or took its absolute value would overflow, while a plain lower limit of 0 handles it
// like -1.
INSTANTIATE_TEST_SUITE_P(Cases, CallDelayTest,
                         ::testing::Values(DelayCase{false, 0, 3000}, DelayCase{true, 0, 0},
                                           DelayCase{true, 1500, 1500}, DelayCase{true, -1, 0},
                                           DelayCase{true, std::numeric_limits<int32_t>::min(),
                                                     0}));

TEST(CallActionTest, DebugTextMasksTheName) {
  Request request;
  const Interpretation interpretation = CallInterpretation(R"pb(recipient { raw_text: "john" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::string debug;
  // The built action is dropped at once, since only the log matters here. The assertion makes sure
  // that the log comes from a complete build.
  ASSERT_NE(action.GetActionV2(&debug), nullptr);
  // The mask gives the length and not the text: "john" has four letters, hence 4 bytes.
  EXPECT_NE(debug.find("contact_reference name [4 bytes]\n"), std::string::npos) << debug;
  // Searches the entire log, so any other step that printed the recipient's name during the build
  // would fail the test as well.
  EXPECT_EQ(debug.find("john"), std::string::npos) << debug;
}

TEST(CallActionTest, FillModularActionRunsOnce) {
  Request request;
  const Interpretation interpretation = CallInterpretation(R"pb(recipient { raw_text: "john" })pb");
  CallAction action(&request.params, &interpretation, nullptr);
  std::string debug;
  // Gives the action a reason to fill itself before GetActionV2 runs. The CANCEL delta brings no
  // recipient of its own, so it adds no second contact to resolve.
  action.ApplyParses(FollowOn(R"pb(delta { delta_type: CANCEL })pb"), &debug);
  ASSERT_NE(action.GetActionV2(&debug), nullptr);
  // The first recipient was resolved once: a second fill would log its type again.
  size_t count = 0;
  // Counts how often the text occurs. Moving on by one character is enough to get past each match,
  // and no match is counted twice because the text cannot overlap itself: its only line break is
  // at the end.
  for (size_t at = debug.find("Get phone call action type 10.\n"); at != std::string::npos;
       at = debug.find("Get phone call action type 10.\n", at + 1)) {
    ++count;
  }
  // Once by the fill, once by GetActionV2Impl's own look-up.
  EXPECT_EQ(count, 2u) << debug;
}

}  // namespace
}  // namespace actions
}  // namespace quality
