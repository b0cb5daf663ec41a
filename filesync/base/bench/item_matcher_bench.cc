// Matching 100,000 items against a typical live-list query (a folder listing, not
// trashed, with a title filter) with ItemMatcher, against a hand-coded predicate of the
// same conditions, in one binary.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/common/item_matcher.h"

namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;

constexpr int kItemCount = 100000;

// Built on the first call and never freed, so both benchmarks match the same items and nothing is
// destroyed at exit. The fixed seed repeats the same random draws on every run.
const std::vector<Item>& Items() {
  static const std::vector<Item>* items = [] {
    auto* result = new std::vector<Item>();
    std::mt19937 random(42);
    const char* const kWords[] = {"Annual", "report", "Budget", "2017", "notes",
                                  "Photo",  "draft",  "Final",  "plan", "summary"};
    for (int i = 0; i < kItemCount; ++i) {
      Item item;
      item.set_id("id" + std::to_string(i));
      // A quarter of the items go straight to folder-1 and the rest draw from 50 folders that
      // include it, so about 26.5% (1/4 + 3/4 * 1/50) land there.
      item.add_parent(random() % 4 == 0 ? "folder-1" : "folder-" + std::to_string(random() % 50));
      std::string title;
      for (int w = 0; w < 4; ++w) {
        if (w > 0) title += ' ';
        // Four draws from ten words give both "report" and "2017" in about 9.7% of titles. With
        // the folder and trashed conditions, roughly 2,300 of the 100,000 items should pass the
        // hand-coded predicate.
        title += kWords[random() % 10];
      }
      item.set_title(title);
      item.set_mime_type(random() % 3 == 0 ? "application/pdf" : "image/png");
      item.set_trashed(random() % 10 == 0);
      item.set_subscribed(true);
      item.set_owned_by_me(true);
      result->push_back(std::move(item));
    }
    return result;
  }();
  return *items;
}

ItemQueryRequest LiveListQuery() {
  ItemQueryRequest query;
  query.add_parent_specs()->set_id("folder-1");
  query.set_trashed(false);
  auto* title = query.add_title_specs();
  title->set_match_kind(torvy::ds::TitleSpec::CONTAINS);
  title->set_title("report_2017");
  return query;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The same conditions written by hand for this one query.
bool HandCodedPredicate(const Item& item) {
  bool in_folder = false;
  for (const std::string& parent : item.parent()) in_folder = in_folder || parent == "folder-1";
  // An item whose trashed field is unset is rejected, not taken as untrashed.
  if (!in_folder || !item.has_trashed() || item.trashed() || !item.has_title()) return false;
  const std::string& title = item.title();
  for (const char* word : {"report", "2017"}) {
    const size_t length = strlen(word);
    bool found = false;
    // Adding the length to pos, rather than subtracting it from the unsigned size, avoids wrapping
    // when the title is shorter than the word.
    for (size_t pos = 0; !found && pos + length <= title.size(); ++pos) {
      // A word matches only at the title's start or after a space: in "Annual report 2017 plan",
      // "report" is compared at 7 and "2017" at 14.
      if (pos != 0 && title[pos - 1] != ' ') continue;
      size_t k = 0;
      while (k < length && Lower(title[pos + k]) == word[k]) ++k;
      found = k == length;
    }
    if (!found) return false;
  }
  return true;
}

void BM_ItemMatcher(benchmark::State& state) {
  const std::vector<Item>& items = Items();
  std::unique_ptr<vasko::ItemMatcher> matcher;
  // The matcher is created before the timed loop, so only the Matches calls are measured.
  vasko::CreateItemMatcher(LiveListQuery(), nullptr, &matcher);
  for (auto _ : state) {
    int matches = 0;
    for (const Item& item : items) matches += matcher->Matches(item) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * kItemCount);
}
BENCHMARK(BM_ItemMatcher)->Unit(benchmark::kMillisecond);

void BM_HandCodedPredicate(benchmark::State& state) {
  const std::vector<Item>& items = Items();
  for (auto _ : state) {
    int matches = 0;
    for (const Item& item : items) matches += HandCodedPredicate(item) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * kItemCount);
}
BENCHMARK(BM_HandCodedPredicate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
