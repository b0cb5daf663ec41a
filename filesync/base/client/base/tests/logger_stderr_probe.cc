// A program that logs one line with no sink installed, for the checks
// (filesync/base/client/base/tests/CMakeLists.txt) of what the file-sync logger writes to
// standard error under each BASE_LOG_STDERR setting.
#include "filesync/base/client/base/logger.h"

int main() {
  vasko::LogPrintf(vasko::kLogError, nullptr, "probe line %d", 7);
  return 0;
}
