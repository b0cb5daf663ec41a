// quality::actions::SetTimerAction: a request for a timer ("a ten-minute timer") as a
// modular ActionV2 whose user intent fires the clock app's SET_TIMER intent with the
// length in seconds. One argument, the duration, accepted from 1 ms up to just under 24
// hours; a missing or invalid one is asked for, and SET, CANCEL and implicit deltas apply
// on follow-on turns. After the ActionV2 is built, AddFollowOnInteractionInfo chooses the
// string-factory key. The prompts come from that key alone.
//
// One action lives for one build call on the request's thread (see Action).
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_SET_TIMER_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_SET_TIMER_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class SetTimerAction : public Action {
 public:
  static constexpr int32_t kDurationArgumentId = 1;
  static constexpr int32_t kProviderArgumentId = 2;
  static constexpr int64_t kMaxDurationMs = 86399999;
  static constexpr char kPromptedTimeFeature[] = "SetTimer-Prompted-Time";

  enum DurationStatus { kUnset = 0, kSet = 1, kBeyond24Hours = 2, kNotPositive = 3 };

  SetTimerAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                 const orvun::ActionV2* previous_action);
  ~SetTimerAction() override;

  bool ApplyParsesWithDialogState(const dialog_manager::DialogState& dialog_state,
                                  const nlp_semantic_parsing::AnalyzerResponse& response,
                                  std::string* debug) override;
  // False for a planning parse with a subject that is not high-recall.
  bool FinalizeAction(std::string* debug) override;
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // Stores `ms` when 1 <= ms <= kMaxDurationMs (status 1); otherwise stores nothing.
  void SetDurationMs(int64_t ms);

  int duration_status() const { return duration_status_; }
  const orvun::TimeDurationArgument& duration() const { return duration_; }
  bool updated() const { return updated_; }

 private:
  using Anchor = nlp_semantic_parsing::models::planning::Anchor;
  using Planning = nlp_semantic_parsing::models::planning::Planning;

  void Initialize(std::string* debug);
  int ComputeDurationStatus(const Anchor& anchor, int64_t* ms);
  bool ApplyPlanning(const Planning& planning);
  void InitializeFromActionV2(const orvun::ActionV2& previous, std::string* debug);
  void UpdateInteraction(orvun::InteractionInfo* interaction_info);

  orvun::TimeDurationArgument duration_;
  int duration_status_ = kUnset;
  bool updated_ = false;
  bool initialized_ = false;
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_SET_TIMER_ACTION_H_
