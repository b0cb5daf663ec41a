#include "actions/verticals/communication/communication_factory.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "actions/builder/testing/text_proto.h"
#include "actions/verticals/communication/call_action.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/communication/generic_send_message_action.h"
#include "actions/verticals/communication/message_actions.h"
#include "actions/verticals/communication/navigate_to_contact_action.h"
#include "actions/verticals/communication/notification_actions.h"
#include "actions/verticals/communication/search_message.h"
#include "actions/verticals/device/voicemail_action.h"
#include "actions/verticals/local/qvt_navigation_offline.h"
#include "actions/verticals/testing/request_context.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace {

using ::actions_testing::ParseTextProto;
using ::actions_verticals_testing::RequestContext;

constexpr char kCall[] = "[nlp_semantic_parsing.models.communication.CallAction.call_action]";
constexpr char kMessage[] =
    "[nlp_semantic_parsing.models.communication.SendMessageAction.send_message_action]";
constexpr char kSearch[] =
    "[nlp_semantic_parsing.models.communication.SearchMessageAction.search_message_action]";
constexpr char kTravel[] = "[nlp_semantic_parsing.local.TravelAction.travel_action]";
constexpr char kClassification[] = "[nlp_semantic_parsing.models.context.query_classification]";

// The dynamic class of what the factory built, "" for nothing.
std::string ClassOf(const std::vector<std::unique_ptr<Action>>& actions) {
  if (actions.empty()) return "";
  const Action* action = actions[0].get();
  // Most derived first.
  if (dynamic_cast<const RedialAction*>(action)) return "RedialAction";
  if (dynamic_cast<const CallAction*>(action)) return "CallAction";
  if (dynamic_cast<const VoicemailAction*>(action)) return "VoicemailAction";
  if (dynamic_cast<const SMSAction*>(action)) return "SMSAction";
  if (dynamic_cast<const EmailAction*>(action)) return "EmailAction";
  if (dynamic_cast<const ChatAction*>(action)) return "ChatAction";
  if (dynamic_cast<const GenericSendMessageAction*>(action)) return "GenericSendMessageAction";
  if (dynamic_cast<const ReplyToNotificationAction*>(action)) return "ReplyToNotificationAction";
  if (dynamic_cast<const ReadNotificationAction*>(action)) return "ReadNotificationAction";
  if (dynamic_cast<const SearchMessageAction*>(action)) return "SearchMessageAction";
  if (dynamic_cast<const NavigateToContactAction*>(action)) return "NavigateToContactAction";
  if (dynamic_cast<const QvtNavigationOffline*>(action)) return "QvtNavigationOffline";
  return "other";
}

// The interpretation list lives as long as the created actions, which point into it.
struct Created {
  nlp_semantic_parsing::InterpretationList list;
  std::vector<std::unique_ptr<Action>> actions;
};

std::unique_ptr<Created> CreateFrom(const RequestContext& context, const std::string& interpretation,
                                    const orvun::ActionV2* previous = nullptr) {
  auto created = std::make_unique<Created>();
  if (!interpretation.empty()) {
    *created->list.add_interpretation() = ParseTextProto<Interpretation>(interpretation);
  }
  std::unique_ptr<ActionFactory> factory(
      ActionFactoryRegisterer::Get().GetCreator("CommunicationActionFactory")->Run());
  created->actions = factory->CreateActions(&context.params, &created->list, previous);
  return created;
}

std::string CreatedClass(const RequestContext& context, const std::string& interpretation,
                         const orvun::ActionV2* previous = nullptr) {
  return ClassOf(CreateFrom(context, interpretation, previous)->actions);
}

