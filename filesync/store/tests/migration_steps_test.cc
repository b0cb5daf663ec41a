// The migration steps one at a time, on small databases in the layout of the version each step
// starts from: the edge cases of each step and the faults mended in them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/client/common/sqlite_migration_steps.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/migration_fixtures.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using testing::Blob;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RawDb;
using testing::TempDir;
using testing::Value;
using torvy::ds::Item;

// The mime type that makes PutItem store is_folder = 1. MakeItem gives every item text/plain, so a
// row counts as a folder only when a test changes the type first.
constexpr char kFolder[] = "application/vnd.zarnex-apps.folder";

// Counts the assertion failures a step reports through MigrationInputs::metrics. The trace site is
// ignored, so a test can check how many reports came but not where they arose.
class CountingMetrics : public MetricsDelegate {
 public:
  void ReportAssertionFailure(const TraceSite&) override { ++assertions; }
  int assertions = 0;
};

// The title is set even when it is empty, so an untitled item here has the field present with an
// empty value. UntitledItemsWithoutOperationsAreRemoved relies on that form.
Item MakeItem(const std::string& id, int64_t stable_id, const std::string& title = "T") {
  Item item;
  item.set_id(id);
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type("text/plain");
  return item;
}

// Serves both to fill the proto columns and to compare messages. The lite runtime has no
// field-by-field comparison, so equal bytes stand for equal messages.
std::string Bytes(const google::protobuf::MessageLite& message) {
  return message.SerializeAsString();
}

