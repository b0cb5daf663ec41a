// Call dialogs over several turns, as the app drives them, in each locale of the message
// map: the call action is built each turn from the previous turn's ActionV2, applies the
// follow-on parse, and its localized ActionV2 goes back through a serialize and parse with
// the client's contact answers and the presented dialog turn intent. Business calls start
// from a business call the client holds, whose places the client's local search fills.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/call_action.h"
#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace actions_verticals_testing {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::actions::CallAction;
using ::quality::actions::RedialAction;
using Status = ::volumbrex::AndroidNativeActionStatus;

// Wraps a text-form call parse in the extension CallAction reads, so a test writes only the call's
// own fields. It serves both as a first turn's interpretation and, through FollowOn, as a later
// answer.
quality::actions::Interpretation CallInterpretation(const std::string& call_parse) {
  quality::actions::Interpretation interpretation;
  *interpretation.MutableExtension(CallAction::CallParse::call_action) =
      ParseTextProto<CallAction::CallParse>(call_parse);
  return interpretation;
}

nlp_semantic_parsing::AnalyzerResponse FollowOn(const std::string& call_parse) {
  return CommunicationFollowOn(CallInterpretation(call_parse));
}

// Returns a reference into `result`, so the result has to outlive it; the tests keep Run's return
// value in a named local for this reason.
const orvun::ModularAction& ModularOfCall(const ContactTurnResult& result) {
  return result.action.GetExtension(orvun::ModularAction::modular_action);
}

// The tests read the prompt's resource key and conditions from here. These are identifiers and not
// wording, so one expectation serves all the locales.
const orvun::StringFactoryInput& StringFactory(const ContactTurnResult& result) {
  return result.action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
}

// An action without the string factory extension reads as a default message with no conditions, so
// a negative check passes for it as well.
bool HasCondition(const ContactTurnResult& result, const std::string& condition) {
  const auto& conditions = StringFactory(result).condition();
  return std::find(conditions.begin(), conditions.end(), condition) != conditions.end();
}

// The business call the client holds before the offline dialog takes over, as it is built
// for the default modality (the client decides): its location argument asks the client's
// local search for `query` and holds no result yet.
orvun::ActionV2 BusinessCallAwaitingLocalSearch(const std::string& query) {
  orvun::ActionV2 action;
  action.mutable_metadata()->set_action_type(orvun::PHONE_CALL_BUSINESS);
  action.mutable_interaction_info()->set_client_should_decide_interaction(true);
  orvun::Argument* argument =
      action.MutableExtension(orvun::ModularAction::modular_action)->add_argument();
  argument->set_id(1);
  // Purpose 9 marks the business location argument: the driver puts local search results there,
  // and LocalResultsOf looks for it.
  argument->set_purpose(9);
  argument->set_ve_ui_type(7613);
  argument->MutableExtension(orvun::LocationArgument::location_argument)->set_query(query);
  return action;
}

// The street and locality may be empty strings, as in the driver's own test at the end; the phone
// number is what a business call dials.
orvun::VimbaryLocalResult LocalResult(const std::string& title, const std::string& street,
                                      const std::string& locality, const std::string& phone) {
  orvun::VimbaryLocalResult result;
  result.set_title(title);
  result.set_street_name(street);
  result.set_locality_name(locality);
  result.set_phone_number(phone);
  return result;
}

// The user asks again for the business, with no delta: the call re-resolves its recipient.
nlp_semantic_parsing::AnalyzerResponse BusinessRequest() {
  return FollowOn(R"pb(recipient { raw_text: "pizza roma" recipient_type: BUSINESS })pb");
}

const orvun::VimbaryLocalResults& LocalResultsOf(const ContactTurnResult& result) {
  const orvun::ModularAction& modular = ModularOfCall(result);
  // Gives the function something to refer to when there is no business argument. It is allocated
  // once and never destroyed, so the reference stays valid for the whole run.
  static const orvun::VimbaryLocalResults* const kNone = new orvun::VimbaryLocalResults();
  // Exactly one argument is required. An action that gained a second one would read as holding no
  // places, and the size checks in the tests would then fail.
  if (modular.argument_size() != 1 || modular.argument(0).purpose() != 9) return *kNone;
  return modular.argument(0).GetExtension(orvun::LocationArgument::location_argument).value();
}

