/*
 * Reads back what logging code wrote and compares it with the exact lines, priorities and counts
 * expected. Fixture tests run a logging lambda, usually under a standard-error capture, then
 * inspect the records kept under the tag "native"; those records are shared process state, so
 * SetUp and the helpers clear them before counting. Fatal paths run in death tests, where the
 * evidence is the child's standard error or a file it leaves behind. The counter classes are also
 * driven directly, with call numbers or times passed in, before their macros are tried from one
 * thread and from many. The last tests cover errno texts and the prefix put on Abseil's raw log
 * lines.
 */
#include "base/logging.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <android/log.h>
#include <android/log_testing.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

using platform_testing::ClearLogRecords;
using platform_testing::LogRecord;
using platform_testing::LogRecordsWithTag;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class LoggingTest : public ::testing::Test {
 protected:
  // Records outlive the test that wrote them, so lines of an earlier test would otherwise be
  // counted here.
  void SetUp() override { ClearLogRecords(); }

  // Runs `log` and returns what it wrote to standard error.
  template <typename F>
  std::string CaptureStderr(F log) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one standard-error capture at a time, so `log` must not start another one.
    log();
    return ::testing::internal::GetCapturedStderr();
  }

  // Runs `log`, which must log one line, and returns the text of that line in the Android
  // log: the body that the standard-error copy prints after "native : ". Test runs leave
  // the copy out (BASE_LOG_STDERR=0); the base_log_stderr_* tests check the copy itself.
  template <typename F>
  std::string OneLineText(F log) {
    ClearLogRecords();
    CaptureStderr(log);
    const std::vector<LogRecord> records = LogRecordsWithTag("native");
    // Demanding exactly one record catches a lost line as well as a doubled one. The early return
    // keeps records[0] from being read when nothing was logged; ADD_FAILURE is used because ASSERT
    // macros cannot return from a function that yields a value.
    if (records.size() != 1) {
      ADD_FAILURE() << records.size() << " lines logged, expected one";
      return "";
    }
    return records[0].text;
  }

  // How many lines of the Android log under the tag "native" contain `text`.
  static int LinesContaining(const std::string& text) {
    // Counts records, not occurrences, by substring. Marker texts used in one test must therefore
    // not contain one another.
    int lines = 0;
    for (const LogRecord& r : LogRecordsWithTag("native")) {
      if (r.text.find(text) != std::string::npos) ++lines;
    }
    return lines;
  }
};

TEST_F(LoggingTest, InfoLineGoesToAndroidLog) {
  // The temporary message lives until the end of the full expression, so its destructor writes the
  // line after "x" has been streamed in.
  CaptureStderr([] { LogMessage("a/b/foo.x", 7, INFO).stream() << "x"; });
  EXPECT_EQ(LogRecordsWithTag("native"),
            (std::vector<LogRecord>{{ANDROID_LOG_INFO, "native", "foo.x:7 x\n"}}));
}

TEST_F(LoggingTest, LogMacroUsesBasenameOfThisFile) {
  // The + 1 ties this line to the LOG statement directly below. Putting anything between the two,
  // even a comment, makes the expected line number wrong.
  const int line = __LINE__ + 1;
  const std::string text = OneLineText([] { LOG(WARNING) << "careful " << 3; });
  EXPECT_EQ(text, "logging_test.cc:" + std::to_string(line) + " careful 3\n");
}