// Each test works on one file through two connections: `raw_` writes the old rows and reads the
// results, while the step under test runs on `db_`. A test calls Open first, fills the tables with
// the Put helpers, calls one MigrateToSchemaV function directly and then looks at the tables and
// the captured log.
class MigrationStepTest : public ::testing::Test {
 protected:
  // An empty database in the layout of `version`, opened the way the store opens it.
  void Open(int version, int32_t group) {
    // The layout has to be in the file before `db_` opens it, so that the step finds tables of the
    // old version.
    raw_ = std::make_unique<RawDb>(path_);
    testing::CreateFixtureLayout(raw_.get(), version, group);
    db_ =
        std::make_unique<SqliteDatabase>(path_, SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
    // A failing ASSERT in a helper leaves only the helper. The test body would go on with
    // `inputs_` not yet filled in.
    ASSERT_EQ(db_->Initialize(nullptr), Status::SUCCESS);
    inputs_.schema_group = group;
    // A borrowed pointer: `inputs_` is usable only as long as `db_` holds this database, and Open
    // must run again after `db_` is reset.
    inputs_.database = db_.get();
    inputs_.metrics = &metrics_;
  }
  void Put(const std::string& sql, const std::vector<Value>& values) {
    testing::ExecWithValues(raw_.get(), sql, values);
  }
  // `team_torvy_id` fills only the column. The proto has a field of its own for it, so a test that
  // wants both sets both. Flags and spaces are stored as 0 whatever the item says, and the date
  // columns stay NULL. The narrow items table lacks many of these columns, so tests on it write
  // their own INSERT.
  void PutItem(const Item& item, const Value& team_torvy_id = nullptr) {
    // The columns the steps read; the others get their defaults of the wide layout.
    Put("INSERT INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type, "
        "is_folder, title, explicitly_trashed, hidden, quota_bytes, torvy_space, "
        "app_data_folder_space, glimra_space, android_backup_space, is_tombstone, "
        "machine_root_folder, arbitrary_sync_folder, subscribed, team_torvy_id) VALUES "
        "(?,?,?,0,0,0,?,?,?,0,0,0,0,0,0,0,0,0,0,0,?)",
        {item.stable_id(), item.id(), Blob{Bytes(item)}, item.mime_type(),
         int64_t{item.mime_type() == kFolder}, item.title(), team_torvy_id});
  }
  // The id column repeats the id inside the proto, so an operation needs its id set before it is
  // stored.
  void PutOperation(const Operation& operation) {
    Put("INSERT INTO operations (id, proto) VALUES (?,?)",
        {operation.id(), Blob{Bytes(operation)}});
  }
  // A missing row gives empty bytes, and those parse as a message with no fields set unless the
  // type has required ones. The parse check therefore says little about whether the row exists;
  // the callers compare field values as well.
  Item StoredItem(int64_t stable_id, const std::string& table = "items") {
    Item item;
    EXPECT_TRUE(
        item.ParseFromString(ProtoOf(table + " WHERE stable_id = " + std::to_string(stable_id))));
    return item;
  }
  Operation StoredOperation(int64_t id) {
    Operation operation;
    EXPECT_TRUE(operation.ParseFromString(ProtoOf("operations WHERE id = " + std::to_string(id))));
    return operation;
  }
  // The proto column of the first row of "<table> WHERE ...".
  std::string ProtoOf(const std::string& from) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT proto FROM " + from;
    EXPECT_EQ(sqlite3_prepare_v2(raw_->handle(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::string bytes;
    // With no matching row the result stays an empty string and no test failure is raised.
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // The blob pointer belongs to the statement and is valid only until the next step or
      // finalize, so the bytes are copied out here.
      bytes.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                   sqlite3_column_bytes(statement, 0));
    }
    // A statement left open in the middle of its rows would keep a read transaction on the file,
    // which can stand in the way of the step writing through the other connection.
    sqlite3_finalize(statement);
    return bytes;
  }

  // Members are built in this order and destroyed in reverse. `path_` needs `dir_` to exist, and
  // both connections are closed before `dir_` is destroyed.
  TempDir dir_;
  const std::string path_ = dir_.File("db");
  std::unique_ptr<RawDb> raw_;
  std::unique_ptr<SqliteDatabase> db_;
  // Declared before `inputs_`, which keeps a pointer to it after Open.
  CountingMetrics metrics_;
  MigrationInputs inputs_;
  // Installed when the fixture is built, so it also captures what is logged while Open runs, not
  // just the lines of the step.
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

// ---- Steps to 81-89
// -------------------------------------------------------------------

TEST_F(MigrationStepTest, ContentEntryFromOnlyASizeProperty) {
  Open(82, kSchemaGroupIos);
  Item item = MakeItem("a", 5);
  // The old layout keeps a property twice, inside the item's proto and as an item_properties row.
  // The test writes both, and the step has to replace both with one content-entry property.
  torvy::ds::LocalOnlyProperty* size = item.add_property();
  size->set_key("cached-revision-size");
  size->set_int_value(10);
  PutItem(item);
  // The values are item id, key, value and value type. Type 2 marks an integer; the content-entry
  // row that replaces this one has type 4, a blob.
  Put("INSERT INTO item_properties VALUES (?,?,?,?)",
      {std::string("a"), std::string("cached-revision-size"), int64_t{10}, int64_t{2}});
  ASSERT_EQ(MigrateToSchemaV83(inputs_), Status::SUCCESS);

  // Only the item id and the size are set. Comparing bytes below shows that the parts with no old
  // property stay unset instead of being written as zero.
  LocalContentEntry expected;
  expected.set_item_id("a");
  expected.set_revision_size(10);
  Item stored = StoredItem(5);
  ASSERT_EQ(stored.property_size(), 1);
  EXPECT_EQ(stored.property(0).key(), "content-entry");
  EXPECT_EQ(stored.property(0).bytes_value(), Bytes(expected));
  EXPECT_THAT(raw_->Rows("SELECT key, value_type FROM item_properties"),
              ElementsAre("content-entry|4"));
}

TEST_F(MigrationStepTest, ContentEntryOfAMissingItemKeepsTheOldRows) {
  Open(82, kSchemaGroupIos);
  // There is no items row for "gone". The step still succeeds and adds a content-entry row, but
  // the old cid row stays, whereas with an item present the old row is replaced.
  Put("INSERT INTO item_properties VALUES (?,?,?,?)",
      {std::string("gone"), std::string("cid"), int64_t{7}, int64_t{2}});
  ASSERT_EQ(MigrateToSchemaV83(inputs_), Status::SUCCESS);
  EXPECT_THAT(raw_->Rows("SELECT key FROM item_properties ORDER BY key"),
              ElementsAre("cid", "content-entry"));
}

TEST_F(MigrationStepTest, UploadsGetTheirItemsContentEntry) {
  Open(84, kSchemaGroupIos);
  LocalContentEntry entry = testing::FixtureContentEntry();
  Put("INSERT INTO item_properties VALUES (?,?,?,?)",
      {std::string("doc-1"), std::string("content-entry"), Blob{Bytes(entry)}, int64_t{4}});
  // Three operations cover the choices: an upload whose item has a content-entry row, an upload
  // whose item has none, and an operation without an upload for an item that does have one.
  Operation with_entry;
  with_entry.set_id(1);
  with_entry.set_item_id("doc-1");
  with_entry.mutable_content_upload();
  // The copy keeps the upload part; only the id and the item id differ.
  Operation without_entry = with_entry;
  without_entry.set_id(2);
  without_entry.set_item_id("other");
  Operation no_upload;
  no_upload.set_id(3);
  no_upload.set_item_id("doc-1");
  for (const Operation& operation : {with_entry, without_entry, no_upload}) PutOperation(operation);
  // Read before the step, because the check is that an operation without an upload keeps exactly
  // the same bytes.
  const std::string untouched = ProtoOf("operations WHERE id = 3");

  ASSERT_EQ(MigrateToSchemaV85(inputs_), Status::SUCCESS);
  EXPECT_EQ(Bytes(StoredOperation(1).content_upload().content_entry()), Bytes(entry));
  // Without a content-entry row the upload still gets an entry, with the largest signed 32-bit
  // integer as its id. The problem is logged and the step goes on to succeed.
  EXPECT_EQ(StoredOperation(2).content_upload().content_entry().id(), 2147483647);
  EXPECT_TRUE(log_->Contains("Error while setting local content entry on operation"));
  EXPECT_EQ(ProtoOf("operations WHERE id = 3"), untouched);
}

TEST_F(MigrationStepTest, TeamTorvyItemsGetStableIdsAllocatedWhenMissing) {
  Open(86, kSchemaGroupFs);
  // The counter holds the last id given out. Allocation adds one and stores the result: 100
  // becomes 101, the unknown team torvy gets 101, and both the counter and stable_ids show 101
  // afterwards. The known one takes 50 from stable_ids and leaves the counter alone.
  Put("INSERT INTO properties VALUES ('local_counter', 100)", {});
  Put("INSERT INTO stable_ids VALUES (50, 'known')", {});
  Item known = MakeItem("a", 1);
  known.set_team_torvy_id("known");
  Item unknown = MakeItem("b", 2);
  unknown.set_team_torvy_id("unknown");
  PutItem(known, std::string("known"));
  PutItem(unknown, std::string("unknown"));
  ASSERT_EQ(MigrateToSchemaV87(inputs_), Status::SUCCESS);
  EXPECT_EQ(StoredItem(1).team_torvy_stable_id(), 50);
  EXPECT_EQ(StoredItem(2).team_torvy_stable_id(), 101);
  EXPECT_THAT(raw_->Rows("SELECT stable_id FROM stable_ids WHERE cloud_id = 'unknown'"),
              ElementsAre("101"));
  EXPECT_EQ(raw_->Int("SELECT value FROM properties WHERE property = 'local_counter'"), 101);
}

TEST_F(MigrationStepTest, AllocationWithoutACounterFails) {
  Open(86, kSchemaGroupIos);
  Item item = MakeItem("a", 1);
  item.set_team_torvy_id("unknown");
  PutItem(item, std::string("unknown"));
  // The unknown team torvy needs a new id and there is no local_counter row to take it from. The
  // step fails instead of starting to count at a number of its own.
  EXPECT_EQ(MigrateToSchemaV87(inputs_), Status::UNAVAILABLE_RESOURCE);
}

TEST_F(MigrationStepTest, OperationsGetTheStableIdsOfTheirItemIds) {
  Open(88, kSchemaGroupIos);
  Put("INSERT INTO stable_ids VALUES (77, 'cloud-7')", {});
  struct Case {
    const char* item_id;
    int64_t expected;
    bool unexpected_local_id;
  };
  // An item id of "local-" plus digits carries its stable id in the text, so local-42 gives 42
  // without a lookup. Other ids are looked up in stable_ids, so cloud-7 gives 77. Where neither
  // works the result is 0; only a malformed local id is logged as unexpected.
  const Case cases[] = {{"local-42", 42, false},
                        {"local-", 0, true},
                        {"local-4x", 0, true},
                        {"cloud-7", 77, false},
                        {"cloud-none", 0, false}};
  // Operation ids run from 1 in the order of `cases`. The second loop starts again at 1 to pair
  // each stored operation with its case.
  int64_t id = 1;
  for (const Case& c : cases) {
    Operation operation;
    operation.set_id(id++);
    operation.set_item_id(c.item_id);
    PutOperation(operation);
  }
  ASSERT_EQ(MigrateToSchemaV89(inputs_), Status::SUCCESS);
  id = 1;
  for (const Case& c : cases) {
    Operation stored = StoredOperation(id++);
    // The field is present even when the result is 0, so an operation whose id could not be
    // resolved differs from one the step never touched.
    EXPECT_TRUE(stored.has_stable_id()) << c.item_id;
    EXPECT_EQ(stored.stable_id(), c.expected) << c.item_id;
    EXPECT_EQ(log_->Contains(std::string("Unexpected local ID ") + c.item_id + "\n") ||
                  log_->Contains(std::string("Unexpected local ID ") + c.item_id),
              c.unexpected_local_id)
        << c.item_id;
  }
  // Five operations give one report: the two malformed local ids are logged but do not reach the
  // metrics.
  EXPECT_EQ(metrics_.assertions, 1);  // the unknown cloud id
}

// ---- Steps to 90-97
// -------------------------------------------------------------------

TEST_F(MigrationStepTest, OperationsLoseTheirCloudIds) {
  Open(89, kSchemaGroupIos);
  Operation operation;
  operation.set_id(1);
  operation.set_item_id("a");
  operation.set_source_item_id("b");
  *operation.mutable_initial_item() = MakeItem("a", 1);
  // Parent and team torvy id are set on the initial item before it is copied, so the final item
  // starts with the same cloud ids and both copies must lose them.
  operation.mutable_initial_item()->add_parent("p");
  operation.mutable_initial_item()->set_team_torvy_id("tt");
  *operation.mutable_final_item() = *operation.mutable_initial_item();
  PutOperation(operation);
  ASSERT_EQ(MigrateToSchemaV90(inputs_), Status::SUCCESS);
  Operation stored = StoredOperation(1);
  EXPECT_FALSE(stored.has_item_id());
  EXPECT_FALSE(stored.has_source_item_id());
  for (const Item& item : {stored.initial_item(), stored.final_item()}) {
    // The id of the embedded items is set to an empty string and stays present, while the team
    // torvy id and the operation's own ids are cleared. Presence and value are therefore checked
    // apart.
    EXPECT_TRUE(item.has_id());
    EXPECT_EQ(item.id(), "");
    EXPECT_EQ(item.parent_size(), 0);
    EXPECT_FALSE(item.has_team_torvy_id());
  }
}

TEST_F(MigrationStepTest, LocalCounterMovesToItsOwnFileAndIsNeverLowered) {
  // `stored` is the counter in the main database and `in_file_before` the one already in the
  // counter file. The larger of the two must end up in the counter file.
  struct Case {
    int64_t stored;
    int64_t in_file_before;  // 0: no counter file yet
    int64_t expected;
    int assertions;
  };
  // A stored 57 is moved unchanged but causes one assertion report; 500 causes none. With 900
  // already in the file, the stored 500 must not replace it: new ids are counted up from this
  // value, so lowering it would hand out ids that are already in use.
  for (const Case& c : {Case{57, 0, 57, 1}, Case{500, 0, 500, 0}, Case{500, 900, 900, 0}}) {
    SCOPED_TRACE(c.stored);
    // Each case needs a fresh database and no leftover counter file, so it has its own directory
    // and connections and does not use the fixture's.
    TempDir dir;
    const std::string path = dir.File("db");
    RawDb raw(path);
    testing::CreateFixtureLayout(&raw, 91, kSchemaGroupIos);
    testing::ExecWithValues(&raw, "INSERT INTO properties VALUES ('local_counter', ?)", {c.stored});
    if (c.in_file_before != 0) {
      // This connection lives only inside the block, so it is closed again before the step opens
      // the same file.
      RawDb counter(path + kLocalCounterPathSuffix);
      counter.Exec(kCreatePropertiesTableSql);
      testing::ExecWithValues(&counter, "INSERT INTO properties VALUES ('local_counter', ?)",
                              {c.in_file_before});
    }
    SqliteDatabase db(path, SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
    ASSERT_EQ(db.Initialize(nullptr), Status::SUCCESS);
    CountingMetrics metrics;
    MigrationInputs inputs;
    inputs.database = &db;
    inputs.metrics = &metrics;
    ASSERT_EQ(MigrateToSchemaV92(inputs), Status::SUCCESS);
    EXPECT_EQ(metrics.assertions, c.assertions);
    // Opened after the step, in a file of its own next to the database. The old row in the main
    // database is left as it was, which the last check of the loop confirms.
    RawDb counter(path + kLocalCounterPathSuffix);
    EXPECT_EQ(counter.Int("SELECT value FROM properties WHERE property = 'local_counter'"),
              c.expected);
    EXPECT_EQ(raw.Int("SELECT value FROM properties WHERE property = 'local_counter'"), c.stored);
  }
}

TEST_F(MigrationStepTest, LocalCounterFileThatCannotBeOpenedFailsTheStep) {
  Open(91, kSchemaGroupIos);
  Put("INSERT INTO properties VALUES ('local_counter', 500)", {});
  // SQLite cannot open a directory as a database file, so a directory under the counter file's
  // name makes the open fail.
  ASSERT_EQ(mkdir((path_ + kLocalCounterPathSuffix).c_str(), 0700), 0);
  EXPECT_NE(MigrateToSchemaV92(inputs_), Status::SUCCESS);
  EXPECT_TRUE(log_->Contains("Failed to initialize local counter database"));
}

TEST_F(MigrationStepTest, LocalCounterMoveWithoutACounterFails) {
  Open(91, kSchemaGroupIos);
  EXPECT_EQ(MigrateToSchemaV92(inputs_), Status::UNAVAILABLE_RESOURCE);
  // The step reads the old counter before it creates anything, so this failure leaves no empty
  // counter file that a later run might take for a real one.
  EXPECT_FALSE(testing::FileExists(path_ + kLocalCounterPathSuffix));
}

TEST_F(MigrationStepTest, FullLayoutOnlyDropsTheTitleIndex) {
  Open(92, kSchemaGroupIos);
  Put("INSERT INTO stable_parents VALUES (5, 1)", {});
  // sqlite_master keeps the CREATE text of a table. Finding the same text and the same row after
  // the step shows that the full layout's stable_parents keeps its columns and its link.
  const std::string before =
      raw_->Rows("SELECT sql FROM sqlite_master WHERE name = 'stable_parents'")[0];
  ASSERT_EQ(MigrateToSchemaV93(inputs_), Status::SUCCESS);
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'title_idx'"), 0);
  EXPECT_EQ(raw_->Rows("SELECT sql FROM sqlite_master WHERE name = 'stable_parents'")[0], before);
  EXPECT_THAT(raw_->Rows("SELECT * FROM stable_parents"), ElementsAre("5|1"));
}

// Hashes titles to values with the top bit of 32 set, as a real title hash may.
class HighBitTitleRules : public DefaultLocalTitleRules {
 public:
  uint32_t HashLocalTitle(const std::string& title) const override {
    // For 'abc' this gives 0x80000003, which is 2147483651. Read as a signed 32-bit number it
    // would be -2147483645, so a sign extension on the way into the database shows up in the
    // stored value.
    return 0x80000000u + static_cast<uint32_t>(title.size());
  }
};

TEST_F(MigrationStepTest, ParentLinksGetTheStoresTitleHash) {
  Open(92, kSchemaGroupFs);
  // Written out by hand because PutItem does not fill local_title. The title 'T' has one character
  // and the local title 'abc' has three, so the hash also tells which was used: 2147483651 comes
  // from the local title, while the title would give 2147483649.
  Put("INSERT INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type, is_folder, "
      "title, explicitly_trashed, hidden, quota_bytes, torvy_space, app_data_folder_space, "
      "glimra_space, android_backup_space, is_tombstone, machine_root_folder, "
      "arbitrary_sync_folder, subscribed, local_title) VALUES (5, 'a', x'', 0, 0, 0, 'x', 0, 'T', "
      "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'abc')",
      {});
  Put("INSERT INTO stable_parents VALUES (5, 1)", {});
  Put("INSERT INTO stable_parents VALUES (6, 1)", {});  // no item row: dropped
  HighBitTitleRules rules;
  ASSERT_EQ(MigrateToSchemaV93(inputs_, rules), Status::SUCCESS);
  // Zero-extended as the store binds it: 2147483651, never a negative number.
  EXPECT_THAT(
      raw_->Rows("SELECT item_stable_id, parent_stable_id, local_title_hash FROM stable_parents"),
      ElementsAre("5|1|2147483651"));
  EXPECT_EQ(
      raw_->Int(
          "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('title_idx', 'local_title_idx')"),
      0);
}

TEST_F(MigrationStepTest, FailedOperationsGetAFailureSource) {
  Open(93, kSchemaGroupIos);
  struct Case {
    int64_t id;
    torvy::ds::Status failed;  // SUCCESS: no failed status at all
    int expected_source;
  };
  // A full disk is a failure of the device; the other two failures count as coming from the cloud.
  // The last case never failed, and its -1 means that no source may be set.
  const Case cases[] = {{1, torvy::ds::PERMISSION_DENIED, Operation::CLOUD},
                        {2, torvy::ds::UNAVAILABLE_RESOURCE, Operation::CLOUD},
                        {3, torvy::ds::DISK_FULL, Operation::DEVICE},
                        {4, torvy::ds::SUCCESS, -1}};
  for (const Case& c : cases) {
    Operation operation;
    operation.set_id(c.id);
    if (c.failed != torvy::ds::SUCCESS) operation.set_failed_status(c.failed);
    PutOperation(operation);
  }
  ASSERT_EQ(MigrateToSchemaV94(inputs_), Status::SUCCESS);
  for (const Case& c : cases) {
    Operation stored = StoredOperation(c.id);
    // Presence is checked first because the getter of an unset enum field returns a default value,
    // which could pass for a real source.
    EXPECT_EQ(stored.has_failure_source(), c.expected_source >= 0) << c.id;
    if (c.expected_source >= 0) {
      EXPECT_EQ(stored.failure_source(), c.expected_source) << c.id;
    }
  }
}

TEST_F(MigrationStepTest, TeamTorvyStateColumnsWinOverTheRootsProperties) {
  Open(94, kSchemaGroupFs);
  Item root = MakeItem("tt", 9, "Team");
  // Adds a property with just a key and returns it so the caller can set a value. The pointer
  // belongs to `root`.
  auto add = [&root](const char* key) {
    torvy::ds::LocalOnlyProperty* property = root.add_property();
    property->set_key(key);
    return property;
  };
  // Contradicts the state column, which holds 1 in the row below. The step must end with tt-active
  // at 1, the value of the column.
  add("tt-active")->set_bool_value(false);
  // A property without a value cannot become a row. It is logged as invalid and skipped, and the
  // step still succeeds.
  add("marker");  // holds no value
  add("color")->set_string_value("red");
  // The last four values become the properties tt-active 1, tt-change-id 77, tt-cache-type 3 and
  // tt-last-used 5, in that order.
  Put("INSERT INTO teamtorvys VALUES (9, 'tt', 'Team', ?, 1, 77, 3, 5)", {Blob{Bytes(root)}});
  // A row the root's properties already had: replaced, not a conflict that fails start-up.
  Put("INSERT INTO item_properties VALUES ('tt', 'color', 'blue', 3)", {});
  ASSERT_EQ(MigrateToSchemaV95(inputs_), Status::SUCCESS);
  EXPECT_THAT(raw_->Rows("SELECT key, value, value_type FROM item_properties ORDER BY key"),
              ElementsAre("color|red|3", "tt-active|1|1", "tt-cache-type|3|2", "tt-change-id|77|2",
                          "tt-last-used|5|2"));
  EXPECT_TRUE(log_->Contains("Invalid local-only property for item tt"));
  EXPECT_THAT(raw_->Rows("SELECT stable_id, id, local_title FROM teamtorvys"),
              ElementsAre("9|tt|Team"));
}

TEST_F(MigrationStepTest, ExistingSyncEngineVersionIsKept) {
  Open(96, kSchemaGroupIos);
  Put("INSERT INTO properties VALUES ('sync_engine_schema_version', 'keep')", {});
  ASSERT_EQ(MigrateToSchemaV97(inputs_), Status::SUCCESS);
  // The query has no filter, so the single result shows both that 'keep' was not overwritten and
  // that no second row was added.
  EXPECT_THAT(raw_->Rows("SELECT value FROM properties"), ElementsAre("keep"));
}

// ---- Steps to 98-103
// ------------------------------------------------------------------

TEST_F(MigrationStepTest, TeamTorvyRootsBecomeItemRows) {
  Open(97, kSchemaGroupIos);
  Item with_spaces = MakeItem("tt-1", 10, "A");
  with_spaces.set_team_torvy_id("tt-1");
  with_spaces.set_team_torvy_stable_id(10);
  // Each space in the proto turns on its own column: TORVY and GLIMRA give 1 in torvy_space and
  // glimra_space, and the other two stay 0.
  with_spaces.add_space()->set_space(torvy::ds::TORVY);
  with_spaces.add_space()->set_space(torvy::ds::GLIMRA);
  // This root lacks a team torvy id in its proto. Its team_torvy_id column must become NULL and
  // not be filled from the id 'tt-2' of the row.
  Item without_id = MakeItem("tt-2", 11, "B");
  without_id.set_team_torvy_stable_id(11);
  Put("INSERT INTO teamtorvys VALUES (10, 'tt-1', 'A', ?)", {Blob{Bytes(with_spaces)}});
  Put("INSERT INTO teamtorvys VALUES (11, 'tt-2', 'B', ?)", {Blob{Bytes(without_id)}});
  ASSERT_EQ(MigrateToSchemaV98(inputs_), Status::SUCCESS);
  EXPECT_THAT(raw_->Rows("SELECT stable_id, torvy_space, app_data_folder_space, glimra_space, "
                         "android_backup_space, team_torvy_id FROM items ORDER BY stable_id"),
              ElementsAre("10|1|0|1|0|tt-1", "11|0|0|0|0|NULL"));
  // The proto is carried over byte for byte; the item columns are derived from it without
  // rewriting it.
  EXPECT_EQ(Bytes(StoredItem(10)), Bytes(with_spaces));
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'teamtorvys'"), 0);
}

TEST_F(MigrationStepTest, NarrowItemsOnlyForTheFileSystemLayout) {
  for (int32_t group : {kSchemaGroupIos, kSchemaGroupFs}) {
    TempDir dir;
    RawDb raw(dir.File("db"));
    testing::CreateFixtureLayout(&raw, 99, group);
    // Taken before the step so that the iOS pass can compare every table and index, not just the
    // column count of items.
    const std::vector<std::string> before = testing::NormalizedSchema(&raw);
    SqliteDatabase db(dir.File("db"), SqliteDatabaseOptions{}, nullptr, nullptr, nullptr);
    ASSERT_EQ(db.Initialize(nullptr), Status::SUCCESS);
    MigrationInputs inputs;
    inputs.database = &db;
    inputs.schema_group = group;
    ASSERT_EQ(MigrateToSchemaV100(inputs), Status::SUCCESS);
    const int columns = static_cast<int>(raw.Rows("PRAGMA table_info(items)").size());
    EXPECT_EQ(columns, group == kSchemaGroupFs ? 10 : 27) << group;
    if (group == kSchemaGroupIos) {
      EXPECT_EQ(testing::NormalizedSchema(&raw), before);
    }
  }
}

TEST_F(MigrationStepTest, ItemPropertiesAreKeyedByStableId) {
  Open(100, kSchemaGroupIos);
  Put("INSERT INTO stable_ids VALUES (3, 'cloud-3')", {});
  struct Row {
    const char* item_id;
    const char* key;
    Value value;
    int64_t type;
  };
  // The first four rows are carried over, one for each value type from 1 to 4, with local-7 giving
  // 7 and cloud-3 giving 3. The rest are dropped, each for a different reason: an unmapped cloud
  // id, a malformed local id, and the value types 0 and 5. None of them fails the step.
  const Row rows[] = {{"local-7", "b", int64_t{1}, 1},       {"cloud-3", "i", int64_t{-5}, 2},
                      {"cloud-3", "s", std::string("x"), 3}, {"cloud-3", "y", Blob{"\x01\x02"}, 4},
                      {"cloud-9", "lost", int64_t{1}, 1},    {"local-7x", "lost", int64_t{1}, 1},
                      {"cloud-3", "none", int64_t{1}, 0},    {"cloud-3", "five", int64_t{1}, 5}};
  for (const Row& row : rows) {
    Put("INSERT INTO item_properties VALUES (?,?,?,?)",
        {std::string(row.item_id), std::string(row.key), row.value, row.type});
  }
  ASSERT_EQ(MigrateToSchemaV101(inputs_), Status::SUCCESS);
  // typeof shows the storage class SQLite kept, so a blob copied as text or an integer copied as a
  // string would be caught even if it printed the same.
  EXPECT_THAT(raw_->Rows("SELECT item_stable_id, key, typeof(value), value_type FROM "
                         "item_properties ORDER BY key"),
              ElementsAre("7|b|integer|1", "3|i|integer|2", "3|s|text|3", "3|y|blob|4"));
  EXPECT_TRUE(log_->Contains("Could not find stable ID for item cloud-9"));
  EXPECT_TRUE(log_->Contains("Failed to get stable ID from item ID local-7x"));
  EXPECT_TRUE(log_->Contains("Invalid local-only property for item cloud-3"));
  EXPECT_TRUE(log_->Contains("Unknown value type 5"));
  EXPECT_THAT(raw_->Rows("SELECT sql FROM sqlite_master WHERE name = 'item_properties'"),
              ElementsAre(::testing::EndsWith("PRIMARY KEY(key, item_stable_id))")));
}

TEST_F(MigrationStepTest, ItemPropertiesOfAGroupWithoutLayoutFail) {
  Open(100, 0);
  // Schema group 0 has no item_properties layout of its own. The step must return an error and not
  // fall back to the layout of another group.
  EXPECT_NE(MigrateToSchemaV101(inputs_), Status::SUCCESS);
}

TEST_F(MigrationStepTest, UntitledItemsWithoutOperationsAreRemoved) {
  // Items 1 and 2 have no title and item 3 has one. Only item 2 may go, because an operation still
  // refers to item 1.
  Open(102, kSchemaGroupFs);
  for (const Item& item :
       {MakeItem("kept", 1, ""), MakeItem("gone", 2, ""), MakeItem("titled", 3)}) {
    // The narrow items table has no title column and local_title is left NULL, so the title can be
    // found only in the proto.
    Put("INSERT INTO items (stable_id, id, proto, trashed, is_owner, is_folder, is_tombstone, "
        "subscribed) VALUES (?,?,?,0,0,0,0,0)",
        {item.stable_id(), item.id(), Blob{Bytes(item)}});
    // Every item gets a property and a parent link, so that the check below can tell whether the
    // rows of a removed item go with it.
    Put("INSERT INTO item_properties VALUES (?, 'k', 1, 1)", {item.stable_id()});
    Put("INSERT INTO stable_parents VALUES (?, 100, 0)", {item.stable_id()});
  }
  Operation operation;
  // The operation names item 1 only through the stable id inside its initial item; its own
  // stable_id field is not set. That reference alone must be enough to keep the item.
  operation.set_id(1);
  *operation.mutable_initial_item() = MakeItem("", 1, "");
  PutOperation(operation);
  ASSERT_EQ(MigrateToSchemaV103(inputs_), Status::SUCCESS);
  for (const char* sql : {"SELECT stable_id FROM items ORDER BY 1",
                          "SELECT item_stable_id FROM item_properties ORDER BY 1",
                          "SELECT item_stable_id FROM stable_parents ORDER BY 1"}) {
    EXPECT_THAT(raw_->Rows(sql), ElementsAre("1", "3")) << sql;
  }
}

// ---- Step to 102
// ----------------------------------------------------------------------

TEST_F(MigrationStepTest, TeamTorvyIdsBecomeStableIds) {
  Open(101, kSchemaGroupFs);
  // Links in teamtorvy_query refer to a query by its hash through a foreign key, so the query has
  // to exist before the links are written.
  Put("INSERT INTO queries (hash) VALUES (1)", {});
  Put("INSERT INTO stable_ids VALUES (7, NULL)", {});
  Put("INSERT INTO stable_ids VALUES (8, 'cloud-tt')", {});
  // A mapping to 0 tests a lookup that succeeds but yields an id that is not above 0.
  Put("INSERT INTO stable_ids VALUES (0, 'cloud-zero')", {});
  struct Case {
    const char* team_torvy_id;  // null: none
    int64_t preset;             // field 97 already there when above 0
    const char* expected;       // the team_torvy_stable_id column
  };
  // Three outcomes: a number, 0 for a local id that is malformed or out of range, and NULL when
  // there is no team torvy id or no mapping for a cloud id. The largest 64-bit value is treated as
  // out of range too. In the last case the id already in the proto, 99, wins over the 8 that
  // cloud-tt maps to.
  const Case cases[] = {{"local-42", 0, "42"},
                        {"local-7", 0, "7"},
                        {"cloud-tt", 0, "8"},
                        {"cloud-unmapped", 0, "NULL"},
                        {"local-", 0, "0"},
                        {"local-12x", 0, "0"},
                        {"local-9223372036854775807", 0, "0"},
                        // Below the smallest 64-bit value: no number either (not its clamp).
                        {"local--99999999999999999999", 0, "0"},
                        {"cloud-zero", 0, "0"},
                        {nullptr, 0, "NULL"},
                        {"cloud-tt", 99, "99"}};
  int64_t stable_id = 1;
  for (const Case& c : cases) {
    Item item = MakeItem("item-" + std::to_string(stable_id), stable_id);
    // The proto says "lt-" plus the stable id while the column gets plain "lt". Finding "lt-1" and
    // so on afterwards shows that the new column is filled from the proto and not copied from the
    // old row.
    torvy::ds::LocalOnlyProperty* title = item.add_property();
    title->set_key("local-title");
    title->set_string_value("lt-" + std::to_string(stable_id));
    if (c.team_torvy_id != nullptr) item.set_team_torvy_id(c.team_torvy_id);
    if (c.preset > 0) item.set_team_torvy_stable_id(c.preset);
    // Positional insert into the ten columns of the narrow layout; the last one is still the text
    // team_torvy_id that the step replaces.
    Put("INSERT INTO items VALUES (?, ?, ?, 0, 0, 0, 0, ?, 0, ?)",
        {stable_id, item.id(), Blob{Bytes(item)}, std::string("lt"),
         c.team_torvy_id == nullptr ? Value(nullptr) : Value(std::string(c.team_torvy_id))});
    ++stable_id;
  }
  // Links are stricter than items. local-42, cloud-tt and local-0 become 42, 8 and 0, but
  // cloud-unmapped and the malformed local-x are dropped, whereas an item with a malformed local
  // id is kept with 0.
  for (const char* link : {"local-42", "cloud-tt", "cloud-unmapped", "local-x", "local-0"}) {
    Put("INSERT INTO teamtorvy_query VALUES (?, 1)", {std::string(link)});
  }
  // A row whose proto does not parse is not carried over.
  Put("INSERT INTO items VALUES (50, 'broken', ?, 0, 0, 0, 0, 'lt', 0, NULL)",
      {Blob{std::string("\xff\xff\xff")}});
  ASSERT_EQ(MigrateToSchemaV102(inputs_), Status::SUCCESS);
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM items WHERE stable_id = 50"), 0);
  EXPECT_TRUE(log_->Contains("Could not parse proto message"));
  // The assertions about ids that are not above 0 are logged and do not stop the step, which has
  // already returned success here.
  EXPECT_TRUE(log_->Contains("Assertion failed: (stable_id > 0)"));
  EXPECT_TRUE(log_->Contains("Assertion failed: (team_torvy_stable_id > 0)"));

  stable_id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(stable_id);
    EXPECT_THAT(
        raw_->Rows("SELECT team_torvy_stable_id, local_title FROM items WHERE stable_id = " +
                   std::to_string(stable_id)),
        ElementsAre(std::string(c.expected) + "|lt-" + std::to_string(stable_id)));
    Item stored = StoredItem(stable_id);
    // The proto agrees with the column: a result of 0 is stored as a present field, and the field
    // stays unset only where the column is NULL.
    EXPECT_EQ(stored.has_team_torvy_stable_id(), std::string(c.expected) != "NULL");
    ++stable_id;
  }
  EXPECT_TRUE(log_->Contains("Could not map team torvy item id cloud-unmapped to stable id"));
  EXPECT_TRUE(log_->Contains("Failed to get stable ID from local team torvy item ID local-12x"));
  // A mapped stable id not above 0 is still linked.
  EXPECT_THAT(raw_->Rows("SELECT team_torvy_stable_id FROM teamtorvy_query ORDER BY 1"),
              ElementsAre("0", "8", "42"));
  EXPECT_TRUE(log_->Contains("Failed to get stable ID from team torvy item ID cloud-unmapped"));
  EXPECT_TRUE(log_->Contains("Failed to get stable ID from local team torvy item ID local-x"));
  EXPECT_EQ(raw_->Rows("PRAGMA table_info(items)").size(), 10u);
  // The temporary tables and the old indexes must be gone as well, or their names would still be
  // taken in the new layout.
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('items_temp', "
                      "'teamtorvy_query_temp', 'tt_root_idx', 'teamtorvy_query_idx')"),
            0);
}

// Records the text of every statement the connection starts, in order.
class StatementLog {
 public:
  // SQLite keeps `this` as the callback's context and one trace callback per connection. The log
  // must therefore not be moved while it is active, and a second one on the same connection would
  // displace it.
  explicit StatementLog(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::OnStatement, this);
  }
  // Removes the callback, so that the connection, which outlives the log, does not call into a
  // destroyed object.
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  const std::vector<std::string>& statements() const { return statements_; }

