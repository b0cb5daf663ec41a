/*
 * Tests that write item properties, item rows and parent links through a store opened by the
 * fixture, then read them back through the store's functions or through a RawDb on the same "db"
 * file. RawDb also plants rows the store's own writes would not produce, such as an unknown value
 * type or a blob that does not parse, so that error statuses can be checked. Two tests compare the
 * store's functions with simpler SQL kept here as an oracle, and another counts changed rows on
 * the store's connection. The metrics_ object the calls share counts assertions, so tests that
 * look at it compare either the total of a fresh fixture or a difference.
 */
#include "filesync/store/client/common/sqlite_item_properties.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using testing::RawDb;
using torvy::ds::Item;
using torvy::ds::LocalOnlyProperty;

// Builds a property with its value field present even when the value is false. Presence, not
// truth, decides the stored type, so Bool("a", false) is a real value and differs from a property
// with just a key.
LocalOnlyProperty Bool(const std::string& key, bool value) {
  LocalOnlyProperty property;
  property.set_key(key);
  property.set_bool_value(value);
  return property;
}
LocalOnlyProperty Int(const std::string& key, int64_t value) {
  LocalOnlyProperty property;
  property.set_key(key);
  property.set_int_value(value);
  return property;
}
LocalOnlyProperty Text(const std::string& key, const std::string& value) {
  LocalOnlyProperty property;
  property.set_key(key);
  property.set_string_value(value);
  return property;
}

class SqliteItemPropertiesTest : public ItemStoreFixture {
 protected:
  void SetUp() override { OpenStore(); }
  SqliteDatabase* db() { return store_->main_database(); }

  // Makes the given list the item's property rows without writing a row to items, so properties
  // can exist for an id that has no item. The ASSERT leaves just this helper on failure; the
  // calling test runs on.
  void StoreProperties(int64_t stable_id, const std::vector<LocalOnlyProperty>& properties) {
    Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    for (const LocalOnlyProperty& property : properties) *item.add_property() = property;
    ASSERT_EQ(PersistLocalOnlyProperties(item, &metrics_, db()), Status::SUCCESS);
  }
};

TEST_F(SqliteItemPropertiesTest, TypedRowsRoundTrip) {
  LocalOnlyProperty bytes;
  bytes.set_key("d");
  // The explicit length is needed because the data begins with a NUL byte; built from the plain
  // literal the string would be empty.
  bytes.set_bytes_value(std::string("\0\1", 2));
  // One property for each value type. The text holds a quote and SQL, and must come back byte for
  // byte as a value.
  StoreProperties(5, {Bool("a", true), Int("b", -7), Text("c", "x'; DROP TABLE items; --"), bytes});
  // Fixes the stored type codes: 1 for bool, 2 for int, 3 for string and 4 for bytes. Files
  // already written depend on them, so renumbering would make old rows read as another type.
  EXPECT_EQ(RawDb(dir_.File("db")).Rows("SELECT key, value_type FROM item_properties ORDER BY key"),
            (std::vector<std::string>{"a|1", "b|2", "c|3", "d|4"}));
  for (const LocalOnlyProperty& expected :
       {Bool("a", true), Int("b", -7), Text("c", "x'; DROP TABLE items; --"), bytes}) {
    LocalOnlyProperty read;
    ASSERT_EQ(GetLocalProperty(db(), &metrics_, 5, expected.key(), &read), Status::SUCCESS);
    // Comparing the serialized form checks the key, the value and which value field is set, so an
    // int 1 read back for a bool true would fail.
    EXPECT_EQ(read.SerializeAsString(), expected.SerializeAsString()) << expected.key();
  }
  LocalOnlyProperty missing;
  // An item that has other properties still reports a missing key as a status and not as an empty
  // property.
  EXPECT_EQ(GetLocalProperty(db(), &metrics_, 5, "zzz", &missing), Status::UNAVAILABLE_RESOURCE);
}

TEST_F(SqliteItemPropertiesTest, PropertyWithoutValueIsRefused) {
  Item item;
  item.set_id("x");
  item.set_stable_id(5);
  *item.add_property() = Bool("a", true);
  // The valueless property comes second on purpose: "a" has been handled by the time the call is
  // refused, and its row is expected to stay. A refused call is therefore not all or nothing.
  item.add_property()->set_key("empty");
  EXPECT_EQ(PersistLocalOnlyProperties(item, &metrics_, db()), Status::INVALID_ARGUMENT);
  EXPECT_EQ(RawDb(dir_.File("db")).Rows("SELECT key FROM item_properties"),
            std::vector<std::string>{"a"});
  // The refusal is also counted as one assertion in the metrics, besides being returned.
  EXPECT_EQ(metrics_.assertions, 1);
}

