/*
 * Checks a blocking queue of closure pointers for order, capacity, waking of waiters and loss of
 * items under contention. The pointers are made-up addresses that are compared and summed but not
 * dereferenced. Tests that need another thread to be inside Get poll the queue's own state through
 * hang_guard rather than sleeping, then join the threads before reading final results.
 */
#include "base/thread/pcqueue.h"

#include <atomic>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

// Distinct closure pointers; never run.
Closure* Item(int n) { return reinterpret_cast<Closure*>(static_cast<uintptr_t>(0x1000 + n * 16)); }

TEST(ProducerConsumerQueueTest, FifoOrder) {
  ProducerConsumerQueue queue(10);
  for (int i = 0; i < 5; ++i) queue.Put(Item(i));
  EXPECT_EQ(queue.count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.Get(), Item(i));
  EXPECT_EQ(queue.count(), 0);
}

TEST(ProducerConsumerQueueTest, CapacityOne) {
  ProducerConsumerQueue queue(1);
  queue.Put(Item(0));
  EXPECT_FALSE(queue.TryPut(Item(1)));
  std::atomic<bool> second_put_done{false};
  std::thread producer([&] {
    queue.Put(Item(1));
    second_put_done = true;
  });
  // Gives the producer up to 1000 chances to get past the full queue. This cannot prove that it is
  // blocked, but it lets a Put that ignores the capacity show itself.
  for (int i = 0; i < 1000 && !second_put_done; ++i) std::this_thread::yield();
  EXPECT_FALSE(second_put_done.load());
  // Taking the item frees the only place, which lets the blocked Put finish; without it the join
  // below would wait forever.
  EXPECT_EQ(queue.Get(), Item(0));
  producer.join();
  EXPECT_TRUE(second_put_done.load());
  queue.PutIgnoringCapacity(Item(2));
  EXPECT_EQ(queue.count(), 2);
  EXPECT_EQ(queue.Get(), Item(1));
  EXPECT_EQ(queue.Get(), Item(2));
}

TEST(ProducerConsumerQueueTest, TryPutToWaiterNeedsAnIdleConsumer) {
  ProducerConsumerQueue queue(10);
  EXPECT_FALSE(queue.TryPutToWaiter(Item(0)));
  std::atomic<Closure*> got{nullptr};
  std::thread consumer([&] { got = queue.Get(); });
  // Polling is needed because the consumer may not have reached Get yet. The first call that
  // returns true has already handed over the item, so the predicate must not be run again after
  // success.
  hang_guard::AwaitTrue([&] { return queue.TryPutToWaiter(Item(3)); },
                          R"(queue.TryPutToWaiter(Item(3)))");
  consumer.join();
  EXPECT_EQ(got.load(), Item(3));
}

TEST(ProducerConsumerQueueTest, NullItemsAreLegal) {
  ProducerConsumerQueue queue(2);
  queue.Put(nullptr);
  EXPECT_EQ(queue.count(), 1);
  EXPECT_EQ(queue.Get(), nullptr);
}

TEST(ProducerConsumerQueueTest, UnboundedNeverBlocks) {
  ProducerConsumerQueue queue(ProducerConsumerQueue::kUnbounded);
  for (int i = 0; i < 5000; ++i) queue.Put(Item(i));
  EXPECT_TRUE(queue.TryPut(Item(0)));
  EXPECT_EQ(queue.count(), 5001);
}

// Waiting consumers are woken last in, first out.
TEST(ProducerConsumerQueueTest, MostRecentWaiterIsWokenFirst) {
  ProducerConsumerQueue queue(10);
  absl::Mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> consumers;
  // Start A, B, C one after the other, each only once the previous one waits.
  for (int id = 0; id < 3; ++id) {
    consumers.emplace_back([&, id] {
      Closure* item = queue.Get();
      absl::MutexLock lock(&mutex);
      // Packs item and consumer into one number, item * 10 + id: item 1 taken by consumer 1 is
      // recorded as 11.
      order.push_back(static_cast<int>((reinterpret_cast<uintptr_t>(item) - 0x1000) / 16) * 10 +
                      id);
    });
    // Inside Get with an empty queue means waiting on its own condition variable.
    hang_guard::AwaitTrue([&] { return queue.waiting_consumers() > id; },
                            R"(queue.waiting_consumers() > id)");
  }
  for (int i = 0; i < 3; ++i) {
    queue.Put(Item(i));
    // Wait until someone took it, so each put wakes exactly one consumer in turn.
    hang_guard::AwaitTrue([&] { return queue.count() <= 0; }, R"(queue.count() <= 0)");
    // An empty queue only shows that the item was taken. Waiting for the entry in `order` as well
    // keeps the next consumer from recording its result first.
    while (true) {
      absl::MutexLock lock(&mutex);
      if (static_cast<int>(order.size()) == i + 1) break;
    }
  }
  for (auto& consumer : consumers) consumer.join();
  // Item 0 went to C (id 2), item 1 to B, item 2 to A.
  EXPECT_EQ(order, (std::vector<int>{2, 11, 20}));
}

TEST(ProducerConsumerQueueTest, ManyProducersAndConsumersLoseNothing) {
  ProducerConsumerQueue queue(8);
  constexpr int kPerProducer = 2000;
  std::atomic<long> sum{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      while (true) {
        Closure* item = queue.Get();
        if (item == nullptr) return;
        sum += static_cast<long>(reinterpret_cast<uintptr_t>(item));
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) queue.Put(Item(1));
    });
  }
  for (auto& producer : producers) producer.join();
  // One null per consumer tells it to stop. They go in after the producers have been joined, so in
  // a first-in, first-out queue they come behind all 6000 real items.
  for (int c = 0; c < 3; ++c) queue.Put(nullptr);
  for (auto& t : threads) t.join();
  EXPECT_EQ(sum.load(), 3L * kPerProducer * static_cast<long>(reinterpret_cast<uintptr_t>(Item(1))));
}

TEST(ProducerConsumerQueueDeathTest, CapacityMustBePositive) {
  EXPECT_DEATH(ProducerConsumerQueue queue(0), "Check failed: n > 0");
}

}  // namespace
