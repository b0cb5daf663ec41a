// The store adapter against its baselines, in one binary:
//   round trip: GetAccountSettings through the adapter, against a direct SQLite read of
//     its row (the raw prepared statement; also the store's own call) plus a bare
//     two-executor ping-pong (latency), and 100 calls in flight against 100 pipelined
//     ping-pongs (throughput; calls queued right behind one another share a read);
//   RunLocalFSQuery: a cache hit and a clone-A point lookup against the direct SQLite
//     point query; title-index lookups in folders of 10 to 10,000 items with the
//     Java-backed hash (0) and a real one;
//   paging: AsyncQueryPage over 100,000 results in pages of 50 and 500 against the SQLite
//     page on one thread.
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/metrics_delegate.h"
#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/store/client/common/async_local_store.h"
#include "filesync/store/client/common/fs_query_cache.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/client/common/sqlite_schema.h"

namespace vasko {
namespace {

// Measures the store adapter and its baselines over database files that Database fills once for
// each item count and keeps for the whole run. The direct SQLite benchmarks open a store on such a
// file and call it from the benchmark's own thread. The adapter ones build an Adapter, whose
// AsyncLocalStore is created, called and shut down on one owner thread while the benchmark's
// thread blocks on a promise. The ping-pong and title-index benchmarks need no file. Work handed
// to another thread captures locals by reference, so an iteration must not end before its promise
// is set.
constexpr char kRootId[] = "root-cloud-id";
constexpr int kPagedItems = 100000;

class BenchPlatform : public PlatformDelegate {
 public:
  explicit BenchPlatform(bool real_hash = false) : real_hash_(real_hash) {}
  void Initialize(const options::InitializeOptions&) override {}
  // With real_hash_ false all titles share the value 0, so the hash alone cannot tell two children
  // of a folder apart.
  uint64_t HashLocalTitle(const std::string& title) override {
    return real_hash_ ? std::hash<std::string>()(title) : 0;
  }

