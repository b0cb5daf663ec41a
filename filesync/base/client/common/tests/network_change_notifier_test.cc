/*
 * Checks a notifier that holds closures while the network is offline and runs them in order once
 * it is online. Tests note each run in events_ or in a list of Status values, so both order and
 * number of calls can be compared. Timed callbacks share a ManualExecutor whose time moves only
 * when a test advances it, which lets deadlines be hit to the millisecond. The later tests change
 * the notifier from inside its own closures.
 */
#include "filesync/base/client/common/network_change_notifier.h"

#include <string>
#include <vector>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;

class NetworkChangeNotifierTest : public ::testing::Test {
 protected:
  // The name is captured by value because the argument is often a temporary that is gone when the
  // closure runs.
  std::function<void()> Record(const std::string& name) {
    return [this, name] { events_.push_back(name); };
  }
  NetworkChangeNotifier notifier_;
  ManualExecutor executor_;
  std::vector<std::string> events_;
};

// Until a state is reported the notifier acts as if online; otherwise work could wait for a change
// that never comes.
TEST_F(NetworkChangeNotifierTest, UnknownStateRunsAtOnce) {
  EXPECT_EQ(notifier_.state(), NetworkChangeNotifier::kUnknown);
  notifier_.RunWhenOnline(Record("now"));
  EXPECT_THAT(events_, ElementsAre("now"));
}

TEST_F(NetworkChangeNotifierTest, OfflineClosuresRunInOrderOnceWhenOnline) {
  notifier_.SetOnline(false);
  notifier_.RunWhenOnline(Record("a"));
  notifier_.RunWhenOnline(Record("b"));
  EXPECT_TRUE(events_.empty());
  notifier_.SetOnline(false);  // still offline: work stays
  EXPECT_EQ(notifier_.pending_count(), 2u);
  notifier_.SetOnline(true);
  // A repeated online report finds the list empty, so "a" and "b" don't run twice.
  notifier_.SetOnline(true);
  EXPECT_THAT(events_, ElementsAre("a", "b"));
  notifier_.RunWhenOnline(Record("online"));
  EXPECT_THAT(events_, ElementsAre("a", "b", "online"));
}

TEST_F(NetworkChangeNotifierTest, ClearDropsPendingWork) {
  notifier_.SetOnline(false);
  notifier_.RunWhenOnline(Record("dropped"));
  notifier_.Clear();
  notifier_.SetOnline(true);
  EXPECT_TRUE(events_.empty());
}

TEST_F(NetworkChangeNotifierTest, TimedCallbackRunsWhenOnlineAndTimeoutDoesNothing) {
  notifier_.SetOnline(false);
  std::vector<Status> results;
  notifier_.RunClosureWhenOnlineWithTimeout(&executor_, 5000,
                                            [&](Status status) { results.push_back(status); });
  executor_.AdvanceMillis(2000);
  EXPECT_TRUE(results.empty());
  notifier_.SetOnline(true);
  EXPECT_THAT(results, ElementsAre(SUCCESS));
  // 2000 + 3000 ms reaches the deadline of 5000. The callback has already been used, so no second
  // status arrives, and the executor has no task left.
  executor_.AdvanceMillis(3000);
  EXPECT_THAT(results, ElementsAre(SUCCESS));
  EXPECT_EQ(executor_.pending_count(), 0u);
}

TEST_F(NetworkChangeNotifierTest, TimeoutReportsTimeoutExceededNotSuccess) {
  notifier_.SetOnline(false);
  std::vector<Status> results;
  notifier_.RunClosureWhenOnlineWithTimeout(&executor_, 5000,
                                            [&](Status status) { results.push_back(status); });
  executor_.AdvanceMillis(4999);
  EXPECT_TRUE(results.empty());
  // Elapsed time is now exactly 5000 ms: the timeout fires at the deadline and not one step later.
  executor_.AdvanceMillis(1);
  EXPECT_THAT(results, ElementsAre(TIMEOUT_EXCEEDED));
  // The timeout has used up the callback, so coming online must not add SUCCESS.
  notifier_.SetOnline(true);
  EXPECT_THAT(results, ElementsAre(TIMEOUT_EXCEEDED));
}

TEST_F(NetworkChangeNotifierTest, TimedCallbackWhenAlreadyOnline) {
  notifier_.SetOnline(true);
  std::vector<Status> results;
  notifier_.RunClosureWhenOnlineWithTimeout(&executor_, 100,
                                            [&](Status status) { results.push_back(status); });
  // The status is there before any time passes, so the callback ran inside the call itself.
  EXPECT_THAT(results, ElementsAre(SUCCESS));
  executor_.AdvanceMillis(100);
  EXPECT_THAT(results, ElementsAre(SUCCESS));
}

TEST_F(NetworkChangeNotifierTest, ClosuresMayChangeTheListWhileItRuns) {
  notifier_.SetOnline(false);
  notifier_.RunWhenOnline([&] {
    events_.push_back("first");
    notifier_.RunWhenOnline(Record("added while running"));  // online: runs at once
  });
  notifier_.RunWhenOnline([&] {
    events_.push_back("goes offline");
    notifier_.SetOnline(false);
    notifier_.RunWhenOnline(Record("added offline"));
  });
  notifier_.RunWhenOnline(Record("kept for later"));
  notifier_.SetOnline(true);
  EXPECT_THAT(events_, ElementsAre("first", "added while running", "goes offline"));
  // The run stopped when the second closure went offline. What wasn't reached stays pending, ahead
  // of the closure added meanwhile, which is why "kept for later" precedes "added offline" in the
  // next run.
  EXPECT_EQ(notifier_.pending_count(), 2u);
  notifier_.SetOnline(true);
  EXPECT_THAT(events_, ElementsAre("first", "added while running", "goes offline",
                                   "kept for later", "added offline"));
}

TEST_F(NetworkChangeNotifierTest, ClearFromAClosureDropsTheRest) {
  notifier_.SetOnline(false);
  notifier_.RunWhenOnline([&] {
    events_.push_back("clears");
    // The list is emptied in the middle of a run, so the run must not go on with entries it had
    // before the call.
    notifier_.Clear();
  });
  notifier_.RunWhenOnline(Record("dropped"));
  notifier_.SetOnline(true);
  EXPECT_THAT(events_, ElementsAre("clears"));
  EXPECT_EQ(notifier_.pending_count(), 0u);
}

TEST_F(NetworkChangeNotifierTest, TimeoutTaskIsANoOpAfterExecutorShutdown) {
  notifier_.SetOnline(false);
  int calls = 0;
  notifier_.RunClosureWhenOnlineWithTimeout(&executor_, 10, [&](Status) { ++calls; });
  // Clear drops the callback without giving it any status, and passing the 10 ms deadline after
  // shutdown must not produce one either.
  notifier_.Clear();
  executor_.SetShutDown();
  executor_.AdvanceMillis(10);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vasko
