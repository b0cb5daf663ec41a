// Test-only: looks up lines in the recorded Android log of the builder ("native" tag).
#ifndef ACTIONS_BUILDER_TESTING_LOG_RECORDS_H_
#define ACTIONS_BUILDER_TESTING_LOG_RECORDS_H_

#include <string>

#include <android/log_testing.h>

namespace actions_testing {

// True when a recorded line of `priority` contains `text`.
inline bool LogContains(int priority, const std::string& text) {
  for (const auto& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.priority == priority && record.text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace actions_testing

#endif  // ACTIONS_BUILDER_TESTING_LOG_RECORDS_H_
