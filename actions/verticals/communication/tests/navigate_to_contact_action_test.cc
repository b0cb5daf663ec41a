/*
 * Drives the contact navigation action through first turns and follow-on turns and checks its
 * addresses, flags, log texts and built proto. Follow-on tests give the constructor a previous
 * ActionV2, then pass an analyzer response to ApplyParses. The outcome is read from the contact
 * reference and the reprompt count, because ApplyParses returns true for refused answers too. A
 * list selection also depends on the items presented in the request's dialog state, which the test
 * fills in before it creates the action. First-turn tests pass an interpretation instead and call
 * GetActionV2 directly.
 */
#include "actions/verticals/communication/navigate_to_contact_action.h"

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::actions_verticals_testing::CommunicationFollowOn;
using ::actions_verticals_testing::RequestContext;
using ::nlp_semantic_parsing::AnalyzerResponse;
using ::nlp_semantic_parsing::models::dialog_core::DialogCore;

// Sam with three addresses, and a second candidate when `two_candidates`.
orvun::ActionV2 PreviousNavigation(bool two_candidates, bool typed = false) {
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::NAVIGATE_TO_CONTACT);
  previous.mutable_metadata()->set_parsed_language("en-US");
  orvun::Argument* argument =
      previous.MutableExtension(orvun::ModularAction::modular_action)->add_argument();
  // Id 1 is the argument that carries the contact; the Android intent checked at the end of the
  // file refers to its address by the same id.
  argument->set_id(1);
  argument->set_purpose(2);
  orvun::ContactReference* reference =
      argument->MutableExtension(orvun::ContactArgument::contact_argument)->mutable_value();
  *reference = ParseTextProto<orvun::ContactReference>(R"pb(
    name: "sam"
    contact_information {
      display_name: "Sam Lee"
      postal_address {
        value { address: "1 Elm St" }
        contact_type { type: HOME }
      }
      postal_address {
        value { address: "2 Oak Ave" }
        contact_type { type: WORK }
      }
      postal_address {
        value { address: "3 Pine Rd" }
        contact_type { type: OTHER }
      }
    }
  )pb");
  // Unless `typed` is set, the three addresses lose their contact types, so a selection can tell
  // them apart by their text alone. The delta tests keep the types because one of them selects by
  // "work".
  if (!typed) {
    for (auto& address : *reference->mutable_contact_information(0)->mutable_postal_address()) {
      address.clear_contact_type();
    }
  }
  // The second candidate has a name but no postal address. Choosing this person therefore leaves
  // an empty address list, which is how the ordinal case for a person recognizes its success.
  if (two_candidates) reference->add_contact_information()->set_display_name("Sam Park");
  return previous;
}

// The previous turn offered `items` (in that order) as the list of one user turn field.
void PresentItems(const std::vector<std::string>& items, int fields, RequestContext* request) {
  auto* presented = request->context.mutable_dialog_state()->add_presented_dialog_turn_intents();
  presented->set_dialog_turn_driver(
      quality::dialog_manager::PresentedDialogTurnIntent::ACTION_PROMPT);
  auto* config = presented->mutable_dialog_turn_intent()->MutableExtension(
      quality::dialog_manager::DialogCoreConfig::dialog_core_config);
  // Each field receives the same items. One field is the normal list; two make it unclear which
  // list an offset belongs to, and the selection is refused.
  for (int f = 0; f < fields; ++f) {
    auto* field = config->add_user_turn_field();
    // An item carries its text as a synonym, and that text is what ties an offset back to one of
    // the contact's addresses.
    for (const std::string& item : items) field->add_item()->add_synonym(item);
  }
}

// Builds a response with one parse in the dialog_core domain. An empty text still yields that
// parse and an interpretation, but without the DialogCore extension, so the two kinds of missing
// answer can be tested apart.
AnalyzerResponse ListAnswer(const std::string& dialog_core) {
  AnalyzerResponse response;
  AnalyzerResponse::Parse* parse = response.add_parse();
  parse->mutable_identifiers()->set_domain("dialog_core");
  Interpretation* interpretation = parse->mutable_interpretation_list()->add_interpretation();
  if (!dialog_core.empty()) {
    *interpretation->MutableExtension(DialogCore::dialog_core) =
        ParseTextProto<DialogCore>(dialog_core);
  } else {
    // Sets an ordinary field and leaves the extension absent, so the lookup gets past the domain
    // check and stops at the extension check.
    interpretation->set_none(false);
  }
  return response;
}

