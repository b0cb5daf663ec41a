#include "filesync/api/livelist/list_delta.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filesync/api/testing/list_delta_replay.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::DeltaItem;
using torvy::ds::Item;

// An item named by a letter or number: its id is "id-<name>", its stable id the number.
Item MakeItem(int64_t stable_id, int64_t version = 0) {
  Item item;
  item.set_id("id-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  item.set_version(version);
  item.set_title("title " + std::to_string(stable_id));
  return item;
}

std::vector<const Item*> Pointers(const std::vector<Item>& items) {
  std::vector<const Item*> pointers;
  for (const Item& item : items) pointers.push_back(&item);
  return pointers;
}

// (stable id, version) of each entry, to compare lists.
std::vector<std::pair<int64_t, int64_t>> Keys(const std::vector<Item>& items) {
  std::vector<std::pair<int64_t, int64_t>> keys;
  for (const Item& item : items) keys.emplace_back(item.stable_id(), item.version());
  return keys;
}

// Computes the deltas and checks that replaying them on `old_items` gives `new_items`.
google::protobuf::RepeatedPtrField<DeltaItem> DeltaAndReplay(const std::vector<Item>& old_items,
                                                             const std::vector<Item>& new_items) {
  auto deltas = ComputeListDelta(Pointers(old_items), Pointers(new_items));
  std::vector<Item> replayed = old_items;
  EXPECT_EQ(ReplayListDelta(deltas, &replayed), "");
  EXPECT_EQ(Keys(replayed), Keys(new_items));
  for (size_t i = 0; i < replayed.size() && i < new_items.size(); ++i) {
    EXPECT_EQ(replayed[i].title(), new_items[i].title());
  }
  return deltas;
}

std::vector<Item> Items(std::initializer_list<int64_t> ids) {
  std::vector<Item> items;
  for (int64_t id : ids) items.push_back(MakeItem(id));
  return items;
}

// "I3" insert at 3, "R1" remove at 1, "M1>0" move from 1 to 0, "U2" update at 2.
std::vector<std::string> Describe(const google::protobuf::RepeatedPtrField<DeltaItem>& deltas) {
  std::vector<std::string> out;
  for (const DeltaItem& d : deltas) {
    switch (d.type()) {
      case DeltaItem::INSERT:
        out.push_back("I" + std::to_string(d.position()));
        break;
      case DeltaItem::REMOVE:
        out.push_back("R" + std::to_string(d.position()));
        break;
      case DeltaItem::MOVE:
        out.push_back("M" + std::to_string(d.old_position()) + ">" + std::to_string(d.position()));
        break;
      case DeltaItem::UPDATE:
        out.push_back("U" + std::to_string(d.position()));
        break;
    }
  }
  return out;
}

TEST(ListDeltaTest, CasesAsATable) {
  struct Case {
    const char* name;
    std::vector<Item> old_items;
    std::vector<Item> new_items;
    std::vector<std::string> expected;
  };
  std::vector<Item> bumped = Items({1, 2, 3});
  bumped[1].set_version(7);
  std::vector<Item> bumped_and_moved = Items({2, 1, 3});
  bumped_and_moved[0].set_version(7);
  const Case cases[] = {
      {"identical", Items({1, 2, 3}), Items({1, 2, 3}), {}},
      {"both empty", {}, {}, {}},
      {"appended", Items({1, 2}), Items({1, 2, 3, 4}), {"I2", "I3"}},
      {"from empty", {}, Items({1, 2}), {"I0", "I1"}},
      {"middle removed", Items({1, 2, 3}), Items({1, 3}), {"R1"}},
      {"swapped", Items({1, 2}), Items({2, 1}), {"M1>0"}},
      {"changed in place", Items({1, 2, 3}), bumped, {"U1"}},
      {"tail cut", Items({1, 2, 3}), Items({1}), {"R1", "R1"}},
      {"to empty", Items({1, 2}), {}, {"R0", "R0"}},
      {"first moved last", Items({1, 2, 3}), Items({2, 3, 1}), {"M0>2"}},
      {"last moved first", Items({1, 2, 3}), Items({3, 1, 2}), {"M2>0"}},
      {"changed and moved", Items({1, 2, 3}), bumped_and_moved, {"M1>0"}},
      {"inserted in the middle", Items({1, 3}), Items({1, 2, 3}), {"I1"}},
      {"replaced", Items({1, 2, 3}), Items({1, 4, 3}), {"R1", "I1"}},  // a tie removes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto deltas = DeltaAndReplay(c.old_items, c.new_items);
    EXPECT_EQ(Describe(deltas), c.expected);
  }
}

TEST(ListDeltaTest, DeltasCarryTheFieldsOfTheirKind) {
  std::vector<Item> old_items = Items({1, 2, 3, 4});
  std::vector<Item> new_items = Items({2, 1, 3, 5});
  new_items[2].set_version(1);
  const auto deltas = DeltaAndReplay(old_items, new_items);
  for (const DeltaItem& d : deltas) {
    switch (d.type()) {
      case DeltaItem::REMOVE:
        EXPECT_TRUE(d.has_item_id());
        EXPECT_FALSE(d.has_item());
        EXPECT_FALSE(d.has_stable_id());
        break;
      case DeltaItem::INSERT:
      case DeltaItem::UPDATE:
        EXPECT_FALSE(d.has_item_id());
        EXPECT_FALSE(d.has_old_position());
        EXPECT_EQ(d.stable_id(), d.item().stable_id());
        break;
      case DeltaItem::MOVE:
        EXPECT_FALSE(d.has_item_id());
        EXPECT_TRUE(d.has_old_position());
        EXPECT_EQ(d.stable_id(), d.item().stable_id());
        break;
    }
  }
  EXPECT_THAT(Describe(deltas), ::testing::Contains("U2"));
}

// One random change of `*items`: an insert of a new item, a remove, a move, or a version
// change of an entry that stays in place.
void ChangeAtRandom(std::mt19937& random, std::vector<Item>* items, int64_t* next_id) {
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  const size_t kind = below(4);
  if (kind == 0) {
    items->insert(items->begin() + below(items->size() + 1), MakeItem((*next_id)++));
    return;
  }
  if (items->empty()) return;
  switch (kind) {
    case 1:
      items->erase(items->begin() + below(items->size()));
      break;
    case 2: {
      Item moved = (*items)[below(items->size())];
      items->erase(std::find_if(items->begin(), items->end(), [&](const Item& i) {
        return i.stable_id() == moved.stable_id();
      }));
      items->insert(items->begin() + below(items->size() + 1), moved);
      break;
    }
    default: {
      Item& changed = (*items)[below(items->size())];
      changed.set_version(changed.version() + 1);
      changed.set_title(changed.title() + "'");
      break;
    }
  }
}

// Random lists with inserts, removes, moves and version changes: the deltas replayed on
// the old list give the new one, within range at every step.
TEST(ListDeltaTest, ReplayingTheDeltasGivesTheNewListForRandomChanges) {
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const size_t size = below(seed % 10 == 0 ? 60 : 12);
    std::vector<Item> old_items;
    for (size_t i = 0; i < size; ++i) old_items.push_back(MakeItem(static_cast<int64_t>(i)));
    std::vector<Item> new_items = old_items;
    int64_t next_id = 1000;
    const size_t changes = below(6);
    for (size_t k = 0; k < changes; ++k) ChangeAtRandom(random, &new_items, &next_id);
    SCOPED_TRACE("seed " + std::to_string(seed));
    DeltaAndReplay(old_items, new_items);
    if (HasFailure()) return;
  }
}

