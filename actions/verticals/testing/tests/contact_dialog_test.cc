// A contact resolved over several turns, as the app drives it, in each locale of the
// message map: the contact frame's prompts, the state carried in the presented frame set,
// the contact argument, and the localized labels of every turn's ActionV2.
#include <map>
#include <string>
#include <vector>

#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/contact_scenarios.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "assistant/verticals/communication/fulfillment/frames/legacy/contact/contact_frame.pb.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace actions_verticals_testing {
namespace {

using ::quality::dialog_manager::ContactFrameLegacyState;
using ::quality::dialog_manager::FrameRenderInfo;

// The returned reference points into `result`, so the result must outlive it. An action without
// the extension yields the empty default message rather than an error.
const orvun::ModularAction& Modular(const ContactTurnResult& result) {
  return result.action.GetExtension(orvun::ModularAction::modular_action);
}

// Reads the first argument, so the action must have at least one. If that argument holds something
// other than a contact, as a dictated number does, this is an empty contact and its fields read as
// defaults.
const orvun::ContactReference& ContactValue(const ContactTurnResult& result) {
  return Modular(result).argument(0).GetExtension(orvun::ContactArgument::contact_argument).value();
}

// Takes the contact frame's state to be the first one in the frame set; a frame placed before it
// would make every caller read an empty state.
const ContactFrameLegacyState& LegacyState(const ContactTurnResult& result) {
  return result.frame_set.frame_state(0).GetExtension(ContactFrameLegacyState::contact_frame_state);
}

class ContactDialogTest : public testing::TestWithParam<const char*> {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can rely on a loaded
  // address book and non-empty label texts.
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
    texts_ = LocaleTexts(GetParam());
    // Indexing the map with a missing key yields an empty string, which would equal an unset
    // label. Checking both texts here keeps the label comparisons in `Run` from passing on two
    // empty values.
    ASSERT_FALSE(texts_["CALL_CONTACT_LABEL"].empty());
    ASSERT_FALSE(texts_["OPEN_APP_BUTTON_LABEL"].empty());
  }

  // The turns of a scenario of the contact dialogs' scenario file, which must have `count`.
  std::vector<ContactTurn> Turns(const std::string& name, size_t count) {
    util::StatusOr<std::vector<ContactTurn>> turns = LoadContactScenario(ContactScenariosPath(), name);
    EXPECT_TRUE(turns.ok()) << turns.status().ToString();
    // ASSERT macros can't be used in a function that returns a value, so a failed load is recorded
    // and blank turns are returned. The vector still has `count` elements, which keeps the
    // callers' fixed indexes such as `turns[3]` valid.
    if (!turns.ok()) return std::vector<ContactTurn>(count);
    EXPECT_EQ(turns.value().size(), count) << name;
    // After a size mismatch has been reported, padding or cutting to `count` keeps those same
    // indexes in range.
    turns.value().resize(count);
    return turns.value();
  }

  ContactDialogOptions Options() const {
    ContactDialogOptions options;
    options.locale = GetParam();
    return options;
  }

  // Runs a turn and checks what every turn's ActionV2 carries: the localized labels and
  // the parsed language.
  ContactTurnResult Run(ContactDialogDriver* driver, const ContactTurn& turn) {
    // The driver carries the dialog from one turn to the next, so a test must pass the same driver
    // for all turns of a dialog, in order.
    util::StatusOr<ContactTurnResult> result = driver->RunTurn(turn);
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    if (!result.ok()) return ContactTurnResult();
    const orvun::ModularAction& modular = Modular(result.value());
    EXPECT_EQ(modular.argument_size(), 1);
    // The size check above doesn't stop the function, so this guard keeps `argument(0)` from being
    // read when there is none.
    if (modular.argument_size() == 1) {
      EXPECT_EQ(modular.argument(0).label(), texts_["CALL_CONTACT_LABEL"]);
    }
    EXPECT_EQ(modular.user_intent(0).execute_info(0).label().string_value(),
              texts_["OPEN_APP_BUTTON_LABEL"]);
    EXPECT_EQ(result.value().action.metadata().parsed_language(), GetParam());
    return result.value();
  }

  orvun::ContactReference book_;
  // Not const, because lookups with `[]` may insert a missing key.
  std::map<std::string, std::string> texts_;
};

