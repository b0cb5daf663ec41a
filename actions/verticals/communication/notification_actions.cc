#include "actions/verticals/communication/notification_actions.h"

#include <unordered_set>

#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"
#include "actions/verticals/communication/message_dialog_builder_utils.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/model_dialog_core.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/server_state_data.pb.h"
#include "volumbrex/rpc/tts_modality.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::communication::SearchMessageAction;
using SendMessageModel = ::nlp_semantic_parsing::models::communication::SendMessageAction;
using ::nlp_semantic_parsing::models::dialog_core::DialogCore;
using Response = SearchMessageAction;

constexpr char kReadActionId[] = "com.zarnex.android.zarnexsearchbox.READ_NOTIFICATION";
constexpr char kChatActionId[] = "com.zarnex.android.zarnexsearchbox.CHAT_MESSAGE";
constexpr int kTokenInfoId = 3;
constexpr int kPendingIntentsInfoId = 4;
constexpr int kTypeInfoId = 5;
constexpr int kMaxReachableResults = 5;
constexpr int kContactArgumentId = 2;

constexpr char kConsume[] = "\nReadNotificationAction: ConsumeDisplayList()\n\n";
constexpr char kApply[] = "\nReadNotificationAction: ApplyParses()\n\n";
constexpr char kReplyConsume[] = "\nReadNotificationAction: ConsumeDisplayListForReply()\n\n";
constexpr char kImpl[] = "\nReadNotificationAction: GetActionV2Impl()\n\n";
constexpr char kPrompts[] = "\nReadNotificationAction: SetAnswerPrompts()\n\n";
constexpr char kServer[] = "\nReadNotificationAction: FillServerData()\n\n";
constexpr char kForReply[] = "\nReadNotificationAction: GetActionV2ForReplyToNotificationAction()\n\n";
constexpr char kWithToken[] = "\nReplyToNotification: ConsumeDisplayListWithNotificationToken()\n";
constexpr char kWithTokenResult[] = "\nReplyToNotification: ConsumeDisplayListWithToken()\n";
constexpr char kReplyImpl[] = "\nReplyToNotification: GetActionV2Impl()\n";

void Append(std::string* debug, const std::string& text) {
  if (debug != nullptr) debug->append(text);
}

std::string Bit(bool value) { return value ? "1" : "0"; }

const volumbrex::ActionInput& InputOf(const orvun::ActionConverterParams* params) {
  return params != nullptr ? params->action_input() : volumbrex::ActionInput::default_instance();
}

const google::protobuf::RepeatedPtrField<knowledge_context::Display>& DisplaysOf(
    const orvun::ActionConverterParams* params) {
  return (params != nullptr ? params->action_flow_state()
                            : ActionFlowState::default_instance())
      .display();
}

const orvun::Info* FindInfo(const orvun::Result& result, int id) {
  for (const orvun::Info& info : result.info()) {
    if (info.id() == id) return &info;
  }
  return nullptr;
}

