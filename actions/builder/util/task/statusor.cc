#include "actions/builder/util/task/statusor.h"

#include <cstdlib>

#include "base/logging.h"

namespace util {
namespace internal_statusor {
namespace {

constexpr char kOkStatusText[] = "An OK status is not a valid constructor argument to StatusOr<T>";

}  // namespace

Status ReplaceOkStatus() {
  LOG(ERROR) << kOkStatusText;
  return Status(error::INTERNAL, kOkStatusText);
}

void DieOnValueOfError(const Status& status) {
  LOG(FATAL) << "Attempting to fetch value instead of handling error " << status.ToString();
  std::abort();  // not reached: a FATAL line stops the process
}

}  // namespace internal_statusor
}  // namespace util