TEST(CommunicationActionFactoryTest, RegisteredWithEveryAlias) {
  auto& registry = ActionFactoryRegisterer::Get();
  EXPECT_EQ(registry.ObjectFilename("CommunicationActionFactory"),
            "quality/actions/verticals/communication/communication_factory");
  const char* kInterpretations[] = {"travel_action", "call_action", "send_message_action",
                                    "update_social_network_action", "search_message_action",
                                    "query_classification", "unimplemented_communication_action",
                                    "search_contact_action"};
  const char* kTypes[] = {"ADD_CONTACT", "PHONE_CALL_CONTACT", "PHONE_CALL_NUMBER",
                          "CHAT_MESSAGE", "EMAIL", "GENERIC_SEND_MESSAGE", "NAVIGATE_TO_CONTACT",
                          "READ_NOTIFICATION", "REDIAL", "REPLY_TO_NOTIFICATION", "SEARCH_CONTACT",
                          "SEARCH_TEXT_MESSAGE", "SEND_SCREENSHOT", "SHOW_MISSED_CALLS", "SMS",
                          "UPDATE_SOCIAL_NETWORK", "VIDEO_CALL"};
  for (const char* id : kInterpretations) {
    const std::string alias = std::string("interp_id_") + id;
    ASSERT_TRUE(registry.HasAlias(alias)) << alias;
    EXPECT_EQ(registry.GetAliasTarget(alias), "CommunicationActionFactory");
  }
  for (const char* type : kTypes) {
    const std::string alias = std::string("action_type_") + type;
    ASSERT_TRUE(registry.HasAlias(alias)) << alias;
    EXPECT_EQ(registry.GetAliasTarget(alias), "CommunicationActionFactory");
  }
}

