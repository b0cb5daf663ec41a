/*
 * Pins the tables and indexes created for each of the two schema groups by comparing the SQL text
 * that SQLite stores with copies written out here. The parameterised tests run once per group:
 * they create the schema through the store's connection and mostly read sqlite_master back through
 * a separate raw one. Expected texts are kept apart as per-group tables, common tables and
 * indexes, and each test assembles what its group should have. Two plain tests cover a group
 * number that is neither of these and the order of the index definitions.
 */
#include "filesync/store/client/common/sqlite_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::RawDb;
using testing::TempDir;

// The stored texts, as sqlite_master keeps them (SQLite drops "IF NOT EXISTS").
const std::map<std::string, std::string> kIosTables = {
    {"items",
     "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
     "proto BLOB, trashed BOOLEAN NOT NULL, starred BOOLEAN NOT NULL, is_owner BOOLEAN NOT "
     "NULL, mime_type TEXT NOT NULL COLLATE NOCASE, is_folder BOOLEAN NOT NULL, title TEXT NOT "
     "NULL, explicitly_trashed BOOLEAN NOT NULL, hidden BOOLEAN NOT NULL, created_date "
     "INTEGER, modified_date INTEGER, modified_by_me_date INTEGER, shared_with_me_date "
     "INTEGER, viewed_by_me_date INTEGER, quota_bytes INTEGER NOT NULL, recency_date INTEGER, "
     " torvy_space BOOLEAN NOT NULL, app_data_folder_space BOOLEAN NOT NULL, glimra_space "
     "BOOLEAN NOT NULL, android_backup_space BOOLEAN NOT NULL, is_tombstone BOOLEAN NOT NULL, "
     "machine_root_folder BOOLEAN NOT NULL, arbitrary_sync_folder BOOLEAN NOT NULL, subscribed "
     "BOOLEAN NOT NULL, team_torvy_stable_id INTEGER)"},
    {"stable_parents",
     "CREATE TABLE stable_parents (item_stable_id INTEGER NOT NULL, parent_stable_id INTEGER "
     "NOT NULL, PRIMARY KEY(item_stable_id, parent_stable_id))"},
    {"item_properties",
     "CREATE TABLE item_properties (item_stable_id INTEGER NOT NULL, key TEXT NOT NULL, value "
     "BLOB NOT NULL, value_type INTEGER NOT NULL,PRIMARY KEY(key, item_stable_id))"},
};

// The same three tables as in kIosTables, with different columns or keys. stable_parents gains
// local_title_hash, which two of the indexes below use. The primary key of item_properties starts
// with item_stable_id here and with key there, so in this group the key itself serves lookups by
// item, while the iOS group has item_properties_stable_id_idx for that.
const std::map<std::string, std::string> kFsTables = {
    {"items",
     "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
     "proto BLOB, trashed BOOLEAN NOT NULL, is_owner BOOLEAN NOT NULL, is_folder BOOLEAN NOT "
     "NULL, is_tombstone BOOLEAN NOT NULL, local_title TEXT, subscribed BOOLEAN NOT NULL, "
     "team_torvy_stable_id INTEGER)"},
    {"stable_parents",
     "CREATE TABLE stable_parents (item_stable_id INTEGER NOT NULL, parent_stable_id INTEGER "
     "NOT NULL,local_title_hash INTEGER NOT NULL, PRIMARY KEY(item_stable_id, "
     "parent_stable_id))"},
    {"item_properties",
     "CREATE TABLE item_properties (item_stable_id INTEGER NOT NULL, key TEXT NOT NULL, value "
     "BLOB NOT NULL, value_type INTEGER NOT NULL,PRIMARY KEY(item_stable_id, key))"},
};

