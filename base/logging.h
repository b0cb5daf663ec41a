// The base library's line logger: LOG, PLOG, VLOG, CHECK and the CHECK_op comparisons,
// and the rate-limited forms LOG_FIRST_N, LOG_EVERY_N, LOG_EVERY_N_SEC and LOG_EVERY_POW_2.
//
// A log site builds one base_logging::LogMessage on its own stack, streams text into it,
// and the line is written when the object dies: to the Android log under the tag "native"
// and to standard error as "native : <body>", where the body is "basename:line text\n".
// LOG(FATAL) and every failed CHECK write their line, then "terminating.", and abort().
//
// A test run may leave the standard-error copy out: with the environment variable
// BASE_LOG_STDERR set to "0" when the process starts, lines below FATAL go to the Android
// log only (which tests read), so a passing test prints nothing of its own; FATAL lines and
// failed CHECKs still reach standard error, where death tests look for them. Unset or any
// other value: every line is copied, as on the phone.
//
// Any thread may log; one LogMessage belongs to the thread that built it. Nothing here
// takes a lock on the logging path, and a disabled VLOG site costs two loads and a compare
// (see vlog_is_on.h).
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "base/vlog_is_on.h"

namespace base_logging {

// Severities. A value below INFO is logged as INFO, one above FATAL as ERROR.
using LogSeverity = int;
constexpr LogSeverity INFO = 0;
constexpr LogSeverity WARNING = 1;
constexpr LogSeverity ERROR = 2;
constexpr LogSeverity FATAL = 3;
constexpr int kNumSeverities = 4;
#if defined(BASE_ACTIONS_BUILD)
// The action-builder build logs a debug-fatal line as an ERROR and goes on.
constexpr LogSeverity DFATAL = ERROR;
#endif

// "INFO", "WARNING", "ERROR", "FATAL" for 0..3, "UNKNOWN" for anything else.
const char* LogSeverityName(int severity);

// The text of a failed comparison: "expr (a vs. b)". A null pointer means the comparison
// passed, so a passing CHECK_op allocates nothing.
struct CheckOpString {
  explicit CheckOpString(std::string* text) : str(text) {}
  explicit operator bool() const { return str != nullptr; }
  std::string* str;
};

// Everything one log statement knows about its site.
struct LogMessageData {
  const char* file;      // as passed by the site; not copied
  const char* basename;  // the part of `file` after its last '/'
  int32_t line;
  int32_t severity;      // clamped
  int32_t verbosity;     // -1 for LOG, the VLOG level (0 or more) for VLOG
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  // A failed CHECK_op: severity FATAL, the text starts "Check failed: <check text> ".
  // Takes ownership of `result.str`.
  LogMessage(const char* file, int line, const CheckOpString& result);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  // Writes the line (once); aborts for FATAL; restores the errno seen at construction.
  ~LogMessage();

  LogMessage& AtLocation(const char* file, int line);
  // Appends ": <errno text> [<errno>]" of the errno saved at construction (PLOG).
  LogMessage& WithPerror();
  // Marks the line as VLOG(v); a negative v becomes 0.
  LogMessage& WithVerbosity(int verbosity);

  std::ostream& stream() { return stream_; }

  // Writes the line now. Later calls, and the destructor, write nothing more.
  void Flush();

  const LogMessageData& data() const { return data_; }

 protected:
  // Writes the line and aborts; used by LogMessageFatal's destructor.
  [[noreturn]] void FlushAndAbort();

 private:
  // Appends everything written to the stream to the message text.
  class MessageStreamBuffer : public std::streambuf {
   public:
    explicit MessageStreamBuffer(std::string* text) : text_(text) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    std::string* text_;
  };

  void Init(const char* file, int line, LogSeverity severity);

  int saved_errno_;
  LogMessageData data_;
  std::string text_;
  MessageStreamBuffer buffer_;
  std::ostream stream_;
  bool with_perror_ = false;
  bool flushed_ = false;
};

// A LogMessage of severity FATAL whose destructor never returns.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  LogMessageFatal(const char* file, int line, const CheckOpString& result);
  [[noreturn]] ~LogMessageFatal();
};

// Turns a stream expression into void, so the logging macros are a single expression.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

// Builds the text of a failed comparison.
class CheckOpMessage {
 public:
  explicit CheckOpMessage(const char* expression);
  CheckOpMessage(const CheckOpMessage&) = delete;
  CheckOpMessage& operator=(const CheckOpMessage&) = delete;

