// The chat dialog through a whitelisted external app, over two turns as the app drives it,
// in each locale of the message map: the user names the app, the action asks the client to
// look the contact up among the app's endpoints, and the client's answer makes the send
// intent open that app with the contact's app endpoint. Each turn's ActionV2 is localized,
// round-tripped and handed back.
#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/chat_whitelist.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "gtest/gtest.h"

namespace actions_verticals_testing {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::actions::ChatAction;
using ::quality::actions::SendMessageAction;

constexpr int kChatActionType = 100;
constexpr int kAppEndpointMethod = 5;
constexpr char kAlphaPackage[] = "com.example.chat.alpha";

quality::actions::Interpretation ChatMessage(const std::string& model) {
  quality::actions::Interpretation interpretation;
  *interpretation.MutableExtension(SendMessageAction::MessageModel::send_message_action) =
      ParseTextProto<SendMessageAction::MessageModel>(model);
  return interpretation;
}

const orvun::ContactReference& ContactOf(const orvun::ActionV2& action) {
  const orvun::ModularAction& modular = action.GetExtension(orvun::ModularAction::modular_action);
  static const orvun::ContactReference* const kEmpty = new orvun::ContactReference();
  for (const orvun::Argument& argument : modular.argument()) {
    if (argument.HasExtension(orvun::ContactArgument::contact_argument)) {
      return argument.GetExtension(orvun::ContactArgument::contact_argument).value();
    }
  }
  return *kEmpty;
}

class ChatDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
  }

  ActionTurn Turn() const {
    ActionTurn turn;
    (*turn.input.mutable_action_type_params())[kChatActionType].set_ebbmoor_enabled(true);
    turn.input.add_chat_medium_whitelist("trellum");
    turn.input.add_chat_medium_whitelist("Alpha Chat");
    return turn;
  }

  ContactTurnResult Run(ContactDialogDriver* driver, const ActionTurn& turn) {
    util::StatusOr<ContactTurnResult> result =
        driver->RunActionTurn(turn, [this](const orvun::ActionConverterParams* params,
                                           const quality::actions::Interpretation* interpretation,
                                           const orvun::ActionV2* previous) {
          return std::make_unique<ChatAction>(params, interpretation, previous, &chat_data_);
        });
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    if (!result.ok()) return ContactTurnResult();
    EXPECT_EQ(result.value().action.metadata().action_type(), kChatActionType);
    return result.value();
  }

  ContactDialogDriver Driver() const {
    ContactDialogOptions options;
    options.locale = GetParam();
    return ContactDialogDriver(book_, options);
  }

  // The external app John Smith has an endpoint in (see the test address book).
  const quality::actions::offline::OfflineActionData chat_data_ =
      OneChatAppWhitelist("Alpha Chat", kAlphaPackage);
  orvun::ContactReference book_;
};

TEST_P(ChatDialogTest, WhitelistedAppSendsToTheContactsAppEndpoint) {
  ContactDialogDriver driver = Driver();
  ActionTurn first = Turn();
  first.interpretation = ChatMessage(R"pb(message_type: CHAT_MESSAGE
                                          recipient { raw_text: "John Smith" }
                                          medium {
                                            raw_text: "alpha"
                                            app_annotation {
                                              app_info { package_name: "com.example.chat.alpha" }
                                            }
                                          }
                                          message { raw_text: "see you soon" })pb");
  const ContactTurnResult asked = Run(&driver, first);
  EXPECT_FALSE(asked.action.interaction_info().execute()) << asked.debug;
  // The look-up the client is asked for: the app's endpoints, in the app's package.
  const orvun::ContactQuery& query = ContactOf(asked.action).contact_query();
  bool endpoints = false;
  for (int method : query.contact_method()) endpoints |= method == kAppEndpointMethod;
  EXPECT_TRUE(endpoints) << query.DebugString();
  ASSERT_EQ(query.supported_app_size(), 1) << query.DebugString();
  EXPECT_EQ(query.supported_app(0).app_pkg_name(), kAlphaPackage);
  EXPECT_EQ(query.supported_app(0).data_mimetype(), "vnd.com.example.chat.alpha.profile");

  ActionTurn found = Turn();
  found.client.client_entries = {"john-smith"};
  const ContactTurnResult resolved = Run(&driver, found);
  const orvun::ContactReference& contact = ContactOf(resolved.action);
  ASSERT_EQ(contact.contact_information_size(), 1) << contact.DebugString();
  EXPECT_EQ(contact.contact_information(0).client_entity_id(), "john-smith");
  ASSERT_EQ(contact.contact_information(0).app_specific_endpoint_id_size(), 1);
  EXPECT_EQ(contact.contact_information(0).app_specific_endpoint_id(0).value(),
            "alpha:john.smith");

  // The send intent opens the named app and hands it the contact's endpoint in that app;
  // with an external app the client decides the interaction.
  const orvun::ModularAction& modular =
      resolved.action.GetExtension(orvun::ModularAction::modular_action);
  ASSERT_GT(modular.user_intent_size(), 0);
  ASSERT_GT(modular.user_intent(0).execute_info_size(), 0);
  const orvun::AndroidIntentExecutionInfo& send =
      modular.user_intent(0).execute_info(0).GetExtension(
          orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(send.pkg().string_value(), kAlphaPackage);
  EXPECT_EQ(send.component_name().string_value(), "com.example.chat.alpha/.Send");
  bool chat_id = false;
  for (const orvun::AndroidBundleKeyValue& extra : send.extra()) {
    if (extra.key() != "com.zarnex.android.zerarazavav.extra.RECIPIENT_CONTACT_CHAT_ID") continue;
    chat_id = extra.value().parameter_size() == 1 &&
              extra.value().parameter(0).transformation() ==
              orvun::FormattedParameter::CONTACT_APP_SPECIFIC_ENDPOINT_ID;
  }
  EXPECT_TRUE(chat_id) << send.DebugString();
  EXPECT_TRUE(resolved.action.interaction_info().client_should_decide_interaction());
  EXPECT_FALSE(resolved.action.interaction_info().cancel());
}

INSTANTIATE_TEST_SUITE_P(Locales, ChatDialogTest, testing::ValuesIn(kMessageLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return LocaleTestName(info.param);
                         });

}  // namespace
}  // namespace actions_verticals_testing
