// The item matcher and the SQLite local store's query must agree on the same items and
// queries wherever both apply: random items under three folders, random queries built
// from the conditions both evaluate, and the two result sets compared.
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/common/item_matcher.h"
#include "filesync/base/client/common/query_support.h"
#include "filesync/store/client/common/sqlite_local_query.h"
#include "filesync/store/tests/item_store_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::DateSpec;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;

// Stable ids of the folders the items are spread over. A query names a folder by the id MakeItem
// derives from it, such as cloud-10.
constexpr int64_t kFolderStableIds[] = {10, 11, 12};

class ItemMatcherStoreAgreementTest : public testing::ItemStoreFixture {
 protected:
  void SetUp() override {
    OpenStore();
    store_->SetCacheType(CachedCorpusType::FULL, [](Status) {});
  }

  // Collects the ids from the result pages. It reads `page` as soon as Query returns, so it relies
  // on the callback having run by then; without a page the set stays empty. The request is a copy
  // because Query takes a non-const pointer.
  std::set<std::string> StoreIds(ItemQueryRequest request) {
    std::set<std::string> ids;
    std::shared_ptr<InternalQueryPage> page;
    SqliteLocalQuery(context_).Query(
        1000, &request, [&](std::shared_ptr<InternalQueryPage> first) { page = first; });
    if (page == nullptr) return ids;
    // The cap ends the loop even if has_more stays true, so a paging error cannot hang the test.
    for (int pages = 0; pages < 100; ++pages) {
      std::unique_ptr<ItemQueryResponse> response = page->ReleaseResponsePtr();
      EXPECT_EQ(response->status(), Status::SUCCESS);
      for (const Item& item : response->item()) ids.insert(item.id());
      if (!response->has_more()) break;
      // The page given to the callback is ignored: the next turn takes its response from the same
      // `page` object.
      page->GetNextInternalQueryPage([](std::shared_ptr<InternalQueryPage>) {});
    }
    return ids;
  }

  // Draws one item with a single parent. The number and order of the draws are part of the test
  // data: one more or one fewer changes the items and queries that follow.
  static Item RandomItem(std::mt19937* random, int64_t stable_id, int64_t parent) {
    const char* const kWords[] = {"Annual", "report", "Budget", "2017", "notes", "draft"};
    const char* const kTypes[] = {"application/pdf", "image/png", "text/plain",
                                  "application/vnd.zarnex-apps.document"};
    std::string title;
    for (int w = 0, n = 1 + (*random)() % 3; w < n; ++w) {
      if (w > 0) title += ' ';
      title += kWords[(*random)() % 6];
    }
    Item item = MakeItem(stable_id, title, {parent}, kTypes[(*random)() % 4]);
    // Every flag the queries read is present, so presence rules do not decide alone.
    item.set_trashed((*random)() % 3 == 0);
    // Explicitly trashed implies trashed. The && also skips the draw for an item that is not
    // trashed.
    item.set_explicitly_trashed(item.trashed() && (*random)() % 2 == 0);
    item.set_starred((*random)() % 2 == 0);
    item.set_hidden((*random)() % 5 == 0);
    item.set_owned_by_me(true);
    // There are only 20 possible times, 0 to 19000, on the same grid the date conditions draw
    // from, so equal times come up and the comparisons are tried at their boundaries.
    item.set_modified_date_millis(1000 * ((*random)() % 20));
    item.set_last_viewed_by_me_date_millis(1000 * ((*random)() % 20));
    // An item that is not pinned lacks the property altogether instead of holding false; color
    // below is likewise left out of most items.
    if ((*random)() % 3 == 0) {
      auto* pinned = item.add_property();
      pinned->set_key("pinned");
      pinned->set_bool_value(true);
    }
    if ((*random)() % 4 == 0) {
      auto* color = item.add_property();
      color->set_key("color");
      color->set_string_value((*random)() % 2 == 0 ? "red" : "blue");
    }
    return item;
  }
};

using Condition = std::function<void(std::mt19937*, ItemQueryRequest*)>;

