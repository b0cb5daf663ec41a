/*
 * Tests SqliteStoreImpl against real SQLite files in a temporary directory. The fixture's helpers
 * turn the store's callbacks into return values, which works because the tests expect a callback
 * to run before the call that took it returns. A typical test opens a store, changes its state
 * through the store or behind its back through a RawDb on the same path, and then asks the store
 * again or reopens it. The state shared by the stores of one test is the pair of files, the main
 * database and the local counter beside it, so a store is usually shut down or destroyed before
 * its files are damaged or deleted. Failures come from the fault-injecting VFS, marker files or
 * overwritten bytes, and are checked through statuses, logged text and the rows left behind.
 */
#include "filesync/store/client/common/sqlite_local_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/client/common/sqlite_util.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_test_util.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::FaultInjectingVfs;
using testing::RawDb;
using testing::TempDir;
using torvy::ds::Account;
using torvy::ds::AppSettingsResponse;
using torvy::ds::UserPrefList;

class CountingMetrics : public MetricsDelegate {
 public:
  // A failed assertion in the store is reported here and the call carries on, so tests can check
  // the report and the returned value of the same call.
  void ReportAssertionFailure(const TraceSite&) override { ++assertions; }
  void OnMigrationFailed(Status status) override { migration_failures.push_back(status); }
  int assertions = 0;
  std::vector<Status> migration_failures;
};

// Inserts an `items` row of the full layout with just its keys set.
void InsertRawItem(RawDb* raw, int64_t stable_id, const std::string& id) {
  // The id is pasted into the SQL text between single quotes without escaping, so it must not
  // contain a quote itself. The value list follows the column list by position: 'x' lands in
  // mime_type and 't' in title, and a column added to one list needs its value at the same place
  // in the other.
  raw->Exec("INSERT INTO items (stable_id, id, trashed, starred, is_owner, mime_type, "
            "is_folder, title, explicitly_trashed, hidden, quota_bytes, torvy_space, "
            "app_data_folder_space, glimra_space, android_backup_space, is_tombstone, "
            "machine_root_folder, arbitrary_sync_folder, subscribed) VALUES (" +
            std::to_string(stable_id) + ", '" + id +
            "', 0, 0, 0, 'x', 0, 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
}

// Owns the files, options and observers that the stores of one test work with. The options are
// read when a store is initialized, so a test changes them before it opens the store that should
// see the change.
class SqliteLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.set_schema_group(options::SchemaGroup::IOS);
  }

  std::shared_ptr<SqliteStoreImpl> NewStore() {
    // A new cache per call means that two stores made here have nothing but the files in common,
    // unlike a clone, which takes over its origin's cache. The store gets a plain pointer to
    // metrics_, so it must not be used after the fixture is gone.
    return std::make_shared<SqliteStoreImpl>(path_, std::make_shared<SqliteStoreCache>(), nullptr,
                                             nullptr, &metrics_);
  }

  // Returns the status instead of checking it, for tests that expect a start to fail. The set {1,
  // 2} passed here is what FreshDatabaseDefaults reads back.
  Status Initialize(SqliteStoreImpl* store, int64_t minimum_counter = 0) {
    // UNKNOWN_STATUS stands for a callback that did not run; the helpers below start from it too,
    // so silence cannot pass for success.
    Status result = Status::UNKNOWN_STATUS;
    int calls = 0;
    store->Initialize(options_, {1, 2}, nullptr, minimum_counter, [&](Status status) {
      result = status;
      ++calls;
    });
    // Checks both that the callback came before Initialize returned and that it came once. A later
    // call would also write to locals that no longer exist.
    EXPECT_EQ(calls, 1);
    return result;
  }

  std::shared_ptr<SqliteStoreImpl> OpenStore(int64_t minimum_counter = 0) {
    auto store = NewStore();
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. After a failed start the caller therefore still gets a store, and
    // its later checks fail as well.
    EXPECT_EQ(Initialize(store.get(), minimum_counter), Status::SUCCESS);
    return store;
  }

  int64_t LocalCounter(SqliteStoreImpl* store) {
    int64_t counter = -1;
    EXPECT_EQ(store->GetLocalCounter(&counter), Status::SUCCESS);
    return counter;
  }

  // Returns -1 if the callback does not run. Successful transactions are numbered from 1 and a
  // refused begin reports 0, so -1 cannot be mistaken for either.
  int64_t Begin(SqliteStoreImpl* store) {
    int64_t id = -1;
    store->BeginTransaction([&](Status status, int64_t transaction_id) {
      EXPECT_EQ(status, Status::SUCCESS);
      id = transaction_id;
    });
    return id;
  }

  Status Commit(SqliteStoreImpl* store, int64_t id) {
    Status result = Status::UNKNOWN_STATUS;
    store->CommitTransaction(id, [&](Status status) { result = status; });
    return result;
  }

  Status Rollback(SqliteStoreImpl* store, int64_t id) {
    Status result = Status::UNKNOWN_STATUS;
    store->RollbackTransaction(id, [&](Status status) { result = status; });
    return result;
  }

  // The returned list runs parallel to ids: position i holds the stable id of ids[i], duplicates
  // included. The pair starts with an empty list, so callers check the status before they index
  // into it.
  std::pair<Status, StableIdList> Merge(SqliteStoreImpl* store, std::vector<std::string> ids) {
    std::pair<Status, StableIdList> result{Status::UNKNOWN_STATUS, {}};
    store->MergeStableIds(std::move(ids), [&](Status status, StableIdList stable_ids) {
      result = {status, std::move(stable_ids)};
    });
    return result;
  }

  Status PersistMappings(SqliteStoreImpl* store, StableIdToItemIdMap mappings) {
    Status result = Status::UNKNOWN_STATUS;
    store->PersistStableIdToItemIdMappings(std::move(mappings),
                                           [&](Status status) { result = status; });
    return result;
  }

  Status SetRoot(SqliteStoreImpl* store, const std::string& root) {
    Status result = Status::UNKNOWN_STATUS;
    store->SetRootId(root, [&](Status status) { result = status; });
    return result;
  }

  int64_t LargestChangeId(SqliteStoreImpl* store) {
    // The start value differs from the 0, -1 and -2 that the tests below expect from the store, so
    // a callback that does not run shows up as -99.
    int64_t value = -99;
    store->GetLargestChangeId([&](Status status, int64_t id) {
      EXPECT_EQ(status, Status::SUCCESS);
      value = id;
    });
    return value;
  }

  void RemoveFiles(const std::string& path) {
    // SQLite keeps a write-ahead log, a shared-memory file and a rollback journal beside the main
    // file. They go together with it, because a log left behind could be taken for part of the
    // next database of the same name. The result of the removal is ignored since most of these
    // files need not exist.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::remove((path + suffix).c_str());
    }
  }

  // A new store whose main file `fill` writes behind its back, and whose counter file is
  // then lost.
  void LoseTheCounterOf(const std::function<void(RawDb*)>& fill) {
    // Clearing both files first lets a loop call this once per case without rows of the previous
    // case raising the largest used id.
    RemoveFiles(path_);
    RemoveFiles(counter_path_);
    // Opening and dropping a store creates the tables that fill writes to. The store is closed
    // before the raw connection opens, so no live store holds state that the raw writes would
    // contradict.
    OpenStore().reset();
    {
      RawDb raw(path_);
      fill(&raw);
    }
    // Removes the counter's files and leaves the main database with the rows from fill, so the
    // next start has to work out the counter from those rows.
    RemoveFiles(counter_path_);
  }

  // Declared first so that it is constructed before the other members and destroyed after them;
  // connections opened during the test depend on it.
  FaultInjectingVfs vfs_;  // the default VFS of every connection of the test
  TempDir dir_;
  // The default initializers run in declaration order: dir_ has to exist before path_, and path_
  // before counter_path_. Reordering these members would read one that is not constructed yet.
  std::string path_ = dir_.File("items.db");
  // Repeats the suffix with which the store names its counter file. Tests delete, overwrite or
  // fail that file by this name, so the two must stay the same.
  std::string counter_path_ = path_ + "_local_counter";
  options::InitializeOptions options_;
  CountingMetrics metrics_;
  // Collects what the code logs during the test. Assertion reports are matched by the text of
  // their condition, so rewording a condition in the store means changing the expected text here
  // too.
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

// --- Start-up ----------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, InitializeWithoutAnyPathIsInvalidArgument) {
  // Neither the constructor nor the options name a path. The start has to fail before it touches
  // the disk, which the empty directory shows.
  auto store = std::make_shared<SqliteStoreImpl>("", std::make_shared<SqliteStoreCache>(),
                                                 nullptr, nullptr, nullptr);
  EXPECT_EQ(Initialize(store.get()), Status::INVALID_ARGUMENT);
  EXPECT_TRUE(dir_.List().empty());
}

TEST_F(SqliteLocalStoreTest, PathFromOptionsWhenTheFactoryHadNone) {
  options_.set_database_path(path_);
  // With an empty factory path the one in the options is used, and the counter file's name is
  // derived from that path as well.
  std::shared_ptr<ExtendedLocalStore> store = SqliteStoreImpl::Create("", nullptr, nullptr, nullptr);
  Status result = Status::UNKNOWN_STATUS;
  store->Initialize(options_, {}, nullptr, 0, [&](Status status) { result = status; });
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_TRUE(testing::FileExists(path_));
  EXPECT_TRUE(testing::FileExists(counter_path_));
}

TEST_F(SqliteLocalStoreTest, FreshDatabaseDefaults) {
  auto store = OpenStore();
  EXPECT_EQ(LargestChangeId(store.get()), 0);
  // The counter holds the last number taken, so the first id handed out by a fresh store is 101.
  // Many expectations below build on this 100.
  EXPECT_EQ(LocalCounter(store.get()), 100);
  EXPECT_EQ(store->GetCacheType(store->main_database()), CachedCorpusType::FENCE_ONLY);
  EXPECT_THAT(store->GetInitializationSet(), ElementsAre(1, 2));
  RawDb raw(path_);
  // The current schema version; NewerSchemaIsRefusedUnlessTheOptionsAllowRecreating writes 104 to
  // be one above it, so both numbers move together when the schema changes.
  EXPECT_EQ(raw.Int("PRAGMA user_version"), 103);
  EXPECT_EQ(raw.Int("SELECT value FROM properties WHERE property = 'cache_type'"), 0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 11);
  // SQLite creates indexes of its own for PRIMARY KEY and UNIQUE constraints and stores no SQL
  // text for them. The filter on sql leaves the indexes made by explicit statements, here 5.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            5);
}