TEST_F(SqliteItemPropertiesTest, MergeLetsTheItemWinAndSortsByKey) {
  // The stored side has "b" as text while the item below has it as int 2. The merged list must be
  // a, b, pinned, with the item's own b in the middle.
  StoreProperties(5, {Bool("a", true), Text("b", "stored"), Bool("pinned", true)});
  Item item;
  item.set_stable_id(5);
  *item.add_property() = Int("b", 2);
  ASSERT_EQ(MergeLocalProperties(&item, &metrics_, db()), Status::SUCCESS);
  ASSERT_EQ(item.property_size(), 3);
  EXPECT_EQ(item.property(0).SerializeAsString(), Bool("a", true).SerializeAsString());
  EXPECT_EQ(item.property(1).SerializeAsString(), Int("b", 2).SerializeAsString());
  EXPECT_EQ(item.property(2).key(), "pinned");
  // The item never had "pinned" itself; the flag comes from the stored row, and the merge carries
  // it over into both fields of offline_data.
  EXPECT_TRUE(item.offline_data().pinned());
  EXPECT_TRUE(item.offline_data().pinned_for_offline());

  // No rows are stored for id 6, yet the item's own list is still sorted and freed of repeats:
  // z=1, y=1, z=3 becomes y=1, z=3, the last z winning.
  Item alone;
  alone.set_stable_id(6);
  *alone.add_property() = Int("z", 1);
  *alone.add_property() = Int("y", 1);
  *alone.add_property() = Int("z", 3);
  ASSERT_EQ(MergeLocalProperties(&alone, &metrics_, db()), Status::SUCCESS);
  ASSERT_EQ(alone.property_size(), 2);
  EXPECT_EQ(alone.property(0).key(), "y");
  EXPECT_EQ(alone.property(1).int_value(), 3);

  // Without a stable id there is nothing to look the rows up by, and the merge says so with its
  // own status.
  Item no_id;
  EXPECT_EQ(MergeLocalProperties(&no_id, &metrics_, db()), Status::MISSING_STABLE_ID);
}

TEST_F(SqliteItemPropertiesTest, BadStoredValueType) {
  StoreProperties(5, {Bool("a", true)});
  // 9 is outside the codes 1 to 4 that the writer uses, so the row cannot be turned back into a
  // property.
  RawDb(dir_.File("db")).Exec("UPDATE item_properties SET value_type = 9");
  Item item;
  item.set_stable_id(5);
  *item.add_property() = Int("keep", 1);
  // The same bad row gives different statuses by route: INVALID_ARGUMENT from the merge, and a
  // deserialization error from the single read below. Callers that tell the two apart rely on
  // this.
  EXPECT_EQ(MergeLocalProperties(&item, &metrics_, db()), Status::INVALID_ARGUMENT);
  EXPECT_EQ(item.property_size(), 1);  // left unchanged
  LocalOnlyProperty read;
  EXPECT_EQ(GetLocalProperty(db(), &metrics_, 5, "a", &read), Status::PROTO_DESERIALZIATION_ERROR);
}

TEST_F(SqliteItemPropertiesTest, SearchByKeyAndValue) {
  // 502 gets no property at all, so it must be absent from both searches below.
  for (int64_t id : {500, 501, 502}) ASSERT_EQ(Persist(MakeItem(id, "t")), Status::SUCCESS);
  StoreProperties(500, {Bool("pinned", true)});
  StoreProperties(501, {Bool("pinned", false)});
  StoreProperties(777, {Bool("pinned", true)});  // no item row: skipped
  // Collects the ids handed to the callback and sorts them, so the expectations do not depend on
  // the order in which the search delivers items.
  auto search = [&](const LocalOnlyProperty& pattern, Status* status) {
    std::vector<int64_t> found;
    *status = GetItemsByLocalPropertyInternal(
        pattern, db(), &metrics_, nullptr,
        [&](std::unique_ptr<Item> item) { found.push_back(item->stable_id()); });
    std::sort(found.begin(), found.end());
    return found;
  };
  Status status;
  // A pattern with a key and no value matches whatever value is stored: 500 holds true and 501
  // holds false, and both are found.
  LocalOnlyProperty key_only;
  key_only.set_key("pinned");
  EXPECT_EQ(search(key_only, &status), (std::vector<int64_t>{500, 501}));
  // A false value in the pattern is still a value and narrows the search to 501; treating false as
  // absent would return 500 as well.
  EXPECT_EQ(search(Bool("pinned", false), &status), (std::vector<int64_t>{501}));
  LocalOnlyProperty bytes;
  bytes.set_key("pinned");
  bytes.set_bytes_value("x");
  // Only the status matters here: a search by bytes value is refused, even though bytes can be
  // stored.
  search(bytes, &status);
  EXPECT_EQ(status, Status::INVALID_ARGUMENT);
}