// Each entry adds one condition to a request. A round may pick the same entry twice: the add_
// calls then pile up a second spec, while the set_ calls overwrite the first value.
std::vector<Condition> Conditions() {
  return {
      [](std::mt19937* r, ItemQueryRequest* q) {
        auto* spec = q->add_title_specs();
        // Some texts differ from the item words in letter case (annual against Annual), and one
        // has an underscore, which no title contains and SQL LIKE takes as a wildcard.
        const char* const kTexts[] = {"report", "annual_2017", "notes draft", "Budget"};
        spec->set_match_kind(torvy::ds::TitleSpec::CONTAINS);
        spec->set_title(kTexts[(*r)() % 4]);
        if ((*r)() % 4 == 0) spec->set_negate(true);
      },
      [](std::mt19937* r, ItemQueryRequest* q) {
        auto* spec = q->add_mime_type_specs();
        spec->set_mime_type((*r)() % 2 == 0 ? "application/pdf" : "image/png");
        if ((*r)() % 3 == 0) spec->set_negate(true);
      },
      [](std::mt19937* r, ItemQueryRequest* q) { q->set_trashed((*r)() % 2 == 0); },
      [](std::mt19937* r, ItemQueryRequest* q) { q->set_starred((*r)() % 2 == 0); },
      [](std::mt19937* r, ItemQueryRequest* q) { q->set_hidden((*r)() % 2 == 0); },
      [](std::mt19937* r, ItemQueryRequest* q) { q->set_explicitly_trashed((*r)() % 2 == 0); },
      [](std::mt19937* r, ItemQueryRequest* q) {
        auto* spec = q->add_modified_date_specs();
        spec->set_comparison(static_cast<DateSpec::Comparison>(1 + (*r)() % 5));
        spec->set_time_millis(1000 * ((*r)() % 20));
      },
      [](std::mt19937* r, ItemQueryRequest* q) {
        auto* spec = q->add_last_viewed_by_me_date_specs();
        spec->set_comparison(static_cast<DateSpec::Comparison>(1 + (*r)() % 5));
        spec->set_time_millis(1000 * ((*r)() % 20));
      },
      [](std::mt19937*, ItemQueryRequest* q) { q->add_owner_specs()->set_user("me"); },
      [](std::mt19937* r, ItemQueryRequest* q) {
        q->set_local_property_key("color");
        if ((*r)() % 2 == 0) q->set_local_property_string_value("red");
      },
      [](std::mt19937*, ItemQueryRequest* q) { q->set_pinned(true); },
  };
}

TEST_F(ItemMatcherStoreAgreementTest, MatcherAndStoreReturnTheSameItems) {
  // The fixed seed gives the same sequence on every run, so the round number in a failure message
  // is enough to find the query again.
  std::mt19937 random(2017);
  std::vector<Item> items;
  const int64_t transaction = Begin();
  for (const int64_t folder_id : kFolderStableIds) {
    Item folder = MakeItem(folder_id, "folder " + std::to_string(folder_id), {root_stable_id_},
                           "application/vnd.zarnex-apps.folder");
    ASSERT_EQ(Persist(folder), Status::SUCCESS);
  }
  // Far above the store's own counter (the root folder takes a stable id from it).
  for (int64_t stable_id = 50000; stable_id < 50120; ++stable_id) {
    Item item = RandomItem(&random, stable_id, kFolderStableIds[random() % 3]);
    ASSERT_EQ(Persist(item), Status::SUCCESS);
    // Persist takes its argument by value, so the matcher sees the item as it was built, whatever
    // the writer does to its copy. The folders stay out of `items`: their parent is the root,
    // which no query here names.
    items.push_back(item);
  }
  Commit(transaction);

  const std::vector<Condition> conditions = Conditions();
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    ItemQueryRequest query;
    auto* parent = query.add_parent_specs();
    parent->set_id("cloud-" + std::to_string(kFolderStableIds[random() % 3]));
    // Adds zero to three conditions; with zero the parent alone selects.
    for (int c = 0, n = random() % 4; c < n; ++c)
      conditions[random() % conditions.size()](&random, &query);
    if (!IsQuerySupported(query)) continue;

    std::unique_ptr<ItemMatcher> matcher;
    ASSERT_EQ(CreateItemMatcher(query, nullptr, &matcher), torvy::ds::SUCCESS);
    std::set<std::string> matched;
    for (const Item& item : items) {
      if (matcher->Matches(item)) matched.insert(item.id());
    }
    const std::set<std::string> stored = StoreIds(query);
    std::vector<std::string> only_store, only_matcher;
    // set_difference needs sorted ranges, which std::set gives. Both directions are taken so that
    // a failure names the side with the extra items.
    std::set_difference(stored.begin(), stored.end(), matched.begin(), matched.end(),
                        std::back_inserter(only_store));
    std::set_difference(matched.begin(), matched.end(), stored.begin(), stored.end(),
                        std::back_inserter(only_matcher));
    EXPECT_TRUE(only_store.empty() && only_matcher.empty())
        << "round " << round << ": only the store " << ::testing::PrintToString(only_store)
        << ", only the matcher " << ::testing::PrintToString(only_matcher);
    ++compared;
  }
  // Rounds with an unsupported query are skipped, so this makes sure that at least 251 of the 300
  // were really compared.
  EXPECT_GT(compared, 250);
}

}  // namespace
}  // namespace vasko
