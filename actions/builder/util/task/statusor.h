// util::StatusOr<T>: either a failed util::Status or a value of type T.
//
// Built from a value it is OK. Built from an OK status (which carries no value) it logs
// an ERROR and holds an INTERNAL status instead. Reading the value of a failed StatusOr
// is a FATAL error that stops the process, so callers test ok() first. Like any value
// type, one StatusOr is not for concurrent mutation.
#ifndef ACTIONS_BUILDER_UTIL_TASK_STATUSOR_H_
#define ACTIONS_BUILDER_UTIL_TASK_STATUSOR_H_

#include <optional>
#include <type_traits>
#include <utility>

#include "actions/builder/util/task/status.h"

namespace util {
namespace internal_statusor {

// Logs the ERROR line and returns the INTERNAL status that replaces an OK status.
Status ReplaceOkStatus();
// Logs the FATAL line for reading the value of a failed StatusOr; does not return.
[[noreturn]] void DieOnValueOfError(const Status& status);

}  // namespace internal_statusor

template <typename T>
class StatusOr {
 public:
  // A failed StatusOr; an OK `status` is replaced (see above).
  StatusOr(const Status& status)  // NOLINT(google-explicit-constructor): as a return value
      : status_(status.ok() ? internal_statusor::ReplaceOkStatus() : status) {}
  StatusOr(const T& value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  StatusOr(T&& value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

  const T& value() const& {
    if (!ok()) internal_statusor::DieOnValueOfError(status_);
    return *value_;
  }
  T& value() & {
    if (!ok()) internal_statusor::DieOnValueOfError(status_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) internal_statusor::DieOnValueOfError(status_);
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace util

#endif  // ACTIONS_BUILDER_UTIL_TASK_STATUSOR_H_
