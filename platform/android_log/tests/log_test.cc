/*
 * Exercises the log writers and checks the in-memory records and the file copy they leave. Because
 * the record belongs to the whole process, the fixture clears it and unsets PLATFORM_LOG_FILE
 * before each test. Tests of the file copy create a temporary file, name it in that variable and
 * read it back, one of them after a forked child has aborted. The priority letters are tested on
 * the formatter alone, without logging.
 */
#include "android/log.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "gtest/gtest.h"

namespace {

using platform_testing::ClearLogRecords;
using platform_testing::LogRecord;
using platform_testing::LogRecords;

class AndroidLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PLATFORM_LOG_FILE");
    ClearLogRecords();
  }
};

TEST_F(AndroidLogTest, RecordsPriorityTagAndText) {
  __android_log_write(ANDROID_LOG_WARN, "native", "disk almost full");
  __android_log_print(ANDROID_LOG_ERROR, "Vasko", "code %d: %s", 42, "bad");
  std::vector<LogRecord> expected = {{ANDROID_LOG_WARN, "native", "disk almost full"},
                                     {ANDROID_LOG_ERROR, "Vasko", "code 42: bad"}};
  EXPECT_EQ(LogRecords(), expected);
}

TEST_F(AndroidLogTest, NullTagAndTextAreLoggedNotDereferenced) {
  __android_log_write(ANDROID_LOG_INFO, nullptr, nullptr);
  ASSERT_EQ(LogRecords().size(), 1u);
  EXPECT_EQ(LogRecords()[0].tag, "");
  EXPECT_EQ(LogRecords()[0].text, "(null)");
  // Unlike a null text, a null format is refused with a negative result.
  EXPECT_LT(__android_log_print(ANDROID_LOG_INFO, "t", nullptr), 0);
}

TEST_F(AndroidLogTest, PrintCutsAt1023BytesWriteDoesNot) {
  std::string long_text(5000, 'x');
  __android_log_print(ANDROID_LOG_INFO, "t", "%s", long_text.c_str());
  __android_log_write(ANDROID_LOG_INFO, "t", long_text.c_str());
  ASSERT_EQ(LogRecords().size(), 2u);
  EXPECT_EQ(LogRecords()[0].text.size(), 1023u);
  EXPECT_EQ(LogRecords()[1].text, long_text);
}

TEST_F(AndroidLogTest, ClearAndFilterByTag) {
  __android_log_write(ANDROID_LOG_INFO, "a", "1");
  __android_log_write(ANDROID_LOG_INFO, "b", "2");
  __android_log_write(ANDROID_LOG_INFO, "a", "3");
  auto a = platform_testing::LogRecordsWithTag("a");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].text, "3");
  EXPECT_EQ(platform_testing::LoggedText("a"), "13");
  // A tag that was never logged gives the empty string, not an error.
  EXPECT_EQ(platform_testing::LoggedText("c"), "");
  ClearLogRecords();
  EXPECT_TRUE(LogRecords().empty());
}

TEST_F(AndroidLogTest, LinesNotKeptAreStillCountedAndCopiedToTheFile) {
  char path[] = "/tmp/android_log_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp serves only to reserve a unique name; the logger opens the path itself.
  close(fd);
  setenv("PLATFORM_LOG_FILE", path, 1);
  __android_log_write(ANDROID_LOG_INFO, "t", "kept");
  platform_testing::SetLogRecordsKept(false);
  __android_log_write(ANDROID_LOG_INFO, "t", "counted");
  // The result is the text length, 11 for "counted too", whether or not the line is kept.
  EXPECT_EQ(__android_log_print(ANDROID_LOG_INFO, "t", "%s", "counted too"), 11);
  // Has to be turned on again here: neither SetUp nor ClearLogRecords restores it, and later tests
  // in the process would find no records.
  platform_testing::SetLogRecordsKept(true);
  __android_log_write(ANDROID_LOG_INFO, "t", "kept again");
  unsetenv("PLATFORM_LOG_FILE");
  std::vector<LogRecord> expected = {{ANDROID_LOG_INFO, "t", "kept"},
                                     {ANDROID_LOG_INFO, "t", "kept again"}};
  EXPECT_EQ(LogRecords(), expected);
  // Two lines kept plus two only counted.
  EXPECT_EQ(platform_testing::LogRecordCount(), 4u);
  std::ifstream file(path);
  std::stringstream copy;
  copy << file.rdbuf();
  EXPECT_EQ(copy.str(), "I/t: kept\nI/t: counted\nI/t: counted too\nI/t: kept again\n");
  unlink(path);
  ClearLogRecords();
  EXPECT_EQ(platform_testing::LogRecordCount(), 0u);
}

TEST_F(AndroidLogTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        __android_log_print(ANDROID_LOG_DEBUG, "worker", "%d:%d", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 x 500 = 4000 lines. Only the number is compared, because the order between threads varies
  // from run to run.
  EXPECT_EQ(LogRecords().size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(AndroidLogTest, FileCopySurvivesADyingProcess) {
  char path[] = "/tmp/android_log_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so the variable changes in the child only and the parent's environment
    // stays as it was.
    setenv("PLATFORM_LOG_FILE", path, 1);
    __android_log_write(ANDROID_LOG_FATAL, "native", "terminating.");
    // abort() runs no destructors or exit handlers, so the line survives only if it reached the
    // file before the write call returned.
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Confirms that the child was killed by a signal rather than exiting normally.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "F/native: terminating.\n");
  unlink(path);
  // The parent's own record does not see the child's line.
  EXPECT_TRUE(LogRecords().empty());
}

// UNKNOWN and the out-of-range 99 both come out as '?', the first from the letter table and the
// second from the range check.
TEST(AndroidLogFormat, PriorityLetters) {
  struct Case {
    int priority;
    const char* line;
  } cases[] = {{ANDROID_LOG_VERBOSE, "V/t: x"}, {ANDROID_LOG_DEBUG, "D/t: x"},
               {ANDROID_LOG_INFO, "I/t: x"},    {ANDROID_LOG_WARN, "W/t: x"},
               {ANDROID_LOG_ERROR, "E/t: x"},   {ANDROID_LOG_FATAL, "F/t: x"},
               {ANDROID_LOG_UNKNOWN, "?/t: x"}, {99, "?/t: x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform_testing::FormatLogLine({c.priority, "t", "x"}), c.line) << c.priority;
  }
}

}  // namespace