TEST_F(LoggingTest, SeverityPriorities) {
  struct Case {
    int severity;
    int verbosity;  // -1: plain LOG
    int priority;
  };
  // Verbosity only changes the priority of INFO messages: 0 stays INFO, 1 becomes DEBUG, 2 and
  // above become VERBOSE, while WARNING at verbosity 2 is still WARN. Severities outside the range
  // map to a valid priority: 7 to ERROR, -1 to INFO.
  const Case cases[] = {
      {INFO, -1, ANDROID_LOG_INFO},   {WARNING, -1, ANDROID_LOG_WARN},
      {ERROR, -1, ANDROID_LOG_ERROR}, {INFO, 0, ANDROID_LOG_INFO},
      {INFO, 1, ANDROID_LOG_DEBUG},   {INFO, 2, ANDROID_LOG_VERBOSE},
      {INFO, 9, ANDROID_LOG_VERBOSE}, {7, -1, ANDROID_LOG_ERROR},
      {-1, -1, ANDROID_LOG_INFO},     {WARNING, 2, ANDROID_LOG_WARN},
  };
  for (const Case& c : cases) {
    ClearLogRecords();
    CaptureStderr([&] {
      LogMessage message("f.cc", 1, c.severity);
      // The -1 of the table must not reach WithVerbosity, which turns negative values into 0 and
      // so would not leave the message a plain LOG.
      if (c.verbosity >= 0) message.WithVerbosity(c.verbosity);
      message.stream() << "m";
    });
    const auto records = LogRecordsWithTag("native");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority, c.priority)
        << "severity " << c.severity << " verbosity " << c.verbosity;
  }
}

TEST_F(LoggingTest, OutOfRangeSeverityIsClamped) {
  // A severity above FATAL becomes ERROR and not FATAL, so a bad number does not end the process.
  // These temporaries log an empty message when they are destroyed, which is why the records are
  // cleared afterwards.
  EXPECT_EQ(LogMessage("f", 1, 7).data().severity, ERROR);
  EXPECT_EQ(LogMessage("f", 1, -1).data().severity, INFO);
  EXPECT_EQ(LogMessage("f", 1, FATAL + 1).data().severity, ERROR);
  ClearLogRecords();
}

TEST_F(LoggingTest, NegativeVerbosityBecomesZero) {
  LogMessage message("f", 1, INFO);
  EXPECT_EQ(message.data().verbosity, -1);
  message.WithVerbosity(-5);
  EXPECT_EQ(message.data().verbosity, 0);
  // Flushing inside the capture writes the line there; the destructor, which runs after the
  // capture has ended, then has nothing left to write.
  CaptureStderr([&] { message.Flush(); });
}

TEST_F(LoggingTest, PlogAppendsErrnoTextAndKeepsErrno) {
  const std::string text = OneLineText([] {
    // ENOENT is 2 on Linux, hence the "[2]" in the pattern. The wording of the error is left open
    // in the regex and compared with StrError separately.
    errno = ENOENT;
    PLOG(ERROR) << "open";
    EXPECT_EQ(errno, ENOENT);
  });
  EXPECT_THAT(text, MatchesRegex("logging_test.cc:[0-9]+ open: .+ \\[2\\]\n"));
  EXPECT_THAT(text, HasSubstr(StrError(ENOENT)));
}

TEST_F(LoggingTest, ErrnoIsRestoredAfterLogging) {
  CaptureStderr([] {
    errno = EAGAIN;
    {
      // The message takes errno when it is built, here EAGAIN, and puts it back when it is
      // destroyed. The inner braces matter: the check must come after the destructor has replaced
      // EBADF.
      LogMessage message("f", 1, INFO);
      errno = EBADF;  // clobbered by something the site calls
      message.stream() << "x";
    }
    EXPECT_EQ(errno, EAGAIN);
  });
}

TEST_F(LoggingTest, FlushWritesOnce) {
  const std::string text = OneLineText([] {
    LogMessage message("f.cc", 2, INFO);
    message.stream() << "once";
    // The destructor still runs after this explicit flush. If it wrote again, OneLineText would
    // find two records and fail.
    message.Flush();
  });
  EXPECT_EQ(text, "f.cc:2 once\n");
}

TEST_F(LoggingTest, AtLocationReplacesSite) {
  const std::string text =
      OneLineText([] { LogMessage("a.cc", 1, INFO).AtLocation("x/y/b.cc", 99).stream() << "z"; });
  EXPECT_EQ(text, "b.cc:99 z\n");
}

TEST_F(LoggingTest, HexOutputCarriesPrefix) {
  // On an ordinary stream std::hex prints 255 as "ff"; the message's stream adds the base prefix
  // as well.
  const std::string text = OneLineText([] { LOG(INFO) << std::hex << 255; });
  EXPECT_THAT(text, HasSubstr(" 0xff\n"));
}