TEST_F(SqliteItemPropertiesTest, CorpusProperties) {
  LocalOnlyProperty read;
  // Before the first write the key is reported as unavailable, which lets a caller tell a store
  // without a version from one with version 0.
  EXPECT_EQ(GetCorpusLocalProperty(db(), "sync_engine_schema_version", &read),
            Status::UNAVAILABLE_RESOURCE);
  ASSERT_EQ(PersistCorpusLocalProperty(db(), Int("sync_engine_schema_version", 4)),
            Status::SUCCESS);
  ASSERT_EQ(GetCorpusLocalProperty(db(), "sync_engine_schema_version", &read), Status::SUCCESS);
  EXPECT_EQ(read.int_value(), 4);
  // Both bytes have the varint continuation bit set, so the value ends in the middle of a protobuf
  // tag and cannot parse.
  RawDb(dir_.File("db"))
      .Exec("UPDATE properties SET value = x'ffff' WHERE property = 'sync_engine_schema_version'");
  // The sink has to be in place before the read, since the message is logged during that call.
  auto sink = CapturingLogSink::Install();
  EXPECT_EQ(GetCorpusLocalProperty(db(), "sync_engine_schema_version", &read),
            Status::PROTO_DESERIALZIATION_ERROR);
  EXPECT_TRUE(sink->Contains("Malformed corpus local property"));
}

TEST(SetLocalPropertyValueTest, ReportsChanges) {
  Item item;
  // The return value says whether the item changed: adding "a" does, setting the same value again
  // does not, and switching it from bool true to int 1 does. The switch replaces the property in
  // place, so the size stays 1.
  EXPECT_TRUE(SetLocalPropertyValue(Bool("a", true), &item));
  EXPECT_FALSE(SetLocalPropertyValue(Bool("a", true), &item));
  EXPECT_TRUE(SetLocalPropertyValue(Int("a", 1), &item));
  EXPECT_EQ(item.property_size(), 1);
  LocalOnlyProperty bytes_only;
  bytes_only.set_key("b");
  bytes_only.set_bytes_value("x");
  // A property holding bytes is not taken over: the call reports no change and the item gains no
  // "b".
  EXPECT_FALSE(SetLocalPropertyValue(bytes_only, &item));
  EXPECT_EQ(item.property_size(), 1);
}

// The property rewrite as first specified, kept as the oracle of the statements that
// replaced it: every row of the item deleted, then each property inserted in order; a
// property without a value ends it with INVALID_ARGUMENT.
Status RewritePropertiesAsSpecified(const Item& item, SqliteDatabase* database) {
  // Nothing here undoes this delete or the inserts after it when a later property is refused. Rows
  // inserted before the refusal stay, and the tested function must leave the same ones.
  Status status = ExecuteWithStableId(database, item.stable_id(),
                                      "DELETE FROM item_properties WHERE item_stable_id = ?");
  if (status != Status::SUCCESS) return status;
  for (const LocalOnlyProperty& property : item.property()) {
    // A key that occurs twice replaces its earlier row, so of d=1, d=2 the row with 2 remains.
    UpdateStatement statement = database->CreateUpdateStatement(
        "INSERT OR REPLACE INTO item_properties (item_stable_id, key, value, value_type) "
        "VALUES (?,?,?,?)");
    // Parameters count from 1. The && chain stops at the first bind that fails, and the result is
    // checked once, before Execute.
    bool bound = statement.BindInt64Param(item.stable_id(), 1) &&
                 statement.BindTextParam(property.key(), 2);
    // The branches test which field is present, so false, 0 and empty strings get rows of their
    // own. The number bound to parameter 4 is the type code of the branch.
    if (property.has_bool_value()) {
      bound = bound && statement.BindBoolParam(property.bool_value(), 3) &&
              statement.BindIntParam(1, 4);
    } else if (property.has_int_value()) {
      bound = bound && statement.BindInt64Param(property.int_value(), 3) &&
              statement.BindIntParam(2, 4);
    } else if (property.has_string_value()) {
      bound = bound && statement.BindTextParam(property.string_value(), 3) &&
              statement.BindIntParam(3, 4);
    } else if (property.has_bytes_value()) {
      // Bound as a blob and not as text, so that the same bytes stored by the two branches differ
      // in storage class as well as in type code.
      bound = bound && statement.BindBlobParam(property.bytes_value(), 3) &&
              statement.BindIntParam(4, 4);
    } else {
      // Leaves before Execute, so the valueless property and those after it write nothing.
      return Status::INVALID_ARGUMENT;
    }
    if (!bound || !statement.Execute()) return statement.status();
  }
  return Status::SUCCESS;
}

