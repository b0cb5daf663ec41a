// Message dialogs over several turns, as the app drives them, in each locale of the message
// map: an SMS whose number is chosen by its type, then confirmed with yes (CONFIRM) or
// declined with no, and an e-mail to a typed address. Each turn's ActionV2 is localized,
// round-tripped and handed back.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/message_actions.h"
#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"

namespace actions_verticals_testing {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::actions::EmailAction;
using ::quality::actions::SendMessageAction;
using ::quality::actions::SMSAction;
using Status = ::volumbrex::AndroidNativeActionStatus;

// Serves both kinds of turn: used directly it is a new request, and wrapped by
// CommunicationFollowOn it is an answer to the pending one.
quality::actions::Interpretation Message(const std::string& model) {
  quality::actions::Interpretation interpretation;
  *interpretation.MutableExtension(SendMessageAction::MessageModel::send_message_action) =
      ParseTextProto<SendMessageAction::MessageModel>(model);
  return interpretation;
}

// Tells which question the action asks by its resource key. The key is the same in all locales, so
// tests needn't compare translated prompts.
int PromptKey(const ContactTurnResult& result) {
  return result.action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input)
      .resource_set_key()
      .key();
}

// The parameter is the locale. The fixture holds the inputs that stay the same over a dialog, the
// address book and the expected texts; what changes from turn to turn is in the driver.
class MessageDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
    texts_ = LocaleTexts(GetParam());
  }

  // A silent turn from a client that supports both SMS and e-mail, so one helper fits both tests.
  // The flags aren't remembered between turns made here, so each turn starts from a new call.
  ActionTurn Turn() const {
    ActionTurn turn;
    turn.input.mutable_android_native_action_status()->set_sms_action_server_tts_status(
        Status::SUPPORTED);
    turn.input.mutable_android_native_action_status()->set_email_action_server_tts_status(
        Status::SUPPORTED);
    for (int type : {orvun::SMS, orvun::EMAIL}) {
      (*turn.input.mutable_action_type_params())[type].set_ebbmoor_enabled(true);
    }
    return turn;
  }

  // Runs one turn with the given action and checks its card. The title and send_label parameters
  // are keys into texts_, not the texts themselves, so the same call checks the right wording in
  // each locale.
  ContactTurnResult Run(ContactDialogDriver* driver, const ActionTurn& turn,
                        const ActionMaker& make, const std::string& title,
                        const std::string& send_label) {
    util::StatusOr<ContactTurnResult> result = driver->RunActionTurn(turn, make);
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    // Without this the code below would read the value of a failed result, since EXPECT_TRUE
    // doesn't return.
    if (!result.ok()) return ContactTurnResult();
    // Refers into result, which lives to the end of the function. The action must have a user
    // intent with at least one execute_info for the two checks below.
    const orvun::UserIntent& intent =
        result.value().action.GetExtension(orvun::ModularAction::modular_action).user_intent(0);
    EXPECT_EQ(intent.title().string_value(), texts_[title]);
    EXPECT_EQ(intent.execute_info(0).label().string_value(), texts_[send_label]);
    return result.value();
  }

  ContactDialogDriver Driver() const {
    ContactDialogOptions options;
    options.locale = GetParam();
    return ContactDialogDriver(book_, options);
  }

  orvun::ContactReference book_;
  std::map<std::string, std::string> texts_;
};

