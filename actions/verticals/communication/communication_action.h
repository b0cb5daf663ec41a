// quality::actions::CommunicationAction: the base of the actions that talk to a contact
// (the message, call, navigate-to-contact and generic send-message actions). It owns what
// every contact dialog needs: the contact reference being resolved, the contact frame and
// the frame bookkeeping of the dialog manager, the previous turn's interaction info and
// dialog turn intent, the dialog response bid, the dynamic-defaults contact data, and the
// recipient text the user spoke when it is no contact.
//
// Like every action it lives for one build request on that request's thread. Subclasses
// define FillContactFromRecipient and override the other contact operations they need.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_ACTION_H_
#define ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_ACTION_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/communication_utils_portable.h"
#include "actions/verticals/communication/contact_frame.h"
#include "assistant/api/history/contact_argument.pb.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/contact.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"

namespace quality {
namespace actions {

class CommunicationAction : public Action {
 public:
  using Recipient = ::nlp_semantic_parsing::models::communication::Recipient;

  // As Action's; with a previous ActionV2 the dynamic-defaults contact data is copied from
  // its circulated data.
  CommunicationAction(const orvun::ActionConverterParams* params,
                      const Interpretation* interpretation, const orvun::ActionV2* previous_action);
  ~CommunicationAction() override;

  // Slot 17: resolves this turn's frames; nothing in the base.
  virtual void ResolveFrames(orvun::ContactReference* contact_reference, std::string* debug);
  // Slot 18: fills the modular action's arguments; false in the base.
  virtual bool FillModularAction(std::string* debug);
  // Slot 19: adds the prompts; nothing in the base.
  virtual void BuildPrompts(orvun::ModularAction* modular_action, std::string* debug);
  // Slot 20: the frame set's exclusive frame id.
  virtual const std::string& GetExclusiveFrameId();
  // Slot 21: the frame output's exclusive render info (its default instance when absent).
  virtual const dialog_manager::FrameRenderInfo& GetExclusiveRenderInfo();
  // Slot 22: writes the orvun.ContactMethod the action needs and returns true; false in
  // the base.
  virtual bool GetContactMethod(int* contact_method);
  // Slot 23: resolves `recipient` into contact_reference(), given the reference the
  // previous turn held (null when none).
  virtual bool FillContactFromRecipient(const Recipient& recipient,
                                        const orvun::ContactReference* previous_reference,
                                        std::string* debug) = 0;
  // Slot 24: adds string-factory conditions; nothing in the base.
  virtual void AddConditions();

  const orvun::ContactReference& contact_reference() const { return contact_reference_; }
  const assistant::communication::legacy::ContactFrame& contact_frame() const {
    return contact_frame_;
  }
  bool recipient_is_contact() const { return recipient_is_contact_; }
  const std::string& recipient_text() const { return recipient_text_; }
  bool contact_from_previous_action() const { return contact_from_previous_action_; }
  bool recipient_replaced() const { return recipient_replaced_; }
  const orvun::DynamicDefaultsContactData& dynamic_defaults_contact_data() const {
    return dynamic_defaults_contact_data_;
  }
  const orvun::InteractionInfo& interaction_info() const { return interaction_info_; }
  const dialog_manager::FrameOutput& frame_output() const { return frame_output_; }
  const dialog_manager::FrameSet& frame_set() const { return frame_set_; }
  const dialog_manager::DialogResponseBid& dialog_response_bid() const {
    return *dialog_response_bid_;
  }

  // The action's converter params, or the process-wide default params when it holds none.
  const orvun::ActionConverterParams& params() const;

