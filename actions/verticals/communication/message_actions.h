// quality::actions::EmailAction and quality::actions::SMSAction: the message actions that
// send an e-mail or a text message. Each decides the Android intents the client runs, the
// arguments the user sees (contact, subject, message), the card's texts and the contact
// method its recipient needs; the dialog, deltas and prompts are SendMessageAction's.
//
// Created by the communication action factory (and, for SMS, by the generic send-message
// action) with the three arguments of every action; one build request, its thread.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_MESSAGE_ACTIONS_H_
#define ACTIONS_VERTICALS_COMMUNICATION_MESSAGE_ACTIONS_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/verticals/communication/send_message_action.h"

namespace quality {
namespace actions {

// The header image of a message card: the static-content host's path.
std::string MessageHeaderImageUrl(const std::string& path);

class EmailAction : public SendMessageAction {
 public:
  EmailAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
              const orvun::ActionV2* previous_action);
  ~EmailAction() override;

  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // E-mail addresses (orvun.ContactMethod 2).
  bool GetContactMethod(int* contact_method) override;
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;
  bool FillModularActionFromInterpretation(const MessageModel& model, std::string* debug) override;
  bool FillModularActionFromActionV2(const orvun::ActionV2& previous, std::string* debug) override;
  bool UsesServerTts() override;

 protected:
  void AddOwnConditions() override;
  void AddOptInRequirement(orvun::ModularAction* modular_action) override;
};

class SMSAction : public SendMessageAction {
 public:
  SMSAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
            const orvun::ActionV2* previous_action);
  ~SMSAction() override;

  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // Phone numbers (orvun.ContactMethod 1).
  bool GetContactMethod(int* contact_method) override;
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;
  bool UsesServerTts() override;

 protected:
  void AddOwnConditions() override;
  void AddOptInRequirement(orvun::ModularAction* modular_action) override;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_MESSAGE_ACTIONS_H_
