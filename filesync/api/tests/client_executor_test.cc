#include "filesync/api/common/client_executor.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesync/api/testing/thread_name.h"
#include "filesync/base/client/base/executor_task.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using api_testing::CurrentThreadName;

// A platform that queues what ScheduleWork gets, with the thread it came from, and runs
// the queue only when the test (the client thread) says so.
class QueuingPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}

  void ScheduleWork(uint32_t delay_ms, std::function<void()> closure) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(closure));
      delays_.push_back(delay_ms);
      threads_.push_back(CurrentThreadName());
    }
    cv_.notify_all();
  }

  void AwaitScheduled(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    hang_guard::AwaitOn(cv_, lock, [&] { return queue_.size() >= count; },
                         R"(queue_.size() >= count)");
  }

  // Runs every queued task in order on the calling thread.
  void RunQueued() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(queue_);
    }
    for (auto& task : tasks) task();
  }

  size_t scheduled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
  }
  std::vector<std::string> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::vector<uint32_t> delays() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> queue_;
  std::vector<std::string> threads_;
  std::vector<uint32_t> delays_;
};

class ClientExecutorTest : public ::testing::Test {
 protected:
  std::shared_ptr<QueuingPlatform> platform_ = std::make_shared<QueuingPlatform>();
  std::shared_ptr<ClientExecutor> executor_ =
      std::make_shared<ClientExecutor>(nullptr, platform_);
};

TEST_F(ClientExecutorTest, HandsTasksToThePlatformInOrderFromItsOwnThreadOnly) {
  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) {
    PostToExecutor(executor_.get(), VASKO_TRACE_SITE("Deliver"), [&ran, i] { ran.push_back(i); });
  }
  executor_->Shutdown();  // hands on everything queued, then joins
  EXPECT_THAT(ran, IsEmpty());  // never run by "client_executor" itself
  EXPECT_THAT(platform_->threads(), ElementsAre("client_executor", "client_executor",
                                                "client_executor"));
  platform_->RunQueued();
  EXPECT_THAT(ran, ElementsAre(1, 2, 3));
}

TEST_F(ClientExecutorTest, DelayedTaskReachesThePlatformAtOnceWithItsDelay) {
  bool ran = false;
  // An hour: a hand-off that waited for the delay would never arrive within the test.
  executor_->Post(3600 * 1000, [&ran] { ran = true; });
  platform_->AwaitScheduled(1);
  EXPECT_THAT(platform_->delays(), ElementsAre(3600u * 1000u));
  platform_->RunQueued();
  EXPECT_TRUE(ran);
}

TEST_F(ClientExecutorTest, DelaysOutsideTheDelegatesRangeAreClampedNotWrapped) {
  const int64_t kWouldWrapToFive = (int64_t{1} << 32) + 5;
  for (int64_t delay : {int64_t{-5}, int64_t{0}, int64_t{1} << 40, kWouldWrapToFive,
                        int64_t{UINT32_MAX}}) {
    executor_->Post(delay, [] {});
  }
  executor_->Shutdown();
  EXPECT_THAT(platform_->delays(), ElementsAre(0u, 0u, UINT32_MAX, UINT32_MAX, UINT32_MAX));
}

TEST_F(ClientExecutorTest, TaskGivenAfterShutdownIsDroppedUnrun) {
  executor_->Shutdown();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  bool ran = false;
  executor_->Post(0, [token, &ran] { ran = true; });
  token.reset();
  EXPECT_TRUE(alive.expired());  // destroyed, not kept anywhere
  EXPECT_EQ(platform_->scheduled(), 0u);
  EXPECT_FALSE(ran);
  executor_->Shutdown();  // a second call does nothing
}

TEST_F(ClientExecutorTest, TaskHandedOnBeforeTheStopFlagDoesNothingWhenRunAfterIt) {
  bool ran = false;
  PostToExecutor(executor_.get(), VASKO_TRACE_SITE("Deliver"), [&ran] { ran = true; });
  executor_->Shutdown();
  ASSERT_EQ(platform_->scheduled(), 1u);
  executor_->SetShutDown();
  platform_->RunQueued();
  EXPECT_FALSE(ran);
}

TEST_F(ClientExecutorTest, DestructionHandsOnQueuedTasksThenReleasesTheDelegate) {
  std::weak_ptr<QueuingPlatform> weak_platform = platform_;
  int ran = 0;
  for (int i = 0; i < 5; ++i) executor_->Post(0, [&ran] { ++ran; });
  std::shared_ptr<QueuingPlatform> platform = std::move(platform_);
  executor_.reset();  // no Shutdown first
  EXPECT_EQ(platform->scheduled(), 5u);
  platform->RunQueued();
  EXPECT_EQ(ran, 5);
  platform.reset();
  EXPECT_TRUE(weak_platform.expired());  // the executor kept no share
}

TEST_F(ClientExecutorTest, PostsFromManyThreadsKeepEachPostersOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        executor_->Post(0, [&seen, t, i] { seen[t].push_back(i); });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  executor_->Shutdown();
  EXPECT_THAT(platform_->threads(), Each(std::string("client_executor")));
  platform_->RunQueued();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

// The default ScheduleWork runs the task at once, on "client_executor"; a task that
// releases the last share of the executor there must not leave the hand-offs still
// queued behind it with a dangling executor.
class InlinePlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
};

TEST(ClientExecutorInlineTest, ReleasedByItsOwnHandOffKeepsLaterHandOffsValid) {
  // Shared with the tasks, which may still be finishing on the detached thread when the
  // test returns.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool queued = false;
    int after = 0;
    std::shared_ptr<ClientExecutor> holder;
  };
  auto shared = std::make_shared<Shared>();
  auto executor =
      std::make_shared<ClientExecutor>(nullptr, std::make_shared<InlinePlatform>());
  shared->holder = executor;
  // The first task waits until the later ones are queued, then drops the last share.
  executor->Post(0, [shared] {
    std::shared_ptr<ClientExecutor> last;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      hang_guard::AwaitOn(shared->cv, lock, [&] { return shared->queued; }, R"(shared->queued)");
      last = std::move(shared->holder);
    }
    last.reset();  // destroys the executor on its own thread
  });
  for (int i = 0; i < 3; ++i) {
    executor->Post(0, [shared] {
      std::lock_guard<std::mutex> lock(shared->mutex);
      ++shared->after;
      shared->cv.notify_all();
    });
  }
  executor.reset();  // the share the test moved into `holder` is now the last one
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->queued = true;
  }
  shared->cv.notify_all();
  std::unique_lock<std::mutex> lock(shared->mutex);
  hang_guard::AwaitOn(shared->cv, lock, [&] { return shared->after == 3; },
                       R"(shared->after == 3)");
  EXPECT_EQ(shared->after, 3);
}

}  // namespace
}  // namespace vasko
