// Test helpers over the Android log stand-in for the collator's tests: the texts logged
// under one tag, in order.
#ifndef FILESYNC_BASE_CLIENT_COMMON_TESTING_COLLATOR_LOG_H_
#define FILESYNC_BASE_CLIENT_COMMON_TESTING_COLLATOR_LOG_H_

#include <android/log_testing.h>

#include <string>
#include <vector>

namespace vasko {

inline std::vector<std::string> LoggedTexts(const std::string& tag) {
  std::vector<std::string> texts;
  for (const auto& record : platform_testing::LogRecordsWithTag(tag)) {
    texts.push_back(record.text);
  }
  return texts;
}

// The lines under `tag` with their priorities, as "I/text" or "E/text".
inline std::vector<std::string> LoggedLines(const std::string& tag) {
  std::vector<std::string> lines;
  for (const auto& record : platform_testing::LogRecordsWithTag(tag)) {
    lines.push_back(std::string(record.priority == 6 ? "E/" : "I/") + record.text);
  }
  return lines;
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_TESTING_COLLATOR_LOG_H_