TEST_F(LoggingTest, SeverityNames) {
  EXPECT_STREQ(LogSeverityName(INFO), "INFO");
  EXPECT_STREQ(LogSeverityName(WARNING), "WARNING");
  EXPECT_STREQ(LogSeverityName(ERROR), "ERROR");
  EXPECT_STREQ(LogSeverityName(FATAL), "FATAL");
  // 4 is one past FATAL. Unlike the LogMessage constructor, the name lookup does not clamp, so bad
  // values stay visible as UNKNOWN.
  EXPECT_STREQ(LogSeverityName(4), "UNKNOWN");
  EXPECT_STREQ(LogSeverityName(-1), "UNKNOWN");
}

TEST_F(LoggingTest, PassingChecksWriteNothing) {
  const std::string err = CaptureStderr([] {
    // The increments make evaluation itself part of the test: CHECK takes the count to 1 and
    // CHECK_EQ takes it to 2. A macro that expanded an operand twice would push it past 2.
    int evaluations = 0;
    CHECK(++evaluations == 1);
    CHECK_EQ(++evaluations, 2);
    CHECK_NE(evaluations, 3);
    CHECK_LT(1, 2);
    CHECK_LE(2, 2);
    CHECK_GT(3u, 2u);
    CHECK_GE(std::string("b"), std::string("a"));
    EXPECT_EQ(evaluations, 2);  // each operand evaluated once
  });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(LogRecordsWithTag("native").empty());
}

TEST(LoggingDeathTest, CheckEqWritesBothValuesAndTerminates) {
  const int a = 1;
  const int b = 2;
  // The message holds the operands as written in the source, then their values in parentheses,
  // then the streamed tail. EXPECT_DEATH searches for the pattern anywhere in the child's output,
  // whereas MatchesRegex must match the whole text.
  EXPECT_DEATH(CHECK_EQ(a, b) << "tail",
               "native : logging_test.cc:[0-9]+ Check failed: a == b \\(1 vs\\. 2\\) tail");
}

TEST(LoggingDeathTest, CheckWritesConditionText) {
  const bool ready = false;
  EXPECT_DEATH(CHECK(ready) << "not yet", "Check failed: ready not yet");
}

TEST(LoggingDeathTest, CheckOpOnStrings) {
  const std::string x = "left";
  EXPECT_DEATH(CHECK_EQ(x, std::string("right")),
               "Check failed: x == std::string\\(\"right\"\\) \\(left vs\\. right\\)");
}

TEST(LoggingDeathTest, FatalWritesTerminatingToAndroidLog) {
  // The child writes a file copy of its Android log lines before it aborts. The
  // thread-safe death test re-runs this test in the child, which finds the parent's
  // private directory through the environment.
  static const char kDirVariable[] = "BASE_LOGGING_TEST_FATAL_LOG_DIR";
  // Declared outside the branch so that the directory object lasts until the file has been read.
  // It stays null in the child, which borrows the parent's directory and does not own it.
  std::unique_ptr<base_testing::TempDir> own_dir;
  const char* inherited = getenv(kDirVariable);
  std::string dir;
  // A leftover variable that names a directory no longer present counts as unset, and a new
  // directory is made.
  if (inherited != nullptr && access(inherited, F_OK) == 0) {
    dir = inherited;
  } else {
    own_dir = std::make_unique<base_testing::TempDir>();
    dir = own_dir->path();
    // Must happen before EXPECT_DEATH so that the child inherits it. Otherwise the child would
    // write into a directory of its own and the parent would find no file to open.
    setenv(kDirVariable, dir.c_str(), 1);
  }
  const std::string path = dir + "/fatal_log";
  EXPECT_DEATH(
      {
        remove(path.c_str());
        setenv("PLATFORM_LOG_FILE", path.c_str(), 1);
        LOG(FATAL) << "boom";
      },
      "native : logging_test.cc:[0-9]+ boom");
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char buffer[4096];
  // One byte is held back for the terminating zero, so at most 4095 bytes are read.
  const size_t got = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  buffer[got] = '\0';
  const std::string contents = buffer;
  EXPECT_THAT(contents, HasSubstr("F/native: logging_test.cc:"));
  EXPECT_THAT(contents, HasSubstr("boom"));
  EXPECT_THAT(contents, HasSubstr("F/native: terminating."));
  remove(path.c_str());
}

