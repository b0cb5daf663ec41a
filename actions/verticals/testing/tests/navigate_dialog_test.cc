// Navigation to a contact over several turns, as the app drives it, in each locale of the
// message map: the client's look-up finds a contact with three addresses, the action offers
// them as a list, and the client's list answer picks one by its text.
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/navigate_to_contact_action.h"
#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/dialog_manager/proto/dialog_core_config.pb.h"

namespace actions_verticals_testing {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::actions::NavigateToContactAction;

// The tests rely on the order of the addresses as well as their text: they are offered in this
// order, and the answer picks by position. The id is the one that the look-up turn hands in.
constexpr char kSamLee[] = R"pb(
  client_entity_id: "sam-lee"
  display_name: "Sam Lee"
  postal_address {
    value { address: "1 Elm St, Springfield" }
    contact_type { type: HOME }
  }
  postal_address {
    value { address: "2 Oak Ave, Springfield" }
    contact_type { type: WORK }
  }
  postal_address {
    value { address: "3 Pine Rd, Shelbyville" }
    contact_type { type: OTHER }
  }
)pb";

// The action's prompt, an extension inside the string factory extension. It is a reference into
// the result, so the result must outlive it; if either is unset, it is an empty default message.
const orvun::StringFactoryInputAction& Prompt(const ContactTurnResult& result) {
  return result.action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
      .GetExtension(orvun::StringFactoryInputAction::action_input);
}

// The synonyms offered for the "DYNAMIC_CONFIGURE" answer.
std::vector<std::string> Offered(const ContactTurnResult& result) {
  std::vector<std::string> offered;
  // Both calls to Prompt refer to the same map inside result, so the iterator may be compared with
  // end(). If there is no such entry, the list is empty, which the test reads as nothing offered.
  const auto found = Prompt(result).dynamic_resource_set().find("DYNAMIC_CONFIGURE");
  if (found == Prompt(result).dynamic_resource_set().end()) return offered;
  const auto& config = found->second.dialog_turn_intent().GetExtension(
      quality::dialog_manager::DialogCoreConfig::dialog_core_config);
  for (const auto& field : config.user_turn_field()) {
    // Takes the first synonym of each item, so an address counts once however many other wordings
    // it has. An item without synonyms may not occur.
    for (const auto& item : field.item()) offered.push_back(item.synonym(0));
  }
  return offered;
}

// Looks for an exact name in the prompt's own turn intent, not in the one under DYNAMIC_CONFIGURE
// that Offered reads.
bool HasFeature(const ContactTurnResult& result, const std::string& name) {
  for (const auto& feature : Prompt(result).dialog_turn_intent().user_turn_feature()) {
    if (feature.feature_name() == name) return true;
  }
  return false;
}

// The parameter is the locale. The contact with three addresses is added to the fixture's own copy
// of the book, so other tests don't see it.
class NavigateDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
    *book_.add_contact_information() = ParseTextProto<orvun::ContactInformation>(kSamLee);
    texts_ = LocaleTexts(GetParam());
    // operator[] gives an empty string for a missing key, and an empty label would then equal it.
    // This check makes sure that the label comparison in Run really compares a text.
    ASSERT_FALSE(texts_["NAVIGATE_TO_CONTACT_BUTTON_LABEL"].empty());
  }

  // Runs one turn and checks the label, the title and the action type, which must stay the same
  // whether the action is asking, offering or done.
  ContactTurnResult Run(ContactDialogDriver* driver, const ActionTurn& turn) {
    util::StatusOr<ContactTurnResult> result =
        driver->RunActionTurn(turn, MakeActionOf<NavigateToContactAction>());
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    // Returns early because a failed result has no value to read; the caller's checks then run on
    // an empty action.
    if (!result.ok()) return ContactTurnResult();
    const orvun::ModularAction& modular =
        result.value().action.GetExtension(orvun::ModularAction::modular_action);
    EXPECT_EQ(modular.user_intent(0).execute_info(0).label().string_value(),
              texts_["NAVIGATE_TO_CONTACT_BUTTON_LABEL"]);
    EXPECT_EQ(modular.user_intent(0).title().string_value(),
              texts_["NAVIGATE_TO_CONTACT_CARD_TITLE"]);
    EXPECT_EQ(result.value().action.metadata().action_type(), orvun::NAVIGATE_TO_CONTACT);
    return result.value();
  }

  // Enables the action type for a turn in which nothing is said. Tests call it for each turn, as
  // the setting is part of the turn's input.
  static ActionTurn Turn() {
    ActionTurn turn;
    (*turn.input.mutable_action_type_params())[orvun::NAVIGATE_TO_CONTACT].set_ebbmoor_enabled(
        true);
    return turn;
  }

  orvun::ContactReference book_;
  std::map<std::string, std::string> texts_;
};

