#include "base/callback.h"

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "absl/time/clock.h"
#include "base/util/callback/cancellable_closure.h"
#include "base/util/functional/to_callback.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

int global_sum = 0;
void Add(int a, int b) { global_sum += a + b; }
void AddOne(int* target) { ++*target; }

class Counter {
 public:
  void Add(int amount) { total += amount; }
  void AddTwo(int a, int b) { total += a + b; }
  virtual void Virtual(int amount) { total += amount; }
  virtual ~Counter() = default;
  int total = 0;
};

class DoublingCounter : public Counter {
 public:
  void Virtual(int amount) override { total += 2 * amount; }
};

// Counts its own destruction, to see who deletes a callback.
struct DestructionProbe {
  explicit DestructionProbe(int* deleted) : deleted(deleted) {}
  DestructionProbe(const DestructionProbe& other) : deleted(other.deleted) { copies++; }
  ~DestructionProbe() {
    if (deleted != nullptr) ++*deleted;
  }
  int* deleted;
  static int copies;
};
int DestructionProbe::copies = 0;

// Counts its live copies, to see how long a callback keeps its bound arguments.
class LiveProbe {
 public:
  explicit LiveProbe(int* live) : live_(live) { ++*live_; }
  LiveProbe(const LiveProbe& other) : live_(other.live_) { ++*live_; }
  LiveProbe& operator=(const LiveProbe&) = delete;
  ~LiveProbe() { --*live_; }
  int live() const { return *live_; }

 private:
  int* const live_;
};

// Records how many probes are alive during the run. The probe comes by reference, so the
// run itself makes no copy.
void SeeProbe(int* seen, const LiveProbe& probe) { *seen = probe.live(); }
void SeeProbeWithArgument(const LiveProbe& probe, int* seen) { *seen = probe.live(); }

TEST(CallbackTest, OneShotFunctionRunsOnceAndDeletesItself) {
  global_sum = 0;
  Closure* closure = NewCallback(&Add, 2, 3);
  EXPECT_FALSE(closure->IsRepeatable());
  closure->Run();
  EXPECT_EQ(global_sum, 5);
}

TEST(CallbackTest, PermanentCallbackRunsManyTimes) {
  int value = 0;
  Closure* closure = NewPermanentCallback(&AddOne, &value);
  EXPECT_TRUE(closure->IsRepeatable());
  closure->CheckIsRepeatable();
  closure->Run();
  closure->Run();
  EXPECT_EQ(value, 2);
  delete closure;
}

TEST(CallbackTest, MemberCallbacksAndOneArgument) {
  Counter counter;
  Closure* bound = NewCallback(&counter, &Counter::AddTwo, 1, 2);
  bound->Run();
  Callback1<int>* late = NewPermanentCallback(&counter, &Counter::Add);
  late->Run(10);
  late->Run(20);
  delete late;
  EXPECT_EQ(counter.total, 33);
}

TEST(CallbackTest, VirtualMemberResolvesThroughTheObject) {
  DoublingCounter counter;
  Counter* base = &counter;
  Callback1<int>* callback = NewCallback(base, &Counter::Virtual);
  callback->Run(5);
  EXPECT_EQ(counter.total, 10);
}

TEST(CallbackTest, FunctionWithRunTimeArgument) {
  int value = 0;
  Callback1<int*>* callback = NewCallback(&AddOne);
  callback->Run(&value);
  EXPECT_EQ(value, 1);
}

// A callback holds one copy of each bound argument from its creation until it is destroyed:
// a one-shot callback by its run, a permanent one by its owner.
TEST(CallbackTest, BoundArgumentsAreDestroyedWithTheCallback) {
  struct Made {
    std::function<void()> run;
    std::function<void()> destroy;  // empty for a one-shot callback
  };
  const std::function<Made(int* live, int* seen)> makers[] = {
      [](int* live, int* seen) {
        Closure* closure = NewCallback(&SeeProbe, seen, LiveProbe(live));
        return Made{[closure] { closure->Run(); }, nullptr};
      },
      [](int* live, int* seen) {
        Callback1<int*>* callback = NewCallback(&SeeProbeWithArgument, LiveProbe(live));
        return Made{[callback, seen] { callback->Run(seen); }, nullptr};
      },
      [](int* live, int* seen) {
        Closure* closure = NewPermanentCallback(&SeeProbe, seen, LiveProbe(live));
        return Made{[closure] { closure->Run(); }, [closure] { delete closure; }};
      },
      [](int* live, int* seen) {
        Callback1<int*>* callback =
            NewPermanentCallback(&SeeProbeWithArgument, LiveProbe(live));
        return Made{[callback, seen] { callback->Run(seen); }, [callback] { delete callback; }};
      },
  };
  for (size_t i = 0; i < std::size(makers); ++i) {
    SCOPED_TRACE(i);
    int live = 0;
    int seen = -1;
    Made made = makers[i](&live, &seen);
    const bool permanent = static_cast<bool>(made.destroy);
    EXPECT_EQ(live, 1);  // the callback's copy; the temporary has gone
    for (int run = 0; run < (permanent ? 2 : 1); ++run) {
      seen = -1;
      made.run();
      EXPECT_EQ(seen, 1);  // the copy is there for the run
      EXPECT_EQ(live, permanent ? 1 : 0);
    }
    if (permanent) made.destroy();
    EXPECT_EQ(live, 0);
  }
}

int NextNumber() {
  static int next = 0;
  return ++next;
}
std::string Join(const std::string* a, int b, std::unique_ptr<int> c) {
  return *a + std::to_string(b) + (c ? std::to_string(*c) : "null");
}