  std::ostream* ForFirst() { return &stream_; }
  // Writes " vs. " and returns the stream for the second value.
  std::ostream* AddSeparator();
  // Writes ")" and hands the text over.
  std::string* Finish();

 private:
  std::ostringstream stream_;
};

// Writes one operand of a failed comparison: by default with the stream's own formatting
// for its type. Overloads print what operator<< would print badly.
template <typename T>
inline void MakeCheckOpValueString(std::ostream* os, const T& value) {
  (*os) << value;
}
// A printable byte between single quotes, any other as "unsigned char value N".
void MakeCheckOpValueString(std::ostream* os, const unsigned char& value);
void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t& value);

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* expression) {
  CheckOpMessage message(expression);
  MakeCheckOpValueString(message.ForFirst(), v1);
  MakeCheckOpValueString(message.AddSeparator(), v2);
  return message.Finish();
}

// Out of line, so that the common int case costs one call and no template code.
std::string* MakeCheckOpString(int v1, int v2, const char* expression);

#define BASE_DEFINE_CHECK_OP_IMPL_(name, op)                                               \
  template <typename T1, typename T2>                                                      \
  inline std::string* name##Impl(const T1& v1, const T2& v2, const char* expression) {     \
    if (__builtin_expect(static_cast<bool>(v1 op v2), 1)) return nullptr;                  \
    return ::base_logging::MakeCheckOpString(v1, v2, expression);                          \
  }

// Mixed-sign comparisons are the caller's business, as with the built-in operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
BASE_DEFINE_CHECK_OP_IMPL_(Check_EQ, ==)
BASE_DEFINE_CHECK_OP_IMPL_(Check_NE, !=)
BASE_DEFINE_CHECK_OP_IMPL_(Check_LE, <=)
BASE_DEFINE_CHECK_OP_IMPL_(Check_LT, <)
BASE_DEFINE_CHECK_OP_IMPL_(Check_GE, >=)
BASE_DEFINE_CHECK_OP_IMPL_(Check_GT, >)
#pragma GCC diagnostic pop
#undef BASE_DEFINE_CHECK_OP_IMPL_

// The per-site counters of LOG_FIRST_N, LOG_EVERY_N and LOG_EVERY_POW_2 are atomics
// without a lock: a site reached by several threads at once counts every call exactly
// once. Relaxed order is enough, as only the count itself is shared.

// LOG_FIRST_N: true while *counter is below n, counting the call. Of any number of
// concurrent calls exactly n are let through; the counter stops at n.
bool CountFirstN(std::atomic<int>* counter, int n);
// LOG_EVERY_POW_2: counts the call; true on calls 1, 2, 4, 8, ... The count starts over
// after 2^32 calls rather than overflow.
bool CountPowerOfTwo(std::atomic<uint32_t>* counter);

// The rate limit of one LOG_EVERY_N site.
class LogEveryNCounter {
 public:
  constexpr LogEveryNCounter() = default;

  // True when the count before this call is a multiple of n: the 1st, (n+1)-th,
  // (2n+1)-th call. An n of 0 or below is never true and leaves the count alone.
  bool ShouldLog(int n) {
    if (n <= 0) return false;
    int before = count_.load(std::memory_order_relaxed);
    while (!count_.compare_exchange_weak(before, before == kWrap ? 0 : before + 1,
                                         std::memory_order_relaxed)) {
    }
    return before % n == 0;
  }
  int count() const { return count_.load(std::memory_order_relaxed); }

 private:
  // The count restarts at 0 rather than overflow; 0 is a multiple of every n.
  static constexpr int kWrap = 2147483647;
  std::atomic<int> count_{0};
};

// The monotonic clock of LOG_EVERY_N_SEC sites, in nanoseconds. Tests may replace it
// (null restores the real clock); the hook is read atomically on every call.
using LogClockFunction = int64_t (*)();
int64_t LogClockNanos();
void SetLogClockForTesting(LogClockFunction clock);

// The state of one LOG_EVERY_N_SEC site: the earliest time of its next written line,
// initially 0, read and written atomically.
class LogEveryNSecState {
 public:
  constexpr LogEveryNSecState() = default;
  // True when `now_nanos` has passed the stored time; then the next time becomes now
  // plus `seconds`. Of several threads that pass together, only one writes.
  bool ShouldLog(double seconds, int64_t now_nanos);

 private:
  std::atomic<int64_t> next_nanos_{0};
};

