// util::Status: the REST client library's result value, a canonical error code, the
// error space that gives the code its meaning, and a message.
//
// A status is one machine word. The OK status and every status without a message are the
// code shifted left by one (no allocation, no atomic operation); a status with a message
// points (tagged with the lowest bit) at a reference-counted, immutable record. Statuses
// may be copied and passed between threads freely.
//
// The engine's own result enum (torvy::ds::Status) is a different type; the cloud store
// converts between the two.
#ifndef FILESYNC_BASE_UTIL_STATUS_H_
#define FILESYNC_BASE_UTIL_STATUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/status/status_core.h"

namespace util {
namespace error = ::status_core::error;

// The name of a canonical code ("OK", "NOT_FOUND"); "UNKNOWN" for 2, 20 and every
// invalid code.
const char* ErrorCodeName(int32_t code);

class Status;

// A process-wide object that gives codes their meaning. Never destroyed.
class ErrorSpace {
 public:
  virtual std::string SpaceName() const = 0;
  virtual std::string CodeToString(int32_t code) const = 0;
  virtual int32_t CanonicalCode(const Status& status) const = 0;

  // The spaces registered at load, in registration order (generic, then Posix).
  static std::vector<const ErrorSpace*> RegisteredSpaces();

 protected:
  ~ErrorSpace() = default;
};

// "generic": the canonical codes themselves.
class GenericErrorSpace final : public ErrorSpace {
 public:
  static const GenericErrorSpace* Get();
  std::string SpaceName() const override;
  std::string CodeToString(int32_t code) const override;
  int32_t CanonicalCode(const Status& status) const override;
};

// "util::PosixErrorSpace": codes are errno values.
class PosixErrorSpace final : public ErrorSpace {
 public:
  static const PosixErrorSpace* Get();
  std::string SpaceName() const override;
  std::string CodeToString(int32_t code) const override;
  int32_t CanonicalCode(const Status& status) const override;
  // The canonical code of an errno value; UNKNOWN outside 0 to 129.
  static int32_t CanonicalCodeForErrno(int32_t errno_value);
};

class Status {
 public:
  // The OK status.
  Status() = default;
  // Code 0 gives OK (the message is dropped); a message makes a shared record in the
  // generic space.
  Status(int32_t code, const std::string& message);

  bool ok() const { return word_.ok(); }
  int32_t error_code() const { return word_.code(); }
  const std::string& error_message() const { return word_.message(); }
  const ErrorSpace* error_space() const;
  int32_t canonical_code() const { return error_space()->CanonicalCode(*this); }
  // "<space>::<code text>: <message>", e.g. "generic::not_found: ".
  std::string ToString() const;

  // True when the status holds a shared record (tests and diagnostics).
  bool HasSharedRecordForTesting() const { return word_.has_shared_record(); }

 private:
  status_core::TaggedStatusWord<ErrorSpace> word_;
};

// One convenience constructor per canonical code.
Status CancelledError(const std::string& message);
Status UnknownError(const std::string& message);
Status InvalidArgumentError(const std::string& message);
Status DeadlineExceededError(const std::string& message);
Status NotFoundError(const std::string& message);
Status AlreadyExistsError(const std::string& message);
Status PermissionDeniedError(const std::string& message);
Status ResourceExhaustedError(const std::string& message);
Status FailedPreconditionError(const std::string& message);
Status AbortedError(const std::string& message);
Status OutOfRangeError(const std::string& message);
Status UnimplementedError(const std::string& message);
Status InternalError(const std::string& message);
Status UnavailableError(const std::string& message);
Status DataLossError(const std::string& message);
Status UnauthenticatedError(const std::string& message);

}  // namespace util

#endif  // FILESYNC_BASE_UTIL_STATUS_H_