// Flattens the addresses of the candidates into one list in stored order. Candidate borders are
// lost, and a candidate without an address adds nothing.
std::vector<std::string> Addresses(const NavigateToContactAction& action) {
  std::vector<std::string> addresses;
  for (const auto& candidate : action.contact_reference().contact_information()) {
    for (const auto& address : candidate.postal_address()) {
      addresses.push_back(address.value().address());
    }
  }
  return addresses;
}

constexpr char kSelect[] = "type: LIST_SELECTION_ANSWER selection { offset: %d }";

std::string Select(int offset) {
  char text[80];
  // The fixed part of the format is 50 characters and an int takes at most 11, so with the
  // terminator 62 bytes are needed and the buffer of 80 can't cut the text.
  snprintf(text, sizeof(text), kSelect, offset);
  return text;
}

// The cases below fill this struct by position, so a new field belongs at the end or each case has
// to be adapted. `selected` has no default and must be given.
struct SelectCase {
  std::string name;
  std::string answer;  // dialog-core text; "-" for no dialog-core parse
  int fields = 1;
  bool two_candidates = false;
  bool selected;
  std::vector<std::string> addresses;
  std::string log;  // after the signature; empty: no log line
};

class SelectContactAddressTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectContactAddressTest, KeepsTheAnsweredAddress) {
  const SelectCase& c = GetParam();
  RequestContext request;
  // The list was offered in another order than the candidate's: the text decides.
  PresentItems({"3 Pine Rd", "2 Oak Ave", "1 Elm St"}, c.fields, &request);
  orvun::ActionV2 previous = PreviousNavigation(c.two_candidates);
  // The null interpretation together with a previous action makes this a follow-on turn, whose
  // contact comes from `previous`.
  NavigateToContactAction action(&request.params, nullptr, &previous);
  std::string debug;
  // "-" gives a response with no parse at all, while an empty answer goes through ListAnswer and
  // gives a parse without the extension. The two end in different log lines.
  const AnalyzerResponse response = c.answer == "-" ? AnalyzerResponse() : ListAnswer(c.answer);
  // True even for a refused selection: the answer counts as handled, and the refusal shows in the
  // reprompt count and in the untouched address list.
  EXPECT_TRUE(action.ApplyParses(response, &debug));
  EXPECT_EQ(Addresses(action), c.addresses);
  if (!c.log.empty()) {
    // The log line begins with the full signature of SelectContactAddress as text. Changing its
    // parameters or its class changes that prefix, and this string has to follow.
    EXPECT_NE(debug.find("bool quality::actions::NavigateToContactAction::SelectContactAddress("
                         "const nlp_semantic_parsing::AnalyzerResponse &, string *): " +
                         c.log + "\n"),
              std::string::npos)
        << debug;
  }
  // A refused selection plans a reprompt.
  EXPECT_EQ(action.reprompt_count(), c.selected ? 0 : 1);
}

// The candidate's own order, not the offered one. A refused selection must leave the three
// addresses exactly like this.
const std::vector<std::string> kAll = {"1 Elm St", "2 Oak Ave", "3 Pine Rd"};

// Offsets count from 0 in the offered order: 0 is "3 Pine Rd", although that address is the
// contact's third. With three items the valid offsets are 0 to 2, so 3 and -1 are both refused.
// The case without an offset is refused as well but names no log text, so only its state is
// checked. Case names become part of the test names and must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectContactAddressTest,
    ::testing::Values(
        SelectCase{"FirstItem", Select(0), 1, false, true, {"3 Pine Rd"}, ""},
        SelectCase{"SecondItemMatchedByText", Select(1), 1, false, true, {"2 Oak Ave"}, ""},
        SelectCase{"LastItem", Select(2), 1, false, true, {"1 Elm St"}, ""},
        SelectCase{"OffsetEqualToTheCount", Select(3), 1, false, false, kAll,
                   "The item size is smaller than selected offset."},
        SelectCase{"NegativeOffset", Select(-1), 1, false, false, kAll,
                   "The item size is smaller than selected offset."},
        SelectCase{"NoOffset", "type: LIST_SELECTION_ANSWER selection {}", 1, false, false, kAll,
                   ""},
        SelectCase{"TwoFields", Select(0), 2, false, false, kAll,
                   "One user turn feature expected but found %d feature(s),2"},
        SelectCase{"TwoCandidates", Select(0), 1, true, false, kAll,
                   "Not doing address selection because we don't have a single contact to select "
                   "from."},
        SelectCase{"NoDialogCoreParse", "-", 1, false, false, kAll,
                   "There is no interpretation from dialog_core domain."},
        SelectCase{"NoDialogCoreExtension", "", 1, false, false, kAll,
                   "Interpretation has no DialogCore extension."},
        SelectCase{"NotAListAnswer", "type: YES_OR_NO_ANSWER is_yes: true", 1, false, false, kAll,
                   "Interpretation has no DialogCore extension for list selection"}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return info.param.name; });