// Each test runs once per locale, the test parameter, on an address book and a text table loaded
// for that run. Turn supplies the flags a request needs and Run the checks common to the calls, so
// a test spells out only the answers and what they change.
class CallDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
    texts_ = LocaleTexts(GetParam());
    // operator[] adds an empty text for a name the table lacks, so a missing table or line fails
    // here. Without this loop a later comparison could pass by matching one empty string with
    // another.
    for (const char* name : {"CALL_BUTTON_LABEL", "CALL_CONTACT_SERVICE_SELECTION_TITLE",
                             "CALL_BUSINESS_SERVICE_SELECTION_TITLE", "CALL_LABELED_RECIPIENT",
                             "CALL_DONE_SARNITH", "CALL_CANCELED_TTS"}) {
      ASSERT_FALSE(texts_[name].empty()) << name;
    }
  }

  ContactDialogOptions Options() const {
    ContactDialogOptions options;
    options.locale = GetParam();
    return options;
  }

  // A turn with the call's own dialog on and the follow-on interaction info of every call
  // type asked for.
  ActionTurn Turn() const {
    ActionTurn turn;
    turn.input.mutable_android_native_action_status()->set_call_contact_server_tts_status(
        Status::SUPPORTED);
    // The input belongs to one request, so these flags have to be set again on each turn; the
    // driver itself adds only enable_follow_on_actions and the device type.
    for (int type : {orvun::PHONE_CALL_CONTACT, orvun::PHONE_CALL_NUMBER, orvun::REDIAL,
                     orvun::PHONE_CALL_BUSINESS}) {
      (*turn.input.mutable_action_type_params())[type].set_ebbmoor_enabled(true);
    }
    return turn;
  }

  // Runs a turn and checks the localized texts every call carries; `title` names the
  // service-selection title of the call's kind.
  ContactTurnResult Run(ContactDialogDriver* driver, const ActionTurn& turn,
                        const ActionMaker& make = MakeActionOf<CallAction>(),
                        const std::string& title = "CALL_CONTACT_SERVICE_SELECTION_TITLE") {
    util::StatusOr<ContactTurnResult> result = driver->RunActionTurn(turn, make);
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    // ASSERT macros need a void function, so the failure is recorded above and an empty result is
    // returned. Leaving here also keeps user_intent(0) from being read on an action that was not
    // built.
    if (!result.ok()) return ContactTurnResult();
    const orvun::UserIntent& intent = ModularOfCall(result.value()).user_intent(0);
    // Localized texts are compared on each turn that goes through Run, so a turn whose own checks
    // look only at keys still shows that its ActionV2 was localized.
    EXPECT_EQ(intent.execute_info(0).label().string_value(), texts_["CALL_BUTTON_LABEL"]);
    EXPECT_EQ(intent.service_selection_title().string_value(), texts_[title]);
    EXPECT_EQ(intent.done().prompt(0).display_prompt().string_value(), texts_["CALL_DONE_SARNITH"]);
    EXPECT_EQ(intent.canceled().prompt(0).vocalized_prompt().string_value(),
              texts_["CALL_CANCELED_TTS"]);
    return result.value();
  }

  // The user cancels: the call stops and takes the cancel prompt.
  void ExpectCancelEndsTheCall(ContactDialogDriver* driver) {
    ActionTurn no = Turn();
    no.follow_on = FollowOn(R"pb(delta { delta_type: CANCEL })pb");
    // Run is called with its default title, so the canceled action is checked against the contact
    // selection title also when the dialog before it was a business call.
    const ContactTurnResult canceled = Run(driver, no);
    EXPECT_TRUE(canceled.action.interaction_info().cancel());
    // Checked beside cancel(), which alone would not show that the call is no longer meant to run.
    EXPECT_FALSE(canceled.action.interaction_info().execute());
    EXPECT_EQ(StringFactory(canceled).resource_set_key().key(),
              orvun::ResourceSetKey::ACTION_CANCELED);
  }

  orvun::ContactReference book_;
  std::map<std::string, std::string> texts_;
};

