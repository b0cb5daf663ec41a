#include "base/thread/watchdog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

// The watched thread's first Alive() takes its ids while a checking thread reads them: the
// callback of a dog that expired before its thread ever reported starts that thread, lets it
// report for the first time and reads the dog's kernel id. The two threads are ordered by
// nothing but the dog's registry (the flag between them is relaxed), so under
// ThreadSanitizer an id written outside the registry's lock is reported here.
struct FirstAliveRace {
  WatchDog* watched = nullptr;
  std::thread watched_thread;
  std::atomic<bool> first_alive_done{false};
  std::atomic<pid_t> watched_tid{0};
  std::atomic<pid_t> seen{0};
  std::atomic<int> fired{0};
};

void StartWatchedThreadAndReadItsId(FirstAliveRace* race, WatchDog* dog) {
  if (race->fired++ != 0) return;
  race->watched_thread = std::thread([race] {
    race->watched_tid = static_cast<pid_t>(syscall(SYS_gettid));
    race->watched->Alive();
    race->first_alive_done.store(true, std::memory_order_relaxed);
  });
  hang_guard::AwaitTrue([race] { return race->first_alive_done.load(std::memory_order_relaxed); },
                        "the watched thread's first Alive()");
  race->seen = dog->kernel_thread_id();
}

TEST(WatchDogTest, FirstAliveOnTheWatchedThreadIsOrderedWithACheckingThread) {
  FirstAliveRace race;
  WatchDog watched("watched", 1);  // bound to this thread until its own thread reports
  race.watched = &watched;
  watched.SetCallback(std::shared_ptr<Callback1<WatchDog*>>(
      NewPermanentCallback(&StartWatchedThreadAndReadItsId, &race)));
  WatchDog checker("checker", 100);
  checker.Alive();
  Advance(1500);
  std::thread checking([&checker] { checker.Alive(); });  // finds `watched` expired
  checking.join();
  race.watched_thread.join();
  EXPECT_EQ(race.fired.load(), 1);
  EXPECT_EQ(race.seen.load(), race.watched_tid.load());  // rebound to its own thread
}

// Dogs made at once on several threads (a pool's workers make theirs as they start) while
// the clock's rate is still to be calibrated: the rate is taken once for all of them. Under
// ThreadSanitizer a rate stored outside the registry's lock is reported here (the child
// then exits with the sanitizer's code). In a child process: the first dog of a process
// also fixes its check interval, which the other tests need in fake milliseconds.
void MakeDogsOnTwoThreadsWhileUncalibrated() {
  WatchDog::SetClockForTesting(WatchDog::Clock{&FakeTicks, 0});  // 0: calibrate on first use
  std::atomic<int> made{0};
  auto make_dog = [&made] {
    WatchDog dog("concurrent", 60);
    ++made;
  };
  std::thread first(make_dog);
  std::thread second(make_dog);
  first.join();
  second.join();
  fprintf(stderr, "made %d dogs\n", made.load());
  _exit(made.load() == 2 ? 0 : 1);
}

TEST(WatchDogDeathTest, DogsMadeOnSeveralThreadsAtOnceShareOneCalibration) {
  EXPECT_EXIT(MakeDogsOnTwoThreadsWhileUncalibrated(), ::testing::ExitedWithCode(0),
              "made 2 dogs");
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
