// A test SQLite VFS that wraps the default one, counts every I/O call a workload makes (open,
// read, write, truncate, sync, file size, the file locks, delete, access and the shared-memory
// index) and makes a chosen call fail with a chosen result code (SQLITE_FULL, SQLITE_IOERR_*,
// SQLITE_CORRUPT, ...), so that tests can drive the database layer's failure paths.
//
// Two kinds of plan: the n-th call of one operation, or the n-th call of any operation
// (`Operation::kAny`), which is how a fault sweep fails every call of a workload in turn. Both
// can fail once or stick, failing every later call of the same plan too.
//
// While an instance lives it is the default VFS of the process; only one instance may live at a
// time. Connections on several threads may use it at once: the counts and the plan are kept
// under one mutex.

#ifndef FILESYNC_STORE_TESTS_FAULT_INJECTING_VFS_H_
#define FILESYNC_STORE_TESTS_FAULT_INJECTING_VFS_H_

#include <sqlite3.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vasko {
namespace testing {

class FaultInjectingVfs {
 public:
  // The counted calls. The first three keep their values; `kAny` stands for all of them.
  enum class Operation {
    kRead = 0,
    kWrite = 1,
    kSync = 2,
    kOpen = 3,
    kTruncate = 4,
    kFileSize = 5,
    kLock = 6,
    kUnlock = 7,
    kCheckReservedLock = 8,
    kDelete = 9,
    kAccess = 10,
    kShmMap = 11,
    kShmLock = 12,
    kAny = 13,
  };
  static constexpr int kOperationCount = 13;  // the kinds before `kAny`
  // As the `code` of a plan: answer each call with the I/O error of its own kind
  // (`IoErrorCode`).
  static constexpr int kIoErrorOfKind = -1;

  // "read", "write", ..., "any".
  static const char* OperationName(Operation operation);
  // The result a real failure of `operation` gives: SQLITE_IOERR_READ for a read,
  // SQLITE_CANTOPEN for an open, SQLITE_IOERR_SHMMAP for a shared-memory map, and so on.
  static int IoErrorCode(Operation operation);

  FaultInjectingVfs();
  ~FaultInjectingVfs();
  FaultInjectingVfs(const FaultInjectingVfs&) = delete;
  FaultInjectingVfs& operator=(const FaultInjectingVfs&) = delete;

  // From now on, the `nth` call (1-based) of `operation` (of any kind for `kAny`) on a file
  // whose name ends with `name_suffix` answers `code` without touching the file; with `sticky`
  // every later such call does too. One fault plan at a time; a new one replaces the old and
  // restarts the counts.
  void FailAt(Operation operation, int nth, int code, bool sticky = false,
              std::string name_suffix = "");
  // Counts calls (of files whose name ends with `name_suffix`) and fails none.
  void CountCalls(std::string name_suffix = "");
  // With `tear` true, a write that the plan fails first writes the first half of its bytes
  // through, as a write cut short by a full disk or a lost device does. Off again at Clear.
  void TearFailedWrites(bool tear);
  // Lets every call through again and restarts the counts of calls (not of failures).
  void Clear();
  // Called with the 1-based number and the kind of every counted call, before the call runs
  // (a kill test stops the process there). Empty for none.
  void set_call_observer(std::function<void(int, Operation)> observer);

  // Calls of `operation` (of every kind for `kAny`) counted since the last plan or Clear.
  int calls(Operation operation) const;
  // The kind of every counted call since the last plan or Clear, in order.
  std::vector<Operation> call_kinds() const;
  // How many calls have been answered with the injected code.
  int failures() const;
  // The kind of the first call that failed; `kAny` while none has.
  Operation first_failed_kind() const;

  // Decides one call; used by the wrapped files and the VFS entry points. `*code` is set only
  // when the answer is true.
  bool ShouldFail(Operation operation, const char* file_name, int* code);
  bool tears_failed_writes() const;

 private:
  void ResetCounts();

  mutable std::mutex mutex_;
  sqlite3_vfs vfs_;
  sqlite3_vfs* real_;
  bool armed_ = false;
  Operation operation_ = Operation::kWrite;
  int nth_ = 0;
  int code_ = SQLITE_OK;
  bool sticky_ = false;
  bool tear_ = false;
  std::string name_suffix_;
  std::array<int, kOperationCount> calls_{};
  std::vector<Operation> call_kinds_;
  int any_calls_ = 0;
  int failures_ = 0;
  Operation first_failed_kind_ = Operation::kAny;
  std::function<void(int, Operation)> observer_;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_STORE_TESTS_FAULT_INJECTING_VFS_H_
