#include "filesync/sync/client/sync/refused_item_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vasko {
namespace {

// What a stored value reads back as: readable lines keep their count, every other line is
// dropped without taking its neighbours along.
TEST(RefusedItemListTest, ParsesWhatItStoresAndDropsUnreadableLines) {
  struct Case {
    const char* name;
    std::string stored;
    std::string reads_as;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"two items", "0 a\n3 b\n", "0 a\n3 b\n"},
      {"no last line break", "2 a", "2 a\n"},
      {"count missing", " a\n1 b\n", "1 b\n"},
      {"count not a number", "x a\n1 b\n", "1 b\n"},
      {"id missing", "1 \n1\n1 b\n", "1 b\n"},
      {"id with a space", "1 a c\n1 b\n", "1 b\n"},
      {"count too long", "99999 a\n1 b\n", "1 b\n"},
      {"torn last line", "1 a\n2", "1 a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RefusedItemList::Parse(c.stored).Serialize(), c.reads_as);
  }
}

TEST(RefusedItemListTest, CountsFetchesUntilTheItemLandsOrIsGivenUp) {
  RefusedItemList list;
  list.Refused("a", /*from_change_feed=*/true);
  list.Refused("b", /*from_change_feed=*/true);
  list.Refused("c", /*from_change_feed=*/false);  // a fetch by id puts nothing on the list
  list.Refused("bad id", /*from_change_feed=*/true);
  std::vector<std::string> given_up;
  EXPECT_EQ(list.TakeFetches(&given_up), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list.fetches("a"), 1);
  EXPECT_EQ(list.fetches("c"), -1);
  EXPECT_EQ(list.fetches("bad id"), -1);

  // Refused again by the fetch's merge: the count stays; by the feed: it starts again.
  list.Refused("a", /*from_change_feed=*/false);
  list.Refused("b", /*from_change_feed=*/true);
  EXPECT_EQ(list.fetches("a"), 1);
  EXPECT_EQ(list.fetches("b"), 0);

  list.Landed("b");
  for (int i = 1; i < RefusedItemList::kMaxFetches; ++i) {
    EXPECT_EQ(list.TakeFetches(&given_up), std::vector<std::string>{"a"});
  }
  EXPECT_TRUE(given_up.empty());
  EXPECT_TRUE(list.TakeFetches(&given_up).empty());
  EXPECT_EQ(given_up, std::vector<std::string>{"a"});
  EXPECT_TRUE(list.empty());
  list.Refused("a", /*from_change_feed=*/false);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vasko
