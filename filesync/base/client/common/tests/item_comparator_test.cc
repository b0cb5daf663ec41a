/*
 * Checks the order that ItemComparator gives to items under a SortSpec, through cmp, through its
 * own Sort on pointers and through ItemLessThan in the standard algorithms. The rules apply in
 * layers: items matching the local property, then folders, then the sort key, then the id if the
 * tie-break is on. Direction reverses the key but not the first two layers. Many tests give the
 * items ids or keys that would produce the opposite result if the layer under test were skipped,
 * so keep those values opposed when editing them.
 */
#include "filesync/base/client/common/item_comparator.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::SortSpec;

constexpr char kFolder[] = "application/vnd.zarnex-apps.folder";

// A deterministic collator: case-insensitive ASCII, returning large magnitudes (INT_MIN
// included) to catch a comparator that negates or subtracts raw results.
int ExtremeCollator(const char* a, size_t a_length, const char* b, size_t b_length) {
  // The inputs come with lengths and need no terminator, so they are copied by length. The cast to
  // unsigned char is needed because tolower is undefined for negative values, which bytes above
  // 0x7F have where char is signed.
  const std::string x(a, a_length), y(b, b_length);
  std::string lx = x, ly = y;
  for (char& c : lx) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : ly) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // INT_MIN has no positive counterpart in int, so a comparator that reversed the order by
  // negating this result would overflow. It has to look at the sign alone.
  if (lx < ly) return INT_MIN;
  if (ly < lx) return INT_MAX;
  return 0;
}

SortSpec Sort(SortSpec::SortType order, SortSpec::SortDirection direction = SortSpec::ASCENDING,
              bool folders_first = false) {
  SortSpec spec;
  spec.set_sort_order(order);
  spec.set_direction(direction);
  // The field is set only when asked for, so the other specs also exercise the case where
  // folders_first is absent.
  if (folders_first) spec.set_folders_first(true);
  return spec;
}

Item MakeItem(const std::string& id) {
  Item item;
  item.set_id(id);
  return item;
}

