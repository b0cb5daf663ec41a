/*
 * Stores log lines in memory for tests and copies them to the file named by PLATFORM_LOG_FILE. The
 * formatting writers end in __android_log_write, which builds the record and does the storing. One
 * process-wide LogState holds the records, the count and the keep flag, and both the writer and
 * the test functions reach it under its mutex.
 */
#include "android/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "android/log_testing.h"

namespace {

// The record outlives every static destructor that might still log.
struct LogState {
  std::mutex mu;
  std::vector<platform_testing::LogRecord> records;
  size_t count = 0;  // lines since the start or the last clear, kept or not
  bool keep = true;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

char PriorityLetter(int prio) {
  // Indexed by the priority's value: 0 and 1 give '?', 4 (INFO) gives 'I', 8 (SILENT) gives 'S'. A
  // change to the enum needs the same change here.
  static const char kLetters[] = "??VDIWEFS";
  if (prio < 0 || prio > ANDROID_LOG_SILENT) return '?';
  return kLetters[prio];
}

void AppendToFile(const std::string& line) {
  const char* path = getenv("PLATFORM_LOG_FILE");
  if (path == nullptr || *path == '\0') return;
  // The file is opened anew for each line, so a changed variable takes effect at once. O_APPEND
  // puts each write at the current end, even with several processes writing.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line keeps lines of concurrent writers whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

namespace platform_testing {

std::vector<LogRecord> LogRecords() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.records;
}

std::vector<LogRecord> LogRecordsWithTag(const std::string& tag) {
  std::vector<LogRecord> out;
  // LogRecords() returns a copy, so moving out of its elements leaves the shared record intact.
  for (LogRecord& r : LogRecords()) {
    if (r.tag == tag) out.push_back(std::move(r));
  }
  return out;
}

std::string LoggedText(const std::string& tag) {
  std::string text;
  for (const LogRecord& r : LogRecordsWithTag(tag)) text += r.text;
  return text;
}

void ClearLogRecords() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.records.clear();
  // The keep flag is not reset by a clear.
  state.count = 0;
}

size_t LogRecordCount() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.count;
}

void SetLogRecordsKept(bool keep) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mu);
  state.keep = keep;
}

std::string FormatLogLine(const LogRecord& record) {
  std::string line(1, PriorityLetter(record.priority));
  line += '/';
  line += record.tag;
  line += ": ";
  line += record.text;
  return line;
}

}  // namespace platform_testing

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  platform_testing::LogRecord record{prio, tag != nullptr ? tag : "",
                                     text != nullptr ? text : "(null)"};
  // The length and the file line are taken first because the record may be moved away below.
  const int length = static_cast<int>(record.text.size());
  std::string line = platform_testing::FormatLogLine(record) + "\n";
  {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.mu);
    ++state.count;
    if (state.keep) state.records.push_back(std::move(record));
    // Done under the lock so that the file has this process's lines in the same order as the
    // records.
    AppendToFile(line);
  }
  return length;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  if (fmt == nullptr) return -EINVAL;
  // Like the phone's, the formatting writers cut a line at 1023 bytes.
  char buf[1024];
  // Truncation is no error: vsnprintf returns the length it wanted, say 5000, and leaves 1023
  // bytes plus the terminator. The caller gets the cut length from the write below.
  if (vsnprintf(buf, sizeof(buf), fmt, ap) < 0) return -EINVAL;
  return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return n;
}