 private:
  const bool real_hash_;
};

// Everything is derived from the stable id: 1005 gives the id cloud-1005 and the title file-1005.
// The local-title property repeats the title, and PointQuery and the title-index benchmark build
// their lookup titles by the same file- pattern, so the two must change together.
torvy::ds::Item Child(int64_t stable_id, int64_t root) {
  torvy::ds::Item item;
  item.set_id("cloud-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  item.set_title("file-" + std::to_string(stable_id));
  item.set_mime_type("text/plain");
  item.add_parent(kRootId);
  item.add_parent_stable_id(root);
  torvy::ds::LocalOnlyProperty* title = item.add_property();
  title->set_key("local-title");
  title->set_string_value(item.title());
  return item;
}

// Field numbers 0 to 199. Database::Open and Adapter both pass this set, so a file is opened with
// the same fields whichever way it is reached.
std::set<int32_t> Fields() {
  std::set<int32_t> fields;
  for (int32_t field = 0; field < 200; ++field) fields.insert(field);
  return fields;
}

// One SQLite file in the FS group with `items` children of the root, shared by the
// benchmarks of a run (written once, in one transaction).
struct Database {
  TempDir dir;
  options::InitializeOptions options;
  // Zero until Fill reads the stable id that the store gave the root; PointQuery needs it as the
  // parent.
  int64_t root = 0;
  int items = 0;

  // The first call for a count creates an empty slot and fills it; later calls return the same
  // object, so the benchmarks that ask for 10 items read one file. The map holds pointers, so a
  // returned reference stays good when another size is added. There is no lock: call it from the
  // benchmark's thread only.
  static Database& Get(int items) {
    static std::map<int, std::unique_ptr<Database>> all;
    std::unique_ptr<Database>& database = all[items];
    if (database == nullptr) {
      database = std::make_unique<Database>();
      database->Fill(items);
    }
    return *database;
  }

  // The order matters: the root must be set before its stable id can be read, and each child
  // carries that id as its parent. The store is shut down at the end, so benchmarks open the
  // finished file afresh.
  void Fill(int count) {
    items = count;
    options.set_schema_group(options::SchemaGroup::FS);
    options.set_database_path(dir.File("db"));
    std::shared_ptr<ExtendedLocalStore> store = Open();
    store->SetRootId(kRootId, [](Status) {});
    store->GetStableId(kRootId, &root);
    int64_t transaction = 0;
    // The id comes through the callback and is used by CommitTransaction below, so this relies on
    // the callback having run by then.
    store->BeginTransaction([&](Status, int64_t id) { transaction = id; });
    PersistItemOptions flags{true, true, true};
    for (int i = 0; i < count; ++i) {
      // Stable ids start at 1000, so ten items are file-1000 to file-1009 and the title that
      // PointQuery asks for is among them.
      torvy::ds::Item item = Child(1000 + i, root);
      store->PersistItem(&item, flags);
    }
    store->CommitTransaction(transaction, [](Status) {});
    // The same request that the paging benchmarks send, stored here together with its number of
    // results.
    torvy::ds::ItemQueryRequest request = RootChildren();
    store->StoreQuery(request, true, count, [](Status) {});
    store->Shutdown();
  }

  // Each call makes a new store on the same file, and the caller must shut it down. No platform
  // delegate is passed, where Adapter passes its own.
  std::shared_ptr<ExtendedLocalStore> Open() {
    auto store = SqliteStoreImpl::Create(dir.File("db"), nullptr, nullptr, nullptr);
    store->Initialize(options, Fields(), nullptr, 0, [](Status) {});
    return store;
  }

  static torvy::ds::ItemQueryRequest RootChildren() {
    torvy::ds::ItemQueryRequest request;
    request.add_parent_specs()->set_id(kRootId);
    return request;
  }
};

// The adapter over `database`, owned and started on its own owner thread.
struct Adapter {
  // Two waits are needed. OnOwner returns once Initialize has been called, but its callback may
  // come later, so the constructor then waits for started. That second wait is on the constructing
  // thread, which leaves the owner thread free to run the callback.
  explicit Adapter(Database* database) : owner(MakeThreadExecutor("owner", nullptr)) {
    OnOwner([&] {
      pool = std::make_unique<ExecutionContextPool>();
      auto sqlite = SqliteStoreImpl::Create(database->dir.File("db"), nullptr, nullptr, nullptr);
      adapter = AsyncLocalStore::Create(owner->GetSharedExecutor(), sqlite, &metrics, pool.get(),
                                        nullptr);
      adapter->Initialize(database->options, Fields(), &platform, 0, [this](Status) {
        started.set_value();
      });
    });
    started.get_future().wait();
  }
  // Teardown runs on the owner thread as well: the adapter is shut down and released before the
  // pool it was given is cleared. The members themselves go afterwards in reverse order of
  // declaration, so owner, declared first, outlives the rest.
  ~Adapter() {
    OnOwner([&] {
      adapter->Shutdown();
      adapter.reset();
      pool->Clear();
    });
  }
  // Runs work on the owner thread and blocks until it has finished, which is why capturing by
  // reference is fine here. Never call it from the owner thread: it would wait for a task queued
  // behind itself.
  void OnOwner(std::function<void()> work) {
    std::promise<void> done;
    owner->PostTask(VASKO_TRACE_SITE("OnOwner"), [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::unique_ptr<ThreadExecutor> owner;
  std::unique_ptr<ExecutionContextPool> pool;
  MetricsDelegate metrics;
  BenchPlatform platform;
  std::shared_ptr<AsyncLocalStore> adapter;
  std::promise<void> started;
};

// --- Round trip ---------------------------------------------------------------------------

void BM_RoundTrip_Adapter(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  Adapter adapter(&Database::Get(10));
  for (auto _ : state) {
    std::promise<void> done;
    // A plain int, not an atomic, so the callbacks must all arrive on one thread. It is shared
    // because they may run after the posted task has returned. With 100 in flight it falls from
    // 100 to 0 and only the last callback ends the iteration.
    auto remaining = std::make_shared<int>(in_flight);
    adapter.owner->PostTask(VASKO_TRACE_SITE("Bench"), [&] {
      for (int i = 0; i < in_flight; ++i) {
        adapter.adapter->GetAccountSettings([&, remaining](Status, const torvy::ds::UserPrefList&) {
          if (--*remaining == 0) done.set_value();
        });
      }
    });
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}
// Real time, because the benchmark's thread mostly sleeps in wait and its CPU time would miss the
// work of the other threads.
BENCHMARK(BM_RoundTrip_Adapter)->Arg(1)->Arg(100)->UseRealTime();

void BM_RoundTrip_DirectSqlite(benchmark::State& state) {
  Database& database = Database::Get(10);
  std::shared_ptr<ExtendedLocalStore> store = database.Open();
  for (auto _ : state) {
    store->GetAccountSettings([](Status status, const torvy::ds::UserPrefList& list) {
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(&list);
    });
  }
  store->Shutdown();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip_DirectSqlite)->UseRealTime();

// The settings read as SQLite alone does it: the store's statement, prepared once, bound,
// stepped and reset, and the value parsed when there is one.
void BM_RoundTrip_RawSqlite(benchmark::State& state) {
  Database& database = Database::Get(10);
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  // sqlite3_open can leave a handle behind even when it fails, so the error path closes it too;
  // closing a null handle does nothing.
  if (sqlite3_open(database.dir.File("db").c_str(), &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT * FROM properties WHERE property = ?", -1, &select,
                         nullptr) != SQLITE_OK) {
    state.SkipWithError("open");
    sqlite3_close(db);
    return;
  }
  for (auto _ : state) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which suits a constant that
    // outlives the statement. Binding is allowed only on a reset statement, hence the reset at the
    // end of each pass.
    sqlite3_bind_text(select, 1, kAccountSettingsKey, -1, SQLITE_STATIC);
    torvy::ds::UserPrefList list;
    // Stays as the result when the table has no settings row.
    Status status = Status::UNAVAILABLE_RESOURCE;
    if (sqlite3_step(select) == SQLITE_ROW) {
      // Columns count from 0, so this is the second one. The pointer is valid only until the next
      // step or reset, so the value is parsed before sqlite3_reset.
      const void* bytes = sqlite3_column_blob(select, 1);
      status = list.ParsePartialFromArray(bytes, sqlite3_column_bytes(select, 1))
                   ? Status::SUCCESS
                   : Status::PROTO_DESERIALZIATION_ERROR;
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(&list);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip_RawSqlite)->UseRealTime();

// Caller -> owner -> store -> owner -> caller, with nothing done at either end.
void BM_RoundTrip_PingPong(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  auto owner = MakeThreadExecutor("owner", nullptr);
  auto store = MakeThreadExecutor("store", nullptr);
  std::shared_ptr<Executor> owner_executor = owner->GetSharedExecutor();
  std::shared_ptr<Executor> store_executor = store->GetSharedExecutor();
  for (auto _ : state) {
    std::promise<void> done;
    // Decremented only in the innermost task, which runs on the owner executor, so no atomic is
    // needed. Each of the in_flight rounds makes its own hop to the store and back.
    auto remaining = std::make_shared<int>(in_flight);
    owner_executor->Post(0, [&, remaining] {
      for (int i = 0; i < in_flight; ++i) {
        store_executor->Post(0, [&, remaining] {
          owner_executor->Post(0, [&, remaining] {
            if (--*remaining == 0) done.set_value();
          });
        });
      }
    });
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
}
BENCHMARK(BM_RoundTrip_PingPong)->Arg(1)->Arg(100)->UseRealTime();

// --- RunLocalFSQuery ------------------------------------------------------------------------

torvy::ds::TorvyFSQuery PointQuery(const Database& database) {
  // Names one child by parent and title. The database must hold at least six items, since
  // file-1005 is the sixth.
  torvy::ds::TorvyFSQuery query;
  query.set_parent_stable_id(database.root);
  query.set_child_local_title("file-1005");
  return query;
}

void BM_FsQuery_DirectSqlitePoint(benchmark::State& state) {
  Database& database = Database::Get(10);
  std::shared_ptr<ExtendedLocalStore> store = database.Open();
  const torvy::ds::TorvyFSQuery query = PointQuery(database);
  for (auto _ : state) {
    store->RunLocalFSQuery(query, [](Status status, std::shared_ptr<ItemList> items) {
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(items);
    });
  }
  store->Shutdown();
}
BENCHMARK(BM_FsQuery_DirectSqlitePoint);

// On the owner thread: `clear` empties the cache before every lookup (a clone-A lookup).
void RunAdapterPointQueries(benchmark::State& state, bool clear) {
  Database& database = Database::Get(10);
  Adapter adapter(&database);
  const torvy::ds::TorvyFSQuery query = PointQuery(database);
  // The whole loop is a single owner task, so the hop onto the owner thread is not paid again for
  // each lookup.
  adapter.OnOwner([&] {
    for (auto _ : state) {
      // Inside the timed loop, so the cost of clearing counts towards the clone-A figure.
      if (clear) adapter.adapter->fs_query_cache()->Clear();
      adapter.adapter->RunLocalFSQuery(query, [](Status status, std::shared_ptr<ItemList> items) {
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(items);
      });
    }
  });
}

void BM_FsQuery_AdapterCacheHit(benchmark::State& state) { RunAdapterPointQueries(state, false); }
BENCHMARK(BM_FsQuery_AdapterCacheHit);

void BM_FsQuery_AdapterCloneA(benchmark::State& state) { RunAdapterPointQueries(state, true); }
BENCHMARK(BM_FsQuery_AdapterCloneA);

// Title-index lookups of the last child of a folder of range(0) items; range(1): 1 for a
// real hash, 0 for the Java-backed hash (every title hashes to 0).
void BM_FsQuery_TitleIndex(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BenchPlatform platform(state.range(1) == 1);
  FSQueryCache cache(&platform, nullptr);
  auto items = std::make_shared<ItemList>();
  for (int i = 0; i < count; ++i) items->push_back(Child(1000 + i, 1));
  torvy::ds::TorvyFSQuery listing;
  listing.set_parent_stable_id(1);
  // The folder's listing is put straight into the cache, with no store behind it. The lookups
  // below use the same query plus a title.
  cache.Store(listing, Status::SUCCESS, items, cache.generation());
  torvy::ds::TorvyFSQuery child = listing;
  // The last item pushed: a count of 10 asks for file-1009.
  child.set_child_local_title("file-" + std::to_string(1000 + count - 1));
  for (auto _ : state) {
    FSQueryCache::Answer answer = cache.Get(child);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_FsQuery_TitleIndex)->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}});

// --- Paging ------------------------------------------------------------------------------------

void BM_Paging_SqliteOneThread(benchmark::State& state) {
  const int32_t page_size = static_cast<int32_t>(state.range(0));
  Database& database = Database::Get(kPagedItems);
  std::shared_ptr<ExtendedLocalStore> store = database.Open();
  int64_t pages = 0;
  for (auto _ : state) {
    torvy::ds::ItemQueryRequest request = Database::RootChildren();
    std::shared_ptr<InternalQueryPage> page;
    // The page is used on the next line, so this relies on the callback having run before Query
    // returns.
    store->Query(page_size, &request, [&](std::shared_ptr<InternalQueryPage> p) { page = p; });
    while (true) {
      std::unique_ptr<torvy::ds::ItemQueryResponse> response = page->ReleaseResponsePtr();
      // Counted before the null check, so a missing response counts as a page too. Full pages of
      // 50 make about 2,000 per iteration, and pages of 500 about 200.
      ++pages;
      if (response == nullptr || !response->has_more()) break;
      page->GetNextInternalQueryPage([&](std::shared_ptr<InternalQueryPage> p) { page = p; });
    }
  }
  store->Shutdown();
  state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Paging_SqliteOneThread)->Arg(50)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Paging_AsyncQueryPage(benchmark::State& state) {
  const int32_t page_size = static_cast<int32_t>(state.range(0));
  Adapter adapter(&Database::Get(kPagedItems));
  int64_t pages = 0;
  for (auto _ : state) {
    std::promise<void> done;
    // Every page is read on the owner thread and the next one asked for from there. The
    // current page is kept until the next arrives: a released page drops its fetch.
    std::shared_ptr<InternalQueryPage> current;
    // The function passes itself on by reference, so it must be a named variable that outlives
    // every page; the wait on done below ensures that.
    std::function<void(std::shared_ptr<InternalQueryPage>)> on_page =
        [&](std::shared_ptr<InternalQueryPage> page) {
          current = page;
          std::unique_ptr<torvy::ds::ItemQueryResponse> response = page->ReleaseResponsePtr();
          ++pages;
          if (response == nullptr || !response->has_more()) {
            // Drops this reference on the owner thread and before done is set. Once done is set
            // the benchmark's thread may leave the iteration and destroy these locals, so nothing
            // may touch them after that.
            current.reset();
            done.set_value();
            return;
          }
          page->GetNextInternalQueryPage(on_page);
        };
    adapter.owner->PostTask(VASKO_TRACE_SITE("Bench"), [&] {
      torvy::ds::ItemQueryRequest request = Database::RootChildren();
      adapter.adapter->Query(page_size, &request, on_page);
    });
    done.get_future().wait();
  }
  state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Paging_AsyncQueryPage)->Arg(50)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
