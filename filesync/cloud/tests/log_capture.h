// Test helper: whether the base library's log (the Android log stand-in) holds a line.
#ifndef FILESYNC_CLOUD_TESTS_LOG_CAPTURE_H_
#define FILESYNC_CLOUD_TESTS_LOG_CAPTURE_H_

#include <string>

#include <android/log_testing.h>

namespace vasko {
namespace cloud {

inline bool BaseLogContains(const std::string& fragment) {
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_LOG_CAPTURE_H_
