// Test access to the Android log stand-in: what was logged, in order, and a reset.
// Callable from any thread.
#ifndef PLATFORM_ANDROID_LOG_TESTING_H_
#define PLATFORM_ANDROID_LOG_TESTING_H_

#include <cstddef>
#include <string>
#include <vector>

namespace platform_testing {

struct LogRecord {
  int priority;
  std::string tag;
  std::string text;

  bool operator==(const LogRecord& other) const {
    return priority == other.priority && tag == other.tag && text == other.text;
  }
};

// A copy of every line logged since the start or the last ClearLogRecords().
std::vector<LogRecord> LogRecords();

// The lines whose tag equals `tag`.
std::vector<LogRecord> LogRecordsWithTag(const std::string& tag);

// The texts of the lines whose tag equals `tag`, joined in order (each ends with its own
// newline where the logger wrote one): what a test reads where it would otherwise capture
// a logger's copy on standard error.
std::string LoggedText(const std::string& tag);

void ClearLogRecords();

// How many lines were logged since the start or the last ClearLogRecords(), kept or not.
size_t LogRecordCount();

// Whether each line is kept for LogRecords() (the default) or only counted. A benchmark
// that logs millions of lines turns keeping off, so that the record does not grow without
// bound and slow every allocation after it; the PLATFORM_LOG_FILE copy is written either way.
void SetLogRecordsKept(bool keep);

// The form a line takes in the PLATFORM_LOG_FILE copy, without its newline: "I/tag: text".
std::string FormatLogLine(const LogRecord& record);

}  // namespace platform_testing

#endif  // PLATFORM_ANDROID_LOG_TESTING_H_
