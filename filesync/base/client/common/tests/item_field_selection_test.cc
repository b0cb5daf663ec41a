/*
 * Checks that clearing item fields by set, by list or through a reusable mask removes the right
 * fields, and that a sort or query yields the ItemField values it depends on. A hand-written table
 * says which Item fields each value selects, and the oracle schema supplies the enumeration and
 * the field-by-field comparison. The set form is tested against the table, the list form against
 * the set form and the mask against the list form, so the table anchors all three. The sort and
 * query tests stand apart: they compare sets of ItemField values, not Item field numbers.
 */
#include "filesync/base/client/common/item_field_selection.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesync/base/client/common/tests/item_oracle.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using oracle_testing::ChangedFields;
using oracle_testing::Convert;
using oracle_testing::FullyPopulatedItem;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;

using Paths = std::set<std::string>;

// What each ItemField value selects, as Item field numbers ("<sub-message>.<field>" for a
// field inside a sub-message), transcribed from the selection table. Values absent here
// select nothing.
std::map<int, Paths> ExpectedSelections() {
  std::map<int, Paths> table;
  // Values 1 to 13 sit one below their field number: value 1 selects field 2 and value 13 selects
  // field 14. The offset does not hold throughout (value 24 selects field 22), so later rows are
  // spelled out.
  for (int value = 1; value <= 13; ++value) table[value] = {std::to_string(value + 1)};
  table[14] = {"15"};
  table[16] = {"17"};
  table[18] = {"19"};
  table[19] = {"20"};
  table[20] = {"21"};
  table[24] = {"22"};
  table[25] = {"23"};
  table[26] = {"24"};
  table[27] = {"25"};
  table[28] = {"26"};
  table[29] = {"27.1"};
  table[30] = {"27.2"};
  table[31] = {"27.3"};
  table[92] = {"27.4"};
  table[32] = {"28"};
  // One value may select an Item field together with a field inside sub-message 84. Values 41, 59
  // and 61 do the same, while 43 selects two fields of the item itself.
  table[34] = {"30", "84.3"};
  table[35] = {"31"};
  table[38] = {"34"};
  table[39] = {"35"};
  table[40] = {"38"};
  table[41] = {"40", "84.5"};
  table[42] = {"41"};
  table[43] = {"42", "43"};
  table[44] = {"45"};
  table[45] = {"46"};
  table[46] = {"47"};
  table[47] = {"48"};
  table[48] = {"36"};
  // The position in the array gives the value: entry 0 is value 49, so 49 selects field 50 and 50
  // selects field 81. The loop bound repeats the array length, so a new entry needs both changed,
  // and a gap in the values needs a row of its own.
  const int k49to58[] = {50, 81, 53, 56, 57, 58, 60, 61, 62, 63};
  for (int i = 0; i < 10; ++i) table[49 + i] = {std::to_string(k49to58[i])};
  table[59] = {"64", "84.6"};
  table[61] = {"66", "84.2"};
  table[62] = {"44"};
  table[63] = {"37"};
  table[64] = {"39"};
  const int k65to74[] = {67, 69, 70, 71, 74, 75, 77, 78, 79, 83};
  for (int i = 0; i < 10; ++i) table[65 + i] = {std::to_string(k65to74[i])};
  const std::pair<int, int> kCapabilities[] = {
      {76, 1},  {77, 4},  {78, 7},  {79, 8},  {80, 9},   {81, 10},  {82, 11},  {85, 12}, {88, 14},
      {89, 15}, {90, 16}, {93, 17}, {99, 19}, {101, 20}, {102, 21}, {114, 27}, {123, 28}};
  // Each pair becomes a path inside sub-message 84, so {77, 4} gives value 77 the path "84.4".
  for (const auto& [value, capability] : kCapabilities) {
    table[value] = {"84." + std::to_string(capability)};
  }
  table[83] = {"72"};
  table[86] = {"87"};
  table[87] = {"76"};
  table[91] = {"91"};
  // The pairs skip 99, which already has its row among the capabilities as "84.19".
  const std::pair<int, int> k94to100[] = {{94, 92}, {95, 93}, {96, 94},
                                          {97, 95}, {98, 96}, {100, 98}};
  for (const auto& [value, field] : k94to100) table[value] = {std::to_string(field)};
  table[103] = {"101"};
  table[104] = {"102"};
  table[105] = {"103.1"};
  table[106] = {"103.2"};
  table[107] = {"103.3"};
  table[108] = {"104"};
  table[109] = {"105"};
  table[110] = {"106"};
  table[113] = {"110"};
  table[115] = {"111.1"};
  table[116] = {"111.2"};
  const int k117to122[] = {112, 113, 114, 115, 116, 109};
  for (int i = 0; i < 6; ++i) table[117 + i] = {std::to_string(k117to122[i])};
  // Written out because the field numbers jump: value 126 selects field 120 and value 127 selects
  // field 123.
  const int k124to128[] = {118, 119, 120, 123, 124};
  for (int i = 0; i < 5; ++i) table[124 + i] = {std::to_string(k124to128[i])};
  table[1002] = {"100"};
  table[1003] = {"107"};
  table[1004] = {"108"};
  return table;
}