Interpretation DialogInterpretation(const std::string& dialog) {
  Interpretation interpretation;
  *interpretation.MutableExtension(
      NavigateToContactAction::CommunicationDialog::communication_dialog) =
      ParseTextProto<NavigateToContactAction::CommunicationDialog>(dialog);
  return interpretation;
}

// `applied` means that the delta was accepted, not that the action runs: a cancel is applied with
// `execute` false, and so is the choice of a person who has no address yet.
struct NavigateDeltaCase {
  std::string name;
  std::string dialog;
  bool two_candidates;
  bool applied;
  std::vector<std::string> addresses;
  bool execute = false;
  bool cancel = false;
  std::string log = "";
};

class NavigateDeltaTest : public ::testing::TestWithParam<NavigateDeltaCase> {};

TEST_P(NavigateDeltaTest, AppliesOrReprompts) {
  const NavigateDeltaCase& c = GetParam();
  RequestContext request;
  // Typed addresses are needed here, since the spoken "work" can match only through the contact
  // type.
  orvun::ActionV2 previous = PreviousNavigation(c.two_candidates, /*typed=*/true);
  NavigateToContactAction action(&request.params, nullptr, &previous);
  std::string debug;
  EXPECT_TRUE(action.ApplyParses(CommunicationFollowOn(DialogInterpretation(c.dialog)), &debug));
  // This line is logged before the outcome is known, so it's expected for refused deltas too.
  EXPECT_NE(debug.find("Applying CallDelta\n"), std::string::npos);
  // An empty log is found at position 0, so a case without a log text passes this check whatever
  // was logged.
  EXPECT_NE(debug.find(c.log), std::string::npos) << debug;
  EXPECT_EQ(action.reprompt_count(), c.applied ? 0 : 1);
  EXPECT_EQ(Addresses(action), c.addresses);
  EXPECT_EQ(action.execute(), c.execute);
  EXPECT_EQ(action.cancel(), c.cancel);
}

// Ordinals count from 1, unlike the list offsets above: ordinal 3 is "3 Pine Rd", and ordinal 2
// for the recipient is Sam Park, whose address list is empty. Narrowing to one address also sets
// `execute`. The refused deltas log their size, 2 bytes with delta_type alone and 4 with is_yes
// added.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigateDeltaTest,
    ::testing::Values(
        NavigateDeltaCase{"SelectWork",
                  R"pb(phone_type { raw_text: "work" }
                       delta { delta_type: SELECT field_type: PHONE_TYPE })pb",
                  false,
                  true,
                  {"2 Oak Ave"},
                  true},
        NavigateDeltaCase{"OrdinalAddress",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: PHONE_TYPE ordinal: 3 })pb",
                  false,
                  true,
                  {"3 Pine Rd"},
                  true},
        NavigateDeltaCase{"OrdinalPerson",
                  R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: RECIPIENT ordinal: 2 })pb",
                  true,
                  true,
                  {}},
        NavigateDeltaCase{"Cancel", R"pb(delta { delta_type: CANCEL })pb", false, true, kAll, false, true},
        NavigateDeltaCase{"YesWithoutPendingConfirmation",
                  R"pb(delta { delta_type: YES_OR_NO is_yes: true })pb", false, false, kAll, false,
                  false, "Failed to apply delta: YES_OR_NO (4 bytes)\n"},
        NavigateDeltaCase{"Append", R"pb(delta { delta_type: APPEND })pb", false, false, kAll, false, false,
                  "Unsupported DeltaType: APPEND (2 bytes)\n"}),
    [](const ::testing::TestParamInfo<NavigateDeltaCase>& info) { return info.param.name; });