// Four turns narrow one recipient: a name, two people, one person whose number is open, one
// number. Each turn sends just its own answer; what was settled earlier comes back in the previous
// ActionV2 that the driver holds.
TEST_P(CallDialogTest, JohnThenWhichJohnThenWhichNumber) {
  ContactDialogDriver driver(book_, Options());
  ActionTurn first = Turn();
  first.interpretation = CallInterpretation(R"pb(recipient { raw_text: "John" })pb");
  const ContactTurnResult asked = Run(&driver, first);
  EXPECT_EQ(asked.action.metadata().action_type(), orvun::PHONE_CALL_CONTACT);
  // Expected only while the look-up is outstanding; the next turn, which brings the entries,
  // expects the condition gone.
  EXPECT_TRUE(HasCondition(asked, "WITH_GROUNDING"));
  // The client looks the name up and decides.
  EXPECT_TRUE(asked.action.interaction_info().client_should_decide_interaction());
  // The contact frame is exclusive while the recipient is open. The last turn expects no exclusive
  // frame, since nothing is left to ask.
  EXPECT_EQ(asked.frame_set.exclusive_frame_id(), "contact");
  EXPECT_EQ(asked.action.interaction_info().prompted_field(), 2);

  ActionTurn people_turn = Turn();  // the look-up found both Johns
  // There is no follow-on parse on this turn. The entries are its only news, and the driver puts
  // them into the held action's contact argument before the new action is built.
  people_turn.client.client_entries = {"john-doe", "john-smith"};
  const ContactTurnResult people = Run(&driver, people_turn);
  EXPECT_FALSE(HasCondition(people, "WITH_GROUNDING"));
  EXPECT_EQ(StringFactory(people).resource_set_key().key(),
            orvun::ResourceSetKey::RECIPIENT_DISAMBIGUATE_NAME);
  // Two entries went in, so the prompt has to be one meant for a list of at least two.
  EXPECT_EQ(StringFactory(people).resource_set_key().minimum_number_of_items(), 2);
  EXPECT_EQ(people.frame_set.exclusive_frame_id(), "contact");
  EXPECT_TRUE(people.action.interaction_info().is_follow_on());

  ActionTurn second = Turn();
  // The ordinal counts from 1 in the order of client_entries: with {john-doe, john-smith}, 2 picks
  // John Smith, as checked below.
  second.follow_on =
      FollowOn(R"pb(delta { delta_type: SET_FROM_ORDINAL field_type: RECIPIENT ordinal: 2 })pb");
  const ContactTurnResult types = Run(&driver, second);
  EXPECT_NE(types.debug.find("ApplyParses on CallAction resulted in updated Action.\n"),
            std::string::npos);
  // One person is left but the number is still open, so the question moves on from names to
  // endpoint types.
  EXPECT_EQ(StringFactory(types).resource_set_key().key(),
            orvun::ResourceSetKey::RECIPIENT_DISAMBIGUATE_ENDPOINT_TYPE);
  const orvun::ContactReference& smith =
      ModularOfCall(types).argument(0).GetExtension(orvun::ContactArgument::contact_argument).value();
  // Fatal, because the next line reads entry 0 and may not do so on an empty list.
  ASSERT_EQ(smith.contact_information_size(), 1);
  EXPECT_EQ(smith.contact_information(0).display_name(), "John Smith");

  ActionTurn work = Turn();
  // The delay belongs to this request and is expected back unchanged as 1200. A business call
  // given the same 1200 expects 3000 instead.
  work.input.set_call_action_suggested_execution_delay_ms(1200);
  // The delta names the field being answered, PHONE_TYPE, and the raw text "work" is matched
  // against the endpoint types of the person already chosen.
  work.follow_on = FollowOn(R"pb(phone_type { raw_text: "work" }
                                 delta { delta_type: SELECT field_type: PHONE_TYPE })pb");
  const ContactTurnResult done = Run(&driver, work);
  EXPECT_EQ(StringFactory(done).resource_set_key().key(), orvun::ResourceSetKey::ACTION_PERFORM);
  EXPECT_TRUE(done.action.interaction_info().execute());
  EXPECT_FALSE(done.action.interaction_info().expecting_spoken_response());
  EXPECT_EQ(done.action.interaction_info().suggested_delay_ms(), 1200);
  EXPECT_FALSE(done.frame_set.has_exclusive_frame_id());
  const orvun::ContactReference& number =
      ModularOfCall(done).argument(0).GetExtension(orvun::ContactArgument::contact_argument).value();
  ASSERT_EQ(number.contact_information_size(), 1);
  // The contact argument has to be cut down to one person with one number, so that the client has
  // nothing left to choose before it dials.
  ASSERT_EQ(number.contact_information(0).phone_number_size(), 1);
  EXPECT_EQ(number.contact_information(0).phone_number(0).value(), "(650) 555-0102");
}