// One item's local-only properties are replaced and read on every persist of the item:
// those statements find its rows through an index, also in a database made before the
// index existed, instead of reading the whole table.
TEST_F(SqliteLocalStoreTest, OneItemsPropertiesAreFoundThroughAnIndex) {
  const std::vector<std::string> statements = {
      "DELETE FROM item_properties WHERE item_stable_id = 7",
      "SELECT key, value, value_type FROM item_properties WHERE item_stable_id = 7",
  };
  auto expect_indexed = [&](const char* when) {
    RawDb raw(path_);
    for (const std::string& sql : statements) {
      std::string plan;
      for (const std::string& row : raw.Rows("EXPLAIN QUERY PLAN " + sql)) plan += row + "\n";
      // SQLite describes a full pass over a table as SCAN and a lookup as SEARCH with the index it
      // uses. Both checks are needed: the first rules out reading the whole table, the second
      // shows that an index does the work. An index holding all selected columns would be shown as
      // USING COVERING INDEX and would not match the second text.
      EXPECT_EQ(plan.find("SCAN item_properties"), std::string::npos) << when << ": " << plan;
      EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << when << ": " << plan;
    }
  };
  {
    auto store = OpenStore();
    expect_indexed("fresh database");
    store->Shutdown();
  }
  // The temporary RawDb closes at the end of this statement, so the index is gone and the file
  // released before the next store opens and has to recreate it.
  RawDb(path_).Exec("DROP INDEX item_properties_stable_id_idx");
  auto store = OpenStore();
  expect_indexed("database of an earlier build, opened again");
}

// The local title check looks up siblings by parent and title hash; it must not read a
// whole folder per check, neither on an upgraded file nor while a bulk write has dropped
// the other indexes.
TEST_F(SqliteLocalStoreTest, LocalTitleChecksFindSiblingsThroughAnIndex) {
  // Replaces the IOS layout set in SetUp and has to come before the first open, because the layout
  // is chosen when the tables are created.
  options_.set_schema_group(options::SchemaGroup::FS);
  auto expect_indexed = [&](const char* when) {
    RawDb raw(path_);
    std::string plan;
    for (const std::string& row :
         raw.Rows("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM items WHERE stable_id IN (SELECT "
                  "item_stable_id FROM stable_parents WHERE parent_stable_id = 1 AND "
                  "local_title_hash = 2 AND item_stable_id != 3) AND local_title = 'a' AND "
                  "trashed = 0 AND is_tombstone = 0")) {
      plan += row + "\n";
    }
    // Both columns have to appear as equality terms. An index search on parent_stable_id alone
    // would also be reported as a SEARCH, yet it would visit all children of the folder and leave
    // the title hash to be compared row by row.
    EXPECT_NE(plan.find("stable_parent_title_hash_idx (parent_stable_id=? AND "
                        "local_title_hash=?)"),
              std::string::npos)
        << when << ": " << plan;
  };
  {
    auto store = OpenStore();
    expect_indexed("fresh database");
    store->Shutdown();
  }
  RawDb(path_).Exec("DROP INDEX stable_parent_title_hash_idx");
  auto store = OpenStore();
  expect_indexed("database of an earlier build, opened again");
  Status result = Status::UNKNOWN_STATUS;
  // DropIndexes leaves stable_parent_title_hash_idx in place, so the same plan is expected after
  // it as before.
  store->DropIndexes([&](Status s) { result = s; });
  ASSERT_EQ(result, Status::SUCCESS);
  expect_indexed("indexes dropped for a bulk write");
}

TEST_F(SqliteLocalStoreTest, ResetLargestChangeIdOption) {
  struct Case {
    int64_t stored;
    int64_t expected;
  };
  // A stored 5 turns into -2 when the option is set, while 0 is left as it is: a store that has no
  // change id yet has nothing to reset. The cases share one file, so the value is written anew at
  // the start of each round.
  for (Case c : {Case{5, -2}, Case{0, 0}}) {
    {
      auto store = OpenStore();
      store->SetLargestChangeId(c.stored, nullptr);
    }
    options_.set_reset_largest_change_id(true);
    auto store = OpenStore();
    EXPECT_EQ(LargestChangeId(store.get()), c.expected) << c.stored;
    // Keeps the option to the second open of a round, so the first open of the next round is an
    // ordinary start.
    options_.set_reset_largest_change_id(false);
  }
}

TEST_F(SqliteLocalStoreTest, NewerSchemaIsRefusedUnlessTheOptionsAllowRecreating) {
  {
    auto store = OpenStore();
    store->SetLargestChangeId(9, nullptr);
  }
  {
    RawDb raw(path_);
    // Marks the file as written by a schema one newer than the 103 this code creates.
    raw.Exec("PRAGMA user_version = 104");
  }
  // The name starts with the database's own path. Recreating the database must delete its own
  // files by exact name and not everything that shares the prefix.
  testing::WriteFileBytes(path_ + ".keep", "not ours");
  auto refused = NewStore();
  EXPECT_EQ(Initialize(refused.get()), Status::UNSUPPORTED_SCHEMA_DOWNGRADE);
  EXPECT_THAT(metrics_.migration_failures, ElementsAre(Status::UNSUPPORTED_SCHEMA_DOWNGRADE));
  // Drops the refused store before the next one deletes and recreates the files under the same
  // path.
  refused.reset();

  options_.set_recreate_database_on_downgrade(true);
  auto store = OpenStore();
  // The 9 stored above has gone back to the fresh default 0, which shows that the file was
  // recreated and not opened in place.
  EXPECT_EQ(LargestChangeId(store.get()), 0);
  EXPECT_EQ(testing::ReadFileBytes(path_ + ".keep"), "not ours");
}

TEST_F(SqliteLocalStoreTest, TestingOptionRecreatesTheFileEveryTime) {
  {
    auto store = OpenStore();
    store->SetLargestChangeId(9, nullptr);
  }
  // Here the stored schema is current, so the recreation comes from the option alone and not from
  // a version check.
  options_.mutable_testing_options()->set_recreate_database(true);
  auto store = OpenStore();
  EXPECT_EQ(LargestChangeId(store.get()), 0);
}

TEST_F(SqliteLocalStoreTest, UnknownSchemaGroupIsReported) {
  // The value 0 is neither IOS nor FS. The result of the start is ignored because the report is
  // the subject, and NewStore is used because OpenStore would demand success.
  options_.set_schema_group(options::SchemaGroup(0));
  auto store = NewStore();
  Initialize(store.get());
  EXPECT_TRUE(log_->Contains("Assertion failed: (schema_group == options::SchemaGroup::IOS || "
                             "schema_group == options::SchemaGroup::FS)"));
  // A lower bound, since one start may check the group in more than one place.
  EXPECT_GE(metrics_.assertions, 1);
}

// --- The local counter and its recovery --------------------------------------------------

