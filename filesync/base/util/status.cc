/*
 * Gives status codes their meaning through two error spaces, one for canonical codes and one for
 * errno values, and keeps a locked, process-wide list of both that is filled at load. A status
 * gets its space from its tagged word and leaves naming and canonical mapping to that space, so
 * one number can mean different things in two statuses. Each space is a single object, and spaces
 * are told apart by address.
 */
#include "filesync/base/util/status.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "filesync/base/client/base/logger.h"

namespace util {
namespace {

// The process-wide list of error spaces, appended to at load.
struct SpaceRegistry {
  std::mutex mutex;
  std::vector<const ErrorSpace*> spaces;
};

// The registry is built on the first call, not at a fixed point of load, so initializers in other
// source files may ask for the spaces before this file's own have run. They then see a list that
// is still empty or partly filled.
SpaceRegistry& Registry() {
  static SpaceRegistry* const registry = new SpaceRegistry();  // never freed
  return *registry;
}

// The result is always true; it exists so that the call can initialize a namespace-scope constant
// and thereby run at load.
bool RegisterSpace(const ErrorSpace* space) {
  SpaceRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.spaces.push_back(space);
  return true;
}

// Initializers in one source file run in the order of their definitions, so these two lines fix
// the list's order: generic, then Posix.
const bool kGenericRegistered = RegisterSpace(GenericErrorSpace::Get());
const bool kPosixRegistered = RegisterSpace(PosixErrorSpace::Get());

}  // namespace

// Expects a canonical code. For a Posix status pass canonical_code(), not error_code(): ENOENT is
// errno 2, which would be named UNKNOWN here.
const char* ErrorCodeName(int32_t code) { return status_core::CanonicalCodeName(code); }

// Returns a copy made under the lock, so the caller can walk it without holding the mutex.
std::vector<const ErrorSpace*> ErrorSpace::RegisteredSpaces() {
  SpaceRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.spaces;
}

// ---- GenericErrorSpace ----

const GenericErrorSpace* GenericErrorSpace::Get() {
  static const GenericErrorSpace space;  // stateless; safe at exit
  return &space;
}

std::string GenericErrorSpace::SpaceName() const { return "generic"; }

std::string GenericErrorSpace::CodeToString(int32_t code) const {
  return status_core::GenericCodeText(code);
}

// A code from another space must not be read as canonical: errno 5 is EIO, while canonical 5 is
// NOT_FOUND. Foreign statuses therefore give UNKNOWN, as do numbers that are no valid code.
int32_t GenericErrorSpace::CanonicalCode(const Status& status) const {
  if (status.error_space() != this) return error::UNKNOWN;
  const int32_t code = status.error_code();
  return error::IsValidCode(code) ? code : error::UNKNOWN;
}

// ---- PosixErrorSpace ----

const PosixErrorSpace* PosixErrorSpace::Get() {
  static const PosixErrorSpace space;
  return &space;
}

std::string PosixErrorSpace::SpaceName() const { return "util::PosixErrorSpace"; }

std::string PosixErrorSpace::CodeToString(int32_t code) const {
  return vasko::StrErrorString(code);
}

// Reads the code as an errno without looking at the status's space. Status::canonical_code asks
// the status's own space, so the two agree on that path.
int32_t PosixErrorSpace::CanonicalCode(const Status& status) const {
  return CanonicalCodeForErrno(status.error_code());
}

int32_t PosixErrorSpace::CanonicalCodeForErrno(int32_t errno_value) {
  using namespace error;  // NOLINT: the table reads as the canonical code names
  // An errno without a label, such as EIO, falls to UNKNOWN. Aliases cannot be listed beside their
  // twins: on Linux EWOULDBLOCK equals EAGAIN, and a repeated case value does not compile.
  switch (errno_value) {
    case 0:
      return OK;
    case ECANCELED:
      return CANCELLED;
    case E2BIG: case EFAULT: case EINVAL: case ENOTTY: case ESPIPE: case EDOM:
    case ENAMETOOLONG: case ENOSTR: case EILSEQ: case ENOTSOCK: case EDESTADDRREQ:
    case EPROTOTYPE: case ENOPROTOOPT:
      return INVALID_ARGUMENT;
    case ETIME: case ETIMEDOUT:
      return DEADLINE_EXCEEDED;
    case ENOENT: case ESRCH: case ENXIO: case ENODEV: case ENOMEDIUM:
      return NOT_FOUND;
    case EEXIST: case ENOTUNIQ: case EADDRNOTAVAIL: case EALREADY:
      return ALREADY_EXISTS;
    case EPERM: case EACCES: case EROFS: case ENOKEY:
      return PERMISSION_DENIED;
    case ENOMEM: case ENFILE: case EMFILE: case ENOSPC: case EMLINK: case ENODATA:
    case ENOSR: case EUSERS: case ENOBUFS: case EDQUOT:
      return RESOURCE_EXHAUSTED;
    case EBADF: case ECHILD: case ENOTBLK: case EBUSY: case ENOTDIR: case EISDIR:
    case ETXTBSY: case EPIPE: case ENOTEMPTY: case EUNATCH: case EBADFD: case EADDRINUSE:
    case EISCONN: case ENOTCONN: case ESHUTDOWN: case EISNAM:
      return FAILED_PRECONDITION;
    case EDEADLK: case ESTALE:
      return ABORTED;
    case EFBIG: case ERANGE: case ECHRNG: case EOVERFLOW:
      return OUT_OF_RANGE;
    case EXDEV: case ENOSYS: case ENOPKG: case EPROTONOSUPPORT: case ESOCKTNOSUPPORT:
    case EOPNOTSUPP: case EPFNOSUPPORT: case EAFNOSUPPORT:
      return UNIMPLEMENTED;
    case EINTR: case EAGAIN: case ENOLCK: case ENONET: case ENOLINK: case ECOMM:
    case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNABORTED: case ECONNRESET:
    case ECONNREFUSED: case EHOSTDOWN: case EHOSTUNREACH:
      return UNAVAILABLE;
    default:
      return UNKNOWN;
  }
}

// ---- Status ----

Status::Status(int32_t code, const std::string& message)
    : word_(code, message, GenericErrorSpace::Get()) {}

// The generic space is passed in because a status without a record is only a shifted code and
// names no space itself.
const ErrorSpace* Status::error_space() const {
  return word_.space(GenericErrorSpace::Get());
}

// The separator after the code text is written even when the message is empty.
std::string Status::ToString() const {
  const ErrorSpace* space = error_space();
  return space->SpaceName() + "::" + space->CodeToString(error_code()) + ": " +
         error_message();
}

// These builders all give a status in the generic space; with an empty message it needs no shared
// record.
Status CancelledError(const std::string& m) { return Status(error::CANCELLED, m); }
Status UnknownError(const std::string& m) { return Status(error::UNKNOWN, m); }
Status InvalidArgumentError(const std::string& m) { return Status(error::INVALID_ARGUMENT, m); }
Status DeadlineExceededError(const std::string& m) {
  return Status(error::DEADLINE_EXCEEDED, m);
}
Status NotFoundError(const std::string& m) { return Status(error::NOT_FOUND, m); }
Status AlreadyExistsError(const std::string& m) { return Status(error::ALREADY_EXISTS, m); }
Status PermissionDeniedError(const std::string& m) {
  return Status(error::PERMISSION_DENIED, m);
}
Status ResourceExhaustedError(const std::string& m) {
  return Status(error::RESOURCE_EXHAUSTED, m);
}
Status FailedPreconditionError(const std::string& m) {
  return Status(error::FAILED_PRECONDITION, m);
}
Status AbortedError(const std::string& m) { return Status(error::ABORTED, m); }
Status OutOfRangeError(const std::string& m) { return Status(error::OUT_OF_RANGE, m); }
Status UnimplementedError(const std::string& m) { return Status(error::UNIMPLEMENTED, m); }
Status InternalError(const std::string& m) { return Status(error::INTERNAL, m); }
Status UnavailableError(const std::string& m) { return Status(error::UNAVAILABLE, m); }
Status DataLossError(const std::string& m) { return Status(error::DATA_LOSS, m); }
Status UnauthenticatedError(const std::string& m) {
  return Status(error::UNAUTHENTICATED, m);
}

}  // namespace util
