// Seeded oracle of the live list: random change notifications (inserts, updates that keep
// or change the order, moves, deletions, items leaving the query, a local parent id
// remapped to its cloud id), in sorted and lax lists, with and without more results to
// come. After every notification the list equals a model of the list's rules (a sorted
// list follows the matcher and the comparator, with the cut at the end of the loaded part
// while more results are to come; a lax list only updates and removes), the deltas
// replayed on the list before the notification give the list after it, and the groups
// still cover the list.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "filesync/api/livelist/scroll_list.h"
#include "filesync/api/testing/list_delta_replay.h"
#include "filesync/api/testing/scroll_list_fixture.h"
#include "filesync/base/client/common/item_constants.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;

constexpr int64_t kFolderStableId = 1000;

struct SortCase {
  const char* name;
  bool has_sort;
  SortSpec::SortType order;
  SortSpec::SortDirection direction;
  bool folders_first;
};

const SortCase kSortCases[] = {
    {"title ascending", true, SortSpec::TITLE, SortSpec::ASCENDING, false},
    {"title descending, folders first", true, SortSpec::TITLE, SortSpec::DESCENDING, true},
    {"size ascending, folders first", true, SortSpec::QUOTA_BYTES_USED, SortSpec::ASCENDING, true},
    {"size descending", true, SortSpec::QUOTA_BYTES_USED, SortSpec::DESCENDING, false},
    {"lax (no sort)", false, SortSpec::TITLE, SortSpec::ASCENDING, false},
};

const char* const kTitles[] = {"alpha", "Alpha", "beta",  "gamma", "delta", "epsilon", "zeta",
                               "eta",   "theta", "iota",  "kappa", "10 apples", "9 apples",
                               "Zulu",  "omega"};
const int64_t kSizes[] = {0, 5, 1000, 2000, 2000000, 3000000000LL};

class ScrollListOracle : public ScrollListFixture {
 protected:
  Item RandomItem(std::mt19937* random, int64_t stable_id, const std::vector<std::string>& parents) {
    // One draw per statement: the order of a call's arguments is the compiler's.
    const auto& title = kTitles[(*random)() % std::size(kTitles)];
    const std::string& parent = parents[(*random)() % parents.size()];
    Item item = MakeListItem(stable_id, title, parent);
    item.set_quota_bytes_used(kSizes[(*random)() % std::size(kSizes)]);
    item.set_version(static_cast<int64_t>((*random)() % 3));
    if ((*random)() % 5 == 0) item.set_mime_type(kFolderMimeType);
    return item;
  }