TEST(ItemComparatorTest, EachSortOrderAndBothDirections) {
  struct Case {
    SortSpec::SortType order;
    std::function<void(Item*, int)> set;  // gives the item key value 1 or 2
  };
  // Each setter makes value 1 sort before value 2. For STARRED that means false before true. The
  // titles are "apple" and "Banana" because byte order would put 'B' (0x42) before 'a' (0x61): the
  // expected order comes out only if the collator passed in is used.
  const std::vector<Case> cases = {
      {SortSpec::MODIFIED_DATE, [](Item* i, int v) { i->set_modified_date_millis(v); }},
      {SortSpec::MODIFIED_BY_ME_DATE, [](Item* i, int v) { i->set_modified_by_me_date_millis(v); }},
      {SortSpec::QUOTA_BYTES_USED, [](Item* i, int v) { i->set_quota_bytes_used(v); }},
      {SortSpec::TITLE, [](Item* i, int v) { i->set_title(v == 1 ? "apple" : "Banana"); }},
      {SortSpec::LAST_VIEWED_BY_ME_DATE,
       [](Item* i, int v) { i->set_last_viewed_by_me_date_millis(v); }},
      {SortSpec::SHARED_WITH_ME_DATE, [](Item* i, int v) { i->set_shared_with_me_date_millis(v); }},
      {SortSpec::STARRED, [](Item* i, int v) { i->set_starred(v == 2); }},
      {SortSpec::CREATED_DATE, [](Item* i, int v) { i->set_create_date_millis(v); }},
      {SortSpec::RECENCY_DATE, [](Item* i, int v) { i->set_recency_date_millis(v); }},
      {SortSpec::TRASHED_DATE, [](Item* i, int v) { i->set_trashed_date_millis(v); }},
      {SortSpec::LAST_VIEWED_BY_ME_OR_CREATED_DATE,
       [](Item* i, int v) { i->set_last_viewed_or_created_date_millis(v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    // The ids run against the keys. If a sort order ignored its key, the tie-break would compare
    // "z" with "a" and give 1 where the ascending check wants -1.
    Item low = MakeItem("z"), high = MakeItem("a");
    c.set(&low, 1);
    c.set(&high, 2);
    const SortSpec ascending = Sort(c.order);
    const SortSpec descending = Sort(c.order, SortSpec::DESCENDING);
    const ItemComparator up(&ascending, true, ExtremeCollator);
    const ItemComparator down(&descending, true, ExtremeCollator);
    // Results are exactly -1, 0 or 1, even for titles, where the collator returns INT_MIN or
    // INT_MAX.
    EXPECT_EQ(up.cmp(low, high), -1);
    EXPECT_EQ(up.cmp(high, low), 1);
    EXPECT_EQ(down.cmp(low, high), 1);
    EXPECT_EQ(down.cmp(high, low), -1);
    EXPECT_EQ(up.cmp(low, low), 0);
  }
}

TEST(ItemComparatorTest, SignedSixtyFourBitValuesDoNotOverflow) {
  const SortSpec spec = Sort(SortSpec::MODIFIED_DATE);
  const ItemComparator comparator(&spec, false);
  Item a = MakeItem("a"), b = MakeItem("b");
  // Subtracting these two would overflow 64 bits, and cutting them down to 32 bits would leave 0
  // and -1, which compare the wrong way round. The values themselves have to be compared.
  a.set_modified_date_millis(INT64_MIN);
  b.set_modified_date_millis(INT64_MAX);
  EXPECT_EQ(comparator.cmp(a, b), -1);
  EXPECT_EQ(comparator.cmp(b, a), 1);
}

TEST(ItemComparatorTest, FoldersStayFirstInBothDirections) {
  Item folder_a = MakeItem("fa"), folder_b = MakeItem("fb"), file = MakeItem("x");
  folder_a.set_mime_type(kFolder);
  folder_b.set_mime_type(kFolder);
  folder_a.set_modified_date_millis(1);
  folder_b.set_modified_date_millis(2);
  file.set_modified_date_millis(0);
  const SortSpec descending = Sort(SortSpec::MODIFIED_DATE, SortSpec::DESCENDING, true);
  const ItemComparator comparator(&descending, false);
  // If the descending direction also reversed the folder rule, the file would come first here.
  // Direction takes effect inside the group: the folder dated 2 precedes the one dated 1.
  EXPECT_EQ(comparator.cmp(folder_a, file), -1);
  EXPECT_EQ(comparator.cmp(file, folder_a), 1);
  EXPECT_EQ(comparator.cmp(folder_b, folder_a), -1);  // reversed among folders
}

TEST(ItemComparatorTest, LocalPropertyItemsComeFirstWhateverTheDirection) {
  Item pinned = MakeItem("p"), other = MakeItem("o");
  auto* property = pinned.add_property();
  property->set_key("pinned");
  property->set_bool_value(true);
  // In ascending order the date speaks against the pinned item, 100 against an unset 0, and the
  // folder rule favours the other item in both directions. The property has to outrank both.
  pinned.set_modified_date_millis(100);
  for (const auto direction : {SortSpec::ASCENDING, SortSpec::DESCENDING}) {
    SortSpec spec = Sort(SortSpec::MODIFIED_DATE, direction, true);
    spec.mutable_local_property()->set_key("pinned");
    spec.mutable_local_property()->set_bool_value(true);
    other.set_mime_type(kFolder);  // even before folders
    const ItemComparator comparator(&spec, true);
    EXPECT_EQ(comparator.cmp(pinned, other), -1);
    EXPECT_EQ(comparator.cmp(other, pinned), 1);
  }
}

// Matching the property does not end the comparison: two matches go on to the folder rule. Ids "a"
// and "b" would put the file first, so the folder's lead comes from that rule. The spec names a
// key without a value here, and the items holding true still match.
TEST(ItemComparatorTest, FoldersFirstStillAppliesAmongLocalPropertyMatches) {
  Item pinned_file = MakeItem("a"), pinned_folder = MakeItem("b"), folder = MakeItem("c");
  for (Item* item : {&pinned_file, &pinned_folder}) {
    auto* property = item->add_property();
    property->set_key("pinned");
    property->set_bool_value(true);
  }
  pinned_folder.set_mime_type(kFolder);
  folder.set_mime_type(kFolder);
  SortSpec spec = Sort(SortSpec::TITLE, SortSpec::ASCENDING, true);
  spec.mutable_local_property()->set_key("pinned");
  const ItemComparator comparator(&spec, true);
  EXPECT_EQ(comparator.cmp(pinned_folder, pinned_file), -1);
  EXPECT_EQ(comparator.cmp(pinned_file, pinned_folder), 1);
  EXPECT_EQ(comparator.cmp(pinned_file, folder), -1);
  std::vector<const Item*> items = {&folder, &pinned_file, &pinned_folder};
  comparator.Sort(&items);
  EXPECT_EQ(items, (std::vector<const Item*>{&pinned_folder, &pinned_file, &folder}));
}

// Sort and cmp order alike, for every sort order, both directions and both rules.
TEST(ItemComparatorTest, SortAgreesWithCmp) {
  // A fixed seed gives the same items on each run, so a failure can be repeated. The value ranges
  // are small on purpose: 200 items share 150 ids, 4 titles and 5 dates, which makes ties frequent
  // enough to reach the later layers.
  std::mt19937 random(11);
  std::vector<Item> items;
  for (int i = 0; i < 200; ++i) {
    Item item = MakeItem("id" + std::to_string(random() % 150));
    item.set_title(std::string(1, static_cast<char>('a' + random() % 4)));
    item.set_modified_date_millis(random() % 5);
    item.set_starred(random() % 2 == 0);
    if (random() % 3 == 0) item.set_mime_type(kFolder);
    if (random() % 3 == 0) {
      auto* property = item.add_property();
      property->set_key("pinned");
      // About half of the properties hold false, so the key is present but the value is not the
      // one the spec asks for.
      property->set_bool_value(random() % 2 == 0);
    }
    items.push_back(item);
  }
  for (const auto order :
       {SortSpec::MODIFIED_DATE, SortSpec::TITLE, SortSpec::STARRED, SortSpec::RELEVANCE}) {
    for (const auto direction : {SortSpec::ASCENDING, SortSpec::DESCENDING}) {
      for (const bool rules : {false, true}) {
        SortSpec spec = Sort(order, direction, rules);
        if (rules) {
          spec.mutable_local_property()->set_key("pinned");
          spec.mutable_local_property()->set_bool_value(true);
        }
        const ItemComparator comparator(&spec, true, ExtremeCollator);
        std::vector<const Item*> sorted;
        // The pointers refer to elements of items, which must not grow from here on, since a
        // reallocation would leave them dangling.
        for (const Item& item : items) sorted.push_back(&item);
        comparator.Sort(&sorted);
        for (size_t i = 1; i < sorted.size(); ++i) {
          // Less or equal, not strictly less: repeated ids can make two items equal in every
          // layer.
          EXPECT_LE(comparator.cmp(*sorted[i - 1], *sorted[i]), 0)
              << order << " " << direction << " " << rules << " at " << i;
        }
      }
    }
  }
}

TEST(ItemComparatorTest, UnsupportedOrdersCompareEqualAndRelevanceLogsOnce) {
  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  Item a = MakeItem("a"), b = MakeItem("b");
  a.set_title("x");
  b.set_title("y");
  SortSpec relevance = Sort(SortSpec::RELEVANCE);
  const ItemComparator comparator(&relevance, false);
  // One hundred comparisons must leave a single log line; a sort makes many comparisons and would
  // otherwise flood the log.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(comparator.cmp(a, b), 0);
  EXPECT_EQ(sink->Messages(), std::vector<std::string>({"Unsupported sort order: RELEVANCE"}));
  EXPECT_EQ(sink->lines()[0].severity, kLogError);

  // An unsupported order acts as an equal key, so the id still decides when the tie-break is on:
  // "a" before "b".
  const ItemComparator tie_broken(&relevance, true);
  EXPECT_EQ(tie_broken.cmp(a, b), -1);
}

// None of these items is starred, so the keys are equal and the id alone decides.
TEST(ItemComparatorTest, IdTieBreak) {
  const SortSpec spec = Sort(SortSpec::STARRED);
  const ItemComparator with(&spec, true);
  const ItemComparator without(&spec, false);
  EXPECT_EQ(with.cmp(MakeItem("ab"), MakeItem("abc")), -1);  // a prefix comes first
  EXPECT_EQ(with.cmp(MakeItem("abc"), MakeItem("ab")), 1);
  EXPECT_EQ(with.cmp(MakeItem("b"), MakeItem("ab")), 1);
  // As a signed char, 0xFF would be -1 and sort before 'a' (97).
  EXPECT_EQ(with.cmp(MakeItem("\xff"), MakeItem("a")), 1);  // bytes compare unsigned
  EXPECT_EQ(with.cmp(MakeItem("same"), MakeItem("same")), 0);
  EXPECT_EQ(with.cmp(MakeItem(""), MakeItem("a")), -1);
  EXPECT_EQ(without.cmp(MakeItem("ab"), MakeItem("abc")), 0);
}

TEST(ItemComparatorTest, StableSortKeepsInputOrderOfEqualKeys) {
  const SortSpec spec = Sort(SortSpec::STARRED);
  // The tie-break is off so that "3" and "2", both unstarred, compare equal and stay in input
  // order. With it on, "2" would move ahead of "3". The starred "1" goes last because true follows
  // false.
  const ItemComparator comparator(&spec, false);
  std::vector<Item> items = {MakeItem("3"), MakeItem("1"), MakeItem("2")};
  items[1].set_starred(true);
  std::stable_sort(items.begin(), items.end(), ItemLessThan(&comparator));
  EXPECT_EQ(items[0].id(), "3");
  EXPECT_EQ(items[1].id(), "2");
  EXPECT_EQ(items[2].id(), "1");
}

TEST(ItemComparatorTest, AbsentMimeTypeIsNotAFolder) {
  Item none = MakeItem("a"), folder = MakeItem("b");
  folder.set_mime_type(kFolder);
  // A result of 1 means that the first argument sorts after the second: the item without a type is
  // placed behind the folder, like a file.
  EXPECT_EQ(CompareFoldersFirst(none, folder), 1);
  EXPECT_EQ(CompareFoldersFirst(folder, none), -1);
  EXPECT_EQ(CompareFoldersFirst(none, none), 0);
}

// With an extreme collator the order is still a strict weak order, so sorting agrees with
// sorting by the collator's key.
TEST(ItemComparatorTest, StrictWeakOrderWithAnExtremeCollator) {
  std::mt19937 random(7);
  const char* const kTitles[] = {"a", "B", "b", "c", "C", "d", ""};
  std::vector<Item> items;
  for (int i = 0; i < 300; ++i) {
    Item item = MakeItem("id" + std::to_string(i));
    // With 300 items and 7 titles, ties are certain, and "B" and "b" or "C" and "c" tie as well
    // because the collator ignores case.
    item.set_title(kTitles[random() % 7]);
    if (random() % 4 == 0) item.set_mime_type(kFolder);
    items.push_back(item);
  }
  for (const auto direction : {SortSpec::ASCENDING, SortSpec::DESCENDING}) {
    const SortSpec spec = Sort(SortSpec::TITLE, direction, true);
    const ItemComparator comparator(&spec, true, ExtremeCollator);
    std::vector<Item> sorted = items;
    // std::sort has undefined behaviour if the order is not a strict weak one, so a comparator
    // that mishandled the extreme values could do worse than sort wrongly.
    std::sort(sorted.begin(), sorted.end(), ItemLessThan(&comparator));
    for (size_t i = 1; i < sorted.size(); ++i) {
      // Strict here, unlike in the test above, because each id is unique and the tie-break
      // separates every pair. Checking both argument orders shows that swapping them flips the
      // sign.
      EXPECT_LT(comparator.cmp(sorted[i - 1], sorted[i]), 0) << i;
      EXPECT_GT(comparator.cmp(sorted[i], sorted[i - 1]), 0) << i;
    }
  }
}

TEST(ItemComparatorTest, DefaultCollatorOrdersTitles) {
  const SortSpec spec = Sort(SortSpec::TITLE);
  // No collator is passed, so the default one is used. "alpha" precedes "beta" in byte order as
  // well as in a natural one, which keeps the result independent of the collation the process ends
  // up with.
  const ItemComparator comparator(&spec, false);
  Item a = MakeItem("1"), b = MakeItem("2");
  a.set_title("alpha");
  b.set_title("beta");
  EXPECT_EQ(comparator.cmp(a, b), -1);
}

}  // namespace
}  // namespace vasko
