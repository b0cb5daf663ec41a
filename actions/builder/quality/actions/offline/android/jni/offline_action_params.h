// Follow-on context of an offline request: moves the client's discourse context (the
// previous actions and displays, the presented dialog turns) into the action flow state
// and the dialog context that the builder and the actions read, and derives the weighted
// dialog features (context signals and dialog-core features) from them.
//
// Called by the JNI build flow on the request's own messages, on the build's thread;
// the functions keep no state beyond two constant tables built once.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_PARAMS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_PARAMS_H_

#include "quality/actions/offline/android/jni/offline_action_converter_params.pb.h"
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

}  // namespace offline
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_OFFLINE_ANDROID_JNI_OFFLINE_ACTION_PARAMS_H_