orvun::ContactArgument* ContactArgumentOf(orvun::ModularAction* modular) {
  for (orvun::Argument& argument : *modular->mutable_argument()) {
    if (argument.id() == kContactArgumentId) {
      return argument.MutableExtension(orvun::ContactArgument::contact_argument);
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ReplyToNotificationAction

ReplyToNotificationAction::ReplyToNotificationAction(const orvun::ActionConverterParams* params,
                                                     const Interpretation* interpretation,
                                                     const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_message_action_flag(true);
  if (interpretation != nullptr &&
      interpretation->HasExtension(SendMessageModel::send_message_action)) {
    send_message_parse_ = *interpretation;
    has_send_message_parse_ = true;
  }
  if (params != nullptr) ConsumeDisplaysWithToken("", nullptr);
}

ReplyToNotificationAction::~ReplyToNotificationAction() = default;

void ReplyToNotificationAction::ConsumeDisplaysWithToken(const std::string& token,
                                                         std::string* debug) {
  const auto& displays = DisplaysOf(action_converter_params());
  if (!token.empty()) Append(debug, kWithToken + std::string("Search for notification with token ") + token + "\n");
  Append(debug, kWithToken + std::string("Display size: ") + std::to_string(displays.size()) + "\n");
  int64_t latest = -1;
  int medium = 0;
  for (const knowledge_context::Display& display : displays) {
    const knowledge_context::Notification& notification = display.notification();
    Append(debug, kWithToken + std::string("Display with token ") +
                      notification.notification_token() + "\n");
    if (!token.empty() && notification.notification_token() != token) continue;
    if (TrySmsRoute(notification, &latest, debug)) {
      Append(debug, kWithTokenResult + std::string("Should trigger for reply action with SMS.\n"));
      medium = 1;
    } else if (TryChatRoute(notification, &latest, debug)) {
      Append(debug, kWithTokenResult + std::string("Should trigger for reply action with Chat.\n"));
      medium = 2;
    }
  }
  if (medium == 0) {
    // No usable route among these displays: the routes of an earlier consumption are dropped
    // too, so the reply never reaches a notification other than the one asked for.
    should_trigger_ = false;
    reply_medium_ = 0;
    sms_action_.reset();
    chat_action_.reset();
    return;
  }
  should_trigger_ = true;
  reply_medium_ = medium;
  if (medium == 1) {
    chat_action_.reset();
  } else {
    sms_action_.reset();
  }
}

bool ReplyToNotificationAction::TrySmsRoute(const knowledge_context::Notification& notification,
                                            int64_t* latest, std::string* debug) {
  const bool has_number = notification.contact().contact_information_size() > 0 &&
                          notification.contact().contact_information(0).phone_number_size() > 0;
  if (notification.read_timestamp() <= *latest || !has_number) {
    Append(debug,
           "\nReplyToNotification: CreatedSmsAction()\nNot triggering SMS due to no valid contact "
           "info.\n");
    return false;
  }
  // A route that fails leaves the earlier choice as it was: nothing is replaced before the
  // number is known to be usable.
  const orvun::ContactInformation& contact = notification.contact().contact_information(0);
  if (!contact.phone_number(0).has_value()) {
    Append(debug,
           "\nReplyToNotification: CreatedSmsAction()\nNot triggering SMS due to missing value in "
           "the phone number.\n");
    return false;
  }
  reply_medium_ = 1;
  sms_action_ = std::make_unique<SMSAction>(
      action_converter_params(), has_send_message_parse_ ? &send_message_parse_ : nullptr, nullptr);
  phone_number_ = contact.phone_number(0);
  contact_name_ = contact.has_display_name() ? contact.display_name() : std::string();
  *latest = notification.read_timestamp();
  return true;
}

bool ReplyToNotificationAction::TryChatRoute(const knowledge_context::Notification& notification,
                                             int64_t* latest, std::string* debug) {
  const knowledge_context::PendingIntent* chosen = nullptr;
  if (notification.read_timestamp() > *latest) {
    for (const knowledge_context::PendingIntent& intent : notification.action_intent()) {
      if (!intent.has_pending_intent_token()) continue;
      if (!intent.has_notification_action_id()) {
        Append(debug,
               "\nReplyToNotification: IsReplyToNotificationAction()\nReply Action for kvo 5.7 or "
               "below.\n");
        chosen = &intent;
        break;
      }
      if (intent.notification_action_id() == kChatActionId) {
        chosen = &intent;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    Append(debug,
           "\nReplyToNotification: CreatedChatAction()\nNot triggering Chat due to missing pending "
           "intent token or no matching notification_action_id.\n");
    return false;
  }
  reply_medium_ = 2;
  const orvun::ActionConverterParams* params = action_converter_params();
  chat_action_ = std::make_unique<ChatAction>(
      params, has_send_message_parse_ ? &send_message_parse_ : nullptr, nullptr,
      params != nullptr ? params->action_data : nullptr);
  pending_intent_ = *chosen;
  contact_reference_ = notification.contact();
  package_name_ = notification.package_name();
  *latest = notification.read_timestamp();
  return true;
}

void ReplyToNotificationAction::FillChatReply(orvun::ModularAction* modular, std::string* debug) {
  // The chat route reads a request context of its own, spoken as eyes-free.
  chat_params_ = orvun::ActionConverterParams();
  chat_params_.tts_modality = volumbrex::TextToSpeechModality::EYES_FREE;
  if (action_converter_params() != nullptr) {
    chat_params_.action_data = action_converter_params()->action_data;
  }
  chat_action_->SetActionConverterParams(&chat_params_);
  chat_action_->FillModularAction(debug);
  for (const orvun::Argument& argument : chat_action_->GetArguments()) {
    *modular->add_argument() = argument;
  }
  const volumbrex::ActionInput& input = InputOf(action_converter_params());
  if (input.enable_generic_reply_user_intent()) {
    if (orvun::ContactArgument* contact = ContactArgumentOf(modular)) {
      *contact->mutable_value() = contact_reference_;
    }
    const std::vector<std::string> keys(pending_intent_.extra().begin(),
                                        pending_intent_.extra().end());
    chat_action_->BuildReplyIntent(pending_intent_.pending_intent_token(), keys,
                                   kContactArgumentId, modular->add_user_intent());
    Append(debug, kReplyImpl + std::string("Use generic reply user intent."));
  } else {
    std::vector<orvun::UserIntent> intents = chat_action_->GetUserIntents();
    if (input.enable_user_intent_selection_based_on_package_name() && !package_name_.empty()) {
      std::vector<orvun::UserIntent> for_package;
      chat_action_->BuildChatUserIntentsForPackage(&for_package, package_name_);
      if (!for_package.empty()) {
        intents = std::move(for_package);
        Append(debug, kReplyImpl + std::string("Found a matching user intent for ") +
                          package_name_ + ".");
      } else {
        Append(debug, kReplyImpl + std::string("Can't find matching user intent for ") +
                          package_name_ + ". Falls backsto default user intent.");
      }
    } else {
      Append(debug, kReplyImpl + std::string("Originated package name is empty or disabled."));
    }
    const bool has_contact_argument = ContactArgumentOf(modular) != nullptr;
    for (orvun::UserIntent& intent : intents) {
      if (intent.execute_info_size() == 0) continue;
      orvun::AndroidIntentExecutionInfo* android =
          intent.mutable_execute_info(0)->MutableExtension(
              orvun::AndroidIntentExecutionInfo::android_intent_info);
      android->clear_extra();
    }
    if (orvun::ContactArgument* contact = ContactArgumentOf(modular)) {
      *contact->mutable_value() = contact_reference_;
    }
    for (orvun::UserIntent& intent : intents) {
      orvun::AndroidIntentExecutionInfo* android =
          (intent.execute_info_size() > 0 ? intent.mutable_execute_info(0)
                                          : intent.add_execute_info())
              ->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info);
      android->set_action("android.intent.action.SENDTO");
      android->set_pending_intent_token(pending_intent_.pending_intent_token());
      if (has_contact_argument) {
        for (const std::string& name : pending_intent_.extra()) {
          for (orvun::AndroidBundleKeyValue* value :
               {android->add_remote_input_result(), android->add_extra()}) {
            value->set_key(name);
            value->set_type(static_cast<orvun::AndroidBundleKeyValue::Type>(1));
            value->mutable_value()->add_parameter()->set_argument_id(kContactArgumentId);
          }
        }
      }
      *modular->add_user_intent() = intent;
    }
    Append(debug, "\nReplyToNotification: UpdateChatModularAction()\nHas contact arg: " +
                      Bit(has_contact_argument) + "\n");
  }
  for (orvun::ArgumentPrompt& prompt : *modular->mutable_prompts()->mutable_prompt()) {
    prompt.ClearExtension(orvun::ContactArgumentPrompt::contact_argument_prompt);
  }
}

std::unique_ptr<orvun::ActionV2> ReplyToNotificationAction::GetActionV2Impl(std::string* debug) {
  const Interpretation* parse = has_send_message_parse_ ? &send_message_parse_ : nullptr;
  const bool names_recipient =
      parse != nullptr &&
      parse->GetExtension(SendMessageModel::send_message_action).recipient_size() > 0;
  if (!should_trigger_) {
    Append(debug, kReplyImpl + std::string("Not triggering ReplyToNotificationAction.\n"));
  }
  if (names_recipient) {
    Append(debug, kReplyImpl + std::string("Not triggering ReplyToNotificationAction.\n"));
  }
  auto action = std::make_unique<orvun::ActionV2>();
  GetOrCreateActionState()->AddCondition("IS_NOTIFICATION");
  action->mutable_metadata()
      ->mutable_server_info_placeholder()
      ->mutable_client_circulated_data()
      ->mutable_send_message_action_data()
      ->set_is_from_notification_reply(true);
  orvun::ModularAction* modular = action->MutableExtension(orvun::ModularAction::modular_action);
  if (sms_action_ != nullptr) {
    sms_action_->FillModularAction(debug);
    for (const orvun::Argument& argument : sms_action_->GetArguments()) {
      *modular->add_argument() = argument;
    }
    for (const orvun::UserIntent& intent : sms_action_->GetUserIntents()) {
      *modular->add_user_intent() = intent;
    }
    orvun::ContactArgument* contact = ContactArgumentOf(modular);
    if (contact != nullptr) {
      orvun::ContactInformation* information = contact->mutable_value()->add_contact_information();
      *information->add_phone_number() = phone_number_;
      if (!contact_name_.empty()) information->set_display_name(contact_name_);
    }
    Append(debug, "\nReplyToNotification: UpdateSmsModularAction()\nHas contact arg: " +
                      Bit(contact != nullptr) + "\n");
    action->mutable_metadata()->set_action_type(orvun::SMS);
    action->mutable_metadata()->set_parsed_action_type(orvun::SMS);
  } else if (chat_action_ != nullptr) {
    FillChatReply(modular, debug);
    action->mutable_metadata()->set_action_type(orvun::CHAT_MESSAGE);
    action->mutable_metadata()->set_parsed_action_type(orvun::CHAT_MESSAGE);
  } else {
    // Without a route there is nothing the client could run: no action, so the request
    // fails instead of reporting an empty reply as built.
    Append(debug, kReplyImpl + std::string("Not triggering ReplyToNotificationAction, no valid "
                                           "notification in context.\n"));
    return nullptr;
  }
  Append(debug, kReplyImpl + std::string("Triggering ReplyToNotificationAction.\n"));
  if (!execute() && !bail_out() && !cancel()) {
    action->mutable_interaction_info()->set_expecting_spoken_response(true);
  }
  return action;
}

// ---------------------------------------------------------------------------------------
// ReadNotificationAction

ReadNotificationAction::ReadNotificationAction(const orvun::ActionConverterParams* params,
                                               const Interpretation* interpretation,
                                               const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::READ_NOTIFICATION);
  set_message_action_flag(true);
  dialog_enabled_ = IsFollowOnEnabled(input(), orvun::READ_NOTIFICATION);
  if (params != nullptr &&
      params->action_flow_state().client_triggered_action().has_initiation_type()) {
    device_triggered_ = true;
    GetOrCreateActionState()->AddCondition("DEVICE_TRIGGERED");
  }
  if (previous_action == nullptr) {
    ConsumeDisplays();
    if (dialog_enabled_) GetOrCreateActionState()->AddCondition("DIALOG_ENABLED");
  } else if (dialog_enabled_) {
    const orvun::ModularAnswer& answer =
        previous_action->GetExtension(orvun::ModularAnswer::modular_answer);
    focused_result_id_ = answer.focused_result_selection().list_id();
    result_count_ = answer.result_size();
    if (result_count_ > 0) {
      const int last = result_count_ > kMaxReachableResults ? kMaxReachableResults - 1
                                                             : result_count_ - 1;
      last_result_id_ = answer.result(last).id();
    }
    for (const orvun::Result& result : answer.result()) {
      if (result.id() != focused_result_id_) continue;
      const int token_id = result.GetExtension(orvun::NotificationResult::notification_result)
                               .notification_info()
                               .notification_token_info_id();
      const orvun::Info* info = FindInfo(result, token_id);
      if (info != nullptr &&
          info->GetExtension(orvun::TextInfo::text_info).string_value_size() > 0) {
        notification_token_ = info->GetExtension(orvun::TextInfo::text_info).string_value(0);
      }
      break;
    }
    GetOrCreateActionState()->AddCondition("DIALOG_ENABLED");
  }
  if (previous_action != nullptr) {
    search_message_data_ = std::make_unique<orvun::SearchMessageActionData>(
        previous_action->metadata()
            .server_info_placeholder()
            .client_circulated_data()
            .search_message_action_data());
  }
}

ReadNotificationAction::~ReadNotificationAction() = default;

const volumbrex::ActionInput& ReadNotificationAction::input() const {
  return InputOf(action_converter_params());
}

void ReadNotificationAction::FlushLog(std::string* debug) {
  if (debug != nullptr && !pending_log_.empty()) debug->append(pending_log_);
  pending_log_.clear();
}

void ReadNotificationAction::ConsumeDisplays() {
  std::unordered_map<std::string, size_t> index;
  for (const knowledge_context::Display& display : DisplaysOf(action_converter_params())) {
    const knowledge_context::Notification& notification = display.notification();
    if (!notification.has_notification_token()) {
      pending_log_.append(kConsume + std::string("No valid notification_token.\n"));
      continue;
    }
    Notification entry;
    entry.token = notification.notification_token();
    entry.type = notification.zarnex_defined_notification_type();
    for (const knowledge_context::PendingIntent& intent : notification.action_intent()) {
      if (intent.has_pending_intent_token() && intent.has_notification_action_id()) {
        entry.intents.emplace_back(intent.notification_action_id(), intent.pending_intent_token());
      }
    }
    if (entry.intents.empty()) {
      pending_log_.append(kConsume +
                          std::string("Pending intent has no valid token or notification_action_id.\n"));
      continue;
    }
    // The first display with a token wins.
    if (index.emplace(entry.token, notifications_.size()).second) {
      notifications_.push_back(std::move(entry));
    }
  }
}

bool ReadNotificationAction::ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                                         std::string* debug) {
  FlushLog(debug);
  Append(debug, kApply + std::string("is_device_triggered: ") + Bit(device_triggered_) +
                    "\nis_dialog_enabled: " + Bit(dialog_enabled_) +
                    "\nis_follow_on: " + Bit(has_previous_action()) + "\n");
  if (device_triggered_) return true;
  if (!dialog_enabled_ || !has_previous_action()) return false;
  bool updated = false;
  if (const Interpretation* found = FindInterpretationForDomain(response, "communication")) {
    Append(debug, kApply + std::string("Has follow-on interpretation.\n"));
    has_follow_on_parse_ = true;
    user_response_ = found->GetExtension(SearchMessageAction::search_message_action).user_response();
    switch (user_response_) {
      case Response::NONE:
        has_follow_on_parse_ = false;
        break;
      case Response::READ_MSG:
      case Response::REPLY_MSG:
      case Response::CANCEL:
        updated = true;
        break;
      case Response::SKIP_MSG: {
        const int previous = focused_result_id_++;
        if (previous >= last_result_id_) user_response_ = Response::CANCEL;
        updated = true;
        break;
      }
      default:
        break;
    }
  }
  if (result_count_ == 1) {
    if (const Interpretation* found = FindInterpretationForDomain(response, "dialog_core")) {
      Append(debug, kApply + std::string("Has yes/no follow-on interpretation.\n"));
      const DialogCore& answer = found->GetExtension(DialogCore::dialog_core);
      if (answer.type() == DialogCore::YES_OR_NO_ANSWER) {
        updated = true;
        has_follow_on_parse_ = true;
        user_response_ = answer.is_yes() ? Response::REPLY_MSG : Response::CANCEL;
      }
    }
  }
  if (user_response_ == Response::CANCEL) {
    set_cancel(true);
    Append(debug, kApply + std::string("Should cancel the action.\n"));
    set_follow_on(false);
  }
  if (user_response_ == Response::REPLY_MSG) PrepareReply(debug);
  if (!updated) {
    Append(debug, kApply + std::string("No action update this turn.\n"));
    MaybeIncrementRepromptCount(
        action_converter_params() != nullptr
            ? action_converter_params()->dialog_context().dialog_state()
            : quality::dialog_manager::DialogState::default_instance(),
        debug);
    set_follow_on(!bail_out());
  }
  return true;
}

void ReadNotificationAction::PrepareReply(std::string* debug) {
  Append(debug, kReplyConsume + std::string("Trigger Reply with resuld id: ") +
                    std::to_string(focused_result_id_) + "\n");
  if (notification_token_.empty()) return;
  Append(debug, kReplyConsume + std::string("Trigger Reply with notification token: ") +
                    notification_token_ + "\n");
  reply_action_ =
      std::make_unique<ReplyToNotificationAction>(action_converter_params(), nullptr, nullptr);
  reply_action_->ConsumeDisplaysWithToken(notification_token_, debug);
}

bool ReadNotificationAction::IsUnimplemented() const {
  const auto entry = input().action_type_params().find(orvun::READ_NOTIFICATION);
  if (entry == input().action_type_params().end()) return false;
  for (const int reason : entry->second.disabled_reason()) {
    if (reason == volumbrex::ActionTypeParams::UNIMPLEMENTED_ACTION) return true;
  }
  return false;
}

void ReadNotificationAction::AddNotificationTypeCondition(const orvun::Result& result) {
  const orvun::Info* info = FindInfo(result, kTypeInfoId);
  if (info == nullptr || !info->HasExtension(orvun::NotificationTypeInfo::notification_type_info)) {
    return;
  }
  const auto& type = info->GetExtension(orvun::NotificationTypeInfo::notification_type_info);
  if (!type.has_zarnex_defined_notification_type()) return;
  switch (type.zarnex_defined_notification_type()) {
    case knowledge_context::Notification::CHAT_MESSAGE:
      GetOrCreateActionState()->AddCondition("CHAT_MESSAGE");
      break;
    case knowledge_context::Notification::SMS_MESSAGE:
      GetOrCreateActionState()->AddCondition("SMS_MESSAGE");
      break;
    default:
      GetOrCreateActionState()->AddCondition("UNKNOWN");
      break;
  }
}

void ReadNotificationAction::SetReadUserIntent(orvun::Result* result, std::string* debug) {
  const orvun::Info* info = FindInfo(*result, kPendingIntentsInfoId);
  if (info == nullptr) {
    Append(debug,
           "\nReadNotification: MaybeSetUserIntentForRead()\n\nCould not find PendingIntentsInfo "
           "with result id " +
               std::to_string(result->id()) + "\n");
    return;
  }
  for (const orvun::PendingIntentReference& reference :
       info->GetExtension(orvun::PendingIntentsInfo::pending_intents_info).pending_intent_reference()) {
    if (reference.type() != kReadActionId) continue;
    GetOrCreateActionState()->AddOperation(
        orvun::StringFactoryInputAction::CLEAR_INTERACTION_FOR_MODULAR_ANSWER);
    orvun::UserIntent* intent = result->add_user_intent();
    orvun::ResourceSet* prompt = intent->mutable_done()->add_prompt();
    prompt->set_interaction(orvun::ResourceSet::OPEN_MIC);
    prompt->mutable_vocalized_prompt()->set_string_value("");
    intent->add_execute_info()
        ->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
        ->set_pending_intent_token(reference.token());
  }
}

std::unique_ptr<orvun::ActionV2> ReadNotificationAction::ReplyActionV2(std::string* debug) {
  if (reply_action_ == nullptr) {
    Append(debug, kForReply + std::string("Couldn't create a ReplyToNotification action for reply "
                                          "request. ConsumeBackendResponsesImpl doesn't run "
                                          "successfully. \n"));
    return nullptr;
  }
  std::unique_ptr<orvun::ActionV2> reply = reply_action_->GetActionV2(debug);
  if (reply == nullptr) {
    Append(debug, kForReply + std::string("Couldn't create an ReplyToNotification action for reply "
                                          "request. GetActionV2 returns null.\n"));
    return nullptr;
  }
  // The client still reads the dialog's type change from the older server data.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  reply->mutable_metadata()
      ->mutable_server_data()
      ->MutableExtension(orvun::AppContextServerOnlyData::app_context_server_only_data)
      ->set_is_action_type_changed_in_dialog(true);
#pragma GCC diagnostic pop
  return reply;
}

std::unique_ptr<orvun::ActionV2> ReadNotificationAction::GetActionV2Impl(std::string* debug) {
  FlushLog(debug);
  if (input().android_native_action_status().read_notification_status() !=
          volumbrex::AndroidNativeActionStatus::SUPPORTED &&
      !IsUnimplemented()) {
    Append(debug,
           "\n        ReadNotificationAction: GetActionV2Impl()\n        Return empty action v2 "
           "becasue client doesn't support the action");
    return nullptr;
  }
  const bool has_interpretation = GetInterpretation().ok();
  Append(debug, kImpl + std::string("is_device_triggered: ") + Bit(device_triggered_) +
                    "\nhas_interpretation: " + Bit(has_interpretation) + "\nis_dialog_enabled_" +
                    Bit(dialog_enabled_) + "\n");
  std::unique_ptr<orvun::ActionV2> action;
  if (!device_triggered_ && !has_interpretation) {
    if (!dialog_enabled_) return nullptr;
    if (user_response_ == Response::REPLY_MSG) {
      Append(debug, "Generate ReplyToNotificationAction.\n");
      return ReplyActionV2(debug);
    }
    Append(debug, kImpl + std::string("Generate ReadNotificationAction from previous action.\n"));
    action = communication::CopyAnswerFromPreviousActionV2(previous_action());
    if (action == nullptr) return nullptr;
    orvun::ModularAnswer* answer = action->MutableExtension(orvun::ModularAnswer::modular_answer);
    if (answer->result_size() > 0) {
      Append(debug, kImpl + std::string("ModularAnswer with result :") +
                        std::to_string(answer->result_size()) + "\n");
      Append(debug, kImpl + std::string("focused_message_id: ") +
                        std::to_string(focused_result_id_) + "\n");
      for (orvun::Result& result : *answer->mutable_result()) {
        result.clear_user_intent();
        if (result.id() != focused_result_id_) continue;
        AddNotificationTypeCondition(result);
        if (user_response_ == Response::READ_MSG) SetReadUserIntent(&result, debug);
      }
    }
  } else {
    action = std::make_unique<orvun::ActionV2>();
    action->mutable_metadata()->set_action_type(orvun::READ_NOTIFICATION);
    action->mutable_metadata()->set_parsed_action_type(orvun::READ_NOTIFICATION);
    orvun::ModularAnswer* answer = action->MutableExtension(orvun::ModularAnswer::modular_answer);
    int index = 0;
    for (const Notification& notification : notifications_) {
      orvun::Result* result = answer->add_result();
      result->set_id(index++);
      auto* info_ids = result->MutableExtension(orvun::NotificationResult::notification_result)
                           ->mutable_notification_info();
      info_ids->set_message_body_info_id(1);
      info_ids->set_sender_info_id(2);
      info_ids->set_notification_token_info_id(kTokenInfoId);
      info_ids->set_pending_intents_info_id(kPendingIntentsInfoId);
      info_ids->set_notification_type_info_id(kTypeInfoId);
      orvun::Info* token = result->add_info();
      token->set_id(kTokenInfoId);
      token->MutableExtension(orvun::TextInfo::text_info)->add_string_value(notification.token);
      orvun::Info* intents = result->add_info();
      intents->set_id(kPendingIntentsInfoId);
      auto* references = intents->MutableExtension(orvun::PendingIntentsInfo::pending_intents_info);
      for (const auto& pair : notification.intents) {
        orvun::PendingIntentReference* reference = references->add_pending_intent_reference();
        reference->set_type(pair.first);
        reference->set_token(pair.second);
        if (!dialog_enabled_ && pair.first == kReadActionId) {
          result->add_user_intent()
              ->add_execute_info()
              ->MutableExtension(orvun::AndroidIntentExecutionInfo::android_intent_info)
              ->set_pending_intent_token(pair.second);
        }
      }
      orvun::Info* type = result->add_info();
      type->set_id(kTypeInfoId);
      type->MutableExtension(orvun::NotificationTypeInfo::notification_type_info)
          ->set_zarnex_defined_notification_type(
              static_cast<knowledge_context::Notification::ZarnexDefinedNotificationType>(
                  notification.type));
    }
    if (answer->result_size() > 0) {
      if (!device_triggered_ && has_interpretation) {
        const SearchMessageAction& search =
            interpretation()->GetExtension(SearchMessageAction::search_message_action);
        const char* prefix = nullptr;
        if (search.has_date_time()) {
          prefix = "PREFIX_UNIMPLEMENTED_READ_BY_TIME";
        } else if (search.has_content()) {
          prefix = "PREFIX_UNIMPLEMENTED_READ_BY_CONTENT";
        } else if (search.has_sender() || search.recipient_size() > 0) {
          prefix = "PREFIX_UNIMPLEMENTED_READ_BY_CONTACT";
        } else if (search.label() == SearchMessageAction::READ ||
                   search.label() == SearchMessageAction::UNREAD ||
                   search.label() == SearchMessageAction::LAST) {
          prefix = "PREFIX_UNIMPLEMENTED_READ_BY_LABEL";
        } else if (search.message_type() == SearchMessageAction::EMAIL) {
          prefix = "PREFIX_UNIMPLEMENTED_FEATURE";
        } else if (search.message_type() == SearchMessageAction::CHAT) {
          prefix = "PREFIX_UNIMPLEMENTED_READ_BY_APP";
        }
        if (prefix != nullptr) {
          Append(debug, kImpl + std::string("Requested feature is not supported\n. Reason : ") +
                            prefix + "/n");
          GetOrCreateActionState()->AddPrefixTtsKey(prefix);
        }
      }
      AddNotificationTypeCondition(answer->result(0));
      if (dialog_enabled_ && answer->result_size() == 1) {
        SetReadUserIntent(answer->mutable_result(0), debug);
        action->mutable_interaction_info()->set_execute(true);
        action->mutable_interaction_info()->set_suggested_delay_ms(0);
      }
    }
    Append(debug, kImpl + std::string("Generate ReadNotificationAction from interpretation.\n"));
  }
  Append(debug, kImpl + std::string("Generate ReadNotificationAction with valid action_v2.\n"));
  if (!execute() && !bail_out() && !cancel()) {
    action->mutable_interaction_info()->set_expecting_spoken_response(true);
  }
  if (dialog_enabled_) {
    action->MutableExtension(orvun::ModularAnswer::modular_answer)
        ->mutable_focused_result_selection()
        ->set_list_id(focused_result_id_);
    FillServerData(action.get(), debug);
  }
  SetAnswerPrompts(debug);
  return action;
}

void ReadNotificationAction::SetAnswerPrompts(std::string* debug) {
  PromptBuilder* prompts = GetOrCreateActionState();
  prompts->SetParameterArgumentId("MESSAGE_BODY", 1);
  prompts->SetParameterArgumentId("CONTACT_NAME", 2);
  prompts->SetParameter("MAX_NUMBER_OF_RESULTS", "5");
  if (dialog_enabled_ && has_previous_action() && has_follow_on_parse_) {
    if (user_response_ == Response::READ_MSG || user_response_ == Response::SKIP_MSG) {
      prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM_FOLLOW_ON);
      const std::string condition =
          communication::GetPromptCondition(user_response_, focused_result_id_, last_result_id_);
      if (!condition.empty()) prompts->AddCondition(condition);
      if (search_message_data_ != nullptr && search_message_data_->read_count() >= 1) {
        prompts->AddCondition("IS_TAPERED");
      }
      prompts->AddPrefixTtsKey(user_response_ == Response::READ_MSG ? "PREFIX_READ"
                                                                    : "PREFIX_SKIP");
    } else if (user_response_ == Response::CANCEL) {
      prompts->SetKey(orvun::ResourceSetKey::ACTION_CANCELED);
    }
    Append(debug, kPrompts + std::string("Get follow-on prompts with response ") +
                      std::to_string(user_response_) + "\n");
  } else if (dialog_enabled_ && has_previous_action()) {
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM_FOLLOW_ON);
    const int kind = search_message_data_ != nullptr
                         ? communication::PromptTypeToKind(*search_message_data_)
                         : 0;
    const std::string condition =
        communication::GetPromptCondition(kind, focused_result_id_, last_result_id_);
    if (!condition.empty()) prompts->AddCondition(condition);
    prompts->SetNumberOfAttempts(reprompt_count());
    Append(debug, kPrompts + std::string("Reprompt with count = ") +
                      std::to_string(reprompt_count()) + "\n");
  } else {
    prompts->SetKey(orvun::ResourceSetKey::ACTION_CONFIRM);
    Append(debug, kPrompts + std::string("Get initial prompts\n"));
  }
}

