#include "base/stringprintf.h"

#include <cstdio>
#include <memory>

namespace base_logging {

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  char stack_buffer[1024];
  // The list is walked once per pass, so each pass gets its own copy.
  va_list first_pass;
  va_copy(first_pass, ap);
  const int needed = vsnprintf(stack_buffer, sizeof(stack_buffer), format, first_pass);
  va_end(first_pass);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof(stack_buffer)) {
    dst->append(stack_buffer, static_cast<size_t>(needed));
    return;
  }
  const size_t size = static_cast<size_t>(needed) + 1;
  std::unique_ptr<char[]> buffer(new char[size]);
  va_list second_pass;
  va_copy(second_pass, ap);
  const int written = vsnprintf(buffer.get(), size, format, second_pass);
  va_end(second_pass);
  if (written >= 0 && written <= needed) dst->append(buffer.get(), static_cast<size_t>(written));
}

std::string StringPrintf(const char* format, ...) {
  std::string result;
  va_list ap;
  va_start(ap, format);
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

}  // namespace base_logging
