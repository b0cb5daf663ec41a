// quality::actions::SendMessageAction: the common base of the e-mail, SMS and chat actions.
// It fills the message, subject and audio arguments from a send-message parse or from the
// previous turn's ActionV2, applies the follow-on deltas (set, append, delete, select,
// confirm, cancel, yes or no, ordinals, read back), runs the "contact", "message" and
// "confirmation" frames of the message dialog, chooses the next prompt and its conditions,
// sets the interaction flags of the built action, and carries a randomized prompt seed from
// turn to turn. The subclasses build the arguments, user intents and ActionV2 through
// BuildMessageActionV2.
//
// An action lives for one build request on that request's thread. The prompt seed is drawn
// from PromptSeedGenerator, which any thread may use.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_SEND_MESSAGE_ACTION_H_
#define ACTIONS_VERTICALS_COMMUNICATION_SEND_MESSAGE_ACTION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "actions/verticals/communication/communication_action.h"
#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "actions/verticals/productivity/frames/string_frame.h"
#include "logs/proto/orvun_hqp/action_decision_info.pb.h"
#include "nlp/semantic_parsing/models/communication/communication.pb.h"
#include "quality/conversational/discourse/display.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

// The prompt seeds of the message dialogs: a 48-bit linear congruential generator with the
// C library's recurrence and default initial state, on a private state behind a mutex, so
// that a fresh process draws the same seeds as the C library's unseeded generator and no
// other code can reseed it.
class PromptSeedGenerator {
 public:
  static PromptSeedGenerator& Default();

  // The next draw modulo 1000 (0 to 999).
  int32_t NextSeed();
  // Back to the initial state. Tests only.
  void ResetForTesting();

 private:
  PromptSeedGenerator();

  std::mutex mutex_;
  unsigned short state_[3];
};

class SendMessageAction : public CommunicationAction {
 public:
  using MessageModel = ::nlp_semantic_parsing::models::communication::SendMessageAction;
  using Delta = ::nlp_semantic_parsing::models::communication::CommunicationDelta;

  SendMessageAction(const orvun::ActionConverterParams* params,
                    const Interpretation* interpretation, const orvun::ActionV2* previous_action);
  ~SendMessageAction() override;

  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;

  void ResolveFrames(orvun::ContactReference* contact_reference, std::string* debug) override;
  bool FillModularAction(std::string* debug) override;
  void BuildPrompts(orvun::ModularAction* modular_action, std::string* debug) override;
  void AddConditions() override;

  virtual bool FillModularActionFromInterpretation(const MessageModel& model, std::string* debug);
  virtual bool FillModularActionFromActionV2(const orvun::ActionV2& previous, std::string* debug);
  virtual bool ApplyDelta(std::string* debug);
  // The action runs its own message dialog; false in the base.
  virtual bool UsesServerTts();
  virtual void WriteClientCirculatedData(orvun::ActionV2* action) const;

  const MessageModel* send_message_model() const { return send_message_model_; }
  const orvun::StringArgument& message_argument() const { return message_argument_; }
  const orvun::StringArgument& subject_argument() const { return subject_argument_; }
  const orvun::EntityArgument& audio_message_argument() const { return audio_message_argument_; }
  bool is_initial() const { return is_initial_; }
  bool sharing_supported() const { return sharing_supported_; }
  bool append_pending() const { return append_pending_; }
  int confirm_state() const { return confirm_state_; }
  bool read_argument_requested() const { return read_argument_requested_; }
  int32_t randomized_tts_seed() const { return randomized_tts_seed_; }
  bool is_from_notification_reply() const { return is_from_notification_reply_; }
  bool part_of_generic_send() const { return part_of_generic_send_; }
  void set_part_of_generic_send(bool part) { part_of_generic_send_ = part; }
  bool is_audio_messaging() const { return is_audio_messaging_; }
  void set_is_audio_messaging(bool audio) { is_audio_messaging_ = audio; }
  const orvun::QuerySegment& sensitive_segment() const { return sensitive_segment_; }
  const quality::dialog_manager::StringFrame& message_frame() const { return message_frame_; }
  const quality::dialog_manager::ConfirmationFrame& confirmation_frame() const {
    return confirmation_frame_;
  }

 protected:
  // What a subclass's ActionV2 differs in.
  struct ActionShape {
    int32_t ve_ui_type = -1;
    int32_t action_type = 0;
  };

  // The shared shape of the subclasses' GetActionV2Impl: fills once, suppresses a media
  // share that cannot happen and an unsupported low-confidence first turn, then builds the
  // modular action (arguments, user intents, frames, conditions, prompts), the metadata,
  // the circulated data, the attempts, the sensitive segment and the opt-in requirement.
  std::unique_ptr<orvun::ActionV2> BuildMessageActionV2(const ActionShape& shape,
                                                        std::string* debug);
  // The class's own conditions and parameters, added after AddConditions; nothing here.
  virtual void AddOwnConditions();
  // The class's device-information opt-in requirement; nothing here.
  virtual void AddOptInRequirement(orvun::ModularAction* modular_action);

  // A message or subject argument with `value`.
  static void BuildStringArgument(int32_t label_id, int32_t argument_id, bool is_subject,
                                  const orvun::StringArgument& value, orvun::Argument* out);
  // The web-and-app-history requirement of a media share.
  void ShareCurrentMedia(orvun::ModularAction* modular_action) const;

  const volumbrex::ActionInput& action_input() const { return params().action_input(); }
  const volumbrex::AndroidNativeActionStatus& status() const {
    return action_input().android_native_action_status();
  }
  const knowledge_context::Display* assisted_display() const { return assisted_display_; }
  orvun::StringArgument* mutable_message_argument() { return &message_argument_; }
  orvun::StringArgument* mutable_subject_argument() { return &subject_argument_; }
  bool cancelled() const { return cancel() || interaction_info().cancel(); }

 private:
  bool ApplyOneDelta(const Delta& delta, bool* unsupported, std::string* debug);
  bool ApplySetDelta(const Delta& delta, std::string* debug);
  void ApplyAppendDelta(const Delta& delta);
  bool ApplyDeleteDelta(const Delta& delta);
  bool ApplySelectDelta(const Delta& delta);
  bool ApplyYesOrNoDelta(const Delta& delta, std::string* debug);
  bool ApplyOrdinalDelta(const Delta& delta);
  void SetMessage(const std::string& text);
  void ChoosePrompt(std::string* debug);
  bool AllFramesResolved() const;
  bool IsModalLocation() const;
  void MarkDecision(void (*mark)(orvun_hqp::ActionDecisionInfo*));

  // The interpretation's model, or the kept follow-on interpretation's.
  const MessageModel* send_message_model_ = nullptr;
  orvun::StringArgument message_argument_;
  orvun::StringArgument subject_argument_;
  orvun::EntityArgument audio_message_argument_;
  bool modular_action_filled_ = false;
  bool is_initial_;
  const knowledge_context::Display* assisted_display_ = nullptr;
  bool sharing_supported_ = false;
  bool append_pending_ = false;
  // 1 after a CONFIRM delta, 2 after a no.
  int confirm_state_ = 0;
  quality::dialog_manager::StringFrame message_frame_;
  quality::dialog_manager::ConfirmationFrame confirmation_frame_;
  bool read_argument_requested_ = false;
  int32_t randomized_tts_seed_ = -1;
  bool is_audio_messaging_ = false;
  bool is_from_notification_reply_ = false;
  bool part_of_generic_send_ = false;
  orvun::QuerySegment sensitive_segment_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_SEND_MESSAGE_ACTION_H_