// Every value of the ItemField enumeration, read from the oracle schema, plus values the
// enumeration does not declare.
std::vector<int> ValuesToCheck() {
  std::vector<int> values;
  const auto* type = torvy::ds::oracle::ItemField_descriptor();
  for (int i = 0; i < type->value_count(); ++i) values.push_back(type->value(i)->number());
  // None of these numbers has a row in the table, so clearing them must leave the item as it was.
  // They cover zero, a negative number and gaps between declared values.
  for (int undeclared : {0, 15, 17, 22, 23, 36, 37, 60, 129, 1000, 1006, -1}) {
    values.push_back(undeclared);
  }
  return values;
}

TEST(ClearItemFieldsTest, EveryValueClearsExactlyWhatTheTableSelects) {
  const std::map<int, Paths> expected = ExpectedSelections();
  // ChangedFields can report only a field that was set beforehand, so this item has to populate
  // every field the table names. One left unset would show up below as a missing path.
  const Item populated = FullyPopulatedItem();
  const auto before = Convert<torvy::ds::oracle::Item>(populated);
  // Pins the size of the enumeration. A value added to the schema stops the test here until
  // someone decides whether the table needs a row for it and updates the count.
  ASSERT_EQ(torvy::ds::oracle::ItemField_descriptor()->value_count(), 126);
  for (const int value : ValuesToCheck()) {
    SCOPED_TRACE(value);
    // Each value starts from a fresh copy, so a field cleared by an earlier value cannot hide what
    // this one does.
    Item item = populated;
    ClearItemFields({value}, &item);
    const auto after = Convert<torvy::ds::oracle::Item>(item);
    const auto it = expected.find(value);
    // The comparison is exact in both directions: a field cleared by mistake fails as much as one
    // left behind. A value without a row expects the empty set.
    EXPECT_EQ(ChangedFields(before, after), it == expected.end() ? Paths() : it->second);
  }
}

TEST(ClearItemFieldsTest, ClearedFieldsAreAbsentAndReadTheirDefault) {
  Item item = FullyPopulatedItem();
  // The populated role must differ from the default, or reading OWNER after the clear would prove
  // nothing.
  ASSERT_NE(item.user_role(), torvy::ds::OWNER);
  ClearItemFields({torvy::ds::USER_ROLE, torvy::ds::TITLE, torvy::ds::IMAGE_WIDTH}, &item);
  EXPECT_FALSE(item.has_user_role());
  EXPECT_EQ(item.user_role(), torvy::ds::OWNER);
  EXPECT_FALSE(item.has_title());
  // Clearing a field inside the image leaves the image itself present, along with its other
  // fields.
  EXPECT_TRUE(item.has_image());
  EXPECT_FALSE(item.image().has_width());
  EXPECT_TRUE(item.image().has_height());
}

