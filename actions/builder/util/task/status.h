// util::Status: the offline action builder's result value for internal operations that
// can fail with a message (an action that finds no interpretation, a vertical that finds
// no contact). The JNI layer reports numeric build codes instead.
//
// A status is one machine word (status_core::TaggedStatusWord): OK and every status
// without a message are inline; a non-OK code with a message shares one reference-counted
// record among its copies. Statuses are immutable and may be copied between threads.
// The only error space is the generic one ("generic"), registered at load.
#ifndef ACTIONS_BUILDER_UTIL_TASK_STATUS_H_
#define ACTIONS_BUILDER_UTIL_TASK_STATUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/status/status_core.h"

namespace util {
namespace error = ::status_core::error;

class Status;

// A static object that gives a status's codes their meaning. Never destroyed.
class ErrorSpace {
 public:
  // Writes the space's name into `name`.
  virtual void SpaceName(std::string* name) const = 0;
  // The text of a code.
  virtual std::string String(int32_t code) const = 0;
  // The canonical code of a status of this space.
  virtual int32_t CanonicalCode(const Status& status) const = 0;

  using Accessor = const ErrorSpace* (*)();
  // The accessors registered at load, in registration order.
  static std::vector<Accessor> RegisteredAccessors();

 protected:
  ~ErrorSpace() = default;
};

// "generic": the canonical codes themselves.
class GenericErrorSpace final : public ErrorSpace {
 public:
  static const GenericErrorSpace* Get();
  void SpaceName(std::string* name) const override;
  // "OK", the lower-case name of a canonical code, else the decimal text.
  std::string String(int32_t code) const override;
  // UNKNOWN for a status of another space or a code that is not canonical.
  int32_t CanonicalCode(const Status& status) const override;
};

class Status {
 public:
  // The OK status.
  Status() = default;
  // Code 0 is OK whatever the message; the space is always the generic space.
  Status(int32_t code, const std::string& message);

  bool ok() const { return word_.ok(); }
  int32_t code() const { return word_.code(); }
  const std::string& message() const { return word_.message(); }
  const ErrorSpace* error_space() const { return word_.space(GenericErrorSpace::Get()); }
  int32_t CanonicalCode() const { return error_space()->CanonicalCode(*this); }
  // "OK", or "<space>::<code text>: <message>", e.g. "generic::not_found: No interpretation".
  std::string ToString() const;

  bool HasSharedRecordForTesting() const { return word_.has_shared_record(); }

 private:
  status_core::TaggedStatusWord<ErrorSpace> word_;
};

Status NotFoundError(const std::string& message);
Status InternalError(const std::string& message);

}  // namespace util

#endif  // ACTIONS_BUILDER_UTIL_TASK_STATUS_H_
