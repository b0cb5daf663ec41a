/*
 * Runs small WAL workloads through the wrapping SQLite VFS and compares what it counted and failed
 * with what SQLite reported. The wrapper is the process default while it lives, so a plain
 * sqlite3_open goes through it; each test constructs it before its connections, and reverse
 * destruction closes them first. A test sets a plan, runs statements, then reads the counters,
 * because a new plan or Clear restarts the call counts. One test calls the VFS methods directly to
 * see which bytes a failed write leaves behind.
 */
#include "filesync/store/tests/fault_injecting_vfs.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using testing::FaultInjectingVfs;
using Op = FaultInjectingVfs::Operation;

// A raw connection through the default VFS (the injecting one while it lives).
class Connection {
 public:
  // The result is kept instead of asserted because a test may want the open to fail. SQLite
  // normally hands back a handle even then, and the destructor must still close it.
  explicit Connection(const std::string& path) { open_code_ = sqlite3_open(path.c_str(), &db_); }
  ~Connection() { sqlite3_close_v2(db_); }
  int open_code() const { return open_code_; }
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  int ExtendedError() const { return sqlite3_extended_errcode(db_); }

 private:
  sqlite3* db_ = nullptr;
  int open_code_ = SQLITE_OK;
};

// The 9000-byte blob is larger than SQLite's default 4096-byte page, so one insert makes several
// page writes. A failed ASSERT here ends only this helper, not the calling test.
void WriteSomething(Connection* c) {
  ASSERT_EQ(c->Exec("PRAGMA journal_mode = WAL"), SQLITE_OK);
  ASSERT_EQ(c->Exec("CREATE TABLE IF NOT EXISTS t (x)"), SQLITE_OK);
  ASSERT_EQ(c->Exec("INSERT INTO t VALUES (randomblob(9000))"), SQLITE_OK);
}

TEST(FaultInjectingVfsTest, CountsEveryKindOfCallAWalWorkloadMakes) {
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  vfs.CountCalls();
  {
    // The block closes the connection before the counts are read: the last close of a WAL database
    // checkpoints it and removes the -wal file, and those calls belong to the workload.
    Connection c(dir.File("db"));
    WriteSomething(&c);
    ASSERT_EQ(c.Exec("SELECT COUNT(*) FROM t"), SQLITE_OK);
  }
  const std::vector<Op> kinds = vfs.call_kinds();
  std::set<Op> seen(kinds.begin(), kinds.end());
  for (Op kind : {Op::kOpen, Op::kRead, Op::kWrite, Op::kSync, Op::kFileSize, Op::kLock,
                  Op::kUnlock, Op::kAccess, Op::kShmMap, Op::kShmLock, Op::kDelete}) {
    EXPECT_EQ(seen.count(kind), 1u) << FaultInjectingVfs::OperationName(kind);
    EXPECT_GT(vfs.calls(kind), 0) << FaultInjectingVfs::OperationName(kind);
  }
  // kAny has a counter of its own, so it is checked against the sum over all 13 kinds, including
  // kTruncate and kCheckReservedLock, which the list above does not require.
  int total = 0;
  for (int kind = 0; kind < FaultInjectingVfs::kOperationCount; ++kind) {
    total += vfs.calls(static_cast<Op>(kind));
  }
  EXPECT_EQ(vfs.calls(Op::kAny), total);
  EXPECT_EQ(static_cast<int>(kinds.size()), total);
  EXPECT_EQ(vfs.failures(), 0);
}

// The n-th call of any kind fails once with the error of its kind, or sticks.
TEST(FaultInjectingVfsTest, FailsTheNthCallOfAnyKindOnceOrSticky) {
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  vfs.CountCalls();
  {
    Connection c(dir.File("counted"));
    WriteSomething(&c);
  }
  const std::vector<Op> kinds = vfs.call_kinds();
  ASSERT_GT(kinds.size(), 10u);
  for (bool sticky : {false, true}) {
    // The plan counts from 1 and the vector from 0: with 41 recorded calls nth is 20 and the
    // expected kind is kinds[19]. This holds only if the run repeats the counted one, hence an
    // empty directory and the same statements.
    const int nth = static_cast<int>(kinds.size()) / 2;
    testing::TempDir run_dir;
    vfs.FailAt(Op::kAny, nth, FaultInjectingVfs::kIoErrorOfKind, sticky);
    {
      Connection c(run_dir.File("counted"));
      if (c.open_code() == SQLITE_OK) {
        c.Exec("PRAGMA journal_mode = WAL");
        c.Exec("CREATE TABLE IF NOT EXISTS t (x)");
        c.Exec("INSERT INTO t VALUES (randomblob(9000))");
      }
    }
    ASSERT_GE(vfs.calls(Op::kAny), nth);
    EXPECT_EQ(vfs.first_failed_kind(), kinds[nth - 1]) << "sticky " << sticky;
    if (sticky) {
      // The nth call is itself a failure: with nth 20 and 25 calls in all, 6 fail.
      EXPECT_EQ(vfs.failures(), vfs.calls(Op::kAny) - nth + 1);
    } else {
      EXPECT_EQ(vfs.failures(), 1);
    }
  }
}