  void RunSeed(const SortCase& sort, uint32_t seed) {
    SCOPED_TRACE(std::string(sort.name) + ", seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const bool has_more = random() % 2 == 0;
    std::string parent = "local-p";
    ItemQueryRequest query = ChildrenByTitle(parent);
    if (sort.has_sort) {
      query.mutable_sort_spec()->set_sort_order(sort.order);
      query.mutable_sort_spec()->set_direction(sort.direction);
      query.mutable_sort_spec()->set_folders_first(sort.folders_first);
    } else {
      query.clear_sort_spec();
    }
    const ItemComparator comparator(&query.sort_spec(), /*tie_break_by_id=*/true);
    auto sorts_before = [&](const Item& a, const Item& b) { return comparator.cmp(a, b) < 0; };

    // The universe and the first page: the matching items in order (any order when lax),
    // only a loaded prefix of them while more results are to come.
    std::map<int64_t, Item> universe;
    for (int64_t id = 1; id <= 24; ++id) universe[id] = RandomItem(&random, id, {"local-p", "q"});
    std::vector<Item> first_page;
    for (const auto& entry : universe) {
      if (entry.second.parent(0) == parent) first_page.push_back(entry.second);
    }
    if (sort.has_sort) {
      std::sort(first_page.begin(), first_page.end(), sorts_before);
    } else {
      std::shuffle(first_page.begin(), first_page.end(), random);
    }
    if (has_more) first_page.resize(first_page.size() - first_page.size() / 3);
    CreateWith(query, first_page, has_more);
    ASSERT_EQ(list_->IsLax(), !sort.has_sort);
    list_->GetGroups();  // built now, so every change below maintains them

    std::vector<int64_t> listed = StableIdsOf(first_page);  // the model, in list order
    auto is_listed = [&](int64_t id) { return std::find(listed.begin(), listed.end(), id) != listed.end(); };
    const int remap_step = static_cast<int>(random() % 20);

    for (int step = 0; step < 20; ++step) {
      std::vector<torvy::ds::ItemChange> changes;
      std::vector<std::string> parents = {parent, "q"};
      if (step == remap_step) {
        torvy::ds::ItemChange folder = ChangeTo(MakeListItem(kFolderStableId, "folder", "root"));
        folder.set_item_id("local-p");
        folder.mutable_item()->set_id("p");
        folder.mutable_item()->set_mime_type(kFolderMimeType);
        changes.push_back(folder);
        parent = "p";
        parents = {"p", "q", "local-p"};
      }
      const int count = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < count; ++c) {
        const int64_t id = 1 + static_cast<int64_t>(random() % 30);  // 25..30 are new
        if (random() % 6 == 0) {
          changes.push_back(Deletion(MakeListItem(id, "")));
          continue;
        }
        Item changed = RandomItem(&random, id, parents);
        // Half of the updates keep the title, size and parent of the item (order kept).
        if (universe.count(id) != 0 && random() % 2 == 0) {
          changed = universe[id];
          changed.set_version(changed.version() + 1);
        }
        changes.push_back(ChangeTo(changed));
      }

      // The model applies the changes in order.
      for (const torvy::ds::ItemChange& change : changes) {
        if (change.stable_id() == kFolderStableId) continue;  // the folder is not listed
        const int64_t id = change.stable_id();
        const bool was_listed = is_listed(id);
        if (change.deleted()) {
          universe.erase(id);
          if (was_listed) listed.erase(std::find(listed.begin(), listed.end(), id));
          continue;
        }
        universe[id] = change.item();
        if (!sort.has_sort) continue;  // lax: listed entries are updated in place
        const bool matches = change.item().parent(0) == parent;
        if (matches && !was_listed) {
          bool before_some = !has_more;
          for (const int64_t other : listed) before_some = before_some || sorts_before(change.item(), universe[other]);
          if (before_some) listed.push_back(id);
        } else if (!matches && was_listed) {
          listed.erase(std::find(listed.begin(), listed.end(), id));
        }
        std::sort(listed.begin(), listed.end(),
                  [&](int64_t a, int64_t b) { return sorts_before(universe[a], universe[b]); });
      }

      const std::vector<Item> before = ListedItems();
      list_->TakeDeltas();
      vasko_->Notify(Notification(changes));
      const std::vector<Item> after = ListedItems();
      ASSERT_EQ(StableIdsOf(after), listed) << "step " << step;
      for (const Item& item : after) {
        ASSERT_EQ(item.SerializeAsString(), universe[item.stable_id()].SerializeAsString());
      }
      std::vector<Item> replayed = before;
      // Deltas of this notification only: the ones taken before it were dropped.
      const std::unique_ptr<torvy::ds::ItemQueryDeltaResponse> deltas = list_->TakeDeltas();
      ASSERT_EQ(ReplayListDelta(deltas->delta_item(), &replayed), "") << "step " << step;
      ASSERT_EQ(replayed.size(), after.size());
      for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(replayed[i].SerializeAsString(), after[i].SerializeAsString()) << "step " << step;
      }
      int32_t covered = 0;
      for (const ScrollListGroupSpan& group : list_->GetGroups()) {
        ASSERT_EQ(group.start, covered);
        ASSERT_GT(group.count, 0);
        covered += group.count;
      }
      ASSERT_EQ(covered, list_->GetCount());
    }
    EXPECT_EQ(list_->GetQuery().parent_specs(0).id(), "p");
  }
};

TEST_F(ScrollListOracle, RandomNotificationsKeepTheListEqualToTheModel) {
  for (const SortCase& sort : kSortCases) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
      vasko_ = std::make_shared<ScriptedVasko>();
      created_.clear();
      list_.reset();
      RunSeed(sort, seed);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vasko