// Follows one dialog through its narrowing steps: ask for the contact, choose between two people,
// choose between two number types, resolve. The prompt count goes 1, 2, 3 and then stays at 3,
// because the resolving turn asks nothing.
TEST_P(ContactDialogTest, JohnThenTheSecondOneThenWork) {
  const std::vector<ContactTurn> turns = Turns("john, then the second one, then work", 4);
  ContactDialogDriver driver(book_, Options());
  const ContactTurnResult asked = Run(&driver, turns[0]);
  EXPECT_FALSE(asked.resolved);
  // Before the look-up there are no candidates to offer, so the client decides the interaction and
  // no message type is set.
  EXPECT_TRUE(asked.render_info.client_should_decide_interaction());
  EXPECT_FALSE(asked.render_info.has_message_type());
  EXPECT_EQ(asked.render_info.field_id(), "contact");
  EXPECT_EQ(asked.frame_set.exclusive_frame_id(), "contact");
  EXPECT_EQ(ContactValue(asked).name(), "John");
  EXPECT_EQ(ContactValue(asked).contact_query().name(0), "John");
  EXPECT_FALSE(LegacyState(asked).has_device_contacts());
  EXPECT_EQ(asked.frame_set.frame_state(0).total_prompt_count(), 1);

  // The client's look-up found both Johns; the user said nothing yet.
  const ContactTurnResult people = Run(&driver, turns[1]);
  EXPECT_FALSE(people.resolved);
  EXPECT_EQ(people.render_info.message_type(), FrameRenderInfo::DISAMBIGUATE_PERSON);
  EXPECT_EQ(people.render_info.number_of_disambiguations(), 2);
  EXPECT_TRUE(LegacyState(people).has_device_contacts());
  EXPECT_EQ(people.frame_set.frame_state(0).total_prompt_count(), 2);

  const ContactTurnResult types = Run(&driver, turns[2]);  // "the second one"
  EXPECT_TRUE(types.answer_applied);
  EXPECT_FALSE(types.resolved);
  ASSERT_EQ(ContactValue(types).contact_information_size(), 1);
  EXPECT_EQ(ContactValue(types).contact_information(0).display_name(), "John Smith");
  EXPECT_EQ(types.render_info.message_type(), FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE);
  // The count now refers to the chosen person's number types, no longer to people.
  EXPECT_EQ(types.render_info.number_of_disambiguations(), 2);
  EXPECT_EQ(types.frame_set.frame_state(0).total_prompt_count(), 3);

  const ContactTurnResult done = Run(&driver, turns[3]);  // "work"
  EXPECT_TRUE(done.resolved);
  // The contact frame holds the dialog exclusively only while it still has a question open;
  // resolving releases it.
  EXPECT_FALSE(done.frame_set.has_exclusive_frame_id());
  EXPECT_EQ(done.frame_set.frame_state(0).total_prompt_count(), 3);
  const orvun::ContactReference& contact = ContactValue(done);
  ASSERT_EQ(contact.contact_information_size(), 1);
  // "work" cuts the contact down to the single matching number, and the chosen type is also
  // written back into the query.
  ASSERT_EQ(contact.contact_information(0).phone_number_size(), 1);
  EXPECT_EQ(contact.contact_information(0).phone_number(0).value(), "(650) 555-0102");
  EXPECT_EQ(contact.contact_query().contact_type().type(), orvun::ContactType::WORK);
  EXPECT_EQ(done.action.metadata().action_type(), orvun::PHONE_CALL_CONTACT);
  EXPECT_EQ(Modular(done).argument(0).ve_ui_type(), 6737);
}

// The relationship state moves from IS_RELATIONSHIP to NEEDS_CONFIRMATION to CONFIRMED. Even a
// single match doesn't resolve the contact until the user says yes.
TEST_P(ContactDialogTest, RelationshipNeedsConfirmation) {
  const std::vector<ContactTurn> turns = Turns("a relationship is confirmed", 3);
  ContactDialogDriver driver(book_, Options());
  const ContactTurnResult asked = Run(&driver, turns[0]);  // "Mom"
  EXPECT_FALSE(asked.resolved);
  EXPECT_EQ(ContactValue(asked).relationship_state(), orvun::ContactReference::IS_RELATIONSHIP);
  EXPECT_TRUE(asked.render_info.client_should_decide_interaction());

  const ContactTurnResult confirm = Run(&driver, turns[1]);  // the client found one person
  EXPECT_FALSE(confirm.resolved);
  EXPECT_EQ(confirm.render_info.message_type(), FrameRenderInfo::CREATE);
  EXPECT_EQ(ContactValue(confirm).relationship_state(),
            orvun::ContactReference::NEEDS_CONFIRMATION);
  EXPECT_EQ(confirm.action.interaction_info().prompted_field(),
            orvun::ActionField::RELATIONSHIP_CONFIRMATION);
  EXPECT_EQ(Modular(confirm).argument(0).ve_ui_type(), 7299);

  const ContactTurnResult done = Run(&driver, turns[2]);  // "yes"
  EXPECT_TRUE(done.resolved);
  EXPECT_EQ(ContactValue(done).relationship_state(), orvun::ContactReference::CONFIRMED);
  EXPECT_EQ(ContactValue(done).contact_information(0).display_name(), "Margaret Lee");
}