// The text of an errno value ("Unknown error N" when the C library has none).
// Leaves errno as it was.
std::string StrError(int errnum);

// The vmodule text: comma-separated "pattern=level" pairs, empty by default. Applied by the
// "logging" module initializer.
extern std::string FLAGS_vmodule;

// Installs the prefix and abort hooks of the raw logger. Done once at load time; later
// calls do nothing.
void InstallRawLogHooks();

// The raw logger's prefix hook, for tests: writes
// "<S>0000 00:00:<sec>.<usec> <tid> <file>:<line>] RAW: " into *buf when it fits whole.
bool RawLogPrefix(int severity, const char* file, int line, char** buf, int* size);

}  // namespace base_logging

#define BASE_LOG_INFO_ ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::INFO)
#define BASE_LOG_WARNING_ \
  ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::WARNING)
#define BASE_LOG_ERROR_ ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::ERROR)
#define BASE_LOG_FATAL_ ::base_logging::LogMessageFatal(__FILE__, __LINE__)
#if defined(BASE_ACTIONS_BUILD)
#define BASE_LOG_DFATAL_ ::base_logging::LogMessage(__FILE__, __LINE__, ::base_logging::DFATAL)
#endif

#define LOG(severity) BASE_LOG_##severity##_.stream()
#define PLOG(severity) BASE_LOG_##severity##_.WithPerror().stream()

#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : ::base_logging::LogMessageVoidify() & LOG(severity)

#define VLOG(verboselevel)                                                      \
  !VLOG_IS_ON(verboselevel)                                                     \
      ? (void)0                                                                 \
      : ::base_logging::LogMessageVoidify() &                                   \
            BASE_LOG_INFO_.WithVerbosity(verboselevel).stream()

#define BASE_LOG_COUNTER_NAME_(line) base_log_counter_##line
#define BASE_LOG_COUNTER_(line) BASE_LOG_COUNTER_NAME_(line)

#define LOG_FIRST_N(severity, n)                                                  \
  static ::std::atomic<int> BASE_LOG_COUNTER_(__LINE__){0};                       \
  if (::base_logging::CountFirstN(&BASE_LOG_COUNTER_(__LINE__), (n))) LOG(severity)

#define LOG_EVERY_N(severity, n)                                                  \
  static ::base_logging::LogEveryNCounter BASE_LOG_COUNTER_(__LINE__);             \
  if (BASE_LOG_COUNTER_(__LINE__).ShouldLog(n)) LOG(severity)

#define LOG_EVERY_N_SEC(severity, seconds)                                        \
  static ::base_logging::LogEveryNSecState BASE_LOG_COUNTER_(__LINE__);            \
  if (BASE_LOG_COUNTER_(__LINE__).ShouldLog((seconds),                             \
                                            ::base_logging::LogClockNanos()))      \
  LOG(severity)

#define LOG_EVERY_POW_2(severity)                                                 \
  static ::std::atomic<uint32_t> BASE_LOG_COUNTER_(__LINE__){0};                  \
  if (::base_logging::CountPowerOfTwo(&BASE_LOG_COUNTER_(__LINE__))) LOG(severity)

#define CHECK(condition)                                                                \
  __builtin_expect(static_cast<bool>(condition), 1)                                     \
      ? (void)0                                                                         \
      : ::base_logging::LogMessageVoidify() &                                           \
            ::base_logging::LogMessageFatal(__FILE__, __LINE__).stream()                \
                << "Check failed: " #condition " "

#define BASE_CHECK_OP_(name, op, val1, val2)                                            \
  while (::base_logging::CheckOpString base_check_op_result_{                           \
      ::base_logging::name##Impl((val1), (val2), #val1 " " #op " " #val2)})             \
  ::base_logging::LogMessageFatal(__FILE__, __LINE__, base_check_op_result_).stream()

#define CHECK_EQ(val1, val2) BASE_CHECK_OP_(Check_EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) BASE_CHECK_OP_(Check_NE, !=, val1, val2)
#define CHECK_LE(val1, val2) BASE_CHECK_OP_(Check_LE, <=, val1, val2)
#define CHECK_LT(val1, val2) BASE_CHECK_OP_(Check_LT, <, val1, val2)
#define CHECK_GE(val1, val2) BASE_CHECK_OP_(Check_GE, >=, val1, val2)
#define CHECK_GT(val1, val2) BASE_CHECK_OP_(Check_GT, >, val1, val2)

#endif  // BASE_LOGGING_H_