// The property rows of one item in the database file `db`, by key: the key, the value as SQL
// quotes it, the value's storage class and its type.
std::vector<std::string> PropertyRowsOf(const std::string& db, int64_t stable_id) {
  // All the columns are needed to tell rows apart: bool true and int 1 are both quoted as 1 with
  // class integer, and just value_type separates them. An item without rows gives an empty list.
  return RawDb(db).Rows(
      "SELECT key, quote(value), typeof(value), value_type FROM item_properties WHERE "
      "item_stable_id = " +
      std::to_string(stable_id) + " ORDER BY key");
}

// PersistLocalOnlyProperties against the oracle in both layouts: one item written by each,
// through the same sequence of property lists, must hold the same rows (value, its storage
// class and type) after every step, with the same status; a bystander's rows never change.
class PropertyRewriteOracleTest : public ItemStoreFixture,
                                  public ::testing::WithParamInterface<int32_t> {
 protected:
  // The parameter is the layout to open the store with, so the whole sequence runs once in each.
  void SetUp() override { OpenStore(GetParam()); }
  std::vector<std::string> RowsOf(int64_t stable_id) {
    return PropertyRowsOf(dir_.File("db"), stable_id);
  }
};

TEST_P(PropertyRewriteOracleTest, SameRowsAsTheSpecifiedRewrite) {
  SqliteDatabase* db = store_->main_database();
  LocalOnlyProperty no_value;
  no_value.set_key("h");
  LocalOnlyProperty bytes;
  bytes.set_key("c");
  bytes.set_bytes_value(std::string("\0\1", 2));
  LocalOnlyProperty empty_bytes;
  empty_bytes.set_key("f");
  empty_bytes.set_bytes_value("");
  // A copy under key "e" lets a later step swap kinds: "e" goes from empty text to empty bytes
  // while "f" goes the other way.
  LocalOnlyProperty empty_bytes_e = empty_bytes;
  empty_bytes_e.set_key("e");
  std::vector<LocalOnlyProperty> many;
  // Forty keys, k0 to k39, make one list far longer than the others; the step after it then drops
  // all but k3, which changes value from 3 to 30.
  for (int i = 0; i < 40; ++i) many.push_back(Int("k" + std::to_string(i), i));
  // The steps build on each other: each starts from the rows the previous one left. Moving or
  // inserting a step changes what the following ones test, such as the repeated d lists, which
  // depend on the value d already holds.
  const std::vector<std::vector<LocalOnlyProperty>> steps = {
      {Bool("a", true), Int("b", -7)},
      {Bool("a", true), Int("b", -7)},                 // unchanged
      {Text("a", "x"), bytes},                         // a changes type, b goes, c comes
      {Int("d", 1), Int("d", 2), Text("a", "x")},      // a repeated key: the last wins
      {Int("d", 1), Int("d", 2), Text("a", "x")},      // the same again: d already holds 2
      {Int("d", 2), Int("d", 1), Text("a", "x")},      // d holds the first, not the last
      {},                                              // every row goes
      {Text("e", ""), empty_bytes, Bool("g", false)},  // empty values
      {empty_bytes_e, Text("f", ""), Int("g", 0)},     // the same bytes in another class/type
      {Bool("g", true), no_value, Int("i", 1)},        // refused half way
      many,                                            // the rewrite's road
      {Int("k3", 30), Text("version-counter", "7")},
      {Int("version-counter", 8), Text("local-title", "t")},
  };
  const int64_t kOracle = 1000;
  const int64_t kSubject = 2000;
  const int64_t kBystander = 3000;
  Item bystander;
  bystander.set_id("cloud-3000");
  // The bystander shares key "a" with several steps, so a statement that matched by key and forgot
  // the item would alter its row and be noticed.
  bystander.set_stable_id(kBystander);
  *bystander.add_property() = Bool("a", false);
  *bystander.add_property() = Text("z", "kept");
  ASSERT_EQ(PersistLocalOnlyProperties(bystander, &metrics_, db), Status::SUCCESS);
  const std::vector<std::string> bystander_rows = RowsOf(kBystander);
  ASSERT_EQ(bystander_rows.size(), 2u);
  for (size_t step = 0; step < steps.size(); ++step) {
    Item oracle;
    oracle.set_id("cloud-1000");
    oracle.set_stable_id(kOracle);
    for (const LocalOnlyProperty& property : steps[step]) *oracle.add_property() = property;
    // The subject is copied from the oracle's item, so both carry the same properties in the same
    // order and differ in their ids alone.
    Item subject = oracle;
    subject.set_id("cloud-2000");
    subject.set_stable_id(kSubject);
    // C++ does not fix which of the two calls runs first. That does not matter, as they write rows
    // of different stable ids.
    EXPECT_EQ(PersistLocalOnlyProperties(subject, &metrics_, db),
              RewritePropertiesAsSpecified(oracle, db))
        << "step " << step;
    EXPECT_EQ(RowsOf(kSubject), RowsOf(kOracle)) << "step " << step;
    EXPECT_EQ(RowsOf(kBystander), bystander_rows) << "step " << step;
  }
  // The last step writes two keys, so two rows must remain. This shows that the comparisons above
  // did not end with two equally empty lists.
  EXPECT_EQ(RowsOf(kSubject).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PropertyRewriteOracleTest, ::testing::Values(2, 4));

// A rewrite of an item's properties changes only the rows whose value or type changes (and
// the rows of added and dropped keys): a row that already holds what its key's last property
// would write is left as it is. Counted with the connection's changed rows. Every case
// writes two properties or more (a lone property is written without the comparison).
class PropertyRowWritesTest : public ItemStoreFixture,
                              public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override { OpenStore(GetParam()); }
  // Hides the Persist that takes a whole item in the other tests; here it writes property rows
  // alone. The list given replaces the one stored before, which is what makes dropped keys count.
  Status Persist(int64_t stable_id, const std::vector<LocalOnlyProperty>& properties) {
    Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    for (const LocalOnlyProperty& property : properties) *item.add_property() = property;
    return PersistLocalOnlyProperties(item, &metrics_, store_->main_database());
  }
  std::vector<std::string> RowsOf(int64_t stable_id) {
    return PropertyRowsOf(dir_.File("db"), stable_id);
  }
};