 private:
  static int OnStatement(unsigned, void* self, void* statement, void*) {
    // sqlite3_sql returns the text as it was prepared, with its question marks and not the bound
    // values, so the expected texts do not depend on the rows.
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql != nullptr) static_cast<StatementLog*>(self)->statements_.emplace_back(sql);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> statements_;
};

// The step's statements, byte for byte and in order: the insert of an item names `stable_id`
// first, and the full layout's `items` text is the version-102 one.
TEST_F(MigrationStepTest, Step102RunsItsStatementsInOrder) {
  for (const int32_t group : {kSchemaGroupFs, kSchemaGroupIos}) {
    SCOPED_TRACE(group);
    // Both rounds use the same path. The write-ahead log and shared-memory files go along with the
    // database, since leftovers would not belong to the new file. In the first round there is
    // nothing to remove and the result is ignored.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    Open(101, group);
    Put("INSERT INTO queries (hash) VALUES (1)", {});
    Put("INSERT INTO stable_ids VALUES (8, 'cloud-tt')", {});
    // One item and one link are enough, and they keep the list short: a statement is recorded each
    // time it starts, so more rows would repeat the inserts.
    Item item = MakeItem("item-1", 1);
    item.set_team_torvy_id("cloud-tt");
    if (group == kSchemaGroupFs) {
      Put("INSERT INTO items VALUES (1, 'item-1', ?, 0, 0, 0, 0, 'lt', 0, 'cloud-tt')",
          {Blob{Bytes(item)}});
    } else {
      PutItem(item, std::string("cloud-tt"));
    }
    Put("INSERT INTO teamtorvy_query VALUES ('cloud-tt', 1)", {});
    std::vector<std::string> statements;
    {
      // Attached after the setup and only to the step's connection, so neither the creation of the
      // layout nor the rows written through `raw_` appear in the list.
      StatementLog log(db_->handle());
      ASSERT_EQ(MigrateToSchemaV102(inputs_), Status::SUCCESS);
      // Copied out because the log and its vector end with this block.
      statements = log.statements();
    }
    const bool fs = group == kSchemaGroupFs;
    // The old tables are renamed first because the new ones take over their names, and they are
    // dropped only after their rows have been copied. stable_ids is read once, before the items
    // that need the mapping. The comparison is exact, so even the double spaces inside the texts
    // matter.
    const std::vector<std::string> expected = {
        "ALTER TABLE items RENAME TO items_temp",
        "ALTER TABLE teamtorvy_query RENAME TO teamtorvy_query_temp",
        fs ? "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT "
             "NULL, proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder "
             "BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed "
             "BOOLEAN NOT NULL, team_torvy_stable_id INTEGER)"
           : "CREATE TABLE IF NOT EXISTS items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT "
             "UNIQUE NOT NULL, proto BLOB, trashed BOOLEAN NOT NULL, starred BOOLEAN NOT NULL, "
             "is_owner BOOLEAN NOT NULL, mime_type TEXT NOT NULL COLLATE NOCASE, is_folder "
             "BOOLEAN NOT NULL, title TEXT NOT NULL, explicitly_trashed BOOLEAN NOT NULL, hidden "
             "BOOLEAN NOT NULL, created_date INTEGER, modified_date INTEGER, modified_by_me_date "
             "INTEGER, shared_with_me_date INTEGER, viewed_by_me_date INTEGER, quota_bytes "
             "INTEGER NOT NULL, recency_date INTEGER,  torvy_space BOOLEAN NOT NULL, "
             "app_data_folder_space BOOLEAN NOT NULL, glimra_space BOOLEAN NOT NULL, "
             "android_backup_space BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, "
             "machine_root_folder BOOLEAN NOT NULL, arbitrary_sync_folder BOOLEAN NOT NULL, "
             "subscribed BOOLEAN NOT NULL, team_torvy_stable_id INTEGER)",
        "CREATE TABLE teamtorvy_query(team_torvy_stable_id INTEGER NOT NULL, query_hash INTEGER "
        "NOT NULL, FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE CASCADE)",
        "SELECT stable_id, cloud_id FROM stable_ids",
        "SELECT proto FROM items_temp",
        fs ? "INSERT OR REPLACE INTO items (stable_id, id, proto, trashed, is_owner, is_folder, "
             "is_tombstone, local_title, subscribed, team_torvy_stable_id) VALUES "
             "(?,?,?,?,?,?,?,?,?,?)"
           : "INSERT OR REPLACE INTO items (stable_id, id, proto, trashed, starred, is_owner, "
             "mime_type,  is_folder, title, explicitly_trashed, hidden, created_date,  "
             "modified_date, modified_by_me_date, shared_with_me_date,  viewed_by_me_date, "
             "quota_bytes, recency_date, torvy_space,  app_data_folder_space, glimra_space, "
             "android_backup_space,  is_tombstone, machine_root_folder, arbitrary_sync_folder,  "
             "subscribed, team_torvy_stable_id) VALUES "
             "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        "SELECT team_torvy_id, query_hash FROM teamtorvy_query_temp",
        "INSERT OR REPLACE INTO teamtorvy_query (team_torvy_stable_id, query_hash) VALUES (?,?)",
        "DROP INDEX IF EXISTS tt_root_idx",
        "DROP INDEX IF EXISTS teamtorvy_query_idx",
        "DROP TABLE items_temp",
        "PRAGMA foreign_keys = OFF;",
        "DROP TABLE teamtorvy_query_temp",
        "PRAGMA foreign_keys = ON;"};
    EXPECT_EQ(statements, expected);
    // Both layouts bind the columns in the statement's order.
    EXPECT_THAT(raw_->Rows("SELECT stable_id, id, team_torvy_stable_id FROM items"),
                ElementsAre("1|item-1|8"));
    // Both connections have to be closed before the next round removes the files and opens a new
    // database under the same path.
    db_.reset();
    raw_.reset();
  }
}

