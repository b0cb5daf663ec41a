// Test support of the action verticals: drives a contact dialog over several turns as the
// client app does. Each turn a test-only communication action is built from the request's
// params and the previous turn's ActionV2, applies the user's follow-on answer through the
// contact delta utilities, resolves its contact frame and builds the contact argument; the
// ActionV2 is localized by the message map of the driver's locale. Before the next turn the
// driver plays the client: it puts the address-book entries the turn names into the previous
// action's contact argument (and into its dynamic-defaults data), as the app does after its
// own contact look-up, puts the places its local search finds into a business call's
// location argument, and presents the action's dialog turn intent, frame set included, in
// the next request's dialog state.
//
// Test code only; one driver per dialog, on the test's thread.
#ifndef ACTIONS_VERTICALS_TESTING_CONTACT_TURN_DRIVER_H_
#define ACTIONS_VERTICALS_TESTING_CONTACT_TURN_DRIVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/util/task/statusor.h"
#include "actions/i18n/message_map/message_map.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/vimbary_structured_response.pb.h"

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
  // The client's local search: results put into the previous action's business location
  // argument (purpose 9), after any it already holds.
  std::vector<orvun::VimbaryLocalResult> client_local_results;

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

// One turn of a real action of the verticals. `client` gives the client's answers to the
// previous turn (its client_* and dynamic_default_* fields are read); the first turn builds
// the action from `interpretation`, later turns from the previous ActionV2, to which the
// action applies `follow_on`.
struct ActionTurn {
  ContactTurn client;
  quality::actions::Interpretation interpretation;
  nlp_semantic_parsing::AnalyzerResponse follow_on;
  // The client's flags of this request (the action types whose follow-on interaction info
  // is wanted among them); the driver adds enable_follow_on_actions and the device type of
  // its options.
  volumbrex::ActionInput input;
  int tts_modality = 0;  // volumbrex.TextToSpeechModality.Modality
};

// Creates the action under test from a turn's params, interpretation (null after the first
// turn) and previous ActionV2 (null on the first turn).
using ActionMaker = std::function<std::unique_ptr<quality::actions::Action>(
    const orvun::ActionConverterParams*, const quality::actions::Interpretation*,
    const orvun::ActionV2*)>;

// The maker of an action class with the three constructor arguments of every action.
template <typename ActionClass>
ActionMaker MakeActionOf() {
  return [](const orvun::ActionConverterParams* params,
            const quality::actions::Interpretation* interpretation,
            const orvun::ActionV2* previous) -> std::unique_ptr<quality::actions::Action> {
    return std::make_unique<ActionClass>(params, interpretation, previous);
  };
}

class ContactDialogDriver {
 public:
  ContactDialogDriver(orvun::ContactReference address_book, ContactDialogOptions options);
  ~ContactDialogDriver();

  // Runs one turn; an address-book id that does not exist, a recipient missing on the first
  // turn, or a localization failure is an error.
  util::StatusOr<ContactTurnResult> RunTurn(const ContactTurn& turn);

  // Runs one turn of the action `make_action` creates: applies the follow-on parse, builds
  // the ActionV2, localizes it and sends it through a serialize and parse. The dialog turn
  // intent the action bid in the interaction info is presented on the next turn; without a
  // bid, the prompt's turn intent with the list offered as "DYNAMIC_CONFIGURE" merged in.
  // An action that builds nothing is an error whose message holds the debug text.
  util::StatusOr<ContactTurnResult> RunActionTurn(const ActionTurn& turn,
                                                  const ActionMaker& make_action);

  // The client asked a question of its own last (the app choice it renders from the
  // provider argument): `intent` is presented to the next turn instead of the action's.
  void PresentClientPrompt(const quality::dialog_manager::DialogTurnIntent& intent);

  // The client holds `action` as its last one (a business call whose local search it runs,
  // built before the offline dialog took over): the next turn is a follow-on to it, and the
  // dialog turn intent it bid is presented.
  void HoldClientAction(const orvun::ActionV2& action);

  // The previous turn's ActionV2 as the client holds it; null before the first turn.
  const orvun::ActionV2* previous_action() const { return previous_.get(); }

 private:
  util::Status PlayClient(const ContactTurn& turn);
  // Points `params` at `input` (given the options' device type) and at `context` (given the
  // presented dialog state).
  void PrepareRequest(volumbrex::ActionInput* input,
                      quality::dialog_manager::DialogContext* context,
                      orvun::ActionConverterParams* params) const;
  util::Status Localize(orvun::ActionV2* action);
  // Presents `intent` to the next turn, as the client's last prompt.
  void Present(const quality::dialog_manager::DialogTurnIntent& intent);
  // Makes `action` the one the client holds and presents what it bids (or, without a bid,
  // its prompt's turn intent); returns the frame set presented.
  quality::dialog_manager::FrameSet Receive(std::unique_ptr<orvun::ActionV2> action);

  orvun::ContactReference address_book_;
  ContactDialogOptions options_;
  quality::actions::offline::MessageMap message_map_;
  std::unique_ptr<orvun::ActionV2> previous_;
  quality::dialog_manager::DialogState dialog_state_;
};

}  // namespace actions_verticals_testing

#endif  // ACTIONS_VERTICALS_TESTING_CONTACT_TURN_DRIVER_H_