TEST(ResultCallbackTest, PermanentResultCallbacksReturnAndRunAgain) {
  std::unique_ptr<ResultCallback<int>> next(NewPermanentResultCallback(&NextNumber));
  EXPECT_TRUE(next->IsRepeatable());
  const int first = next->Run();
  EXPECT_EQ(next->Run(), first + 1);

  std::unique_ptr<ResultCallback3<std::string, const std::string*, int, std::unique_ptr<int>>>
      join(NewPermanentResultCallback(&Join));
  const std::string prefix = "p";
  EXPECT_EQ(join->Run(&prefix, 4, std::make_unique<int>(2)), "p42");
  EXPECT_EQ(join->Run(&prefix, 5, nullptr), "p5null");
}

TEST(CallbackDeathTest, OneShotIsNotRepeatable) {
  Closure* closure = NewCallback(&Add, 1, 1);
  EXPECT_DEATH(closure->CheckIsRepeatable(),
               "A Closure made with NewCallback\\(\\) is not a repeatable callback!");
  closure->Run();
}

TEST(ToCallbackTest, ConvertsOnceIntoOneShotClosure) {
  int runs = 0;
  auto result = ToCallback([&runs] { ++runs; });
  Closure* closure = result;
  ASSERT_NE(closure, nullptr);
  EXPECT_FALSE(closure->IsRepeatable());
  closure->Run();
  EXPECT_EQ(runs, 1);
  EXPECT_DEATH({ Closure* again = result; (void)again; },
               "Check failed: !bound_ Returned ToCallback object has already been converted");
}

TEST(ToCallbackTest, EmptyFunctionGivesNull) {
  Closure* closure = ToCallback(std::function<void()>());
  EXPECT_EQ(closure, nullptr);
}

TEST(ToCallbackDeathTest, NotRepeatable) {
  Closure* closure = ToCallback([] {});
  EXPECT_DEATH(closure->CheckIsRepeatable(),
               "Check failed: Permanent Callbacks generated by ToCallback are not repeatable.");
  closure->Run();
}

using util::callback::CancellableClosure;

TEST(CancellableClosureTest, RunThenUnrefRunsOnce) {
  int runs = 0;
  CancellableClosure* closure = CancellableClosure::Create(NewCallback(&AddOne, &runs));
  closure->Run();
  EXPECT_TRUE(closure->WaitUntil(absl::InfiniteFuture(), false));
  closure->Unref();
  EXPECT_EQ(runs, 1);
}

TEST(CancellableClosureTest, WaitUntilRunsPendingClosureOnWaiter) {
  int runs = 0;
  std::thread::id ran_on;
  CancellableClosure* closure = CancellableClosure::Create(NewCallback(
      +[](int* count, std::thread::id* where) {
        ++*count;
        *where = std::this_thread::get_id();
      },
      &runs, &ran_on));
  EXPECT_TRUE(closure->WaitUntil(absl::InfiniteFuture(), true));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  closure->Run();  // the scheduler's late run only drops its reference
  EXPECT_EQ(runs, 1);
  closure->Unref();
}

TEST(CancellableClosureTest, WaitTimesOutWhilePending) {
  int runs = 0;
  CancellableClosure* closure = CancellableClosure::Create(NewCallback(&AddOne, &runs));
  EXPECT_FALSE(closure->WaitUntil(absl::Now() + absl::Milliseconds(2), false));
  closure->Run();
  closure->Unref();
}

TEST(CancellableClosureTest, WaiterOnAnotherThreadWakesWhenRunEnds) {
  std::atomic<bool> entered{false}, release{false};
  struct Gate {
    std::atomic<bool>* entered;
    std::atomic<bool>* release;
  } gate{&entered, &release};
  CancellableClosure* closure = CancellableClosure::Create(NewCallback(
      +[](Gate* g) {
        *g->entered = true;
        hang_guard::AwaitTrue([&] { return g->release->load(); }, R"(*g->release)");
      },
      &gate));
  std::thread runner([closure] { closure->Run(); });
  hang_guard::AwaitTrue([&] { return entered.load(); }, R"(entered)");
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    // Running on the other thread: this waits instead of running it a second time.
    EXPECT_TRUE(closure->WaitUntil(absl::InfiniteFuture(), true));
    finished = true;
  });
  EXPECT_FALSE(finished.load());
  release = true;
  runner.join();
  waiter.join();
  EXPECT_TRUE(finished.load());
  closure->Unref();
}

TEST(CancellableClosureTest, DroppingBothReferencesUnrunDestroysWithoutRunning) {
  int runs = 0;
  int deleted = 0;
  DestructionProbe probe(&deleted);
  CancellableClosure* closure = CancellableClosure::Create(NewCallback(
      +[](int* count, DestructionProbe) { ++*count; }, &runs, probe));
  const int before = deleted;
  closure->Unref();
  closure->Unref();
  EXPECT_EQ(runs, 0);
  EXPECT_GT(deleted, before);
}

TEST(CancellableClosureTest, CarriesTheWrappedClosuresContext) {
  base_internal::ThreadContext::Current()->set_label("wrapped");
  Closure* inner = NewCallback(&AddOne, &global_sum);
  base_internal::ThreadContext::Current()->set_label(nullptr);
  CancellableClosure* closure = CancellableClosure::Create(inner);
  EXPECT_STREQ(closure->context().label(), "wrapped");
  closure->Run();
  closure->Unref();
}

TEST(CancellableClosureDeathTest, NotRepeatableAndNoWaitAfterLastUnref) {
  CancellableClosure* closure = CancellableClosure::Create(NewCallback(&Add, 0, 0));
  EXPECT_DEATH(closure->CheckIsRepeatable(), "cancellable_closure.cc");
  closure->Run();
  closure->Unref();
}

}  // namespace
