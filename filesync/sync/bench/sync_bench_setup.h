// The common start of the sync-level benchmarks: a fresh SQLite store in a temporary
// directory with a root folder, a SyncLocalStore over it on a ManualExecutor, and a pool of
// execution contexts. Removed with its files when destroyed.
#ifndef FILESYNC_SYNC_BENCH_SYNC_BENCH_SETUP_H_
#define FILESYNC_SYNC_BENCH_SYNC_BENCH_SETUP_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/store/bench/store_bench_util.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/sync/client/sync/local_store.h"

namespace vasko {
namespace bench {

constexpr const char* kRootId = "root-cloud-id";

// A fresh SQLite store with a root folder, and a SyncLocalStore over it.
struct SyncBenchSetup {
  SyncBenchSetup(int32_t group, PlatformDelegate* platform) : dir(MakeTempDir()) {
    options.set_schema_group(static_cast<options::SchemaGroup>(group));
    options.set_database_path(dir + "/db");
    store = SqliteStoreImpl::Create(dir + "/db", nullptr, nullptr, nullptr);
    std::set<int32_t> fields;
    store->Initialize(options, fields, platform, 0, [](Status s) {
      if (s != Status::SUCCESS) std::abort();
    });
    store->SetRootId(kRootId, [](Status) {});
    store->GetStableId(kRootId, &root);
    sync = std::make_unique<SyncLocalStore>(platform, &executor, store.get(), nullptr, nullptr,
                                            nullptr);
    sync->Initialize(options, nullptr);
  }
  ~SyncBenchSetup() {
    sync->Shutdown();
    sync.reset();
    store->Shutdown();
    RemoveDatabase(dir + "/db");
    std::filesystem::remove_all(dir);  // with whatever the store left beside the database
  }
  torvy::ds::Item Item(int64_t id, int64_t parent, bool folder = false) const {
    torvy::ds::Item item;
    item.set_id("cloud-" + std::to_string(id));
    item.set_stable_id(id);
    item.set_title("t" + std::to_string(id % 50));
    item.set_mime_type(folder ? "application/vnd.zarnex-apps.folder" : "text/plain");
    item.add_parent(parent == root ? std::string(kRootId) : "cloud-" + std::to_string(parent));
    item.add_parent_stable_id(parent);
    return item;
  }

  std::string dir;
  options::InitializeOptions options;
  ManualExecutor executor;
  ExecutionContextPool pool;
  std::shared_ptr<ExtendedLocalStore> store;
  std::unique_ptr<SyncLocalStore> sync;
  int64_t root = 0;
};

}  // namespace bench
}  // namespace vasko

#endif  // FILESYNC_SYNC_BENCH_SYNC_BENCH_SETUP_H_
