/*
 * Checks when and where posted actions run, mainly under the loop executor manager, which queues
 * work until a host thread drains it with Step, Run or Loop. The fixture attaches such a manager
 * to a component and posts numbered actions that write to a shared log, so the log shows what ran
 * and in which order. Other cases cover stopping, subtypes that share a queue, several threads at
 * once and work discarded on destruction. The default manager is tested as a contrast, since it
 * runs posted work on the posting thread.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "camera_graph/mauk/tesk/behaviors/loop_executor_manager_behavior.h"
#include "camera_graph/mauk/tesk/core/component.h"
#include "camera_graph/mauk/tesk/core/executors.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records the order in which actions run.
class RunLog {
 public:
  // Makes an action that logs the value and then runs the optional follow-up. It keeps a pointer
  // to this log, so the log must still exist when the action runs.
  std::shared_ptr<Action> Entry(int value, std::function<void()> also = nullptr) {
    return std::make_shared<ActionFunction>([this, value, also] {
      {
        absl::MutexLock lock(&mutex_);
        values_.push_back(value);
      }
      // Runs after the lock is released, so a follow-up that leads to another logged action on
      // this thread cannot deadlock on the mutex.
      if (also) also();
    });
  }
  // Returns a copy taken under the lock, so callers can compare it while other threads go on
  // logging.
  std::vector<int> values() {
    absl::MutexLock lock(&mutex_);
    return values_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<int> values_;
};

class LoopExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_->AttachBehavior(manager_)); }
  void Post(int value, std::function<void()> also = nullptr) {
    root_->Post(type_, log_.Entry(value, std::move(also)));
  }

  std::shared_ptr<Component> root_ = std::make_shared<Component>();
  std::shared_ptr<LoopExecutorManagerBehavior> manager_ =
      std::make_shared<LoopExecutorManagerBehavior>();
  // Each test gets a new type and so a queue of its own.
  ExecutorType type_;
  RunLog log_;
};

TEST_F(LoopExecutorTest, AttachedManagerIsFoundUnderBothRoles) {
  EXPECT_EQ(LoopExecutorManagerBehavior::FindLoopExecutorManagerBehaviorFor(root_.get()),
            manager_);
  EXPECT_EQ(ExecutorManagerBehavior::FindFor(root_.get()), manager_);
  EXPECT_STREQ(LoopExecutorManagerBehavior::GetLoopExecutorManagerBehaviorStaticRole(),
               "LoopExecutorManagerBehavior");
}

TEST_F(LoopExecutorTest, NothingRunsUntilTheHostDrains) {
  Post(1);
  Post(2);
  EXPECT_THAT(log_.values(), IsEmpty());
  // Step runs at most one action. It returns true if it ran one and false if the queue was empty
  // or stopped.
  EXPECT_TRUE(manager_->Step(type_));
  EXPECT_THAT(log_.values(), ElementsAre(1));
  EXPECT_TRUE(manager_->Step(type_));
  EXPECT_FALSE(manager_->Step(type_));
  EXPECT_THAT(log_.values(), ElementsAre(1, 2));
}

TEST_F(LoopExecutorTest, StepsAndRunsShareOneOrder) {
  for (int i = 1; i <= 4; ++i) Post(i);
  EXPECT_TRUE(manager_->Step(type_));
  EXPECT_TRUE(manager_->Step(type_));
  Post(5);
  // Run carries on where the two steps left off, with 3, 4 and the later 5.
  manager_->Run(type_);
  EXPECT_THAT(log_.values(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_FALSE(manager_->Step(type_));
  Post(6);
  EXPECT_TRUE(manager_->Step(type_));
  EXPECT_THAT(log_.values(), ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST_F(LoopExecutorTest, RunTakesOnlyWhatWasQueued) {
  // Action 1 posts 3 while Run is under way, and 3 has to wait for the next Run. Without this
  // limit an action that posts itself again would keep Run from returning.
  Post(1, [this] { Post(3); });
  Post(2);
  manager_->Run(type_);
  EXPECT_THAT(log_.values(), ElementsAre(1, 2));
  manager_->Run(type_);
  EXPECT_THAT(log_.values(), ElementsAre(1, 2, 3));
}

TEST_F(LoopExecutorTest, LoopRunsUntilAnActionStopsIt) {
  Post(1);
  // The stop also drops action 3, which was already queued.
  Post(2, [this] { manager_->Stop(type_); });
  Post(3);
  manager_->Loop(type_);  // returns because the second action stops the executor
  EXPECT_THAT(log_.values(), ElementsAre(1, 2));
}

TEST_F(LoopExecutorTest, StopFromOwnActionDoesNotWaitForItself) {
  // Run and Step on this thread, the stop comes from inside an action.
  Post(1, [this] { manager_->Stop(type_); });
  Post(2);
  manager_->Run(type_);
  EXPECT_THAT(log_.values(), ElementsAre(1));
}

TEST_F(LoopExecutorTest, StoppedExecutorDropsEverything) {
  Post(1);
  manager_->Stop(type_);
  Post(2);
  EXPECT_FALSE(manager_->Step(type_));
  manager_->Run(type_);
  manager_->Loop(type_);  // returns at once
  ExecutorType subtype = type_.CreateSubtype();
  root_->Post(subtype, log_.Entry(3));
  // The subtype has the queue of its type, so it is stopped as well.
  EXPECT_FALSE(manager_->Step(subtype));
  EXPECT_THAT(log_.values(), IsEmpty());
  // Another type is unaffected.
  ExecutorType other;
  root_->Post(other, log_.Entry(4));
  EXPECT_TRUE(manager_->Step(other));
  EXPECT_THAT(log_.values(), ElementsAre(4));
}

TEST_F(LoopExecutorTest, SubtypeSharesItsTypesQueue) {
  ExecutorType subtype = type_.CreateSubtype();
  EXPECT_EQ(subtype.GetId(), type_.GetId());
  EXPECT_NE(subtype.GetSubtypeId(), type_.GetSubtypeId());
  EXPECT_TRUE(subtype.IsSameType(type_));
  // Equality compares the subtype too, while IsSameType looks at the shared type only.
  EXPECT_FALSE(subtype == type_);
  root_->Post(subtype, log_.Entry(1));
  Post(2);
  manager_->Run(type_);
  EXPECT_THAT(log_.values(), ElementsAre(1, 2));
}

TEST_F(LoopExecutorTest, EightPostersTwoDrainersLoseAndDuplicateNothing) {
  constexpr int kPosters = 8;
  constexpr int kPerPoster = 500;
  absl::Mutex mutex;
  std::vector<int> counts(kPosters * kPerPoster, 0);
  int total = 0;
  std::vector<std::thread> drainers;
  for (int i = 0; i < 2; ++i) drainers.emplace_back([this] { manager_->Loop(type_); });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        // Gives each post its own slot: poster 3 with i = 20 uses 3 x 500 + 20 = 1520.
        const int value = p * kPerPoster + i;
        // The value is copied because it is gone by the time the action runs. The mutex and the
        // counters are taken by reference and outlive the drainers, which are joined below.
        root_->Post(type_, std::make_shared<ActionFunction>([&, value] {
                      absl::MutexLock lock(&mutex);
                      ++counts[value];
                      ++total;
                    }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  {
    // Waits for all 4000 actions before the stop, since stopping drops whatever is still queued.
    // The plus sign turns the lambda into the plain function pointer that this form of Condition
    // takes.
    absl::MutexLock lock(&mutex);
    mutex.Await(absl::Condition(
        +[](int* t) { return *t == kPosters * kPerPoster; }, &total));
  }
  manager_->Stop(type_);
  for (auto& drainer : drainers) drainer.join();
  // The total alone could hide one lost and one doubled action. The count per slot cannot. It is
  // read without the lock because the drainers have ended.
  EXPECT_THAT(counts, ::testing::Each(1));
}

TEST(DefaultExecutorManagerTest, NestedPostsRunAfterTheActionOnTheSameThread) {
  auto root = std::make_shared<Component>();
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  ExecutorType type;
  // Post returns only after the action and both nested ones have run, so the checks below need no
  // waiting. The nested actions are queued rather than run inside the outer one.
  root->Post(type, std::make_shared<ActionFunction>([&] {
               order.push_back("outer begins");
               root->Post(type, std::make_shared<ActionFunction>([&] {
                            order.push_back("first");
                            threads.push_back(std::this_thread::get_id());
                          }));
               root->Post(type, std::make_shared<ActionFunction>([&] {
                            order.push_back("second");
                            threads.push_back(std::this_thread::get_id());
                          }));
               order.push_back("outer ends");
             }));
  EXPECT_THAT(order, ElementsAre("outer begins", "outer ends", "first", "second"));
  EXPECT_THAT(threads, ElementsAre(std::this_thread::get_id(), std::this_thread::get_id()));
}

TEST(ExecutorTypeTest, StandardTypesAreDistinctAndStable) {
  std::vector<int> ids = {Executors::Background().GetId(), Executors::Disk().GetId(),
                          Executors::Gui().GetId(), Executors::Network().GetId(),
                          Executors::Tracker().GetId()};
  // Sorting comes first because unique finds only neighbouring duplicates.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // The same object must come back each time, not just an equal one.
  EXPECT_EQ(&Executors::Tracker(), &Executors::Tracker());
  EXPECT_EQ(Executors::Tracker().GetSubtypeId(), 0);
}

TEST(LoopExecutorManagerTest, DestroyingTheManagerDiscardsQueuedWork) {
  auto action_owner = std::make_shared<int>(0);
  std::weak_ptr<int> watch = action_owner;
  {
    LoopExecutorManagerBehavior manager;
    ExecutorType type;
    // The action takes over the only strong reference to the integer, so the weak pointer expires
    // exactly when the action is destroyed. Nothing drains the queue before then.
    manager.PostWork(type, ActionHolder{std::make_shared<ActionFunction>(
                               [owned = std::move(action_owner)] { ++*owned; })});
    EXPECT_EQ(manager.executor_count(), 1u);
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk
