/*
 * Decides whether a dotted version string satisfies a configured condition. VersionMatches settles
 * ALL_VERSIONS and unknown operators itself, then has CompareVersions reduce both strings to
 * section lists through ParseVersion. Illegible input travels up as false, then OPERATOR_UNKNOWN,
 * then a failed match.
 */
#include "actions/builder/quality/actions/common/configuration/version_utils.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"

namespace quality {
namespace actions {

bool ParseVersion(const std::string& text, std::vector<int32_t>* sections) {
  if (sections == nullptr) {
    LOG_EVERY_N(ERROR, 60) << "Sections uninitialized.";
    return false;
  }
  // Cleared up front, so a failed parse leaves the vector empty.
  sections->clear();
  for (absl::string_view piece : absl::StrSplit(text, '.')) {
    int32_t number = 0;
    if (absl::SimpleAtoi(piece, &number)) {
      sections->push_back(number);
      continue;
    }
    // Only the first piece can fail the parse; "4.x.7" stops at "x" and yields {4}.
    if (sections->empty()) {
      LOG_EVERY_N(ERROR, 60) << "Illegible number " << piece << "in version " << text;
      return false;
    }
    break;
  }
  while (!sections->empty() && sections->back() == 0) sections->pop_back();
  return true;
}

Operator CompareVersions(const std::string& a, const std::string& b) {
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  if (!ParseVersion(a, &left) || !ParseVersion(b, &right)) return OPERATOR_UNKNOWN;
  const size_t shorter = std::min(left.size(), right.size());
  for (size_t i = 0; i < shorter; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? LESS : GREATER;
  }
  // Equal lengths suffice because trailing zeros are gone: "4.1.0" is already {4, 1}. Otherwise
  // the shorter list is a prefix and ranks lower, as {5} does against {5, 0, 1}.
  if (left.size() == right.size()) return EQUAL;
  return left.size() < right.size() ? LESS : GREATER;
}

bool VersionMatches(const std::string& version, const VersionCondition& condition) {
  const int op = condition.operator_();
  if (op == ALL_VERSIONS) {
    if (condition.version_name().empty()) return true;
    LOG_EVERY_N(ERROR, 60) << "Config error: operator ALL_VERSIONS should "
                           << "come with an empty version_name string, but "
                           << "is given " << condition.version_name();
    return false;
  }
  // Relies on the numeric order of the enum; a new operator needs room in this range and its pairs
  // in the set below.
  if (op < ALL_VERSIONS || op > GREATER_OR_EQUAL) {
    LOG_EVERY_N_SEC(ERROR, 10) << "Operator type unrecognized: " << op;
    return false;
  }
  // Pairs of (comparison result, operator it also satisfies). Never freed, so no destructor runs
  // at exit.
  static const auto* const accepted = new std::set<std::pair<int, int>>{
      {LESS, LESS_OR_EQUAL},   {LESS, NOT_EQUAL},  {GREATER, GREATER_OR_EQUAL},
      {GREATER, NOT_EQUAL},    {EQUAL, GREATER_OR_EQUAL}, {EQUAL, LESS_OR_EQUAL}};
  const Operator result = CompareVersions(version, condition.version_name());
  if (result == OPERATOR_UNKNOWN) return false;
  // "4.9" against LESS_OR_EQUAL "5" compares as LESS, which matches through the pair {LESS,
  // LESS_OR_EQUAL}.
  return result == op || accepted->count({result, op}) != 0;
}

bool AndroidClientVersionMatches(const AndroidClientVersion& client_version,
                                 const orvun::ActionConverterParams& params) {
  const volumbrex::ActionInput& input = params.action_input();
  return VersionMatches(input.android_version(), client_version.structured_android_version()) &&
         VersionMatches(input.akvo_version(), client_version.structured_client_version());
}

}  // namespace actions
}  // namespace quality
