// Commit throughput: file creates spread over 10 folders, then as many renames and moves
// (alternating), each one client mutation committed by its own commit task through
// SyncEngineImpl over the real SQLite store with the null content cache. The baseline in
// the same binary is raw sqlite3 doing, per mutation, one transaction that writes the same
// item, stable-id and operation rows (and, for a create, an update of the local counter
// database first), with the store's journal mode and synchronous setting.
//
// Both print items_per_second; their ratio is the commit path's cost over the bare writes.
// The file content cache's create-and-close of an empty entry is measured apart, in
// file_content_cache_bench.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/store/bench/store_bench_util.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/stub_content_cache.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"
#include "filesync/sync/testing/end_to_end_task_factory.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/scripted_cloud_store.h"

namespace vasko {
namespace {

// Both benchmarks share this count, so their files and moves spread alike. Both folder() helpers
// wrap their index by it, so folder 10 is folder 0 again.
constexpr int kFolders = 10;
constexpr char kRootId[] = "root-cloud-id";
constexpr char kFolderMime[] = "application/vnd.zarnex-apps.folder";

// Aborts in any build type, unlike assert, so a failed set-up or commit cannot end up as a
// measured time.
void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

class NullListener : public SyncEngineDelegate {
 public:
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse&) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
};

class QuietPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
};