TEST(ClearItemFieldsTest, FieldsInsideAbsentSubMessagesChangeNothing) {
  Item item = FullyPopulatedItem();
  item.clear_image();
  item.clear_capabilities();
  item.clear_video();
  item.clear_content_restriction();
  // Reaching a nested field through a mutable accessor would create its sub-message, and even an
  // empty sub-message adds bytes. Equal bytes therefore show that none was created.
  const std::string before = item.SerializeAsString();
  ClearItemFields({torvy::ds::IMAGE_DATE_MILLIS, torvy::ds::CAN_TRASH, torvy::ds::VIDEO_WIDTH,
                   torvy::ds::CONTENT_RESTRICTION_REASON, torvy::ds::CAN_SHARE_AS},
                  &item);
  EXPECT_EQ(item.SerializeAsString(), before);
  EXPECT_FALSE(item.has_image());
  EXPECT_FALSE(item.has_capabilities());

  ClearItemFields({torvy::ds::DOWNLOADABLE}, &item);  // the item field alone
  EXPECT_FALSE(item.has_downloadable());
  EXPECT_FALSE(item.has_capabilities());
}

TEST(ClearItemFieldsTest, TheListFormClearsWhatTheSetFormClears) {
  const Item populated = FullyPopulatedItem();
  std::vector<int32_t> every;
  for (const int value : ValuesToCheck()) {
    SCOPED_TRACE(value);
    Item by_set = populated;
    Item by_list = populated;
    ClearItemFields(ItemFieldSet{value}, &by_set);
    ClearItemFieldList({value}, &by_list);
    EXPECT_EQ(by_list.SerializeAsString(), by_set.SerializeAsString());
    // Collects the values so that both forms are also compared on one call that clears everything,
    // not just on single values.
    every.push_back(value);
  }
  Item by_set = populated;
  Item by_list = populated;
  ClearItemFields(ItemFieldSet(every.begin(), every.end()), &by_set);
  ClearItemFieldList(every, &by_list);
  EXPECT_EQ(by_list.SerializeAsString(), by_set.SerializeAsString());
  // Guards against both forms agreeing because neither cleared anything.
  EXPECT_NE(by_list.SerializeAsString(), populated.SerializeAsString());
}

