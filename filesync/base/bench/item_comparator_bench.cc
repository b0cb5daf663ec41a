// Sorting 100,000 items with ItemComparator::Sort (folders first, then by modification
// date, ties by id; and by title with the natural collator) against a stable sort of keys
// extracted beforehand, in one binary. BM_ItemLessStdSort shows the cost of sorting with
// the per-pair compare (ItemLess) instead.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/common/item_comparator.h"

namespace {

using torvy::ds::Item;
using torvy::ds::SortSpec;

constexpr int kItemCount = 100000;
constexpr char kFolder[] = "application/vnd.zarnex-apps.folder";

const std::vector<Item>& Items() {
  static const std::vector<Item>* items = [] {
    auto* result = new std::vector<Item>();
    std::mt19937 random(7);
    for (int i = 0; i < kItemCount; ++i) {
      Item item;
      item.set_id("id" + std::to_string(random()));
      item.set_title("title " + std::to_string(random() % 5000));
      item.set_mime_type(random() % 8 == 0 ? kFolder : "image/png");
      item.set_modified_date_millis(1500000000000LL + random() % 100000);
      result->push_back(std::move(item));
    }
    return result;
  }();
  return *items;
}

std::vector<const Item*> Pointers() {
  std::vector<const Item*> pointers;
  for (const Item& item : Items()) pointers.push_back(&item);
  return pointers;
}

// Sorts the items by `order` (folders first, ties by id) with ItemComparator::Sort, or
// with std::stable_sort over the per-pair ItemLess when `per_pair` is set.
void SortWithComparator(benchmark::State& state, SortSpec::SortType order, bool per_pair) {
  SortSpec spec;
  spec.set_sort_order(order);
  spec.set_direction(SortSpec::ASCENDING);
  spec.set_folders_first(true);
  const vasko::ItemComparator comparator(&spec, true);
  const std::vector<const Item*> input = Pointers();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const Item*> items = input;
    state.ResumeTiming();
    if (per_pair) {
      std::stable_sort(items.begin(), items.end(), [&](const Item* a, const Item* b) {
        return vasko::ItemLess(comparator, *a, *b);
      });
    } else {
      comparator.Sort(&items);
    }
    benchmark::DoNotOptimize(items.data());
  }
}

void BM_ItemLessStdSort(benchmark::State& state) {
  SortWithComparator(state, SortSpec::MODIFIED_DATE, true);
}
BENCHMARK(BM_ItemLessStdSort)->Unit(benchmark::kMillisecond);

void BM_ComparatorByDate(benchmark::State& state) {
  SortWithComparator(state, SortSpec::MODIFIED_DATE, false);
}
BENCHMARK(BM_ComparatorByDate)->Unit(benchmark::kMillisecond);

void BM_ComparatorByTitle(benchmark::State& state) {
  SortWithComparator(state, SortSpec::TITLE, false);
}
BENCHMARK(BM_ComparatorByTitle)->Unit(benchmark::kMillisecond);

// The baseline: the same order over keys extracted before the sort.
struct DateKey {
  bool not_folder;
  int64_t modified;
  const std::string* id;
  const Item* item;
};

void BM_PreExtractedDateKeys(benchmark::State& state) {
  std::vector<DateKey> input;
  for (const Item& item : Items()) {
    input.push_back({item.mime_type() != kFolder, item.modified_date_millis(), &item.id(), &item});
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<DateKey> keys = input;
    state.ResumeTiming();
    std::stable_sort(keys.begin(), keys.end(), [](const DateKey& a, const DateKey& b) {
      if (a.not_folder != b.not_folder) return a.not_folder < b.not_folder;
      if (a.modified != b.modified) return a.modified < b.modified;
      return *a.id < *b.id;
    });
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_PreExtractedDateKeys)->Unit(benchmark::kMillisecond);

// Only the reads of the key extraction that ItemComparator::Sort does before sorting:
// what the item layout costs (100,000 items of about 1 KB each).
void BM_KeyExtractionOnly(benchmark::State& state) {
  const std::vector<const Item*> input = Pointers();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Item* item : input) {
      sum += item->modified_date_millis() + (item->mime_type() == kFolder ? 1 : 0) +
             static_cast<int64_t>(item->title().size());
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_KeyExtractionOnly)->Unit(benchmark::kMillisecond);

struct TitleKey {
  bool not_folder;
  const std::string* title;
  const std::string* id;
};

void BM_PreExtractedTitleKeys(benchmark::State& state) {
  std::vector<TitleKey> input;
  for (const Item& item : Items()) {
    input.push_back({item.mime_type() != kFolder, &item.title(), &item.id()});
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TitleKey> keys = input;
    state.ResumeTiming();
    std::stable_sort(keys.begin(), keys.end(), [](const TitleKey& a, const TitleKey& b) {
      if (a.not_folder != b.not_folder) return a.not_folder < b.not_folder;
      const int titles = vasko::CompareWithCollator(a.title->data(), a.title->size(),
                                                    b.title->data(), b.title->size());
      if (titles != 0) return titles < 0;
      return *a.id < *b.id;
    });
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_PreExtractedTitleKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