// A started engine over a fresh store, with `kFolders` folders made through it.
class EngineUnderTest {
 public:
  // Builds from the bottom up: the store is opened and given its root, the engine is started over
  // it, and the folders are then committed through the engine. The root has to come before the
  // folders, which name kRootId as their parent.
  explicit EngineUnderTest(options::SchemaGroup group) : dir_(bench::MakeTempDir()) {
    options_.set_schema_group(group);
    options_.set_database_path(dir_ + "/db");
    // The start-up then reads nothing from the cloud.
    options_.mutable_backfill_options()->set_backfill_enabled(true);
    store_ = SqliteStoreImpl::Create(dir_ + "/db", nullptr, nullptr, nullptr);
    // Starts at a value other than SUCCESS, so the check also fails if the callback has not run by
    // then. The executor is not driven here, so the store has to answer before Initialize returns.
    Status status = Status::UNKNOWN_STATUS;
    store_->Initialize(options_, std::set<int32_t>(), nullptr, 0,
                       [&status](Status s) { status = s; });
    Require(status == Status::SUCCESS, "store");
    store_->SetRootId(kRootId, [&status](Status s) { status = s; });
    Require(status == Status::SUCCESS, "root");
    for (const char* key : {"startup-FetchTask", "poll-FetchTask", "MergeTask", "PushTask"}) {
      tasks_.Script(key).otherwise = [] { return CloudResult(Status::SUCCESS); };
    }
    // The inputs carry raw pointers to members of this object, so those members must outlive the
    // engine built from them.
    SyncEngineImpl::Inputs inputs;
    inputs.local_store = store_.get();
    inputs.build_cloud_store = [](SyncLocalStore*, ExecutionContextPool*, MetricsDelegate*) {
      return std::make_unique<testing_support::ScriptedCloudStore>();
    };
    inputs.network = &network_;
    inputs.executor = &executor_;
    inputs.content_cache = content_cache_.get();
    inputs.thumbnails_cache = thumbnails_cache_.get();
    inputs.listener = &listener_;
    inputs.platform = &holder_;
    inputs.tasks = &tasks_;
    inputs.activity_tracker = &tracker_;
    inputs.clock = executor_.clock();
    engine_ = std::make_unique<SyncEngineImpl>(inputs);
    // Set back because the store steps left SUCCESS here, which would hide an engine start that
    // has not answered. The answer may come from queued work, so the executor is drained before
    // the check.
    status = Status::UNKNOWN_STATUS;
    engine_->Initialize(options_, [&status](Status s) { status = s; });
    executor_.RunUntilIdle();
    Require(status == Status::SUCCESS, "engine");
    for (int i = 0; i < kFolders; ++i) {
      MutateItemRequest request;
      request.set_type(MutateItemRequest::CREATE);
      request.set_title("folder " + std::to_string(i));
      request.set_mime_type(kFolderMime);
      request.add_parents(kRootId);
      folders_.push_back(Mutate(request).item_id());
    }
  }
  // The engine goes first because it holds a raw pointer to the store. The directory is removed
  // last, once the store that keeps its database there has been shut down and released.
  ~EngineUnderTest() {
    engine_->Shutdown();
    engine_.reset();
    store_->Shutdown();
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Commits one mutation from start to finish. Draining the executor before returning keeps a
  // mutation from overlapping the next one, and puts any follow-up work it queued inside the
  // measured time. The callback writes to a local, so it has to run before this method returns.
  torvy::ds::MutateItemResponse Mutate(const MutateItemRequest& request) {
    torvy::ds::MutateItemResponse answer;
    engine_->ProcessMutateRequest(request, [&answer](torvy::ds::MutateItemResponse response) {
      answer = std::move(response);
    });
    executor_.RunUntilIdle();
    Require(answer.status() == Status::SUCCESS, "commit");
    return answer;
  }
  // Wraps around, so callers can pass a plain file index: folder(13) is folders_[3].
  const std::string& folder(int i) const { return folders_[i % kFolders]; }

 private:
  const std::string dir_;
  options::InitializeOptions options_;
  ManualExecutor executor_;
  std::shared_ptr<ExtendedLocalStore> store_;
  std::shared_ptr<StubContentCache> content_cache_ = StubContentCache::Create();
  std::shared_ptr<StubContentCache> thumbnails_cache_ = StubContentCache::Create();
  NetworkChangeNotifier network_;
  NullListener listener_;
  DiskIoExecutorHolder holder_{std::make_shared<QuietPlatform>(), nullptr};
  testing_support::EndToEndTaskFactory tasks_;
  testing_support::RecordingActivityTracker tracker_;
  // Declared after the members its inputs point to, so it would be destroyed before them even
  // without the explicit reset in the destructor.
  std::unique_ptr<SyncEngineImpl> engine_;
  std::vector<std::string> folders_;
};

// Each iteration gets a fresh engine and store, built and torn down with the clock stopped, so
// only the mutations are timed. The first argument is the number of creates and the second the
// schema group.
void BM_EngineCommits(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto engine =
        std::make_unique<EngineUnderTest>(static_cast<options::SchemaGroup>(state.range(1)));
    std::vector<std::string> files;
    files.reserve(count);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      MutateItemRequest create;
      create.set_type(MutateItemRequest::CREATE);
      create.set_title("file " + std::to_string(i));
      create.set_mime_type("text/plain");
      create.add_parents(engine->folder(i));
      files.push_back(engine->Mutate(create).item_id());
    }
    // Runs after all the creates, because each update needs the id that its create returned. With
    // a count of 100 this makes 50 renames and 50 moves.
    for (int i = 0; i < count; ++i) {
      MutateItemRequest update;
      update.set_type(MutateItemRequest::UPDATE);
      update.set_id(files[i]);
      if (i % 2 == 0) {
        update.set_title("renamed " + std::to_string(i));
      } else {
        // File i was created in folder(i), so that is the parent to remove. File 1 goes from
        // folder 1 to folder 2, and file 9 from folder 9 round to folder 0.
        update.add_add_parents(engine->folder(i + 1));
        update.add_remove_parents(engine->folder(i));
      }
      engine->Mutate(update);
    }
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  // Two mutations per file, one create and one update, so a count of 100 reports 200 items for
  // each iteration.
  state.SetItemsProcessed(state.iterations() * 2 * count);
}

// --- The baseline ------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) { bench::Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

// WAL mode is stored in the database file, while foreign_keys holds only for this connection. The
// synchronous setting is not touched, so the SQLite library's default applies.
sqlite3* OpenWal(const std::string& path) {
  sqlite3* db = nullptr;
  bench::Check(sqlite3_open(path.c_str(), &db), db);
  Exec(db, "PRAGMA journal_mode = WAL");
  Exec(db, "PRAGMA foreign_keys = ON");
  return db;
}

// A statement prepared once and run many times, so the baseline does not pay for parsing SQL on
// each row. The setters return the statement so that binds can be chained up to Run(); parameter
// indexes start at 1.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    bench::Check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr), db);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement& Int(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& Text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. Bindings survive sqlite3_reset, so without the
    // copy the statement would keep a pointer to a string that may be gone.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Blob(int index, const std::string& value) {
    sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  void Run() {
    const int code = sqlite3_step(statement_);
    // For a statement that returns no rows, sqlite3_step reports success as SQLITE_DONE, not
    // SQLITE_OK, so that code is let through and the others go to Check.
    if (code != SQLITE_DONE) bench::Check(code, db_);
    // SQLite refuses new binds on a statement that has been stepped and not reset, so this readies
    // it for the next row.
    sqlite3_reset(statement_);
  }

 private:
  // Borrowed: the connection must stay open until this statement is finalized.
  sqlite3* const db_;
  sqlite3_stmt* statement_ = nullptr;
};