TEST_P(PropertyRowWritesTest, OnlyRowsThatChangeAreWritten) {
  LocalOnlyProperty bytes_one;
  // The same single byte as Text("c", "1"), so the case that uses it changes the type of the value
  // and not its content.
  bytes_one.set_key("c");
  bytes_one.set_bytes_value("1");
  // stored is written first and is not counted; changed_rows is what writing the second list on
  // top of it may add.
  struct Case {
    const char* name;
    std::vector<LocalOnlyProperty> stored;
    std::vector<LocalOnlyProperty> written;
    int64_t changed_rows;
  };
  // The counts would expose a plain delete and insert: for "one value changes" that would be 3
  // deleted and 3 inserted rows, 6 in all, where 1 is expected. For the repeated key, d=1 followed
  // by d=2 ends at the stored 2, so 0 rows may change, and writing the values one by one would
  // fail.
  const std::vector<Case> cases = {
      {"unchanged", {Bool("a", true), Int("b", 7), Text("c", "x")},
       {Bool("a", true), Int("b", 7), Text("c", "x")}, 0},
      {"one value changes", {Bool("a", true), Int("b", 7), Text("c", "x")},
       {Bool("a", true), Int("b", 8), Text("c", "x")}, 1},
      {"in another order", {Bool("a", true), Int("b", 7)}, {Int("b", 7), Bool("a", true)}, 0},
      {"a bool becomes the same integer", {Bool("a", true), Int("b", 7)},
       {Int("a", 1), Int("b", 7)}, 1},
      {"a text becomes the same bytes", {Text("c", "1"), Int("b", 7)},
       {bytes_one, Int("b", 7)}, 1},
      {"a text becomes the same integer", {Text("c", "1"), Int("b", 7)},
       {Int("c", 1), Int("b", 7)}, 1},
      {"repeated key, its last value stored", {Int("d", 2), Int("b", 7)},
       {Int("d", 1), Int("d", 2), Int("b", 7)}, 0},
      {"a key added", {Int("b", 7)}, {Int("b", 7), Text("e", "")}, 1},
      {"a key dropped", {Bool("a", true), Int("b", 7), Text("e", "")},
       {Bool("a", true), Int("b", 7)}, 1},
  };
  int64_t stable_id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case keeps rows of one case out of the next. The nine cases use 101 to
    // 109, and their fresh copies 1101 to 1109, so the ranges do not meet.
    ++stable_id;
    ASSERT_EQ(Persist(stable_id, c.stored), Status::SUCCESS);
    sqlite3* handle = store_->main_database()->handle();
    // SQLite keeps this total per connection and it only grows, so it must be read from the
    // store's own handle, right before the write that is measured. Anything written between the
    // two readings would be counted too.
    const int64_t before = sqlite3_total_changes64(handle);
    ASSERT_EQ(Persist(stable_id, c.written), Status::SUCCESS);
    EXPECT_EQ(sqlite3_total_changes64(handle) - before, c.changed_rows);
    // The rows are those of the same properties written on a fresh item.
    ASSERT_EQ(Persist(stable_id + 1000, c.written), Status::SUCCESS);
    // A low count alone could come from skipping a needed write; equal rows on a fresh item rule
    // that out.
    EXPECT_EQ(RowsOf(stable_id), RowsOf(stable_id + 1000));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PropertyRowWritesTest, ::testing::Values(2, 4));