TEST_F(MigrationStepTest, ItemsThatCollideLeaveTheLaterRow) {
  Open(101, kSchemaGroupIos);
  // Two old rows whose protos name the same stable id.
  Item first = MakeItem("a", 5, "first");
  // The same stable id as `first` but another id and title, so the two rows collide on the primary
  // key and not on the unique id.
  Item second = MakeItem("b", 5, "second");
  PutItem(first);
  Item moved = second;
  moved.set_stable_id(5);
  // The row says stable id 6 while its proto says 5, and the step goes by the proto. Item "a" is
  // written as 5 first, then "b" also as 5, and INSERT OR REPLACE removes "a". The title becomes
  // "second" from the proto, not the 't' of the old column.
  Put("INSERT INTO items (stable_id, id, proto, trashed, starred, is_owner, mime_type, is_folder, "
      "title, explicitly_trashed, hidden, quota_bytes, torvy_space, app_data_folder_space, "
      "glimra_space, android_backup_space, is_tombstone, machine_root_folder, "
      "arbitrary_sync_folder, subscribed) VALUES (6, 'b', ?, "
      "0,0,0,'x',0,'t',0,0,0,0,0,0,0,0,0,0,0)",
      {Blob{Bytes(moved)}});
  ASSERT_EQ(MigrateToSchemaV102(inputs_), Status::SUCCESS);
  EXPECT_THAT(raw_->Rows("SELECT stable_id, id, title FROM items"), ElementsAre("5|b|second"));
}

