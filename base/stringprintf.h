// printf into std::string: a new string, appended to an existing one, or from a va_list.
// Thread-compatible; no global state.
#ifndef BASE_STRINGPRINTF_H_
#define BASE_STRINGPRINTF_H_

#include <cstdarg>
#include <string>

namespace base_logging {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StringAppendF(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats into a 1024-byte stack buffer first and, for longer results, once more into a
// buffer of exactly the needed size. A formatting error appends nothing.
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

}  // namespace base_logging

#endif  // BASE_STRINGPRINTF_H_