// The rows one mutation writes: the item (with its parent), its stable id (creates) and
// its operation, in one transaction.
class RawWriter {
 public:
  // Creates the tables before preparing the statements, since SQLite compiles a statement against
  // the schema and fails on a missing table.
  explicit RawWriter(const std::string& dir)
      : db_(OpenWal(dir + "/raw.db")), counter_db_(OpenWal(dir + "/raw.db_local_counter")) {
    Exec(db_,
         "CREATE TABLE items (stable_id INTEGER PRIMARY KEY NOT NULL, id TEXT UNIQUE NOT NULL, "
         "proto BLOB, trashed BOOLEAN NOT NULL, is_folder BOOLEAN NOT NULL, title TEXT NOT NULL)");
    Exec(db_,
         "CREATE TABLE stable_parents (item_stable_id INTEGER NOT NULL, parent_stable_id "
         "INTEGER NOT NULL, PRIMARY KEY(item_stable_id, parent_stable_id))");
    Exec(db_, "CREATE TABLE stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL, cloud_id TEXT)");
    Exec(db_, "CREATE TABLE local_stable_ids (stable_id INTEGER PRIMARY KEY NOT NULL)");
    Exec(db_, "CREATE TABLE operations (id INTEGER PRIMARY KEY NOT NULL, proto BLOB)");
    Exec(counter_db_, "CREATE TABLE properties (property TEXT PRIMARY KEY, value INTEGER)");
    Exec(counter_db_, "INSERT INTO properties VALUES ('local_counter', 100)");
    // The replace form lets one statement serve creates and updates: an update removes the row
    // with the same stable_id and inserts the new one.
    item_ = std::make_unique<Statement>(
        db_, "INSERT OR REPLACE INTO items VALUES (?, ?, ?, 0, 0, ?)");
    clear_parents_ = std::make_unique<Statement>(
        db_, "DELETE FROM stable_parents WHERE item_stable_id = ?");
    parent_ = std::make_unique<Statement>(db_, "INSERT INTO stable_parents VALUES (?, ?)");
    stable_id_ = std::make_unique<Statement>(db_, "INSERT INTO stable_ids VALUES (?, NULL)");
    local_ = std::make_unique<Statement>(db_, "INSERT INTO local_stable_ids VALUES (?)");
    operation_ = std::make_unique<Statement>(db_, "INSERT INTO operations VALUES (?, ?)");
    counter_ = std::make_unique<Statement>(
        counter_db_, "UPDATE properties SET value = value + 2 WHERE property = 'local_counter'");
    // These must be the first creates, since folder() works out their ids from that. Parent 1
    // needs no row of its own, as the tables declare no foreign keys.
    for (int i = 0; i < kFolders; ++i) Create("folder " + std::to_string(i), /*parent=*/1);
  }
  // The statements are finalized before the connections close, because sqlite3_close refuses with
  // SQLITE_BUSY while a prepared statement remains.
  ~RawWriter() {
    item_.reset();
    clear_parents_.reset();
    parent_.reset();
    stable_id_.reset();
    local_.reset();
    operation_.reset();
    counter_.reset();
    sqlite3_close(db_);
    sqlite3_close(counter_db_);
  }

