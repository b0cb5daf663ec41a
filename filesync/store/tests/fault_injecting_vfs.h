// A test SQLite VFS that wraps the default one and makes chosen file operations fail with
// chosen result codes (SQLITE_FULL, SQLITE_IOERR, SQLITE_CORRUPT, ...), so that tests can
// drive the database layer's failure paths. While an instance lives it is the default VFS
// of the process; only one instance may live at a time. Used from the test's thread.

#ifndef FILESYNC_STORE_TESTS_FAULT_INJECTING_VFS_H_
#define FILESYNC_STORE_TESTS_FAULT_INJECTING_VFS_H_

#include <sqlite3.h>

#include <atomic>
#include <string>

namespace vasko {
namespace testing {

class FaultInjectingVfs {
 public:
  enum class Operation { kRead = 0, kWrite = 1, kSync = 2 };

  FaultInjectingVfs();
  ~FaultInjectingVfs();
  FaultInjectingVfs(const FaultInjectingVfs&) = delete;
  FaultInjectingVfs& operator=(const FaultInjectingVfs&) = delete;

  // From now on, the `nth` call (1-based) of `operation` on a file whose name ends with
  // `name_suffix` answers `code` without touching the file; with `sticky` every later call
  // does too. One fault plan at a time; a new one replaces the old.
  void FailAt(Operation operation, int nth, int code, bool sticky = false,
              std::string name_suffix = "");
  // Lets every call through again.
  void Clear();
  // Calls of `operation` counted since the last FailAt or Clear.
  int calls(Operation operation) const { return calls_[static_cast<int>(operation)]; }
  // How many calls have been answered with the injected code.
  int failures() const { return failures_; }

  // Decides one call; used by the wrapped files.
  bool ShouldFail(Operation operation, const char* file_name, int* code);

 private:
  sqlite3_vfs vfs_;
  sqlite3_vfs* real_;
  bool armed_ = false;
  Operation operation_ = Operation::kWrite;
  int nth_ = 0;
  int code_ = SQLITE_OK;
  bool sticky_ = false;
  std::string name_suffix_;
  int calls_[3] = {0, 0, 0};
  int failures_ = 0;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_STORE_TESTS_FAULT_INJECTING_VFS_H_