void ReadNotificationAction::FillServerData(orvun::ActionV2* action, std::string* debug) {
  orvun::SearchMessageActionData* data = action->mutable_metadata()
                                             ->mutable_server_info_placeholder()
                                             ->mutable_client_circulated_data()
                                             ->mutable_search_message_action_data();
  if (search_message_data_ != nullptr) *data = *search_message_data_;
  if (!has_previous_action()) {
    data->set_prompt_type(orvun::SearchMessageActionData::SKIP);
    Append(debug, kServer + std::string("FillServerData for initial query.\n"));
  } else if (has_follow_on_parse_) {
    if (user_response_ == Response::SKIP_MSG) {
      data->set_prompt_type(orvun::SearchMessageActionData::SKIP);
      Append(debug, kServer + std::string("FillServerData for follow-on.\n"));
    } else if (user_response_ == Response::READ_MSG) {
      data->set_prompt_type(orvun::SearchMessageActionData::READ);
      if (search_message_data_ != nullptr && search_message_data_->has_read_count()) {
        data->set_read_count(search_message_data_->read_count() + 1);
      }
      Append(debug, kServer + std::string("FillServerData for follow-on.\n"));
    }
  } else {
    dialog_turn_intent_.set_reprompt_count(reprompt_count());
    Append(debug, kServer + std::string("FillServerData for reprompts. \n"));
  }
}

}  // namespace actions
}  // namespace quality
