// The file-sync core's line logger.
//
// Every log statement of the core names a LogSite (function, file, line). The site is a
// function-local static built the first time its statement runs; it resolves its level
// threshold once, so a statement that is filtered out costs one integer test and its
// arguments are never evaluated. Lines are formatted printf-style behind the prefix
// "[thread id] base name:line:function " and go to the installed LogSink, or to standard
// error when no sink is alive. With the environment variable BASE_LOG_STDERR set to "0"
// when the process starts (as test runs set it for the base library's logger too), a line
// that no sink takes is dropped, so a passing test prints nothing of its own.
//
// Severities: 0 debug, 1 info (the default threshold), 2 error.
//
// Any thread may log. The logger's settings and the sink reference are guarded by one
// mutex; the sink itself is called outside it and must be thread-safe.
#ifndef FILESYNC_BASE_CLIENT_BASE_LOGGER_H_
#define FILESYNC_BASE_CLIENT_BASE_LOGGER_H_

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vasko {

constexpr int32_t kLogDebug = 0;
constexpr int32_t kLogInfo = 1;
constexpr int32_t kLogError = 2;

// The output of the logger. Installed from outside the core (the Java binding); the
// logger only holds a weak reference, so whoever installs a sink keeps it alive.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // `message` is one NUL-terminated line without a newline. The sink may keep the
  // buffer; if it does not, the buffer is freed when the call returns.
  virtual void Write(int32_t severity, std::unique_ptr<char[]> message) = 0;
};

// One log statement's site. Built once per statement and never rebuilt: the level is
// resolved once (Logger::LevelForFile) and kept for the life of the process.
// A TraceSite is the same record with a label in the function slot.
struct LogSite {
  // Marks a site whose level is resolved on its first use.
  struct ResolveOnFirstUse {};
  static constexpr int32_t kUnresolvedLevel = INT32_MIN;

  // Resolves the level now.
  LogSite(const char* function, const char* file, int32_t line);
  // The log statement's form: constant-initialized, so the statement's static needs no
  // guard and a filtered-out statement costs one load and compare; the level is
  // resolved by the first statement that passes the unresolved mark.
  constexpr LogSite(ResolveOnFirstUse, const char* function_name, const char* file_name,
                    int32_t line_number)
      : function(function_name),
        file(file_name),
        base_name(BaseNameOf(file_name)),
        line(line_number),
        level(kUnresolvedLevel) {}

  // True when a statement of `severity` at this site is to be written (resolving the
  // site's level first if needed).
  bool Admits(int32_t severity) const;

  const char* function;
  const char* file;
  const char* base_name;  // the text of `file` after its last '/'
  int32_t line;           // 0: the site has no line
  // Statements below this severity are filtered out. Written once, on resolution.
  mutable std::atomic<int32_t> level;

  static constexpr const char* BaseNameOf(const char* path) {
    if (path == nullptr) return nullptr;
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '/') base = p + 1;
    }
    return base;
  }
};

class Logger {
 public:
  // The process-wide logger, created on first use and never destroyed.
  static Logger& Get();

  // Replaces the sink reference (the logger does not own the sink).
  static void SetSink(const std::shared_ptr<LogSink>& sink);

  void SetDefaultLevel(int32_t level);

  // Per-file overrides: a site whose file's short name (base name cut before its first
  // '.') matches a pattern with WildcardMatch takes that pattern's level; the last
  // matching pattern wins. Only sites built afterwards see a change.
  void SetFileLevels(std::vector<std::pair<std::string, int32_t>> file_levels);

  // The level a site in `file` resolves (the default level when `file` is null).
  int32_t LevelForFile(const char* file);

  // Formats one line and hands it to the sink (or standard error). `site` may be null.
  void Write(int32_t severity, const LogSite* site, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));

 private:
  Logger() = default;

  std::mutex mutex_;
  std::weak_ptr<LogSink> sink_;
  int32_t default_level_ = kLogInfo;
  std::vector<std::pair<std::string, int32_t>> file_levels_;
};

// Formats and writes one line through Logger::Get().Write. `site` may be null.
void LogPrintf(int32_t severity, const LogSite* site, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Glob match where '?' matches one character and '*' any run of characters; see the
// source for the exact rules at the ends of pattern and text.
bool WildcardMatch(const char* pattern, size_t pattern_length, const char* text,
                   size_t text_length);

// The system's text for an errno value; empty when strerror_r fails.
std::string StrErrorString(int errno_value);

// The calling thread's kernel thread id.
int64_t CurrentKernelThreadId();

}  // namespace vasko

// Builds the statement's static site once, then logs only if the site lets `severity`
// through. Arguments are not evaluated for a filtered-out statement.
#define VASKO_LOG(severity, ...)                                                        \
  do {                                                                                  \
    static const ::vasko::LogSite vasko_log_site_(::vasko::LogSite::ResolveOnFirstUse{}, \
                                                  __func__, __FILE__, __LINE__);        \
    if (vasko_log_site_.level.load(std::memory_order_relaxed) <= (severity) &&          \
        vasko_log_site_.Admits(severity)) {                                             \
      ::vasko::LogPrintf((severity), &vasko_log_site_, __VA_ARGS__);                    \
    }                                                                                   \
  } while (0)

#define VASKO_LOG_DEBUG(...) VASKO_LOG(::vasko::kLogDebug, __VA_ARGS__)
#define VASKO_LOG_INFO(...) VASKO_LOG(::vasko::kLogInfo, __VA_ARGS__)
#define VASKO_LOG_ERROR(...) VASKO_LOG(::vasko::kLogError, __VA_ARGS__)

// The core's non-fatal assertion: when `condition` is false, logs
// "Assertion failed: (<condition text>)" at error level and carries on.
#define VASKO_ASSERT(condition)                                  \
  do {                                                           \
    if (!(condition)) {                                          \
      VASKO_LOG_ERROR("Assertion failed: (%s)", #condition);     \
    }                                                            \
  } while (0)

// As VASKO_ASSERT, then returns `failure` from the enclosing function.
#define VASKO_ASSERT_OR_RETURN(condition, failure)               \
  do {                                                           \
    if (!(condition)) {                                          \
      VASKO_LOG_ERROR("Assertion failed: (%s)", #condition);     \
      return failure;                                            \
    }                                                            \
  } while (0)

#endif  // FILESYNC_BASE_CLIENT_BASE_LOGGER_H_
