// The store survives a killed process. A child process runs write transactions through the
// store on a real file (write-ahead log, with the synchronous setting the options give) and,
// after each one the store reported committed, writes its number to a pipe. At a seeded random
// I/O call the child stops itself just before the call runs and the parent kills it with
// SIGKILL; then the parent reopens the file through the store and checks that every reported
// transaction is there whole, no transaction is there in part, and quick_check is "ok". The
// rounds go on on the same file, so each start-up also recovers from the kill before it.
//
// The moment of the kill is a call number, not a time: the test is deterministic.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/sqlite_item_writer.h"
#include "filesync/store/client/common/sqlite_schema.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_fault_sweep.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using testing::FaultInjectingVfs;
using testing::RawDb;
using testing::StoreSetup;
using testing::TempDir;
using torvy::ds::Item;

constexpr int kRounds = 12;
constexpr int kTransactionsPerRound = 6;
constexpr int64_t kStopMarker = -1;
constexpr const char kRootCloudId[] = "kill-root";
constexpr int64_t kFirstItemStableId = 1000000;

// Transaction `n` writes three items (stable ids 10n+1 .. 10n+3 above kFirstItemStableId, far
// from the numbers the local counter hands out; the first a folder holding the other two, each
// with a bulky property) and the operation `n`.
std::vector<Item> TransactionItems(int64_t n, int64_t root) {
  std::vector<Item> items;
  for (int64_t i = 1; i <= 3; ++i) {
    Item item;
    int64_t stable_id = kFirstItemStableId + n * 10 + i;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_title("title-" + std::to_string(stable_id));
    item.set_mime_type(i == 1 ? "application/vnd.torvy-apps.folder" : "text/plain");
    item.set_subscribed(true);
    int64_t parent = i == 1 ? root : kFirstItemStableId + n * 10 + 1;
    item.add_parent(i == 1 ? std::string(kRootCloudId) : "cloud-" + std::to_string(parent));
    item.add_parent_stable_id(parent);
    torvy::ds::LocalOnlyProperty* title = item.add_property();
    title->set_key("local-title");
    title->set_string_value(item.title());
    torvy::ds::LocalOnlyProperty* note = item.add_property();
    note->set_key("note");
    note->set_string_value(std::string(3000 + static_cast<size_t>(n % 7) * 500, 'a' + n % 26));
    items.push_back(item);
  }
  return items;
}

Operation TransactionOperation(int64_t n) {
  Operation operation;
  operation.set_id(n);
  operation.set_item_id("cloud-" + std::to_string(kFirstItemStableId + n * 10 + 2));
  return operation;
}

std::shared_ptr<SqliteStoreImpl> Open(const std::string& path, const StoreSetup& setup) {
  Status status = Status::UNKNOWN_STATUS;
  auto store = testing::OpenSweepStore(path, setup, &status);
  if (status != Status::SUCCESS) return nullptr;
  return store;
}

// Runs transactions first .. first + count - 1; calls `committed` with each one the store
// reported committed. Answers false when the store did not open.
template <typename Committed>
bool RunTransactions(const std::string& path, const StoreSetup& setup, int64_t first, int count,
                     Committed committed) {
  std::shared_ptr<SqliteStoreImpl> store = Open(path, setup);
  if (store == nullptr) return false;
  int64_t root = 0;
  if (store->GetRootStableIdSync(&root) != Status::SUCCESS || root <= 0) {
    // The root's id and its stable id are written together, in one transaction.
    int64_t id = 0;
    store->BeginTransaction([&](Status status, int64_t transaction) {
      id = status == Status::SUCCESS ? transaction : 0;
    });
    Status set = Status::UNKNOWN_STATUS;
    store->SetRootId(kRootCloudId, [&](Status status) { set = status; });
    store->CommitTransaction(id, [&](Status status) {
      if (status != Status::SUCCESS) set = status;
    });
    if (set != Status::SUCCESS || store->GetRootStableIdSync(&root) != Status::SUCCESS) {
      store->Shutdown();
      return false;
    }
  }
  for (int64_t n = first; n < first + count; ++n) {
    int64_t id = 0;
    store->BeginTransaction([&](Status status, int64_t transaction) {
      id = status == Status::SUCCESS ? transaction : 0;
    });
    if (id == 0) continue;
    bool written = store->PersistOperation(TransactionOperation(n)) == Status::SUCCESS;
    for (Item& item : TransactionItems(n, root)) {
      written = written && store->PersistItem(&item, AllPersistFlags()) == Status::SUCCESS;
    }
    Status result = Status::UNKNOWN_STATUS;
    if (written) {
      store->CommitTransaction(id, [&](Status status) { result = status; });
    } else {
      store->RollbackTransaction(id, [](Status) {});
    }
    if (result == Status::SUCCESS) committed(n);
  }
  store->Shutdown();
  return true;
}