TEST(LoggingDeathTest, FatalSeverityMessageAborts) {
  // The abort comes from the destructor at the end of the statement, so text streamed after
  // construction still appears in the output.
  EXPECT_DEATH(LogMessage("f.cc", 3, FATAL).stream() << "end", "native : f.cc:3 end");
}

TEST(LogCountersTest, CountPowerOfTwo) {
  std::atomic<uint32_t> counter{0};
  std::vector<bool> answers;
  // Calls are numbered from 1, so the nine answers are true at 1, 2, 4 and 8.
  for (int i = 0; i < 9; ++i) answers.push_back(CountPowerOfTwo(&counter));
  EXPECT_EQ(answers,
            (std::vector<bool>{true, true, false, true, false, false, false, true, false}));
}

TEST(LogCountersTest, CountFirstN) {
  std::atomic<int> counter{0};
  EXPECT_TRUE(CountFirstN(&counter, 2));
  EXPECT_TRUE(CountFirstN(&counter, 2));
  EXPECT_FALSE(CountFirstN(&counter, 2));
  // The third call was refused and left the counter at the limit. A counter that stops there
  // cannot wrap round and start logging again, however often the site is reached.
  EXPECT_EQ(counter.load(), 2);
}

TEST_F(LoggingTest, LogFirstNAndEveryPow2Macros) {
  CaptureStderr([] {
    for (int i = 0; i < 5; ++i) {
      // The counter belongs to the macro's place in the source, so all five calls must go through
      // the same statement. Two copies of it would count separately and write four lines.
      LOG_FIRST_N(INFO, 2) << "first";
    }
    for (int i = 0; i < 5; ++i) {
      LOG_EVERY_POW_2(INFO) << "pow";
    }
  });
  int first = 0;
  int pow = 0;
  for (const LogRecord& r : LogRecordsWithTag("native")) {
    if (r.text.find("first") != std::string::npos) ++first;
    if (r.text.find("pow") != std::string::npos) ++pow;
  }
  EXPECT_EQ(first, 2);
  EXPECT_EQ(pow, 3);  // calls 1, 2 and 4
}

TEST(LogEveryNCounterTest, LetsThroughTheFirstCallOfEachGroupOfN) {
  struct Case {
    int n;
    int calls;
    std::vector<int> written;  // 1-based call numbers that write
  };
  // A call writes when it is the first of its group: with n = 3 the groups start at calls 1, 4 and
  // 7. The totals end on the first call of a new group, so an off-by-one shows up.
  const Case cases[] = {
      {1, 3, {1, 2, 3}},
      {3, 7, {1, 4, 7}},
      {20, 41, {1, 21, 41}},
  };
  for (const Case& c : cases) {
    LogEveryNCounter counter;
    std::vector<int> written;
    for (int call = 1; call <= c.calls; ++call) {
      if (counter.ShouldLog(c.n)) written.push_back(call);
    }
    EXPECT_EQ(written, c.written) << "n=" << c.n;
    EXPECT_EQ(counter.count(), c.calls);
  }
}

TEST(LogEveryNCounterTest, ZeroOrNegativeNWritesNothingAndKeepsTheCount) {
  LogEveryNCounter counter;
  EXPECT_TRUE(counter.ShouldLog(5));
  EXPECT_FALSE(counter.ShouldLog(0));
  EXPECT_FALSE(counter.ShouldLog(-2));
  // This is the check that proves refused calls are not counted. Had they been, the next call
  // would be the 4th of a group of 5 and would still return false.
  EXPECT_EQ(counter.count(), 1);
  EXPECT_FALSE(counter.ShouldLog(5));  // the 2nd counted call
}

