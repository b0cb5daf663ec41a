// ComputeListDelta on a 10,000-entry list with 10 changes, against the baseline of a naive
// longest-common-subsequence comparison that fills the whole (10,001 × 10,001) table
// (row by row, two rows kept, so the baseline measures the cells' time, not 400 MB of
// memory). Two shapes of change: clustered within 100 entries (a page replacing part of
// the list) and spread over the whole list.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/api/livelist/list_delta.h"

namespace vasko {
namespace {

using torvy::ds::Item;

constexpr int64_t kEntries = 10000;
constexpr int kChanges = 10;

struct Lists {
  std::vector<Item> old_items;
  std::vector<Item> new_items;
};

Item MakeItem(int64_t stable_id) {
  Item item;
  item.set_id("id-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  item.set_version(1);
  item.set_title("title " + std::to_string(stable_id));
  return item;
}

// Ten changes (moves, version changes, inserts, removes) at positions within `window`
// entries from the middle of the list.
Lists MakeLists(int64_t window) {
  Lists lists;
  for (int64_t i = 0; i < kEntries; ++i) lists.old_items.push_back(MakeItem(i));
  lists.new_items = lists.old_items;
  std::mt19937 random(42);
  const int64_t start = (kEntries - window) / 2;
  auto position = [&] {
    return static_cast<size_t>(start + std::uniform_int_distribution<int64_t>(0, window - 1)(random));
  };
  for (int k = 0; k < kChanges; ++k) {
    std::vector<Item>& items = lists.new_items;
    switch (k % 4) {
      case 0: {
        Item moved = items[position()];
        items.erase(std::find_if(items.begin(), items.end(), [&](const Item& i) {
          return i.stable_id() == moved.stable_id();
        }));
        items.insert(items.begin() + position(), moved);
        break;
      }
      case 1:
        items[position()].set_version(2);
        break;
      case 2:
        items.insert(items.begin() + position(), MakeItem(kEntries + k));
        break;
      case 3:
        items.erase(items.begin() + position());
        break;
    }
  }
  return lists;
}

std::vector<const Item*> Pointers(const std::vector<Item>& items) {
  std::vector<const Item*> pointers;
  for (const Item& item : items) pointers.push_back(&item);
  return pointers;
}

bool Same(const Item* a, const Item* b) {
  return a->stable_id() == b->stable_id() && a->version() == b->version();
}

// Every cell of the full table, no trimming.
uint32_t NaiveLcsLength(const std::vector<const Item*>& a, const std::vector<const Item*>& b) {
  std::vector<uint32_t> previous(b.size() + 1, 0);
  std::vector<uint32_t> current(b.size() + 1, 0);
  for (size_t r = 1; r <= a.size(); ++r) {
    for (size_t c = 1; c <= b.size(); ++c) {
      current[c] = Same(a[r - 1], b[c - 1]) ? previous[c - 1] + 1
                                             : std::max(previous[c], current[c - 1]);
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// Times `compare` on the lists of `state.range(0)`'s window.
template <typename Compare>
void TimeOnLists(benchmark::State& state, Compare compare) {
  const Lists lists = MakeLists(state.range(0));
  const auto old_pointers = Pointers(lists.old_items);
  const auto new_pointers = Pointers(lists.new_items);
  for (auto _ : state) benchmark::DoNotOptimize(compare(old_pointers, new_pointers));
}

void BM_ComputeListDelta(benchmark::State& state) { TimeOnLists(state, ComputeListDelta); }
BENCHMARK(BM_ComputeListDelta)->Arg(100)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

void BM_NaiveFullLcsTable(benchmark::State& state) { TimeOnLists(state, NaiveLcsLength); }
BENCHMARK(BM_NaiveFullLcsTable)->Arg(100)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
