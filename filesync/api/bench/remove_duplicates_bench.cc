// Duplicate removal of the query page: one page of 1,000 items, of which 100 repeat ids
// that an earlier page delivered, through RemoveRepeatedItems (record the ids, remove the
// repeats) against inserting the same ids into a std::unordered_set<std::string> alone.
// Both start each iteration from the same set of the earlier page's 900 ids; copying the
// page and the set in, and destroying the previous copies, is not timed. The removed
// items are destroyed inside the timed part: that is part of the removal.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

#include "filesync/api/vasko_query_page.h"

namespace vasko {
namespace {

constexpr int kPageItems = 1000;
constexpr int kEveryNthRepeats = 10;  // 10% of the page repeats earlier ids
constexpr int kEarlierOthers = 800;   // the earlier page's ids that do not come again

struct PageFixture {
  torvy::ds::ItemQueryResponse page;
  std::unordered_set<std::string> earlier;

  PageFixture() {
    for (int i = 0; i < kPageItems; ++i) {
      // Ids as the cloud gives them: 28 to 33 characters.
      const bool repeat = i % kEveryNthRepeats == 0;
      const std::string id = "0B4x7qLm9VzKpR2sYtWc-" + std::to_string(repeat ? i : 100000 + i);
      page.add_item()->set_id(id);
      if (repeat) earlier.insert(id);
    }
    for (int i = 0; i < kEarlierOthers; ++i) {
      earlier.insert("0B4x7qLm9VzKpR2sYtWc-earlier-" + std::to_string(i));
    }
  }
};

// Runs `work` on a fresh copy of the page and of the earlier ids in every iteration; only
// `work` is timed.
template <typename Work>
void RunOnFreshPages(benchmark::State& state, Work work) {
  const PageFixture fixture;
  torvy::ds::ItemQueryResponse page;
  std::unordered_set<std::string> seen;
  for (auto _ : state) {
    state.PauseTiming();
    page = fixture.page;
    seen = fixture.earlier;
    state.ResumeTiming();
    work(&page, &seen);
  }
  state.SetItemsProcessed(state.iterations() * kPageItems);
}

void BM_RemoveRepeatedItems(benchmark::State& state) {
  RunOnFreshPages(state, [&state](torvy::ds::ItemQueryResponse* page,
                                  std::unordered_set<std::string>* seen) {
    RemoveRepeatedItems(page->item_size(), seen, page);
    benchmark::DoNotOptimize(page->item_size());
    if (page->item_size() != kPageItems - kPageItems / kEveryNthRepeats) {
      state.SkipWithError("wrong number of items left");
    }
  });
}
BENCHMARK(BM_RemoveRepeatedItems);

void BM_UnorderedSetInsertBaseline(benchmark::State& state) {
  RunOnFreshPages(state, [](torvy::ds::ItemQueryResponse* page,
                            std::unordered_set<std::string>* seen) {
    int repeats = 0;
    for (const torvy::ds::Item& item : page->item()) repeats += !seen->insert(item.id()).second;
    benchmark::DoNotOptimize(repeats);
  });
}
BENCHMARK(BM_UnorderedSetInsertBaseline);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