TEST_F(SqliteLocalStoreTest, LostOrDamagedCounterIsRaisedAboveEveryUsedId) {
  // The two kinds of loss differ when no id is in use: a deleted file is created fresh at 100,
  // while an overwritten one is recovered and moves one past that, to 101.
  enum Loss { kDeleted, kGarbage };
  struct Case {
    const char* name;
    Loss loss;
    int64_t used_stable_id;  // in stable_ids; 0: none
    int64_t used_item_id;    // in items only; 0: none
    int64_t minimum;
    // Where something is in use, this is the largest of the two used ids and the minimum, plus
    // one: 250 gives 251, 400 gives 401 and a minimum of 500 gives 501.
    int64_t expected;
  };
  const Case cases[] = {
      {"damaged, stable id 250", kGarbage, 250, 0, 0, 251},
      {"damaged, nothing used", kGarbage, 0, 0, 0, 101},
      {"damaged, minimum 500", kGarbage, 0, 0, 500, 501},
      {"deleted, stable id 250", kDeleted, 250, 0, 0, 251},
      {"deleted, item without mapping 400", kDeleted, 0, 400, 0, 401},
      {"deleted, minimum 500", kDeleted, 0, 0, 500, 501},
      {"deleted, nothing used", kDeleted, 0, 0, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoseTheCounterOf([&](RawDb* raw) {
      if (c.used_stable_id != 0) {
        raw->Exec("INSERT INTO stable_ids VALUES (" + std::to_string(c.used_stable_id) + ", 'c')");
      }
      // This id appears in items without a row in stable_ids. Recovery that looked at the mapping
      // table alone would miss 400 and could hand it out again.
      if (c.used_item_id != 0) InsertRawItem(raw, c.used_item_id, "i");
    });
    // Overwrites the file that LoseTheCounterOf removed with bytes that are no SQLite database, so
    // the store meets a file it can open but not read.
    if (c.loss == kGarbage) testing::WriteFileBytes(counter_path_, std::string(2048, 'g'));
    auto store = OpenStore(c.minimum);
    EXPECT_EQ(LocalCounter(store.get()), c.expected);
  }
}

// A lost counter with a content entry whose id cannot be read: the entry's id may lie
// anywhere up to the lost counter, so the counter starts a margin above every id still
// known. The start succeeds (a row that stays unreadable must not stop every later start)
// and every start after it hands out ids above those in use, never one twice.
TEST_F(SqliteLocalStoreTest, LostCounterWithAnUnreadableContentEntryStartsAboveAMargin) {
  struct Case {
    const char* name;
    int64_t used_stable_id;
    int64_t minimum;  // the content caches' own largest id
    int64_t expected;
  };
  // Taken from the store's constant, so the expectations follow if the margin changes. The base is
  // the larger of the stable id and the minimum: with 250 and 5000 the counter starts at 5000 +
  // margin + 1.
  const int64_t margin = SqliteStoreImpl::kUnreadableIdMargin;
  const Case cases[] = {
      {"stable id 250", 250, 0, 250 + margin + 1},
      {"caches above the tables", 250, 5000, 5000 + margin + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoseTheCounterOf([&](RawDb* raw) {
      raw->Exec("INSERT INTO stable_ids VALUES (" + std::to_string(c.used_stable_id) + ", 'c')");
      // The value does not parse as a content entry, and the row stays in the table through all
      // three starts below.
      raw->Exec("INSERT INTO item_properties VALUES (1, 'content-entry', x'ffff', 4)");
    });
    std::vector<int64_t> handed_out;
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      auto store = NewStore();
      const Status started = Initialize(store.get(), c.minimum);
      EXPECT_EQ(started, Status::SUCCESS);
      // Goes on to the next start and does not end the test, so a failure that persists is
      // reported for every start. The checks further down need an open store.
      if (started != Status::SUCCESS) continue;
      // Two increments of 1 per start are the whole movement: the starts begin at expected,
      // expected + 2 and expected + 4. The margin is added when the counter is lost and not again
      // at later starts, although the unreadable row is still there.
      EXPECT_EQ(LocalCounter(store.get()), c.expected + 2 * start);
      for (int i = 0; i < 2; ++i) {
        store->IncrementLocalCounter(1, [&](Status status, int64_t value) {
          EXPECT_EQ(status, Status::SUCCESS);
          handed_out.push_back(value);
        });
      }
      store->Shutdown();
    }
    for (size_t i = 0; i < handed_out.size(); ++i) {
      EXPECT_GT(handed_out[i], c.expected) << i;
      if (i > 0) {
        // A strict increase over the whole list, across restarts, rules out that a number was
        // handed out twice.
        EXPECT_GT(handed_out[i], handed_out[i - 1]) << i;
      }
    }
    EXPECT_TRUE(log_->Contains("A stored content entry has an unreadable content cache id"));
  }
}

// A counter file that is recovered but still holds its value (repaired, or one that failed
// to open once) never goes back below that value.
TEST_F(SqliteLocalStoreTest, RecoveredCounterFileKeepsAHigherStoredValue) {
  // Both kinds lead the start into recovery while the counter file still holds its 900. Recovery
  // works from the ids in use, which are none here, so without a look at the stored value it would
  // fall back to about 100.
  enum Trouble { kRepaired, kOpenFailedOnce };
  for (Trouble trouble : {kRepaired, kOpenFailedOnce}) {
    SCOPED_TRACE(trouble == kRepaired ? "repaired" : "open failed once");
    RemoveFiles(path_);
    RemoveFiles(counter_path_);
    {
      auto store = OpenStore();
      ASSERT_EQ(store->SetLocalCounter(900), Status::SUCCESS);
    }
    if (trouble == kRepaired) {
      // The store leaves a file of this name behind when it meets corruption and repairs the
      // database at the next start, as CorruptReadIsRepairedAtTheNextStartWithoutLoss shows for
      // the main file. Creating it by hand asks for a repair of an intact file.
      testing::WriteFileBytes(counter_path_ + "_is_corrupted", "");
    } else {
      // The name filter limits the failure to the counter's files, and since it is not sticky the
      // first open fails and a second attempt succeeds.
      vfs_.FailAt(FaultInjectingVfs::Operation::kOpen, 1, SQLITE_CANTOPEN, /*sticky=*/false,
                  "_local_counter");
    }
    auto store = OpenStore();
    vfs_.Clear();
    // One above the stored 900, the same step past the largest known number as in the recovery
    // cases above.
    EXPECT_EQ(LocalCounter(store.get()), 901);
  }
}

TEST_F(SqliteLocalStoreTest, StableIdsAreNeverReusedAcrossRestarts) {
  std::vector<int64_t> handed_out;
  for (int round = 0; round < 3; ++round) {
    auto store = OpenStore();
    int64_t transaction = Begin(store.get());
    // A name not seen before in each round, so the merge has to allocate a number and cannot
    // return an existing mapping.
    auto merged = Merge(store.get(), {"cloud" + std::to_string(round)});
    ASSERT_EQ(merged.first, Status::SUCCESS);
    handed_out.push_back(merged.second[0]);
    // Round 1 rolls its mapping back: the counter still moved on.
    if (round == 1) {
      // The counter lives in a file of its own, so rolling back the main database does not take
      // the number back. The id of this round is burnt and the next one is larger.
      EXPECT_EQ(Rollback(store.get(), transaction), Status::SUCCESS);
    } else {
      EXPECT_EQ(Commit(store.get(), transaction), Status::SUCCESS);
    }
    store->Shutdown();
    // The file is removed after the shutdown. The number from this round was rolled back and is in
    // no table, so recovery cannot know it; round 2 is compared with the committed number of round
    // 0.
    if (round == 1) RemoveFiles(counter_path_);
  }
  EXPECT_EQ(handed_out[0], 101);
  EXPECT_GT(handed_out[1], handed_out[0]);
  // The counter file was lost after round 1: round 2 still gets a number above every
  // committed one.
  EXPECT_GT(handed_out[2], handed_out[0]);
}

TEST_F(SqliteLocalStoreTest, IncrementLocalCounter) {
  auto store = OpenStore();
  struct Case {
    int64_t delta;
    Status status;
    int64_t value;
    int64_t stored;
  };
  // The cases run on one store and build on each other: 0 reads the counter at 100, 5 moves it to
  // 105, and -3 is refused with value -1 while the stored 105 stays. Reordering them changes the
  // expected numbers.
  const Case cases[] = {
      {0, Status::SUCCESS, 100, 100},
      {5, Status::SUCCESS, 105, 105},
      {-3, Status::INVALID_ARGUMENT, -1, 105},
  };
  for (const Case& c : cases) {
    Status status = Status::UNKNOWN_STATUS;
    int64_t value = 0;
    store->IncrementLocalCounter(c.delta, [&](Status s, int64_t v) {
      status = s;
      value = v;
    });
    EXPECT_EQ(status, c.status) << c.delta;
    EXPECT_EQ(value, c.value) << c.delta;
    EXPECT_EQ(LocalCounter(store.get()), c.stored) << c.delta;
  }
  EXPECT_TRUE(log_->Contains("Assertion failed: (delta >= 0)"));
}

// --- Transactions ------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, OneTransactionAtATimeWithGrowingIds) {
  auto store = OpenStore();
  int64_t first = Begin(store.get());
  EXPECT_EQ(first, 1);
  Status second_status = Status::UNKNOWN_STATUS;
  int64_t second_id = -1;
  store->BeginTransaction([&](Status s, int64_t id) {
    second_status = s;
    second_id = id;
  });
  EXPECT_EQ(second_status, Status::SQLITE_LOCAL_STORE_ERROR);
  // A refused begin reports 0, which is not a valid transaction id; rolling back 0 is refused a
  // few lines below.
  EXPECT_EQ(second_id, 0);
  EXPECT_TRUE(log_->Contains("Only a single transaction can run at a time"));
  // Wrong ids leave the open transaction alone.
  EXPECT_EQ(Commit(store.get(), 7), Status::INVALID_ARGUMENT);
  EXPECT_EQ(Rollback(store.get(), 0), Status::INVALID_ARGUMENT);
  EXPECT_EQ(Commit(store.get(), first), Status::SUCCESS);
  EXPECT_EQ(Commit(store.get(), first), Status::INVALID_ARGUMENT);
  // The id is 2, so the begin that was refused while the first transaction was open did not use
  // one up. The second commit of the same id just above failed because a transaction's id is spent
  // once it has ended.
  EXPECT_EQ(Begin(store.get()), 2);
  EXPECT_EQ(Rollback(store.get(), 2), Status::SUCCESS);

  // A failed begin consumes no id.
  ASSERT_EQ(store->main_database()->ExecuteQuery("BEGIN"), Status::SUCCESS);
  Status failed = Status::UNKNOWN_STATUS;
  int64_t failed_id = -1;
  store->BeginTransaction([&](Status s, int64_t id) {
    failed = s;
    failed_id = id;
  });
  EXPECT_NE(failed, Status::SUCCESS);
  EXPECT_EQ(failed_id, 0);
  // Ends the transaction opened by hand with plain SQL. SQLite does not nest BEGIN, which is what
  // made the store's own begin fail; while it stayed open, the begin that follows would fail too.
  ASSERT_EQ(store->main_database()->ExecuteQuery("ROLLBACK"), Status::SUCCESS);
  EXPECT_EQ(Begin(store.get()), 3);
  EXPECT_EQ(Commit(store.get(), 3), Status::SUCCESS);
}

