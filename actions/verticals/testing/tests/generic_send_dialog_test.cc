// The generic send-message dialog over several turns, as the app drives it, in each locale
// of the message map: the contact is looked up and its number chosen, then the user either
// names the app by voice or cancels the app choice. Each turn's ActionV2 is localized,
// round-tripped and handed back.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/generic_send_message_action.h"
#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/chat_whitelist.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"

namespace actions_verticals_testing {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::actions::GenericSendMessageAction;
using ::quality::actions::SendMessageAction;
using Status = ::volumbrex::AndroidNativeActionStatus;

// Wraps a message model, given as text proto, in the extension where the send-message actions look
// for it.
quality::actions::Interpretation GenericSendInterpretation(const std::string& model) {
  quality::actions::Interpretation interpretation;
  *interpretation.MutableExtension(SendMessageAction::MessageModel::send_message_action) =
      ParseTextProto<SendMessageAction::MessageModel>(model);
  return interpretation;
}

// Lists the feature names of the first bid, in order. An action without bids gives an empty list;
// the size check has to come before bid 0 is read.
std::vector<std::string> BidFeatures(const orvun::ActionV2& action) {
  std::vector<std::string> names;
  const auto& bids = action.interaction_info().GetExtension(
      quality::dialog_manager::DialogResponseBids::dialog_response_bids);
  if (bids.dialog_response_bid_size() == 0) return names;
  for (const auto& feature : bids.dialog_response_bid(0).dialog_turn_intent().user_turn_feature()) {
    names.push_back(feature.feature_name());
  }
  return names;
}

// The parameter is the locale. gtest builds a new fixture for each test and locale, so the address
// book and texts are loaded afresh and no dialog state passes between tests.
class GenericSendDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty book.
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
    texts_ = LocaleTexts(GetParam());
  }

  // The base of a turn: what the client supports, with nothing said and nothing looked up. Tests
  // add an interpretation, client entries or a follow-on to it. The support flags belong to the
  // turn's own input, so each turn has to start from here.
  ActionTurn Turn() const {
    ActionTurn turn;
    auto* status = turn.input.mutable_android_native_action_status();
    status->set_sms_action_server_tts_status(Status::SUPPORTED);
    status->set_provider_argument_status(Status::SUPPORTED);
    (*turn.input.mutable_action_type_params())[GenericSendMessageAction::kActionType]
        .set_ebbmoor_enabled(true);
    (*turn.input.mutable_action_type_params())[orvun::SMS].set_ebbmoor_enabled(true);
    turn.input.add_chat_medium_whitelist("trellum");
    turn.input.add_chat_medium_whitelist("chatter");
    return turn;
  }

  // Runs one turn and checks what must hold on all turns of this dialog: the action keeps its
  // generic type and the SMS card title, even after a chat app has been chosen. Checks special to
  // a turn are left to the caller.
  ContactTurnResult Run(ContactDialogDriver* driver, const ActionTurn& turn) {
    // The action needs chat_data_ as a fourth constructor argument, so it gets its own factory
    // here. The lambda passes the address of the fixture's member, which outlives the driver in
    // the test body.
    util::StatusOr<ContactTurnResult> result =
        driver->RunActionTurn(turn, [this](const orvun::ActionConverterParams* params,
                                           const quality::actions::Interpretation* interpretation,
                                           const orvun::ActionV2* previous) {
          return std::make_unique<GenericSendMessageAction>(params, interpretation, previous,
                                                            &chat_data_);
        });
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    // EXPECT doesn't stop the function, and an error has no value to read. The caller gets an
    // empty result and its own checks then fail in turn.
    if (!result.ok()) return ContactTurnResult();
    const orvun::ActionV2& action = result.value().action;
    EXPECT_EQ(action.metadata().action_type(), GenericSendMessageAction::kActionType);
    EXPECT_EQ(action.metadata().parsed_action_type(), GenericSendMessageAction::kActionType);
    const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
    EXPECT_GT(modular.user_intent_size(), 0);
    // Guards the index, since the EXPECT_GT above lets the code run on with an empty list.
    if (modular.user_intent_size() > 0) {
      EXPECT_EQ(modular.user_intent(0).title().string_value(), texts_["SMS_CARD_TITLE"]);
    }
    return result.value();
  }

  // The first two turns: the request, then the look-up's answer.
  ContactTurnResult StartDialog(ContactDialogDriver* driver) {
    // The recipient and the message text are given in this turn alone. Later turns carry no
    // interpretation, so both must come through the action that the driver hands back.
    ActionTurn first = Turn();
    first.interpretation = GenericSendInterpretation(R"pb(recipient { raw_text: "John Doe" }
                                        message { raw_text: "on my way" })pb");
    // Nothing may be sent yet: "John Doe" is still a name without a looked-up contact.
    const ContactTurnResult asked = Run(driver, first);
    EXPECT_FALSE(asked.action.interaction_info().execute());
    ActionTurn found = Turn();
    // The look-up is answered with the contact's id, not its name.
    found.client.client_entries = {"john-doe"};
    return Run(driver, found);
  }

  // Makes a new driver for the locale under test. A test must use one driver for its whole dialog,
  // because the driver holds what passes from turn to turn.
  ContactDialogDriver Driver() const {
    ContactDialogOptions options;
    options.locale = GetParam();
    return ContactDialogDriver(book_, options);
  }

  // One whitelisted external chat app beside Trellum.
  const quality::actions::offline::OfflineActionData chat_data_ =
      OneChatAppWhitelist("Chatter", "com.example.chatter");
  orvun::ContactReference book_;
  std::map<std::string, std::string> texts_;
};

