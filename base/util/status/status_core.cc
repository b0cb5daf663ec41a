/*
 * Classifies status codes with a bit mask and turns them into text through a name table indexed by
 * code.
 */
#include "base/util/status/status_core.h"

namespace status_core {
namespace {

constexpr uint32_t kCanonicalMask = 0x0011FFFF;

const char* const kCodeNames[] = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

}  // namespace

namespace error {

bool IsValidCode(int32_t code) {
  // The range test comes first, since shifting by a negative count or by 32 and more is undefined.
  return code >= 0 && code <= 20 && ((kCanonicalMask >> code) & 1) != 0;
}

}  // namespace error

const char* CanonicalCodeName(int32_t code) {
  // Entries must stay in code order, because the code itself is the index.
  if (code >= 0 && code <= 16) return kCodeNames[code];
  return "UNKNOWN";
}

std::string GenericCodeText(int32_t code) {
  if (code == 0) return "OK";
  if (!IsCanonicalCode(code)) return std::to_string(code);
  std::string name = CanonicalCodeName(code);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

const std::string& EmptyMessage() {
  // Held by pointer so that no destructor runs at exit and returned references stay valid.
  static const std::string* const empty = new std::string();  // never freed
  return *empty;
}

}  // namespace status_core
