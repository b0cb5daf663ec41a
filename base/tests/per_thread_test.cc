/*
 * Tests per-thread storage at three levels: raw pointer slots, slots that create an object for
 * each thread, and the context that travels with closures. Most cases start a thread, let it store
 * something and join it, because destructors run at thread end and their counts are final only
 * after the join. Slots and the current context of the main thread outlive a single test, so tests
 * put back null before their locals go away.
 */
#include "base/per_thread.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/callback.h"
#include "base/thread_context.h"
#include "base/thread_local_slot.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace base_internal {
namespace {

void NoDestructor(void*, bool) {}

TEST(PerThreadTest, SlotsAreSeparatePerThread) {
  static PerThreadKey key{0};
  PerThread::AllocateKey(&key, &NoDestructor);
  // 0 means that no slot is assigned yet; AllocateKey replaces it with a nonzero multiple of the
  // pointer size.
  EXPECT_NE(key.load(), 0);
  EXPECT_EQ(key.load() % static_cast<intptr_t>(sizeof(void*)), 0);
  int here = 1;
  PerThread::Set(&key, &here);
  // Starts out non-null so that the null seen later must come from Get in the other thread.
  void* seen_there = &here;
  std::thread other([&] { seen_there = PerThread::Get(&key); });
  other.join();
  EXPECT_EQ(seen_there, nullptr);
  EXPECT_EQ(PerThread::Get(&key), &here);
  // The main thread lives on after this test, so its slot must not keep pointing at the local
  // `here`.
  PerThread::Set(&key, nullptr);
}

TEST(PerThreadTest, AllocatingTwiceKeepsTheSlot) {
  static PerThreadKey key{0};
  PerThread::AllocateKey(&key, &NoDestructor);
  const intptr_t first = key.load();
  PerThread::AllocateKey(&key, &NoDestructor);
  EXPECT_EQ(key.load(), first);
}

// Destructors: one slot's destructor stores into another slot, which is destroyed in the
// next pass.
PerThreadKey first_key{0};
PerThreadKey second_key{0};
std::atomic<int> second_destroyed{0};
std::atomic<int> first_destroyed{0};
int second_value = 2;

void DestroySecond(void*, bool) { second_destroyed++; }
void DestroyFirstAndRefill(void*, bool) {
  first_destroyed++;
  // The worker itself never fills the second slot. Its destructor can therefore run only if thread
  // exit looks at the slots again after this store.
  PerThread::Set(&second_key, &second_value);
}

TEST(PerThreadTest, DestructorThatRefillsAnotherSlotGetsNextPass) {
  PerThread::AllocateKey(&first_key, &DestroyFirstAndRefill);
  PerThread::AllocateKey(&second_key, &DestroySecond);
  int first_value = 1;
  std::thread worker([&] { PerThread::Set(&first_key, &first_value); });
  worker.join();
  EXPECT_EQ(first_destroyed.load(), 1);
  EXPECT_EQ(second_destroyed.load(), 1);
}

// A destructor that always refills its own slot stops after four passes.
PerThreadKey stubborn_key{0};
std::atomic<int> stubborn_runs{0};
int stubborn_value = 0;
void Stubborn(void*, bool) {
  stubborn_runs++;
  // Refilling on every run would keep thread exit going forever without a limit on the passes; the
  // value stored by the fourth run is simply left behind.
  PerThread::Set(&stubborn_key, &stubborn_value);
}

TEST(PerThreadTest, AtMostFourPasses) {
  PerThread::AllocateKey(&stubborn_key, &Stubborn);
  std::thread worker([] { PerThread::Set(&stubborn_key, &stubborn_value); });
  worker.join();
  EXPECT_EQ(stubborn_runs.load(), 4);
}

TEST(PerThreadTest, ManyThreadsSeeTheirOwnValues) {
  static PerThreadKey key{0};
  PerThread::AllocateKey(&key, &NoDestructor);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      int mine = i;
      PerThread::Set(&key, &mine);
      for (int j = 0; j < 10000; ++j) {
        if (PerThread::Get(&key) != &mine) mismatches++;
      }
      PerThread::Set(&key, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(PerThreadDeathTest, RunningOutOfSlotsIsFatal) {
  EXPECT_DEATH(
      {
        static PerThreadKey keys[PerThread::kPerThreadSlots + 1];
        for (auto& key : keys) PerThread::AllocateKey(&key, &NoDestructor);
      },
      "too many PerThread keys in use");
}

TEST(PerThreadTest, SlotCountOfThisBuild) {
#if defined(BASE_FILESYNC_BUILD) || defined(BASE_ACTIONS_BUILD)
  EXPECT_EQ(PerThread::kPerThreadSlots, 64);
#else
  EXPECT_EQ(PerThread::kPerThreadSlots, 512);
#endif
}

#if defined(BASE_FILESYNC_BUILD)
TEST(PerThreadTest, ExitCallbacksRunWithTheirArgument) {
  std::atomic<int> sum{0};
  std::thread worker([&] {
    PerThread::AddExitCallback([](void* arg) { (*static_cast<std::atomic<int>*>(arg)) += 1; },
                               &sum);
    PerThread::AddExitCallback([](void* arg) { (*static_cast<std::atomic<int>*>(arg)) += 10; },
                               &sum);
  });
  worker.join();
  // 1 + 10 shows that both callbacks ran exactly once with their argument; the sum does not depend
  // on their order.
  EXPECT_EQ(sum.load(), 11);
}
#endif

// Adds one to a shared counter when destroyed, which makes both a leak and a double release
// visible. The counter is borrowed and must outlive the instance.
class CountingInstance : public ThreadLocalSlot::Instance {
 public:
  explicit CountingInstance(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~CountingInstance() override { (*destroyed_)++; }

 private:
  std::atomic<int>* destroyed_;
};

class CountingFactory : public ThreadLocalSlot::Factory {
 public:
  CountingFactory(std::atomic<int>* made, std::atomic<int>* destroyed)
      : made_(made), destroyed_(destroyed) {}
  // Called when a thread first asks the slot for its instance. The slot takes over the returned
  // object and releases it at thread end or when the slot itself is destroyed.
  ThreadLocalSlot::Instance* New() override {
    (*made_)++;
    return new CountingInstance(destroyed_);
  }

 private:
  std::atomic<int>* made_;
  std::atomic<int>* destroyed_;
};

TEST(ThreadLocalSlotTest, OneInstancePerThreadReleasedAtThreadEnd) {
  // Declared before the slot so that they are destroyed after it: releasing the main thread's
  // instance still writes to `destroyed`.
  std::atomic<int> made{0}, destroyed{0};
  ThreadLocalSlot slot(std::make_unique<CountingFactory>(&made, &destroyed));
  ThreadLocalSlot::Instance* mine = slot.Get();
  EXPECT_EQ(slot.Get(), mine);
  std::thread worker([&] {
    EXPECT_NE(slot.Get(), mine);
    // The repeated Get must return the existing instance; if it made another, `made` would reach
    // 3.
    slot.Get();
  });
  worker.join();
  EXPECT_EQ(made.load(), 2);
  EXPECT_EQ(destroyed.load(), 1);  // the worker's
}

TEST(ThreadLocalSlotTest, DestroyingTheSlotReleasesEveryThreadsInstanceAndReusesId) {
  std::atomic<int> made{0}, destroyed{0};
  auto slot = std::make_unique<ThreadLocalSlot>(
      std::make_unique<CountingFactory>(&made, &destroyed));
  const int id = slot->id();
  std::atomic<bool> got{false}, release{false};
  std::thread worker([&] {
    slot->Get();
    got = true;
    hang_guard::AwaitTrue([&] { return release.load(); }, R"(release)");
  });
  // The worker must have finished with `slot` before it is reset below, yet still be running, so
  // that the reset has another live thread's instance to release.
  hang_guard::AwaitTrue([&] { return got.load(); }, R"(got)");
  slot->Get();
  slot.reset();
  EXPECT_EQ(destroyed.load(), 2);
  release = true;
  worker.join();
  EXPECT_EQ(destroyed.load(), 2);  // nothing twice at thread end
  // The id freed by the reset is handed out again, so a new slot can take the same number as a
  // destroyed one.
  ThreadLocalSlot again(std::make_unique<CountingFactory>(&made, &destroyed));
  EXPECT_EQ(again.id(), id);
}

TEST(ThreadContextTest, InheritCopiesAndEmptyStartsClean) {
  ThreadContext* current = ThreadContext::Current();
  EXPECT_EQ(current, ThreadContext::Current());
  EXPECT_EQ(current->deadline(), absl::InfiniteFuture());
  current->set_label("busy");
  // The constructor argument decides the starting state: true copies the current thread's context,
  // false begins with no label.
  ThreadContext inherited(true);
  EXPECT_STREQ(inherited.label(), "busy");
  ThreadContext empty(false);
  EXPECT_EQ(empty.label(), nullptr);
  current->set_label(nullptr);
}

TEST(ThreadContextTest, ScopedInstallationSwapsBack) {
  ThreadContext carried(false);
  carried.set_label("carried");
  carried.set_deadline(absl::UnixEpoch() + absl::Seconds(5));
  ThreadContext::Current()->set_label("own");
  {
    // Installs the contents of `carried` for this block only. On leaving it both sides are back as
    // they were: the thread has "own" again and `carried` keeps its label.
    ScopedThreadContext scoped(carried);
    EXPECT_STREQ(ThreadContext::Current()->label(), "carried");
    EXPECT_EQ(ThreadContext::Current()->deadline(), absl::UnixEpoch() + absl::Seconds(5));
  }
  EXPECT_STREQ(ThreadContext::Current()->label(), "own");
  EXPECT_STREQ(carried.label(), "carried");
  ThreadContext::Current()->set_label(nullptr);
}

class Tracked : public ThreadContextObject {
 public:
  explicit Tracked(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { (*destroyed_)++; }

 private:
  std::atomic<int>* destroyed_;
};

TEST(ThreadContextTest, SharedObjectLivesWhileAnyCopyHoldsIt) {
  std::atomic<int> destroyed{0};
  {
    ThreadContext original(false);
    original.set_shared_object(std::make_shared<Tracked>(&destroyed));
    ThreadContext copy = original;
    // The copy shares the object, so dropping the original's reference destroys nothing. The one
    // destruction comes at the closing brace, when the copy goes away.
    original.set_shared_object(nullptr);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ThreadContextTest, ClosureCarriesCreatorsContextToAnotherThread) {
  ThreadContext::Current()->set_label("creator");
  std::string seen_during;
  // The context is captured here, when the closure is made, so clearing the label afterwards does
  // not affect it. The unary plus turns the lambda into a plain function pointer.
  Closure* closure = NewCallback(+[](std::string* seen) {
    const char* label = ThreadContext::Current()->label();
    *seen = label != nullptr ? label : "";
  }, &seen_during);
  ThreadContext::Current()->set_label(nullptr);
  std::string seen_after = "unset";
  std::thread runner([&] {
    ThreadContext::Current()->set_label("runner");
    // Run puts the creator's context in place for the duration of the call and then restores the
    // runner's own, which the label read on the next line confirms.
    closure->Run();
    seen_after = ThreadContext::Current()->label();
  });
  runner.join();
  EXPECT_EQ(seen_during, "creator");
  EXPECT_EQ(seen_after, "runner");
}

}  // namespace
}  // namespace base_internal