TEST_F(SqliteLocalStoreTest, QueryConnectionSeesOnlyCommittedData) {
  auto store = OpenStore();
  int64_t transaction = Begin(store.get());
  auto merged = Merge(store.get(), {"cloud-a"});
  ASSERT_EQ(merged.first, Status::SUCCESS);
  int64_t stable_id = 0;
  // Merge wrote the row in the open transaction on the main connection, whereas this lookup goes
  // through the query connection and cannot see uncommitted rows. It answers unavailable and sets
  // the id to 0.
  EXPECT_EQ(store->GetStableId("cloud-a", &stable_id), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(stable_id, 0);
  ASSERT_EQ(Commit(store.get(), transaction), Status::SUCCESS);
  // The same lookup finds the row after the commit, so the query connection does not hold on to an
  // old snapshot or to the earlier negative answer.
  EXPECT_EQ(store->GetStableId("cloud-a", &stable_id), Status::SUCCESS);
  EXPECT_EQ(stable_id, merged.second[0]);
}

TEST_F(SqliteLocalStoreTest, RollbackForgetsTheCachedCorpusType) {
  auto store = OpenStore();
  int64_t transaction = Begin(store.get());
  store->SetCacheType(CachedCorpusType::FULL, [](Status s) { EXPECT_EQ(s, Status::SUCCESS); });
  EXPECT_EQ(store->GetCacheType(store->main_database()), CachedCorpusType::FULL);
  ASSERT_EQ(Rollback(store.get(), transaction), Status::SUCCESS);
  // SetCacheType had put FULL into the cache before the transaction ended. Keeping it after the
  // rollback would make the store answer a value the database does not hold, so the cache is
  // emptied and the next read gets FENCE_ONLY from the table.
  EXPECT_FALSE(store->cache()->cached_corpus_type().has_value());
  EXPECT_EQ(store->GetCacheType(store->main_database()), CachedCorpusType::FENCE_ONLY);
}

TEST_F(SqliteLocalStoreTest, ShutdownRollsBackTheOpenTransaction) {
  {
    auto store = OpenStore();
    // The returned id is dropped on purpose: nothing commits or rolls back this transaction, so
    // ending it is left to Shutdown.
    Begin(store.get());
    store->SetLargestChangeId(77, nullptr);
    store->Shutdown();
    EXPECT_EQ(store->main_database(), nullptr);
  }
  auto store = OpenStore();
  // The fresh default 0 and not 77, so the write made inside the open transaction was undone and
  // not committed by closing.
  EXPECT_EQ(LargestChangeId(store.get()), 0);
}

TEST_F(SqliteLocalStoreTest, DiskFullDuringCommitLosesNothingCommittedBefore) {
  int disk_full = 0;
  {
    auto store = NewStore();
    // Registered before Initialize, so the callback is in place when the connections are opened.
    store->SetDiskFullCallback([&] { ++disk_full; });
    ASSERT_EQ(Initialize(store.get()), Status::SUCCESS);
    // Written outside a transaction and therefore committed at once; this 11 has to survive the
    // failed commit of 12.
    store->SetLargestChangeId(11, nullptr);
    int64_t transaction = Begin(store.get());
    store->SetLargestChangeId(12, nullptr);
    FaultInjectingVfs& vfs = vfs_;
    // The commit appends to the write-ahead log, so failing writes to that file hits the commit.
    // The counter's log is named items.db_local_counter-wal and does not contain this text, so it
    // keeps working. Sticky means that later writes fail as well.
    vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_FULL, /*sticky=*/true,
               "items.db-wal");
    EXPECT_EQ(Commit(store.get(), transaction), Status::DATABASE_MEMORY_ERROR);
    EXPECT_EQ(disk_full, 1);
    int64_t value = 0;
    store->GetLargestChangeId([&](Status s, int64_t v) {
      // After the failed commit the store refuses even a read with the same error, and so does not
      // answer from a transaction whose outcome is unclear.
      EXPECT_EQ(s, Status::DATABASE_MEMORY_ERROR);
      value = v;
    });
    // Lifted before the store is destroyed at the end of the block, so that closing it and opening
    // the next one work normally.
    vfs.Clear();
  }
  auto store = OpenStore();
  EXPECT_EQ(LargestChangeId(store.get()), 11);
}

TEST_F(SqliteLocalStoreTest, CorruptReadIsRepairedAtTheNextStartWithoutLoss) {
  int corruption = 0;
  {
    auto store = NewStore();
    store->SetCorruptionCallback([&] { ++corruption; });
    ASSERT_EQ(Initialize(store.get()), Status::SUCCESS);
    store->SetLargestChangeId(11, nullptr);
    ASSERT_EQ(Merge(store.get(), {"kept"}).first, Status::SUCCESS);
    // Reopening the connection empties SQLite's page cache. Otherwise the read below could be
    // answered from memory and would not reach the failing VFS.
    store->main_database()->Close();
    store->main_database()->Initialize(nullptr);
    // Every read of the main file and its log fails from here on.
    vfs_.FailAt(FaultInjectingVfs::Operation::kRead, 1, SQLITE_CORRUPT, /*sticky=*/true);
    Status status = Status::UNKNOWN_STATUS;
    store->GetLargestChangeId([&](Status s, int64_t) { status = s; });
    EXPECT_EQ(status, Status::DATABASE_CORRUPT);
    EXPECT_EQ(corruption, 1);
    // The corruption was simulated by failing reads and the bytes on disk are intact. With the
    // fault lifted, the next start repairs a good file, so both 11 and the mapping of "kept" have
    // to come back.
    vfs_.Clear();
    store->Shutdown();
  }
  // The marker carries the news of the corruption over to the next start, which repairs the
  // database and then removes the file so that the repair does not run again.
  EXPECT_TRUE(testing::FileExists(path_ + "_is_corrupted"));
  auto store = OpenStore();
  EXPECT_FALSE(testing::FileExists(path_ + "_is_corrupted"));
  EXPECT_EQ(LargestChangeId(store.get()), 11);
  int64_t stable_id = 0;
  EXPECT_EQ(store->GetStableId("kept", &stable_id), Status::SUCCESS);
  EXPECT_EQ(stable_id, 101);
  // The indexes dropped by the repair are back.
  RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            5);
}

TEST_F(SqliteLocalStoreTest, FailedCounterWriteHandsOutNothing) {
  auto store = OpenStore();
  // Fails the counter's write-ahead log and nothing else, so the main database stays writable. The
  // merge below could still write its row if it did not check the counter's result.
  vfs_.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR_WRITE, /*sticky=*/true,
              "_local_counter-wal");
  Status status = Status::UNKNOWN_STATUS;
  int64_t value = 0;
  store->IncrementLocalCounter(10, [&](Status s, int64_t v) {
    status = s;
    value = v;
  });
  EXPECT_EQ(status, Status::DATABASE_IO_ERROR);
  EXPECT_EQ(value, -1);
  auto merged = Merge(store.get(), {"new-cloud-id"});
  // A new cloud id needs a number from the counter. If that write fails, no id may be used,
  // because after a restart the counter could hand out the same number again.
  EXPECT_EQ(merged.first, Status::DATABASE_IO_ERROR);
  vfs_.Clear();
  store->Shutdown();
  RawDb raw(path_);
  // Read after the shutdown through a connection of its own: the refused merge left no mapping
  // behind.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM stable_ids"), 0);
}

// --- Clones ------------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, CloneSharesTheCacheAndOpensItsOwnConnections) {
  auto store = OpenStore();
  // This store is not initialized, which is the state in which a store is meant to be cloned; the
  // clone has no connection until its own Initialize.
  auto original = NewStore();
  auto clone = std::static_pointer_cast<SqliteStoreImpl>(original->Clone());
  EXPECT_EQ(clone->cache(), original->cache());
  EXPECT_EQ(clone->main_database(), nullptr);

  // An initialized store reports that it is cloned with open connections.
  store->Clone();
  EXPECT_TRUE(log_->Contains("Assertion failed: (!db_)"));

  // The clone runs on another thread beside its origin.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  auto reader = std::static_pointer_cast<SqliteStoreImpl>(store->Clone());
  std::thread thread([&] {
    ASSERT_EQ(Initialize(reader.get()), Status::SUCCESS);
    while (!stop.load()) {
      int64_t stable_id = 0;
      Status s = reader->GetStableId("cloud-0", &stable_id);
      // Which answer comes depends on whether the first commit has happened yet. Other statuses,
      // such as a busy database, would mean that the writer disturbs the reader.
      EXPECT_TRUE(s == Status::SUCCESS || s == Status::UNAVAILABLE_RESOURCE);
      // Reads the shared cache while the main thread changes it through SetCacheType. The value is
      // ignored; the point is that both threads are inside the cache at the same time.
      reader->cache()->cached_corpus_type();
      ++reads;
    }
    reader->Shutdown();
  });
  for (int i = 0; i < 20; ++i) {
    int64_t transaction = Begin(store.get());
    ASSERT_EQ(Merge(store.get(), {"cloud-" + std::to_string(i)}).first, Status::SUCCESS);
    store->SetCacheType(i % 2 ? CachedCorpusType::FULL : CachedCorpusType::FENCE_ONLY,
                        [](Status) {});
    ASSERT_EQ(Commit(store.get(), transaction), Status::SUCCESS);
  }
  // Without this wait the writing loop could finish and stop the reader before it had opened its
  // connections, and the test would pass without having read anything.
  hang_guard::AwaitTrue([&] { return reads.load() >= 5; }, R"(reads.load() >= 5)");
  stop = true;
  thread.join();
  EXPECT_EQ(reader->cache(), store->cache());
}

// --- Store-wide values -------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, LargestChangeIdReadsAndWrites) {
  auto store = OpenStore();
  store->SetLargestChangeId(42, nullptr);  // an empty callback still writes
  EXPECT_EQ(LargestChangeId(store.get()), 42);
  {
    RawDb raw(path_);
    // Removes the row behind the store's back. The -1 that follows shows that the change id is
    // read from the database on the call and not kept in memory, and that an absent row differs
    // from the fresh default 0.
    raw.Exec("DELETE FROM properties WHERE property = 'largest_change_id'");
  }
  EXPECT_EQ(LargestChangeId(store.get()), -1);
}

TEST_F(SqliteLocalStoreTest, CacheTypeIsCachedAfterAWrite) {
  auto store = OpenStore();
  store->SetCacheType(CachedCorpusType::FULL, [](Status s) { EXPECT_EQ(s, Status::SUCCESS); });
  {
    RawDb raw(path_);
    // The opposite of the change id: the row is gone and the answer is still FULL, so it comes
    // from the cache that the write filled.
    raw.Exec("DELETE FROM properties WHERE property = 'cache_type'");
  }
  EXPECT_EQ(store->GetCacheType(store->main_database()), CachedCorpusType::FULL);
}

TEST_F(SqliteLocalStoreTest, StoredInvalidCacheTypeIsKeptAndReported) {
  auto store = OpenStore();
  // Empties the cache, so the next read has to go to the table and meets the row changed below.
  // Without it, a value cached earlier could hide the change.
  store->cache()->ClearTransactionalState();
  {
    RawDb raw(path_);
    raw.Exec("UPDATE properties SET value = 7 WHERE property = 'cache_type'");
  }
  // The stored 7 is no valid CachedCorpusType. It is reported but passed through unchanged, so it
  // is compared as a number.
  EXPECT_EQ(static_cast<int>(store->GetCacheType(store->main_database())), 7);
  EXPECT_TRUE(log_->Contains("Assertion failed: (CachedCorpusType_IsValid(value))"));
}