TEST_P(NavigateDialogTest, ThreeAddressesThenAListAnswer) {
  ContactDialogOptions options;
  options.locale = GetParam();
  // SetUp has already added Sam Lee to the book, so the driver can resolve the id used in the
  // second turn.
  ContactDialogDriver driver(book_, options);

  ActionTurn first = Turn();
  *first.interpretation.MutableExtension(nlp_semantic_parsing::local::TravelAction::travel_action)
       ->mutable_destination() = ParseTextProto<nlp_semantic_parsing::local::Location>(
      R"pb(contact_location { contact { raw_text: "Sam" } })pb");
  const ContactTurnResult asked = Run(&driver, first);
  // Unlike a message, navigation hands over to the client at once: execute is already true here,
  // although no contact has been found.
  EXPECT_TRUE(asked.action.interaction_info().client_should_decide_interaction());
  EXPECT_TRUE(asked.action.interaction_info().execute());
  // No look-up has answered yet, so there are no addresses to list.
  EXPECT_TRUE(Offered(asked).empty());
  // At this point it is open both which contact is meant and which of its addresses, so the prompt
  // must carry both features.
  EXPECT_TRUE(HasFeature(asked, "CommunicationDialog-Prompted-ContactNameDisambiguation"));
  EXPECT_TRUE(HasFeature(asked, "CommunicationDialog-Prompted-ContactTypeDisambiguation"));

  ActionTurn looked_up = Turn();  // the look-up found Sam Lee; nothing was said yet
  // One id is enough to settle the contact, which leaves the address as the open question.
  looked_up.client.client_entries = {"sam-lee"};
  const ContactTurnResult offered = Run(&driver, looked_up);
  // All three are expected, in the contact's own order; the position in this list is what the
  // answer's offset refers to.
  EXPECT_EQ(Offered(offered),
            (std::vector<std::string>{"1 Elm St, Springfield", "2 Oak Ave, Springfield",
                                      "3 Pine Rd, Shelbyville"}));
  // The offering turn counts as one reprompt. The count has to be back at 0 once the answer is
  // taken.
  EXPECT_EQ(offered.reprompt_count, 1);
  EXPECT_TRUE(offered.action.interaction_info().expecting_spoken_response());
  EXPECT_TRUE(HasFeature(offered, "CommunicationDialog-Unprompted"));

  ActionTurn chosen = Turn();  // "the second one" on the offered list
  // Builds the list answer by hand: a parse in the dialog_core domain with a DialogCore
  // interpretation. It gives a position and no address text.
  nlp_semantic_parsing::AnalyzerResponse::Parse* parse = chosen.follow_on.add_parse();
  parse->mutable_identifiers()->set_domain("dialog_core");
  *parse->mutable_interpretation_list()->add_interpretation()->MutableExtension(
      nlp_semantic_parsing::models::dialog_core::DialogCore::dialog_core) =
      ParseTextProto<nlp_semantic_parsing::models::dialog_core::DialogCore>(
          "type: LIST_SELECTION_ANSWER selection { offset: 1 }");
  // Offsets count from 0: 0 would be "1 Elm St, Springfield", so offset 1 picks "2 Oak Ave,
  // Springfield", the second one.
  const ContactTurnResult done = Run(&driver, chosen);
  const orvun::ContactReference& contact =
      done.action.GetExtension(orvun::ModularAction::modular_action)
          .argument(0)
          .GetExtension(orvun::ContactArgument::contact_argument)
          .value();
  // The contact must be cut down to the chosen address, not just reordered. The ASSERTs also guard
  // the reads at index 0 that follow.
  ASSERT_EQ(contact.contact_information_size(), 1);
  ASSERT_EQ(contact.contact_information(0).postal_address_size(), 1);
  EXPECT_EQ(contact.contact_information(0).postal_address(0).value().address(),
            "2 Oak Ave, Springfield");
  // The offer shrinks with the contact: one address is left where three were listed a turn before.
  EXPECT_EQ(Offered(done), (std::vector<std::string>{"2 Oak Ave, Springfield"}));
  EXPECT_EQ(done.reprompt_count, 0);
}

// Runs the dialog once per locale. The addresses are the same in all of them; what differs is the
// label and title that Run compares.
INSTANTIATE_TEST_SUITE_P(Locales, NavigateDialogTest, testing::ValuesIn(kMessageLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return LocaleTestName(info.param);
                         });

}  // namespace
}  // namespace actions_verticals_testing