// Tables whose text is the same in both groups.
const std::map<std::string, std::string> kCommonTables = {
    {"queries",
     "CREATE TABLE queries (hash INTEGER PRIMARY KEY, proto BLOB, complete BOOLEAN, size "
     "INTEGER)"},
    {"teamtorvy_query",
     "CREATE TABLE teamtorvy_query(team_torvy_stable_id INTEGER NOT NULL,query_hash INTEGER "
     "NOT NULL,FOREIGN KEY(query_hash) REFERENCES queries(hash) ON DELETE CASCADE)"},
    {"operations", "CREATE TABLE operations (id INTEGER PRIMARY KEY NOT NULL, proto BLOB)"},
    {"properties", "CREATE TABLE properties (property TEXT PRIMARY KEY NOT NULL, value BLOB)"},
    {"deleted_items",
     "CREATE TABLE deleted_items (stable_id INTEGER PRIMARY KEY NOT NULL, proto BLOB)"},
    {"prefetched_cloud_ids",
     "CREATE TABLE prefetched_cloud_ids (prefetched_cloud_id TEXT PRIMARY KEY NOT NULL)"},
    {"stable_ids", "CREATE TABLE stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL, cloud_id TEXT)"},
    {"local_stable_ids", "CREATE TABLE local_stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL)"},
};

// Keyed by index name, except for tt_root_idx: both groups use that name with different columns,
// so a suffix after the slash keeps the two texts apart. The suffix is part of this map's key only
// and never appears in a database, so tests must store the text under the plain name.
const std::map<std::string, std::string> kIndexes = {
    {"viewed_date_idx",
     "CREATE INDEX viewed_date_idx ON items (viewed_by_me_date desc, id asc, trashed, "
     "mime_type)"},
    {"trashed_tombstone_idx",
     "CREATE INDEX trashed_tombstone_idx ON items (id asc, trashed, is_tombstone)"},
    {"simple_stable_parent_idx",
     "CREATE INDEX simple_stable_parent_idx ON stable_parents (parent_stable_id asc, "
     "item_stable_id asc, local_title_hash)"},
    {"tt_root_idx/ios",
     "CREATE INDEX tt_root_idx ON items   (proto, stable_id, team_torvy_stable_id)   WHERE "
     "stable_id = team_torvy_stable_id"},
    {"tt_root_idx/fs",
     "CREATE INDEX tt_root_idx ON items   (proto, stable_id, team_torvy_stable_id, "
     "local_title)   WHERE stable_id = team_torvy_stable_id"},
    {"teamtorvy_query_idx",
     "CREATE INDEX teamtorvy_query_idx ON teamtorvy_query (team_torvy_stable_id)"},
    {"stable_ids_cloud_id_idx", "CREATE INDEX stable_ids_cloud_id_idx ON stable_ids (cloud_id)"},
    {"item_folder_idx", "CREATE INDEX item_folder_idx ON items (is_folder) WHERE is_folder = 1"},
    {"internal_item_properties_idx",
     "CREATE INDEX internal_item_properties_idx ON item_properties (key) WHERE key = "
     "'do-not-upload' OR key = 'pinned' OR key = 'dirty-handle' OR key = 'stale-revision-id' "
     "OR key = 'delete-item-on-startup' OR key = 'explicitly-pinned-folder' OR key = "
     "'trashed-locally' OR key = 'trashed-locally-name'"},
    {"item_properties_stable_id_idx",
     "CREATE INDEX item_properties_stable_id_idx ON item_properties (item_stable_id)"},
    {"stable_parent_title_hash_idx",
     "CREATE INDEX stable_parent_title_hash_idx ON stable_parents (parent_stable_id, "
     "local_title_hash, item_stable_id)"},
    {"item_local_title_idx", "CREATE INDEX item_local_title_idx ON items (local_title)"},
};

class SchemaTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SqliteDatabase>(dir_.File("db"), SqliteDatabaseOptions{}, nullptr,
                                           nullptr, nullptr);
    ASSERT_EQ(db_->Initialize(nullptr), Status::SUCCESS);
  }

  // Returns name to SQL text for one kind of schema entry, "table" or "index". It opens its own
  // connection to the file, so it sees only what db_ has committed.
  std::map<std::string, std::string> Master(const char* type) {
    RawDb raw(dir_.File("db"));
    std::map<std::string, std::string> entries;
    sqlite3_stmt* s = nullptr;
    // SQLite makes automatic indexes for UNIQUE columns and for primary keys such as the one of
    // stable_parents, and stores NULL as their SQL. The filter leaves them out of the comparison,
    // and it also keeps a null pointer from reaching the string assignment below.
    sqlite3_prepare_v2(raw.handle(), "SELECT name, sql FROM sqlite_master WHERE type = ?1 AND "
                                     "sql IS NOT NULL", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, type, -1, SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
      // The column pointers are valid only until the next step or the finalize, so both texts are
      // copied into strings here.
      entries[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    }
    sqlite3_finalize(s);
    return entries;
  }

  // Declared before db_ so that the connection is closed before the directory object is destroyed.
  TempDir dir_;
  std::unique_ptr<SqliteDatabase> db_;
};