// The compiled mask against the list form, over many cleared lists: each value alone, each
// value kept alone, listings' kept sets, values inside sub-messages, undeclared values and
// repeats; on a fully populated item with unknown fields, one without sub-messages and one
// with only an id. The bytes carry presence, so equal bytes mean equal has-bits too.
TEST(ItemFieldMaskTest, GivesExactlyTheListFormsBytes) {
  std::vector<int32_t> declared;
  const auto* type = torvy::ds::oracle::ItemField_descriptor();
  for (int i = 0; i < type->value_count(); ++i) declared.push_back(type->value(i)->number());
  // Turns a set of kept values into the list to clear, in declaration order. A kept value that is
  // not declared removes nothing, so the result is then the whole declared list.
  const auto all_but = [&declared](const std::set<int32_t>& kept) {
    std::vector<int32_t> cleared;
    for (const int32_t value : declared) {
      if (kept.count(value) == 0) cleared.push_back(value);
    }
    return cleared;
  };
  std::vector<std::vector<int32_t>> cleared_lists = {
      {},
      declared,
      all_but({torvy::ds::ID, torvy::ds::TITLE, torvy::ds::MIME_TYPE, torvy::ds::PARENTS,
               torvy::ds::MODIFIED_DATE_MILLIS, torvy::ds::FILE_SIZE, torvy::ds::THUMBNAIL_URL,
               torvy::ds::DOWNLOAD_URL, torvy::ds::OPEN_URL}),
      all_but({torvy::ds::COPYABLE, torvy::ds::CAN_TRASH, torvy::ds::IMAGE_WIDTH,
               torvy::ds::VIDEO_DURATION_MILLIS, torvy::ds::CONTENT_RESTRICTION_REASON,
               torvy::ds::CREATOR_APP, torvy::ds::OWNERS}),
      all_but({torvy::ds::DOWNLOADABLE, torvy::ds::EDITABLE, torvy::ds::USER_ROLE}),
      {torvy::ds::CAN_SHARE, torvy::ds::IMAGE_HEIGHT, torvy::ds::TITLE, torvy::ds::TITLE},
  };
  // The six lists above have indexes 0 to 5 in the trace. From there each value adds two, so the
  // value at position k has list 6 + 2k (it alone cleared) and list 7 + 2k (it alone kept): a
  // failure in list 9 is the second value, kept.
  for (const int value : ValuesToCheck()) {
    cleared_lists.push_back({value});
    cleared_lists.push_back(all_but({value}));
  }
  std::vector<int32_t> with_undeclared = all_but({torvy::ds::TITLE});
  // ETAG is already in the list, so this also covers a repeat that is far from its first
  // occurrence.
  with_undeclared.insert(with_undeclared.end(), {0, 17, 1006, -1, torvy::ds::ETAG});
  cleared_lists.push_back(with_undeclared);

  Item with_unknown;
  // Field 999 as a varint, and field 1000 as a length-delimited text: neither is declared.
  ASSERT_TRUE(with_unknown.ParsePartialFromString(FullyPopulatedItem().SerializePartialAsString() +
                                           std::string("\xB8\x3E\x07\xC2\x3E\x02hi", 8)));
  // Without unknown fields on the item, comparing them after the clear would pass trivially.
  ASSERT_FALSE(with_unknown.unknown_fields().empty());
  Item without_sub_messages = FullyPopulatedItem();
  without_sub_messages.clear_capabilities();
  without_sub_messages.clear_image();
  without_sub_messages.clear_video();
  without_sub_messages.clear_content_restriction();
  Item id_only;
  id_only.set_id("only-an-id");
  const Item items[] = {with_unknown, without_sub_messages, id_only};

  for (size_t list = 0; list < cleared_lists.size(); ++list) {
    // One mask serves all three items, so this also shows that applying it to one item does not
    // affect the next.
    const ItemFieldMask mask(cleared_lists[list]);
    for (size_t i = 0; i < sizeof(items) / sizeof(items[0]); ++i) {
      SCOPED_TRACE("cleared list " + std::to_string(list) + ", item " + std::to_string(i));
      Item by_list = items[i];
      Item by_mask = items[i];
      ClearItemFieldList(cleared_lists[list], &by_list);
      mask.Apply(&by_mask);
      EXPECT_EQ(by_mask.SerializeAsString(), by_list.SerializeAsString());
      EXPECT_EQ(by_mask.unknown_fields(), by_list.unknown_fields());
    }
  }
}

// The mask keeps the fields a listing asks for and the fields no value selects, and clears
// the rest: checked against the item itself, not only against the list form.
TEST(ItemFieldMaskTest, KeepsListedFieldsAndClearsTheRest) {
  std::vector<int32_t> cleared;
  const auto* type = torvy::ds::oracle::ItemField_descriptor();
  for (int i = 0; i < type->value_count(); ++i) {
    const int32_t value = type->value(i)->number();
    if (value != torvy::ds::TITLE && value != torvy::ds::CAN_TRASH) cleared.push_back(value);
  }
  Item item = FullyPopulatedItem();
  const Item populated = item;
  ItemFieldMask(cleared).Apply(&item);
  // Only two values are left out of the cleared list, yet id, stable_id and shareable survive as
  // well, because no value selects them.
  EXPECT_EQ(item.id(), populated.id());
  EXPECT_EQ(item.title(), populated.title());
  EXPECT_EQ(item.stable_id(), populated.stable_id());
  EXPECT_TRUE(item.has_shareable());
  EXPECT_FALSE(item.has_mime_type());
  EXPECT_EQ(item.owner_size(), 0);
  // The kept and the cleared capability share one sub-message, so the mask has to work field by
  // field inside it rather than drop or keep it whole.
  ASSERT_TRUE(item.has_capabilities());
  EXPECT_EQ(item.capabilities().can_trash(), populated.capabilities().can_trash());
  EXPECT_TRUE(item.capabilities().has_can_trash());
  EXPECT_FALSE(item.capabilities().has_can_copy());
  // The image stays present although its width is gone: clearing a nested field does not remove
  // the message that holds it.
  EXPECT_TRUE(item.has_image());
  EXPECT_FALSE(item.image().has_width());
}