void WriteRecord(int fd, int64_t value) {
  // Eight bytes are below the pipe's atomic size: a record arrives whole or not at all.
  ssize_t written = write(fd, &value, sizeof(value));
  (void)written;
}

// The child: runs one round and reports; stops itself before I/O call `stop_call`.
[[noreturn]] void ChildRound(const std::string& path, const StoreSetup& setup, int64_t first,
                             int stop_call, int fd) {
  FaultInjectingVfs vfs;
  vfs.CountCalls();
  vfs.set_call_observer([&](int call, FaultInjectingVfs::Operation) {
    if (call != stop_call) return;
    WriteRecord(fd, kStopMarker);
    raise(SIGSTOP);
  });
  bool opened = RunTransactions(path, setup, first, kTransactionsPerRound,
                                [&](int64_t n) { WriteRecord(fd, n); });
  _exit(opened ? 0 : 3);
}

// How transaction `n` looks in the reopened store.
testing::Presence InspectTransaction(SqliteStoreImpl* store, int64_t n) {
  testing::PresenceTally tally;
  int64_t root = 0;
  store->GetRootStableIdSync(&root);
  for (const Item& item : TransactionItems(n, root)) {
    Item read;
    Status status = store->GetItemByStableId(item.stable_id(), &read);
    bool same = status == Status::SUCCESS && read.title() == item.title();
    tally.Add(status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE, same,
              status == Status::SUCCESS && !same);
    StableIdList parents;
    status = store->GetParentStableIds(item.stable_id(), &parents);
    bool linked = parents == StableIdList{item.parent_stable_id(0)};
    tally.Add(status == Status::SUCCESS, linked, !parents.empty() && !linked);
    torvy::ds::LocalOnlyProperty note;
    status = store->GetLocalProperty(item.stable_id(), "note", &note);
    bool intact =
        status == Status::SUCCESS && note.string_value() == item.property(1).string_value();
    tally.Add(status == Status::SUCCESS || status == Status::UNAVAILABLE_RESOURCE, intact,
              status == Status::SUCCESS && !intact);
  }
  std::set<int64_t> queued;
  Status loaded = Status::UNKNOWN_STATUS;
  store->LoadOperationQueue([&](Status status, std::vector<Operation> queue) {
    loaded = status;
    for (const Operation& operation : queue) queued.insert(operation.id());
  });
  tally.Add(loaded == Status::SUCCESS, queued.count(n) == 1);
  return tally.result();
}

// Parameters: the schema group, and whether the options turn synchronous writes off.
class StoreKillTest : public ::testing::TestWithParam<std::tuple<int32_t, bool>> {
 protected:
  StoreSetup KillSetup() const {
    StoreSetup setup;
    setup.schema_group = std::get<0>(GetParam());
    setup.disable_synchronous = std::get<1>(GetParam());
    return setup;
  }

  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  TempDir dir_;
};