// mutable_destination() creates the destination even when the text is empty. TravelTo("") is thus
// a travel request with a blank destination, not one without the field.
Interpretation TravelTo(const std::string& destination) {
  Interpretation interpretation;
  *interpretation.MutableExtension(nlp_semantic_parsing::local::TravelAction::travel_action)
       ->mutable_destination() = ParseTextProto<nlp_semantic_parsing::local::Location>(destination);
  return interpretation;
}

TEST(NavigateToContactActionTest, FirstTurnWithOnlyAContactTypeIsReady) {
  RequestContext request;
  const Interpretation home = TravelTo(
      R"pb(contact_location { contact_type { raw_text: "home" normalized_text: "home" } })pb");
  // The last argument is null because a first turn has no previous action.
  NavigateToContactAction action(&request.params, &home, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  // A type alone is enough for readiness: "home" without a name becomes a query for contacts that
  // have such an address, as the condition and parameter below show.
  EXPECT_TRUE(action.contact_ready());
  EXPECT_EQ(built->metadata().action_type(), orvun::NAVIGATE_TO_CONTACT);
  const auto& input =
      built->GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
  // ASSERT guards the index below; condition(0) on an empty list would be out of range.
  ASSERT_EQ(input.condition_size(), 1);
  EXPECT_EQ(input.condition(0), "QUERY_CONTACT_HAS_TYPE");
  EXPECT_EQ(input.parameters().at("CONTACT_TYPE").string_value(), "home");

  // Without a contact or a type nothing is built.
  const Interpretation nowhere = TravelTo("");
  NavigateToContactAction empty(&request.params, &nowhere, nullptr);
  EXPECT_EQ(empty.GetActionV2(nullptr), nullptr);
}

TEST(NavigateToContactActionTest, UserIntentAndArgument) {
  RequestContext request;
  const Interpretation sam = TravelTo(R"pb(contact_location { contact { raw_text: "Sam" } })pb");
  NavigateToContactAction action(&request.params, &sam, nullptr);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_EQ(modular.ve_ui_type(), 16919);
  ASSERT_EQ(modular.argument_size(), 1);
  EXPECT_EQ(modular.argument(0).id(), 1);
  const std::vector<orvun::UserIntent> intents = action.GetUserIntents();
  ASSERT_EQ(intents.size(), 1u);
  // A reference into `intents`, which is why the returned vector is held in a local for the rest
  // of the test.
  const orvun::UserIntent& intent = intents[0];
  EXPECT_EQ(intent.title().string_value_l10n().id(), 1193);
  EXPECT_EQ(intent.service_selection_title().string_value_l10n().id(), 1194);
  EXPECT_EQ(intent.android_preferred_app_info().sticky_app_key(), "Navigate");
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::IMPLICIT);
  const orvun::ExecutionInfo& execute = intent.execute_info(0);
  EXPECT_EQ(execute.label().string_value_l10n().id(), 1200);
  EXPECT_EQ(execute.ve_ui_type(), 15118);
  EXPECT_EQ(execute.built_in_icon(), orvun::NAVIGATION_ICON);
  // Compared as one exact text, so field order and spacing count. The placeholder %1$s is filled
  // from the parameter list, whose single entry takes argument 1 and turns the contact into its
  // postal address; the id must agree with the argument checked above.
  EXPECT_EQ(
      execute.GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
          .ShortDebugString(),
      R"(action: "android.intent.action.VIEW" data { string_value: "zarnex.navigation:q=%1$s" )"
      R"(parameter { argument_id: 1 transformation: CONTACT_POSTAL_ADDRESS } })");
  // The prober intent has its query written out and already encoded, with no placeholder, so it
  // doesn't depend on the contact of the request.
  EXPECT_EQ(execute.GetExtension(orvun::AndroidIntentExecutionInfo::android_prober_intent_info)
                .data()
                .string_value(),
            "zarnex.navigation:q=1234+5th+Str.");
  EXPECT_EQ(intent.edit_info(0).label().string_value_l10n().id(), 513);
  EXPECT_EQ(intent.canceled().primary_execution_info(0).label().string_value_l10n().id(), 1192);
  EXPECT_EQ(intent.canceled().prompt(0).display_prompt().string_value_l10n().id(), 708);
  EXPECT_EQ(intent.error().primary_execution_info(0).label().string_value_l10n().id(), 514);
}

}  // namespace
}  // namespace actions
}  // namespace quality
