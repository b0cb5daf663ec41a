// The short spoken dialog of the media action: asking which music to play when a play
// request names none, or asking to confirm an artist or album recognised from an
// entity-only request. `MediaDialogUtility` reads the state the previous turn left in the
// request's dialog state, applies the follow-on parses of this turn, moves to the next
// state and writes it, with the prompt or assertion intent and the interaction flags,
// into this turn's ActionV2. The state travels with the request; the object lives for
// one build on one thread and keeps pointers to messages that must outlive it.
#ifndef ACTIONS_VERTICALS_MEDIA_MEDIA_DIALOG_UTILITY_H_
#define ACTIONS_VERTICALS_MEDIA_MEDIA_DIALOG_UTILITY_H_

#include <memory>
#include <string>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "logs/proto/orvun_hqp/media_action_triggering_info.pb.h"
#include "nlp/semantic_parsing/interpretation.pb.h"
#include "nlp/semantic_parsing/analyzer.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/media_dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {

class MediaDialogUtility {
 public:
  using State = dialog_manager::MediaDialogStateInfo::MediaDialogState;

  // `interpretation` may be null.
  MediaDialogUtility(const nlp_semantic_parsing::InterpretationList::Interpretation* interpretation,
                     const dialog_manager::DialogState& dialog_state,
                     const orvun::ActionConverterParams& params);

  // Applies this turn's "media" and "dialog_core" follow-on parses; true when the dialog
  // handled the turn (always, while in a dialog state).
  bool ApplyFollowOnParses(const nlp_semantic_parsing::AnalyzerResponse& response);

  // Advances the state and writes the turn into `interaction_info`; false outside a dialog
  // state or for a state that writes no turn.
  bool WriteDialogTurn(orvun::InteractionInfo* interaction_info,
                       orvun_hqp::MediaActionTriggeringInfo* triggering_info);

  State current_state() const { return current_state_; }
  int reprompt_count() const { return reprompt_count_; }
  bool bail_out() const { return bail_out_; }
  bool default_modality() const { return default_modality_; }

 private:
  void ReadPreviousStateInfo(const nlp_semantic_parsing::InterpretationList::Interpretation* interpretation,
                             const dialog_manager::DialogState& dialog_state);
  void AdvanceState(orvun_hqp::MediaActionTriggeringInfo* triggering_info);
  void WriteStateInfo(dialog_manager::DialogTurnIntent* intent) const;
  void CountReprompt();
  bool InDialogState() const;

  int reprompt_count_ = 0;
  bool bail_out_ = false;
  State current_state_ = dialog_manager::MediaDialogStateInfo::UNSET;
  std::string song_name_;
  std::string artist_name_;
  std::string album_name_;
  int yes_no_answer_ = 0;  // 0 none, 1 yes, 2 no
  bool has_entity_name_ = false;
  bool default_modality_ = false;
  bool follow_on_applied_ = false;
  bool entity_only_triggering_ = false;
};

// The plain play-music-from-search ActionV2 of the media action.
std::unique_ptr<orvun::ActionV2> BuildPlayFromSearchActionV2(const MediaDialogUtility& dialog);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_MEDIA_DIALOG_UTILITY_H_
