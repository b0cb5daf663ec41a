#include "actions/builder/util/gtl/lockfree_hashmap.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/builder/util/hash/string_hash.h"
#include "gtest/gtest.h"

namespace gtl {
namespace {

struct AliasHash {
  uint32_t operator()(absl::string_view key) const { return util::RegistryKeyHash(key); }
};
// Few distinct hashes: long chains, and nodes that must be relinked through indirection
// nodes when the array grows.
struct CollidingHash {
  uint32_t operator()(absl::string_view key) const {
    return key.empty() ? 0 : static_cast<unsigned char>(key.back()) % 3;
  }
};

using Map = LockFreeHashMap<int, AliasHash>;

std::string Key(int i) { return "key_" + std::to_string(i); }

TEST(LockFreeHashMapTest, FourthInsertDoublesFourBucketsToEight) {
  Map map;
  EXPECT_EQ(map.bucket_count(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(map.insert(Key(i), int{i}).second);
  EXPECT_EQ(map.bucket_count(), 4u);  // 2 >= 2.8 fails before the third insert
  EXPECT_TRUE(map.insert(Key(3), 3).second);
  EXPECT_EQ(map.bucket_count(), 8u);
  EXPECT_EQ(map.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto found = map.find(Key(i));
    ASSERT_NE(found, map.end()) << i;
    EXPECT_EQ(found->second, i);
    EXPECT_EQ(found->first, Key(i));
  }
  // The fifth and sixth fit in 8 buckets (4 and 5 < 5.6); the seventh doubles again.
  map.insert(Key(4), 4);
  map.insert(Key(5), 5);
  EXPECT_EQ(map.bucket_count(), 8u);
  map.insert(Key(6), 6);
  EXPECT_EQ(map.bucket_count(), 16u);
}

TEST(LockFreeHashMapTest, AnExistingKeyKeepsItsValueAndTheOfferedOne) {
  LockFreeHashMap<std::unique_ptr<int>, AliasHash> map;
  EXPECT_TRUE(map.insert("k", std::make_unique<int>(1)).second);
  auto offered = std::make_unique<int>(2);
  const auto p = map.insert("k", std::move(offered));
  EXPECT_FALSE(p.second);
  EXPECT_EQ(*p.first->second, 1);
  ASSERT_NE(offered, nullptr);  // moved from only when added
  EXPECT_EQ(*offered, 2);
}

TEST(LockFreeHashMapTest, KeysCompareByLengthAndBytes) {
  Map map;
  const std::string with_nul("a\0b", 3);
  map.insert(with_nul, 1);
  map.insert("a", 2);
  map.insert("", 3);
  EXPECT_EQ(map.find(with_nul)->second, 1);
  EXPECT_EQ(map.find("a")->second, 2);
  EXPECT_EQ(map.find("")->second, 3);
  EXPECT_EQ(map.find(std::string("a\0c", 3)), map.end());
  EXPECT_EQ(map.find("ab"), map.end());
}

TEST(LockFreeHashMapTest, CollidingKeysSurviveManyGrowths) {
  LockFreeHashMap<int, CollidingHash> map;
  constexpr int kKeys = 3000;
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(map.insert(Key(i), int{i}).second);
    if (i % 97 == 0) {
      for (int j = 0; j <= i; ++j) ASSERT_EQ(map.find(Key(j))->second, j) << i << " " << j;
    }
  }
  EXPECT_EQ(map.size(), static_cast<uint32_t>(kKeys));
  EXPECT_EQ(map.bucket_count(), 8192u);
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(map.find(Key(i))->second, i);
}

TEST(LockFreeHashMapTest, EraseUnlinksFromTheCurrentArray) {
  LockFreeHashMap<int, CollidingHash> map;
  for (int i = 0; i < 40; ++i) map.insert(Key(i), int{i});
  {
    absl::MutexLock lock(map.mutex());
    for (int i = 0; i < 40; i += 3) map.erase(map.find(Key(i)));
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(map.find(Key(i)) == map.end(), i % 3 == 0) << i;
  }
  EXPECT_EQ(map.size(), 26u);
  // An erased key can come back.
  EXPECT_TRUE(map.insert(Key(0), 100).second);
  EXPECT_EQ(map.find(Key(0))->second, 100);
}

TEST(LockFreeHashMapDeathTest, EraseWithAnIteratorOfAnOlderArrayStops) {
  Map map;
  const auto stale = map.insert(Key(0), 0).first;
  for (int i = 1; i < 4; ++i) map.insert(Key(i), int{i});  // grows
  EXPECT_DEATH(
      {
        absl::MutexLock lock(map.mutex());
        map.erase(stale);
      },
      "Check failed: iter->array == array_\\.load\\(std::memory_order_acquire\\) Invalid "
      "iterator");
}

// Eight readers look up every key inserted before they started while a writer inserts
// thousands more (and the array grows many times): none may be missed, and every key the
// writer has finished inserting must be found by any reader that looks afterwards.
TEST(LockFreeHashMapTest, ReadersNeverMissKeysWhileTheWriterGrowsTheMap) {
  LockFreeHashMap<int, CollidingHash> colliding;
  Map spread;
  constexpr int kBefore = 200;
  constexpr int kAfter = 5000;
  for (int i = 0; i < kBefore; ++i) {
    colliding.insert(Key(i), int{i});
    spread.insert(Key(i), int{i});
  }
  std::atomic<int> published{kBefore};
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      // Each reader keeps going until the writer is done and it has checked everything.
      bool last_pass = false;
      while (!last_pass) {
        last_pass = done.load(std::memory_order_acquire);
        const int limit = published.load(std::memory_order_acquire);
        for (int i = r; i < limit; i += 8) {
          const auto a = colliding.find(Key(i));
          const auto b = spread.find(Key(i));
          if (a == colliding.end() || a->second != i || b == spread.end() || b->second != i) {
            misses.fetch_add(1);
          }
        }
      }
    });
  }
  for (int i = kBefore; i < kBefore + kAfter; ++i) {
    colliding.insert(Key(i), int{i});
    spread.insert(Key(i), int{i});
    published.store(i + 1, std::memory_order_release);
  }
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(spread.size(), static_cast<uint32_t>(kBefore + kAfter));
}

}  // namespace
}  // namespace gtl