// Wraps the fields of a dialog_core answer in a full analyzer response. The core text is pasted
// between braces, so "type: EXPLICIT_CANCEL" becomes the whole body of the DialogCore extension.
nlp_semantic_parsing::AnalyzerResponse DialogCore(const std::string& core) {
  return ParseTextProto<nlp_semantic_parsing::AnalyzerResponse>(
      "parse { identifiers { domain: 'dialog_core' } interpretation_list { interpretation { "
      "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { " +
      core + " } } } }");
}

// The client's spoken app question, as the provider argument's prompts carry it.
quality::dialog_manager::DialogTurnIntent AppQuestion() {
  quality::dialog_manager::DialogTurnIntent intent;
  // The name comes from the provider helper's own constant, so the prompt presented here can't
  // drift from the one the action knows.
  intent.add_user_turn_feature()->set_feature_name(
      quality::actions::utils::ProviderHelperLite::kPromptedProviderFeature);
  return intent;
}

// Returns a reference into the action, so the action must outlive it; the tests keep their results
// in locals for this. Without the extension it is the default message, with no providers.
const orvun::ProviderArgument& Providers(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::ModularAction::modular_action)
      .provider_argument()
      .GetExtension(orvun::ProviderArgument::provider_argument);
}

TEST_P(GenericSendDialogTest, ContactFoundThenTheAppIsLeftToTheClient) {
  ContactDialogDriver driver = Driver();
  const ContactTurnResult found = StartDialog(&driver);
  // The contact is known and no app is chosen: the client decides, listening for an answer,
  // and the bid carries only the unprompted feature.
  EXPECT_TRUE(found.action.interaction_info().client_should_decide_interaction());
  EXPECT_TRUE(found.action.interaction_info().expecting_spoken_response());
  EXPECT_FALSE(found.action.interaction_info().execute());
  // Comparing the whole list also proves that no prompted feature slipped in beside the unprompted
  // one.
  EXPECT_EQ(BidFeatures(found.action),
            std::vector<std::string>{"SendTextMessageToContact-Unprompted"});
  // The provider argument travels with the turn.
  EXPECT_EQ(found.action.GetExtension(orvun::ModularAction::modular_action)
                .provider_argument()
                .id(),
            quality::actions::utils::ProviderHelperLite::kProviderArgumentId);
}