TEST_F(SqliteLocalStoreTest, MissingCacheTypeFallsBackToFenceOnly) {
  auto store = OpenStore();
  store->cache()->ClearTransactionalState();
  {
    RawDb raw(path_);
    raw.Exec("DELETE FROM properties WHERE property = 'cache_type'");
  }
  EXPECT_EQ(store->GetCacheType(store->main_database()), CachedCorpusType::FENCE_ONLY);
  EXPECT_TRUE(log_->Contains("Unset cache type. Falling back to FENCE_ONLY."));
  // The fallback is an answer for this call and is not put into the cache, so a value stored later
  // is not hidden by it.
  EXPECT_FALSE(store->cache()->cached_corpus_type().has_value());
}

TEST_F(SqliteLocalStoreTest, ResetFenceForgetsStoredQueries) {
  auto store = OpenStore();
  {
    RawDb raw(path_);
    raw.Exec("INSERT INTO queries (hash) VALUES (1)");
    raw.Exec("INSERT INTO teamtorvy_query VALUES (5, 1)");
  }
  Status result = Status::UNKNOWN_STATUS;
  // The row in teamtorvy_query is gone after the call. The fate of the row in queries is not
  // checked here.
  store->ResetFence([&](Status s) { result = s; });
  EXPECT_EQ(result, Status::SUCCESS);
  RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM teamtorvy_query"), 0);
}

TEST_F(SqliteLocalStoreTest, DropAndCreateIndexes) {
  auto store = OpenStore();
  Status result = Status::UNKNOWN_STATUS;
  store->DropIndexes([&](Status s) { result = s; });
  EXPECT_EQ(result, Status::SUCCESS);
  {
    RawDb raw(path_);
    // One index survives the drop, so the count goes from 5 to 1 and back to 5. This is the IOS
    // layout; the FS layout keeps stable_parent_title_hash_idx as well.
    EXPECT_THAT(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
                ElementsAre("stable_ids_cloud_id_idx"));
  }
  store->CreateIndexes([&](Status s) { result = s; });
  EXPECT_EQ(result, Status::SUCCESS);
  RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            5);
}

// --- Account, settings and app list ------------------------------------------------------

TEST_F(SqliteLocalStoreTest, RecordsRoundTripAndReportMissingOrBadValues) {
  auto store = OpenStore();
  Status status = Status::UNKNOWN_STATUS;
  store->GetAccount([&](Status s, const Account&) { status = s; });
  EXPECT_EQ(status, Status::UNAVAILABLE_RESOURCE);

  AppSettingsResponse app_list;
  app_list.set_status(Status::PARTIAL_RESULTS);
  app_list.add_apps()->set_id("app");
  app_list.set_error_message("e");
  store->SetAppList(app_list, [&](Status s) { status = s; });
  EXPECT_EQ(status, Status::SUCCESS);
  std::string read_back;
  store->GetAppList([&](Status s, const AppSettingsResponse& value) {
    status = s;
    // The message is handed in by reference for the length of the callback, so its bytes are
    // copied out here. Comparing serialized bytes covers all fields that were set.
    read_back = value.SerializeAsString();
  });
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(read_back, app_list.SerializeAsString());

  // Empty records (one with an unset required field among them) read back as stored.
  store->SetAccountSettings(UserPrefList(), [&](Status s) { status = s; });
  EXPECT_EQ(status, Status::SUCCESS);
  store->GetAccountSettings([&](Status s, const UserPrefList&) { status = s; });
  EXPECT_EQ(status, Status::SUCCESS);
  store->SetAppList(AppSettingsResponse(), [&](Status s) { status = s; });
  // Starts as true, so the false expected below has to come from the callback.
  bool has_apps = true;
  store->GetAppList([&](Status s, const AppSettingsResponse& value) {
    status = s;
    has_apps = value.apps_size() > 0;
  });
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_FALSE(has_apps);

  // Writes bytes that do not parse as an account directly under the account's key, past
  // SetAccount. The read then reports a parse error, which callers can tell apart from the
  // unavailable status of an account that was not stored.
  ASSERT_EQ(PersistProperty(kAccountKey, std::string("\xff\xff\xff", 3), store->main_database()),
            Status::SUCCESS);
  store->GetAccount([&](Status s, const Account&) { status = s; });
  EXPECT_EQ(status, Status::PROTO_DESERIALZIATION_ERROR);
}

// --- Operation queue ---------------------------------------------------------------------

Operation MakeOperation(int64_t id, bool with_upload = false, bool with_entry = false) {
  Operation operation;
  operation.set_id(id);
  operation.set_item_id("item" + std::to_string(id));
  if (with_upload) {
    ContentUpload* upload = operation.mutable_content_upload();
    upload->set_local_title("t");
    if (with_entry) upload->mutable_content_entry()->set_id(id);
  }
  return operation;
}

// The ids are collected even when the load reports an error, so CorruptOperationStopsTheLoad can
// check which operations came before the bad row.
std::vector<int64_t> LoadedIds(SqliteStoreImpl* store, Status* status) {
  std::vector<int64_t> ids;
  store->LoadOperationQueue([&](Status s, std::vector<Operation> operations) {
    *status = s;
    for (const Operation& operation : operations) ids.push_back(operation.id());
  });
  return ids;
}

TEST_F(SqliteLocalStoreTest, OperationQueueLoadsInIdOrder) {
  auto store = OpenStore();
  Status status = Status::UNKNOWN_STATUS;
  EXPECT_TRUE(LoadedIds(store.get(), &status).empty());
  EXPECT_EQ(status, Status::SUCCESS);
  // Written as 7, 3, 5 so that the expected order 3, 5, 7 can come only from sorting by id and not
  // from insertion order.
  for (int64_t id : {7, 3, 5}) ASSERT_EQ(store->PersistOperation(MakeOperation(id)), Status::SUCCESS);
  ASSERT_EQ(store->PersistOperation(MakeOperation(3)), Status::SUCCESS);  // replaces
  EXPECT_THAT(LoadedIds(store.get(), &status), ElementsAre(3, 5, 7));
  EXPECT_EQ(store->DeleteOperation(5), Status::SUCCESS);
  // Deleting an id that has no row succeeds, which lets a caller repeat a delete without checking
  // first.
  EXPECT_EQ(store->DeleteOperation(99), Status::SUCCESS);
  EXPECT_THAT(LoadedIds(store.get(), &status), ElementsAre(3, 7));
}

// A batch of row changes leaves the same rows as the same changes made one call at a time,
// and stops where a single call would fail.
TEST_F(SqliteLocalStoreTest, OperationRowChangeBatchWritesWhatSingleCallsWrite) {
  std::vector<Operation> operations;
  for (int64_t id : {7, 3, 5, 3}) operations.push_back(MakeOperation(id, id == 5, id == 5));
  // Makes the second write of id 3 differ from the first, so the final row shows which of the two
  // won.
  operations.back().set_item_id("replaced");
  std::vector<OperationRowChange> changes;
  // The changes point into the operations vector. It must not grow after this, since a
  // reallocation would leave the pointers dangling.
  for (const Operation& operation : operations) changes.push_back({operation.id(), &operation});
  // The sequence becomes: write 7, write 3, delete 7, write 5, write 3 again, delete 99, write 7
  // again. It leaves 3 in its replaced form, 5 and 7, and a batch that reordered its changes or
  // merged them wrongly would end differently.
  changes.insert(changes.begin() + 2, {7, nullptr});   // deletes a row written before it
  changes.push_back({99, nullptr});                      // no such row: succeeds
  changes.push_back({operations[0].id(), &operations[0]});  // written again after its delete

  auto rows = [](SqliteStoreImpl* store) {
    std::vector<std::string> serialized;
    store->LoadOperationQueue([&](Status s, std::vector<Operation> loaded) {
      EXPECT_EQ(s, Status::SUCCESS);
      for (const Operation& operation : loaded) serialized.push_back(operation.SerializeAsString());
    });
    return serialized;
  };
  auto store = OpenStore();
  for (const OperationRowChange& change : changes) {
    // A null operation means delete by id and a set one means write. This loop applies the changes
    // one call at a time and so produces the rows the batch is measured against.
    ASSERT_EQ(change.operation != nullptr ? store->PersistOperation(*change.operation)
                                          : store->DeleteOperation(change.id),
              Status::SUCCESS);
  }
  const std::vector<std::string> expected = rows(store.get());
  // Empties the table, so the rows compared afterwards can come only from the batch.
  ASSERT_EQ(store->main_database()->ExecuteQuery("DELETE FROM operations"), Status::SUCCESS);
  EXPECT_EQ(store->ApplyOperationRowChanges({}), Status::SUCCESS);
  ASSERT_EQ(store->ApplyOperationRowChanges(changes), Status::SUCCESS);
  EXPECT_EQ(rows(store.get()), expected);
  Status status = Status::UNKNOWN_STATUS;
  EXPECT_THAT(LoadedIds(store.get(), &status), ElementsAre(3, 5, 7));

  // A store that was never opened refuses the batch as it refuses a single write.
  auto closed = NewStore();
  EXPECT_EQ(closed->ApplyOperationRowChanges(changes), closed->PersistOperation(operations[0]));
  EXPECT_NE(closed->ApplyOperationRowChanges(changes), Status::SUCCESS);
}

