// QueryAll over a folder of 10,000 or 100,000 stored items: through VaskoImpl and
// VaskoQueryPage on the SQLite store (URLs generated, a field mask applied), against raw
// sqlite3 selecting the same rows in the same order from the same file and parsing each
// row into an Item.
//
// VaskoImpl runs on its own "vasko_thread" over the SQLite store without the store adapter,
// so the local store answers inside the QueryAll call. Both sides run on that thread (the
// same heap, the same hand-off) and are timed by the thread's CPU clock, from the call to
// the answer's destruction. The folder's query is stored as complete, so the answer is
// local only; a run that asks the cloud, or answers fewer items, fails.
//
// BM_QueryAllAgainstRawSqlite runs both in every iteration and reports their ratio, so a
// busy machine slows both alike.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "filesync/api/testing/real_engine.h"
#include "filesync/api/testing/vasko_impl_fakes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "testing/run_benchmarks.h"

namespace vasko {
namespace api_testing {
namespace {

constexpr char kRootId[] = "0AKm3rootFolderIdOfTheBenchUser";
constexpr char kFolderId[] = "0B4x7qLm9VzKpR2sYtWc-bench-folder";
constexpr int64_t kFolderStableId = 1000;
constexpr int64_t kFirstItemStableId = 1001;

// The rows a parent query of the SQLite store selects, in its order (by item id).
constexpr char kBaselineSql[] =
    "SELECT proto FROM items INNER JOIN stable_parents ON items.stable_id = "
    "stable_parents.item_stable_id WHERE stable_id != ? AND (team_torvy_stable_id is null OR "
    "stable_id != team_torvy_stable_id) AND (subscribed = 1 OR team_torvy_stable_id is null) "
    "AND parent_stable_id = ? ORDER BY items.id asc";

// An item as a listing of a user's folder holds it: ids, names, dates, sizes, an owner.
torvy::ds::Item MakeItem(int index, int64_t folder_stable_id) {
  torvy::ds::Item item;
  item.set_id("0B4x7qLm9VzKpR2sYtWc-" + std::to_string(1000000 + index));
  item.set_stable_id(kFirstItemStableId + index);
  item.add_parent(kFolderId);
  item.add_parent_stable_id(folder_stable_id);
  item.set_title("Holiday photo " + std::to_string(index) + ".jpg");
  item.set_mime_type(index % 4 == 0 ? "application/pdf" : "image/jpeg");
  item.set_create_date_millis(1500000000000 + index);
  item.set_modified_date_millis(1600000000000 + index * 1000LL);
  item.set_modified_by_me_date_millis(1600000000000 + index * 1000LL);
  item.set_file_size(100000 + index);
  item.set_quota_bytes_used(100000 + index);
  item.set_description("Taken on the trip, picture number " + std::to_string(index));
  item.set_has_thumbnail(index % 4 != 0);
  item.set_file_extension(index % 4 == 0 ? "pdf" : "jpg");
  item.set_md5_checksum("9e107d9d372bb6826bd81d3542a419d6");
  item.set_shareable(true);
  item.set_copyable(true);
  torvy::ds::Permission* owner = item.add_owner();
  owner->set_name("Bench User");
  owner->set_email_address("bench.user@example.com");
  return item;
}

// The fields a listing asks for: the client keeps them all (its default field set).
constexpr torvy::ds::ItemField kListedFields[] = {
    torvy::ds::ID,        torvy::ds::TITLE,         torvy::ds::MIME_TYPE,
    torvy::ds::PARENTS,   torvy::ds::MODIFIED_DATE_MILLIS, torvy::ds::FILE_SIZE,
    torvy::ds::THUMBNAIL_URL, torvy::ds::DOWNLOAD_URL,  torvy::ds::OPEN_URL};

torvy::ds::ItemQueryRequest FolderQuery() {
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id(kFolderId);
  for (torvy::ds::ItemField field : kListedFields) query.add_requested_fields(field);
  return query;
}

int64_t ThreadCpuNanos() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What one timed read answered: the number of items and the API thread's CPU time.
struct Timed {
  int items = -1;
  int64_t cpu_nanos = 0;
};

// One VaskoImpl over a SQLite file holding `count` items in one folder under the root.
class StoredFolder {
 public:
  explicit StoredFolder(int count) : count_(count) {
    thread_.OnThread([this] {
      VaskoFactoryOptions options;
      options.platform_delegate = std::make_shared<ThreadPlatform>(thread_.executor());
      store_ = SqliteStoreImpl::Create(dir_.File("db"), nullptr, nullptr, nullptr);
      options.local_store = store_;
      options.cloud_store = cloud_;
      options.enable_multi_threaded_mode = [] { return Status::SUCCESS; };
      options.engine_factory = [this](const SyncEngineParts&) -> std::unique_ptr<SyncEngine> {
        return std::make_unique<ScriptedEngine>(&log_);
      };
      vasko_ = VaskoImpl::MakeShared(options);
      return 0;
    });
    options::InitializeOptions options;
    options.set_schema_group(options::IOS);
    options.set_database_path(dir_.File("db"));
    options.mutable_backfill_options()->set_backfill_enabled(false);
    for (torvy::ds::ItemField field : kListedFields) options.add_default_fields(field);
    if (thread_.Initialize(vasko_.get(), options) != Status::SUCCESS) {
      error_ = "the client API did not start";
      return;
    }
    error_ = thread_.OnThread([this] { return Fill(); });
    if (error_.empty()) error_ = OpenRaw();
  }
  ~StoredFolder() {
    sqlite3_finalize(raw_statement_);
    sqlite3_close(raw_db_);
    thread_.Release(&vasko_);
    store_.reset();
  }

