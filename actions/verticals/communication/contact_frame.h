// assistant::communication::legacy::ContactFrame: the contact slot of the call, message and
// navigate-to-contact dialogs. It decides whether the one contact those actions need is
// resolved and, when not, what the next prompt asks for: a name, one of several people, an
// endpoint type, one endpoint, the confirmation of a relationship, or the report that the
// contact has no endpoint of the needed kind. Its state carries over to the next turn
// whether the device has supplied contacts and which names a dynamic-defaults look-up used.
//
// The frame is a member of its action and lives for one build call on that call's thread.
// It reads the action's contact reference, which it does not own; the action calls Update
// once per turn, before the dialog state's frame states are handed to the frames.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_CONTACT_FRAME_H_
#define ACTIONS_VERTICALS_COMMUNICATION_CONTACT_FRAME_H_

#include <string>

#include "absl/strings/string_view.h"
#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/selection.pb.h"

namespace assistant {
namespace communication {
namespace legacy {

class ContactFrame : public quality::dialog_manager::Frame {
 public:
  ContactFrame(std::string id, bool required);
  ~ContactFrame() override;

  // Stores this turn's inputs: the action's contact reference (not owned; it must outlive
  // the frame's use, and may be null), whether the device supplied contacts, whether a
  // follow-on parse replaced the recipient, the name of a dynamic-defaults look-up (copied),
  // the orvun.ContactMethod whose endpoints count, and whether a contact found through that
  // look-up must be confirmed even with a single endpoint.
  void Update(orvun::ContactReference* contact_reference, bool has_device_contacts,
              bool recipient_replaced, absl::string_view lookup_name, int contact_method,
              bool confirm_single_endpoint);

  // Resolved: one named candidate with exactly one endpoint of the contact method (or a
  // method without an endpoint list), no relationship awaiting confirmation, and no
  // confirmation of a looked-up contact pending.
  bool HasValue() const override;
  // The next prompt of an unsatisfied frame; false, with nothing written, when the frame is
  // satisfied or has no contact reference.
  bool PopulateExclusiveRenderInfo(quality::dialog_manager::FrameRenderInfo* info) override;
  // Writes the contact_frame_state extension: has_device_contacts and the look-up names of
  // the previous state, with this turn's look-up name added unless an equivalent is there.
  void PopulateFrameState(quality::dialog_manager::FrameState* state) override;

  const orvun::ContactReference* contact_reference() const { return contact_reference_; }
  int contact_method() const { return contact_method_; }
  bool has_device_contacts() const { return has_device_contacts_; }
  bool recipient_replaced() const { return recipient_replaced_; }
  const std::string& lookup_name() const { return lookup_name_; }
  bool confirm_single_endpoint() const { return confirm_single_endpoint_; }
  quality::dialog_manager::FrameRenderInfo::MessageType render_message_type() const {
    return render_message_type_;
  }

 private:
  // Chooses between an endpoint-type and an endpoint-instance question for the single
  // candidate; leaves render_message_type_ as it was when it has fewer than two endpoints.
  void ChooseEndpointDisambiguation(quality::dialog_manager::FrameRenderInfo* info);

  orvun::ContactReference* contact_reference_ = nullptr;
  int contact_method_ = 0;
  bool has_device_contacts_ = false;
  bool recipient_replaced_ = false;
  std::string lookup_name_;
  quality::dialog_manager::FrameRenderInfo::MessageType render_message_type_ =
      quality::dialog_manager::FrameRenderInfo::UNSPECIFIED;
  bool confirm_single_endpoint_ = false;
};

// At least two candidates and a name.
bool IsAmbiguous(const orvun::ContactReference& contact_reference);

// 1 when the first USER_SELECTED or AUTOMATIC item of `selection` points inside a list of
// `list_size` entries; `list_size` otherwise.
int CountAfterSelection(const orvun::ListSelection& selection, int list_size);

// The endpoints of the single candidate for `contact_method` (1 to 4), counting a made
// selection as one; -1 without exactly one candidate or for another method.
int CountEndpoints(const orvun::ContactReference& contact_reference, int contact_method);

// A looked-up contact with exactly one endpoint still awaits its confirmation.
bool NeedsEndpointConfirmation(const ContactFrame& frame);

// The frame holds one named, unambiguous contact (a relationship without candidates is
// not one).
bool HasResolvedContact(const ContactFrame& frame);

}  // namespace legacy
}  // namespace communication
}  // namespace assistant

#endif  // ACTIONS_VERTICALS_COMMUNICATION_CONTACT_FRAME_H_
