#include "actions/builder/quality/dialog_manager/core/utils/dialog_utils.h"

namespace quality {
namespace dialog_manager {
namespace {

constexpr int kUnranked = -1;

// The rank of a driver (0 is the strongest), or kUnranked.
int DriverRank(int driver) {
  switch (driver) {
    case PresentedDialogTurnIntent::ACTION_PROMPT:
      return 0;
    case PresentedDialogTurnIntent::IN_FOCUS_SERVER:
      return 1;
    case PresentedDialogTurnIntent::VIAPI:
      return 2;
    case PresentedDialogTurnIntent::CDC_TRIGGERED:
      return 3;
    case PresentedDialogTurnIntent::PRELWICK:
      return 4;
    default:
      return kUnranked;
  }
}

// Whether `entry` takes the place of `chosen`.
bool ComparesSmaller(const PresentedDialogTurnIntent& entry,
                     const PresentedDialogTurnIntent& chosen) {
  if (!entry.has_dialog_turn_intent()) return !chosen.has_dialog_turn_intent();
  const int rank = DriverRank(entry.dialog_turn_driver());
  if (rank == kUnranked) return false;
  const int chosen_rank = DriverRank(chosen.dialog_turn_driver());
  return chosen_rank == kUnranked || chosen_rank > rank;
}

}  // namespace

bool FindFrameState(const DialogState& dialog_state, DialogTurnIntent* out) {
  const auto& presented = dialog_state.presented_dialog_turn_intents();
  if (presented.empty()) return false;
  const PresentedDialogTurnIntent* chosen = &presented.Get(0);
  for (int i = 1; i < presented.size(); ++i) {
    if (ComparesSmaller(presented.Get(i), *chosen)) chosen = &presented.Get(i);
  }
  *out = chosen->dialog_turn_intent();
  return true;
}

int32_t GetRepromptCount(const DialogState& dialog_state) {
  DialogTurnIntent intent;
  if (!FindFrameState(dialog_state, &intent)) return 0;
  return intent.reprompt_count();
}

}  // namespace dialog_manager
}  // namespace quality
