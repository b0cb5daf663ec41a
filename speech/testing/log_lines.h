// Test support: the texts logged under one tag since the last clear.
#ifndef SPEECH_TESTING_LOG_LINES_H_
#define SPEECH_TESTING_LOG_LINES_H_

#include <android/log_testing.h>

#include <string>
#include <vector>

namespace voxlet_testing {

inline std::vector<std::string> LogLines(const std::string& tag) {
  std::vector<std::string> lines;
  for (const auto& record : platform_testing::LogRecordsWithTag(tag)) lines.push_back(record.text);
  return lines;
}

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_LOG_LINES_H_
