// Small operations the verticals apply to a ModularAction or its parts (finding an
// argument, adding intent extras, filling a resource set, copying an execution state's
// prompt, running an action at once), and the conversion of an app-opening play-media
// action into a modular open-app action. Free functions over messages; any thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MODULAR_ACTION_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MODULAR_ACTION_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/resource_set.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {
namespace utils {

// The first argument with this purpose (not id), or null.
const orvun::Argument* FindArgumentByPurpose(const orvun::ModularAction& action, int32_t purpose);
orvun::Argument* FindMutableArgumentByPurpose(orvun::ModularAction* action, int32_t purpose);

// Appends an extra {key, type, value} to the intent.
void AddParameter(const std::string& key, int32_t type, const orvun::FormattedValue& value,
                  orvun::AndroidIntentExecutionInfo* intent);
void AddStringParameter(const std::string& key, const std::string& value,
                        orvun::AndroidIntentExecutionInfo* intent);

// Sets the spoken and display message ids; a null set is logged (every 20th time).
void FillResourceSet(int32_t vocalized_message_id, int32_t display_message_id,
                     orvun::ResourceSet* resource_set);

// Copies the source's first prompt over the destination's first one and replaces the
// destination's secondary texts; nothing when the source has no prompt.
void CopyPromptAndSecondaryText(const orvun::ExecutionState& source, orvun::ExecutionState* destination);

// A list of this one intent, moved in: `return {intent};` would copy the whole intent.
std::vector<orvun::UserIntent> OnlyUserIntent(orvun::UserIntent intent);

// Runs the action at once without confirmation, unless it is a follow-on, background TTS
// is not supported or the action has no user intent.
bool MaybeSkipConfirmation(orvun::ActionV2* action, const volumbrex::AndroidNativeActionStatus& status,
                           bool follow_on, bool keep_foreground);

// Turns a play-media action that opens an app into a modular open-app action. Built with
// the media utilities, whose source file defines it and installs it as the open-app
// conversion hook below at load.
bool ConvertOpenAppToModularAction(orvun::ActionV2* action, const orvun::ActionConverterParams& params,
                                   bool allow_zero_argument);

// The hook through which the ActionV2 mutator reaches the open-app conversion; null until
// the conversion's own source file installs it at load.
using OpenAppConversion = bool (*)(orvun::ActionV2* action, const orvun::ActionConverterParams& params,
                                   bool allow_zero_argument);
void InstallOpenAppConversion(OpenAppConversion conversion);
OpenAppConversion InstalledOpenAppConversion();

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_MODULAR_ACTION_UTILS_H_
