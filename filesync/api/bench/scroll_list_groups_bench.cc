// Groups of a 100,000-entry list sorted by title and by date: sorting with the list
// comparator and then building the groups, against the baseline of std::sort with the same
// comparator alone. And the cost of keeping the groups current over a burst of 1,000
// inserts (each makes a new grouper over the whole list, as the groups require).
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/api/livelist/scroll_list_grouper.h"
#include "filesync/base/client/base/fake_clock.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;

constexpr int kEntries = 100000;
constexpr int64_t kNowMillis = 1773057600000;  // a Monday, 12:00 UTC

std::vector<Item> MakeItems(int count, uint32_t seed) {
  static const char* const kWords[] = {"apple", "Budget", "cat", "Draft", "éclair", "Film",
                                       "garden", "Holiday", "invoice", "Journal", "kite",
                                       "Letter", "menu", "Notes", "orbit", "Photo"};
  std::mt19937 random(seed);
  std::vector<Item> items(count);
  for (int i = 0; i < count; ++i) {
    Item& item = items[i];
    item.set_id("id" + std::to_string(seed) + "-" + std::to_string(i));
    // One draw per statement: the order of a call's arguments is the compiler's.
    const std::string word = kWords[random() % 16];
    const std::string number = std::to_string(random() % 1000);
    item.set_title(word + " " + number);
    item.set_modified_date_millis(kNowMillis - static_cast<int64_t>(random() % 4000) * 86400000 / 10);
  }
  return items;
}

ItemQueryRequest Query(SortSpec::SortType type) {
  ItemQueryRequest query;
  query.mutable_sort_spec()->set_sort_order(type);
  query.mutable_sort_spec()->set_direction(SortSpec::DESCENDING);
  return query;
}

std::vector<const Item*> Pointers(const std::vector<Item>& items) {
  std::vector<const Item*> pointers;
  for (const Item& item : items) pointers.push_back(&item);
  return pointers;
}

void BM_SortAndBuildGroups(benchmark::State& state) {
  const ItemQueryRequest query = Query(static_cast<SortSpec::SortType>(state.range(0)));
  const std::vector<Item> items = MakeItems(kEntries, 1);
  const ItemComparator comparator(&query.sort_spec(), true);
  FakeClock clock;
  clock.SetWallMicros(kNowMillis * 1000);
  for (auto _ : state) {
    std::vector<const Item*> entries = Pointers(items);
    comparator.Sort(&entries);
    auto grouper = MakeGrouper(query, entries, &clock);
    benchmark::DoNotOptimize(BuildGroups(entries, comparator, false, grouper.get()));
  }
}
BENCHMARK(BM_SortAndBuildGroups)
    ->Arg(SortSpec::TITLE)
    ->Arg(SortSpec::MODIFIED_DATE)
    ->Unit(benchmark::kMillisecond);

void BM_StdSortBaseline(benchmark::State& state) {
  const ItemQueryRequest query = Query(static_cast<SortSpec::SortType>(state.range(0)));
  const std::vector<Item> items = MakeItems(kEntries, 1);
  const ItemComparator comparator(&query.sort_spec(), true);
  for (auto _ : state) {
    std::vector<const Item*> entries = Pointers(items);
    std::sort(entries.begin(), entries.end(),
              [&](const Item* a, const Item* b) { return comparator.cmp(*a, *b) < 0; });
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_StdSortBaseline)
    ->Arg(SortSpec::TITLE)
    ->Arg(SortSpec::MODIFIED_DATE)
    ->Unit(benchmark::kMillisecond);

// Per insert: the entry goes into the sorted list and the groups are kept current.
void BM_GroupsOverAThousandInserts(benchmark::State& state) {
  const ItemQueryRequest query = Query(static_cast<SortSpec::SortType>(state.range(0)));
  const std::vector<Item> items = MakeItems(kEntries, 1);
  const std::vector<Item> inserted = MakeItems(1000, 2);
  const ItemComparator comparator(&query.sort_spec(), true);
  FakeClock clock;
  clock.SetWallMicros(kNowMillis * 1000);
  std::vector<const Item*> sorted = Pointers(items);
  comparator.Sort(&sorted);
  auto less = [&](const Item* a, const Item* b) { return comparator.cmp(*a, *b) < 0; };
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const Item*> entries = sorted;
    auto builder = MakeGrouper(query, entries, &clock);
    std::vector<ScrollListGroupSpan> groups = BuildGroups(entries, comparator, false, builder.get());
    state.ResumeTiming();
    for (const Item& item : inserted) {
      entries.insert(std::upper_bound(entries.begin(), entries.end(), &item, less), &item);
      auto grouper = MakeGrouper(query, entries, &clock);
      UpdateGroupsAfterInsert(item, comparator, grouper.get(), &groups);
    }
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GroupsOverAThousandInserts)
    ->Arg(SortSpec::TITLE)
    ->Arg(SortSpec::MODIFIED_DATE)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
