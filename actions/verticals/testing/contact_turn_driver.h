// Test support of the action verticals: drives a contact dialog over several turns as the
// client app does. Each turn a test-only communication action is built from the request's
// params and the previous turn's ActionV2, applies the user's follow-on answer through the
// contact delta utilities, resolves its contact frame and builds the contact argument; the
// ActionV2 is localized by the message map of the driver's locale. Before the next turn the
// driver plays the client: it puts the address-book entries the turn names into the previous
// action's contact argument (and into its dynamic-defaults data), as the app does after its
// own contact look-up, and presents the action's dialog turn intent, frame set included, in
// the next request's dialog state.
//
// Test code only; one driver per dialog, on the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_CONTACT_TURN_DRIVER_H_
#define ACTIONS_VERTICALS_TESTING_CONTACT_TURN_DRIVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/util/task/statusor.h"
#include "actions/i18n/message_map/message_map.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"

namespace actions_verticals_testing {

// One turn: what the client answered to the previous turn, then what the user says.
struct ContactTurn {
  // The client's look-up: address-book ids put into the previous action's contact argument.
  std::vector<std::string> client_entries;
  // The client's dynamic defaults: pre-filtered address-book ids, the index of the default
  // (-1: none) and the name the look-up used.
  std::vector<std::string> dynamic_default_entries;
  int32_t dynamic_default_index = -1;
  std::string dynamic_default_lookup_name;

  // First turn only: the spoken recipient, read as a relationship alias or a phone number
  // when the flags say so.
  std::string recipient;
  bool recipient_is_relationship = false;
  bool recipient_is_phone_number = false;

  // A follow-on answer (at most one): a name, an ordinal ("the second one"), an endpoint
  // type ("work"), spoken digits of a number, or "yes" to a confirmation.
  std::string name;
  int32_t ordinal = 0;
  std::string endpoint_type;
  std::string phone_substring;
  bool confirm = false;
};

struct ContactTurnResult {
  // The localized ActionV2 the client receives.
  orvun::ActionV2 action;
  quality::dialog_manager::FrameRenderInfo render_info;
  quality::dialog_manager::FrameSet frame_set;
  // The contact (or raw recipient) is resolved and the action executes.
  bool resolved = false;
  // The follow-on answer applied; false when it matched nothing (a reprompt is planned).
  bool answer_applied = true;
  int32_t reprompt_count = 0;
  std::string debug;
};

struct ContactDialogOptions {
  // One of the message map's locales ("en-US", "fr-FR", "it-IT", "de-DE", "es-ES").
  std::string locale = "en-US";
  // The client accepts a raw recipient as a string argument.
  bool string_recipients_supported = true;
  // assistant.api.core_types.SurfaceType.Type of the device.
  int device_type = 0;
};

class ContactDialogDriver {
 public:
  ContactDialogDriver(orvun::ContactReference address_book, ContactDialogOptions options);
  ~ContactDialogDriver();

  // Runs one turn; an address-book id that does not exist, a recipient missing on the first
  // turn, or a localization failure is an error.
  util::StatusOr<ContactTurnResult> RunTurn(const ContactTurn& turn);

  // The previous turn's ActionV2 as the client holds it; null before the first turn.
  const orvun::ActionV2* previous_action() const { return previous_.get(); }

 private:
  util::Status PlayClient(const ContactTurn& turn);

  orvun::ContactReference address_book_;
  ContactDialogOptions options_;
  quality::actions::offline::MessageMap message_map_;
  std::unique_ptr<orvun::ActionV2> previous_;
  quality::dialog_manager::DialogState dialog_state_;
};

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_CONTACT_TURN_DRIVER_H_