TEST_P(CallDialogTest, SpeakerphoneIsGatedByItsStatus) {
  ContactDialogDriver refused(book_, Options());
  ActionTurn turn = Turn();
  turn.interpretation = CallInterpretation(R"pb(on_speakerphone: true
                                                recipient { raw_text: "John" })pb");
  // Calls the driver directly, since Run would report the expected error as a test failure.
  util::StatusOr<ContactTurnResult> none = refused.RunActionTurn(turn, MakeActionOf<CallAction>());
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.status().ToString().find("Call on speakerphone action not supported."),
            std::string::npos);

  // A new driver starts this dialog from nothing, apart from the refused one. The same turn is
  // reused with only the status added, so the status alone accounts for the different outcome.
  ContactDialogDriver driver(book_, Options());
  turn.input.mutable_android_native_action_status()->set_call_on_speakerphone_status(
      Status::SUPPORTED);
  const ContactTurnResult asked = Run(&driver, turn);
  EXPECT_TRUE(HasCondition(asked, "CALL_ON_SPEAKERPHONE"));
  EXPECT_EQ(ModularOfCall(asked).user_intent(0).execute_info(0).ve_ui_type(), 11876);

  // The choice travels with the action: the next turn still calls on the speakerphone.
  ActionTurn next = Turn();
  // The status is a flag of the request and is needed again. This turn's parse says nothing of the
  // speakerphone, so the choice can only have come from the previous action.
  next.input.mutable_android_native_action_status()->set_call_on_speakerphone_status(
      Status::SUPPORTED);
  next.client.client_entries = {"john-doe"};
  const ContactTurnResult follow_on = Run(&driver, next);
  EXPECT_TRUE(HasCondition(follow_on, "CALL_ON_SPEAKERPHONE"));
  EXPECT_TRUE(follow_on.action.metadata()
                  .server_info_placeholder()
                  .client_circulated_data()
                  .call_action_data()
                  .is_call_on_speakerphone());
}

TEST_P(CallDialogTest, RedialAndCallBackWithoutRecipient) {
  // Each parse is paired with the condition it has to raise, and each pair gets its own driver, so
  // the second redial does not become a follow-on to the first.
  for (const auto& [parse, condition] : std::vector<std::pair<std::string, std::string>>{
           {"redial_type: REDIAL", "REDIAL_TYPE_REDIAL"},
           {"redial_type: CALL_BACK", "REDIAL_TYPE_CALL_BACK"}}) {
    ContactDialogDriver driver(book_, Options());
    ActionTurn turn = Turn();
    turn.interpretation = CallInterpretation(parse);
    // RedialAction passes through the same checks in Run, so it has to carry the same button
    // label, selection title, done text and cancel text as a contact call.
    const ContactTurnResult result = Run(&driver, turn, MakeActionOf<RedialAction>());
    EXPECT_EQ(result.action.metadata().action_type(), orvun::REDIAL);
    EXPECT_TRUE(HasCondition(result, condition));
    EXPECT_FALSE(HasCondition(result, "REDIAL_HAS_RECIPIENT"));
    // No recipient has to be resolved, so the action executes on its first turn.
    EXPECT_TRUE(result.action.interaction_info().execute());
    // The turn sets no delay in its input, so the 3000 does not come from the client.
    EXPECT_EQ(result.action.interaction_info().suggested_delay_ms(), 3000);
    const orvun::ContactReference& reference =
        ModularOfCall(result).argument(0).GetExtension(orvun::ContactArgument::contact_argument).value();
    // A redial asks the call log for the latest outbound call, a call back for the latest one
    // without that limit. The log query stands in for the recipient, which is why no contact query
    // is expected beside it.
    EXPECT_EQ(reference.call_log_query().type(), parse == "redial_type: REDIAL"
                                                     ? orvun::CallLogQuery::MOST_RECENT_OUTBOUND
                                                     : orvun::CallLogQuery::MOST_RECENT);
    EXPECT_FALSE(reference.has_contact_query());
  }
}