TEST(ClearItemFieldsTest, AllFieldsTogetherLeaveOnlyUnselectedFields) {
  Item item = FullyPopulatedItem();
  ItemFieldSet every;
  for (int value : ValuesToCheck()) every.insert(value);
  ClearItemFields(every, &item);
  EXPECT_TRUE(item.has_id());
  EXPECT_TRUE(item.has_permission_summary());
  EXPECT_TRUE(item.has_shareable());
  EXPECT_FALSE(item.has_title());
  EXPECT_EQ(item.owner_size(), 0);
}

TEST(GetSortFieldSetTest, EachSortOrder) {
  // The numbers are ItemField values, as in the first column of the selection table, so TITLE
  // needs value 2. RELEVANCE needs no field at all.
  const std::pair<SortSpec::SortType, ItemFieldSet> kCases[] = {
      {SortSpec::MODIFIED_DATE, {10}},
      {SortSpec::MODIFIED_BY_ME_DATE, {11}},
      {SortSpec::QUOTA_BYTES_USED, {32}},
      {SortSpec::TITLE, {2}},
      {SortSpec::RELEVANCE, {}},
      {SortSpec::LAST_VIEWED_BY_ME_DATE, {12}},
      {SortSpec::SHARED_WITH_ME_DATE, {25}},
      {SortSpec::STARRED, {4}},
      {SortSpec::CREATED_DATE, {9}},
      {SortSpec::RECENCY_DATE, {67}},
      {SortSpec::TRASHED_DATE, {98}},
      {SortSpec::LAST_VIEWED_BY_ME_OR_CREATED_DATE, {128}},
  };
  for (const auto& [order, fields] : kCases) {
    SCOPED_TRACE(order);
    SortSpec sort;
    sort.set_sort_order(order);
    sort.mutable_local_property()->set_key("pinned");  // adds nothing
    EXPECT_EQ(GetSortFieldSet(sort), fields);
    // Folders first adds value 3 to whatever the order needs: TITLE goes from {2} to {2, 3}, and
    // RELEVANCE from the empty set to {3}.
    sort.set_folders_first(true);
    ItemFieldSet with_mime = fields;
    with_mime.insert(3);
    EXPECT_EQ(GetSortFieldSet(sort), with_mime);
  }
}

