// Hang guards for the waits of tests: a test that waits for something to happen (a log
// line, a flag another thread sets, a future, a condition variable) waits at most
// kHangGuard; past that the test fails with a message that names what it waited for,
// instead of spinning or blocking until CTest's timeout.
//
// On a timeout the message goes to standard error and the process aborts, which fails the
// test case (CTest runs each in a process of its own): the code after a wait relies on what
// it waited for and could hang or crash without it. Free of GoogleTest, so test fixtures
// that benchmarks share may use it too. Any thread may wait; the test thread and helper
// threads alike.
#ifndef TESTING_HANG_GUARD_H_
#define TESTING_HANG_GUARD_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace hang_guard {

// Long enough for any wait of a healthy test, on a loaded machine and under the sanitizers.
inline constexpr std::chrono::seconds kHangGuard{60};

// Ends the test: `what` did not happen within `guard`.
[[noreturn]] inline void FailHung(const std::string& what, std::chrono::milliseconds guard) {
  const std::string message = "hang guard: gave up after " + std::to_string(guard.count()) +
                              " ms waiting for " + what;
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::abort();
}

// Polls `done` until it returns true. The first polls only yield (most waits end within
// microseconds); later ones sleep a little, so a wait that lasts burns no CPU.
template <typename Done>
void AwaitTrue(Done&& done, const std::string& what,
               std::chrono::milliseconds guard = kHangGuard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  for (int polls = 0; !done(); ++polls) {
    if (std::chrono::steady_clock::now() >= deadline) FailHung(what, guard);
    if (polls < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

// Waits on `cv` (with `lock` held on its mutex) until `done` holds, as cv.wait(lock, done).
template <typename Done>
void AwaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done&& done,
             const std::string& what, std::chrono::milliseconds guard = kHangGuard) {
  if (!cv.wait_for(lock, guard, std::forward<Done>(done))) FailHung(what, guard);
}

// Waits until `future` is ready; the caller then reads it with get().
template <typename Future>
void AwaitReady(const Future& future, const std::string& what,
                std::chrono::milliseconds guard = kHangGuard) {
  if (future.wait_for(guard) != std::future_status::ready) FailHung(what, guard);
}

// The value of `future` once it is ready, as future.get().
template <typename T>
T AwaitValue(std::future<T> future, const std::string& what,
             std::chrono::milliseconds guard = kHangGuard) {
  AwaitReady(future, what, guard);
  return future.get();
}

}  // namespace hang_guard

#endif  // TESTING_HANG_GUARD_H_
