#include "filesync/base/client/base/thread_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/trace_site.h"

namespace vasko {
namespace {

const TraceSite& CallerSite() {
  static const TraceSite site("GetRootStableId", "vasko/client/common/caller.cc", 42);
  return site;
}

void RunOnOtherThread(const std::function<void()>& work) {
  std::thread thread(work);
  thread.join();
}

std::string ToText(int64_t id) { return std::to_string(static_cast<unsigned long long>(id)); }

TEST(ThreadCheckerTest, PassingChecksWriteNothing) {
  auto sink = CapturingLogSink::Install();
  const ThreadChecker checker;
  checker.AssertCalledOnConstructionThread(CallerSite());
  RunOnOtherThread([&] { checker.AssertNotCalledOnConstructionThread(CallerSite()); });
  EXPECT_TRUE(sink->lines().empty());
}

TEST(ThreadCheckerTest, CalledFromAnotherThreadWritesOneErrorLine) {
  auto sink = CapturingLogSink::Install();
  const ThreadChecker checker;
  int64_t other_id = 0;
  bool went_on = false;
  RunOnOtherThread([&] {
    other_id = CurrentKernelThreadId();
    checker.AssertCalledOnConstructionThread(CallerSite());
    went_on = true;
  });
  EXPECT_TRUE(went_on);
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, kLogError);
  EXPECT_EQ(MessageOf(lines[0].text),
            "Location: vasko/client/common/caller.cc:caller.cc:42 - Current thread-ID: " +
                ToText(other_id) + " vs construction thread-ID: " + ToText(checker.thread_id()));
  // The line's header names the check's own site, not the caller's function.
  EXPECT_NE(lines[0].text.find("AssertCalledOnConstructionThread"), std::string::npos);
}

TEST(ThreadCheckerTest, NotCalledOnConstructionThreadWritesOneErrorLine) {
  auto sink = CapturingLogSink::Install();
  const ThreadChecker checker;
  checker.AssertNotCalledOnConstructionThread(CallerSite());
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, kLogError);
  EXPECT_EQ(MessageOf(lines[0].text),
            "Location: vasko/client/common/caller.cc:caller.cc:42 - Running on construction "
            "thread (ID: " + ToText(checker.thread_id()) + ")");
  EXPECT_NE(lines[0].text.find("AssertNotCalledOnConstructionThread"), std::string::npos);
}

// The checks' sites resolve their level on first use and keep it for the life of the
// process, so the override is set in a fresh process (the death test's child, which runs
// only this case) before any check there has run, whatever ran before in this one.
TEST(ThreadCheckerDeathTest, LevelAboveErrorSilencesBothChecks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Logger::Get().SetFileLevels({{"thread_checker", kLogError + 1}});
        auto sink = CapturingLogSink::Install();
        const ThreadChecker checker;
        checker.AssertNotCalledOnConstructionThread(CallerSite());
        RunOnOtherThread([&] { checker.AssertCalledOnConstructionThread(CallerSite()); });
        std::_Exit(sink->lines().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThreadCheckerTest, ChecksFromManyThreadsAtOnceEachLogOnce) {
  auto sink = CapturingLogSink::Install();
  const ThreadChecker checker;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { checker.AssertCalledOnConstructionThread(CallerSite()); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sink->lines().size(), 8u);
}

}  // namespace
}  // namespace vasko
