// quality::actions::NavigateToContactAction: navigation to a contact's postal address. It
// resolves the contact of a travel parse ("navigate to Mom's work") to one postal address
// and builds a NAVIGATE_TO_CONTACT ActionV2 whose user intent opens turn-by-turn navigation
// in the maps app. While the person or the address is open it runs the contact frame's
// dialog, offers the candidate's addresses as a list the client can answer, and applies the
// follow-on deltas and the list selection.
//
// Created by the communication action factory with the three arguments of every action; it
// lives for one build request on that request's thread.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_NAVIGATE_TO_CONTACT_ACTION_H_
#define ACTIONS_VERTICALS_COMMUNICATION_NAVIGATE_TO_CONTACT_ACTION_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/verticals/communication/communication_action.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "nlp/semantic_parsing/proto/model_location.pb.h"

namespace quality {
namespace actions {

class NavigateToContactAction : public CommunicationAction {
 public:
  using CommunicationDialog = ::nlp_semantic_parsing::models::communication::CommunicationDialog;

  NavigateToContactAction(const orvun::ActionConverterParams* params,
                          const Interpretation* interpretation,
                          const orvun::ActionV2* previous_action);
  ~NavigateToContactAction() override;

  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // Postal addresses (orvun.ContactMethod 3).
  bool GetContactMethod(int* contact_method) override;
  bool FillContactFromRecipient(const Recipient& recipient,
                                const orvun::ContactReference* previous_reference,
                                std::string* debug) override;
  void AddConditions() override;

  // Keeps the candidate's postal address that the client's list answer names: the offset
  // must lie inside the offered items, and the item's first synonym must equal an address
  // byte for byte; that address moves to the front and the others are dropped.
  bool SelectContactAddress(const nlp_semantic_parsing::AnalyzerResponse& response,
                            std::string* debug);

  const nlp_semantic_parsing::local::ContactLocation& contact_location() const {
    return contact_location_;
  }
  bool contact_ready() const { return contact_ready_; }

 private:
  bool FillContactFromParse(std::string* debug);
  bool ApplyDeltas(std::string* debug);
  bool ApplyOneDelta(const nlp_semantic_parsing::models::communication::CommunicationDelta& delta,
                     bool* unsupported, std::string* debug);
  void Cancel();
  void ExecuteIfSingleAddress();
  void UpdateDialogPrompts(std::string* debug);

  nlp_semantic_parsing::local::ContactLocation contact_location_;
  // The follow-on interpretation's dialog, in the interpretation the base keeps.
  const CommunicationDialog* communication_dialog_ = nullptr;
  bool contact_ready_ = false;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_NAVIGATE_TO_CONTACT_ACTION_H_
