// The fault sweep of the local item database: workloads that run through the real store on a
// real file, and a driver that fails every I/O call of a workload in turn (once, or sticky from
// that call on), closes the store, reopens it through `SqliteStoreImpl` (its recovery included)
// and checks that
//   - every transaction the store reported committed is present whole,
//   - no transaction reported failed is present in part (it is absent, or whole when its commit
//     reached the file before the error),
//   - `PRAGMA quick_check` is "ok" on the main and the local counter file,
//   - the reopened store starts and a following write transaction commits,
//   - the local counter hands out ids above every id in use and every id answered before,
// and then starts the store a second time and checks it all again.
// The same checks run in the failing process after each transaction wherever the reads answer.
//
// Test-only code, used by the fault tests and the full-sweep program; one thread. The driver
// needs a live `FaultInjectingVfs` (the default VFS of the process) for the whole sweep.

#ifndef FILESYNC_STORE_TESTS_STORE_FAULT_SWEEP_H_
#define FILESYNC_STORE_TESTS_STORE_FAULT_SWEEP_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace testing {

// What the store said about one transaction of a workload.
enum class Reported { kNotRun, kCommitted, kFailed };

// What a transaction's writes look like in the database.
enum class Presence { kAbsent, kWhole, kPartial, kUnreadable };

const char* PresenceName(Presence presence);

// Collects the presence of each piece of one transaction's writes.
class PresenceTally {
 public:
  // One piece: `read_ok` false when the read failed, else whether the piece is there as
  // written (`present`) or missing (`!present && !wrong`); `wrong` for a value that is neither
  // the written nor the earlier one.
  void Add(bool read_ok, bool present, bool wrong = false);
  // Something that must hold whatever the outcome (an item kept across a reset).
  void AddInvariant(bool read_ok, bool holds);
  Presence result() const;

 private:
  int present_ = 0;
  int absent_ = 0;
  int wrong_ = 0;
  int unreadable_ = 0;
};

// The options and fields a workload's store opens with.
struct StoreSetup {
  int32_t schema_group = 2;
  bool disable_synchronous = false;
};

// Makes and initializes a store on `path`; `*status` gets the start-up result.
std::shared_ptr<SqliteStoreImpl> OpenSweepStore(const std::string& path, const StoreSetup& setup,
                                                Status* status);

// One workload: the files it starts from, its transactions, and how to see each one.
class StoreWorkload {
 public:
  virtual ~StoreWorkload() = default;
  virtual std::string name() const = 0;
  // Transactions of the workload. With `opening_is_transaction`, transaction 0 is the store's
  // start-up itself (the migration workload).
  virtual int transaction_count() const = 0;
  virtual bool opening_is_transaction() const { return false; }
  // Writes the starting files at `path` (no faults are planned while it runs).
  virtual void Prepare(const std::string& path, const StoreSetup& setup) = 0;
  // Called before each run of the workload, to forget what an earlier run was answered.
  virtual void BeginRun() {}
  // Runs transaction `index` on the open store.
  virtual Reported Run(int index, SqliteStoreImpl* store) = 0;
  // The largest local id that this run's files hold or that the store answered in this run,
  // beyond the stable ids of the tables (a content entry's id, a counter range); 0 for none.
  // No later start may hand out an id at or below it.
  virtual int64_t LargestIdHandedOut() const { return 0; }
  // How transaction `index` looks in the store. `reopened` is false in the failing process.
  virtual Presence Inspect(int index, SqliteStoreImpl* store, const std::string& path,
                           bool reopened) = 0;
};

// The workloads of the sweep: item batches with parents and properties, the operation queue's
// persist and load, local-property writes, Reset, a team record update, the local counter
// recovered after its file was lost, the migration chain from version 80 (last).
std::vector<std::unique_ptr<StoreWorkload>> AllStoreWorkloads();

// Which calls a sweep fails, and how: every call of any kind in turn with the I/O error of its
// kind (once or sticky), or, for disk full, every write in turn with SQLITE_FULL until the
// store is reopened (space again), or, for a short write, every write in turn writing only
// the first half of its bytes before it answers SQLITE_FULL.
struct FaultPlan {
  FaultInjectingVfs::Operation operation = FaultInjectingVfs::Operation::kAny;
  int code = FaultInjectingVfs::kIoErrorOfKind;
  bool sticky = false;
  bool short_write = false;

  static FaultPlan Once() { return {}; }
  static FaultPlan Sticky() { return {FaultInjectingVfs::Operation::kAny,
                                      FaultInjectingVfs::kIoErrorOfKind, true}; }
  static FaultPlan DiskFull() { return {FaultInjectingVfs::Operation::kWrite, SQLITE_FULL, true}; }
  static FaultPlan ShortWrite() {
    return {FaultInjectingVfs::Operation::kWrite, SQLITE_FULL, false, true};
  }
  // "once", "sticky", "disk-full" or "short-write".
  const char* name() const;
};

// The result of one run of a workload with one fault plan.
struct FaultRun {
  int calls = 0;  // I/O calls of the failing phase (start-up, transactions, shutdown)
  std::vector<FaultInjectingVfs::Operation> call_kinds;
  int failures = 0;  // calls answered with the injected error
  std::vector<Reported> reported;
  std::vector<std::string> problems;  // empty when every check held
};

// Runs `workload` once from a copy of the files in `template_dir`, with call `fail_call` of
// the plan's operation failing as the plan says (none when 0), then reopens and checks.
FaultRun RunWithFault(StoreWorkload* workload, const StoreSetup& setup,
                      const TempDir& template_dir, FaultInjectingVfs* vfs, int fail_call,
                      const FaultPlan& plan);

// The calls a sampled sweep fails: the first and last call of every kind that occurs, then
// seeded random picks until `budget` calls are chosen (all of them when `budget` is 0 or at
// least their number); sorted, 1-based.
std::vector<int> SampleFaultCalls(const std::vector<FaultInjectingVfs::Operation>& kinds,
                                  int budget, uint64_t seed);

// Figures of one sweep of one workload in one schema group and mode.
struct SweepFigures {
  std::string workload;
  int32_t schema_group = 0;
  std::string plan;
  int calls = 0;  // calls of the plan's operation (of every kind for `kAny`)
  std::array<int, FaultInjectingVfs::kOperationCount> calls_by_kind{};
  int swept = 0;          // fault runs made
  int failing_runs = 0;   // runs where a check failed
  int committed = 0;      // transactions reported committed, over all runs
  int failed = 0;         // transactions reported failed, over all runs
  std::vector<std::string> problems;  // the first problems, with the call that caused them
};

// Prepares the workload once, counts its calls, and runs it with each of `sample_budget`
// sampled calls of the plan's operation (every one for 0) failing.
SweepFigures SweepWorkload(StoreWorkload* workload, const StoreSetup& setup,
                           const FaultPlan& plan, int sample_budget, uint64_t seed,
                           FaultInjectingVfs* vfs);

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_STORE_TESTS_STORE_FAULT_SWEEP_H_
