#include "android_platform/record_file.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace android_platform {

void AppendRecord(const std::string& kind, const std::string& text) {
  const char* path = getenv("PLATFORM_RECORD_FILE");
  if (path == nullptr || *path == '\0') return;
  std::string line = kind + " " + text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  static std::mutex* mu = new std::mutex;
  std::lock_guard<std::mutex> lock(*mu);
  // Opened for each line, so every line is in the file when the next record is made.
  std::ofstream(path, std::ios::app) << line << "\n";
}

}  // namespace android_platform