TEST_P(SchemaTest, TablesMatchTheStoredTextsByteForByte) {
  const int32_t group = GetParam();
  ASSERT_EQ(CreateTables(group, db_.get()), Status::SUCCESS);
  // Eight common tables plus three of the group give eleven. Whole maps are compared, so an extra
  // table fails the test just as a missing or altered one does.
  std::map<std::string, std::string> expected = kCommonTables;
  for (const auto& [name, sql] : group == kSchemaGroupFs ? kFsTables : kIosTables) {
    expected[name] = sql;
  }
  EXPECT_EQ(Master("table"), expected);
  // Running the creation again changes nothing.
  ASSERT_EQ(CreateTables(group, db_.get()), Status::SUCCESS);
  EXPECT_EQ(Master("table"), expected);
}

TEST_P(SchemaTest, IndexesOfTheGroup) {
  const int32_t group = GetParam();
  ASSERT_EQ(CreateTables(group, db_.get()), Status::SUCCESS);
  ASSERT_EQ(CreateIndexesInternal(group, nullptr, db_.get()), Status::SUCCESS);
  // The second call must succeed as well, so creation has to tolerate indexes that already exist.
  ASSERT_EQ(CreateIndexesInternal(group, nullptr, db_.get()), Status::SUCCESS);
  std::map<std::string, std::string> expected;
  // The iOS group ends up with five indexes and the other group with nine. Only
  // teamtorvy_query_idx and stable_ids_cloud_id_idx have the same text in both.
  if (group == kSchemaGroupIos) {
    for (const char* name : {"viewed_date_idx", "teamtorvy_query_idx", "stable_ids_cloud_id_idx",
                             "item_properties_stable_id_idx"}) {
      expected[name] = kIndexes.at(name);
    }
    expected["tt_root_idx"] = kIndexes.at("tt_root_idx/ios");
  } else {
    for (const char* name : {"trashed_tombstone_idx", "simple_stable_parent_idx",
                             "teamtorvy_query_idx", "stable_ids_cloud_id_idx", "item_folder_idx",
                             "internal_item_properties_idx", "stable_parent_title_hash_idx",
                             "item_local_title_idx"}) {
      expected[name] = kIndexes.at(name);
    }
    expected["tt_root_idx"] = kIndexes.at("tt_root_idx/fs");
  }
  EXPECT_EQ(Master("index"), expected);
}

TEST_P(SchemaTest, DroppingIndexesKeepsTheIndexesOfPerItemLookups) {
  const int32_t group = GetParam();
  ASSERT_EQ(CreateTables(group, db_.get()), Status::SUCCESS);
  ASSERT_EQ(CreateIndexesInternal(group, nullptr, db_.get()), Status::SUCCESS);
  ASSERT_EQ(DropIndexesInternal(group, nullptr, db_.get()), Status::SUCCESS);
  std::vector<std::string> kept;
  // A map iterates in name order, so the kept names come out sorted and ElementsAre can rely on
  // that.
  for (const auto& [name, sql] : Master("index")) kept.push_back(name);
  if (group == kSchemaGroupIos) {
    EXPECT_THAT(kept, ElementsAre("stable_ids_cloud_id_idx"));
  } else {
    // Of nine indexes two stay: one finds a row by cloud id, the other a child by its parent and
    // title hash.
    EXPECT_THAT(kept, ElementsAre("stable_ids_cloud_id_idx", "stable_parent_title_hash_idx"));
  }
}

