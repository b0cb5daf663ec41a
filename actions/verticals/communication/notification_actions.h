// The notification actions: ReadNotificationAction reads the user's message notifications
// aloud and runs a short read-out dialog (read, skip to the next, reply, cancel);
// ReplyToNotificationAction answers a message notification by SMS or through the chat app
// that posted it. The notifications come from the displays of the request's action flow
// state. The communication factory creates both; one object per build request, on the
// request's thread.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_NOTIFICATION_ACTIONS_H_
#define ACTIONS_VERTICALS_COMMUNICATION_NOTIFICATION_ACTIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/communication/message_actions.h"
#include "quality/conversational/discourse/notification.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/modular_answer.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"

namespace quality {
namespace actions {

class ReplyToNotificationAction : public Action {
 public:
  // Consumes the displays of the params' action flow state (any notification token).
  ReplyToNotificationAction(const orvun::ActionConverterParams* params,
                            const Interpretation* interpretation,
                            const orvun::ActionV2* previous_action);
  ~ReplyToNotificationAction() override;

  // Chooses the most recently read notification with a usable reply route (SMS first,
  // then its chat app) among the displays whose token is `token` (any when empty).
  void ConsumeDisplaysWithToken(const std::string& token, std::string* debug);

  // Slot 14: the SMS or chat reply; null without a usable notification.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  bool should_trigger() const { return should_trigger_; }
  // 1 SMS, 2 chat, 0 none.
  int reply_medium() const { return reply_medium_; }

 private:
  bool TrySmsRoute(const knowledge_context::Notification& notification, int64_t* latest,
                   std::string* debug);
  bool TryChatRoute(const knowledge_context::Notification& notification, int64_t* latest,
                    std::string* debug);
  void FillChatReply(orvun::ModularAction* modular, std::string* debug);

  bool should_trigger_ = false;
  orvun::ContactInformation::PhoneNumber phone_number_;
  std::string contact_name_;
  int reply_medium_ = 0;
  knowledge_context::PendingIntent pending_intent_;
  std::string package_name_;
  orvun::ContactReference contact_reference_;
  // The chat route's own request context; it lives as long as the chat action reading it.
  orvun::ActionConverterParams chat_params_;
  std::unique_ptr<ChatAction> chat_action_;
  std::unique_ptr<SMSAction> sms_action_;
  bool has_send_message_parse_ = false;
  Interpretation send_message_parse_;
};

class ReadNotificationAction : public Action {
 public:
  ReadNotificationAction(const orvun::ActionConverterParams* params,
                         const Interpretation* interpretation,
                         const orvun::ActionV2* previous_action);
  ~ReadNotificationAction() override;

  // Slot 4: the follow-on answer of the read-out dialog (read, reply, skip, cancel, or a
  // yes or no on a single result).
  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  // Slot 14: the modular answer of the notifications, or the reply.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  bool dialog_enabled() const { return dialog_enabled_; }
  bool device_triggered() const { return device_triggered_; }
  int user_response() const { return user_response_; }
  int focused_result_id() const { return focused_result_id_; }
  int last_result_id() const { return last_result_id_; }
  const std::string& notification_token() const { return notification_token_; }
  // The notifications in display order: token, type and (action id, pending-intent token).
  struct Notification {
    std::string token;
    int type = 0;
    std::vector<std::pair<std::string, std::string>> intents;
  };
  const std::vector<Notification>& notifications() const { return notifications_; }

 private:
  void ConsumeDisplays();
  void PrepareReply(std::string* debug);
  std::unique_ptr<orvun::ActionV2> ReplyActionV2(std::string* debug);
  void AddNotificationTypeCondition(const orvun::Result& result);
  void SetReadUserIntent(orvun::Result* result, std::string* debug);
  void SetAnswerPrompts(std::string* debug);
  void FillServerData(orvun::ActionV2* action, std::string* debug);
  void FlushLog(std::string* debug);
  bool IsUnimplemented() const;
  const volumbrex::ActionInput& input() const;

  bool dialog_enabled_ = false;
  int user_response_ = 0;
  quality::dialog_manager::DialogTurnIntent dialog_turn_intent_;
  std::unique_ptr<ReplyToNotificationAction> reply_action_;
  std::unique_ptr<orvun::SearchMessageActionData> search_message_data_;
  bool device_triggered_ = false;
  bool has_follow_on_parse_ = false;
  int result_count_ = 0;
  int focused_result_id_ = 0;
  std::string notification_token_;
  int last_result_id_ = 0;
  std::vector<Notification> notifications_;
  // Lines of the construction, handed to the first log the action is given.
  std::string pending_log_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_NOTIFICATION_ACTIONS_H_