TEST_P(CallDialogTest, ChoiceByNameThenCancel) {
  ContactDialogDriver driver(book_, Options());
  ActionTurn first = Turn();
  first.interpretation = CallInterpretation(R"pb(recipient { raw_text: "Mom" })pb");
  // The result is not needed: this turn serves to give the driver a previous action, without which
  // the next turn's entries would be refused.
  Run(&driver, first);

  // The look-up found two people; the user names one.
  ActionTurn named = Turn();
  named.client.client_entries = {"mom", "john-doe"};
  // The entries and the answer arrive in the same turn. The driver puts in the entries first, so
  // the action can match the spoken name against a list it has just received. The match is on the
  // display name "Margaret Lee", not on the id "mom" or on the name first asked for.
  named.follow_on = FollowOn(R"pb(recipient { raw_text: "Margaret Lee" }
                                  delta { delta_type: SELECT field_type: RECIPIENT })pb");
  const ContactTurnResult chosen = Run(&driver, named);
  // The message for an answer that matched nothing reads "resulted in NO updated Action", so this
  // shorter text does not match it by accident.
  EXPECT_NE(chosen.debug.find("resulted in updated Action"), std::string::npos) << chosen.debug;
  const orvun::ContactReference& mom =
      ModularOfCall(chosen).argument(0).GetExtension(orvun::ContactArgument::contact_argument).value();
  ASSERT_EQ(mom.contact_information_size(), 1);
  EXPECT_EQ(mom.contact_information(0).display_name(), "Margaret Lee");

  // One person is already chosen here, so this covers a cancel that follows an accepted answer.
  ExpectCancelEndsTheCall(&driver);
}

// The business call the client holds asks its local search; a turn before the search has
// found anything builds no call, and one place found is called at once.
TEST_P(CallDialogTest, BusinessWithOneResultIsCalledAtOnce) {
  // Both modalities go through the same two turns and the same checks; only the last two
  // expectations tell them apart.
  for (const int modality : {0, 3}) {  // default, then CAR
    SCOPED_TRACE(modality);
    ContactDialogDriver driver(book_, Options());
    // Local search results are accepted only into a held business call, so this has to come before
    // the first turn.
    driver.HoldClientAction(BusinessCallAwaitingLocalSearch("pizza roma"));
    ActionTurn early = Turn();
    early.tts_modality = modality;
    early.follow_on = BusinessRequest();
    // The refused turn must leave the held action in place, because the next turn puts the found
    // place into that same action.
    util::StatusOr<ContactTurnResult> none =
        driver.RunActionTurn(early, MakeActionOf<CallAction>());
    ASSERT_FALSE(none.ok());
    // An action that builds nothing comes back as an error holding its debug text, which is how
    // the reason can be checked.
    EXPECT_NE(none.status().ToString().find("Suppressed call-business for no business results.\n"),
              std::string::npos);

    ActionTurn found = Turn();
    found.tts_modality = modality;
    found.input.set_call_action_suggested_execution_delay_ms(1200);
    found.client.client_local_results = {
        LocalResult("Pizza Roma", "Main St", "Springfield", "(650) 555-0180")};
    found.follow_on = BusinessRequest();
    const ContactTurnResult call =
        Run(&driver, found, MakeActionOf<CallAction>(), "CALL_BUSINESS_SERVICE_SELECTION_TITLE");
    EXPECT_EQ(call.action.metadata().action_type(), orvun::PHONE_CALL_BUSINESS);
    EXPECT_EQ(ModularOfCall(call).ve_ui_type(), 7616);
    ASSERT_EQ(LocalResultsOf(call).local_result_size(), 1);
    EXPECT_EQ(LocalResultsOf(call).local_result(0).phone_number(), "(650) 555-0180");
    EXPECT_EQ(StringFactory(call).resource_set_key().key(), orvun::ResourceSetKey::ACTION_PERFORM);
    // One place gives no list to choose from; the test with two places expects this condition to
    // be set.
    EXPECT_FALSE(HasCondition(call, "MULTIPLE_VALUES"));
    // A business call starts after its own fixed delay, not the client's.
    EXPECT_TRUE(call.action.interaction_info().execute());
    EXPECT_EQ(call.action.interaction_info().suggested_delay_ms(), 3000);
    EXPECT_FALSE(ModularOfCall(call).render_info().is_cancelable_by_touch());

    ASSERT_EQ(ModularOfCall(call).user_intent_size(), 1);
    const orvun::UserIntent& intent = ModularOfCall(call).user_intent(0);
    // An implicit confirmation together with auto execution lets the call start without a further
    // answer. With two places both expectations turn round: explicit confirmation and no auto
    // execution.
    EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::IMPLICIT);
    EXPECT_TRUE(intent.execute_info(0).eligible_for_auto_execution());
    // The intent's first parameter is expected to refer to the location's phone number through a
    // transformation, so the number dialed follows the place held in the argument.
    EXPECT_EQ(intent.execute_info(0)
                  .GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
                  .data()
                  .parameter(0)
                  .transformation(),
              orvun::FormattedParameter::LOCATION_PHONE_NUMBER);
    ASSERT_EQ(intent.done().secondary_display_text_size(), 1);
    const orvun::FormattedValue& to = intent.done().secondary_display_text(0);
    // The table's text and its parameter are checked separately: the first depends on the locale,
    // while the title that fills it comes from the place found.
    EXPECT_EQ(to.string_value(), texts_["CALL_LABELED_RECIPIENT"]);
    EXPECT_EQ(to.parameter(0).transformation(), orvun::FormattedParameter::LOCATION_TITLE);

    // Eyes-free, the call's own dialog places it and names what the title leaves out.
    EXPECT_EQ(call.action.interaction_info().client_should_decide_interaction(), modality == 0);
    // For modality 0 the client decides and this condition is absent; for 3 it is the other way
    // round.
    EXPECT_EQ(HasCondition(call, "CALL_BUSINESS_WITH_STREET_AND_LOCALITY"), modality == 3);
  }
}