TEST_P(MessageDialogTest, SmsConfirmedOrDeclined) {
  // Both endings share the first three turns. The driver is made inside the loop, so the declined
  // dialog starts from nothing and not from the message just sent.
  for (const bool yes : {true, false}) {
    ContactDialogDriver driver = Driver();
    ActionTurn first = Turn();
    first.interpretation = Message(R"pb(recipient { raw_text: "John Doe" }
                                        message { raw_text: "on my way" })pb");
    const ContactTurnResult asked =
        Run(&driver, first, MakeActionOf<SMSAction>(), "SMS_CARD_TITLE", "SMS_SEND_LABEL");
    // The action waits for an answer: with a bare name there is no number to send to.
    EXPECT_FALSE(asked.action.interaction_info().execute());
    EXPECT_TRUE(asked.action.interaction_info().expecting_spoken_response());

    ActionTurn found = Turn();  // the look-up found John Doe, with a home and a boat number
    found.client.client_entries = {"john-doe"};
    const ContactTurnResult which =
        Run(&driver, found, MakeActionOf<SMSAction>(), "SMS_CARD_TITLE", "SMS_SEND_LABEL");
    // Two numbers fit the contact, so the action must ask for the type and may not take the first
    // one.
    EXPECT_EQ(PromptKey(which), orvun::ResourceSetKey::RECIPIENT_DISAMBIGUATE_ENDPOINT_TYPE);
    EXPECT_EQ(which.action.interaction_info().prompted_field(), 2);

    ActionTurn home = Turn();
    // SELECT on PHONE_TYPE says that the raw text is a pick among the offered types. It goes in
    // follow_on, not interpretation, so it narrows the pending message and doesn't start a new
    // one.
    home.follow_on = CommunicationFollowOn(
        Message(R"pb(phone_type { raw_text: "home" }
                     delta { delta_type: SELECT field_type: PHONE_TYPE })pb"));
    const ContactTurnResult confirm =
        Run(&driver, home, MakeActionOf<SMSAction>(), "SMS_CARD_TITLE", "SMS_SEND_LABEL");
    // "home" leaves one of the two numbers, so the next question is whether to send.
    // prompted_field moves from 2 to 1 along with it.
    EXPECT_EQ(PromptKey(confirm), orvun::ResourceSetKey::ACTION_CONFIRM) << confirm.debug;
    EXPECT_EQ(confirm.action.interaction_info().prompted_field(), 1);

    ActionTurn answer = Turn();
    // The two answers have different shapes: the yes is a CONFIRM delta, while the no is a
    // YES_OR_NO delta with is_yes false.
    answer.follow_on = CommunicationFollowOn(
        Message(yes ? R"pb(delta { delta_type: CONFIRM })pb"
                    : R"pb(delta { delta_type: YES_OR_NO is_yes: false })pb"));
    const ContactTurnResult done =
        Run(&driver, answer, MakeActionOf<SMSAction>(), "SMS_CARD_TITLE", "SMS_SEND_LABEL");
    // The loop variable is also the expected value: true must execute, false must not.
    EXPECT_EQ(done.action.interaction_info().execute(), yes) << done.debug;
    if (yes) {
      EXPECT_EQ(PromptKey(done), orvun::ResourceSetKey::ACTION_PERFORM);
    }
    // Holds for both answers: after a yes or a no the dialog is over and the client stops
    // listening.
    EXPECT_FALSE(done.action.interaction_info().expecting_spoken_response());
    const orvun::StringArgument& text =
        done.action.GetExtension(orvun::ModularAction::modular_action)
            .argument(1)
            .GetExtension(orvun::StringArgument::string_argument);
    // The message was given three turns earlier and must be unchanged, also when sending was
    // declined.
    EXPECT_EQ(text.value(), "on my way");
  }
}

TEST_P(MessageDialogTest, EmailToATypedAddress) {
  ContactDialogDriver driver = Driver();
  ActionTurn first = Turn();
  // With this support flag the recipient comes back as a plain string argument, which is how
  // argument 0 is read below. It isn't part of Turn(), so the second turn has to set it again.
  first.input.mutable_android_native_action_status()->set_use_string_argument_for_recipient_status(
      Status::SUPPORTED);
  // EMAIL_ADDRESS marks the raw text as the address itself and not as a contact's name to look up.
  first.interpretation = Message(
      R"pb(message_type: EMAIL
           recipient { raw_text: "ann@example.com" recipient_type: EMAIL_ADDRESS }
           subject { raw_text: "lunch" }
           message { raw_text: "noon?" })pb");
  const ContactTurnResult asked =
      Run(&driver, first, MakeActionOf<EmailAction>(), "EMAIL_CARD_TITLE", "EMAIL_SEND_LABEL");
  EXPECT_EQ(asked.action.metadata().action_type(), orvun::EMAIL);
  const orvun::ModularAction& modular =
      asked.action.GetExtension(orvun::ModularAction::modular_action);
  // Stops the test before arguments 0 and 1 are read if they aren't there. Positions depend on the
  // action: argument 1 is the subject here, but the message text in the SMS test.
  ASSERT_EQ(modular.argument_size(), 3);
  EXPECT_EQ(modular.argument(1).GetExtension(orvun::StringArgument::string_argument).value(),
            "lunch");
  EXPECT_EQ(modular.argument(0).GetExtension(orvun::StringArgument::string_argument).value(),
            "ann@example.com");
  // A typed address needs no look-up: the confirmation is asked at once.
  EXPECT_EQ(PromptKey(asked), orvun::ResourceSetKey::ACTION_CONFIRM);
  EXPECT_EQ(asked.action.interaction_info().prompted_field(), 1);

  ActionTurn yes = Turn();
  yes.input.mutable_android_native_action_status()->set_use_string_argument_for_recipient_status(
      Status::SUPPORTED);
  // Carries just the confirmation; the address, subject and text must come from the previous
  // turn's action.
  yes.follow_on = CommunicationFollowOn(Message(R"pb(delta { delta_type: CONFIRM })pb"));
  const ContactTurnResult done =
      Run(&driver, yes, MakeActionOf<EmailAction>(), "EMAIL_CARD_TITLE", "EMAIL_SEND_LABEL");
  // Two turns are enough here, against four for the SMS, as there is neither a look-up nor a
  // choice of number.
  EXPECT_TRUE(done.action.interaction_info().execute()) << done.debug;
  EXPECT_EQ(PromptKey(done), orvun::ResourceSetKey::ACTION_PERFORM);
}

INSTANTIATE_TEST_SUITE_P(Locales, MessageDialogTest, testing::ValuesIn(kMessageLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Turns the locale into a name gtest accepts: test names may hold just
                           // letters, digits and underscores.
                           return LocaleTestName(info.param);
                         });

}  // namespace
}  // namespace actions_verticals_testing