class SqliteItemReadsTest : public ItemStoreFixture {
 protected:
  void SetUp() override { OpenStore(4); }
  SqliteDatabase* db() { return store_->main_database(); }
};

TEST_F(SqliteItemReadsTest, ReadsAndHierarchy) {
  // Sets up a folder under the root with two files in it. 502 also names parent 9999, for which no
  // item is stored.
  ASSERT_EQ(Persist(MakeItem(500, "dir", {root_stable_id_}, "application/vnd.zarnex-apps.folder")),
            Status::SUCCESS);
  ASSERT_EQ(Persist(MakeItem(501, "a", {500})), Status::SUCCESS);
  ASSERT_EQ(Persist(MakeItem(502, "b", {500, 9999})), Status::SUCCESS);
  Item item;
  EXPECT_EQ(GetItemByItemIdInternal("cloud-501", db(), &item), Status::SUCCESS);
  EXPECT_EQ(item.stable_id(), 501);
  EXPECT_EQ(GetItemByItemIdInternal("unknown", db(), &item), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(GetItemByStableIdInternal(42, db(), &item), Status::UNAVAILABLE_RESOURCE);

  // Plants a child whose proto is a single byte that does not parse, and which has no local_title.
  // The link added next makes it a child of 500.
  RawDb(dir_.File("db"))
      .Exec(
          "INSERT INTO items (stable_id, id, proto, trashed, is_owner, "
          "is_folder, is_tombstone, subscribed) VALUES (503, 'bad', x'ff', "
          "0, 0, 0, 0, 1)");
  RawDb(dir_.File("db")).Exec("INSERT INTO stable_parents VALUES (503, 500, 0)");
  ItemList children;
  ASSERT_EQ(GetChildren(db(), 500, &children), Status::SUCCESS);
  EXPECT_EQ(children.size(), 2u);  // the unreadable child is skipped
  // Listing passes over the unreadable row, but asking for it by id reports the error.
  EXPECT_EQ(GetItemByStableIdInternal(503, db(), &item), Status::PROTO_DESERIALZIATION_ERROR);

  // Id lists include 503 although its item cannot be read, so this count, 3, may exceed the 2
  // items GetChildren returns.
  StableIdList ids;
  ASSERT_EQ(GetChildStableIds(db(), 500, &ids), Status::SUCCESS);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (StableIdList{501, 502, 503}));
  // ids still holds the three children here; the expected value shows that the call replaces the
  // content and does not append.
  ASSERT_EQ(GetParentStableIds(db(), 502, &ids), Status::SUCCESS);
  EXPECT_EQ(ids, (StableIdList{500, 9999}));  // the parent need not be stored

  FolderParentMap folders;
  ASSERT_EQ(GetFolderParentMap(db(), &folders), Status::SUCCESS);
  // Just 500 is a folder, so the files 501 to 503 do not appear as keys.
  EXPECT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[500], (StableIdList{root_stable_id_}));

  LocalTitlesByParent titles;
  ASSERT_EQ(GetAllLocalTitlesByParent(db(), &titles), Status::SUCCESS);
  // The empty title stands for 503, whose row was inserted without one. 502 has two parents, so
  // its "b" is listed under both.
  EXPECT_EQ(titles[500], (std::set<std::string>{"", "a", "b"}));
  EXPECT_EQ(titles[9999], (std::set<std::string>{"b"}));
}

TEST_F(SqliteItemReadsTest, TeamTorvyFoldersCannotBeShared) {
  Item folder = MakeItem(600, "f", {}, "application/vnd.zarnex-apps.folder");
  folder.set_team_torvy_id("tt");
  folder.set_team_torvy_stable_id(700);
  // Stored as shareable, yet the folder must read back as not shareable. The file below is a copy
  // that differs in ids and mime type, and it keeps the flag, so the rule depends on being a
  // folder and not on the team ids alone.
  folder.mutable_capabilities()->set_can_share(true);
  ASSERT_EQ(Persist(folder), Status::SUCCESS);
  Item read;
  ASSERT_EQ(GetItemByStableIdInternal(600, db(), &read), Status::SUCCESS);
  EXPECT_FALSE(read.capabilities().can_share());
  Item file = folder;
  file.set_stable_id(601);
  file.set_id("cloud-601");
  file.set_mime_type("text/plain");
  ASSERT_EQ(Persist(file), Status::SUCCESS);
  ASSERT_EQ(GetItemByStableIdInternal(601, db(), &read), Status::SUCCESS);
  EXPECT_TRUE(read.capabilities().can_share());
}

