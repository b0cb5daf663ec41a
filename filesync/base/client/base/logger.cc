#include "filesync/base/client/base/logger.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vasko {
namespace {

// Room for the prefix and for the first formatting attempt of the message.
constexpr int kPrefixRoom = 1000;
constexpr int kFirstMessageRoom = 1000;

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash == nullptr ? file : slash + 1;
}

// The file's short name: its base name cut before the first '.'.
std::string ShortName(const char* file) {
  const char* base = BaseName(file);
  const char* dot = std::strchr(base, '.');
  return dot == nullptr ? std::string(base) : std::string(base, dot - base);
}

// Whether a line that no sink takes goes to standard error. As with the base library's
// logger (base/logging.h), a test run sets BASE_LOG_STDERR to "0" so that a passing test
// prints nothing of its own, and such a line is dropped; unset or any other value, it is
// written there. Read once, on the first such line.
bool UnsunkLinesToStderr() {
  static const bool to_stderr = [] {
    const char* value = std::getenv("BASE_LOG_STDERR");
    return value == nullptr || std::strcmp(value, "0") != 0;
  }();
  return to_stderr;
}

}  // namespace

LogSite::LogSite(const char* function_name, const char* file_name, int32_t line_number)
    : function(function_name),
      file(file_name),
      base_name(BaseNameOf(file_name)),
      line(line_number),
      level(Logger::Get().LevelForFile(file_name)) {}

bool LogSite::Admits(int32_t severity) const {
  int32_t resolved = level.load(std::memory_order_acquire);
  if (resolved == kUnresolvedLevel) {
    // Threads racing on a site's first use agree on the first resolution stored.
    const int32_t computed = Logger::Get().LevelForFile(file);
    if (level.compare_exchange_strong(resolved, computed, std::memory_order_acq_rel)) {
      resolved = computed;
    }
  }
  return resolved <= severity;
}

Logger& Logger::Get() {
  // Lives until process exit and is never destroyed, so threads still logging while the
  // process exits never see a dead logger.
  alignas(Logger) static unsigned char storage[sizeof(Logger)];
  static Logger* const logger = new (storage) Logger();
  return *logger;
}

void Logger::SetSink(const std::shared_ptr<LogSink>& sink) {
  Logger& logger = Get();
  std::lock_guard<std::mutex> lock(logger.mutex_);
  logger.sink_ = sink;
}

void Logger::SetDefaultLevel(int32_t level) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_level_ = level;
}

void Logger::SetFileLevels(std::vector<std::pair<std::string, int32_t>> file_levels) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_levels_ = std::move(file_levels);
}

int32_t Logger::LevelForFile(const char* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t level = default_level_;
  if (file == nullptr) return level;
  const std::string short_name = ShortName(file);
  for (const auto& [pattern, pattern_level] : file_levels_) {
    if (WildcardMatch(pattern.data(), pattern.size(), short_name.data(), short_name.size())) {
      level = pattern_level;
    }
  }
  return level;
}

void Logger::Write(int32_t severity, const LogSite* site, const char* format, va_list args) {
  const unsigned long long thread_id =
      static_cast<unsigned long long>(CurrentKernelThreadId());
  char prefix[kPrefixRoom];
  int prefix_length;
  if (site == nullptr) {
    prefix_length = std::snprintf(prefix, sizeof(prefix), "[%llu] ", thread_id);
  } else if (site->line == 0) {
    prefix_length = std::snprintf(prefix, sizeof(prefix), "[%llu] %s:%s ", thread_id,
                                  site->base_name, site->function);
  } else {
    prefix_length = std::snprintf(prefix, sizeof(prefix), "[%llu] %s:%i:%s ", thread_id,
                                  site->base_name, site->line, site->function);
  }
  // snprintf reports the length it wanted; a prefix that did not fit is kept cut to the
  // area, so the copy below never reads past it.
  if (prefix_length < 0) prefix_length = 0;
  if (prefix_length >= kPrefixRoom) prefix_length = kPrefixRoom - 1;

  int room = kFirstMessageRoom;
  std::unique_ptr<char[]> line(new char[prefix_length + room]);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(line.get() + prefix_length, room, format, copy);
    va_end(copy);
    if (n < 0) {
      line[prefix_length] = '\0';
      break;
    }
    if (n < room) break;
    room = n + 1;
    line.reset(new char[prefix_length + room]);
  }
  std::memcpy(line.get(), prefix, prefix_length);

  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink = sink_.lock();
  }
  if (sink != nullptr) {
    sink->Write(severity, std::move(line));
    return;
  }
  if (!UnsunkLinesToStderr()) return;
  std::fprintf(stderr, "%s\n", line.get());
  std::fflush(stderr);
}

void LogPrintf(int32_t severity, const LogSite* site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logger::Get().Write(severity, site, format, args);
  va_end(args);
}

bool WildcardMatch(const char* pattern, size_t pattern_length, const char* text,
                   size_t text_length) {
  if (pattern_length == 0) return text_length == 0;
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    if (i == pattern_length) return j == text_length;
    if (j == text_length) return i + 1 == pattern_length && pattern[i] == '*';
    // A plain comparison comes first: a '*' facing a literal '*' is consumed as itself.
    if (pattern[i] == '?' || pattern[i] == text[j]) {
      ++i;
      ++j;
      continue;
    }
    if (pattern[i] != '*') return false;
    if (i + 1 == pattern_length) return true;
    for (size_t k = j; k < text_length; ++k) {
      if (WildcardMatch(pattern + i + 1, pattern_length - i - 1, text + k, text_length - k)) {
        return true;
      }
    }
    return false;
  }
}

namespace {

// glibc gives C++ the GNU strerror_r (returns the text), other C libraries the XSI one
// (returns 0 and fills the buffer); an overload per result type handles both.
[[maybe_unused]] std::string StrErrorResult(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
[[maybe_unused]] std::string StrErrorResult(const char* result, const char* /*buffer*/) {
  return result == nullptr ? std::string() : std::string(result);
}

}  // namespace

std::string StrErrorString(int errno_value) {
  char buffer[1024];
  buffer[0] = '\0';
  return StrErrorResult(strerror_r(errno_value, buffer, sizeof(buffer)), buffer);
}

namespace {

// The calling thread's id, read from the kernel once per thread: the execution contexts
// check it on every switch, and a system call there would cost more than the switch.
thread_local int64_t cached_thread_id = 0;

int64_t ReadKernelThreadId() {
  return static_cast<int64_t>(static_cast<pid_t>(syscall(SYS_gettid)));
}

// A forked child's thread has a new id; forget the parent's.
[[maybe_unused]] const int kForkHandlerRegistered =
    pthread_atfork(nullptr, nullptr, [] { cached_thread_id = 0; });

}  // namespace

int64_t CurrentKernelThreadId() {
  if (cached_thread_id == 0) cached_thread_id = ReadKernelThreadId();
  return cached_thread_id;
}

}  // namespace vasko