  // Empty once the folder is stored, else what failed.
  const std::string& error() const { return error_; }
  int count() const { return count_; }
  size_t cloud_requests() {
    return thread_.OnThread([this] { return log_.Count("cloud.Query"); });
  }

  // One QueryAll of the folder on the API thread: the items answered (-1 for a failure
  // or an answer that did not come inside the call) and the thread's CPU time it took.
  Timed QueryAll() {
    return thread_.OnThread([this] {
      torvy::ds::QueryOptions options;
      options.set_generate_urls(true);
      int items = -1;
      const int64_t start = ThreadCpuNanos();
      vasko_->QueryAll(FolderQuery(), options, [&items](const torvy::ds::ItemQueryResponse& r) {
        items = r.status() == Status::SUCCESS ? r.item_size() : -1;
      });
      return Timed{items, ThreadCpuNanos() - start};
    });
  }

  // The same rows read with raw sqlite3 on the API thread, each parsed into an Item.
  Timed RawRead() {
    return thread_.OnThread([this] {
      const int64_t start = ThreadCpuNanos();
      int items = 0;
      {
        torvy::ds::ItemQueryResponse response;
        sqlite3_reset(raw_statement_);
        sqlite3_bind_int64(raw_statement_, 1, root_stable_id_);
        sqlite3_bind_int64(raw_statement_, 2, folder_stable_id_);
        while (sqlite3_step(raw_statement_) == SQLITE_ROW) {
          const void* bytes = sqlite3_column_blob(raw_statement_, 0);
          const int size = sqlite3_column_bytes(raw_statement_, 0);
          if (!response.add_item()->ParseFromArray(bytes, size)) {
            response.mutable_item()->RemoveLast();
          }
        }
        items = response.item_size();
      }  // the response is destroyed inside the timed part, as QueryAll's is
      return Timed{items, ThreadCpuNanos() - start};
    });
  }

