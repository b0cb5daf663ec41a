/*
 * Implements the generic error space, the list of error-space accessors and the text form of a
 * status. The generic space's accessor is added to the list while the program loads, and readers
 * get a copy of that list taken under its mutex. A status built here is bound to the generic
 * space, which supplies the space name, code text and canonical code.
 */
#include "actions/builder/util/task/status.h"

#include "absl/base/call_once.h"
#include "absl/synchronization/mutex.h"

namespace util {
namespace {

// The process-wide list of error-space accessors, created on first use, never freed.
struct AccessorList {
  absl::Mutex mutex;
  std::vector<ErrorSpace::Accessor> accessors ABSL_GUARDED_BY(mutex);
};

AccessorList& Accessors() {
  static AccessorList* const list = new AccessorList();
  return *list;
}

// Needed because GenericErrorSpace::Get returns a pointer to the derived class, so its address
// does not have the type ErrorSpace::Accessor.
const ErrorSpace* GenericSpaceAccessor() { return GenericErrorSpace::Get(); }

absl::once_flag generic_registration_once;

void RegisterGenericSpace() {
  AccessorList& list = Accessors();
  absl::MutexLock lock(&list.mutex);
  list.accessors.push_back(&GenericSpaceAccessor);
}

// Registration at load.
const bool kGenericSpaceRegistered = [] {
  absl::call_once(generic_registration_once, &RegisterGenericSpace);
  return true;
}();

}  // namespace

std::vector<ErrorSpace::Accessor> ErrorSpace::RegisteredAccessors() {
  AccessorList& list = Accessors();
  absl::MutexLock lock(&list.mutex);
  // The copy is made before the lock is released, so callers can walk it without holding the
  // mutex.
  return list.accessors;
}

const GenericErrorSpace* GenericErrorSpace::Get() {
  static const GenericErrorSpace space;  // stateless; safe at exit
  return &space;
}

void GenericErrorSpace::SpaceName(std::string* name) const { *name = "generic"; }

std::string GenericErrorSpace::String(int32_t code) const {
  return status_core::GenericCodeText(code);
}

int32_t GenericErrorSpace::CanonicalCode(const Status& status) const {
  if (status.error_space() != this) return error::UNKNOWN;
  // Code 5 stays 5, while 17, which is not canonical, becomes UNKNOWN (2).
  return status_core::IsCanonicalCode(status.code()) ? status.code() : error::UNKNOWN;
}

Status::Status(int32_t code, const std::string& message)
    : word_(code, message, GenericErrorSpace::Get()) {}

std::string Status::ToString() const {
  // Returning early keeps the space prefix and the message separators out of OK. Other codes get
  // all the parts even with an empty message: code 5 gives "generic::not_found: ", with the
  // trailing blank.
  if (ok()) return "OK";
  const ErrorSpace* space = error_space();
  std::string text;
  space->SpaceName(&text);
  text += "::";
  text += space->String(code());
  text += ": ";
  text += message();
  return text;
}

Status NotFoundError(const std::string& message) { return Status(error::NOT_FOUND, message); }
Status InternalError(const std::string& message) { return Status(error::INTERNAL, message); }

}  // namespace util