// A national number of the locale's region is formatted before its pauses; WEKU_AKVO
// devices get it escaped for URIs.
TEST_P(ContactDialogTest, SpokenNumberWithPauses) {
  // Each locale maps to the digits as spoken and the expected formatted text, both with the pauses
  // and extension. `at()` below throws for a locale without an entry, so a locale added to the
  // instantiation needs one here too.
  const std::map<std::string, std::vector<std::string>> kNumbers = {
      {"en-US", {"6505550107,,5678", "(650) 555-0107,,5678"}},
      {"fr-FR", {"0123456789,,5678", "01 23 45 67 89,,5678"}},
      {"it-IT", {"0612345678,,5678", "06 1234 5678,,5678"}},
      {"de-DE", {"030123456,,5678", "030 123456,,5678"}},
      {"es-ES", {"912345678,,5678", "912 34 56 78,,5678"}},
  };
  const std::vector<std::string>& number = kNumbers.at(GetParam());
  // Cuts both forms at the first comma to get the bare number: for en-US, "6505550107" and "(650)
  // 555-0107".
  const std::string local = number[0].substr(0, number[0].find(','));
  const std::string formatted = number[1].substr(0, number[1].find(','));
  // For en-US the second case speaks "6505550107; 1234#" and expects "(650) 555-0107;1234%23": the
  // number is formatted, the space after the semicolon goes and "#" becomes "%23". In the third
  // case nothing is formatted, so the space stays and only "#" changes.
  const struct {
    int device_type;
    std::string spoken;
    std::string argument;
  } kCases[] = {
      {0, number[0], number[1]},
      {12, local + "; 1234#", formatted + ";1234%23"},
      // No number at all: kept as spoken (and still escaped).
      {12, "x; 3#", "x; 3%23"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.spoken);
    ContactDialogOptions options = Options();
    options.device_type = c.device_type;
    // A new driver for each case makes every number the first turn of its own dialog.
    ContactDialogDriver driver(book_, options);
    ContactTurn first;
    first.recipient = c.spoken;
    first.recipient_is_phone_number = true;
    const ContactTurnResult done = Run(&driver, first);
    EXPECT_TRUE(done.resolved);
    EXPECT_EQ(done.action.metadata().action_type(), orvun::PHONE_CALL_NUMBER);
    const orvun::Argument& argument = Modular(done).argument(0);
    // A dictated number resolves in one turn and travels as a plain string argument, with no
    // contact attached.
    EXPECT_FALSE(argument.HasExtension(orvun::ContactArgument::contact_argument));
    EXPECT_EQ(argument.GetExtension(orvun::StringArgument::string_argument).value(), c.argument);
    EXPECT_FALSE(done.frame_set.has_exclusive_frame_id());
  }
}

