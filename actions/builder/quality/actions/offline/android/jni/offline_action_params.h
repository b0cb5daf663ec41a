// Follow-on context of an offline request: moves the client's discourse context (the
// previous actions and displays, the presented dialog turns) into the action flow state
// and the dialog context that the builder and the actions read, and derives the weighted
// dialog features (context signals and dialog-core features) from them.
//
// Called by the JNI build flow on the request's own messages, on the build's thread;
// the functions keep no state beyond two constant tables built once.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_PARAMS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_PARAMS_H_

#include <cstdint>
#include <functional>
#include <memory>

#include <string_view>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "quality/actions/common/configuration/feature_set_map.pb.h"
#include "quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
#include "quality/actions/offline/data/offline_action_data.pb.h"
#include "quality/conversational/discourse/client_opt_in_context.pb.h"
#include "volumbrex/rpc/action-params.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/conversational/discourse/client_discourse_context.pb.h"
#include "quality/dialog_manager/proto/dialog_context.pb.h"
#include "quality/dialog_manager/proto/dialog_state.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {
namespace offline {

// Fills `action_flow_state` and `dialog_context` of `params` (creating them) from its
// `client_context`: the previous actions and displays move (not copy) into the flow
// state, the triggered action and dialog state are copied, then the context and
// dialog-state features are added.
void CreateFollowOnContext(OfflineActionConverterParams* params);

// Appends the context features ("MusicServiceOn", "Shareable-Display",
// "Assisted-App-<word>", "Assistant") that `context` supports.
void AddClientContextFeatures(const knowledge_context::ClientDiscourseContext& context,
                              dialog_manager::DialogContext* dialog_context);

// Derives the dialog-state features of the presented dialog turns: their user-turn
// features, their dialog-core fields and tasks, and the "DialogCore-*" features of
// those. Always returns true.
bool AddDialogStateFeatures(const ActionFlowState& flow_state,
                            const dialog_manager::DialogState& dialog_state,
                            dialog_manager::DialogContext* dialog_context);

// Adds the user-turn features and the dialog-core fields and task of one presented turn;
// `action` supplies the provider list of a provider-selection field. True when anything
// was added.
bool ApplyDialogTurnIntent(const dialog_manager::DialogTurnIntent& turn,
                           const orvun::ActionV2& action,
                           dialog_manager::DialogContext* dialog_context);

// Milliseconds since the epoch; the build flow passes the phone's real-time clock.
using WallClockMillis = std::function<int64_t()>;

// The phone's real-time clock, in whole milliseconds since the epoch.
int64_t SystemWallClockMillis();

// Fills `action_input` (with FillActionInput), the fixed opt-in record and
// `converter_params` from `params`. All four are the caller's: `converter_params` points
// into the other three, which must outlive the build. The message's own
// `current_time_ms` is not read; `clock` gives the current time. `action_data` is the
// process's offline action data module, or null when none is loaded.
void BuildActionConverterParams(const OfflineActionConverterParams& params,
                                const OfflineActionData* action_data,
                                const WallClockMillis& clock, volumbrex::ActionInput* action_input,
                                knowledge_context::ClientOptInContext* opt_in,
                                orvun::ActionConverterParams* converter_params);

// The ActionInput flags that describe what the offline client supports.
void FillActionInput(const OfflineActionConverterParams& params,
                     const OfflineActionData* action_data,
                     volumbrex::ActionInput* action_input);

// The built-in feature configuration, parsed once per process from the embedded
// "feature_set_map.binarypb"; null for ever when it failed to parse.
const FeatureSetMap* LoadFeatureSetMap();

// Parses `bytes` as the feature configuration; null, with the ERROR line, when they are
// not one. LoadFeatureSetMap's parse, open to tests.
std::unique_ptr<FeatureSetMap> ParseFeatureSetMap(std::string_view bytes);

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_PARAMS_H_