TEST(CommunicationActionFactoryTest, InterpretationTable) {
  struct Row {
    const char* name;
    std::string interpretation;
    const char* statuses;  // inside android_native_action_status
    const char* expected;
  };
  const std::string call = kCall;
  const std::string message = kMessage;
  const Row kRows[] = {
      {"call", call + " { }", "", "CallAction"},
      {"video to a number", call + " { medium: VIDEO recipient { recipient_type: PHONE_NUMBER } }",
       "", ""},
      {"phone to a number", call + " { medium: PHONE recipient { recipient_type: PHONE_NUMBER } }",
       "", "CallAction"},
      {"video with provider, no type", call + " { medium: VIDEO provider { } }", "", ""},
      {"video with provider and type",
       call + " { medium: VIDEO provider { } video_call_type: { } }", "", "CallAction"},
      {"voicemail wins over redial", call + " { voicemail_intent: true redial_type: REDIAL }", "",
       "VoicemailAction"},
      {"redial", call + " { redial_type: CALL_BACK }", "", "RedialAction"},
      {"redial NONE set", call + " { redial_type: NONE }", "", "CallAction"},
      {"sms", message + " { message_type: TEXT }", "", "SMSAction"},
      {"email", message + " { message_type: EMAIL }", "", "EmailAction"},
      {"chat", message + " { message_type: CHAT_MESSAGE }", "", "ChatAction"},
      {"trellum", message + " { message_type: TRELLUM }", "", ""},
      {"ambiguous", message + " { }", "", "SMSAction"},
      {"ambiguous generic", message + " { }", "generic_msg_multi_user_intent_status: SUPPORTED",
       "GenericSendMessageAction"},
      {"screenshot", message + " { attach_screenshot: true }", "", ""},
      {"reply with status", message + " { is_reply: true }",
       "trigger_reply_to_notification_with_shared_grammar: SUPPORTED",
       "ReplyToNotificationAction"},
      {"reply without recipients", message + " { is_reply: true }", "", ""},
      {"reply with a recipient", message + " { is_reply: true recipient { } }", "", "SMSAction"},
      {"media", message + " { attach_current_media: true }", "", "SMSAction"},
      {"high recall", message + " { high_recall: true delta { } }", "", "SMSAction"},
      {"location off", message + " { attach_location: true }", "", ""},
      {"location on", message + " { attach_location: true }", "share_location_status: SUPPORTED",
       "SMSAction"},
      {"delta", message + " { delta { } }", "", ""},
      {"search", std::string(kSearch) + " { }", "", "SearchMessageAction"},
      {"search as notifications", std::string(kSearch) + " { }",
       "trigger_read_notification_with_shared_grammar: SUPPORTED", "ReadNotificationAction"},
      {"reply classification", std::string(kClassification) + " { query_type: REPLY_TO_MESSAGE }",
       "", "ReplyToNotificationAction"},
      {"other classification", std::string(kClassification) + " { }", "", ""},
      {"travel online", std::string(kTravel) + " { destination { text: 'Bar & Grill #2' } }", "",
       ""},
      {"none set", "none: true " + call + " { }", "", ""},
      {"nothing", "", "", ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RequestContext context;
    context.input = ParseTextProto<volumbrex::ActionInput>(
        std::string("android_native_action_status { ") + row.statuses + " }");
    EXPECT_EQ(CreatedClass(context, row.interpretation), row.expected);
  }
}

TEST(CommunicationActionFactoryTest, OfflineTravelNavigatesToTheDestination) {
  RequestContext context;
  context.input.set_is_offline_action_request(true);
  const auto created =
      CreateFrom(context, std::string(kTravel) + " { destination { text: 'Bar & Grill #2' } }");
  const auto& actions = created->actions;
  ASSERT_EQ(ClassOf(actions), "QvtNavigationOffline");
  const auto* navigation = static_cast<const QvtNavigationOffline*>(actions[0].get());
  EXPECT_EQ(navigation->GetDestinationText(), "Bar & Grill #2");
  EXPECT_FALSE(navigation->has_previous_action());
}

TEST(CommunicationActionFactoryTest, TypeTable) {
  // Transcribed: SMS, EMAIL, calls (REDIAL as a plain call), notifications, chat, search,
  // navigation, generic send and reply; everything else builds nothing.
  struct Row {
    int type;
    const char* expected;
  };
  const Row kRows[] = {
      {orvun::SMS, "SMSAction"},
      {orvun::EMAIL, "EmailAction"},
      {orvun::PHONE_CALL_CONTACT, "CallAction"},
      {orvun::PHONE_CALL_NUMBER, "CallAction"},
      {orvun::REDIAL, "CallAction"},
      {orvun::READ_NOTIFICATION, "ReadNotificationAction"},
      {orvun::CHAT_MESSAGE, "ChatAction"},
      {orvun::SEARCH_TEXT_MESSAGE, "SearchMessageAction"},
      {orvun::NAVIGATE_TO_CONTACT, "NavigateToContactAction"},
      {orvun::GENERIC_SEND_MESSAGE, "SMSAction"},
      {orvun::REPLY_TO_NOTIFICATION, "ReplyToNotificationAction"},
      {orvun::UNKNOWN_ACTION, ""},
      {orvun::VIDEO_CALL, ""},
      {orvun::ADD_CONTACT, ""},
      {orvun::SEARCH_CONTACT, ""},
      {orvun::SEND_SCREENSHOT, ""},
      {orvun::SHOW_MISSED_CALLS, ""},
      {orvun::UPDATE_SOCIAL_NETWORK, ""},
      {orvun::SET_ALARM, ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.type);
    RequestContext context;
    orvun::ActionV2 previous;
    previous.mutable_metadata()->set_action_type(static_cast<orvun::ActionType>(row.type));
    const auto created = CreateFrom(context, "", &previous);
    const auto& actions = created->actions;
    EXPECT_EQ(ClassOf(actions), row.expected);
    if (!actions.empty()) {
      EXPECT_TRUE(actions[0]->has_previous_action());
      EXPECT_EQ(actions[0]->interpretation(), nullptr);
    }
  }
  RequestContext generic;
  generic.status()->set_generic_msg_multi_user_intent_status(volumbrex::AndroidNativeActionStatus::SUPPORTED);
  orvun::ActionV2 previous;
  previous.mutable_metadata()->set_action_type(orvun::GENERIC_SEND_MESSAGE);
  EXPECT_EQ(CreatedClass(generic, "", &previous), "GenericSendMessageAction");
  // A previous action without metadata is UNKNOWN: nothing.
  orvun::ActionV2 bare;
  EXPECT_EQ(CreatedClass(generic, "", &bare), "");
}

TEST(CommunicationActionFactoryTest, DeviceTriggeredOverrideReplacesTheCandidate) {
  const std::string call = std::string(kCall) + " { }";
  RequestContext reply;
  reply.flow.mutable_client_triggered_action()->set_initiation_type(orvun::REPLY_TO_NOTIFICATION);
  EXPECT_EQ(CreatedClass(reply, call), "ReplyToNotificationAction");
  RequestContext unknown;
  unknown.flow.mutable_client_triggered_action()->set_initiation_type(orvun::SET_ALARM);
  EXPECT_EQ(CreatedClass(unknown, call), "");
  // A first interpretation with none set leaves only the override.
  EXPECT_EQ(CreatedClass(reply, "none: true " + call), "ReplyToNotificationAction");
  RequestContext plain;
  EXPECT_EQ(CreatedClass(plain, call), "CallAction");
}

}  // namespace
}  // namespace actions
}  // namespace quality
