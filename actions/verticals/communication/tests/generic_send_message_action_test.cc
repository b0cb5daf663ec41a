#include "actions/verticals/communication/generic_send_message_action.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/tests/message_test_util.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"
#include "java/com/zarnex/quality/stringfactory/action/string_factory_input_action.pb.h"
#include "quality/orvun/api/proto/modular_action_layout.pb.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::actions_verticals_testing::RequestContext;
using Status = ::volumbrex::AndroidNativeActionStatus;

bool HasCondition(const orvun::ActionV2& action, const std::string& condition) {
  const std::vector<std::string> conditions = Conditions(action);
  return std::find(conditions.begin(), conditions.end(), condition) != conditions.end();
}

offline::OfflineActionData ChatData() {
  return ParseTextProto<offline::OfflineActionData>(R"pb(
    third_party_chat_app_whitelist {
      third_party_chat_app {
        ombrel_name: "Chatter"
        pkg: "com.example.chatter"
        component: "com.example.chatter/.Send"
        data_mimetype: "vnd.example.chatter.profile"
      }
    }
  )pb");
}

// A request whose client offers the provider argument and whitelists Trellum and Chatter.
struct GenericRequest : RequestContext {
  GenericRequest() {
    status()->set_provider_argument_status(Status::SUPPORTED);
    input.add_chat_medium_whitelist("trellum");
    input.add_chat_medium_whitelist("chatter");
  }
};

const Interpretation& TextToJohn() {
  static const Interpretation* const kInterpretation = new Interpretation(MessageInterpretation(
      R"pb(recipient { raw_text: "john" } message { raw_text: "hi" })pb"));
  return *kInterpretation;
}

// A previous generic ActionV2 whose provider argument offers SMS (2), Trellum (1) and a chat
// app (77), with `list_index` chosen the way `selection_type` says.
orvun::ActionV2 PreviousWithSelection(int list_index, int selection_type) {
  return ParseTextProto<orvun::ActionV2>(
      "metadata { action_type: 139 } [orvun.ModularAction.modular_action] { "
      "provider_argument { id: 100 [orvun.ProviderArgument.provider_argument] { "
      "provider { execution_info_id: 2 } provider { execution_info_id: 1 } "
      "provider { execution_info_id: 77 } provider { execution_info_id: -1 } "
      "provider_selection { ranking { list_index: " +
      std::to_string(list_index) + " selection_type: " + std::to_string(selection_type) +
      " } } } } }");
}

// ---------------------------------------------------------------------------------------
// Which sub-action serves.

struct ActiveCase {
  const char* name;
  int list_index;
  bool chat;
};

class ActiveActionTest : public testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveActionTest, PreviousSelectionChoosesTheSubAction) {
  GenericRequest request;
  const orvun::ActionV2 previous = PreviousWithSelection(GetParam().list_index, 1);
  GenericSendMessageAction action(&request.params, nullptr, &previous);
  EXPECT_EQ(action.chat_chosen(), GetParam().chat);
  EXPECT_EQ(&action.active_action() == &action.sms_action(), !GetParam().chat);
}

