// Version strings of the feature configuration ("4.1", "5.0.2"): parsing into numeric
// sections, comparison, and the test of a request's version against a VersionCondition.
// Pure functions over constant data; any thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_CONFIGURATION_VERSION_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_CONFIGURATION_VERSION_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "quality/actions/common/configuration/feature_specification.pb.h"

namespace quality {
namespace actions {

// Splits `text` at "." into base-10 int32 sections, stopping at the first piece that is
// not a number (false when that is the first piece), and drops trailing zero sections.
bool ParseVersion(const std::string& text, std::vector<int32_t>* sections);

// LESS, EQUAL or GREATER for `a` against `b`; OPERATOR_UNKNOWN when either fails to parse.
Operator CompareVersions(const std::string& a, const std::string& b);

// True when `version` satisfies `condition`.
bool VersionMatches(const std::string& version, const VersionCondition& condition);

// The request's Android and client versions against both conditions of `client_version`
// (an absent condition matches).
bool AndroidClientVersionMatches(const AndroidClientVersion& client_version,
                                 const orvun::ActionConverterParams& params);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_CONFIGURATION_VERSION_UTILS_H_
