/*
 * Covers the logger from the logging macros down to the sink: which statements pass the level
 * filter, how the prefix is built, how long lines are handled and who owns the finished text. A
 * log site works out its level on first use and keeps it, so tests that change levels need sites
 * that have not run yet. The logger is one object for the whole process and refers to its sink
 * weakly. Tables of cases cover the wildcard matcher behind the per-file levels.
 */
#include "filesync/base/client/base/logger.h"

#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::HasSubstr;

std::string ThreadPrefix() {
  return "[" + std::to_string(static_cast<unsigned long long>(CurrentKernelThreadId())) + "] ";
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = CapturingLogSink::Install(); }
  // Levels live in the process-wide logger and would otherwise carry over into the next test in
  // the same process.
  void TearDown() override {
    Logger::Get().SetDefaultLevel(kLogInfo);
    Logger::Get().SetFileLevels({});
  }
  std::shared_ptr<CapturingLogSink> sink_;
};

TEST_F(LoggerTest, DebugIsFilteredAtDefaultAndErrorAlwaysWritten) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  VASKO_LOG_DEBUG("debug %d", count());
  VASKO_LOG_INFO("info %d", 7);
  VASKO_LOG_ERROR("error %s", "x");
  EXPECT_EQ(evaluated, 0) << "a filtered statement must not evaluate its arguments";
  ASSERT_EQ(sink_->lines().size(), 2u);
  EXPECT_EQ(sink_->lines()[0].severity, kLogInfo);
  EXPECT_EQ(sink_->Messages()[0], "info 7");
  EXPECT_EQ(sink_->lines()[1].severity, kLogError);
  EXPECT_EQ(sink_->Messages()[1], "error x");
}

// Each of these functions contains its own log site, so a test can choose when each site resolves
// its level by choosing when to call it first.
void LogDebugFromFreshSite() { VASKO_LOG_DEBUG("fresh debug"); }
void LogDebugFromEarlySite() { VASKO_LOG_DEBUG("early debug"); }

TEST_F(LoggerTest, SiteKeepsTheLevelItResolvedFirst) {
  LogDebugFromEarlySite();  // resolves 1 and keeps it
  Logger::Get().SetDefaultLevel(kLogDebug);
  // Still dropped: the default is now 0, but this site keeps the 1 it resolved on the line before
  // the change.
  LogDebugFromEarlySite();
  LogDebugFromFreshSite();  // built after the change: resolves 0
  ASSERT_EQ(sink_->lines().size(), 1u);
  EXPECT_EQ(sink_->Messages()[0], "fresh debug");
  // The two statements below are new sites and resolve to 2. Info, at 1, is dropped; error passes
  // and brings the total to two lines.
  Logger::Get().SetDefaultLevel(kLogError);
  VASKO_LOG_INFO("dropped at threshold 2");
  VASKO_LOG_ERROR("kept at threshold 2");
  EXPECT_EQ(sink_->lines().size(), 2u);
}

TEST_F(LoggerTest, LastMatchingFilePatternWins) {
  // "file_stream_posix.h" matches both patterns and takes 0 from the later one, while "tracing.cc"
  // matches only "*" and gets 2. A site without a file name falls back to the default level, not
  // to "*".
  Logger::Get().SetFileLevels({{"*", 2}, {"file_stream*", 0}});
  LogSite header("Open", "filesync/base/client/base/file_stream_posix.h", 10);
  LogSite source("Begin", "filesync/base/client/base/tracing.cc", 20);
  LogSite no_slash("Run", "file_stream.cc", 1);
  LogSite no_file("Run", nullptr, 1);
  EXPECT_EQ(header.level.load(), 0);
  EXPECT_EQ(source.level.load(), 2);
  EXPECT_EQ(no_slash.level.load(), 0);
  EXPECT_EQ(no_file.level.load(), kLogInfo);
  EXPECT_STREQ(header.base_name, "file_stream_posix.h");
  EXPECT_STREQ(no_slash.base_name, "file_stream.cc");
}

TEST_F(LoggerTest, PrefixFormsWithAndWithoutSiteAndLine) {
  LogSite with_line("Open", "a/b/file.cc", 42);
  LogSite without_line("trace_end", "", 0);
  LogPrintf(kLogInfo, &with_line, "m%d", 1);
  LogPrintf(kLogInfo, &without_line, "m%d", 2);
  LogPrintf(kLogInfo, nullptr, "m%d", 3);
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, ThreadPrefix() + "file.cc:42:Open m1");
  EXPECT_EQ(lines[1].text, ThreadPrefix() + ":trace_end m2");
  EXPECT_EQ(lines[2].text, ThreadPrefix() + "m3");
}

