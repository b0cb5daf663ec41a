#include "base/thread_local.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Counts live copies; each copy remembers how many copies existed before it.
struct Counted {
  explicit Counted(std::atomic<int>* live) : live(live) { ++*live; }
  Counted(const Counted& other) : live(other.live), value(other.value) { ++*live; }
  ~Counted() { --*live; }
  std::atomic<int>* live;
  int value = 0;
};

TEST(ThreadLocalTest, EachThreadGetsItsOwnCopyOfThePrototype) {
  std::atomic<int> live{0};
  {
    Counted prototype(&live);
    prototype.value = 7;
    auto local = std::make_unique<ThreadLocal<Counted>>(prototype);
    EXPECT_EQ(live, 2);  // the argument and the stored prototype
    Counted* mine = local->Get();
    EXPECT_EQ(mine->value, 7);
    EXPECT_EQ(local->Get(), mine);  // one instance per thread
    mine->value = 1;
    std::vector<Counted*> others(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        others[i] = local->Get();
        EXPECT_EQ(others[i]->value, 7);  // a copy of the prototype, not of another thread's
      });
    }
    for (std::thread& t : threads) t.join();
    for (Counted* other : others) EXPECT_NE(other, mine);
    local.reset();
    EXPECT_EQ(live, 1);  // every copy and the prototype are gone; the argument remains
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
