// The live list's first build over 100,000 entries sorted by title and by date: the first
// page taken into the list and its groups built, against the baseline of std::sort with
// the same comparator over the same items. And a burst of 1,000 notifications, each
// inserting one item into the 100,000-entry list with its groups kept current.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/api/livelist/scroll_list.h"
#include "filesync/api/testing/scripted_vasko.h"
#include "filesync/base/client/base/fake_clock.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;
using torvy::ds::SortSpec;

constexpr int kEntries = 100000;
constexpr int kBurst = 1000;
constexpr int64_t kNowMillis = 1773057600000;  // a Monday, 12:00 UTC

// Each item takes three draws in a fixed order (word, number, date), so a seed gives the same
// items in every run. Sixteen words times 1,000 numbers make at most 16,000 titles, so 100,000
// entries hold many equal ones.
Item MakeItem(std::mt19937* random, int64_t stable_id) {
  static const char* const kWords[] = {"apple", "Budget", "cat", "Draft", "éclair", "Film",
                                       "garden", "Holiday", "invoice", "Journal", "kite",
                                       "Letter", "menu", "Notes", "orbit", "Photo"};
  Item item;
  item.set_id("id-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  // One draw per statement: the order of a call's arguments is the compiler's.
  const std::string word = kWords[(*random)() % 16];
  const std::string number = std::to_string((*random)() % 1000);
  item.set_title(word + " " + number);
  // A step of 8,640,000 ms is a tenth of a day: a draw of 25 dates the item 2.5 days before
  // kNowMillis. The cast comes before the product because 3,999 steps are 34,551,360,000 ms, more
  // than 32 bits hold.
  item.set_modified_date_millis(kNowMillis - static_cast<int64_t>((*random)() % 4000) * 8640000);
  return item;
}

ItemQueryRequest Query(SortSpec::SortType type) {
  ItemQueryRequest query;
  query.mutable_sort_spec()->set_sort_order(type);
  query.mutable_sort_spec()->set_direction(SortSpec::DESCENDING);
  return query;
}

// `kEntries` items in the query's order, as the store's first page holds them.
ItemQueryResponse SortedPage(const ItemQueryRequest& query) {
  std::mt19937 random(1);
  std::vector<Item> items;
  for (int i = 1; i <= kEntries; ++i) items.push_back(MakeItem(&random, i));
  const ItemComparator comparator(&query.sort_spec(), true);
  std::sort(items.begin(), items.end(),
            [&](const Item& a, const Item& b) { return comparator.cmp(a, b) < 0; });
  ItemQueryResponse page;
  // Swapping hands each item's contents to the page without copying its strings; the vector keeps
  // only empty items.
  for (Item& item : items) page.add_item()->Swap(&item);
  // All the entries come in this single page, so the list is told there is nothing further to
  // fetch.
  page.set_has_more(false);
  return page;
}

// Makes a list over `vasko` and hands it the page.
std::shared_ptr<ScrollList> MakeList(const std::shared_ptr<ScriptedVasko>& vasko,
                                     const ItemQueryRequest& query, ItemQueryResponse page,
                                     const Clock* clock) {
  // Create's callback writes to this local by reference, so it has to run before MakeList returns.
  std::shared_ptr<ScrollList> list;
  ScrollList::Create(
      vasko, query, 20, 40, false,
      [&list](Status, const std::string&, bool, std::shared_ptr<ScrollList> made) { list = std::move(made); },
      [](Status, const std::string&) {}, [] {}, clock);
  // Answers the newest recorded query, so Create must have sent one by now: with one recorded, the
  // index is 1 - 1 = 0.
  vasko->AnswerPaged(vasko->paged_queries().size() - 1, std::move(page));
  return list;
}

void BM_ScrollListFirstBuild(benchmark::State& state) {
  const ItemQueryRequest query = Query(static_cast<SortSpec::SortType>(state.range(0)));
  const ItemQueryResponse page = SortedPage(query);
  FakeClock clock;
  // The clock takes microseconds. It stands at the instant the item dates count back from, so date
  // groups do not depend on the day of the run.
  clock.SetWallMicros(kNowMillis * 1000);
  for (auto _ : state) {
    state.PauseTiming();
    auto vasko = std::make_shared<ScriptedVasko>();
    // MakeList consumes the page it is given, so each iteration needs its own copy, made while the
    // timer is paused.
    ItemQueryResponse copy = page;
    state.ResumeTiming();
    std::shared_ptr<ScrollList> list = MakeList(vasko, query, std::move(copy), &clock);
    benchmark::DoNotOptimize(list->GetGroups());
    state.PauseTiming();
    // Releasing the list here keeps its teardown out of the measured time.
    list.reset();
    vasko.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScrollListFirstBuild)
    ->Arg(SortSpec::TITLE)
    ->Arg(SortSpec::MODIFIED_DATE)
    ->Unit(benchmark::kMillisecond);

void BM_ScrollListStdSortBaseline(benchmark::State& state) {
  const ItemQueryRequest query = Query(static_cast<SortSpec::SortType>(state.range(0)));
  const ItemQueryResponse page = SortedPage(query);
  // These point into `page`, which stays alive and unchanged for the whole run; the sort moves
  // pointers, not items.
  std::vector<const Item*> shuffled;
  for (const Item& item : page.item()) shuffled.push_back(&item);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2));
  const ItemComparator comparator(&query.sort_spec(), true);
  for (auto _ : state) {
    // Each iteration starts from the shuffled order again, since later ones would otherwise sort
    // sorted input. Copying the 100,000 pointers is timed along with the sort.
    std::vector<const Item*> entries = shuffled;
    std::sort(entries.begin(), entries.end(),
              [&](const Item* a, const Item* b) { return comparator.cmp(*a, *b) < 0; });
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_ScrollListStdSortBaseline)
    ->Arg(SortSpec::TITLE)
    ->Arg(SortSpec::MODIFIED_DATE)
    ->Unit(benchmark::kMillisecond);

// One iteration: `range(1)` notifications, each inserting one new item; reported per insert.
void BM_ScrollListInsertBurst(benchmark::State& state) {
  const ItemQueryRequest query = Query(static_cast<SortSpec::SortType>(state.range(0)));
  const int inserts = static_cast<int>(state.range(1));
  const ItemQueryResponse page = SortedPage(query);
  FakeClock clock;
  clock.SetWallMicros(kNowMillis * 1000);
  std::mt19937 random(3);
  std::vector<torvy::ds::ListChangesResponse> notifications(inserts);
  // Stable ids go on after the page's 1 to 100,000, the first being 100,001, so no notification
  // repeats an entry. They are built once and replayed into a new list in each iteration.
  for (int i = 0; i < inserts; ++i) {
    torvy::ds::ItemChange* change = notifications[i].add_changes();
    *change->mutable_item() = MakeItem(&random, kEntries + 1 + i);
    change->set_item_id(change->item().id());
    change->set_stable_id(change->item().stable_id());
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto vasko = std::make_shared<ScriptedVasko>();
    std::shared_ptr<ScrollList> list = MakeList(vasko, query, page, &clock);
    // Asking for the groups before the timer resumes keeps their first build out of the burst's
    // time.
    list->GetGroups();
    state.ResumeTiming();
    for (const auto& notification : notifications) vasko->Notify(notification);
    state.PauseTiming();
    // With a burst of 1,000 the list must end at 101,000 entries.
    if (list->GetCount() != kEntries + inserts) state.SkipWithError("inserts were lost");
    list.reset();
    vasko.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * inserts);
}
BENCHMARK(BM_ScrollListInsertBurst)
    ->Args({SortSpec::TITLE, kBurst})
    ->Args({SortSpec::MODIFIED_DATE, kBurst})
    ->Args({SortSpec::MODIFIED_DATE, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko
BENCHMARK_MAIN();