TEST(LogEveryNSecStateTest, WritesFirstThenOncePerInterval) {
  LogEveryNSecState state;
  // The interval is given in seconds and the time in nanoseconds. A first call writes even at time
  // 5; after that the boundary is inclusive, so 59 s is too early and exactly 60 s is enough. The
  // gap up to 200 s gives one line, with no catching up for missed intervals.
  const int64_t kSecond = 1000000000;
  EXPECT_TRUE(state.ShouldLog(60, 5));
  EXPECT_FALSE(state.ShouldLog(60, 5 + 59 * kSecond));
  EXPECT_TRUE(state.ShouldLog(60, 5 + 60 * kSecond));
  EXPECT_FALSE(state.ShouldLog(60, 5 + 61 * kSecond));
  EXPECT_TRUE(state.ShouldLog(60, 5 + 200 * kSecond));
}

TEST(LogEveryNSecStateTest, HugeIntervalDoesNotOverflow) {
  LogEveryNSecState state;
  // 1e30 seconds does not fit in 64-bit nanoseconds, and the start is already near INT64_MAX. If
  // the next due time wrapped to a negative value, the call 9 ns later would write.
  EXPECT_TRUE(state.ShouldLog(1e30, INT64_MAX - 10));
  EXPECT_FALSE(state.ShouldLog(1e30, INT64_MAX - 1));
}

int64_t fake_log_clock_nanos = 0;
int64_t FakeLogClock() { return fake_log_clock_nanos; }

TEST_F(LoggingTest, LogEveryNAndEveryNSecMacros) {
  // The clock is process-wide, so it is reset after the capture; otherwise later tests would log
  // against a fake time that stands still.
  SetLogClockForTesting(&FakeLogClock);
  fake_log_clock_nanos = 1000;
  CaptureStderr([] {
    for (int i = 0; i < 7; ++i) {
      LOG_EVERY_N(ERROR, 3) << "every3";
      LOG_EVERY_N(ERROR, 0) << "never";
      // Rounds run at 0, 4, 8, ... 24 s. After the line at 0 s the next is due at 10 s and is
      // written at 12 s; the interval then counts from there, so 22 s is due and 24 s writes.
      LOG_EVERY_N_SEC(ERROR, 10) << "seconds";
      fake_log_clock_nanos += 4 * 1000000000LL;  // 4 s per round
    }
  });
  SetLogClockForTesting(nullptr);
  int every3 = 0;
  int never = 0;
  int seconds = 0;
  for (const LogRecord& r : LogRecordsWithTag("native")) {
    if (r.text.find("every3") != std::string::npos) ++every3;
    if (r.text.find("never") != std::string::npos) ++never;
    if (r.text.find("seconds") != std::string::npos) ++seconds;
  }
  EXPECT_EQ(every3, 3);   // calls 1, 4 and 7
  EXPECT_EQ(never, 0);
  EXPECT_EQ(seconds, 3);  // at 0 s, 12 s and 24 s
}

// One site of each counted form, called from many threads at once: the counters must
// neither lose nor double a call, so the number of written lines is exact.
TEST_F(LoggingTest, CountedSitesSharedByThreadsWriteExactlyTheirLines) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 10000;
  std::atomic<int> ready{0};
  auto hammer = [&ready] {
    // Every thread waits for all the others so that the calls overlap.
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();
    for (int i = 0; i < kCallsPerThread; ++i) {
      LOG_FIRST_N(INFO, 5) << "shared-first";
      LOG_EVERY_N(INFO, 100) << "shared-every";
      LOG_EVERY_POW_2(INFO) << "shared-pow";
    }
  };
  // Standard error is left alone here, so that a race report of a sanitizer reaches it;
  // test runs leave the log's copy there out (BASE_LOG_STDERR=0).
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(hammer);
  // Joining first guarantees that every line has been written before the records are counted.
  for (std::thread& thread : threads) thread.join();
  constexpr int kCalls = kThreads * kCallsPerThread;  // 80,000
  EXPECT_EQ(LinesContaining("shared-first"), 5);
  EXPECT_EQ(LinesContaining("shared-every"), kCalls / 100);
  // The powers 2^0 to 2^16 make 17 lines; the next one, 131072, is beyond the 80,000 calls.
  EXPECT_EQ(LinesContaining("shared-pow"), 17);  // calls 1, 2, 4, ..., 65536
}

