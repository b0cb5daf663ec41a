// Dialog utilities: which dialog turn intent of the previous turn the current turn
// continues, restoring frames from the previous turn's frame set, and merging the outputs
// of several frames into one turn's output. Free functions; any thread, each call on
// frames owned by the calling request.
#ifndef ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_CORE_UTILS_DIALOG_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_CORE_UTILS_DIALOG_UTILS_H_

#include <cstdint>

#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"

#include <string>
#include <vector>

#include "actions/builder/quality/dialog_manager/frames/legacy/frame/frame.h"
#include "quality/dialog_manager/proto/frame.pb.h"
#include "quality/dialog_manager/proto/frame_id.pb.h"

namespace quality {
namespace dialog_manager {

// Chooses among the presented dialog turn intents by their driver (ACTION_PROMPT first,
// then IN_FOCUS_SERVER, VIAPI, CDC_TRIGGERED, PRELWICK; other drivers never win over an
// earlier entry), copies the chosen one's intent into `out` and returns true; false when
// nothing was presented.
bool FindFrameState(const DialogState& dialog_state, DialogTurnIntent* out);

// The reprompt count of the intent FindFrameState chooses; 0 when there is none.
int32_t GetRepromptCount(const DialogState& dialog_state);

// Each path part followed by ".", then the frame name ("a.b.c").
std::string FrameIdToString(const FrameId& frame_id);

// Hands each frame the state of its name from the first presented intent that carries a
// non-empty frame set (with several matches the last stays). The states stay in
// `dialog_state`, which must outlive the frames.
void CollectFrameStates(const DialogState& dialog_state, const std::vector<Frame*>& frames);

// Merges the frames' outputs: the first unsatisfied frame gives the exclusive render info
// and the exclusive frame id and counts one more prompt; every frame adds its additional
// render infos and its state. Null frames are skipped and reported in `debug`.
void ResolveSubframeOutputs(const std::vector<Frame*>& frames, FrameOutput* output,
                            FrameSet* frame_set, std::string* debug);

}  // namespace dialog_manager
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_DIALOG_MANAGER_CORE_UTILS_DIALOG_UTILS_H_
