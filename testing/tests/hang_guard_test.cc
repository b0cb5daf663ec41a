/*
 * Exercises three waits of hang_guard both ways: a helper thread makes the awaited things happen,
 * and death tests with a 30 ms bound check the message of a wait that gives up. The success case
 * awaits the flag, the ready state and the promise in the order the helper sets them.
 */
#include "testing/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(HangGuardTest, ReturnsOnceTheAwaitedThingHappens) {
  std::atomic<bool> flag{false};
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::promise<int> promise;
  std::thread setter([&] {
    // The pause makes it likely that the first wait starts with the flag still false, so that it
    // really has to wait.
    std::this_thread::sleep_for(milliseconds(20));
    flag = true;
    {
      std::lock_guard<std::mutex> lock(mu);
      ready = true;
    }
    cv.notify_all();
    promise.set_value(7);
  });
  hang_guard::AwaitTrue([&] { return flag.load(); }, "the flag");
  {
    std::unique_lock<std::mutex> lock(mu);
    hang_guard::AwaitOn(cv, lock, [&] { return ready; }, "the ready state");
  }
  std::future<int> future = promise.get_future();
  hang_guard::AwaitReady(future, "the value");
  EXPECT_EQ(future.get(), 7);
  // The thread uses this function's locals by reference, and destroying it unjoined would call
  // std::terminate.
  setter.join();
}

TEST(HangGuardDeathTest, EachWaitFailsNamingWhatNeverHappened) {
  EXPECT_DEATH(hang_guard::AwaitTrue([] { return false; }, "the log line", milliseconds(30)),
               "hang guard: gave up after 30 ms waiting for the log line");
  EXPECT_DEATH(
      {
        std::mutex mu;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(mu);
        hang_guard::AwaitOn(cv, lock, [] { return false; }, "the consumer", milliseconds(30));
      },
      "hang guard: gave up after 30 ms waiting for the consumer");
  EXPECT_DEATH(
      {
        std::promise<void> never;
        hang_guard::AwaitReady(never.get_future(), "the reply", milliseconds(30));
      },
      "hang guard: gave up after 30 ms waiting for the reply");
}

}  // namespace
