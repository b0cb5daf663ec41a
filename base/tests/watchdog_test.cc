#include "base/thread/watchdog.h"

#include <atomic>
#include <memory>
#include <thread>

#include "absl/synchronization/notification.h"
#include "base/thread/thread.h"
#include "base/thread/threadpool.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

// Watchdog time in this binary: a counter of milliseconds that the tests advance.
std::atomic<int64_t> fake_ms{1000000};
int64_t FakeTicks() { return fake_ms.load(); }

const bool fake_clock_installed = [] {
  WatchDog::SetClockForTesting(WatchDog::Clock{&FakeTicks, 1000.0});
  return true;
}();

void Advance(int64_t ms) { fake_ms += ms; }

struct Fired {
  std::atomic<int> count{0};
  std::atomic<WatchDog*> last{nullptr};
};

void CountFiring(Fired* fired, WatchDog* dog) {
  fired->count++;
  fired->last = dog;
}

std::shared_ptr<Callback1<WatchDog*>> Counting(Fired* fired) {
  return std::shared_ptr<Callback1<WatchDog*>>(NewPermanentCallback(&CountFiring, fired));
}

TEST(WatchDogTest, RegularAliveNeverExpires) {
  Fired fired;
  WatchDog dog("regular", 1);
  dog.SetCallback(Counting(&fired));
  WatchDog other("checker", 1);
  for (int i = 0; i < 50; ++i) {
    Advance(100);
    dog.Alive();
    other.Alive();
  }
  EXPECT_EQ(fired.count.load(), 0);
}

TEST(WatchDogTest, HungDogIsFoundByAnotherDogsAliveOncePerTimeout) {
  Fired fired;
  WatchDog hung("hung", 1);
  hung.SetCallback(Counting(&fired));
  WatchDog busy("busy", 5);
  busy.Alive();
  hung.Alive();
  // A lone hung dog is not found while nobody calls Alive.
  Advance(1500);
  EXPECT_EQ(fired.count.load(), 0);
  busy.Alive();  // checks: hung is past its deadline
  EXPECT_EQ(fired.count.load(), 1);
  EXPECT_EQ(fired.last.load(), &hung);
  // Re-armed: not again until another timeout passed.
  Advance(500);
  busy.Alive();
  EXPECT_EQ(fired.count.load(), 1);
  Advance(1100);
  busy.Alive();
  EXPECT_EQ(fired.count.load(), 2);
}

TEST(WatchDogTest, IdleDogIsNeverReported) {
  Fired fired;
  WatchDog idle("idle", 1);
  idle.SetCallback(Counting(&fired));
  idle.SetIdle();
  WatchDog busy("busy", 10);
  for (int i = 0; i < 5; ++i) {
    Advance(2000);
    busy.Alive();
  }
  EXPECT_EQ(fired.count.load(), 0);
  idle.Alive();  // ends the idle time and re-arms
  Advance(1100);
  busy.Alive();
  EXPECT_EQ(fired.count.load(), 1);
}

TEST(WatchDogTest, DestructionOfOneDogKeepsTheOthers) {
  Fired fired;
  auto first = std::make_unique<WatchDog>("first", 1);
  WatchDog second("second", 1);
  second.SetCallback(Counting(&fired));
  WatchDog third("third", 10);
  first.reset();
  second.Alive();
  third.Alive();
  Advance(1500);
  third.Alive();
  EXPECT_EQ(fired.count.load(), 1);
  EXPECT_EQ(fired.last.load(), &second);
}

TEST(WatchDogTest, PoolWorkersGetDogsThatStayQuietWhileIdle) {
  Fired fired;
  absl::Notification ran;
  {
    ThreadPool pool(2);
    pool.SetWatchDogTimeout(1);
    pool.SetWatchDogCallback(NewPermanentCallback(&CountFiring, &fired));
    EXPECT_EQ(pool.watchdog_timeout(), 1);
    pool.StartWorkers();
    // Time passes while the workers wait for work: idle dogs are never reported. (A worker
    // still starting has a dog that is not idle yet; the jump would rightly expire it.)
    hang_guard::AwaitTrue([&] { return pool.IdleWorkersForTesting() >= 2; },
                            R"(pool.IdleWorkersForTesting() >= 2)");
    Advance(5000);
    pool.Schedule([&ran] { ran.Notify(); });
    hang_guard::AwaitTrue([&] { return ran.HasBeenNotified(); }, "the scheduled closure to run");
    pool.Schedule([] {});
  }
  EXPECT_EQ(fired.count.load(), 0);
}

TEST(WatchDogDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(WatchDog dog("zero", 0), "Check failed: timeout_sec >= 1");
  EXPECT_DEATH(
      {
        WatchDog dog("oneshot", 1);
        dog.SetCallback(std::shared_ptr<Callback1<WatchDog*>>(NewCallback(&CountFiring,
                                                                          static_cast<Fired*>(nullptr))));
      },
      "callback should be NULL or repeatable");
}

TEST(WatchDogDeathTest, ExpiryWithoutCallbackReportsAndAborts) {
  EXPECT_DEATH(
      {
        WatchDog hung("lonely", 1);
        hung.Alive();
        WatchDog checker("checker", 100);
        checker.Alive();
        Advance(3000);
        checker.Alive();
      },
      "Watchdog: lonely \\(pthread id: [0-9a-f]+, tid: [0-9]+\\) expired; Thread id [0-9]+ last "
      "called Alive\\(\\) 3s ago \\([0-9]{2}:[0-9]{2}:[0-9]{2}\\) timeout is 1");
}

}  // namespace