// Two places found: the call asks the user to choose on the screen. Naming one of them does
// not choose it (the call selects among contacts, not places), so both places stay and the
// reprompts are counted; a cancel ends the dialog.
TEST_P(CallDialogTest, BusinessWithTwoResultsAsksToChoose) {
  ContactDialogDriver driver(book_, Options());
  driver.HoldClientAction(BusinessCallAwaitingLocalSearch("pizza roma"));
  ActionTurn found = Turn();
  // Both titles begin with "Pizza Roma", and the answer given later is the full title of the
  // second. Even so close a match has to leave both places in the list.
  found.client.client_local_results = {
      LocalResult("Pizza Roma", "Main St", "Springfield", "(650) 555-0180"),
      LocalResult("Pizza Roma Express", "Elm St", "Springfield", "(650) 555-0181")};
  found.follow_on = BusinessRequest();
  const ContactTurnResult asked =
      Run(&driver, found, MakeActionOf<CallAction>(), "CALL_BUSINESS_SERVICE_SELECTION_TITLE");
  EXPECT_EQ(asked.action.metadata().action_type(), orvun::PHONE_CALL_BUSINESS);
  EXPECT_EQ(LocalResultsOf(asked).local_result_size(), 2);
  ASSERT_EQ(ModularOfCall(asked).user_intent_size(), 1);
  const orvun::UserIntent& intent = ModularOfCall(asked).user_intent(0);
  EXPECT_EQ(intent.required_confirmation(), orvun::UserIntent::EXPLICIT);
  EXPECT_FALSE(intent.execute_info(0).eligible_for_auto_execution());
  // The done prompt has an execution info of its own, so the flag has to be off there as well as
  // in the intent's first one.
  EXPECT_FALSE(intent.done().primary_execution_info(0).eligible_for_auto_execution());
  EXPECT_TRUE(HasCondition(asked, "MULTIPLE_VALUES"));
  const orvun::StringFactoryInputAction& prompt =
      StringFactory(asked).GetExtension(orvun::StringFactoryInputAction::action_input);
  EXPECT_TRUE(prompt.should_always_prompt());
  EXPECT_EQ(prompt.server_prompt_position(), orvun::StringFactoryInputAction::TOP);
  // The question comes from the MULTIPLE_VALUES condition and the prompt settings above, so no
  // resource key is expected, unlike the contact dialog, where a key names the disambiguation.
  EXPECT_FALSE(StringFactory(asked).has_resource_set_key());
  // Choosing a place does not go through the contact frame, so no frame claims the next answer.
  EXPECT_FALSE(asked.frame_set.has_exclusive_frame_id());
  EXPECT_EQ(asked.reprompt_count, 0);

  // Two attempts show that the count goes on from the previous action and does not restart: the
  // first expects 1, the second 2.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ActionTurn second = Turn();
    second.follow_on =
        FollowOn(R"pb(recipient { raw_text: "pizza roma express" recipient_type: BUSINESS }
                      delta { delta_type: SELECT field_type: RECIPIENT })pb");
    // Unlike the first turn, this one brings no client results, so the two places checked below
    // can come only from the action sent back.
    const ContactTurnResult again =
        Run(&driver, second, MakeActionOf<CallAction>(), "CALL_BUSINESS_SERVICE_SELECTION_TITLE");
    EXPECT_NE(again.debug.find("ApplyParses on CallAction resulted in NO updated Action.\n"),
              std::string::npos);
    // The places travel with the action the client sends back.
    ASSERT_EQ(LocalResultsOf(again).local_result_size(), 2);
    EXPECT_EQ(LocalResultsOf(again).local_result(1).title(), "Pizza Roma Express");
    EXPECT_TRUE(HasCondition(again, "MULTIPLE_VALUES"));
    // The count is expected both in the driver's result and in the deferred action extension of
    // the ActionV2 itself.
    EXPECT_EQ(again.reprompt_count, attempt);
    EXPECT_EQ(
        again.action.GetExtension(orvun::DeferredAction::deferred_action).number_of_attempts(),
        attempt);
  }

  // The dialog is still open after two failed answers, so this shows that a cancel also ends a
  // call that never got its place chosen.
  ExpectCancelEndsTheCall(&driver);
}

// The driver plays a local search only into a business call the client holds.
TEST(CallDialogDriverTest, LocalResultsNeedAHeldBusinessCall) {
  util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
  ASSERT_TRUE(book.ok()) << book.status().ToString();
  ActionTurn turn;
  turn.interpretation = CallInterpretation(R"pb(recipient { raw_text: "John" })pb");
  // There is no previous action on a first turn, so the driver has nowhere to put the place and
  // returns an error.
  turn.client.client_local_results = {LocalResult("Pizza Roma", "", "", "(650) 555-0180")};
  ContactDialogDriver driver(book.value(), ContactDialogOptions());
  util::StatusOr<ContactTurnResult> first = driver.RunActionTurn(turn, MakeActionOf<CallAction>());
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.status().ToString().find("The client answers only a previous action"),
            std::string::npos);

  // The same turn succeeds on the same driver once the place is removed, which pins the error on
  // the place alone. The driver now holds a contact call.
  turn.client.client_local_results.clear();
  ASSERT_TRUE(driver.RunActionTurn(turn, MakeActionOf<CallAction>()).ok());
  ActionTurn next;
  // A previous action exists this time, but it is a contact call without the business location
  // argument, so a different error is expected.
  next.client.client_local_results = {LocalResult("Pizza Roma", "", "", "(650) 555-0180")};
  util::StatusOr<ContactTurnResult> contact_call =
      driver.RunActionTurn(next, MakeActionOf<CallAction>());
  ASSERT_FALSE(contact_call.ok());
  EXPECT_NE(contact_call.status().ToString().find("no business location argument"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Locales, CallDialogTest, testing::ValuesIn(kMessageLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Names of parameterized tests may hold only letters, digits and
                           // underscores, so the hyphen has to go: "fr-FR" runs as "frFR".
                           return LocaleTestName(info.param);
                         });

}  // namespace
}  // namespace actions_verticals_testing