TEST_F(SqliteItemReadsTest, LocalFileNameCollisions) {
  ASSERT_EQ(Persist(MakeItem(501, "Name", {500})), Status::SUCCESS);
  Item trashed = MakeItem(502, "Other", {500});
  trashed.set_trashed(true);
  ASSERT_EQ(Persist(trashed), Status::SUCCESS);
  // Starts as true so that the expected false has to be written by the call.
  bool exists = true;
  ASSERT_EQ(CheckLocalFileNameExists(context_, 501, "Name", {500}, &exists), Status::SUCCESS);
  EXPECT_FALSE(exists);  // the item never collides with itself
  // The first parent, 400, has no such child; a match under one of the listed parents is enough.
  ASSERT_EQ(CheckLocalFileNameExists(context_, 600, "Name", {400, 500}, &exists), Status::SUCCESS);
  EXPECT_TRUE(exists);
  ASSERT_EQ(CheckLocalFileNameExists(context_, 600, "NAME", {500}, &exists), Status::SUCCESS);
  EXPECT_FALSE(exists);
  // The context sees this switch at once: the same "NAME" query that found nothing above now
  // collides with "Name".
  titles_.case_sensitive = false;
  ASSERT_EQ(CheckLocalFileNameExists(context_, 600, "NAME", {500}, &exists), Status::SUCCESS);
  EXPECT_TRUE(exists);
  ASSERT_EQ(CheckLocalFileNameExists(context_, 600, "OTHER", {500}, &exists), Status::SUCCESS);
  EXPECT_FALSE(exists);  // trashed items do not count
  ASSERT_EQ(CheckLocalFileNameExists(context_, 600, "x", {}, &exists), Status::SUCCESS);
  EXPECT_FALSE(exists);
}

// The case-sensitive title check against the text it replaced, kept here as the oracle: on
// the same rows (trashed and tombstoned namesakes, a title differing in case, a title of the
// same hash, an item under two parents, a link whose hash is stale, a row without a local
// title) every item, title and parent gives the answer the oracle's count gives, and a count
// of two or more is reported as it would be.
TEST_F(SqliteItemReadsTest, CaseSensitiveTitleCheckAnswersAsTheSpecifiedText) {
  // Goes through the normal write, so link hashes and local titles are the store's own until the
  // raw statements below alter some of them.
  auto add = [this](int64_t stable_id, const std::string& title, std::vector<int64_t> parents,
                    bool trashed = false, bool tombstone = false) {
    Item item = MakeItem(stable_id, title, parents);
    item.set_trashed(trashed);
    item.set_is_tombstone(tombstone);
    ASSERT_EQ(Persist(item), Status::SUCCESS);
  };
  add(501, "Name", {500});
  add(502, "Name", {500}, /*trashed=*/true);
  add(503, "Name", {500}, false, /*tombstone=*/true);
  add(504, "name", {500});
  add(505, "Nama", {500});
  add(506, "Other", {500});
  // Together with 510 this gives two live items titled "Two" under 500, the case in which a count
  // of two is reached.
  add(507, "Two", {400, 500});
  add(508, "Name", {400});
  add(509, "Name", {700});
  add(510, "Two", {500});
  {
    // The scope ends the RawDb before the checks start.
    RawDb raw(dir_.File("db"));
    // A link whose hash is not the title's, and an item row without a local title.
    raw.Exec("UPDATE stable_parents SET local_title_hash = 99 WHERE item_stable_id = 509");
    raw.Exec("INSERT INTO stable_parents (item_stable_id, parent_stable_id, local_title_hash) "
             "VALUES (509, 500, 4)");
    // In SQL a NULL title equals no bound text, not even the empty string, so 511 must not collide
    // with the title "" that is tried below.
    raw.Exec("INSERT INTO items (id, stable_id, proto, trashed, is_owner, is_folder, "
             "is_tombstone, local_title, subscribed) VALUES ('cloud-511', 511, x'', 0, 0, 0, 0, "
             "NULL, 0)");
    raw.Exec("INSERT INTO stable_parents (item_stable_id, parent_stable_id, local_title_hash) "
             "VALUES (511, 500, 0)");
  }
  SqliteDatabase* db = store_->main_database();
  // Hash and title are both compared, because different titles can share a hash and a link can
  // hold a stale one. An empty result becomes -1, which a count cannot be, and the caller's
  // ASSERT_GE stops on it.
  auto oracle = [db](int64_t stable_id, const std::string& title, int64_t parent, int64_t hash) {
    SelectStatement statement = db->CreateSelectStatement(
        "SELECT COUNT(*) FROM items WHERE stable_id IN (  SELECT item_stable_id FROM "
        "stable_parents   WHERE parent_stable_id = ? AND local_title_hash = ?         AND "
        "item_stable_id != ?) AND local_title = ? AND trashed = 0 AND is_tombstone = 0");
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void and this lambda
    // returns the count.
    EXPECT_TRUE(statement.BindInt64Param(parent, 1) && statement.BindInt64Param(hash, 2) &&
                statement.BindInt64Param(stable_id, 3) && statement.BindTextParam(title, 4));
    SelectResult result = statement.Execute();
    return result.empty() ? int64_t{-1} : result.begin()->GetInt64(0);
  };
  int positive = 0;
  auto check_all = [&] {
    // 0 and 600 belong to no stored item and so exclude nothing, while the others leave out their
    // own row. With 7 titles and 4 parents this makes 168 checks.
    for (int64_t stable_id : {0, 501, 504, 507, 509, 600}) {
      for (const std::string title : {"Name", "name", "Nama", "Other", "Two", "", "x"}) {
        for (int64_t parent : {400, 500, 700, 800}) {
          const int64_t count = oracle(stable_id, title, parent, titles_.HashLocalTitle(title));
          ASSERT_GE(count, 0);
          // The counter runs on through the whole test, so each check looks at its own difference.
          const int assertions = metrics_.assertions;
          bool exists = false;
          ASSERT_EQ(CheckLocalFileNameExists(context_, stable_id, title, {parent}, &exists),
                    Status::SUCCESS);
          EXPECT_EQ(exists, count >= 1) << stable_id << " " << title << " " << parent;
          // For 600, "Two" and parent 500 both 507 and 510 match, so one assertion is expected.
          // For 507 itself just 510 is left: the title exists, but nothing is reported.
          EXPECT_EQ(metrics_.assertions - assertions, count >= 2 ? 1 : 0)
              << stable_id << " " << title << " " << parent;
          // Counts the hits, so that a run in which both sides answered no throughout would fail
          // the check on positive.
          positive += exists ? 1 : 0;
        }
      }
    }
  };
  check_all();
  EXPECT_GT(positive, 5);
  // While a bulk write has dropped the indexes the check answers the same.
  store_->DropIndexes([](Status status) { ASSERT_EQ(status, Status::SUCCESS); });
  ASSERT_TRUE(store_->indexes_dropped());
  // Reset so that the second round has to reach its hits by itself, without the indexes.
  positive = 0;
  check_all();
  EXPECT_GT(positive, 5);
  store_->CreateIndexes([](Status status) { ASSERT_EQ(status, Status::SUCCESS); });
  EXPECT_FALSE(store_->indexes_dropped());
  // Two live namesakes under one parent are counted as such.
  EXPECT_EQ(oracle(0, "Two", 500, 3), 2);
}

