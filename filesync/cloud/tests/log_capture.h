// Test helpers: whether the base library's log (the Android log stand-in) holds a line, and
// a VLOG level switch that keeps the library's announcement of it out of the test's output.
#ifndef FILESYNC_CLOUD_TESTS_LOG_CAPTURE_H_
#define FILESYNC_CLOUD_TESTS_LOG_CAPTURE_H_

#include <string>

#include <android/log_testing.h>
#include <gtest/gtest.h>

#include "base/logging.h"

namespace vasko {
namespace cloud {

inline bool BaseLogContains(const std::string& fragment) {
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// Sets the VLOG level of every file. The base library announces each change with a raw
// line on standard error; the line is captured and dropped.
inline void SetAllVlogLevels(int level) {
  ::testing::internal::CaptureStderr();
  base_logging::SetVLOGLevel("*", level);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_LOG_CAPTURE_H_
