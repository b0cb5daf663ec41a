/*
 * Turns log statements into finished lines for the Android log and, where allowed, standard error.
 * A LogMessage collects streamed text in its own string; Flush, called directly or from a
 * destructor, puts the site in front and writes the line. A failed comparison travels as a heap
 * string from CheckOpMessage::Finish to the LogMessage constructor that deletes it. The counting
 * functions let a site decide from one atomic whether to build a message at all. Load-time
 * initializers hook up the raw logger and register the vmodule step.
 */
#include "base/logging.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <android/log.h>

#include "absl/base/internal/raw_logging.h"
#include "base/commandlineflags.h"
#include "base/examine_stack.h"
#include "base/zarnexinit.h"

namespace base_logging {
namespace {

constexpr const char kLogTag[] = "native";

const char* const kSeverityNames[kNumSeverities + 1] = {"INFO", "WARNING", "ERROR", "FATAL",
                                                        "UNKNOWN"};

// A value above FATAL becomes ERROR, not FATAL, so an out-of-range severity cannot abort the
// process: 7 is logged as 2, and -1 as 0.
int ClampSeverity(int severity) {
  if (severity < INFO) return INFO;
  if (severity > FATAL) return ERROR;
  return severity;
}

// VLOG lines arrive with severity INFO, so the default branch separates them by verbosity: 2 and
// up is VERBOSE, 1 is DEBUG, and 0 or LOG's -1 is INFO.
int AndroidPriority(const LogMessageData& data) {
  switch (data.severity) {
    case WARNING:
      return ANDROID_LOG_WARN;
    case ERROR:
      return ANDROID_LOG_ERROR;
    case FATAL:
      return ANDROID_LOG_FATAL;
    default:
      if (data.verbosity >= 2) return ANDROID_LOG_VERBOSE;
      if (data.verbosity == 1) return ANDROID_LOG_DEBUG;
      return ANDROID_LOG_INFO;
  }
}

// Whether lines below FATAL are copied to standard error (see logging.h). Read once: the
// first line may come from a static initializer, and the answer must not change after.
bool CopyNonFatalToStderr() {
  static const bool copy = [] {
    const char* value = getenv("BASE_LOG_STDERR");
    return value == nullptr || strcmp(value, "0") != 0;
  }();
  return copy;
}

const char* Basename(const char* file) {
  const char* slash = strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

// strerror_r comes in two forms; both are handled by the type of what it returns.
[[maybe_unused]] const char* StrErrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* StrErrorResult(const char* result, const char* /*buffer*/) {
  return result;
}

// The raw logger's abort hook: the calling thread's stack, then abort().
void RawLogAbortHook(const char* /*file*/, int /*line*/, const char* /*buf_start*/,
                     const char* /*prefix_end*/, const char* /*buf_end*/) {
  DumpStackTraceAndAbort(1);
}

bool RawLogPrefixHook(absl::LogSeverity severity, const char* file, int line, char** buf,
                      int* size) {
  return RawLogPrefix(static_cast<int>(severity), file, line, buf, size);
}

}  // namespace

const char* LogSeverityName(int severity) {
  if (severity < 0 || severity >= kNumSeverities) return kSeverityNames[kNumSeverities];
  return kSeverityNames[severity];
}

std::streamsize LogMessage::MessageStreamBuffer::xsputn(const char* s, std::streamsize n) {
  text_->append(s, static_cast<size_t>(n));
  return n;
}

LogMessage::MessageStreamBuffer::int_type LogMessage::MessageStreamBuffer::overflow(
    int_type c) {
  // The buffer sets up no put area, so single characters arrive here one by one. End-of-file is
  // not stored as text; not_eof turns it into a value that reports success.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    text_->push_back(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

// errno is saved by the first member, before the string and stream are built and can change it.
// The member order in the class matters: buffer_ points at text_, and stream_ at buffer_.
LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : saved_errno_(errno), buffer_(&text_), stream_(&buffer_) {
  Init(file, line, severity);
}

// result.str must not be null. The text is copied before the delete, and the FATAL severity ends
// the process before the CHECK loop could look at the deleted string again.
LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : saved_errno_(errno), buffer_(&text_), stream_(&buffer_) {
  Init(file, line, FATAL);
  stream_ << "Check failed: " << *result.str << " ";
  delete result.str;
}

void LogMessage::Init(const char* file, int line, LogSeverity severity) {
  data_.file = file;
  data_.basename = Basename(file);
  data_.line = line;
  data_.severity = ClampSeverity(severity);
  data_.verbosity = -1;
  stream_.setf(std::ios_base::showbase);
}

LogMessage::~LogMessage() {
  Flush();
  // Tested apart from flushed_, so a FATAL message that was flushed earlier still aborts.
  if (data_.severity == FATAL) abort();
  errno = saved_errno_;
}

void LogMessage::FlushAndAbort() {
  Flush();
  abort();
}

LogMessage& LogMessage::AtLocation(const char* file, int line) {
  data_.file = file;
  data_.basename = Basename(file);
  data_.line = line;
  return *this;
}

LogMessage& LogMessage::WithPerror() {
  with_perror_ = true;
  return *this;
}

LogMessage& LogMessage::WithVerbosity(int verbosity) {
  data_.verbosity = verbosity < 0 ? 0 : verbosity;
  return *this;
}

void LogMessage::Flush() {
  if (flushed_) return;
  flushed_ = true;
  // Added here and not in WithPerror, which runs before the site has streamed its text. With a
  // saved errno of 2 the line ends in " [2]".
  if (with_perror_) {
    text_.append(": ");
    text_.append(StrError(saved_errno_));
    text_.append(" [");
    text_.append(std::to_string(saved_errno_));
    text_.append("]");
  }
  std::string body;
  body.reserve(strlen(data_.basename) + text_.size() + 16);
  body.append(data_.basename);
  body.push_back(':');
  body.append(std::to_string(data_.line));
  body.push_back(' ');
  body.append(text_);
  body.push_back('\n');
  __android_log_write(AndroidPriority(data_), kLogTag, body.c_str());
  if (data_.severity == FATAL || CopyNonFatalToStderr()) {
    fprintf(stderr, "%s : %s", kLogTag, body.c_str());
  }
  if (data_.severity == FATAL) {
    // abort() need not flush open streams, so the text is pushed out before it can run.
    fflush(stderr);
    __android_log_write(ANDROID_LOG_FATAL, kLogTag, "terminating.\n");
  }
}

LogMessageFatal::LogMessageFatal(const char* file, int line) : LogMessage(file, line, FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line, const CheckOpString& result)
    : LogMessage(file, line, result) {}

LogMessageFatal::~LogMessageFatal() { FlushAndAbort(); }

CheckOpMessage::CheckOpMessage(const char* expression) { stream_ << expression << " ("; }

std::ostream* CheckOpMessage::AddSeparator() {
  stream_ << " vs. ";
  return &stream_;
}

// The caller owns the returned string. For values 3 and 4 under the expression a == b it reads "a
// == b (3 vs. 4)".
std::string* CheckOpMessage::Finish() {
  stream_ << ")";
  return new std::string(stream_.str());
}

void MakeCheckOpValueString(std::ostream* os, const unsigned char& value) {
  if (value >= 32 && value <= 126) {
    (*os) << "'" << static_cast<char>(value) << "'";
  } else {
    (*os) << "unsigned char value " << static_cast<unsigned short>(value);
  }
}

void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t&) { (*os) << "nullptr"; }

std::string* MakeCheckOpString(int v1, int v2, const char* expression) {
  CheckOpMessage message(expression);
  *message.ForFirst() << v1;
  *message.AddSeparator() << v2;
  return message.Finish();
}

bool CountFirstN(std::atomic<int>* counter, int n) {
  int seen = counter->load(std::memory_order_relaxed);
  // Only a call that moves the counter from below n to one more gets through, so no
  // call is let through twice and none beyond the n-th.
  while (seen < n) {
    if (counter->compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

namespace {
std::atomic<LogClockFunction> log_clock_hook{nullptr};

int64_t MonotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

int64_t LogClockNanos() {
  // Read once into a local, so a hook cleared by another thread between the test and the call
  // cannot lead to a call through null.
  const LogClockFunction clock = log_clock_hook.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : MonotonicNanos();
}

void SetLogClockForTesting(LogClockFunction clock) {
  log_clock_hook.store(clock, std::memory_order_release);
}

bool LogEveryNSecState::ShouldLog(double seconds, int64_t now_nanos) {
  int64_t next = next_nanos_.load(std::memory_order_relaxed);
  if (now_nanos < next) return false;
  // Zero, negative and NaN seconds all become 0, which sets no waiting time.
  const double interval = seconds > 0 ? seconds * 1e9 : 0;
  // The bound lies just under the int64_t maximum of about 9.223e18; converting a larger double
  // would be undefined.
  const int64_t step = interval >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(interval);
  // Saturates instead of overflowing. With 0.5 seconds and a clock of 2000000000, step is
  // 500000000 and the next line is due at 2500000000.
  const int64_t following = now_nanos > INT64_MAX - step ? INT64_MAX : now_nanos + step;
  // The exchange fails when another thread has moved next_nanos_ since the load, and that call
  // writes nothing. The strong form matters as there is no retry: a spurious failure would lose
  // the line.
  return next_nanos_.compare_exchange_strong(next, following, std::memory_order_relaxed);
}

bool CountPowerOfTwo(std::atomic<uint32_t>* counter) {
  const uint32_t count = counter->fetch_add(1, std::memory_order_relaxed) + 1;
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4. Call 2^32
  // wraps count to 0, which also passes.
  return (count & (count - 1)) == 0;
}

std::string StrError(int errnum) {
  const int saved_errno = errno;
  char buffer[100];
  buffer[0] = '\0';
  const char* text = StrErrorResult(strerror_r(errnum, buffer, sizeof(buffer)), buffer);
  std::string result;
  if (text == nullptr || text[0] == '\0') {
    result = "Unknown error " + std::to_string(errnum);
  } else {
    result = text;
  }
  errno = saved_errno;
  return result;
}

bool RawLogPrefix(int severity, const char* file, int line, char** buf, int* size) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  // No time zone is held for raw lines: month, day, hour and minute print as 00 and the
  // seconds field carries the seconds since the epoch.
  const int written =
      snprintf(*buf, static_cast<size_t>(*size), "%c%02d%02d %02d:%02d:%02ld.%06ld %7u %s:%d] RAW: ",
               LogSeverityName(severity)[0], 0, 0, 0, 0, static_cast<long>(now.tv_sec),
               static_cast<long>(now.tv_usec),
               static_cast<unsigned>(syscall(SYS_gettid)), base, line);
  // snprintf returns the full length without the final zero, so with a size of 80 a prefix of 79
  // characters fits and one of 80 does not. When it does not fit, the caller's pointer and size
  // stay as they were.
  if (written >= 0 && written < *size) {
    *buf += written;
    *size -= written;
  }
  return true;
}

void InstallRawLogHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    absl::raw_logging_internal::RegisterLogFilterAndPrefixHook(&RawLogPrefixHook);
    absl::raw_logging_internal::RegisterAbortHook(&RawLogAbortHook);
  });
}

// Defined above the load-time initializers, which run in order of definition within one file, so
// the string is constructed before its address is handed over.
std::string FLAGS_vmodule;

namespace {
// Load time: the raw logger gets its hooks before any code can use it.
const bool raw_log_hooks_installed = (InstallRawLogHooks(), true);

// The vmodule text has no flag record in these builds, so this attachment finds no flag
// and logs a warning; the "logging" module initializer applies the value instead.
const bool vmodule_validator_attached =
    base_flags::RegisterValidateFunction(&FLAGS_vmodule, &ParseVModule);

void ApplyVModule() { ParseVModule("vmodule", FLAGS_vmodule); }
base_init::ZarnexInitializer logging_initializer("module", "logging", &ApplyVModule);
}  // namespace

}  // namespace base_logging