 private:
  // Opens the file again with raw sqlite3, read only, and prepares the baseline's query.
  std::string OpenRaw() {
    if (sqlite3_open_v2(dir_.File("db").c_str(), &raw_db_, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
      return "the file could not be opened with sqlite3";
    }
    if (sqlite3_prepare_v2(raw_db_, kBaselineSql, -1, &raw_statement_, nullptr) != SQLITE_OK) {
      return sqlite3_errmsg(raw_db_);
    }
    return "";
  }

  // Stores the root, the folder, its items and the folder's query; what failed, or "".
  std::string Fill() {
    Status status = Status::UNKNOWN_STATUS;
    store_->SetRootId(kRootId, [&status](Status stored) { status = stored; });
    if (status != Status::SUCCESS ||
        store_->GetStableId(kRootId, &root_stable_id_) != Status::SUCCESS) {
      return "the root id was not stored";
    }
    int64_t transaction = 0;
    store_->BeginTransaction([&](Status begun, int64_t id) {
      status = begun;
      transaction = id;
    });
    if (status != Status::SUCCESS) return "no transaction";
    torvy::ds::Item folder;
    folder.set_id(kFolderId);
    folder.set_stable_id(kFolderStableId);
    folder.set_subscribed(true);  // a synced folder: its stored query is trusted
    folder.set_title("Photos");
    folder.set_mime_type("application/vnd.zarnex-apps.folder");
    folder.add_parent(kRootId);
    folder.add_parent_stable_id(root_stable_id_);
    PersistItemOptions persist;
    persist.parents_changed = true;
    if (store_->PersistItem(&folder, persist) != Status::SUCCESS) {
      return "the folder was not stored";
    }
    for (int i = 0; i < count_; ++i) {
      torvy::ds::Item item = MakeItem(i, kFolderStableId);
      if (store_->PersistItem(&item, persist) != Status::SUCCESS) return "an item was not stored";
    }
    store_->CommitTransaction(transaction, [&status](Status committed) { status = committed; });
    if (status != Status::SUCCESS) return "the items were not committed";
    // The store's reading connection sees the folder once the transaction is committed.
    if (store_->GetStableId(kFolderId, &folder_stable_id_) != Status::SUCCESS ||
        folder_stable_id_ != kFolderStableId) {
      return "the folder was not found";
    }
    torvy::ds::ItemQueryRequest query = FolderQuery();
    store_->StoreQuery(query, true, count_, [&status](Status stored) { status = stored; });
    return status == Status::SUCCESS ? "" : "the query was not stored";
  }

  const int count_;
  TempDir dir_;
  ApiThread thread_;
  EventLog log_;
  std::shared_ptr<ScriptedCloud> cloud_ = std::make_shared<ScriptedCloud>(&log_);
  std::shared_ptr<ExtendedLocalStore> store_;
  std::shared_ptr<VaskoImpl> vasko_;
  int64_t root_stable_id_ = 0;
  int64_t folder_stable_id_ = 0;
  std::string error_;
  sqlite3* raw_db_ = nullptr;
  sqlite3_stmt* raw_statement_ = nullptr;
};

// The folders are made once per size and kept for the run; main releases them (their
// directories with them) after the last benchmark, while the whole stack still exists.
std::map<int, std::unique_ptr<StoredFolder>>& Folders() {
  static std::map<int, std::unique_ptr<StoredFolder>>* const folders =
      new std::map<int, std::unique_ptr<StoredFolder>>();
  return *folders;
}

StoredFolder* FolderOf(int count) {
  std::unique_ptr<StoredFolder>& folder = Folders()[count];
  if (folder == nullptr) folder = std::make_unique<StoredFolder>(count);
  return folder.get();
}

// Runs `read` once per iteration on the folder of state.range(0) items, timed manually
// by the API thread's CPU clock.
template <typename Read>
void RunTimed(benchmark::State& state, Read read) {
  StoredFolder* folder = FolderOf(static_cast<int>(state.range(0)));
  if (!folder->error().empty()) {
    state.SkipWithError(folder->error().c_str());
    return;
  }
  for (auto _ : state) {
    const Timed timed = read(folder);
    if (timed.items != folder->count()) {
      state.SkipWithError("the read did not answer every stored item");
      return;
    }
    state.SetIterationTime(static_cast<double>(timed.cpu_nanos) / 1e9);
  }
  if (folder->cloud_requests() != 0) state.SkipWithError("the cloud was asked");
  state.SetItemsProcessed(state.iterations() * folder->count());
}

void BM_QueryAllThroughVasko(benchmark::State& state) {
  RunTimed(state, [](StoredFolder* folder) { return folder->QueryAll(); });
}
BENCHMARK(BM_QueryAllThroughVasko)
    ->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RawSqliteBaseline(benchmark::State& state) {
  RunTimed(state, [](StoredFolder* folder) { return folder->RawRead(); });
}
BENCHMARK(BM_RawSqliteBaseline)
    ->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

// Both in every iteration, alternating which goes first; the iteration time is ours, and
// the counters give both totals and their ratio.
void BM_QueryAllAgainstRawSqlite(benchmark::State& state) {
  StoredFolder* folder = FolderOf(static_cast<int>(state.range(0)));
  if (!folder->error().empty()) {
    state.SkipWithError(folder->error().c_str());
    return;
  }
  int64_t ours = 0;
  int64_t raw = 0;
  bool ours_first = true;
  for (auto _ : state) {
    Timed first = ours_first ? folder->QueryAll() : folder->RawRead();
    Timed second = ours_first ? folder->RawRead() : folder->QueryAll();
    if (!ours_first) std::swap(first, second);
    ours_first = !ours_first;
    if (first.items != folder->count() || second.items != folder->count()) {
      state.SkipWithError("a read did not answer every stored item");
      return;
    }
    ours += first.cpu_nanos;
    raw += second.cpu_nanos;
    state.SetIterationTime(static_cast<double>(first.cpu_nanos) / 1e9);
  }
  if (folder->cloud_requests() != 0) state.SkipWithError("the cloud was asked");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["vasko_ms"] = static_cast<double>(ours) / 1e6 / iterations;
  state.counters["raw_ms"] = static_cast<double>(raw) / 1e6 / iterations;
  state.counters["ratio"] = raw > 0 ? static_cast<double>(ours) / static_cast<double>(raw) : 0;
}
BENCHMARK(BM_QueryAllAgainstRawSqlite)
    ->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

void ReleaseFolders() { Folders().clear(); }

}  // namespace api_testing
}  // namespace vasko

int main(int argc, char** argv) {
  const int status = native_testing::RunBenchmarks(&argc, argv);
  vasko::api_testing::ReleaseFolders();
  return status;
}