TEST_P(ContactDialogTest, DynamicDefaultIsConfirmed) {
  const std::vector<ContactTurn> turns = Turns("a dynamic default is confirmed", 3);
  ContactDialogDriver driver(book_, Options());
  // The result isn't needed, but the turn must run: the next one answers the action it leaves in
  // the driver.
  Run(&driver, turns[0]);  // "John"

  // The client's look-up with John Doe as the dynamic default, and "home".
  const ContactTurnResult offered = Run(&driver, turns[1]);
  // "home" is accepted and narrows John Doe to one number, yet the contact stays unresolved
  // because the default itself still has to be confirmed.
  EXPECT_TRUE(offered.answer_applied);
  EXPECT_FALSE(offered.resolved);
  EXPECT_EQ(offered.render_info.message_type(), FrameRenderInfo::SET);
  const orvun::ContactReference& contact = ContactValue(offered);
  ASSERT_EQ(contact.contact_information_size(), 1);
  EXPECT_EQ(contact.contact_information(0).display_name(), "John Doe");
  ASSERT_EQ(contact.contact_information(0).phone_number_size(), 1);
  EXPECT_EQ(contact.contact_information(0).phone_number(0).value(), "(650) 555-0103");
  ASSERT_EQ(LegacyState(offered).dynamic_defaults_contact_lookup_names_size(), 1);
  EXPECT_EQ(LegacyState(offered).dynamic_defaults_contact_lookup_names(0), "John");

  const ContactTurnResult done = Run(&driver, turns[2]);  // "yes"
  EXPECT_TRUE(done.resolved);
  // The look-up name stays in the carried state.
  ASSERT_EQ(LegacyState(done).dynamic_defaults_contact_lookup_names_size(), 1);
  EXPECT_EQ(LegacyState(done).dynamic_defaults_contact_lookup_names(0), "John");
}

// An unmatched answer leaves the question and both candidates in place and counts one reprompt;
// the next answer that matches sets the count back to 0.
TEST_P(ContactDialogTest, AnswerThatMatchesNothingPlansAReprompt) {
  const std::vector<ContactTurn> turns =
      Turns("an answer that matches nothing, then a name, then a type", 4);
  ContactDialogDriver driver(book_, Options());
  Run(&driver, turns[0]);  // "John"

  const ContactTurnResult again = Run(&driver, turns[1]);  // "the fifth one" of two
  EXPECT_FALSE(again.answer_applied);
  EXPECT_EQ(again.reprompt_count, 1);
  // `find` matches this text literally, so "1(st|nd)" is part of the expected debug output and not
  // a pattern.
  EXPECT_NE(again.debug.find("Planning to reprompt the question for the 1(st|nd) time.\n"),
            std::string::npos);
  EXPECT_EQ(again.render_info.message_type(), FrameRenderInfo::DISAMBIGUATE_PERSON);
  EXPECT_EQ(ContactValue(again).contact_information_size(), 2);

  const ContactTurnResult types = Run(&driver, turns[2]);  // "john doe"
  EXPECT_TRUE(types.answer_applied);
  EXPECT_EQ(types.reprompt_count, 0);
  EXPECT_EQ(ContactValue(types).contact_information(0).display_name(), "John Doe");
  // HOME and a custom "Boat" are two types.
  EXPECT_EQ(types.render_info.message_type(), FrameRenderInfo::DISAMBIGUATE_ENDPOINT_TYPE);

  const ContactTurnResult done = Run(&driver, turns[3]);  // "boat"
  EXPECT_TRUE(done.resolved);
  EXPECT_EQ(ContactValue(done).contact_information(0).phone_number(0).value(), "(650) 555-0104");
}

// Runs once with default options, as it checks only whether turns are rejected and compares no
// localized text.
TEST(ContactDialogDriverTest, BadTurnsAreErrors) {
  util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
  ASSERT_TRUE(book.ok());
  {
    ContactDialogDriver driver(book.value(), ContactDialogOptions());
    EXPECT_FALSE(driver.RunTurn(ContactTurn()).ok()) << "no recipient on the first turn";
    ContactTurn early;
    early.recipient = "John";
    early.client_entries = {"john-smith"};
    // The same driver is used again: the rejected turn before left no action behind, so client
    // entries still have nothing to answer, even with a recipient given.
    EXPECT_FALSE(driver.RunTurn(early).ok()) << "no previous action to answer";
  }
  ContactDialogDriver driver(book.value(), ContactDialogOptions());
  ContactTurn first;
  first.recipient = "John";
  // This turn has to succeed, so that the next failure comes from the unknown entry and not from a
  // missing previous action.
  ASSERT_TRUE(driver.RunTurn(first).ok());
  ContactTurn unknown;
  unknown.client_entries = {"nobody"};
  EXPECT_FALSE(driver.RunTurn(unknown).ok());
}

INSTANTIATE_TEST_SUITE_P(Locales, ContactDialogTest,
                         testing::Values("en-US", "fr-FR", "it-IT", "de-DE", "es-ES"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Test names may not contain a hyphen, so "en-US" becomes "enUS".
                           // `erase` throws if `find` returns npos, so every locale listed must
                           // contain a hyphen.
                           name.erase(name.find('-'), 1);
                           return name;
                         });

}  // namespace
}  // namespace actions_verticals_testing
