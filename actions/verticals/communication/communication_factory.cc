#include "actions/verticals/communication/communication_factory.h"

#include "actions/builder/quality/actions/builder/utils/grammar_util_portable.h"
#include "actions/verticals/communication/call_action.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/communication/generic_send_message_action.h"
#include "actions/verticals/communication/message_actions.h"
#include "actions/verticals/communication/navigate_to_contact_action.h"
#include "actions/verticals/communication/notification_actions.h"
#include "actions/verticals/communication/search_message.h"
#include "actions/verticals/device/voicemail_action.h"
#include "actions/verticals/local/qvt_navigation_offline.h"
#include "base/callback.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/models/context/query_classification.pb.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"

namespace quality {
namespace actions {
namespace {

using CallModel = ::nlp_semantic_parsing::models::communication::CallAction;
using MessageModel = ::nlp_semantic_parsing::models::communication::SendMessageAction;
using SearchModel = ::nlp_semantic_parsing::models::communication::SearchMessageAction;
using ::nlp_semantic_parsing::local::TravelAction;
namespace context = ::nlp_semantic_parsing::models::context;
using Status = volumbrex::AndroidNativeActionStatus;

constexpr char kFile[] = "quality/actions/verticals/communication/communication_factory";

ActionFactory* NewCommunicationActionFactory() { return new CommunicationActionFactory(); }

using FactoryRegistration = util_registration::ObjectRegistration<ActionFactory, ActionFactoryCreator>;
using FactoryAlias = util_registration::AliasRegistration<ActionFactory, ActionFactoryCreator>;

// "interp_id_travel_action" is registered before the object and again after it.
const FactoryAlias kEarlyTravelAlias("interp_id_travel_action", "CommunicationActionFactory", kFile);
const FactoryRegistration kRegistration(
    "CommunicationActionFactory", kFile,
    std::unique_ptr<ActionFactoryCreator>(
        NewPermanentResultCallback(&NewCommunicationActionFactory)));
const FactoryAlias kAliases[] = {
    {"interp_id_call_action", "CommunicationActionFactory", kFile},
    {"interp_id_travel_action", "CommunicationActionFactory", kFile},
    {"interp_id_send_message_action", "CommunicationActionFactory", kFile},
    {"interp_id_update_social_network_action", "CommunicationActionFactory", kFile},
    {"interp_id_search_message_action", "CommunicationActionFactory", kFile},
    {"interp_id_query_classification", "CommunicationActionFactory", kFile},
    {"interp_id_unimplemented_communication_action", "CommunicationActionFactory", kFile},
    {"interp_id_search_contact_action", "CommunicationActionFactory", kFile},
    {"action_type_ADD_CONTACT", "CommunicationActionFactory", kFile},
    {"action_type_PHONE_CALL_CONTACT", "CommunicationActionFactory", kFile},
    {"action_type_PHONE_CALL_NUMBER", "CommunicationActionFactory", kFile},
    {"action_type_CHAT_MESSAGE", "CommunicationActionFactory", kFile},
    {"action_type_EMAIL", "CommunicationActionFactory", kFile},
    {"action_type_GENERIC_SEND_MESSAGE", "CommunicationActionFactory", kFile},
    {"action_type_NAVIGATE_TO_CONTACT", "CommunicationActionFactory", kFile},
    {"action_type_READ_NOTIFICATION", "CommunicationActionFactory", kFile},
    {"action_type_REDIAL", "CommunicationActionFactory", kFile},
    {"action_type_REPLY_TO_NOTIFICATION", "CommunicationActionFactory", kFile},
    {"action_type_SEARCH_CONTACT", "CommunicationActionFactory", kFile},
    {"action_type_SEARCH_TEXT_MESSAGE", "CommunicationActionFactory", kFile},
    {"action_type_SEND_SCREENSHOT", "CommunicationActionFactory", kFile},
    {"action_type_SHOW_MISSED_CALLS", "CommunicationActionFactory", kFile},
    {"action_type_SMS", "CommunicationActionFactory", kFile},
    {"action_type_UPDATE_SOCIAL_NETWORK", "CommunicationActionFactory", kFile},
    {"action_type_VIDEO_CALL", "CommunicationActionFactory", kFile},
};

bool IsOn(Status::ActionStatus status) { return status == Status::SUPPORTED; }

const volumbrex::ActionInput& InputOf(const orvun::ActionConverterParams* params) {
  return params != nullptr ? params->action_input() : volumbrex::ActionInput::default_instance();
}

const offline::OfflineActionData* DataOf(const orvun::ActionConverterParams* params) {
  return params != nullptr ? params->action_data : nullptr;
}

std::unique_ptr<Action> FromCall(const orvun::ActionConverterParams* params,
                                 const Interpretation* interpretation) {
  const CallModel& call = interpretation->GetExtension(CallModel::call_action);
  if (call.has_medium() && call.medium() == CallModel::VIDEO) {
    if (call.recipient_size() > 0 &&
        call.recipient(0).recipient_type() ==
            nlp_semantic_parsing::models::communication::Recipient::PHONE_NUMBER) {
      return nullptr;
    }
    if (call.has_provider() && !call.has_video_call_type()) return nullptr;
    return std::make_unique<CallAction>(params, interpretation, nullptr);
  }
  if (call.voicemail_intent()) return std::make_unique<VoicemailAction>(params, interpretation, nullptr);
  if (call.has_redial_type() && call.redial_type() != CallModel::NONE) {
    return std::make_unique<RedialAction>(params, interpretation, nullptr);
  }
  return std::make_unique<CallAction>(params, interpretation, nullptr);
}

std::unique_ptr<Action> GenericOrSms(const orvun::ActionConverterParams* params,
                                     const Interpretation* interpretation,
                                     const orvun::ActionV2* previous) {
  if (IsOn(InputOf(params).android_native_action_status().generic_msg_multi_user_intent_status())) {
    return std::make_unique<GenericSendMessageAction>(params, interpretation, previous,
                                                      DataOf(params));
  }
  return std::make_unique<SMSAction>(params, interpretation, previous);
}

std::unique_ptr<Action> FromSendMessage(const orvun::ActionConverterParams* params,
                                        const Interpretation* interpretation) {
  const MessageModel& message = interpretation->GetExtension(MessageModel::send_message_action);
  const Status& status = InputOf(params).android_native_action_status();
  switch (message.message_type()) {
    case MessageModel::TEXT:
      return std::make_unique<SMSAction>(params, interpretation, nullptr);
    case MessageModel::EMAIL:
      return std::make_unique<EmailAction>(params, interpretation, nullptr);
    case MessageModel::CHAT_MESSAGE:
      return std::make_unique<ChatAction>(params, interpretation, nullptr, DataOf(params));
    case MessageModel::AMBIGUOUS:
      break;
    default:
      return nullptr;
  }
  if (message.attach_screenshot()) return nullptr;
  if (message.is_reply()) {
    if (IsOn(status.trigger_reply_to_notification_with_shared_grammar())) {
      return std::make_unique<ReplyToNotificationAction>(params, interpretation, nullptr);
    }
    if (message.recipient_size() == 0) return nullptr;
  } else {
    if (message.attach_current_media() || message.high_recall()) {
      return std::make_unique<SMSAction>(params, interpretation, nullptr);
    }
    if (message.attach_location()) {
      if (IsOn(status.share_location_status())) {
        return std::make_unique<SMSAction>(params, interpretation, nullptr);
      }
      return nullptr;
    }
    if (message.delta_size() > 0) return nullptr;
  }
  return GenericOrSms(params, interpretation, nullptr);
}

std::unique_ptr<Action> FromInterpretation(const orvun::ActionConverterParams* params,
                                           const nlp_semantic_parsing::InterpretationList* list,
                                           const Interpretation* first,
                                           const orvun::ActionV2* previous) {
  if (first->HasExtension(CallModel::call_action)) return FromCall(params, first);
  if (first->HasExtension(MessageModel::send_message_action)) return FromSendMessage(params, first);
  if (first->HasExtension(TravelAction::travel_action)) {
    const Interpretation* contact = utils::GetNavigateToContactInterpretation(
        &first->GetExtension(TravelAction::travel_action), list);
    if (contact != nullptr) return std::make_unique<NavigateToContactAction>(params, contact, nullptr);
    if (InputOf(params).is_offline_action_request()) {
      return std::make_unique<QvtNavigationOffline>(params, first, nullptr);
    }
    return nullptr;
  }
  if (first->HasExtension(SearchModel::search_message_action)) {
    if (IsOn(InputOf(params).android_native_action_status().trigger_read_notification_with_shared_grammar())) {
      return std::make_unique<ReadNotificationAction>(params, first, nullptr);
    }
    return std::make_unique<SearchMessageAction>(params, first, nullptr);
  }
  if (first->HasExtension(context::query_classification)) {
    if (first->GetExtension(context::query_classification).query_type() ==
        context::REPLY_TO_MESSAGE) {
      return std::make_unique<ReplyToNotificationAction>(params, first, nullptr);
    }
    if (previous != nullptr) {
      VLOG(2) << "Unsupported Notification action type: "
              << orvun::ActionType_Name(previous->metadata().action_type());
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Action> CommunicationActionFactory::CreateActionForType(
    int32_t type, const orvun::ActionConverterParams* params, const orvun::ActionV2* previous) {
  switch (type) {
    case orvun::SMS:
      return std::make_unique<SMSAction>(params, nullptr, previous);
    case orvun::EMAIL:
      return std::make_unique<EmailAction>(params, nullptr, previous);
    case orvun::PHONE_CALL_CONTACT:
    case orvun::PHONE_CALL_NUMBER:
    case orvun::REDIAL:
      return std::make_unique<CallAction>(params, nullptr, previous);
    case orvun::READ_NOTIFICATION:
      return std::make_unique<ReadNotificationAction>(params, nullptr, previous);
    case orvun::CHAT_MESSAGE:
      return std::make_unique<ChatAction>(params, nullptr, previous, DataOf(params));
    case orvun::SEARCH_TEXT_MESSAGE:
      return std::make_unique<SearchMessageAction>(params, nullptr, previous);
    case orvun::NAVIGATE_TO_CONTACT:
      return std::make_unique<NavigateToContactAction>(params, nullptr, previous);
    case orvun::GENERIC_SEND_MESSAGE:
      return GenericOrSms(params, nullptr, previous);
    case orvun::REPLY_TO_NOTIFICATION:
      return std::make_unique<ReplyToNotificationAction>(params, nullptr, previous);
    default: {
      const google::protobuf::EnumValueDescriptor* value =
          orvun::ActionType_descriptor()->FindValueByNumber(type);
      VLOG(2) << "Unsupported action type: "
              << (value != nullptr ? value->name() : std::to_string(type))
              << " for CommunicationFactory.";
      return nullptr;
    }
  }
}

std::vector<std::unique_ptr<Action>> CommunicationActionFactory::CreateActions(
    const orvun::ActionConverterParams* params,
    const nlp_semantic_parsing::InterpretationList* interpretations,
    const orvun::ActionV2* previous_action) {
  std::unique_ptr<Action> result;
  if (const Interpretation* first = Action::FirstInterpretation(interpretations)) {
    result = FromInterpretation(params, interpretations, first, previous_action);
  }
  // The override replaces the candidate, also when it yields nothing.
  if (previous_action != nullptr) {
    result = CreateActionForType(previous_action->metadata().action_type(), params,
                                 previous_action);
  } else if (params != nullptr &&
             params->action_flow_state().client_triggered_action().has_initiation_type()) {
    result = CreateActionForType(
        params->action_flow_state().client_triggered_action().initiation_type(), params, nullptr);
  }
  std::vector<std::unique_ptr<Action>> actions;
  if (result != nullptr) actions.push_back(std::move(result));
  return actions;
}

}  // namespace actions
}  // namespace quality
