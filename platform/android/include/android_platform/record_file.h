// A copy of the simulated phone's records for a test in another process: when the
// environment variable PLATFORM_RECORD_FILE names a file, each shell command and restart
// (shell.h) and each attribute write (sysfs.h) is also appended to it as one line,
// "shell <command>" or "attribute <path> <text>", in the order they happened. Without the
// variable nothing is written. Thread-safe.
#ifndef PLATFORM_ANDROID_RECORD_FILE_H_
#define PLATFORM_ANDROID_RECORD_FILE_H_

#include <string>

namespace android_platform {

// Appends "<kind> <text>" (line ends in `text` become spaces) to the record file, if any.
void AppendRecord(const std::string& kind, const std::string& text);

}  // namespace android_platform

#endif  // PLATFORM_ANDROID_RECORD_FILE_H_