TEST_F(SqliteItemReadsTest, TeamTorvyNameCollisions) {
  Item root = MakeItem(800, "Space");
  // The root's team ids are its own ids, which is how this test marks an item as the root of a
  // team space.
  root.set_team_torvy_id("cloud-800");
  root.set_team_torvy_stable_id(800);
  ASSERT_EQ(Persist(root), Status::SUCCESS);
  bool exists = true;
  // As with files, the item asked about is left out, so 800 may keep its own name while 900 may
  // not take it.
  ASSERT_EQ(CheckLocalTeamTorvyNameExists(context_, 800, "Space", true, &exists), Status::SUCCESS);
  EXPECT_FALSE(exists);
  ASSERT_EQ(CheckLocalTeamTorvyNameExists(context_, 900, "Space", true, &exists), Status::SUCCESS);
  EXPECT_TRUE(exists);
  // Names that differ in case do not collide here, with case_sensitive left as the fixture sets
  // it.
  ASSERT_EQ(CheckLocalTeamTorvyNameExists(context_, 900, "space", true, &exists), Status::SUCCESS);
  EXPECT_FALSE(exists);

  // A root whose stored content entry does not parse is unreadable, like a blob that
  // does not parse at all.
  Item broken = MakeItem(801, "Broken");
  broken.set_team_torvy_id("cloud-801");
  broken.set_team_torvy_stable_id(801);
  auto* entry = broken.add_property();
  entry->set_key("content-entry");
  // Three bytes with the continuation bit set form an unfinished varint, so the entry cannot
  // parse. Persist still accepts it, and the error appears when the name check reads the root.
  entry->set_bytes_value("\xff\xff\xff");
  ASSERT_EQ(Persist(broken), Status::SUCCESS);
  EXPECT_EQ(CheckLocalTeamTorvyNameExists(context_, 900, "Broken", true, &exists),
            Status::PROTO_DESERIALZIATION_ERROR);
}

}  // namespace
}  // namespace vasko