TEST(FaultInjectingVfsTest, FailsOneOperationWithTheGivenCode) {
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  Connection c(dir.File("db"));
  WriteSomething(&c);
  vfs.FailAt(Op::kWrite, 1, SQLITE_FULL, /*sticky=*/true);
  EXPECT_EQ(c.Exec("INSERT INTO t VALUES (randomblob(9000))"), SQLITE_FULL);
  EXPECT_GE(vfs.failures(), 1);
  EXPECT_EQ(vfs.first_failed_kind(), Op::kWrite);
  vfs.Clear();
  EXPECT_EQ(c.Exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_EQ(vfs.calls(Op::kShmMap), 0);  // a live connection keeps its map
}

// A torn write puts the first half of its bytes in the file before it fails; without
// tearing the failed write leaves the file as it was.
TEST(FaultInjectingVfsTest, TornWriteLeavesTheFirstHalfOfItsBytes) {
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  for (bool tear : {false, true}) {
    SCOPED_TRACE(tear ? "torn" : "whole or nothing");
    const std::string path = dir.File(tear ? "torn" : "kept");
    testing::WriteFileBytes(path, std::string(8, 'o'));
    sqlite3_vfs* injecting = sqlite3_vfs_find(nullptr);
    // SQLite leaves the storage of a file object to the caller, szOsFile bytes of it. The 64-bit
    // elements give the alignment and the extra one covers the division's remainder: 100 bytes
    // take 12 + 1 elements.
    std::vector<sqlite3_int64> storage(injecting->szOsFile / sizeof(sqlite3_int64) + 1);
    auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
    int flags = 0;
    ASSERT_EQ(injecting->xOpen(injecting, path.c_str(), file,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &flags),
              SQLITE_OK);
    vfs.FailAt(Op::kWrite, 1, SQLITE_FULL);
    vfs.TearFailedWrites(tear);
    EXPECT_EQ(file->pMethods->xWrite(file, "NNNNNNNN", 8, 0), SQLITE_FULL);
    vfs.Clear();
    file->pMethods->xClose(file);
    EXPECT_EQ(testing::ReadFileBytes(path), tear ? "NNNNoooo" : "oooooooo");
  }
}

TEST(FaultInjectingVfsTest, EachKindAnswersItsOwnIoError) {
  EXPECT_EQ(FaultInjectingVfs::IoErrorCode(Op::kRead), SQLITE_IOERR_READ);
  EXPECT_EQ(FaultInjectingVfs::IoErrorCode(Op::kSync), SQLITE_IOERR_FSYNC);
  EXPECT_EQ(FaultInjectingVfs::IoErrorCode(Op::kOpen), SQLITE_CANTOPEN);
  EXPECT_EQ(FaultInjectingVfs::IoErrorCode(Op::kShmMap), SQLITE_IOERR_SHMMAP);
  EXPECT_EQ(FaultInjectingVfs::IoErrorCode(Op::kDelete), SQLITE_IOERR_DELETE);
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  vfs.FailAt(Op::kOpen, 1, FaultInjectingVfs::kIoErrorOfKind);
  Connection c(dir.File("db"));
  EXPECT_EQ(c.open_code(), SQLITE_CANTOPEN);
  EXPECT_EQ(vfs.failures(), 1);
}

// Only the files whose name ends with the suffix are counted and failed.
TEST(FaultInjectingVfsTest, NameSuffixNarrowsThePlan) {
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  Connection a(dir.File("a"));
  Connection b(dir.File("b"));
  WriteSomething(&a);
  WriteSomething(&b);
  // The leading slash ties the suffix to the whole file name. In WAL mode an insert writes to the
  // -wal file, so the plan sees the writes of b and none of a.
  vfs.FailAt(Op::kWrite, 1, SQLITE_IOERR_WRITE, /*sticky=*/true, "/b-wal");
  EXPECT_EQ(a.Exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_EQ(vfs.calls(Op::kWrite), 0);
  EXPECT_NE(b.Exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
  EXPECT_EQ(vfs.calls(Op::kWrite), vfs.failures());
}

// Connections on two threads count through it at once (a store and its clone do).
TEST(FaultInjectingVfsTest, CountsCallsOfConnectionsOnSeveralThreads) {
  testing::TempDir dir;
  FaultInjectingVfs vfs;
  vfs.CountCalls();
  std::vector<std::thread> threads;
  for (const char* name : {"a", "b"}) {
    // The name is captured by value because the loop variable moves on while the thread runs; the
    // directory can be a reference since the threads are joined before it goes.
    threads.emplace_back([&dir, name] {
      Connection c(dir.File(name));
      ASSERT_EQ(c.Exec("PRAGMA journal_mode = WAL"), SQLITE_OK);
      ASSERT_EQ(c.Exec("CREATE TABLE t (x)"), SQLITE_OK);
      for (int i = 0; i < 50; ++i) ASSERT_EQ(c.Exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(static_cast<int>(vfs.call_kinds().size()), vfs.calls(Op::kAny));
  // Two threads with 50 autocommitted inserts each make 100 transactions, and each of them has to
  // append to a WAL.
  EXPECT_GT(vfs.calls(Op::kWrite), 100);
}

}  // namespace
}  // namespace vasko
