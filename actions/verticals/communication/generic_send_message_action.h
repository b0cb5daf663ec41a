// quality::actions::GenericSendMessageAction: a send-message request whose kind of message
// is not yet known. It owns an SMS action and a chat action, lets the user choose the app
// (the provider) through a provider argument, delegates every step to whichever of the two
// is active (SMS until a chat app is chosen), and relabels the result as a generic
// send-message action (type 139).
//
// Created by the communication action factory with the three arguments of every action;
// one build request, its thread. The sub-actions belong to it and are never handed out.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_GENERIC_SEND_MESSAGE_ACTION_H_
#define ACTIONS_VERTICALS_COMMUNICATION_GENERIC_SEND_MESSAGE_ACTION_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/verticals/communication/chat_action.h"
#include "actions/verticals/communication/communication_action.h"
#include "actions/verticals/communication/message_actions.h"
#include "actions/verticals/media/utils/provider_utils_lite.h"

namespace quality {
namespace actions {

class GenericSendMessageAction : public CommunicationAction {
 public:
  static constexpr int32_t kActionType = 139;  // GENERIC_SEND_MESSAGE
  // The execution info id of the SMS app among the providers.
  static constexpr int32_t kSmsExecutionInfoId = 2;

  // `action_data` reaches the chat sub-action (see ChatAction).
  GenericSendMessageAction(const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation,
                           const orvun::ActionV2* previous_action,
                           const quality::actions::offline::OfflineActionData* action_data = nullptr);
  ~GenericSendMessageAction() override;

  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  bool FillModularAction(std::string* debug) override;
  bool GetContactMethod(int* contact_method) override;
  // Always false: the sub-actions resolve their own recipients.
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;

  // The first SMS user intent with the per-turn texts cleared; nothing without one.
  std::vector<orvun::UserIntent> AmbiguousUserIntent();

  SMSAction& sms_action() { return *sms_action_; }
  ChatAction& chat_action() { return *chat_action_; }
  // The sub-action that serves: the chosen one, else the SMS action.
  SendMessageAction& active_action();
  bool chat_chosen() const { return active_action_ == chat_action_.get(); }

 private:
  void ChooseActiveAction(const orvun::ActionV2& previous);
  void AddProviderArgument(orvun::ActionV2* action);
  void MergeContactReferences();
  bool HasValidProviderSelection() const;
  void AddPromptedFieldFeature(dialog_manager::DialogTurnIntent* intent);

  std::unique_ptr<SMSAction> sms_action_;
  std::unique_ptr<ChatAction> chat_action_;
  SendMessageAction* active_action_ = nullptr;  // not owned; null until a provider is chosen
  bool modular_action_filled_ = false;
  utils::ProviderHelperLite provider_helper_;
};

// Rebuilds `reference`'s candidates and query as one merged reference: candidates with the
// same client_entity_id are merged, in ascending id order; candidates without an id stay
// apart (an exact duplicate appears once); names and verbose names are sorted and unique,
// and the contact methods cleared.
void NormalizeMergedContactReference(orvun::ContactReference* reference);

// The user-turn feature naming the field a send-message turn prompts for, given the active
// sub-action's exclusive frame id and that frame's render info: the contact (a name or
// type disambiguation, else the recipient), the message or the confirmation. Null when the
// turn prompts for none, or when the client decides the contact interaction itself.
const char* PromptedFieldFeatureName(const std::string& frame_id,
                                     const dialog_manager::FrameRenderInfo& render);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_GENERIC_SEND_MESSAGE_ACTION_H_
