// quality::actions::CallAction and quality::actions::RedialAction: the phone-call actions.
// CallAction turns a call parse into an ActionV2 that places the call through
// "android.intent.action.CALL" on a "tel:" URI: to a contact, a spoken number, a business
// found by a local search, or a recipient the parser left ambiguous, optionally on the
// speakerphone. Over several turns it narrows the contact through the follow-on deltas
// (which person, which number, yes or no) and runs the contact and confirmation frames.
// RedialAction serves redial, call back, call the last missed and the last received call by
// adding a call-log query to the contact reference.
//
// Created by the communication action factory with the three arguments of every action; an
// action lives for one build request on that request's thread. It copies the follow-on
// interpretation it applies, so nothing it holds points into the caller's response.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_CALL_ACTION_H_
#define ACTIONS_VERTICALS_COMMUNICATION_CALL_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/verticals/communication/communication_action.h"
#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class CallAction : public CommunicationAction {
 public:
  using CallParse = ::nlp_semantic_parsing::models::communication::CallAction;
  using Delta = ::nlp_semantic_parsing::models::communication::CommunicationDelta;

  // The delay before a call starts by itself when the client sets none.
  static constexpr int32_t kDefaultExecutionDelayMs = 3000;

  CallAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
             const orvun::ActionV2* previous_action);
  ~CallAction() override;

  bool ApplyParsesWithDialogState(const quality::dialog_manager::DialogState& dialog_state,
                                  const nlp_semantic_parsing::AnalyzerResponse& response,
                                  std::string* debug) override;
  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  int32_t GetVeUiType() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  void ResolveFrames(orvun::ContactReference* contact_reference, std::string* debug) override;
  bool FillModularAction(std::string* debug) override;
  // Phone numbers (orvun.ContactMethod 1).
  bool GetContactMethod(int* contact_method) override;
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;
  void AddConditions() override;

  // Fills the contact from the parse's first recipient and records its phone type.
  virtual bool ApplyCallParse(const CallParse& call_parse, std::string* debug);
  // The call runs its own contact dialog (call_contact_server_tts_status is SUPPORTED).
  virtual bool IsDialogEnabled() const;

  // An orvun.ActionType: REDIAL for a redial parse, else by the first recipient's type.
  int32_t GetPhoneCallActionType(std::string* debug) const;
  // A business call with results, or an ambiguous one with business results only.
  bool IsBusinessCall() const;
  // One candidate without a name that holds a phone number: a spoken number.
  bool IsUnnamedPhoneNumber() const;

  const CallParse* call_parse() const { return call_parse_; }
  bool speakerphone() const { return speakerphone_; }
  bool first_turn() const { return first_turn_; }
  int yes_no_answer() const { return yes_no_answer_; }
  int32_t attempts() const { return attempts_; }
  const orvun::LocationArgument& business_location() const { return business_location_; }
  int business_result_count() const;
  const quality::dialog_manager::ConfirmationFrame& confirmation_frame() const {
    return confirmation_frame_;
  }

 protected:
  bool dynamic_defaults_mode() const;
  const volumbrex::ActionInput& action_input() const { return params().action_input(); }
  const volumbrex::AndroidNativeActionStatus& status() const {
    return action_input().android_native_action_status();
  }

 private:
  void InitFromCallParse();
  bool IsEyesFreeHighRecall() const;
  bool FillFromPreviousAction(const orvun::ActionV2& previous, std::string* debug);
  bool ApplyCallDelta(std::string* debug);
  // One delta; `unsupported` tells a type this action does not serve from a failure.
  bool ApplyOneDelta(const Delta& delta, bool* unsupported, std::string* debug);
  bool ApplySetDelta(const Delta& delta, std::string* debug);
  bool ApplySelectDelta(const Delta& delta);
  bool ApplyYesOrNoDelta(const Delta& delta, std::string* debug);
  bool ApplyOrdinalDelta(const Delta& delta);
  bool ConfirmRelationship(std::string* debug);
  void MarkRelationship();
  void ExecuteIfSinglePhoneNumber();
  void SetSuggestedDelay(orvun::InteractionInfo* interaction_info) const;
  void UpdateDialogPrompt(std::string* debug);
  void BuildCallExecutionInfo(bool business, orvun::ExecutionInfo* execution_info) const;
  orvun::UserIntent BuildBusinessCallUserIntents() const;
  orvun::UserIntent BuildContactCallUserIntents() const;
  // The parts both user intents share: titles, the done, error, uncertain and canceled
  // states and the preferred-app information.
  void FillCommonUserIntent(int32_t service_title_id, int done_transformation,
                            orvun::UserIntent* user_intent) const;

  // The interpretation's call parse, or the kept follow-on interpretation's.
  const CallParse* call_parse_ = nullptr;
  bool parse_applied_ = false;
  // 1 yes, 2 no.
  int yes_no_answer_ = 0;
  quality::dialog_manager::ConfirmationFrame confirmation_frame_;
  bool first_turn_;
  int32_t attempts_ = 0;
  orvun::LocationArgument business_location_;
  bool speakerphone_ = false;
};

class RedialAction : public CallAction {
 public:
  RedialAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
               const orvun::ActionV2* previous_action);
  ~RedialAction() override;

  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;
  void AddConditions() override;
  bool ApplyCallParse(const CallParse& call_parse, std::string* debug) override;

  int32_t redial_type() const { return redial_type_; }
  bool has_recipient() const { return has_recipient_; }

 private:
  int32_t redial_type_ = 0;
  bool has_recipient_ = false;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_CALL_ACTION_H_
