#include "factory_test/remotebench/rb_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "android_platform/paths.h"

namespace remotebench {
namespace {

constexpr size_t kLineBytes = 4096;
constexpr size_t kDebugLineChars = 4089;  // the formatted text; the line end follows

// The debug file's state: the enable flag, the open file and one line buffer, all under
// one lock since several threads log.
struct DebugFile {
  std::mutex mu;
  bool enabled = false;
  FILE* file = nullptr;
  char line[kLineBytes];
};

// The open file's descriptor for signal handlers (-1 while none is open or writing is off).
std::atomic<int> signal_descriptor{-1};

void PublishDescriptor(const DebugFile& d) {
  signal_descriptor.store(d.enabled && d.file != nullptr ? fileno(d.file) : -1);
}

DebugFile& TheDebugFile() {
  static DebugFile* file = new DebugFile;  // lives for the whole process
  return *file;
}

// Opens the file for appending; when it already holds more than 512 KiB it is emptied.
FILE* OpenDebugFile() {
  std::string path = android_platform::MapPath(std::string(kDebugFileDir) + "/" + kDebugFileName);
  FILE* f = std::fopen(path.c_str(), "a+");
  if (f == nullptr) return nullptr;
  if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > kDebugFileMaxBytes) {
    std::fclose(f);
    f = std::fopen(path.c_str(), "w");
  }
  return f;
}

void WriteDebugLine(const char* prefix, const char* fmt, va_list ap) {
  DebugFile& d = TheDebugFile();
  std::lock_guard<std::mutex> lock(d.mu);
  if (!d.enabled) return;
  if (d.file == nullptr) {
    d.file = OpenDebugFile();
    PublishDescriptor(d);
  }
  if (d.file == nullptr) return;
  // At most 4089 characters of text, so that a line end always fits after them.
  std::vsnprintf(d.line, kDebugLineChars + 1, fmt, ap);
  size_t length = std::strlen(d.line);
  if (length == 0 || (d.line[length - 1] != '\n' && d.line[length - 1] != '\r')) {
    d.line[length] = '\n';
    d.line[length + 1] = '\0';
  }
  std::fputs(prefix, d.file);
  std::fputs(d.line, d.file);
  std::fflush(d.file);
}

const char* PrefixOf(int prio) {
  switch (prio) {
    case ANDROID_LOG_DEBUG:
    case ANDROID_LOG_VERBOSE:
      return "D ";
    case ANDROID_LOG_WARN:
      return "W ";
    case ANDROID_LOG_ERROR:
    case ANDROID_LOG_FATAL:
      return "E ";
    default:
      return "";
  }
}

}  // namespace

void rb_log(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list file_ap;
  va_copy(file_ap, ap);
  __android_log_vprint(prio == ANDROID_LOG_WARN ? ANDROID_LOG_ERROR : prio, tag, fmt, ap);
  WriteDebugLine(PrefixOf(prio), fmt, file_ap);
  va_end(file_ap);
  va_end(ap);
}

void dbgMsg2FileEnable(bool enable) {
  DebugFile& d = TheDebugFile();
  std::lock_guard<std::mutex> lock(d.mu);
  d.enabled = enable;
  PublishDescriptor(d);
}

bool dbgMsg2FileEnabled() {
  DebugFile& d = TheDebugFile();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.enabled;
}

void dbgMsg2File(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  WriteDebugLine("", fmt, ap);
  va_end(ap);
}

void dbgMsg2FileClose() {
  DebugFile& d = TheDebugFile();
  std::lock_guard<std::mutex> lock(d.mu);
  signal_descriptor.store(-1);
  if (d.file != nullptr) std::fclose(d.file);
  d.file = nullptr;
}

int dbgMsg2FileDescriptor() { return signal_descriptor.load(); }

void rb_assert_failed(const char* tag, const char* func, int line) {
  rb_log(ANDROID_LOG_ERROR, tag, "!!!!!!!! %s(), line: %d Asserted !!!!!!!!\n", func, line);
}

}  // namespace remotebench
