// GetConfigValue: is feature F of vertical V on for this request? Evaluates the built-in
// feature configuration against the request's language, region, device type and
// versions, then falls back to a built-in table of ActionInput flags.
//
// Reads only constant data after one-time initialisation; any thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_CONFIGURATION_CONFIG_DERIVATION_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_CONFIGURATION_CONFIG_DERIVATION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {

using FlagGetter = std::function<bool(const volumbrex::ActionInput&)>;
using FlagSetter = std::function<void(volumbrex::ActionInput*, bool)>;
using StatusGetter = std::function<volumbrex::AndroidNativeActionStatus::ActionStatus(
    const volumbrex::AndroidNativeActionStatus&)>;
using StatusSetter = std::function<void(volumbrex::AndroidNativeActionStatus*,
                                        volumbrex::AndroidNativeActionStatus::ActionStatus)>;

// True when the feature `name` of `vertical` (a FeatureSetMap.VerticalName value) is on
// for the request of `params`; false for a null `params`.
bool GetConfigValue(const orvun::ActionConverterParams* params, int32_t vertical,
                    const std::string& name);

// A flag that is true exactly when the status is SUPPORTED (an absent status message
// reads as its default instance).
FlagGetter ConvertStatusGetterToFlagGetter(StatusGetter getter);
// Writes SUPPORTED for true and UNSUPPORTED_VERSION for false.
FlagSetter ConvertStatusSetterToFlagSetter(StatusSetter setter);

// The built-in flag getter and setter of `<VERTICAL>_<feature>`, or null when none.
struct FlagAccessors {
  FlagGetter get;
  FlagSetter set;
};
const FlagAccessors* FindBuiltInFlag(const std::string& key);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_CONFIGURATION_CONFIG_DERIVATION_H_