  int64_t Create(const std::string& title, int64_t parent) {
    // Runs outside the transaction below and on another connection, so it commits by itself. A
    // create therefore costs two commits and an update one.
    counter_->Run();
    // Follows the step of 2 in the counter's SQL without reading the value back. From 101, the ids
    // handed out are 103, 105, 107 and so on.
    next_stable_id_ += 2;
    const int64_t stable_id = next_stable_id_;
    torvy::ds::Item item = MakeItem(stable_id, title, parent);
    // IMMEDIATE takes the write lock at once instead of at the first write.
    Exec(db_, "BEGIN IMMEDIATE");
    WriteItem(item);
    stable_id_->Int(1, stable_id).Run();
    local_->Int(1, stable_id).Run();
    WriteOperation(nullptr, item);
    Exec(db_, "COMMIT");
    items_[stable_id] = item;
    return stable_id;
  }
  // Rewrites the whole item, so the caller passes the old title or parent for whichever does not
  // change. The id must come from Create(), since items_[] would add an empty item for an unknown
  // one. `title` may refer into items_: it is copied into `after` before that entry is
  // overwritten.
  void Update(int64_t stable_id, const std::string& title, int64_t parent) {
    const torvy::ds::Item before = items_[stable_id];
    torvy::ds::Item after = MakeItem(stable_id, title, parent);
    Exec(db_, "BEGIN IMMEDIATE");
    WriteItem(after);
    WriteOperation(&before, after);
    Exec(db_, "COMMIT");
    items_[stable_id] = after;
  }
  // The id that the constructor's create number i % kFolders received: folder(0) is 101 + 0 + 2 =
  // 103 and folder(13) is 101 + 6 + 2 = 109. It has to change together with the start value and
  // step of next_stable_id_.
  int64_t folder(int i) const { return 101 + 2 * (i % kFolders) + 2; }
  const torvy::ds::Item& item(int64_t stable_id) { return items_[stable_id]; }

 private:
  static torvy::ds::Item MakeItem(int64_t stable_id, const std::string& title, int64_t parent) {
    torvy::ds::Item item;
    item.set_id("local-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title(title);
    item.set_mime_type("text/plain");
    item.add_parent("local-" + std::to_string(parent));
    item.add_parent_stable_id(parent);
    return item;
  }
  void WriteItem(const torvy::ds::Item& item) {
    item_->Int(1, item.stable_id()).Text(2, item.id()).Blob(3, item.SerializeAsString())
        .Text(4, item.title())
        .Run();
    // The old parent row has to go before the insert. A rename keeps its parent, so the insert
    // would otherwise break the primary key, and a move would leave the file in both folders. On a
    // create this deletes nothing.
    clear_parents_->Int(1, item.stable_id()).Run();
    parent_->Int(1, item.stable_id()).Int(2, item.parent_stable_id(0)).Run();
  }
  void WriteOperation(const torvy::ds::Item* before, const torvy::ds::Item& after) {
    Operation operation;
    // Counts from 1 over creates and updates alike. The ten folders take 1 to 10, so the first
    // file's operation is 11.
    operation.set_id(++next_operation_id_);
    operation.set_stable_id(after.stable_id());
    if (before != nullptr) *operation.mutable_initial_item() = *before;
    *operation.mutable_final_item() = after;
    operation_->Int(1, operation.id()).Blob(2, operation.SerializeAsString()).Run();
  }

  sqlite3* const db_;
  sqlite3* const counter_db_;
  // Held by pointer so that they can be prepared after the tables exist and finalized before the
  // connections close.
  std::unique_ptr<Statement> item_, clear_parents_, parent_, stable_id_, local_, operation_,
      counter_;
  int64_t next_stable_id_ = 101;
  int64_t next_operation_id_ = 0;
  std::map<int64_t, torvy::ds::Item> items_;
};

void BM_RawSqliteCommits(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = bench::MakeTempDir();
    auto writer = std::make_unique<RawWriter>(dir);
    std::vector<int64_t> files;
    files.reserve(count);
    state.ResumeTiming();
    for (int i = 0; i < count; ++i) {
      files.push_back(writer->Create("file " + std::to_string(i), writer->folder(i)));
    }
    for (int i = 0; i < count; ++i) {
      // A reference into the writer's map, which stays valid because Update() assigns to the
      // existing entry and does not erase it.
      const torvy::ds::Item& item = writer->item(files[i]);
      if (i % 2 == 0) {
        writer->Update(files[i], "renamed " + std::to_string(i), item.parent_stable_id(0));
      } else {
        // File 1 moves from folder(1), id 105, to folder(2), id 107, keeping its title.
        writer->Update(files[i], item.title(), writer->folder(i + 1));
      }
    }
    state.PauseTiming();
    writer.reset();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 2 * count);
}

// Arguments: the number of creates (and of updates), the schema group (2 IOS, 4 FS).
BENCHMARK(BM_EngineCommits)
    ->ArgsProduct({{100, 1000, 10000}, {options::IOS, options::FS}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
// One iteration per size, as each starts from a new database. Real time makes the rate include
// waits for the disk, which CPU time would leave out.
BENCHMARK(BM_RawSqliteCommits)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