TEST_F(LoggerTest, LongMessageIsWrittenWhole) {
  // The lengths lie just below, at and just above 1000, plus one far beyond it, so a message cut
  // at a fixed size near there would be caught.
  for (size_t length : {999u, 1000u, 1001u, 5000u}) {
    sink_->Clear();
    const std::string message(length, 'x');
    LogPrintf(kLogError, nullptr, "%s", message.c_str());
    ASSERT_EQ(sink_->lines().size(), 1u);
    EXPECT_EQ(sink_->lines()[0].text, ThreadPrefix() + message) << length;
  }
}

TEST_F(LoggerTest, OversizedPrefixIsCutNotOverread) {
  // A function name far longer than the prefix area: the line holds a cut prefix and the
  // whole message, and nothing reads past the prefix buffer (the asan build checks).
  const std::string function(3000, 'f');
  LogSite site(function.c_str(), "dir/long.cc", 7);
  LogPrintf(kLogError, &site, "tail");
  ASSERT_EQ(sink_->lines().size(), 1u);
  const std::string text = sink_->lines()[0].text;
  // The prefix is cut to 999 characters, thread id included, and the 4 characters of "tail" follow
  // in full.
  EXPECT_EQ(text.size(), 999u + 4u);
  EXPECT_THAT(text, ::testing::StartsWith(ThreadPrefix() + "long.cc:7:fff"));
  EXPECT_THAT(text, testing::EndsWith("ftail"));
}

TEST_F(LoggerTest, AssertionLogsConditionAndContinues) {
  auto check = [](int offset) -> int {
    VASKO_ASSERT_OR_RETURN(offset >= 0, -1);
    return offset;
  };
  EXPECT_EQ(check(3), 3);
  EXPECT_EQ(check(-2), -1);
  int value = 0;
  VASKO_ASSERT(value == 1);
  // The passing check logs nothing. The second macro only logs, so the test runs on past it to
  // these lines.
  ASSERT_EQ(sink_->lines().size(), 2u);
  EXPECT_EQ(sink_->Messages()[0], "Assertion failed: (offset >= 0)");
  EXPECT_EQ(sink_->lines()[0].severity, kLogError);
  EXPECT_EQ(sink_->Messages()[1], "Assertion failed: (value == 1)");
}

void LogFromOneSharedSite(int thread) { VASKO_LOG_INFO("from thread %d", thread); }

TEST_F(LoggerTest, ThreadsRacingOnASitesFirstUseAllLog) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) LogFromOneSharedSite(t);
    });
  }
  // All threads share one site and may reach its first use together. 8 threads with 50 lines each
  // must give 400; a site seen half set up could lose some.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sink_->lines().size(), 400u);
}

TEST(LoggerNoSinkTest, LineGoesToStandardErrorWhenSinkIsGone) {
  {
    auto sink = CapturingLogSink::Install();
  }  // released by its owner: the logger's weak reference is dead
  testing::internal::CaptureStderr();
  LogPrintf(kLogError, nullptr, "to stderr %d", 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, ThreadPrefix() + "to stderr 5\n");
}

// The sink receives the text as a unique_ptr, so it may hold on to the buffer after Write returns
// without copying it.
TEST(LoggerSinkTest, SinkMayKeepTheBuffer) {
  struct KeepingSink : LogSink {
    void Write(int32_t, std::unique_ptr<char[]> message) override {
      kept = std::move(message);
    }
    std::unique_ptr<char[]> kept;
  };
  auto sink = std::make_shared<KeepingSink>();
  Logger::SetSink(sink);
  LogPrintf(kLogInfo, nullptr, "kept");
  ASSERT_NE(sink->kept, nullptr);
  EXPECT_THAT(std::string(sink->kept.get()), HasSubstr("kept"));
}

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// "?" stands for exactly one character, which is why "?racing" does not match "racing". A pattern
// has to cover the whole text, so "abc" does not match "abcd".
TEST(WildcardMatchTest, Table) {
  const WildcardCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "", false},  // a trailing "**" does not match an empty rest
      {"a*", "a", true},
      {"a**", "a", false},
      {"file_stream*", "file_stream_posix", true},
      {"file_stream*", "file_strea", false},
      {"?racing", "tracing", true},
      {"?racing", "racing", false},
      {"t*g", "tracing", true},
      {"t*g", "tracin", false},
      {"*.cc", "x.cc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*", "*", true},
      {"a*", "a*", true},  // '*' facing a literal '*' is consumed as a character
      {"abc", "abcd", false},
      {"abcd", "abc", false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, strlen(c.pattern), c.text, strlen(c.text)), c.matches)
        << c.pattern << " vs " << c.text;
  }
}

TEST(StrErrorStringTest, GivesSystemText) {
  EXPECT_EQ(StrErrorString(ENOENT), "No such file or directory");
  // Only the text for ENOENT is pinned; for EINVAL any non-empty text will do.
  EXPECT_FALSE(StrErrorString(EINVAL).empty());
}

}  // namespace
}  // namespace vasko
