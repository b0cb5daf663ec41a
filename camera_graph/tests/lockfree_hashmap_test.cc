/*
 * Checks when the map's bucket array grows, that growth leaves values at their addresses, that
 * each value is destroyed once, and that threads racing to insert the same keys end up sharing one
 * value per key.
 */
#include "camera_graph/util/gtl/lockfree_hashmap.h"

#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace util {
namespace gtl {
namespace {

// Counts live values, to see that the map frees each entry once.
struct Counted {
  Counted() { ++live; }
  ~Counted() { --live; }
  // A plain int, not atomic, so it suits only tests that insert from a single thread.
  static inline int live = 0;
  int value = 0;
};

TEST(LockFreeHashMapTest, GrowsFromFourToEightBucketsBeforeTheFourthInsert) {
  LockFreeHashMap<int, int> map;
  EXPECT_EQ(map.bucket_count(), 4u);
  for (int key = 1; key <= 3; ++key) map.FindOrInsert(key) = key * 10;
  EXPECT_EQ(map.bucket_count(), 4u);  // 2 < 2.8 before the third insert
  // This insert finds 3 entries, which is past 2.8, so the buckets double from 4 to 8 first.
  map.FindOrInsert(4) = 40;
  EXPECT_EQ(map.bucket_count(), 8u);
  EXPECT_EQ(map.size(), 4u);
  for (int key = 1; key <= 4; ++key) {
    ASSERT_NE(map.Find(key), nullptr);
    EXPECT_EQ(*map.Find(key), key * 10);
  }
  EXPECT_EQ(map.Find(5), nullptr);
}

TEST(LockFreeHashMapTest, ValuesStayInPlaceAcrossGrowthAndAreFreedOnce) {
  {
    LockFreeHashMap<int, Counted> map;
    std::vector<Counted*> addresses;
    for (int key = 0; key < 40; ++key) {
      Counted& value = map.FindOrInsert(key * 4);  // keys that share buckets
      value.value = key;
      addresses.push_back(&value);
    }
    // At the same ratio 32 buckets take up to 22.4 entries and 64 take up to 44.8, so 40 values
    // need at least 64.
    EXPECT_GE(map.bucket_count(), 64u);
    for (int key = 0; key < 40; ++key) {
      EXPECT_EQ(map.Find(key * 4), addresses[key]);
      EXPECT_EQ(map.Find(key * 4)->value, key);
    }
    // Counted while the map still lives; the block's end then destroys it, and the count must drop
    // to 0.
    EXPECT_EQ(Counted::live, 40);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(LockFreeHashMapTest, EightThreadsInsertingTheSameHundredKeysMakeOneValueEach) {
  LockFreeHashMap<int, int> map;
  constexpr int kThreads = 8;
  constexpr int kKeys = 100;
  // Sized before the threads start; each thread writes only its own row, so no lock is needed, and
  // the rows are read after the joins.
  std::vector<std::vector<int*>> seen(kThreads, std::vector<int*>(kKeys));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        // 37 shares no factor with 100, so i from 0 to 99 meets each key once. Thread 1 goes 11,
        // 48, 85, 22 and so on.
        const int key = (i * 37 + t * 11) % kKeys;  // each thread its own order
        seen[t][key] = &map.FindOrInsert(key);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(map.size(), static_cast<size_t>(kKeys));
  for (int key = 0; key < kKeys; ++key) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][key], seen[0][key]) << key;
    EXPECT_EQ(map.Find(key), seen[0][key]);
  }
}

}  // namespace
}  // namespace gtl
}  // namespace util