 protected:
  // Records the spoken phone type in the contact query; the endpoints are not filtered.
  void SetPhoneType(absl::string_view phone_type);
  // The execution info that opens the preferred app; `ve_ui_type` -1 leaves it unset.
  static void FillPreferredAppExecutionInfo(orvun::ExecutionInfo* execution_info, int ve_ui_type);
  // Takes the contact of the previous modular action's contact argument (purpose 2): its
  // contact reference, or its string value as a raw recipient. False without one.
  bool FillContactFromPreviousActionV2(const orvun::ModularAction& previous_modular_action,
                                       std::string* debug);
  // The contact argument of the action's reference and recipient (BuildContactArgument).
  void FillContactArgument(int32_t label_id, int32_t argument_id, int rendering_mode,
                           orvun::Argument* argument) const;
  // Plans the next reprompt: the previous turn's reprompt count plus one (saturating).
  void PlanReprompt(std::string* debug);
  // IsRecipientArgumentEmpty with the previous ActionV2.
  bool IsRecipientArgumentEmpty(const orvun::ModularAction& modular_action) const;
  // Marks a server-generated prompt in the decision log when a prompt key is set.
  void MarkSpeculativeServerTts();
  // Keeps a copy of the follow-on interpretation `found` of `response` and rebuilds the
  // recipient names from it; returns the copy, which lives as long as the action.
  const Interpretation& KeepFollowOnInterpretation(
      const Interpretation& found, const nlp_semantic_parsing::AnalyzerResponse& response);
  // The interaction info of a cancelled dialog: nothing executes, nothing is asked.
  void CancelInteraction();
  // Appends "Unsupported DeltaType: " or "Failed to apply delta: " and the delta: its type
  // and size, and its whole text only at verbose level 2, since a follow-on parse carries
  // what the user said. Nothing without a debug text.
  static void LogDeltaFailure(const nlp_semantic_parsing::models::communication::CommunicationDelta& delta,
                              bool unsupported, std::string* debug);
  // Resolves `recipient` afresh, keeping the old reference for FillContactFromRecipient;
  // on success a relationship is marked for confirmation.
  bool ReplaceRecipient(const Recipient& recipient, std::string* debug);

  orvun::ContactReference* mutable_contact_reference() { return &contact_reference_; }
  assistant::communication::legacy::ContactFrame* mutable_contact_frame() {
    return &contact_frame_;
  }
  orvun::InteractionInfo* mutable_interaction_info() { return &interaction_info_; }
  dialog_manager::DialogTurnIntent* mutable_dialog_turn_intent() { return &dialog_turn_intent_; }
  dialog_manager::FrameOutput* mutable_frame_output() { return &frame_output_; }
  dialog_manager::FrameSet* mutable_frame_set() { return &frame_set_; }
  dialog_manager::DialogResponseBid* mutable_dialog_response_bid() {
    return dialog_response_bid_.get();
  }
  utils::NameSet* mutable_recipients() { return &recipients_; }
  const utils::NameSet& recipients() const { return recipients_; }
  orvun::ContactQuery* mutable_contact_query() { return &contact_query_; }
  std::vector<assistant::api::history::ContactArgument>* mutable_contact_arguments() {
    return &contact_arguments_;
  }
  void set_recipient_is_contact(bool is_contact) { recipient_is_contact_ = is_contact; }
  void set_recipient_text(std::string text) { recipient_text_ = std::move(text); }
  void set_recipient_replaced(bool replaced) { recipient_replaced_ = replaced; }
  int dynamic_defaults_state() const { return dynamic_defaults_state_; }
  void set_dynamic_defaults_state(int state) { dynamic_defaults_state_ = state; }
  int contact_index() const { return contact_index_; }
  void set_contact_index(int index) { contact_index_ = index; }
  int endpoint_index() const { return endpoint_index_; }
  void set_endpoint_index(int index) { endpoint_index_ = index; }

 private:
  orvun::InteractionInfo interaction_info_;
  orvun::ContactReference contact_reference_;
  bool recipient_is_contact_ = true;
  std::string recipient_text_;
  bool contact_from_previous_action_ = false;
  bool recipient_replaced_ = false;
  std::unique_ptr<dialog_manager::DialogResponseBid> dialog_response_bid_;
  dialog_manager::DialogTurnIntent dialog_turn_intent_;
  assistant::communication::legacy::ContactFrame contact_frame_;
  dialog_manager::FrameOutput frame_output_;
  dialog_manager::FrameSet frame_set_;
  // 2: the dynamic default was used.
  int dynamic_defaults_state_ = 0;
  int contact_index_ = -1;
  int endpoint_index_ = -1;
  std::vector<assistant::api::history::ContactArgument> contact_arguments_;
  orvun::DynamicDefaultsContactData dynamic_defaults_contact_data_;
  orvun::ContactQuery contact_query_;
  // Iterates in insertion order, so nothing built from it depends on a hash's order.
  utils::NameSet recipients_;
  std::unique_ptr<Interpretation> follow_on_interpretation_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_ACTION_H_