// Reads run inside a transaction of their own, which is gone afterwards, or inside the
// engine's open transaction, which they see and leave open; their status is the answer.
TEST_F(SqliteLocalStoreTest, ReadsInOneTransactionLeaveTheConnectionAsTheyFoundIt) {
  auto store = OpenStore();
  SqliteDatabase* database = store->main_database();
  bool inside = false;
  EXPECT_EQ(store->ReadInOneTransaction([&] {
    inside = database->InTransaction();
    // An error that plain reads would not produce, so seeing it again shows that the function's
    // own status is passed through. The transaction is ended in this failing case too.
    return Status::CYCLE_DETECTED;
  }),
            Status::CYCLE_DETECTED);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(database->InTransaction());

  int64_t transaction = 0;
  store->BeginTransaction([&](Status s, int64_t id) {
    ASSERT_EQ(s, Status::SUCCESS);
    transaction = id;
  });
  // Written in the open transaction and not committed. The read below sees id 4 because it joins
  // this transaction instead of starting one on its own.
  ASSERT_EQ(store->PersistOperation(MakeOperation(4)), Status::SUCCESS);
  std::vector<int64_t> seen;
  EXPECT_EQ(store->ReadInOneTransaction([&] {
    Status status = Status::UNKNOWN_STATUS;
    seen = LoadedIds(store.get(), &status);
    return status;
  }),
            Status::SUCCESS);
  EXPECT_THAT(seen, ElementsAre(4));
  // Had the read ended the transaction it joined, the commit below would have nothing left to
  // commit.
  EXPECT_TRUE(database->InTransaction());
  Status committed = Status::UNKNOWN_STATUS;
  store->CommitTransaction(transaction, [&](Status s) { committed = s; });
  EXPECT_EQ(committed, Status::SUCCESS);

  // Without a database the reads still run, and answer as they do alone.
  auto closed = NewStore();
  int runs = 0;
  EXPECT_EQ(closed->ReadInOneTransaction([&] {
    ++runs;
    return closed->PersistOperation(MakeOperation(1));
  }),
            closed->PersistOperation(MakeOperation(1)));
  EXPECT_EQ(runs, 1);
}

TEST_F(SqliteLocalStoreTest, CorruptOperationStopsTheLoad) {
  auto store = OpenStore();
  for (int64_t id : {3, 7}) ASSERT_EQ(store->PersistOperation(MakeOperation(id)), Status::SUCCESS);
  {
    RawDb raw(path_);
    // The unreadable row gets id 5 and so falls between 3 and 7 in load order. The load delivers
    // 3, stops at 5 and does not reach 7.
    raw.Exec("INSERT INTO operations VALUES (5, x'ffffffff')");
  }
  Status status = Status::UNKNOWN_STATUS;
  EXPECT_THAT(LoadedIds(store.get(), &status), ElementsAre(3));
  EXPECT_EQ(status, Status::SQLITE_LOCAL_STORE_ERROR);
  EXPECT_TRUE(log_->Contains("Could not parse proto message"));
  RawDb raw(path_);
  // The failed load leaves all 3 rows in place; neither the bad row nor the ones around it are
  // deleted.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM operations"), 3);
}

TEST_F(SqliteLocalStoreTest, HasPendingContentUpload) {
  struct Case {
    std::vector<Operation> queue;
    bool expected;
  };
  // An upload alone does not count as pending; it must have a content entry. The last case puts
  // such an operation second, so the search has to look past the first.
  const Case cases[] = {
      {{}, false},
      {{MakeOperation(1, /*with_upload=*/true, /*with_entry=*/false)}, false},
      {{MakeOperation(1), MakeOperation(2, true, true)}, true},
  };
  for (const Case& c : cases) {
    auto store = OpenStore();
    // The cases share one database file, so the queue of the previous case is cleared first.
    store->main_database()->ExecuteQuery("DELETE FROM operations");
    for (const Operation& operation : c.queue) store->PersistOperation(operation);
    Status status = Status::UNKNOWN_STATUS;
    // Starts as the opposite of the expected answer, so the check fails if the callback does not
    // set it.
    bool pending = !c.expected;
    store->HasPendingContentUpload([&](Status s, bool p) {
      status = s;
      pending = p;
    });
    EXPECT_EQ(status, Status::SUCCESS);
    EXPECT_EQ(pending, c.expected) << c.queue.size();
  }
}

// --- Largest used id ---------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, LargestUsedIdCoversEveryTableAndContentEntries) {
  auto store = OpenStore();
  int64_t largest = 0;
  EXPECT_EQ(store->GetLargestUsedId(&largest), Status::SUCCESS);
  // Nothing is in any table yet, so the answer is the counter's own 100.
  EXPECT_EQ(largest, 100);

  LocalContentEntry entry;
  entry.set_id(250);
  LocalContentEntryList list;
  list.add_entries()->set_id(180);
  list.add_entries()->set_id(320);
  {
    RawDb raw(path_);
    raw.Exec("INSERT INTO stable_ids VALUES (120, 'a')");
    sqlite3_stmt* s = nullptr;
    // Prepared by hand because the values are serialized messages that have to be bound as blobs.
    // The key is ?1 and the bytes are ?2; the item id 1 and the type 4 are fixed.
    sqlite3_prepare_v2(raw.handle(), "INSERT INTO item_properties VALUES (1, ?1, ?2, 4)", -1, &s,
                       nullptr);
    auto insert = [&](const char* key, const std::string& value) {
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, key, -1, SQLITE_TRANSIENT);
      // SQLITE_TRANSIENT makes SQLite copy the bytes while binding. The argument is a temporary
      // string, and the bound value stays with the statement beyond the call that supplied it.
      sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    };
    insert("content-entry", entry.SerializeAsString());
    EXPECT_EQ(store->GetLargestUsedId(&largest), Status::SUCCESS);
    // The content entry's 250 beats the 120 in stable_ids and the counter's 100.
    EXPECT_EQ(largest, 250);
    sqlite3_reset(s);
    // Moves the first row to item 2, so the two kinds of content entries belong to different items
    // and both have to be searched.
    raw.Exec("UPDATE item_properties SET item_stable_id = 2");
    insert("inactive-content-entries", list.SerializeAsString());
    sqlite3_finalize(s);
    raw.Exec("INSERT INTO local_stable_ids VALUES (300)");
  }
  EXPECT_EQ(store->GetLargestUsedId(&largest), Status::SUCCESS);
  // The 320 is the second entry of the list and beats 300 in local_stable_ids and 250 in the
  // single entry, so the whole list has to be read.
  EXPECT_EQ(largest, 320);
  {
    RawDb raw(path_);
    raw.Exec("INSERT INTO deleted_items VALUES (999, NULL)");
  }
  EXPECT_EQ(store->GetLargestUsedId(&largest), Status::SUCCESS);
  EXPECT_EQ(largest, 999);
}

// A damaged content-entry value still counts with the ids it shows; one whose id may be
// lost fails the call instead of letting the counter hand out an id in use.
TEST_F(SqliteLocalStoreTest, LargestUsedIdReadsDamagedContentEntriesOrFails) {
  LocalContentEntry entry;
  entry.set_id(500);
  LocalContentEntryList list;
  list.add_entries()->set_id(180);
  list.add_entries()->set_id(700);
  // The length is given explicitly, so the string holds exactly these two bytes.
  const std::string garbage("\xff\xff", 2);
  const std::string whole_list = list.SerializeAsString();
  struct Case {
    const char* name;
    const char* key;
    std::string value;
    Status status;
    // The largest number found is delivered even when the status is an error. It starts from the
    // counter's 100, so an entry with no readable id gives 100, and the list cut inside its last
    // entry still gives 180 from its first.
    int64_t largest;
  };
  // An entry whose id was read is enough for success, since it holds one id. A list is different:
  // damage after its last readable entry may hide more entries, so it fails although 700 was
  // found. Damage that stays inside a complete entry leaves the list's structure intact and
  // succeeds.
  const Case cases[] = {
      {"entry with trailing damage", "content-entry", entry.SerializeAsString() + garbage,
       Status::SUCCESS, 500},
      {"entry with no readable id", "content-entry", garbage,
       Status::PROTO_DESERIALZIATION_ERROR, 100},
      {"list with trailing damage", "inactive-content-entries", whole_list + garbage,
       Status::PROTO_DESERIALZIATION_ERROR, 700},
      {"list cut inside its last entry", "inactive-content-entries",
       whole_list.substr(0, whole_list.size() - 1), Status::PROTO_DESERIALZIATION_ERROR, 180},
      {"list whose entry is damaged but whole", "inactive-content-entries",
       std::string("\x0a\x04\x08\xbc\x05\xff", 6), Status::SUCCESS, 700},
  };
  auto store = OpenStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawDb raw(path_);
      // Leaves the row of the current case as the only one, so an id from an earlier case cannot
      // raise the result.
      raw.Exec("DELETE FROM item_properties");
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(raw.handle(), "INSERT INTO item_properties VALUES (1, ?1, ?2, 4)", -1,
                         &s, nullptr);
      sqlite3_bind_text(s, 1, c.key, -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, c.value.data(), static_cast<int>(c.value.size()),
                        SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
    }
    int64_t largest = 0;
    EXPECT_EQ(store->GetLargestUsedId(&largest), c.status);
    EXPECT_EQ(largest, c.largest);
  }
}

// --- Stable ids and item ids -------------------------------------------------------------

TEST(LocalIdTest, ParsingAndFormatting) {
  struct Case {
    const char* id;
    bool is_local;
    int64_t stable_id;
  };
  // The prefix alone decides whether an id is local, and it is case-sensitive. The rest must be a
  // whole number that fits: "local-4x", an empty rest and a number too large for 64 bits give 0,
  // while a negative number is taken as it stands.
  const Case cases[] = {
      {"local-42", true, 42},     {"local-", true, 0},      {"local-4x", true, 0},
      {"local--5", true, -5},     {"local-99999999999999999999", true, 0},
      {"Local-42", false, 0},     {"cloud", false, 0},      {"", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalId(c.id), c.is_local) << c.id;
    if (c.is_local) {
      EXPECT_EQ(LocalIdToStableId(c.id), c.stable_id) << c.id;
    }
  }
  EXPECT_EQ(MakeLocalId(42), "local-42");
}

