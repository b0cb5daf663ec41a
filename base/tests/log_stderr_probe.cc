// A program that logs one line, for the checks (base/tests/CMakeLists.txt) of what a process
// writes to standard error under each BASE_LOG_STDERR setting.
//   log_stderr_probe warning   logs a WARNING; exits 0 when the Android log received it
//   log_stderr_probe fatal     LOG(FATAL)s
#include <cstring>
#include <string>

#include "android/log_testing.h"
#include "base/logging.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (strcmp(argv[1], "fatal") == 0) LOG(FATAL) << "probe fatal";
  if (strcmp(argv[1], "warning") != 0) return 2;
  LOG(WARNING) << "probe warning";
  for (const platform_testing::LogRecord& record : platform_testing::LogRecordsWithTag("native")) {
    if (record.text.find("probe warning") != std::string::npos) return 0;
  }
  return 3;
}