TEST_P(SchemaTest, OldLibraryVersionSkipsPartialIndexes) {
  const int32_t group = GetParam();
  auto log = CapturingLogSink::Install();
  ASSERT_EQ(CreateTables(group, db_.get()), Status::SUCCESS);
  // SQLite numbers its versions as major * 1000000 + minor * 1000 + patch. Partial indexes arrived
  // in 3.8.0, which is 3008000, so 3007999 is the highest number that must still be treated as
  // lacking them. The injected function stands in for the linked library's own version.
  ASSERT_EQ(CreateIndexesInternal(group, nullptr, db_.get(), [] { return int64_t{3007999}; }),
            Status::SUCCESS);
  std::map<std::string, std::string> indexes = Master("index");
  EXPECT_EQ(indexes.count("tt_root_idx"), 0u);
  // This index belongs only to the Fs group, so the check has force there; for iOS it would be
  // absent in any case.
  EXPECT_EQ(indexes.count("item_folder_idx"), 0u);
  // An index without a WHERE clause is still created, so the old version skips single indexes and
  // does not stop the whole run.
  EXPECT_EQ(indexes.count("teamtorvy_query_idx"), 1u);
  EXPECT_TRUE(log->Contains(
      "Skipping creation of unsupported partial index tt_root_idx, performance may suffer"));
}

TEST_P(SchemaTest, DeletingAQueryRemovesItsTeamTorvyLinks) {
  ASSERT_EQ(CreateTables(GetParam(), db_.get()), Status::SUCCESS);
  // The queries go in first because, with foreign keys enforced, a link to a missing query would
  // be rejected.
  ASSERT_EQ(db_->ExecuteQuery("INSERT INTO queries (hash) VALUES (1), (2)"), Status::SUCCESS);
  ASSERT_EQ(db_->ExecuteQuery("INSERT INTO teamtorvy_query VALUES (10, 1), (11, 1), (12, 2)"),
            Status::SUCCESS);
  // Only the query is deleted; links 10 and 11 must go through ON DELETE CASCADE. SQLite applies
  // that only on a connection with foreign keys enforced, so the test depends on db_ having them
  // on.
  ASSERT_EQ(db_->ExecuteQuery("DELETE FROM queries WHERE hash = 1"), Status::SUCCESS);
  RawDb raw(dir_.File("db"));
  EXPECT_THAT(raw.Rows("SELECT team_torvy_stable_id FROM teamtorvy_query"), ElementsAre("12"));
}

INSTANTIATE_TEST_SUITE_P(Groups, SchemaTest, ::testing::Values(kSchemaGroupIos, kSchemaGroupFs),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           // Gives the test instances readable suffixes, Ios and Fs, in place of
                           // an index. GoogleTest requires these to be unique and free of spaces
                           // and punctuation.
                           return info.param == kSchemaGroupIos ? std::string("Ios")
                                                                : std::string("Fs");
                         });

TEST(SchemaGroupTest, UnknownGroupHasNoPropertiesTableTextAndNoIndexes) {
  std::vector<std::string> statements = CreateTableStatements(1);
  ASSERT_EQ(statements.size(), 11u);
  // The list keeps its eleven positions for an unknown group; the entry without a text for it is
  // left empty rather than removed.
  EXPECT_EQ(statements[6], "");
  TempDir dir;
  SqliteDatabase db(dir.File("db"), {}, nullptr, nullptr, nullptr);
  ASSERT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  EXPECT_EQ(CreateIndexesInternal(1, nullptr, &db), Status::SUCCESS);
  RawDb raw(dir.File("db"));
  // No tables were created in this file, so there are no automatic indexes to count and the total
  // must be exactly zero.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"), 0);
}

TEST(SchemaGroupTest, IndexTableRowsInOrder) {
  std::vector<std::string> names;
  for (const IndexDefinition& index : IndexTable()) names.push_back(index.name);
  // tt_root_idx appears twice, one row for each group's text, so a name alone does not identify a
  // row. ElementsAre also fixes the order, so a new definition has to be added here at its
  // matching position.
  EXPECT_THAT(names, ElementsAre("viewed_date_idx", "trashed_tombstone_idx",
                                 "simple_stable_parent_idx", "tt_root_idx", "tt_root_idx",
                                 "teamtorvy_query_idx", "stable_ids_cloud_id_idx",
                                 "item_folder_idx", "internal_item_properties_idx",
                                 "item_properties_stable_id_idx",
                                 "stable_parent_title_hash_idx", "item_local_title_idx"));
}

}  // namespace
}  // namespace vasko
