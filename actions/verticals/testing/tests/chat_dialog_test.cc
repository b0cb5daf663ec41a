// Chat dialogs as the app drives them, in each locale of the message map. Through a
// whitelisted external app: the user names the app, the action asks the client to look the
// contact up among the app's endpoints, and the client's answer makes the send intent open
// that app with the contact's app endpoint. Through Trellum, with its own spoken dialog: the
// contact is looked up by account, the message is confirmed and then sent to the account.
// Each turn's ActionV2 is localized, round-tripped and handed back.
#include <map>
#include <memory>
#include <string>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/testing/address_book.h"
#include "actions/verticals/testing/chat_whitelist.h"
#include "actions/verticals/testing/contact_turn_driver.h"
#include "actions/verticals/testing/locale_texts.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"

namespace actions_verticals_testing {
namespace {

using ::actions_testing::ParseTextProto;
using ::quality::actions::ChatAction;
using ::quality::actions::SendMessageAction;

constexpr int kChatActionType = 100;
constexpr int kAccountMethod = 4;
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

const orvun::StringFactoryInput& StringFactory(const orvun::ActionV2& action) {
  return action.GetExtension(orvun::StringFactoryExtension::string_factory_action_input);
}

bool HasCondition(const orvun::ActionV2& action, const std::string& condition) {
  for (const std::string& held : StringFactory(action).condition()) {
    if (held == condition) return true;
  }
  return false;
}

// The intent's extra `key` is the contact argument's value under `transformation`.
bool ExtraCarries(const orvun::AndroidIntentExecutionInfo& intent, const std::string& key,
                  orvun::FormattedParameter::Transformation transformation) {
  for (const orvun::AndroidBundleKeyValue& extra : intent.extra()) {
    if (extra.key() != key) continue;
    return extra.value().parameter_size() == 1 &&
           extra.value().parameter(0).transformation() == transformation;
  }
  return false;
}

// How often the dialog has asked for `frame`, as its state in `frames` counts it; -1 when
// the frame has no state there.
int PromptCount(const quality::dialog_manager::FrameSet& frames, const std::string& frame) {
  for (const auto& state : frames.frame_state()) {
    if (state.frame_id().frame_name() == frame) return state.total_prompt_count();
  }
  return -1;
}

class ChatDialogTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    util::StatusOr<orvun::ContactReference> book = LoadAddressBook(AddressBookPath());
    ASSERT_TRUE(book.ok()) << book.status().ToString();
    book_ = book.value();
    texts_ = LocaleTexts(GetParam());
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
  std::map<std::string, std::string> texts_;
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
  EXPECT_TRUE(ExtraCarries(send, "com.zarnex.android.zerarazavav.extra.RECIPIENT_CONTACT_CHAT_ID",
                          orvun::FormattedParameter::CONTACT_APP_SPECIFIC_ENDPOINT_ID))
      << send.DebugString();
  EXPECT_TRUE(resolved.action.interaction_info().client_should_decide_interaction());
  EXPECT_FALSE(resolved.action.interaction_info().cancel());
}

// Trellum runs its own spoken dialog: the action, not the client, decides each turn.
TEST_P(ChatDialogTest, TrellumLooksUpTheAccountThenConfirms) {
  ContactDialogDriver driver = Driver();
  ActionTurn first = Turn();
  first.input.mutable_android_native_action_status()->set_trellum_chat_server_tts_status(
      volumbrex::AndroidNativeActionStatus::SUPPORTED);
  first.interpretation = ChatMessage(R"pb(message_type: CHAT_MESSAGE
                                          recipient { raw_text: "Alex Kim" }
                                          medium { raw_text: "trellum" }
                                          message { raw_text: "running late" })pb");
  const ContactTurnResult asked = Run(&driver, first);
  EXPECT_FALSE(asked.action.interaction_info().execute());
  EXPECT_TRUE(asked.action.interaction_info().expecting_spoken_response());
  EXPECT_FALSE(asked.action.interaction_info().client_should_decide_interaction());
  EXPECT_EQ(asked.action.interaction_info().prompted_field(), 2);
  EXPECT_EQ(asked.frame_set.exclusive_frame_id(), "contact");
  EXPECT_TRUE(HasCondition(asked.action, "CHAT_IS_TRELLUM"));
  EXPECT_TRUE(HasCondition(asked.action, "WITH_GROUNDING"));
  // The look-up the client is asked for: the contact's account, in no external app.
  const orvun::ContactQuery& query = ContactOf(asked.action).contact_query();
  ASSERT_EQ(query.contact_method_size(), 1) << query.DebugString();
  EXPECT_EQ(query.contact_method(0), kAccountMethod);
  EXPECT_EQ(query.supported_app_size(), 0);

  ActionTurn found = first;  // the look-up found Alex Kim and his account
  found.interpretation.Clear();
  found.client.client_entries = {"alex-kim"};
  const ContactTurnResult confirm = Run(&driver, found);
  EXPECT_EQ(StringFactory(confirm.action).resource_set_key().key(),
            orvun::ResourceSetKey::ACTION_CONFIRM)
      << confirm.debug;
  EXPECT_EQ(confirm.action.interaction_info().prompted_field(), 1);
  EXPECT_EQ(confirm.frame_set.exclusive_frame_id(), "confirmation");
  // The frames count their questions across turns: the contact was asked for once.
  EXPECT_EQ(PromptCount(confirm.frame_set, "contact"), 1);
  EXPECT_EQ(PromptCount(confirm.frame_set, "confirmation"), 1);
  const orvun::ContactReference& contact = ContactOf(confirm.action);
  ASSERT_EQ(contact.contact_information_size(), 1) << contact.DebugString();
  ASSERT_EQ(contact.contact_information(0).zarnex_account_size(), 1);
  EXPECT_EQ(contact.contact_information(0).zarnex_account(0).trimbel_profile_id(), "profile-0109");

  ActionTurn yes = first;
  yes.interpretation.Clear();
  yes.follow_on = CommunicationFollowOn(ChatMessage(R"pb(delta { delta_type: CONFIRM })pb"));
  const ContactTurnResult sent = Run(&driver, yes);
  EXPECT_TRUE(sent.action.interaction_info().execute()) << sent.debug;
  EXPECT_FALSE(sent.action.interaction_info().expecting_spoken_response());
  EXPECT_FALSE(sent.action.interaction_info().client_should_decide_interaction());
  EXPECT_EQ(StringFactory(sent.action).resource_set_key().key(),
            orvun::ResourceSetKey::ACTION_PERFORM);
  EXPECT_TRUE(HasCondition(sent.action, "CHAT_IS_TRELLUM"));
  EXPECT_EQ(PromptCount(sent.frame_set, "contact"), 1);
  EXPECT_EQ(PromptCount(sent.frame_set, "confirmation"), 1);

  // Trellum's own send intent, addressed by the account, with the localized texts.
  const orvun::ModularAction& modular =
      sent.action.GetExtension(orvun::ModularAction::modular_action);
  ASSERT_EQ(modular.argument_size(), 2);
  EXPECT_EQ(modular.argument(1).GetExtension(orvun::StringArgument::string_argument).value(),
            "running late");
  ASSERT_EQ(modular.user_intent_size(), 1);
  const orvun::UserIntent& intent = modular.user_intent(0);
  ASSERT_EQ(intent.execute_info_size(), 1);
  const orvun::AndroidIntentExecutionInfo& send =
      intent.execute_info(0).GetExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
  EXPECT_EQ(send.action(), "android.intent.action.SENDTO");
  EXPECT_EQ(send.type(), "vnd.zarnex.android.trellum/vnd.zarnex.android.trellum_privileged");
  EXPECT_TRUE(ExtraCarries(send, "participant_keldra",
                          orvun::FormattedParameter::CONTACT_TRIMBEL_PROFILE_ID))
      << send.DebugString();
  EXPECT_EQ(intent.execute_info(0).label().string_value(), texts_["CHAT_SEND_LABEL"]);
  EXPECT_EQ(intent.title().string_value(), texts_["CHAT_CARD_WITH_APP_NAME_TITLE"]);
  ASSERT_EQ(intent.done().prompt_size(), 1);
  EXPECT_EQ(intent.done().prompt(0).display_prompt().string_value(), texts_["CHAT_DONE_SARNITH"]);
  ASSERT_EQ(intent.canceled().prompt_size(), 1);
  EXPECT_EQ(intent.canceled().prompt(0).vocalized_prompt().string_value(),
            texts_["CHAT_CANCELED_TTS"]);
}

INSTANTIATE_TEST_SUITE_P(Locales, ChatDialogTest, testing::ValuesIn(kMessageLocales),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return LocaleTestName(info.param);
                         });

}  // namespace
}  // namespace actions_verticals_testing