// The length of a longest common subsequence of (stable id, version) keys, two rows kept.
size_t LcsLength(const std::vector<Item>& a, const std::vector<Item>& b) {
  const auto ka = Keys(a);
  const auto kb = Keys(b);
  std::vector<uint32_t> previous(kb.size() + 1, 0);
  std::vector<uint32_t> current(kb.size() + 1, 0);
  for (size_t r = 1; r <= ka.size(); ++r) {
    for (size_t c = 1; c <= kb.size(); ++c) {
      current[c] = ka[r - 1] == kb[c - 1] ? previous[c - 1] + 1
                                          : std::max(previous[c], current[c - 1]);
    }
    std::swap(previous, current);
  }
  return previous[kb.size()];
}

// Changes near both ends and spread between them leave a middle over the table's bound:
// the deltas still replay to the new list, and they make as few inserts and removes as a
// longest common subsequence allows (each move or update stands for one of each).
TEST(ListDeltaTest, ChangesSpreadOverALongListGiveAShortestDelta) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const size_t size = 2100 + below(300);
    std::vector<Item> old_items;
    for (size_t i = 0; i < size; ++i) old_items.push_back(MakeItem(static_cast<int64_t>(i)));
    std::vector<Item> new_items = old_items;
    new_items[below(5)].set_version(7);
    new_items[size - 1 - below(5)].set_version(7);
    int64_t next_id = 100000;
    const size_t changes = 1 + below(40);
    for (size_t k = 0; k < changes; ++k) ChangeAtRandom(random, &new_items, &next_id);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto deltas = DeltaAndReplay(old_items, new_items);
    size_t edits = 0;
    for (const DeltaItem& d : deltas) {
      edits += d.type() == DeltaItem::MOVE || d.type() == DeltaItem::UPDATE ? 2 : 1;
    }
    EXPECT_EQ(edits, old_items.size() + new_items.size() - 2 * LcsLength(old_items, new_items));
    // Both changed ends were found again as updates, not removed and inserted.
    EXPECT_THAT(Describe(deltas), ::testing::Contains(::testing::StartsWith("U")));
    if (HasFailure()) return;
  }
}