TEST(GetQueryFieldSetTest, EachFilter) {
  struct Case {
    const char* name;
    std::function<void(ItemQueryRequest*)> build;
    ItemFieldSet fields;
  };
  const std::vector<Case> cases = {
      {"nothing", [](ItemQueryRequest*) {}, {}},
      {"title", [](ItemQueryRequest* q) { q->add_title_specs(); }, {2}},
      {"mime", [](ItemQueryRequest* q) { q->add_mime_type_specs(); }, {3}},
      {"modified", [](ItemQueryRequest* q) { q->add_modified_date_specs(); }, {10}},
      {"viewed", [](ItemQueryRequest* q) { q->add_last_viewed_by_me_date_specs(); }, {12}},
      {"trashed", [](ItemQueryRequest* q) { q->set_trashed(false); }, {6}},
      {"starred", [](ItemQueryRequest* q) { q->set_starred(false); }, {4}},
      {"hidden", [](ItemQueryRequest* q) { q->set_hidden(false); }, {5}},
      {"parents", [](ItemQueryRequest* q) { q->add_parent_specs(); }, {1}},
      {"owners", [](ItemQueryRequest* q) { q->add_owner_specs(); }, {14, 58}},
      {"shared with me", [](ItemQueryRequest* q) { q->set_shared_with_me(false); }, {25}},
      {"explicitly trashed", [](ItemQueryRequest* q) { q->set_explicitly_trashed(true); }, {28}},
      {"shared date", [](ItemQueryRequest* q) { q->add_shared_with_me_date_specs(); }, {25}},
      {"sources", [](ItemQueryRequest* q) { q->add_source_specs(); }, {52}},
      {"spaces", [](ItemQueryRequest* q) { q->add_space_specs(); }, {55}},
      {"folder features", [](ItemQueryRequest* q) { q->add_folder_feature_specs(); }, {49}},
      {"filters that add nothing",
       [](ItemQueryRequest* q) {
         // These filters add no value even when they are all set together, so the query set stays
         // empty.
         q->add_full_text_specs();
         q->add_writer_specs();
         q->add_reader_specs();
         q->add_ancestor_specs();
         q->add_action_item_type_specs();
         q->set_local_property_key("k");
         q->set_pinned(true);
       },
       {}},
      {"sort",
       [](ItemQueryRequest* q) {
         // The sort inside a query contributes its own fields, including the one for folders
         // first.
         q->mutable_sort_spec()->set_sort_order(SortSpec::TITLE);
         q->mutable_sort_spec()->set_folders_first(true);
       },
       {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemQueryRequest query;
    c.build(&query);
    EXPECT_EQ(GetQueryFieldSet(query, false), c.fields);
  }
}

TEST(GetQueryFieldSetTest, RequestedFieldsOnlyWithTheFlag) {
  ItemQueryRequest query;
  query.add_title_specs()->set_title("x");
  query.add_requested_fields(torvy::ds::OWNERS);
  // The title filter counts in both calls, while the requested OWNERS, value 14, joins only when
  // the flag is true.
  EXPECT_EQ(GetQueryFieldSet(query, false), ItemFieldSet({2}));
  EXPECT_EQ(GetQueryFieldSet(query, true), ItemFieldSet({2, 14}));
}

TEST(GetQueryFieldSetTest, EveryRequestedValueStandsForItself) {
  const auto* type = torvy::ds::oracle::ItemField_descriptor();
  for (int i = 0; i < type->value_count(); ++i) {
    const int value = type->value(i)->number();
    SCOPED_TRACE(value);
    ItemQueryRequest query;
    query.add_requested_fields(static_cast<torvy::ds::ItemField>(value));
    // A requested value enters the set unchanged, including those that select no Item field when
    // cleared.
    EXPECT_EQ(GetQueryFieldSet(query, true), ItemFieldSet({value}));
    EXPECT_TRUE(GetQueryFieldSet(query, false).empty());
    EXPECT_TRUE(QueryFieldsWithin(query, {value}, true));
    // The permitted set must be non-empty, since an empty one permits everything, and must not
    // hold the value under test. Hence {1}, or {2} when the value is 1 itself.
    EXPECT_FALSE(QueryFieldsWithin(query, {value == 1 ? 2 : 1}, true));
  }
}

TEST(QueryFieldsWithinTest, PermittedSets) {
  ItemQueryRequest owners;
  owners.add_owner_specs()->set_user("me");
  EXPECT_TRUE(QueryFieldsWithin(owners, {}, true));  // empty permits all
  EXPECT_TRUE(QueryFieldsWithin(owners, {1, 14, 58}, true));
  EXPECT_FALSE(QueryFieldsWithin(owners, {1, 14}, true));         // lacks OWNED_BY_ME
  EXPECT_TRUE(QueryFieldsWithin(ItemQueryRequest(), {1}, true));  // empty query set

  ItemQueryRequest requested;
  requested.add_requested_fields(torvy::ds::THUMBNAIL_URL);
  // With the flag off the requested thumbnail is ignored, the query set is empty and it fits any
  // permitted set. With the flag on it has to be in the set, and {2} lacks it.
  EXPECT_TRUE(QueryFieldsWithin(requested, {2}, false));
  EXPECT_FALSE(QueryFieldsWithin(requested, {2}, true));
}

}  // namespace
}  // namespace vasko
