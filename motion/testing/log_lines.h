// Test access to the motion library's log lines, read back from the Android log stand-in:
// how many lines of one priority contain a text. Test-only; callable from any thread.
#ifndef MOTION_TESTING_LOG_LINES_H_
#define MOTION_TESTING_LOG_LINES_H_

#include <android/log.h>
#include <android/log_testing.h>

#include <string>

namespace motion_testing {

// Lines logged since the last ClearLogRecords() at `priority` (ANDROID_LOG_*) whose text
// contains `text`.
inline int CountLogLines(int priority, const std::string& text) {
  int count = 0;
  for (const platform_testing::LogRecord& record : platform_testing::LogRecords()) {
    if (record.priority == priority && record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

inline int CountErrorLines(const std::string& text) {
  return CountLogLines(ANDROID_LOG_ERROR, text);
}

inline int CountWarningLines(const std::string& text) {
  return CountLogLines(ANDROID_LOG_WARN, text);
}

}  // namespace motion_testing

#endif  // MOTION_TESTING_LOG_LINES_H_