// ---- Through the store's start-up
// -----------------------------------------------------

class MigrationStoreStartUpTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(MigrationStoreStartUpTest, StoreOpensAnOldFileAndReadsItsItems) {
  TempDir dir;
  const std::string path = dir.File("db");
  // Version 80 is the oldest layout of the fixtures, so opening this file takes the store through
  // the whole chain of steps.
  testing::BuildMigrationFixture(path, 80, GetParam());
  auto log = CapturingLogSink::Install();
  std::shared_ptr<ExtendedLocalStore> store =
      SqliteStoreImpl::Create(path, nullptr, nullptr, nullptr);
  options::InitializeOptions options;
  // The store picks the layout from this option, so it has to match the group the fixture was
  // built with.
  options.set_schema_group(GetParam() == kSchemaGroupFs ? options::FS : options::IOS);
  // Starts as a value other than SUCCESS, so a callback that does not run is noticed. The check
  // follows directly after Initialize, which means the callback must have run by the time it
  // returns.
  Status result = Status::UNKNOWN_STATUS;
  store->Initialize(options, {}, nullptr, 0, [&](Status status) { result = status; });
  ASSERT_EQ(result, Status::SUCCESS);
  Item item;
  ASSERT_EQ(store->GetItemByStableId(201, &item), Status::SUCCESS);
  // Item 201 belongs to the team torvy with stable id 200. Reading it through the store shows that
  // the link was turned into a stable id and is still in the proto.
  EXPECT_EQ(item.team_torvy_stable_id(), 200);
  // Stable id 400 must no longer be found once the steps have run.
  EXPECT_EQ(store->GetItemByStableId(400, &item), Status::UNAVAILABLE_RESOURCE);
  // The store is shut down before the file is opened a second time to read the version it left
  // behind.
  store->Shutdown();
  RawDb raw(path);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), kCurrentSchemaVersion);
}

INSTANTIATE_TEST_SUITE_P(Groups, MigrationStoreStartUpTest,
                         ::testing::Values(kSchemaGroupIos, kSchemaGroupFs),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // The name becomes part of the test's name, where GoogleTest allows
                           // only letters, digits and underscores and needs each one to be unique.
                           return info.param == kSchemaGroupFs ? "Fs" : "Ios";
                         });

}  // namespace
}  // namespace vasko