TEST(ListDeltaTest, AMiddleTooLargeForTheTableIsRemovedAndInsertedWhole) {
  // 2,100 × 2,100 differing entries need 4.4 million cells: over the table's bound, and
  // reversed they need about 4,200 inserts and removes: over the diagonal search's bound.
  constexpr int64_t kSize = 2100;
  std::vector<Item> old_items;
  std::vector<Item> new_items;
  old_items.push_back(MakeItem(-1));
  new_items.push_back(MakeItem(-1));
  for (int64_t i = 0; i < kSize; ++i) {
    old_items.push_back(MakeItem(i));
    new_items.push_back(MakeItem(kSize - 1 - i));  // reversed
  }
  old_items.push_back(MakeItem(-2));
  new_items.push_back(MakeItem(-2));
  const auto deltas = DeltaAndReplay(old_items, new_items);
  ASSERT_EQ(deltas.size(), 2 * kSize);
  for (int64_t i = 0; i < kSize; ++i) {
    EXPECT_EQ(deltas.Get(i).type(), DeltaItem::REMOVE);
    EXPECT_EQ(deltas.Get(i).position(), 1);
    EXPECT_EQ(deltas.Get(kSize + i).type(), DeltaItem::INSERT);
    EXPECT_EQ(deltas.Get(kSize + i).position(), 1 + i);
  }
  // Just under the bound the table is used and the reversal becomes moves.
  std::vector<Item> small_old(old_items.begin(), old_items.begin() + 1000);
  std::vector<Item> small_new = small_old;
  std::reverse(small_new.begin() + 1, small_new.end());
  const auto folded = DeltaAndReplay(small_old, small_new);
  EXPECT_TRUE(std::all_of(folded.begin(), folded.end(),
                          [](const DeltaItem& d) { return d.type() == DeltaItem::MOVE; }));
}

}  // namespace
}  // namespace vasko