TEST_P(GenericSendDialogTest, SpokenAppChoiceThenTheChosenAppServes) {
  ContactDialogDriver driver = Driver();
  const ContactTurnResult found = StartDialog(&driver);
  // The answer below picks offset 0, which means something only if at least one provider is
  // offered.
  const int providers = Providers(found.action).provider_size();
  ASSERT_GT(providers, 0);

  // Has to come before the answer's turn: the selection names just an offset, and this prompt is
  // the question it replies to.
  driver.PresentClientPrompt(AppQuestion());
  ActionTurn choice = Turn();
  // Offsets count from 0, so this is the first provider. The same 0 is expected back as list_index
  // in the ranking.
  choice.follow_on = DialogCore("type: LIST_SELECTION_ANSWER selection { offset: 0 }");
  const ContactTurnResult chosen = Run(&driver, choice);
  EXPECT_TRUE(chosen.answer_applied) << chosen.debug;
  EXPECT_FALSE(chosen.action.interaction_info().cancel());
  const orvun::ProviderArgument& argument = Providers(chosen.action);
  // These two ASSERTs guard ranking(0), which may not be read from an empty list.
  ASSERT_TRUE(argument.has_provider_selection()) << chosen.debug;
  ASSERT_GT(argument.provider_selection().ranking_size(), 0);
  EXPECT_EQ(argument.provider_selection().ranking(0).list_index(), 0);

  // The next turn is served by the chat app the user named (the only provider offered),
  // and keeps the generic labels.
  EXPECT_EQ(argument.provider(0).name(), "Chatter");
  // Nothing is said in this turn, so the chosen app can come only from the state left by the turn
  // before.
  ActionTurn next = Turn();
  const ContactTurnResult served = Run(&driver, next);
  const auto& conditions =
      served.action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
          .condition();
  // The condition is searched for anywhere in the list, so other conditions and their order don't
  // matter.
  EXPECT_NE(std::find(conditions.begin(), conditions.end(), "IS_CHAT_ACTION"), conditions.end())
      << served.debug;
}

TEST_P(GenericSendDialogTest, CancelledAppChoiceCancelsTheMessage) {
  ContactDialogDriver driver = Driver();
  // The result isn't needed, but the call is: it brings the driver to the point where an app can
  // be chosen.
  StartDialog(&driver);
  driver.PresentClientPrompt(AppQuestion());
  ActionTurn cancel = Turn();
  cancel.follow_on = DialogCore("type: EXPLICIT_CANCEL");
  const ContactTurnResult cancelled = Run(&driver, cancel);
  // A cancel counts as an answer to the app question, so it must be reported as applied, just like
  // a selection.
  EXPECT_TRUE(cancelled.answer_applied);
  EXPECT_TRUE(cancelled.action.interaction_info().cancel()) << cancelled.debug;
  EXPECT_FALSE(cancelled.action.interaction_info().execute());
  // The SMS action never saw the cancel: its message is kept as it was.
  const orvun::StringArgument& text =
      cancelled.action.GetExtension(orvun::ModularAction::modular_action)
          .argument(1)
          .GetExtension(orvun::StringArgument::string_argument);
  // The text was given in the first turn and has to survive the two turns after it, the look-up
  // and the cancel.
  EXPECT_EQ(text.value(), "on my way");
}

// Runs the tests above once per locale. The name function is needed because gtest allows no
// hyphens or other punctuation in test names, which locale codes may contain.
INSTANTIATE_TEST_SUITE_P(Locales, GenericSendDialogTest, testing::ValuesIn(kMessageLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return LocaleTestName(info.param);
                         });

}  // namespace
}  // namespace actions_verticals_testing