#if defined(BASE_ACTIONS_BUILD)
TEST_F(LoggingTest, DebugFatalIsAnErrorLineInThisBuild) {
  // Reaching the checks below is part of the test: if DFATAL aborted in this build, the test
  // process would end here.
  CaptureStderr([] { LOG(DFATAL) << "went on"; });
  const std::vector<LogRecord> records = LogRecordsWithTag("native");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_ERROR);
  EXPECT_THAT(records[0].text, HasSubstr("went on"));
}
#endif

TEST(StrErrorTest, KnownAndUnknownValues) {
  // A marker value that differs from the argument passed to StrError, so a change to errno during
  // the lookup would show.
  errno = EINTR;
  EXPECT_EQ(StrError(ENOENT), "No such file or directory");
  EXPECT_EQ(errno, EINTR);
  EXPECT_THAT(StrError(123456), StartsWith("Unknown error"));
  EXPECT_THAT(StrError(123456), HasSubstr("123456"));
}

TEST(RawLogPrefixTest, FormatsPrefixWithEpochSecondsAndThreadId) {
  char buffer[200];
  char* cursor = buffer;
  int size = sizeof(buffer);
  // Both slash and backslash count as directory separators, so only "file.cc" is left. The call
  // moves the cursor forward and lowers the size by the same amount, which lets the caller append
  // its message straight after the prefix.
  ASSERT_TRUE(RawLogPrefix(INFO, "dir/sub\\file.cc", 42, &cursor, &size));
  const std::string prefix(buffer, static_cast<size_t>(cursor - buffer));
  EXPECT_EQ(size, static_cast<int>(sizeof(buffer)) - static_cast<int>(prefix.size()));
  char tid[16];
  // The thread id is padded to seven columns, so a short id is preceded by several spaces; the
  // comparison below includes that padding.
  snprintf(tid, sizeof(tid), "%7u", static_cast<unsigned>(syscall(SYS_gettid)));
  EXPECT_THAT(prefix, MatchesRegex("I0000 00:00:[0-9]+\\.[0-9]{6} .* file\\.cc:42\\] RAW: "));
  EXPECT_THAT(prefix, HasSubstr(std::string(".") ));
  EXPECT_THAT(prefix, HasSubstr(std::string(" ") + tid + " file.cc:42"));
}

TEST(RawLogPrefixTest, SeverityLetters) {
  const struct {
    int severity;
    char letter;
  } cases[] = {{0, 'I'}, {1, 'W'}, {2, 'E'}, {3, 'F'}, {9, 'U'}, {-2, 'U'}};
  for (const auto& c : cases) {
    char buffer[200];
    char* cursor = buffer;
    int size = sizeof(buffer);
    RawLogPrefix(c.severity, "f.cc", 1, &cursor, &size);
    EXPECT_EQ(buffer[0], c.letter) << c.severity;
  }
}

TEST(RawLogPrefixTest, PrefixThatDoesNotFitLeavesBufferPosition) {
  char buffer[10];
  char* cursor = buffer;
  int size = sizeof(buffer);
  // Too small a buffer is not reported as a failure: the result is still true, and the unchanged
  // cursor and size let the caller write its text from the start without a prefix.
  EXPECT_TRUE(RawLogPrefix(INFO, "file.cc", 1, &cursor, &size));
  EXPECT_EQ(cursor, buffer);
  EXPECT_EQ(size, 10);
}

TEST(RawLogHooksTest, RawLinesCarryTheLibrarysPrefix) {
  ::testing::internal::CaptureStderr();
  ABSL_RAW_LOG(WARNING, "raw text %d", 5);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, MatchesRegex("W0000 00:00:[0-9]+\\.[0-9]{6} +[0-9]+ logging_test\\.cc:[0-9]+\\] "
                                "RAW: raw text 5\n"));
}

// The abort hook writes the stack it can unwind (the frame-pointer unwinder stops at the
// abseil library's own frames on this host) and aborts.
TEST(RawLogHooksDeathTest, FatalRawLineAborts) {
  // EXPECT_EXIT with SIGABRT is stricter than EXPECT_DEATH, which would also accept an ordinary
  // exit with a nonzero code.
  EXPECT_EXIT(ABSL_RAW_LOG(FATAL, "raw end"), ::testing::KilledBySignal(SIGABRT), "RAW: raw end");
}

}  // namespace
}  // namespace base_logging
