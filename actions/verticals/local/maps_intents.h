// The maps-intent operations of the local vertical: the intents that open a maps URI in
// the maker's maps app, and the choice of which build of that app receives them (the
// client's assisted maps package when it names one, else every known build in order of
// preference, one fallback group each). Used by the local actions and by the device
// vertical's driving-mode setting. Free functions over caller-owned messages; any thread.
#ifndef ACTIONS_VERTICALS_LOCAL_MAPS_INTENTS_H_
#define ACTIONS_VERTICALS_LOCAL_MAPS_INTENTS_H_

#include <array>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {

// The maps app's packages in order of preference; a package's fallback group is its
// position counted from 1.
extern const std::array<const char*, 6> kMapsAppPackages;

// True when the action input names an assisted app package that is a build of the maps app
// (it begins with "com.zarnex.android.apps.qvt" or is "com.zarnex.android.apps.maps").
bool UsesAssistedMapsApp(const volumbrex::ActionInput& input);

// Makes `action` execute at once with `action_type` as its action and parsed type, and adds
// to its modular action one user intent that opens `uri` (AddQvtExecutionInfos).
void BuildQvtActionV2(const volumbrex::ActionInput& input, absl::string_view uri,
                      int32_t action_type, int32_t ve_ui_type, orvun::ActionV2* action);

// Adds a user intent to `modular_action` and fills it through AddMapsAppExecutionInfos.
void AddQvtExecutionInfos(const volumbrex::ActionInput& input, absl::string_view uri,
                          int32_t ve_ui_type, orvun::ModularAction* modular_action);

// Adds to `user_intent` the execution infos that open `uri`: one for the assisted maps
// package, marked as such, when UsesAssistedMapsApp; otherwise one per maps package.
void AddMapsAppExecutionInfos(const volumbrex::ActionInput& input, absl::string_view uri,
                              int32_t ve_ui_type, orvun::UserIntent* user_intent);

// The same intents, without the assisted-package mark, as primary execution infos of the
// canceled state of the modular action's first user intent (created when missing).
void AddQvtCanceledExecutionInfos(const volumbrex::ActionInput& input, absl::string_view uri,
                                  int32_t ve_ui_type, orvun::ModularAction* modular_action);

// A VIEW intent for `package` with `uri` as data (none when empty), in `fallback_group`.
void SetQvtIntent(absl::string_view package, absl::string_view uri, int32_t fallback_group,
                  int32_t ve_ui_type, orvun::ExecutionInfo* execution_info);

// Adds the extra "is_using_assisted_app_package" = "true" (BOOLEAN).
void MarkAssistedAppPackage(orvun::AndroidIntentExecutionInfo* intent);

// With an assisted maps app: an intent without a package gets the assisted package and the
// mark, an intent for the assisted package gets the mark; another package stays untouched.
void ApplyAssistedMapsApp(const volumbrex::ActionInput& input,
                          orvun::AndroidIntentExecutionInfo* intent);

// `text` as a URI query component: its UTF-8 bytes with the unreserved characters kept, a
// space written as "+" and every other byte as "%XX".
std::string FormEncodeQueryComponent(absl::string_view text);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_LOCAL_MAPS_INTENTS_H_