TEST_P(StoreKillTest, EveryReportedTransactionSurvivesAKillAndNoneIsPartial) {
  const std::string path = dir_.File("db");
  const StoreSetup setup = KillSetup();

  // The calls of a round on an existing file, counted in this process on a scratch file,
  // bound the stop points (the first round, which creates the file, makes more).
  int round_calls = 0;
  {
    TempDir scratch;
    ASSERT_TRUE(RunTransactions(scratch.File("db"), setup, 1, kTransactionsPerRound,
                                [](int64_t) {}));
    FaultInjectingVfs vfs;
    vfs.CountCalls();
    ASSERT_TRUE(RunTransactions(scratch.File("db"), setup, 1 + kTransactionsPerRound,
                                kTransactionsPerRound, [](int64_t) {}));
    round_calls = vfs.calls(FaultInjectingVfs::Operation::kAny);
  }
  ASSERT_GT(round_calls, 50);

  // The journal mode and synchronous setting the store runs with.
  {
    std::shared_ptr<SqliteStoreImpl> store = Open(path, setup);
    ASSERT_NE(store, nullptr);
    RawDb raw(path);
    EXPECT_EQ(raw.Rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    {
      SelectStatement synchronous =
          store->main_database()->CreateSelectStatement("PRAGMA synchronous");
      SelectResult result = synchronous.Execute();
      ASSERT_FALSE(result.empty());
      // 0 OFF with the option, else SQLite's default for a write-ahead log, 2 FULL.
      EXPECT_EQ(result.begin()->GetInt(0), setup.disable_synchronous ? 0 : 2);
    }
    store->Shutdown();
  }

  std::mt19937_64 random(1301 + setup.schema_group * 2 + (setup.disable_synchronous ? 1 : 0));
  std::uniform_int_distribution<int> stop_at(1, round_calls);
  std::set<int64_t> reported;
  int64_t next = 1;
  int kills = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int stop_call = stop_at(random);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      ChildRound(path, setup, next, stop_call, fds[1]);
    }
    close(fds[1]);
    bool stopped = false;
    int64_t record = 0;
    while (read(fds[0], &record, sizeof(record)) == static_cast<ssize_t>(sizeof(record))) {
      if (record == kStopMarker) {
        stopped = true;
        break;
      }
      reported.insert(record);
    }
    int wait_status = 0;
    if (stopped) {
      ASSERT_EQ(waitpid(child, &wait_status, WUNTRACED), child);
      ASSERT_TRUE(WIFSTOPPED(wait_status));
      ASSERT_EQ(kill(child, SIGKILL), 0);
      ASSERT_EQ(waitpid(child, &wait_status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(wait_status));
      ++kills;
    } else {
      ASSERT_EQ(waitpid(child, &wait_status, 0), child);
      EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    }
    close(fds[0]);

    std::shared_ptr<SqliteStoreImpl> store = Open(path, setup);
    ASSERT_NE(store, nullptr) << "round " << round << ": the store did not reopen";
    for (int64_t n = 1; n < next + kTransactionsPerRound; ++n) {
      testing::Presence presence = InspectTransaction(store.get(), n);
      if (reported.count(n) != 0) {
        EXPECT_EQ(presence, testing::Presence::kWhole)
            << "round " << round << ": reported transaction " << n << " is "
            << testing::PresenceName(presence);
      } else {
        // Killed before its report: absent, or whole when its commit reached the file.
        EXPECT_TRUE(presence == testing::Presence::kAbsent ||
                    presence == testing::Presence::kWhole)
            << "round " << round << ": transaction " << n << " is "
            << testing::PresenceName(presence);
      }
    }
    store->Shutdown();
    for (const std::string& file : {path, path + kLocalCounterPathSuffix}) {
      RawDb raw(file);
      EXPECT_EQ(raw.Rows("PRAGMA quick_check"), std::vector<std::string>{"ok"}) << file;
    }
    next += kTransactionsPerRound;
  }
  RecordProperty("kills", kills);
  RecordProperty("reported", static_cast<int>(reported.size()));
  EXPECT_GT(kills, kRounds / 2);
  EXPECT_GT(reported.size(), 0u);
}

std::string KillName(const ::testing::TestParamInfo<std::tuple<int32_t, bool>>& info) {
  return std::string(std::get<0>(info.param) == kSchemaGroupFs ? "Fs" : "Ios") +
         (std::get<1>(info.param) ? "SynchronousOff" : "SynchronousDefault");
}

INSTANTIATE_TEST_SUITE_P(Synchronous, StoreKillTest,
                         ::testing::Combine(::testing::Values(kSchemaGroupIos, kSchemaGroupFs),
                                            ::testing::Bool()),
                         KillName);

}  // namespace
}  // namespace vasko
