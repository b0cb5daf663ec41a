/*
 * Runs the item writer against a real SQLite file and checks the stored rows with SQL, so the
 * tests judge what reached the database as well as the returned status. Most tests build an Item,
 * persist or delete it through the store's context, then query the file through a separate RawDb.
 * The first two fixtures open the store in its two column layouts, the full one and the reduced
 * file system one. The parameterized test at the end runs in both: it writes the same item with a
 * plain reference statement and with WriteItemRow, then compares rows, status and the SQL that was
 * run.
 */
#include "filesync/store/client/common/sqlite_item_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_item_properties.h"
#include "filesync/store/client/common/sqlite_item_reads.h"
#include "filesync/store/client/common/sqlite_select_statement_builder.h"
#include "filesync/store/tests/item_store_fixture.h"

namespace vasko {
namespace {

using testing::ItemStoreFixture;
using testing::RawDb;
using torvy::ds::Item;

class SqliteItemWriterTest : public ItemStoreFixture {
 protected:
  // No layout is named here, so the fixture's default is used; the queries below rely on it having
  // the full set of columns, such as title and starred.
  void SetUp() override { OpenStore(); }
  std::vector<std::string> Rows(const std::string& sql) { return RawDb(dir_.File("db")).Rows(sql); }
};

TEST_F(SqliteItemWriterTest, DerivesEveryColumnOfTheFullLayout) {
  // The dates and sizes are all different numbers, so two columns bound in the wrong order would
  // show up in the joined row. The folder mime type is what makes is_folder 1; no setter is called
  // for it.
  Item item = MakeItem(500, "Report", {}, kFolderMimeType);
  item.set_trashed(true);
  item.set_starred(true);
  item.set_owned_by_me(true);
  item.set_explicitly_trashed(true);
  item.set_hidden(true);
  item.set_create_date_millis(10);
  item.set_modified_date_millis(11);
  item.set_modified_by_me_date_millis(12);
  item.set_shared_with_me_date_millis(23);
  item.set_last_viewed_by_me_date_millis(13);
  item.set_quota_bytes_used(28);
  item.set_recency_date_millis(70);
  // Spaces 1 and 3 must set torvy_space and glimra_space and leave the two columns beside them at
  // 0, which is the 1|0|1|0 run in the expected row.
  item.add_space()->set_space(torvy::ds::Space(1));
  item.add_space()->set_space(torvy::ds::Space(3));
  item.set_is_tombstone(true);
  item.add_folder_feature("machineRoot");
  ASSERT_EQ(Persist(item), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT id, stable_id, trashed, starred, is_owner, mime_type, is_folder, title, "
                 "explicitly_trashed, hidden, created_date, modified_date, modified_by_me_date, "
                 "shared_with_me_date, viewed_by_me_date, quota_bytes, recency_date, torvy_space, "
                 "app_data_folder_space, glimra_space, android_backup_space, is_tombstone, "
                 "machine_root_folder, arbitrary_sync_folder, subscribed, team_torvy_stable_id "
                 "FROM items WHERE stable_id = 500"),
            std::vector<std::string>{std::string("cloud-500|500|1|1|1|") + kFolderMimeType +
                                     "|1|Report|1|1|10|11|12|23|13|28|70|1|0|1|0|1|1|0|1|NULL"});
  // The team torvy column distinguishes absent from zero.
  item.set_team_torvy_stable_id(0);
  // Persisting the same stable id again rewrites its row, so the query finds a single row. Its
  // value is 0 where the first write left NULL: the column depends on whether the field was set,
  // not on its value being nonzero.
  ASSERT_EQ(Persist(item), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT team_torvy_stable_id FROM items WHERE stable_id = 500"),
            std::vector<std::string>{"0"});
}

TEST_F(SqliteItemWriterTest, SecondPersistReplacesRowAndKeepsPropertiesUnlessAsked) {
  // The first write sets up a row, a property and a parent link. The second item has neither
  // property nor parent, so whatever is left of those afterwards was kept by the writer and not
  // written again.
  ASSERT_EQ(Persist(MakeItem(500, "one", {root_stable_id_})), Status::SUCCESS);
  Item second = MakeItem(500, "two", {});
  second.clear_property();
  ASSERT_EQ(Persist(second, PersistItemOptions()), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT title FROM items"), std::vector<std::string>{"two"});
  EXPECT_EQ(Rows("SELECT key FROM item_properties WHERE item_stable_id = 500"),
            std::vector<std::string>{"local-title"});
  // Neither parents nor titles changed: the old link stays although field 89 is empty.
  EXPECT_EQ(Rows("SELECT parent_stable_id FROM stable_parents WHERE item_stable_id = 500"),
            std::vector<std::string>{std::to_string(root_stable_id_)});
  // The same item with the same empty parent list now removes the link. An empty list means "no
  // parents" only when parents_changed is set; otherwise it says nothing about them.
  PersistItemOptions parents;
  parents.parents_changed = true;
  ASSERT_EQ(Persist(second, parents), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM stable_parents WHERE item_stable_id = 500").empty());
}

TEST_F(SqliteItemWriterTest, RootAliasIsResolvedOnce) {
  Item item = MakeItem(500, "a");
  item.add_parent("root");
  item.add_parent("root");
  item.set_primary_sync_parent("root");
  // The writer takes a pointer and rewrites the alias inside the caller's item, so the checks read
  // the item itself and not the database. Both duplicate entries are rewritten and neither is
  // dropped.
  ASSERT_EQ(SqliteItemWriter(context_).PersistItem(&item, AllFlags()), Status::SUCCESS);
  EXPECT_EQ(item.parent(0), kRootId);
  EXPECT_EQ(item.parent(1), kRootId);
  EXPECT_EQ(item.primary_sync_parent(), kRootId);

  // The alias in primary_sync_parent is replaced only when the parent list holds it as well. With
  // no "root" parent the field keeps the literal text and the write still succeeds.
  Item no_root_parent = MakeItem(501, "b", {});
  no_root_parent.set_primary_sync_parent("root");
  ASSERT_EQ(SqliteItemWriter(context_).PersistItem(&no_root_parent, AllFlags()), Status::SUCCESS);
  EXPECT_EQ(no_root_parent.primary_sync_parent(), "root");
}

TEST_F(SqliteItemWriterTest, MissingRootIdFailsAndWritesNothing) {
  // A second store on a new file: it has no root id.
  testing::TempDir other;
  options::InitializeOptions options;
  options.set_schema_group(options::SchemaGroup::IOS);
  auto store = std::make_shared<SqliteStoreImpl>(
      other.File("db"), std::make_shared<SqliteStoreCache>(), nullptr, nullptr, &metrics_);
  store->Initialize(options, {}, nullptr, 0,
                    [](Status status) { ASSERT_EQ(status, Status::SUCCESS); });
  // Copying the fixture's context and swapping only the store keeps the other members valid. The
  // context holds a plain pointer, so the shared_ptr above has to outlive the writer call.
  SqliteStoreContext context = context_;
  context.store = store.get();
  Item item = MakeItem(500, "a");
  item.add_parent("root");
  // Resolving "root" needs the root id, so the failure has to come before any row is written; the
  // empty items table of the second file confirms that order.
  EXPECT_EQ(SqliteItemWriter(context).PersistItem(&item, AllFlags()),
            Status::SQLITE_LOCAL_STORE_ERROR);
  EXPECT_TRUE(RawDb(other.File("db")).Rows("SELECT * FROM items").empty());
}

TEST_F(SqliteItemWriterTest, InvalidStableIdsAreNeverRowKeys) {
  for (int64_t stable_id : {int64_t{0}, int64_t{-4}}) {
    Item item = MakeItem(stable_id, "x");
    // A full item and an item with only properties fail with different codes, as they take
    // different paths through the writer. Both paths need their own check that the id is above
    // zero, for the properties path writes to item_properties without needing an items row.
    EXPECT_EQ(Persist(item), Status::STABLE_ID_EMPTY_ID_MAPPING_ERROR) << stable_id;
    Item properties_only;
    properties_only.set_id("p");
    properties_only.set_stable_id(stable_id);
    properties_only.add_property()->set_key("k");
    properties_only.mutable_property(0)->set_bool_value(true);
    EXPECT_EQ(Persist(properties_only), Status::MISSING_STABLE_ID) << stable_id;
  }
  Item missing = MakeItem(1, "x");
  missing.clear_stable_id();
  EXPECT_NE(Persist(missing), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());
  EXPECT_TRUE(Rows("SELECT * FROM item_properties").empty());
}

TEST_F(SqliteItemWriterTest, CloudIdOfAnotherItemIsRefused) {
  ASSERT_EQ(Persist(MakeItem(500, "a")), Status::SUCCESS);
  // The first write tied cloud-500 to stable id 500. This item claims the same cloud id for 600,
  // and accepting it would leave two stable ids with one cloud id.
  Item thief = MakeItem(600, "b");
  thief.set_id("cloud-500");
  EXPECT_EQ(Persist(thief), Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR);
  EXPECT_EQ(Rows("SELECT stable_id, title FROM items"), std::vector<std::string>{"500|a"});
  // A local id naming another stable id.
  Item local = MakeItem(600, "b");
  local.set_id("local-500");
  EXPECT_EQ(Persist(local), Status::STABLE_ID_LOCAL_ID_MAPPING_ERROR);
  // A damaged mapping (the row of cloud-500 lost): the items row of 500 still is not
  // replaced by another stable id's row.
  RawDb(dir_.File("db")).Exec("DELETE FROM stable_ids WHERE cloud_id = 'cloud-500'");
  // With the mapping row gone, the refusal can only rest on the items row, which still holds
  // cloud-500 for stable id 500. The status is the same as before, so callers can't tell which of
  // the two checks stopped the write.
  EXPECT_EQ(Persist(thief), Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR);
  EXPECT_EQ(Rows("SELECT stable_id, title FROM items"), std::vector<std::string>{"500|a"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 500"),
            std::vector<std::string>{"1"});
}

TEST_F(SqliteItemWriterTest, PropertiesOnlyItemWithoutRowWritesOnlyProperties) {
  Item item;
  item.set_id("cloud-700");
  item.set_stable_id(700);
  // A bool property is stored as value 1 with value_type 1, hence pinned|1|1. The ids and this
  // property are the only fields set, and that is what keeps the writer from creating an items
  // row.
  item.add_property()->set_key("pinned");
  item.mutable_property(0)->set_bool_value(true);
  ASSERT_EQ(Persist(item), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());
  EXPECT_EQ(Rows("SELECT key, value, value_type FROM item_properties"),
            std::vector<std::string>{"pinned|1|1"});

  // Fields set to their defaults carry nothing either: the item still holds only its ids
  // and local-only properties.
  Item with_defaults = item;
  with_defaults.set_stable_id(701);
  with_defaults.set_id("cloud-701");
  with_defaults.set_title("");
  with_defaults.set_mime_type("");
  with_defaults.set_starred(false);
  ASSERT_EQ(Persist(with_defaults), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());
  EXPECT_EQ(Rows("SELECT item_stable_id FROM item_properties ORDER BY item_stable_id"),
            (std::vector<std::string>{"700", "701"}));
}

TEST_F(SqliteItemWriterTest, ADeleteWithoutAStableIdIsReportedByTheRequestsCheck) {
  auto sink = CapturingLogSink::Install();
  // The counter is compared with its value just before the call, so assertions counted while the
  // store was opened don't matter. The sink has to be installed before DeleteItem to catch the
  // message.
  const int before = metrics_.assertions;
  SqliteItemWriter(context_).DeleteItem(MutateItemRequest());
  EXPECT_TRUE(sink->Contains("Assertion failed: (delete_request.stable_id() > 0)"));
  EXPECT_EQ(metrics_.assertions, before + 1);
}

TEST_F(SqliteItemWriterTest, DeletedItemsComeBackOnlyWhenNewer) {
  Item item = MakeItem(500, "a");
  item.set_version(5);
  ASSERT_EQ(Persist(item), Status::SUCCESS);
  MutateItemRequest remove;
  remove.set_stable_id(500);
  // The request names only the stable id, so the cloud-500 in the response has to come from what
  // the store holds about the item.
  torvy::ds::MutateItemResponse response = SqliteItemWriter(context_).DeleteItem(remove);
  EXPECT_EQ(response.status(), Status::SUCCESS);
  EXPECT_EQ(response.item_id(), "cloud-500");
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());
  EXPECT_TRUE(Rows("SELECT * FROM item_properties").empty());
  EXPECT_EQ(Rows("SELECT stable_id FROM deleted_items"), std::vector<std::string>{"500"});

  // The comparison is strict: the copy was deleted at version 5, so 5 is refused and 6 is
  // accepted. Accepting it also clears the deleted_items record, as the query below shows.
  EXPECT_EQ(Persist(item), Status::DELETED_RESOURCE);
  item.set_version(6);
  EXPECT_EQ(Persist(item), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM deleted_items").empty());

  // A deleted copy owned by me is never brought back.
  item.set_owned_by_me(true);
  ASSERT_EQ(Persist(item), Status::SUCCESS);
  SqliteItemWriter(context_).DeleteItem(remove);
  // Version 100 is far above the deleted copy's 6, so the refusal here comes from ownership and
  // not from the version.
  item.set_version(100);
  EXPECT_EQ(Persist(item), Status::DELETED_RESOURCE);
}

TEST_F(SqliteItemWriterTest, DeleteVariants) {
  ASSERT_EQ(Persist(MakeItem(500, "a", {root_stable_id_})), Status::SUCCESS);
  MutateItemRequest tombstone;
  tombstone.set_stable_id(500);
  // With is_tombstone set, the delete marks the row and keeps it, along with its parent link,
  // where a plain delete removes the row.
  tombstone.set_is_tombstone(true);
  tombstone.set_is_team_torvy(true);
  torvy::ds::MutateItemResponse response = SqliteItemWriter(context_).DeleteItem(tombstone);
  EXPECT_EQ(response.status(), Status::SUCCESS);
  EXPECT_TRUE(response.is_team_torvy());
  EXPECT_EQ(Rows("SELECT is_tombstone FROM items"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM stable_parents WHERE item_stable_id = 500"),
            std::vector<std::string>{"1"});

  // Deleting an unknown stable id counts as success, so a repeated delete does no harm. The
  // response echoes 999 but leaves the item id unset, as there is nothing to take it from.
  MutateItemRequest missing;
  missing.set_stable_id(999);
  response = SqliteItemWriter(context_).DeleteItem(missing);
  EXPECT_EQ(response.status(), Status::SUCCESS);
  EXPECT_EQ(response.stable_id(), 999);
  EXPECT_FALSE(response.has_item_id());
}

TEST_F(SqliteItemWriterTest, TeamTorvyRootLosesRowsWithoutRecord) {
  // Team torvy ids equal to the item's own ids make it the root of its team torvy. The 5
  // properties expected below are the local-title from MakeItem plus the four added by the writer.
  Item root = MakeItem(800, "space");
  root.set_team_torvy_id("cloud-800");
  root.set_team_torvy_stable_id(800);
  ASSERT_EQ(Persist(root), Status::SUCCESS);
  // Written through the team torvy path: its four state properties were added.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM item_properties WHERE item_stable_id = 800"),
            std::vector<std::string>{"5"});
  // The link row is put in by hand so the test can show that deleting such a root leaves
  // stable_parents alone: the count is still 1 at the end. Unlike a plain item's delete, this one
  // adds no deleted_items record.
  RawDb(dir_.File("db")).Exec("INSERT INTO stable_parents VALUES (800, 1)");
  MutateItemRequest remove;
  remove.set_stable_id(800);
  EXPECT_EQ(SqliteItemWriter(context_).DeleteItem(remove).status(), Status::SUCCESS);
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());
  EXPECT_TRUE(Rows("SELECT * FROM item_properties").empty());
  EXPECT_TRUE(Rows("SELECT * FROM deleted_items").empty());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM stable_parents"), std::vector<std::string>{"1"});
}

class SqliteItemWriterFsTest : public ItemStoreFixture {
 protected:
  // Layout 4 is the file system one: its items table has local_title in place of title and lacks
  // the date and space columns.
  void SetUp() override { OpenStore(4); }
  std::vector<std::string> Rows(const std::string& sql) { return RawDb(dir_.File("db")).Rows(sql); }
};

TEST_F(SqliteItemWriterFsTest, WritesTheFileSystemLayoutWithTitleHashes) {
  ASSERT_EQ(Persist(MakeItem(500, "abc", {root_stable_id_})), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT id, stable_id, trashed, is_owner, is_folder, is_tombstone, local_title, "
                 "subscribed, team_torvy_stable_id FROM items"),
            std::vector<std::string>{"cloud-500|500|0|0|0|0|abc|1|NULL"});
  // The title's hash is kept on the parent link and not on the item row, so an item's title has to
  // reach stable_parents as well as items.
  EXPECT_EQ(Rows("SELECT local_title_hash FROM stable_parents"), std::vector<std::string>{"3"});
}

TEST_F(SqliteItemWriterFsTest, TitleChecks) {
  // Each item lacks just one required thing, and each lack has its own status. MakeItem stores the
  // local title as a property, so clearing the properties removes it while the title stays.
  Item no_local_title = MakeItem(500, "a");
  no_local_title.clear_property();
  EXPECT_EQ(Persist(no_local_title), Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR);
  Item no_title = MakeItem(501, "");
  EXPECT_EQ(Persist(no_title), Status::ITEM_WITHOUT_TITLE_ERROR);
  Item no_mime = MakeItem(502, "a", {}, "");
  EXPECT_EQ(Persist(no_mime), Status::ITEM_WITHOUT_MIME_TYPE_ERROR);
  EXPECT_TRUE(Rows("SELECT * FROM items").empty());

  // A stored copy that also lacks the local title lets the item through.
  RawDb(dir_.File("db"))
      .Exec(
          "INSERT INTO items (stable_id, id, proto, trashed, is_owner, is_folder, is_tombstone, "
          "subscribed) VALUES (503, 'cloud-503', x'0a09636c6f75642d353033', 0, 0, 0, 0, 1)");
  // The row above was inserted without local_title, so that column starts as NULL. After the write
  // it reads as an empty string, which shows that the row was rewritten and that a missing local
  // title is stored as empty text.
  Item stored_without = MakeItem(503, "a");
  stored_without.clear_property();
  EXPECT_EQ(Persist(stored_without), Status::SUCCESS);
  EXPECT_EQ(Rows("SELECT local_title FROM items WHERE stable_id = 503"),
            std::vector<std::string>{""});
}

// The `items` statements as the store first wrote every row, kept as the oracle of
// WriteItemRow: preceded by the check that the item id is not another stable id's.
constexpr char kSpecifiedItemIosSql[] =
    "INSERT OR REPLACE INTO items   (id, stable_id, proto, trashed, starred, is_owner, "
    "mime_type, is_folder,  title, explicitly_trashed, hidden, created_date, modified_date,  "
    "modified_by_me_date, shared_with_me_date, viewed_by_me_date,  quota_bytes, recency_date, "
    "torvy_space, app_data_folder_space,  glimra_space, android_backup_space, is_tombstone, "
    "machine_root_folder,  arbitrary_sync_folder, subscribed, team_torvy_stable_id) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr char kSpecifiedItemFsSql[] =
    "INSERT OR REPLACE INTO items   (id, stable_id, proto, trashed, is_owner, is_folder,    "
    "is_tombstone, local_title, subscribed, team_torvy_stable_id) VALUES (?,?,?,?,?,?,?,?,?,?)";

// Reference writer for the comparison test. It shares BindItemColumns with the real writer, so a
// wrongly derived value would appear on both sides and go unnoticed here;
// DerivesEveryColumnOfTheFullLayout covers those values for the full layout. What this function
// pins down is the way the row is written: look up the id's holder first, then replace the whole
// row.
Status WriteRowAsSpecified(const Item& item, bool fs, SqliteDatabase* db) {
  SelectStatement check = db->CreateSelectStatement("SELECT stable_id FROM items WHERE id = ?");
  if (!check.BindTextParam(item.id(), 1)) return check.status();
  SelectResult held = check.Execute();
  if (StatusIsError(held.status())) return held.status();
  // The same id on the same stable id is a normal rewrite and passes. A different holder stops the
  // write here, because INSERT OR REPLACE deletes rows that conflict on a unique key instead of
  // failing.
  if (!held.empty() && held.begin()->GetInt64(0) != item.stable_id()) {
    return Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR;
  }
  UpdateStatement statement =
      db->CreateUpdateStatement(fs ? kSpecifiedItemFsSql : kSpecifiedItemIosSql);
  if (!SqliteItemWriter::BindItemColumns(item, fs, &statement) || !statement.Execute()) {
    return statement.status();
  }
  return Status::SUCCESS;
}

// Records the `items` writes a connection runs.
int RecordItemWrite(unsigned, void* context, void* statement, void*) {
  // For SQLITE_TRACE_STMT the third argument is the prepared statement. sqlite3_sql gives its text
  // with the placeholders unexpanded, so bound values can't affect the prefix matches below. It
  // may return null, which std::string must not be built from.
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  const std::string text = sql != nullptr ? sql : "";
  // Calling rfind with position 0 is a starts-with test. The prefixes depend on the exact wording
  // and spacing of the writer's SQL, so rewording a statement there makes it vanish from the
  // record.
  if (text.rfind("INSERT OR REPLACE INTO items ", 0) == 0) {
    static_cast<std::vector<std::string>*>(context)->push_back("replace");
  } else if (text.rfind("UPDATE items SET proto", 0) == 0) {
    static_cast<std::vector<std::string>*>(context)->push_back("update");
  } else if (text.rfind("INSERT INTO items ", 0) == 0) {
    static_cast<std::vector<std::string>*>(context)->push_back("insert");
  }
  return 0;
}

// WriteItemRow against the oracle in both layouts, from the same stored rows: every column of
// every `items` row (its storage class too), the status, and the indexes' agreement with the
// rows. The stored rows include rows whose columns disagree with their protos, as rows written
// by older versions and migrations can. Each case also names the statements it must take, so
// the cheap road stays in use where it is exact.
class ItemRowOracleTest : public ItemStoreFixture,
                          public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override { OpenStore(GetParam()); }
  bool fs() const { return GetParam() == 4; }
  std::vector<std::string> ItemRows() {
    RawDb raw(dir_.File("db"));
    std::string select = "SELECT rowid";
    // The column list comes from the table itself, so one query serves both layouts and picks up
    // new columns. quote() keeps storage classes apart: text comes out as 'a', a blob as X'61',
    // and 28 differs from 28.5. The rowid is compared too.
    for (const std::string& column : raw.Rows("SELECT name FROM pragma_table_info('items')")) {
      select += ", quote(" + column + ")";
    }
    return raw.Rows(select + " FROM items ORDER BY rowid");
  }
};

// One scenario. The stored function shapes the row already in the table, a tweak then makes its
// columns disagree with its proto, and change is applied on top of the stored item to give the one
// being written. The statements are those expected when the writer is allowed to try an update
// first.
struct ItemRowCase {
  const char* name;
  std::function<void(Item*)> stored;  // null: no stored row
  const char* ios_tweak;              // raw SQL on the stored rows, "" for none
  const char* fs_tweak;
  std::function<void(Item*)> change;
  std::vector<std::string> statements;
};

TEST_P(ItemRowOracleTest, SameRowsAsTheSpecifiedStatement) {
  // Flips can_edit and raises the version from 3 to 4. Neither has a column of its own in either
  // layout, so only the proto differs and a plain update is exact.
  const auto capability = [](Item* item) {
    item->mutable_capabilities()->set_can_edit(!item->capabilities().can_edit());
    item->set_version(item->version() + 1);
  };
  // Does nothing, yet is not null: as the stored function it means the base item is stored
  // unchanged, while nullptr means no row at all.
  const auto nothing = [](Item*) {};
  const std::vector<std::string> update = {"update"};
  // The update is tried first and matches no row when a derived column differs or the row is
  // absent; the full replace then follows.
  const std::vector<std::string> replace = {"update", "replace"};
  const std::vector<ItemRowCase> cases = {
      {"a capability changes", nothing, "", "", capability, update},
      {"nothing changes", nothing, "", "", nothing, update},
      {"no stored row", nullptr, "", "", nothing, replace},
      {"a derived flag changes", nothing, "", "", [](Item* item) { item->set_trashed(true); },
       replace},
      {"the item becomes a tombstone", nothing, "", "",
       [](Item* item) { item->set_is_tombstone(true); }, replace},
      {"the title changes", nothing, "", "",
       [](Item* item) {
         item->set_title("Other");
         // The full layout stores the title and the file system layout the local title, so both
         // are changed to alter a derived column in either one.
         item->mutable_property(0)->set_string_value("Other");
       },
       replace},
      {"a stored flag disagrees with the proto", nothing, "UPDATE items SET trashed = 1",
       "UPDATE items SET trashed = 1", capability, replace},
      {"a stored text differs in case alone", nothing,
       "UPDATE items SET mime_type = upper(mime_type)",
       "UPDATE items SET local_title = upper(local_title)", capability, replace},
      {"a stored NULL where a value is derived", nothing,
       "UPDATE items SET created_date = NULL", "UPDATE items SET local_title = NULL", capability,
       replace},
      {"the team torvy column is NULL, the item has one",
       [](Item* item) { item->set_team_torvy_stable_id(77); },
       "UPDATE items SET team_torvy_stable_id = NULL",
       "UPDATE items SET team_torvy_stable_id = NULL", capability, replace},
      {"the team torvy column is set, the item has none", nothing,
       "UPDATE items SET team_torvy_stable_id = 0", "UPDATE items SET team_torvy_stable_id = 0",
       capability, replace},
      {"the id is stored as a blob", nothing, "UPDATE items SET id = CAST(id AS BLOB)",
       "UPDATE items SET id = CAST(id AS BLOB)", capability, replace},
      {"a flag is stored as 2", nothing, "UPDATE items SET subscribed = 2",
       "UPDATE items SET subscribed = 2", capability, replace},
      {"a real where an integer is derived", nothing, "UPDATE items SET quota_bytes = 28.5",
       "UPDATE items SET is_owner = 0.5", capability, replace},
      {"a tombstone", [](Item* item) { item->set_is_tombstone(true); }, "", "", capability,
       update},
      {"a trashed item",
       [](Item* item) {
         // The flags are set on the stored item, so the item written later carries them too. The
         // columns already agree and the update is enough, unlike in the case where trashed
         // changes.
         item->set_trashed(true);
         item->set_explicitly_trashed(true);
       },
       "", "", capability, update},
      {"the root of its own team torvy (a partial index over proto)",
       [](Item* item) {
         item->set_team_torvy_id(item->id());
         item->set_team_torvy_stable_id(item->stable_id());
       },
       "", "", capability, update},
      {"the item id changes", nothing, "", "",
       [](Item* item) { item->set_id("cloud-new"); }, replace},
      {"the item id is another row's", nothing, "", "",
       [](Item* item) { item->set_id("cloud-600"); }, update},
      {"no stored row, the item id is another row's", nullptr, "", "",
       [](Item* item) { item->set_id("cloud-600"); }, {"update"}},
  };
  SqliteDatabase* db = store_->main_database();
  std::vector<std::string> statements;
  // Only the store's own connection is traced. The deletes and tweaks made through RawDb run
  // outside it and never reach the list.
  sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, RecordItemWrite, &statements);
  for (const ItemRowCase& test : cases) {
    SCOPED_TRACE(test.name);
    Item base = MakeItem(500, "Report", {root_stable_id_});
    base.set_version(3);
    base.set_create_date_millis(10);
    base.set_quota_bytes_used(28);
    base.mutable_capabilities()->set_can_edit(true);
    Item next = base;
    if (test.stored) test.stored(&next);
    // The stored copy has to be taken before change runs, or the table would already hold the new
    // item and there would be no difference to detect.
    const std::optional<Item> stored =
        test.stored ? std::optional<Item>(next) : std::optional<Item>();
    test.change(&next);
    std::vector<std::string> oracle_rows;
    Status oracle_status = Status::UNKNOWN_STATUS;
    // The oracle, then the writer, then the writer told that no row is stored (a hint that
    // may be wrong: it must still leave the oracle's rows).
    for (const int pass : {0, 1, 2}) {
      RawDb(dir_.File("db")).Exec("DELETE FROM items");
      // Neighbours on both sides of 500 reveal a write that touches other rows, and row 600 is the
      // holder of cloud-600 in the cases that reuse that id.
      ASSERT_EQ(WriteRowAsSpecified(MakeItem(400, "left"), fs(), db), Status::SUCCESS);
      ASSERT_EQ(WriteRowAsSpecified(MakeItem(600, "right"), fs(), db), Status::SUCCESS);
      if (stored) {
        ASSERT_EQ(WriteRowAsSpecified(*stored, fs(), db), Status::SUCCESS);
        const std::string tweak = fs() ? test.fs_tweak : test.ios_tweak;
        // The WHERE clause is appended here, so a tweak must not bring its own. It limits the
        // damage to row 500 and leaves the neighbours as written.
        if (!tweak.empty()) RawDb(dir_.File("db")).Exec(tweak + " WHERE stable_id = 500");
      }
      // The setup writes above run on the traced connection and were recorded as "replace", so the
      // list is emptied just before the write being measured.
      statements.clear();
      if (pass == 0) {
        oracle_status = WriteRowAsSpecified(next, fs(), db);
        oracle_rows = ItemRows();
        continue;
      }
      EXPECT_EQ(SqliteItemWriter(context_).WriteItemRow(next, /*try_update=*/pass == 1),
                oracle_status);
      EXPECT_EQ(ItemRows(), oracle_rows);
      // Told that no row is stored, the writer first inserts only if neither id is held; a
      // stored row of the stable id (the hint was wrong) or of the item id sends it on to the
      // checked full statement.
      std::vector<std::string> hinted = {"insert"};
      // With row 500 stored, the insert adds nothing and a replace follows. With no stored row and
      // a free id, the insert is enough. When cloud-600 is taken, the check ends the write after
      // the insert attempt, so the list stays at one entry.
      if (stored && oracle_status == Status::SUCCESS) hinted.push_back("replace");
      EXPECT_EQ(statements, pass == 1 ? test.statements : hinted) << "pass " << pass;
    }
    // Runs once per case, on the file as the last pass left it. integrity_check reports index
    // entries that don't match their rows, which comparing the rows alone would miss.
    EXPECT_EQ(RawDb(dir_.File("db")).Rows("PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
  }
  // The callback holds a pointer to the local vector, so the trace is removed before that vector
  // goes out of scope; the connection belongs to the store and lives on.
  sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

// 4 selects the file system layout, as fs() tests for it, and 2 the full one. All cases run in
// both, so a new case needs a tweak that is valid SQL for each table.
INSTANTIATE_TEST_SUITE_P(Layouts, ItemRowOracleTest, ::testing::Values(2, 4));

}  // namespace
}  // namespace vasko
