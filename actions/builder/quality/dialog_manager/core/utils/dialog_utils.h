// Dialog utilities: which dialog turn intent of the previous turn the current turn
// continues. Free functions over messages; any thread.
#ifndef ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_CORE_UTILS_DIALOG_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_CORE_UTILS_DIALOG_UTILS_H_

#include <cstdint>

#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"

namespace quality {
namespace dialog_manager {

// Chooses among the presented dialog turn intents by their driver (ACTION_PROMPT first,
// then IN_FOCUS_SERVER, VIAPI, CDC_TRIGGERED, PRELWICK; other drivers never win over an
// earlier entry), copies the chosen one's intent into `out` and returns true; false when
// nothing was presented.
bool FindFrameState(const DialogState& dialog_state, DialogTurnIntent* out);

// The reprompt count of the intent FindFrameState chooses; 0 when there is none.
int32_t GetRepromptCount(const DialogState& dialog_state);

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_CORE_UTILS_DIALOG_UTILS_H_
