// quality::actions::SelfNoteAction: a note to self ("remember to buy milk") and its
// follow-on turns: the note text when it was missing, a confirmation when explicit
// confirmation is enabled, a new text after a declined confirmation, and the choice of
// the notes or mail app. The built user intent offers several ways to store the note in
// fallback order: the notes app's create-note intent, the mail app's auto-send intent, a
// share intent to the note category and a mail-to intent. Two frames run the dialog:
// note and confirmation.
//
// One action lives for one build call on the request's thread (see Action).
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_SELF_NOTE_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_SELF_NOTE_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "actions/verticals/productivity/frames/confirmation_frame.h"
#include "actions/verticals/productivity/frames/string_frame.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/dialog_manager/proto/dialog_interactions.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class SelfNoteAction : public Action {
 public:
  static constexpr int32_t kNoteArgumentId = 1;
  static constexpr int32_t kAudioArgumentId = 2;
  static constexpr int32_t kProviderArgumentId = 3;
  static constexpr int32_t kProviderPromptedField = 14;
  static constexpr char kPromptedProviderFeature[] = "SelfNote-Prompted-Provider";

  // One send-style execution entry.
  struct ExecutionInfoSpec {
    bool icon_suppressed = false;
    int32_t built_in_icon = 1;  // orvun.ActionIcon SEND
    int32_t fallback_group = 1;
    int32_t label_message_id = 0;
    int32_t ui_type = 0;
    std::string intent_action;
    std::string account;
    bool text_type = false;
    bool external_ui = true;
  };

  SelfNoteAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                 const orvun::ActionV2* previous_action);
  ~SelfNoteAction() override;

  // Every follow-on turn: the app choice, else the planning deltas or the parse itself.
  bool ApplyParsesWithDialogState(const dialog_manager::DialogState& dialog_state,
                                  const nlp_semantic_parsing::AnalyzerResponse& response,
                                  std::string* debug) override;
  bool FinalizeAction(std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  std::vector<orvun::Argument> GetArguments() override;
  // Null for an incomplete note when the client asks to suppress those.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  bool InitializeModularArguments(std::string* debug);
  bool FillModularArgumentsFromPlanning(
      const nlp_semantic_parsing::models::planning::Planning& planning, std::string* debug);
  bool FillModularArgumentsFromActionV2(const orvun::ActionV2& previous, std::string* debug);
  void FillDialogTurnIntent(dialog_manager::DialogResponseBid* bid);

  const orvun::StringArgument& note() const { return note_; }
  const orvun::EntityArgument& note_entity() const { return note_entity_; }
  int32_t confirmation_answer() const { return confirmation_answer_; }
  bool updated() const { return updated_; }
  bool expecting_spoken_response() const { return expecting_spoken_response_; }
  const dialog_manager::StringFrame& note_frame() const { return note_frame_; }
  const dialog_manager::ConfirmationFrame& confirmation_frame() const {
    return confirmation_frame_;
  }
  const dialog_manager::FrameOutput& frame_output() const { return frame_output_; }
  const dialog_manager::FrameSet& frame_set() const { return frame_set_; }
  const utils::ProviderHelper& provider() const { return provider_; }
  const nlp_semantic_parsing::models::planning::Medium& medium() const { return medium_; }

 private:
  bool ShouldSuppressIncompleteNote() const;
  bool IsHandsFree() const;
  void PrepareFrames();
  void FillPromptFromRenderInfo(const dialog_manager::FrameRenderInfo& render_info,
                                dialog_manager::DialogTurnIntent* dti);
  void FillExecuteInfos(orvun::UserIntent* user_intent);
  // A send-style entry that saves inside the app without its own UI.
  orvun::ExecutionInfo* AddInAppExecutionInfo(const std::string& intent_action,
                                              orvun::UserIntent* user_intent);
  orvun::ExecutionInfo* FillCreateNoteExecutionInfo(orvun::UserIntent* user_intent);
  orvun::ExecutionInfo* FillAutoSendExecutionInfo(orvun::UserIntent* user_intent);
  static void FillExecutionInfo(const ExecutionInfoSpec& spec, orvun::ExecutionInfo* info);
  // The confirmation requirement of the user intent.
  int RequiredConfirmation() const;

  orvun::StringArgument note_;
  orvun::EntityArgument note_entity_;
  std::string account_;
  std::unique_ptr<dialog_manager::DialogTurnIntent> previous_dialog_turn_intent_;
  bool updated_ = false;
  int32_t confirmation_answer_ = 0;
  bool initialized_ = false;
  bool expecting_spoken_response_ = false;
  dialog_manager::StringFrame note_frame_{"note", true};
  dialog_manager::ConfirmationFrame confirmation_frame_;
  dialog_manager::FrameOutput frame_output_;
  dialog_manager::FrameSet frame_set_;
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};
  nlp_semantic_parsing::models::planning::Medium medium_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_SELF_NOTE_ACTION_H_