INSTANTIATE_TEST_SUITE_P(Cases, ActiveActionTest,
                         testing::Values(ActiveCase{"Sms", 0, false}, ActiveCase{"Trellum", 1, true},
                                         ActiveCase{"ChatApp", 2, true},
                                         ActiveCase{"Negative", -1, false},
                                         ActiveCase{"PastTheEnd", 4, false},
                                         ActiveCase{"FarPastTheEnd", 1000, false}),
                         [](const testing::TestParamInfo<ActiveCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GenericSendMessageActionTest, WithoutPreviousTheSmsActionServes) {
  GenericRequest request;
  GenericSendMessageAction action(&request.params, &TextToJohn(), nullptr);
  EXPECT_EQ(action.action_type(), GenericSendMessageAction::kActionType);
  EXPECT_FALSE(action.chat_chosen());
  EXPECT_EQ(&action.active_action(), &action.sms_action());
  EXPECT_TRUE(action.sms_action().part_of_generic_send());
  EXPECT_TRUE(action.chat_action().part_of_generic_send());
  EXPECT_FALSE(action.FillContactFromRecipient(
      TextToJohn().GetExtension(SendMessageAction::MessageModel::send_message_action).recipient(0),
      nullptr, nullptr));
  // Without a previous turn there is no follow-on to apply.
  EXPECT_FALSE(action.ApplyParses(nlp_semantic_parsing::AnalyzerResponse(), nullptr));
}

// ---------------------------------------------------------------------------------------
// The first turn's ActionV2.

TEST(GenericSendMessageActionTest, FirstTurnRelabelsAndOffersEveryApp) {
  GenericRequest request;
  const offline::OfflineActionData data = ChatData();
  GenericSendMessageAction action(&request.params, &TextToJohn(), nullptr, &data);
  std::string debug;
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  ASSERT_NE(built, nullptr) << debug;
  EXPECT_NE(debug.find("Get Generic Send Message Action V2."), std::string::npos);
  EXPECT_EQ(built->metadata().action_type(), 139);
  EXPECT_EQ(built->metadata().parsed_action_type(), 139);
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  EXPECT_TRUE(modular.render_info().render_use_another_app_action_button());

  // The SMS intent first, its execute infos as id 2 and edit infos as 5, then the chat media.
  ASSERT_GE(modular.user_intent_size(), 2);
  const orvun::UserIntent& sms = modular.user_intent(0);
  ASSERT_GT(sms.execute_info_size(), 0);
  for (const auto& info : sms.execute_info()) EXPECT_EQ(info.id(), 2);
  for (const auto& info : sms.edit_info()) EXPECT_EQ(info.id(), 5);
  std::vector<orvun::UserIntent> chat;
  action.chat_action().BuildAllChatUserIntents(&chat);
  ASSERT_FALSE(chat.empty());
  ASSERT_EQ(modular.user_intent_size(), static_cast<int>(1 + chat.size()));
  for (size_t i = 0; i < chat.size(); ++i) {
    // The build completes the intents afterwards; the media and their order are the chat
    // action's.
    const orvun::UserIntent& built_chat = modular.user_intent(static_cast<int>(i + 1));
    ASSERT_GT(built_chat.execute_info_size(), 0);
    ASSERT_GT(chat[i].execute_info_size(), 0);
    EXPECT_EQ(built_chat.execute_info(0).id(), chat[i].execute_info(0).id());
  }
  EXPECT_EQ(modular.argument_size(), static_cast<int>(action.GetArguments().size()));

  // The ambiguous intent is the SMS intent without its per-outcome texts.
  ASSERT_TRUE(modular.has_ambiguous_user_intent());
  const orvun::UserIntent& ambiguous = modular.ambiguous_user_intent();
  EXPECT_FALSE(ambiguous.has_done());
  EXPECT_FALSE(ambiguous.has_uncertain_result());
  EXPECT_EQ(ambiguous.canceled().primary_execution_info_size(), 0);
  EXPECT_EQ(ambiguous.error().primary_execution_info_size(), 0);
  EXPECT_FALSE(ambiguous.title().has_string_value());
  EXPECT_FALSE(ambiguous.has_app_category_name());
  EXPECT_EQ(ambiguous.execute_info_size(),
            action.sms_action().GetUserIntents().front().execute_info_size());

  // The chat providers are offered beside the provider argument's own.
  std::vector<orvun::Provider> providers;
  action.chat_action().BuildChatProviders(&providers);
  ASSERT_FALSE(providers.empty());
  const auto& argument =
      modular.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  ASSERT_GE(argument.provider_size(), static_cast<int>(providers.size()));
  EXPECT_EQ(argument.provider(argument.provider_size() - 1).execution_info_id(),
            providers.back().execution_info_id());
  EXPECT_FALSE(HasCondition(*built, "IS_CHAT_ACTION"));
  // The provider argument was added, which the generic action's own input records.
  const auto& own = action.string_factory_input().condition();
  EXPECT_NE(std::find(own.begin(), own.end(), "APP_SELECTION_BY_VOICE_ENABLED"), own.end());
}

TEST(GenericSendMessageActionTest, TypedNumberOffersNoChatApps) {
  GenericRequest request;
  const offline::OfflineActionData data = ChatData();
  const Interpretation number = MessageInterpretation(
      R"pb(recipient { raw_text: "650 555 0199" recipient_type: PHONE_NUMBER }
           message { raw_text: "hi" })pb");
  GenericSendMessageAction action(&request.params, &number, nullptr, &data);
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(nullptr);
  ASSERT_NE(built, nullptr);
  const orvun::ModularAction& modular = built->GetExtension(orvun::ModularAction::modular_action);
  // Only the SMS intent: a number is no chat contact.
  EXPECT_EQ(modular.user_intent_size(), 1);
  const auto& argument =
      modular.provider_argument().GetExtension(orvun::ProviderArgument::provider_argument);
  for (const auto& provider : argument.provider()) {
    EXPECT_NE(provider.name(), "Chatter");
  }
}

// ---------------------------------------------------------------------------------------
// "IS_CHAT_ACTION" follows the selected provider's execution info id.

struct ChatConditionCase {
  const char* name;
  int list_index;
  int selection_type;
  bool chat_condition;
};

class ChatConditionTest : public testing::TestWithParam<ChatConditionCase> {};

TEST_P(ChatConditionTest, OnlyForChatApps) {
  GenericRequest request;
  const orvun::ActionV2 previous =
      PreviousWithSelection(GetParam().list_index, GetParam().selection_type);
  GenericSendMessageAction action(&request.params, nullptr, &previous);
  std::string debug;
  std::unique_ptr<orvun::ActionV2> built = action.GetActionV2(&debug);
  ASSERT_NE(built, nullptr) << debug;
  EXPECT_EQ(built->metadata().action_type(), 139);
  EXPECT_EQ(HasCondition(*built, "IS_CHAT_ACTION"), GetParam().chat_condition);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatConditionTest,
    testing::Values(ChatConditionCase{"Sms", 0, 1, false},
                    ChatConditionCase{"Trellum", 1, 1, false},
                    ChatConditionCase{"ChatAppChosen", 2, 1, true},
                    ChatConditionCase{"ChatAppAutomatic", 2, 2, true},
                    ChatConditionCase{"ChatAppNotSelected", 2, 0, false},
                    ChatConditionCase{"MinusOne", 3, 1, false}),
    [](const testing::TestParamInfo<ChatConditionCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------------------
// The provider dialog.

nlp_semantic_parsing::AnalyzerResponse DialogCore(const std::string& core) {
  return ParseTextProto<nlp_semantic_parsing::AnalyzerResponse>(
      "parse { identifiers { domain: 'dialog_core' } interpretation_list { interpretation { "
      "[nlp_semantic_parsing.models.dialog_core.DialogCore.dialog_core] { " +
      core + " } } } }");
}

void PromptForProvider(RequestContext* request) {
  request->context = ParseTextProto<dialog_manager::DialogContext>(
      "dialog_state { presented_dialog_turn_intents { dialog_turn_driver: ACTION_PROMPT "
      "dialog_turn_intent { user_turn_feature { feature_name: 'Prompted-Provider' } } } }");
}

TEST(GenericSendMessageActionTest, CancelledProviderDialogCancelsWithoutTheSubAction) {
  GenericRequest request;
  PromptForProvider(&request);
  const orvun::ActionV2 previous = PreviousWithSelection(0, 0);
  GenericSendMessageAction action(&request.params, nullptr, &previous);
  std::string debug;
  EXPECT_TRUE(action.ApplyParses(DialogCore("type: EXPLICIT_CANCEL"), &debug));
  EXPECT_TRUE(action.cancel());
  EXPECT_FALSE(action.execute());
  EXPECT_FALSE(action.follow_on());
  // The SMS action never saw the turn.
  EXPECT_FALSE(action.sms_action().cancel());
}

TEST(GenericSendMessageActionTest, ProviderAnswerIsTakenByTheProviderDialog) {
  GenericRequest request;
  PromptForProvider(&request);
  const orvun::ActionV2 previous = PreviousWithSelection(0, 0);
  GenericSendMessageAction action(&request.params, nullptr, &previous);
  EXPECT_TRUE(action.ApplyParses(
      DialogCore("type: LIST_SELECTION_ANSWER selection { offset: 2 }"), nullptr));
  EXPECT_FALSE(action.cancel());
}

TEST(GenericSendMessageActionTest, UnpromptedTurnGoesToTheSubAction) {
  GenericRequest request;  // the previous prompt was not for the app
  const orvun::ActionV2 previous = PreviousWithSelection(0, 0);
  GenericSendMessageAction action(&request.params, nullptr, &previous);
  // A cancel that the provider dialog would have taken reaches the SMS action instead.
  action.ApplyParses(DialogCore("type: EXPLICIT_CANCEL"), nullptr);
  EXPECT_FALSE(action.cancel());
}

// ---------------------------------------------------------------------------------------
// The prompted-field feature, over the exclusive frame ids and the contact message types.

using Render = dialog_manager::FrameRenderInfo;

struct PromptedFieldCase {
  const char* name;
  const char* frame_id;
  Render::MessageType message_type;
  bool client_decides;
  const char* feature;  // null: no prompted-field feature
};

class PromptedFieldTest : public testing::TestWithParam<PromptedFieldCase> {};

TEST_P(PromptedFieldTest, NamesThePromptedField) {
  Render render;
  render.set_message_type(GetParam().message_type);
  render.set_client_should_decide_interaction(GetParam().client_decides);
  const char* feature = PromptedFieldFeatureName(GetParam().frame_id, render);
  if (GetParam().feature == nullptr) {
    EXPECT_EQ(feature, nullptr) << feature;
  } else {
    ASSERT_NE(feature, nullptr);
    EXPECT_STREQ(feature, GetParam().feature);
  }
}

constexpr char kNameDisambiguation[] =
    "SendTextMessageToContact-Prompted-ContactNameDisambiguation";
constexpr char kTypeDisambiguation[] =
    "SendTextMessageToContact-Prompted-ContactTypeDisambiguation";
constexpr char kRecipient[] = "SendTextMessageToContact-Prompted-Recipient";

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptedFieldTest,
    testing::Values(
        PromptedFieldCase{"ContactPerson", "contact", Render::DISAMBIGUATE_PERSON, false,
                          kNameDisambiguation},
        PromptedFieldCase{"ContactEndpointType", "contact", Render::DISAMBIGUATE_ENDPOINT_TYPE,
                          false, kTypeDisambiguation},
        PromptedFieldCase{"ContactEndpointInstance", "contact",
                          Render::DISAMBIGUATE_ENDPOINT_INSTANCE, false, kTypeDisambiguation},
        PromptedFieldCase{"ContactSet", "contact", Render::SET, false, kRecipient},
        PromptedFieldCase{"ContactUnspecified", "contact", Render::UNSPECIFIED, false,
                          kRecipient},
        PromptedFieldCase{"ContactGrounding", "contact", Render::GROUNDING, false, kRecipient},
        PromptedFieldCase{"ContactNoEndpoint", "contact", Render::ERROR_NO_ENDPOINT_INSTANCE,
                          false, kRecipient},
        // The client runs the contact interaction itself: no field is named, whatever the type.
        PromptedFieldCase{"ContactClientDecidesPerson", "contact", Render::DISAMBIGUATE_PERSON,
                          true, nullptr},
        PromptedFieldCase{"ContactClientDecidesSet", "contact", Render::SET, true, nullptr},
        PromptedFieldCase{"Message", "message", Render::UNSPECIFIED, false,
                          "SendTextMessageToContact-Prompted-Message"},
        // Only the contact frame reads its render info.
        PromptedFieldCase{"MessageIgnoresRender", "message", Render::DISAMBIGUATE_PERSON, true,
                          "SendTextMessageToContact-Prompted-Message"},
        PromptedFieldCase{"Confirmation", "confirmation", Render::UNSPECIFIED, false,
                          "SendTextMessageToContact-Prompted-Confirmed"},
        PromptedFieldCase{"ConfirmationIgnoresRender", "confirmation",
                          Render::DISAMBIGUATE_ENDPOINT_TYPE, true,
                          "SendTextMessageToContact-Prompted-Confirmed"},
        PromptedFieldCase{"NoExclusiveFrame", "", Render::DISAMBIGUATE_PERSON, false, nullptr},
        PromptedFieldCase{"OtherFrame", "provider", Render::SET, false, nullptr},
        // Frame ids are matched exactly.
        PromptedFieldCase{"CaseDiffers", "Contact", Render::DISAMBIGUATE_PERSON, false,
                          nullptr}),
    [](const testing::TestParamInfo<PromptedFieldCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------------------
// Merging the sub-actions' contact references.

struct MergeCase {
  const char* name;
  const char* merged;    // the chat reference, then the SMS one, as one reference
  const char* expected;
};

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, Normalizes) {
  orvun::ContactReference reference = ParseTextProto<orvun::ContactReference>(GetParam().merged);
  NormalizeMergedContactReference(&reference);
  const orvun::ContactReference expected =
      ParseTextProto<orvun::ContactReference>(GetParam().expected);
  EXPECT_EQ(reference.DebugString(), expected.DebugString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTest,
    testing::Values(
        MergeCase{"SameIdMergesOrderedById",
                  R"pb(contact_information { client_entity_id: "b" display_name: "Bo" }
                       contact_information { client_entity_id: "a" display_name: "Al" }
                       contact_information { client_entity_id: "b"
                                             phone_number { value: "1" } })pb",
                  R"pb(contact_information { client_entity_id: "a" display_name: "Al" }
                       contact_information {
                         client_entity_id: "b"
                         display_name: "Bo"
                         phone_number { value: "1" }
                       }
                       contact_query {})pb"},
        // Two people without an id stay two candidates; an exact copy appears once.
        MergeCase{"WithoutIdsNothingMerges",
                  R"pb(contact_information { display_name: "Ann" }
                       contact_information { display_name: "Bob" }
                       contact_information { display_name: "Ann" })pb",
                  R"pb(contact_information { display_name: "Ann" }
                       contact_information { display_name: "Bob" }
                       contact_query {})pb"},
        MergeCase{"QuerySortedAndUnique",
                  R"pb(contact_query {
                         name: "john" name: "Ann" name: "john"
                         verbose_name { value: "z" match_confidence: 0.5 }
                         verbose_name { value: "a" }
                         verbose_name { value: "z" match_confidence: 0.9 }
                         contact_method: PHONE_NUMBER
                       })pb",
                  R"pb(contact_query {
                         name: "Ann" name: "john"
                         verbose_name { value: "a" }
                         verbose_name { value: "z" match_confidence: 0.5 }
                       })pb"}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace actions
}  // namespace quality