TEST_F(SqliteLocalStoreTest, GetStableId) {
  auto store = OpenStore();
  ASSERT_EQ(SetRoot(store.get(), "root-cloud-id"), Status::SUCCESS);
  int64_t root_stable_id = store->cached_root_stable_id();
  struct Case {
    const char* id;
    Status status;
    int64_t stable_id;
  };
  // The alias "root" and the root's own cloud id lead to the same number. "local-42" is answered
  // from its text without a row in the database, and a malformed local id counts as unknown.
  const Case cases[] = {
      {"root", Status::SUCCESS, root_stable_id},
      {"root-cloud-id", Status::SUCCESS, root_stable_id},
      {"local-42", Status::SUCCESS, 42},
      {"local-", Status::UNAVAILABLE_RESOURCE, 0},
      {"local-4x", Status::UNAVAILABLE_RESOURCE, 0},
      {"unknown", Status::UNAVAILABLE_RESOURCE, 0},
      {"", Status::INVALID_ARGUMENT, -7},
  };
  for (const Case& c : cases) {
    // The start value shows which calls write the output: an unknown id sets it to 0, while the
    // empty id is refused before the output is touched and leaves -7.
    int64_t stable_id = -7;
    EXPECT_EQ(store->GetStableId(c.id, &stable_id), c.status) << c.id;
    EXPECT_EQ(stable_id, c.stable_id) << c.id;
  }
}

TEST_F(SqliteLocalStoreTest, MergeStableIdsAllocatesOncePerNewId) {
  auto store = OpenStore();
  auto merged = Merge(store.get(), {"a", "a", "b"});
  EXPECT_EQ(merged.first, Status::SUCCESS);
  // Both "a" share 101 and "b" gets 102. The counter then stands at 103, one above the last number
  // handed out.
  EXPECT_THAT(merged.second, ElementsAre(101, 101, 102));
  EXPECT_EQ(LocalCounter(store.get()), 103);
  {
    RawDb raw(path_);
    EXPECT_THAT(raw.Rows("SELECT * FROM stable_ids ORDER BY stable_id"),
                ElementsAre("101|a", "102|b"));
  }
  // Known ids keep theirs; local ids carry theirs; nothing new leaves the counter alone.
  merged = Merge(store.get(), {"b", "local-7"});
  EXPECT_THAT(merged.second, ElementsAre(102, 7));
  EXPECT_EQ(LocalCounter(store.get()), 103);
  merged = Merge(store.get(), {});
  EXPECT_EQ(merged.first, Status::SUCCESS);
  EXPECT_TRUE(merged.second.empty());
}

TEST_F(SqliteLocalStoreTest, MergeStableIdsFailures) {
  auto store = OpenStore();
  auto merged = Merge(store.get(), {"root"});
  EXPECT_EQ(merged.first, Status::UNAVAILABLE_RESOURCE);
  // Before a root is set, the alias cannot be resolved. The call fails without taking a number, so
  // "root" is not stored as if it were an ordinary cloud id.
  EXPECT_EQ(LocalCounter(store.get()), 100);
  merged = Merge(store.get(), {"x", ""});
  EXPECT_EQ(merged.first, Status::INVALID_ARGUMENT);
  EXPECT_TRUE(log_->Contains("Assertion failed: (!item_ids[i].empty())"));
  // A malformed local id gets a fresh number whose mapping is refused; the counter moved.
  merged = Merge(store.get(), {"local-x"});
  EXPECT_EQ(merged.first, Status::STABLE_ID_LOCAL_ID_MAPPING_ERROR);
  // One store serves all the calls of this test, so this count includes what the earlier ones took
  // and depends on their order.
  EXPECT_EQ(LocalCounter(store.get()), 102);
}

TEST_F(SqliteLocalStoreTest, MergeStableIdsResolvesTheRootAlias) {
  auto store = OpenStore();
  ASSERT_EQ(SetRoot(store.get(), "the-root"), Status::SUCCESS);
  auto merged = Merge(store.get(), {"root", "child", "the-root"});
  ASSERT_EQ(merged.first, Status::SUCCESS);
  // The alias and the root's cloud id give the root's number, at the positions where they were
  // asked for, and "child" in between gets a number of its own.
  EXPECT_EQ(merged.second[0], store->cached_root_stable_id());
  EXPECT_EQ(merged.second[2], merged.second[0]);
  EXPECT_NE(merged.second[1], merged.second[0]);
}

TEST_F(SqliteLocalStoreTest, PersistStableIdToItemIdMappings) {
  auto store = OpenStore();
  struct Case {
    int64_t stable_id;
    const char* item_id;
    Status status;
  };
  // The cases run in order on one database. Stable id 8 takes "x", accepts it a second time, and
  // then refuses it to 9 because "x" already belongs to 8. Moving 8 on to "y" is allowed: a stable
  // id may change its cloud id, but a cloud id may not change its stable id.
  const Case cases[] = {
      {5, "local-5", Status::SUCCESS},
      {5, "local-6", Status::STABLE_ID_LOCAL_ID_MAPPING_ERROR},
      {0, "x", Status::STABLE_ID_EMPTY_ID_MAPPING_ERROR},
      {9, "", Status::STABLE_ID_EMPTY_ID_MAPPING_ERROR},
      {8, "x", Status::SUCCESS},
      {8, "x", Status::SUCCESS},
      {9, "x", Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR},
      {8, "y", Status::SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PersistMappings(store.get(), {{c.stable_id, c.item_id}}), c.status)
        << c.stable_id << " " << c.item_id;
  }
  RawDb raw(path_);
  // The single row shows that the remap replaced "x" and added nothing. The accepted pair 5 and
  // "local-5" left no row, because a local id already carries its number.
  EXPECT_THAT(raw.Rows("SELECT * FROM stable_ids"), ElementsAre("8|y"));
  EXPECT_TRUE(log_->Contains("Trying to remap stable ids for cloud id x"));
}

TEST_F(SqliteLocalStoreTest, DuplicateCloudIdRowsAreAnError) {
  auto store = OpenStore();
  {
    RawDb raw(path_);
    // The table itself accepts two rows with one cloud id, so the lookup has to notice the
    // duplicate. Picking one of them would tie the item to an arbitrary number.
    raw.Exec("INSERT INTO stable_ids VALUES (3, 'dup'), (4, 'dup')");
  }
  auto merged = Merge(store.get(), {"dup"});
  EXPECT_EQ(merged.first, Status::SQLITE_LOCAL_STORE_ERROR);
  EXPECT_TRUE(log_->Contains("More than 1 stable_id for item_id dup"));
}

TEST_F(SqliteLocalStoreTest, GetItemIds) {
  auto store = OpenStore();
  {
    RawDb raw(path_);
    raw.Exec("INSERT INTO stable_ids VALUES (3, 'cloud3'), (4, 'cloud4'), (6, NULL), (8, '')");
    raw.Exec("INSERT INTO local_stable_ids VALUES (4)");
  }
  Status status = Status::UNKNOWN_STATUS;
  StableIdToItemIdMap ids;
  store->GetItemIds({7, 7, 3, 4, 6, 8}, [&](Status s, StableIdToItemIdMap m) {
    status = s;
    ids = std::move(m);
  });
  EXPECT_EQ(status, Status::SUCCESS);
  // The repeated 7 gives one entry, and having no row it becomes "local-7". A NULL or empty cloud
  // id is treated like a missing row. Id 4 has a cloud id but is also listed in local_stable_ids,
  // and that listing wins.
  EXPECT_THAT(ids, UnorderedElementsAre(Pair(7, "local-7"), Pair(3, "cloud3"),
                                        Pair(4, "local-4"), Pair(6, "local-6"),
                                        Pair(8, "local-8")));
  store->GetItemIds({}, [&](Status s, StableIdToItemIdMap m) {
    status = s;
    ids = std::move(m);
  });
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_TRUE(ids.empty());
}

// --- Root ids ----------------------------------------------------------------------------

TEST_F(SqliteLocalStoreTest, RootIdLifecycle) {
  auto store = OpenStore();
  std::string root = "unchanged";
  EXPECT_EQ(store->GetRootIdSync(&root), Status::UNAVAILABLE_RESOURCE);
  EXPECT_EQ(root, "unchanged");
  int64_t root_stable_id = -1;
  EXPECT_EQ(store->GetRootStableIdSync(&root_stable_id), Status::UNAVAILABLE_RESOURCE);
  // The two getters differ on failure: this one sets its output to 0, while GetRootIdSync left the
  // string as it was.
  EXPECT_EQ(root_stable_id, 0);
  EXPECT_EQ(SetRoot(store.get(), ""), Status::INVALID_ARGUMENT);

  ASSERT_EQ(store->SetLocalCounter(150), Status::SUCCESS);
  ASSERT_EQ(SetRoot(store.get(), "r1"), Status::SUCCESS);
  // The new root takes the number after 150, and the counter ends one above it at 152.
  EXPECT_EQ(store->cached_root_stable_id(), 151);
  EXPECT_EQ(LocalCounter(store.get()), 152);
  EXPECT_EQ(store->GetRootIdSync(&root), Status::SUCCESS);
  EXPECT_EQ(root, "r1");
  store->GetRootStableId([&](Status s, int64_t id) {
    EXPECT_EQ(s, Status::SUCCESS);
    root_stable_id = id;
  });
  EXPECT_EQ(root_stable_id, 151);
  store->GetRootId([&](Status s, const std::string& id) {
    EXPECT_EQ(s, Status::SUCCESS);
    root = id;
  });
  EXPECT_EQ(root, "r1");

  // A store object that loaded its cache earlier keeps answering the old root.
  auto earlier = std::static_pointer_cast<SqliteStoreImpl>(store->Clone());
  // The clone shares the SqliteStoreCache of its origin, and still answers "r1" after the origin
  // has moved to "r2" below. The root is therefore kept in the store object itself and not in the
  // shared cache.
  ASSERT_EQ(Initialize(earlier.get()), Status::SUCCESS);
  ASSERT_EQ(earlier->GetRootIdSync(&root), Status::SUCCESS);
  EXPECT_EQ(root, "r1");

  // A known id keeps its stable id and writes no new row.
  ASSERT_EQ(PersistMappings(store.get(), {{40, "r2"}}), Status::SUCCESS);
  ASSERT_EQ(SetRoot(store.get(), "r2"), Status::SUCCESS);
  // "r2" already had the mapping to 40, so SetRoot reuses that number and the counter stays at
  // 152.
  EXPECT_EQ(store->cached_root_stable_id(), 40);
  EXPECT_EQ(LocalCounter(store.get()), 152);
  EXPECT_EQ(earlier->GetRootIdSync(&root), Status::SUCCESS);
  EXPECT_EQ(root, "r1");
  earlier->Shutdown();

  // A second store object loads the stored root.
  auto other = OpenStore();
  EXPECT_EQ(other->GetRootIdSync(&root), Status::SUCCESS);
  EXPECT_EQ(root, "r2");
}

