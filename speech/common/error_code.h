// The process-wide registry of error codes: each code has an error space ("trovi" for the
// engine runtime, "speech" for the data layer), an identifier and a description. The library's
// own codes are registered by static objects while it loads (they live in error_code.cc, the
// registry's own object file, so any program that reaches the registry links them too); after
// load the registry is only read. Registering a non-negative or already registered code aborts.
#ifndef SPEECH_COMMON_ERROR_CODE_H_
#define SPEECH_COMMON_ERROR_CODE_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace trovi {

struct ErrorCodeInfo {
  std::string space;  // empty only for the built-in success entry
  std::string name;
  int32_t code = 0;
  std::string description;
};

// "space::name (code): description\n"; the ": description" part only when it is not empty.
std::ostream& operator<<(std::ostream& os, const ErrorCodeInfo& info);

// Adds one entry. Aborts when `code` is not negative or is registered already (in any space).
// Registration is meant for the loading thread; it takes no lock against lookups.
void RegisterErrorCode(const std::string& space, const std::string& name, int32_t code,
                       const std::string& description);

// "SUCCESS" for 0, "space::name" for a registered code, the decimal number otherwise.
std::string ErrorCodeToString(int32_t code);

// A static object per code; its constructor registers the code.
class ErrorCodeRegistrar {
 public:
  ErrorCodeRegistrar(const char* space, const char* name, int32_t code, const char* description) {
    RegisterErrorCode(space, name, code, description);
  }
};

}  // namespace trovi

#endif  // SPEECH_COMMON_ERROR_CODE_H_
