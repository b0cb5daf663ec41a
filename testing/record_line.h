// Keeps a line of a test's measurements in the XML report (--gtest_output) instead of
// printing it, so that a passing case prints nothing of its own.
//
// For test bodies on the test's main thread (RecordProperty's rule). A key names one value
// per case: recording a key again in the same case replaces it.
#ifndef TESTING_RECORD_LINE_H_
#define TESTING_RECORD_LINE_H_

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace base_testing {

inline __attribute__((format(printf, 2, 3))) void RecordLine(const std::string& key,
                                                             const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string value = line;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  ::testing::Test::RecordProperty(key, value);
}

}  // namespace base_testing

#endif  // TESTING_RECORD_LINE_H_