TEST_F(SqliteLocalStoreTest, RootWithoutStableIdIsReportedAndReloaded) {
  auto store = OpenStore();
  // Writes the root id directly as a property, past SetRootId, which would also have created the
  // mapping. The store then knows a root that has no stable id.
  ASSERT_EQ(PersistProperty(kRootIdKey, "unmapped", store->main_database()), Status::SUCCESS);
  int64_t root_stable_id = -1;
  EXPECT_EQ(store->GetRootStableIdSync(&root_stable_id), Status::SUCCESS);
  EXPECT_EQ(root_stable_id, 0);
  EXPECT_TRUE(log_->Contains("Assertion failed: (stable_id > 0)"));
  EXPECT_TRUE(log_->Contains("Assertion failed: (*root_stable_id > 0)"));
  ASSERT_EQ(PersistMappings(store.get(), {{77, "unmapped"}}), Status::SUCCESS);
  // The 0 answered before was not kept. Once the mapping exists the same call finds 77, so a root
  // whose mapping arrives late works without a restart.
  EXPECT_EQ(store->GetRootStableIdSync(&root_stable_id), Status::SUCCESS);
  EXPECT_EQ(root_stable_id, 77);
}

// --- Field events ------------------------------------------------------------------------

class FieldEventRecorder : public TraceRecorder {
 public:
  void Record(const TraceEvent&) override {}
  // Events are noted when they begin and their end is ignored, so an event appears once in the
  // list, in the order of the beginnings.
  void BeginFieldEvent(FieldEvent event, uint64_t) override { events.push_back(event); }
  void EndFieldEvent(FieldEvent, bool, uint64_t) override {}
  std::vector<FieldEvent> events;
};

TEST_F(SqliteLocalStoreTest, FieldEventsReachTheTracer) {
  // The test keeps its own share of the recorder, because it reads the events after handing the
  // recorder to the tracer. The tracer is declared before the store, so it is still alive when the
  // store is destroyed.
  auto recorder = std::make_shared<FieldEventRecorder>();
  Tracer tracer(recorder);
  tracer.EnableFieldEvents(true);
  {
    auto store = OpenStore();
    ASSERT_EQ(PersistMappings(store.get(), {{8, "x"}}), Status::SUCCESS);
  }
  // Asks the next start for a repair. The store that prepared the mapping was made by NewStore
  // without a tracer, so its start adds no events to the list.
  testing::WriteFileBytes(path_ + "_is_corrupted", "");
  auto store = std::make_shared<SqliteStoreImpl>(path_, std::make_shared<SqliteStoreCache>(),
                                                 &tracer, nullptr, &metrics_);
  ASSERT_EQ(Initialize(store.get()), Status::SUCCESS);
  EXPECT_EQ(PersistMappings(store.get(), {{9, "x"}}), Status::STABLE_ID_CLOUD_ID_MAPPING_ERROR);
  // The first three events come from the repair during Initialize and the last from the refused
  // attempt to give "x" to 9. ElementsAre checks the order and also that nothing else was
  // recorded.
  EXPECT_THAT(recorder->events,
              ElementsAre(FieldEvent::DATABASE_CORRUPTION,
                          FieldEvent::DATABASE_CORRUPTION_RECOVERY_DROP_INDEXES,
                          FieldEvent::METADATA_DATABASE_CORRUPTION,
                          FieldEvent::PREFETCHED_EXISTING_CLOUD_ID));
  // Nothing committed was lost to the repair.
  int64_t stable_id = 0;
  EXPECT_EQ(store->GetStableId("x", &stable_id), Status::SUCCESS);
  EXPECT_EQ(stable_id, 8);
  store->Shutdown();
}

// --- The rest of the interface -----------------------------------------------------------

TEST_F(SqliteLocalStoreTest, ScheduleWorkRunsAtOnce) {
  auto store = OpenStore();
  bool ran = false;
  store->ScheduleWork("work", VASKO_TRACE_SITE("test"), [&] { ran = true; });
  // The work has to run inside ScheduleWork itself; nothing here waits for another thread.
  EXPECT_TRUE(ran);
}

TEST_F(SqliteLocalStoreTest, ItemAndQueryOperationsAnswerOnAnEmptyStore) {
  auto store = OpenStore();
  Status status = Status::UNKNOWN_STATUS;
  store->Reset(ResetOptions(), [&](Status s) { status = s; });
  EXPECT_EQ(status, Status::SUCCESS);
  torvy::ds::Item item;
  EXPECT_EQ(store->GetItem("x", &item), Status::UNAVAILABLE_RESOURCE);
  // An item without ids is never written.
  EXPECT_EQ(store->PersistItem(&item, PersistItemOptions()),
            Status::STABLE_ID_EMPTY_ID_MAPPING_ERROR);
  // A default request names no item and still succeeds, so deleting nothing is not an error.
  EXPECT_EQ(store->DeleteItem(MutateItemRequest()).status(), Status::SUCCESS);
  store->QueryByIds(torvy::ds::FindByIdsRequest(),
                    [&](std::unique_ptr<torvy::ds::ItemQueryResponse> response) {
                      status = response->status();
                    });
  EXPECT_EQ(status, Status::SUCCESS);
  std::shared_ptr<InternalQueryPage> page;
  torvy::ds::ItemQueryRequest request;
  store->Query(50, &request, [&](std::shared_ptr<InternalQueryPage> p) { page = std::move(p); });
  // These two checks use ASSERT because the lines below dereference the page and its response; a
  // null has to end the test here.
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->QueryResponse(), nullptr);
  EXPECT_EQ(page->QueryResponse()->item_size(), 0);
  EXPECT_FALSE(page->QueryResponse()->has_more());
}

TEST_F(SqliteLocalStoreTest, OperationsBeforeInitializeFailCleanly) {
  auto store = NewStore();
  int64_t value = 0;
  // Starts as SUCCESS because a failure is expected: if the callback does not run, the check below
  // fails instead of passing by accident.
  Status status = Status::SUCCESS;
  store->GetLargestChangeId([&](Status s, int64_t v) {
    status = s;
    value = v;
  });
  EXPECT_NE(status, Status::SUCCESS);
  EXPECT_EQ(value, -1);
  EXPECT_NE(store->PersistOperation(MakeOperation(1)), Status::SUCCESS);
  int64_t stable_id = 0;
  EXPECT_NE(store->GetStableId("x", &stable_id), Status::SUCCESS);
}


// Property writes: the upsert leaves the same rows as the replacing text it stands for, run
// on the same fixtures (the main database's table in both layouts, the local counter's
// table, and a table without the key, where the replacing text is what runs).
TEST(PropertyWriteOracleTest, SameRowsAsTheReplacingText) {
  // The reference behaviour: with a key on property, a conflicting row is deleted and the new one
  // inserted. Without a key there is no conflict, so the same text adds another row each time.
  const char kOracleSql[] = "INSERT OR REPLACE INTO properties (property, value) VALUES (?,?)";
  struct Write {
    std::string key;
    std::string value;
  };
  const std::vector<Write> writes = {
      {"largest_change_id", "7"},      // replaces a stored integer by bytes
      {"local_counter", ""},           // an empty value
      {"new_key", std::string("a\0b", 3)},
      {"Largest_Change_Id", "case"},   // another key: keys compare bytewise
      {"", "empty key"},
      {"new_key", std::string("a\0b", 3)},  // the same value again
      {"new_key", "changed"},
  };
  // The first two entries pick the properties table from the schema by position. Adding or moving
  // a statement before it in either layout means adjusting the index 5.
  const std::vector<std::string> tables = {
      CreateTableStatements(kSchemaGroupIos)[5], CreateTableStatements(kSchemaGroupFs)[5],
      kCreatePropertiesTableSql, "CREATE TABLE properties (property TEXT, value BLOB)"};
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    testing::TempDir dir;
    // Two files with the same table and the same two starting rows, one written through
    // PersistProperty and the other through the replacing text.
    SqliteDatabase subject(dir.File("subject"), SqliteDatabaseOptions(), nullptr, nullptr,
                           nullptr);
    SqliteDatabase oracle(dir.File("oracle"), SqliteDatabaseOptions(), nullptr, nullptr,
                          nullptr);
    for (SqliteDatabase* db : {&subject, &oracle}) {
      ASSERT_EQ(db->Initialize(nullptr), Status::SUCCESS);
      ASSERT_EQ(db->ExecuteQuery(table), Status::SUCCESS);
      ASSERT_EQ(db->ExecuteQuery("INSERT INTO properties VALUES ('largest_change_id', 42), "
                                 "('other', x'00ff')"),
                Status::SUCCESS);
    }
    for (size_t step = 0; step < writes.size(); ++step) {
      const Write& write = writes[step];
      EXPECT_EQ(PersistProperty(write.key, write.value, &subject), Status::SUCCESS);
      UpdateStatement statement = oracle.CreateUpdateStatement(kOracleSql);
      ASSERT_TRUE(statement.BindTextParam(write.key, 1));
      // The value is bound as a blob, so 42, stored as an integer, becomes the bytes of "7" and
      // the type of the row changes with it.
      ASSERT_TRUE(statement.BindBlobParam(write.value, 2));
      ASSERT_TRUE(statement.Execute());
      testing::RawDb subject_rows(dir.File("subject"));
      testing::RawDb oracle_rows(dir.File("oracle"));
      // typeof tells an integer from a blob with the same digits, and quote shows the bytes of a
      // value even with a zero byte inside. Sorting by value as well gives the table without a
      // key, which can hold several rows for one property, a fixed order.
      const std::string rows =
          "SELECT property, typeof(value), quote(value) FROM properties ORDER BY property, "
          "value";
      // The whole table is compared after each write and not once at the end, so a difference that
      // a later write would cover up is still found.
      EXPECT_EQ(subject_rows.Rows(rows), oracle_rows.Rows(rows)) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace vasko
