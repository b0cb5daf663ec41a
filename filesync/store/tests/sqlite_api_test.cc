/*
 * Drives the SQLite wrapper against real database files and checks the returned Status together
 * with its side effects: callbacks, log lines, the open state and files on disk. Most tests open a
 * connection through the fixture, which counts disk-full and corruption callbacks and captures the
 * log. Where a result must have reached the file, a separate RawDb connection reads it back, so
 * the wrapper's own state can't hide a missing commit. Recovery spans two openings: an indicator
 * file, named by appending "_is_corrupted" to the database path, is left by one connection or
 * written by the test, and the next Initialize acts on it.
 */
#include "filesync/store/client/common/sqlite_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FaultInjectingVfs;
using testing::RawDb;
using testing::TempDir;

// Member order matters: path_ is initialised from dir_ and must stay below it, and vfs_ comes
// first so that it is destroyed last. The callbacks given to a database capture the fixture, so no
// database may outlive it; the tests keep theirs in locals, which end before the fixture does.
class SqliteDatabaseTest : public ::testing::Test {
 protected:
  // Runs after the test body, so databases held in its locals are already closed and what they
  // logged while closing is printed too. A passing test prints nothing.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& line : log_->lines()) std::cerr << "log: " << line.text << "\n";
  }

  // Passes callbacks that count into the fixture. A failed Initialize is recorded with EXPECT
  // because ASSERT can't be used in a function that returns a value, so the caller gets the object
  // even then.
  std::unique_ptr<SqliteDatabase> Open(SqliteDatabaseOptions options = {}) {
    auto db = std::make_unique<SqliteDatabase>(
        path_, options, [this] { ++disk_full_calls_; }, [this] { ++corruption_calls_; },
        nullptr);
    EXPECT_EQ(db->Initialize(nullptr), Status::SUCCESS);
    return db;
  }

  // The rows cover the edge cases of the column readers: a NULL blob, a blob with a zero byte, a
  // NULL name and an empty blob. They take ids 1 to 3, so rows inserted later without an id start
  // at 4, which is why other tests filter on id > 3. UNIQUE on name supplies the constraint to
  // violate. A failing ASSERT leaves only this helper, not the calling test.
  void MakeTable(SqliteDatabase* db) {
    ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, "
                               "data BLOB)"),
              Status::SUCCESS);
    ASSERT_EQ(db->ExecuteQuery("INSERT INTO t VALUES (1, 'a', NULL), (2, 'b', x'00ff'), "
                               "(3, NULL, x'')"),
              Status::SUCCESS);
  }

  FaultInjectingVfs vfs_;  // the default VFS of every connection of the test
  TempDir dir_;
  std::string path_ = dir_.File("db");
  // Both counters stay at 0 for a connection that was given nullptr in place of the callback.
  int disk_full_calls_ = 0;
  int corruption_calls_ = 0;
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
};

// --- Result-code mapping -----------------------------------------------------------------

TEST(SqliteStatusMappingTest, PlainMappingTable) {
  struct Case {
    int code;
    Status status;
  };
  // Primary codes are matched as whole numbers. An extended code isn't reduced to its primary one:
  // SQLITE_CONSTRAINT gives INVALID_ARGUMENT, while SQLITE_CONSTRAINT_UNIQUE, which holds the same
  // value in its low byte, falls through to the unknown error just as 99 does.
  const Case cases[] = {
      {SQLITE_OK, Status::SUCCESS},
      {SQLITE_ROW, Status::SUCCESS},
      {SQLITE_DONE, Status::SUCCESS},
      {SQLITE_ABORT, Status::DATABASE_OPERATION_INTERRUPTED},
      {SQLITE_INTERRUPT, Status::DATABASE_OPERATION_INTERRUPTED},
      {SQLITE_BUSY, Status::TEMPORARILY_UNAVAILABLE},
      {SQLITE_LOCKED, Status::TEMPORARILY_UNAVAILABLE},
      {SQLITE_PROTOCOL, Status::TEMPORARILY_UNAVAILABLE},
      {SQLITE_NOMEM, Status::DATABASE_MEMORY_ERROR},
      {SQLITE_TOOBIG, Status::DATABASE_MEMORY_ERROR},
      {SQLITE_NOLFS, Status::DATABASE_MEMORY_ERROR},
      {SQLITE_FULL, Status::DATABASE_MEMORY_ERROR},
      {SQLITE_READONLY, Status::DATABASE_IO_ERROR},
      {SQLITE_IOERR, Status::DATABASE_IO_ERROR},
      {SQLITE_CANTOPEN, Status::DATABASE_IO_ERROR},
      {SQLITE_CORRUPT, Status::DATABASE_CORRUPT},
      {SQLITE_SCHEMA, Status::DATABASE_CORRUPT},
      {SQLITE_NOTADB, Status::DATABASE_CORRUPT},
      {SQLITE_CONSTRAINT, Status::INVALID_ARGUMENT},
      {SQLITE_MISMATCH, Status::INVALID_ARGUMENT},
      {SQLITE_RANGE, Status::INVALID_ARGUMENT},
      {SQLITE_ERROR, Status::SQLITE_UNKNOWN_ERROR},
      {SQLITE_MISUSE, Status::SQLITE_UNKNOWN_ERROR},
      {SQLITE_CONSTRAINT_UNIQUE, Status::SQLITE_UNKNOWN_ERROR},  // extended codes
      {99, Status::SQLITE_UNKNOWN_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SqliteDatabase::PlainSqliteStatus(c.code), c.status) << c.code;
  }
}

// Unlike PlainSqliteStatus, the member function acts on the code it maps. The file is intact here,
// so the code alone makes it write the indicator, call the owner and close the connection.
TEST_F(SqliteDatabaseTest, CorruptCodeCreatesIndicatorAndCallsOwner) {
  auto db = Open();
  EXPECT_EQ(db->SqliteStatusToVaskoStatus(SQLITE_CORRUPT), Status::DATABASE_CORRUPT);
  EXPECT_TRUE(testing::FileExists(path_ + "_is_corrupted"));
  EXPECT_EQ(corruption_calls_, 1);
  EXPECT_FALSE(db->is_open());
  // The corruption is told by the return value; the status left behind is the one that a database
  // which was never opened also gives to its statements.
  EXPECT_EQ(db->last_status(), Status::SQLITE_UNKNOWN_ERROR);
}

// The same DATABASE_CORRUPT status comes back as for SQLITE_CORRUPT, but without side effects. A
// caller therefore can't conclude from the status alone that the connection is closed; is_open()
// tells.
TEST_F(SqliteDatabaseTest, SchemaCodeIsCorruptWithoutIndicator) {
  auto db = Open();
  EXPECT_EQ(db->SqliteStatusToVaskoStatus(SQLITE_SCHEMA), Status::DATABASE_CORRUPT);
  EXPECT_FALSE(testing::FileExists(path_ + "_is_corrupted"));
  EXPECT_TRUE(db->is_open());
  EXPECT_EQ(corruption_calls_, 0);
}

// The reason for the closing is remembered: statements created afterwards report the memory error,
// not the unknown error of a database that was never opened.
TEST_F(SqliteDatabaseTest, DiskFullClosesAndLaterStatementsFail) {
  auto db = Open();
  EXPECT_EQ(db->SqliteStatusToVaskoStatus(SQLITE_FULL), Status::DATABASE_MEMORY_ERROR);
  EXPECT_EQ(disk_full_calls_, 1);
  EXPECT_FALSE(db->is_open());
  SelectStatement select = db->CreateSelectStatement("SELECT 1");
  EXPECT_EQ(select.status(), Status::DATABASE_MEMORY_ERROR);
  EXPECT_EQ(select.Execute().status(), Status::DATABASE_MEMORY_ERROR);
}

// --- Opening and configuring -------------------------------------------------------------

TEST_F(SqliteDatabaseTest, OpensInWriteAheadModeWithForeignKeys) {
  auto db = Open();
  SelectStatement mode = db->CreateSelectStatement("PRAGMA journal_mode");
  // The temporary SelectResult lives until the end of the full expression, so the row is still
  // valid when it is read. Keeping the iterator for a later line would need a named result and
  // statement.
  EXPECT_EQ(mode.Execute().begin()->GetString(0), "wal");
  SelectStatement keys = db->CreateSelectStatement("PRAGMA foreign_keys");
  EXPECT_EQ(keys.Execute().begin()->GetInt(0), 1);
  SelectStatement sync = db->CreateSelectStatement("PRAGMA synchronous");
  // Excludes only 0, which is OFF; the other synchronous levels are accepted.
  EXPECT_NE(sync.Execute().begin()->GetInt(0), 0);
}

TEST_F(SqliteDatabaseTest, DisableSynchronousOption) {
  SqliteDatabaseOptions options;
  options.disable_synchronous = true;
  auto db = Open(options);
  SelectStatement sync = db->CreateSelectStatement("PRAGMA synchronous");
  EXPECT_EQ(sync.Execute().begin()->GetInt(0), 0);
}

TEST_F(SqliteDatabaseTest, SqliteErrorLogOption) {
  SqliteDatabaseOptions options;
  options.enable_sqlite_logging = true;
  auto db = Open(options);
  // The returned statement is dropped at once, since preparing it is enough to produce the log
  // line. The 1 in that line is SQLITE_ERROR.
  db->CreateSelectStatement("SELECT * FROM no_such_table");
  // SQLite reports the failed preparation through its error log, at info level.
  EXPECT_TRUE(log_->Contains("(1) no such table: no_such_table"));
}

// SQLite can't switch an in-memory database to write-ahead logging. Initialize must accept that
// and log nothing about it.
TEST_F(SqliteDatabaseTest, InMemoryDatabaseIsAccepted) {
  SqliteDatabase db(":memory:", {}, nullptr, nullptr, nullptr);
  EXPECT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  EXPECT_FALSE(log_->Contains("write ahead logging"));
}

TEST_F(SqliteDatabaseTest, UnopenablePathFails) {
  // SQLite creates a missing database file but not missing directories, so the open itself fails.
  SqliteDatabase db(dir_.File("missing/dir/db"), {}, nullptr, nullptr, nullptr);
  EXPECT_EQ(db.Initialize(nullptr), Status::DATABASE_IO_ERROR);
  EXPECT_TRUE(log_->Contains("Failed to open db path: "));
  EXPECT_FALSE(db.is_open());
}

// --- Statements and the statement cache --------------------------------------------------

TEST_F(SqliteDatabaseTest, StatementsWithOneTextRunIndependentlyAndAreReused) {
  auto db = Open();
  MakeTable(db.get());
  const std::string sql = "SELECT id FROM t ORDER BY id";
  {
    // One prepared statement can hold only one position, so while the first is lent out the second
    // request for the same text has to get a prepared statement of its own.
    SelectStatement first = db->CreateSelectStatement(sql);
    SelectStatement second = db->CreateSelectStatement(sql);
    SelectResult a = first.Execute();
    SelectResult b = second.Execute();
    auto ia = a.begin();
    auto ib = b.begin();
    // Moves only the first walk on: it reads id 2 while the second still stands on id 1.
    ++ia;
    EXPECT_EQ(ia->GetInt(0), 2);
    EXPECT_EQ(ib->GetInt(0), 1);
  }
  // The count covers idle statements only. Both went back at the end of the scope, giving 2, and
  // lending them out again below brings it to 0.
  EXPECT_EQ(db->CachedStatementCount(sql), 2u);
  SelectStatement third = db->CreateSelectStatement(sql);
  SelectStatement fourth = db->CreateSelectStatement(sql);
  EXPECT_EQ(db->CachedStatementCount(sql), 0u);
  // One of the reused handles had been left on its second row, so reading id 1 from both shows
  // that a statement starts from the beginning when it is used again.
  EXPECT_EQ(third.Execute().begin()->GetInt(0), 1);
  EXPECT_EQ(fourth.Execute().begin()->GetInt(0), 1);
}

// A text passed by address is found again by that address only while the slot found there
// still holds the same text: a buffer whose text changes gets its new text's statement, also
// once the slot it found has been evicted. A statement keeps its text through a move.
TEST_F(SqliteDatabaseTest, TextsPassedByAddressAreCheckedAgainstTheirSlot) {
  auto db = Open();
  char buffer[32];
  // Writes every text into the same buffer, so the address stays equal while the content changes.
  // The cast passes a plain const char* instead of the array. The integer is read out before the
  // result and the statement end; -1 stands for no row.
  const auto run = [&](const char* text) {
    std::snprintf(buffer, sizeof buffer, "%s", text);
    SelectStatement statement = db->CreateSelectStatement(static_cast<const char*>(buffer));
    EXPECT_EQ(statement.sql(), text);
    SelectResult result = statement.Execute();
    return result.empty() ? -1 : result.begin()->GetInt(0);
  };
  EXPECT_EQ(run("SELECT 1"), 1);
  EXPECT_EQ(run("SELECT 2"), 2);
  EXPECT_EQ(run("SELECT 1"), 1);
  // Three runs leave two idle statements, one for each text, because the third run took up the
  // statement of the first again.
  EXPECT_EQ(db->CachedStatementCount("SELECT 1"), 1u);
  EXPECT_EQ(db->CachedStatementCount("SELECT 2"), 1u);
  // Numbering starts at 10 so that none of these texts equals one that is run through the buffer.
  // Five more than the limit is enough to push out both earlier texts.
  for (size_t i = 0; i < SqliteDatabase::kMaxCachedStatements + 5; ++i) {
    SelectStatement s = db->CreateSelectStatement("SELECT " + std::to_string(i + 10));
    ASSERT_EQ(s.Execute().begin()->GetInt(0), static_cast<int>(i + 10));
  }
  EXPECT_EQ(db->CachedStatementCount("SELECT 1"), 0u);
  // The buffer last held "SELECT 1", whose statement is now evicted. First a new text and then the
  // evicted one go through that same address, and each must get its own statement.
  EXPECT_EQ(run("SELECT 3"), 3);
  EXPECT_EQ(run("SELECT 1"), 1);

  // The temporary string is gone after this line, so sql() must not refer to the caller's memory.
  SelectStatement owned = db->CreateSelectStatement(std::string("SELECT 4"));
  SelectStatement moved = std::move(owned);
  EXPECT_EQ(moved.sql(), "SELECT 4");
  // A moved-from statement has an empty text, and it can be assigned to again, as the next step
  // does.
  EXPECT_EQ(owned.sql(), "");
  owned = std::move(moved);
  EXPECT_EQ(owned.sql(), "SELECT 4");
  EXPECT_EQ(owned.Execute().begin()->GetInt(0), 4);
}

// Each statement goes back to the cache at the end of its loop pass, so the cache reaches its
// limit and 20 further texts force evictions. "SELECT 0" is the oldest of them and must be gone.
TEST_F(SqliteDatabaseTest, StatementCacheIsBounded) {
  auto db = Open();
  for (size_t i = 0; i < SqliteDatabase::kMaxCachedStatements + 20; ++i) {
    SelectStatement s = db->CreateSelectStatement("SELECT " + std::to_string(i));
    EXPECT_EQ(s.Execute().begin()->GetInt(0), static_cast<int>(i));
  }
  EXPECT_EQ(db->CachedStatementCount(), SqliteDatabase::kMaxCachedStatements);
  // The most recent texts are the ones kept.
  EXPECT_EQ(db->CachedStatementCount("SELECT " + std::to_string(
                                         SqliteDatabase::kMaxCachedStatements + 19)),
            1u);
  EXPECT_EQ(db->CachedStatementCount("SELECT 0"), 0u);
}

// A statement hands its prepared form back to the cache entry it was lent from. The entry
// must outlive the eviction of its text's last idle statement while another one is lent.
TEST_F(SqliteDatabaseTest, LentStatementReturnsAfterItsTextWasEvicted) {
  auto db = Open();
  const std::string sql = "SELECT 'kept'";
  // Stays lent through the whole loop. The idle statement made next is therefore a second one for
  // the same text, and it is the only one that eviction can remove.
  SelectStatement lent = db->CreateSelectStatement(sql);
  { SelectStatement idle = db->CreateSelectStatement(sql); }
  EXPECT_EQ(db->CachedStatementCount(sql), 1u);
  for (size_t i = 0; i < SqliteDatabase::kMaxCachedStatements + 5; ++i) {
    SelectStatement s = db->CreateSelectStatement("SELECT " + std::to_string(i));
    ASSERT_EQ(s.Execute().begin()->GetInt(0), static_cast<int>(i));
  }
  EXPECT_EQ(db->CachedStatementCount(sql), 0u);
  EXPECT_EQ(lent.Execute().begin()->GetString(0), "kept");
  // The right-hand side is created first; the assignment then releases the handle that lent held
  // before.
  lent = db->CreateSelectStatement("SELECT 1");  // gives the first one back
  EXPECT_EQ(db->CachedStatementCount(sql), 1u);
  // The cache was full already, so taking the returned statement in has to push out another idle
  // one: the total stays at the limit and does not rise by one.
  EXPECT_EQ(db->CachedStatementCount(), SqliteDatabase::kMaxCachedStatements);
  SelectStatement again = db->CreateSelectStatement(sql);
  EXPECT_EQ(db->CachedStatementCount(sql), 0u);
  EXPECT_EQ(again.Execute().begin()->GetString(0), "kept");
}

// Checks that NULL columns read as empty values: row 3 has a NULL name and row 1 a NULL blob, and
// both come back as "". Only IsNull can tell NULL from an empty text or blob.
TEST_F(SqliteDatabaseTest, RowWalkAndColumnReaders) {
  auto db = Open();
  MakeTable(db.get());
  SelectStatement s = db->CreateSelectStatement("SELECT id, name, data FROM t ORDER BY id");
  SelectResult result = s.Execute();
  ASSERT_EQ(result.status(), Status::SUCCESS);
  std::vector<int> indices;
  std::vector<std::string> names;
  std::vector<std::string> blobs;
  for (auto it = result.begin(); it != result.end(); ++it) {
    indices.push_back(it.index());
    names.push_back(it->GetString(1));
    // Copies the bytes into an owning string before the walk steps on, because SQLite's column
    // memory lasts only until the next step.
    blobs.emplace_back(it->GetBlob(2));
  }
  EXPECT_THAT(indices, ElementsAre(0, 1, 2));
  EXPECT_THAT(names, ElementsAre("a", "b", ""));
  // The length is given explicitly since the blob 00ff begins with a zero byte; built from a plain
  // literal the string would be empty.
  EXPECT_THAT(blobs, ElementsAre("", std::string("\0\xff", 2), ""));
  EXPECT_EQ(result.status(), Status::SUCCESS);
}

// Finding no row is a success with an empty result, not an error, so callers have to test empty()
// before they read from begin().
TEST_F(SqliteDatabaseTest, SelectWithoutRowsIsEmpty) {
  auto db = Open();
  MakeTable(db.get());
  SelectStatement s = db->CreateSelectStatement("SELECT id FROM t WHERE id > 100");
  SelectResult result = s.Execute();
  EXPECT_EQ(result.status(), Status::SUCCESS);
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(result.begin() == result.end());
}

TEST_F(SqliteDatabaseTest, ErrorInTheMiddleOfAWalkIsKept) {
  auto db = Open();
  MakeTable(db.get());
  // The second row has a NULL subject: regexp() fails on it.
  SelectStatement s = db->CreateSelectStatement(
      "SELECT regexp('a', CASE WHEN id = 2 THEN NULL ELSE 'a' END) FROM t ORDER BY id");
  // Execute steps to the first row, which is fine here; the failing second row is not evaluated
  // until the iterator advances.
  SelectResult result = s.Execute();
  ASSERT_EQ(result.status(), Status::SUCCESS);
  int rows = 0;
  // An error ends the walk just as the last row would: the loop stops after one of three rows.
  // Only the status read after the loop shows that the rows are incomplete, and the statement
  // takes the error over as well.
  for (auto it = result.begin(); it != result.end(); ++it) ++rows;
  EXPECT_EQ(rows, 1);
  EXPECT_TRUE(StatusIsError(result.status()));
  EXPECT_EQ(s.status(), Status::SQLITE_UNKNOWN_ERROR);
  EXPECT_TRUE(log_->Contains("Error while stepping statement."));
}

// Initialize is not called here. Creating a statement still returns an object, which carries the
// failure and gives an empty result with the same status, so a caller may check once at the end.
TEST_F(SqliteDatabaseTest, ClosedDatabaseLendsFailedStatements) {
  SqliteDatabase db(path_, {}, nullptr, nullptr, nullptr);
  SelectStatement s = db.CreateSelectStatement("SELECT 1");
  EXPECT_EQ(s.status(), Status::SQLITE_UNKNOWN_ERROR);
  SelectResult result = s.Execute();
  EXPECT_EQ(result.status(), Status::SQLITE_UNKNOWN_ERROR);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(db.ExecuteQuery("SELECT 1"), Status::SQLITE_UNKNOWN_ERROR);
}

TEST_F(SqliteDatabaseTest, PreparationFailureIsLogged) {
  auto db = Open();
  // The second argument is the caller's context, which goes to the log along with the failed query
  // text.
  UpdateStatement s = db->CreateUpdateStatement("INSERT INTO nowhere VALUES (1)", "context");
  EXPECT_EQ(s.status(), Status::SQLITE_UNKNOWN_ERROR);
  EXPECT_FALSE(s.Execute());
  EXPECT_TRUE(log_->Contains("Failed to prepare query: INSERT INTO nowhere VALUES (1)."));
  EXPECT_TRUE(log_->Contains("context"));
}

TEST_F(SqliteDatabaseTest, UniqueViolationIsInvalidArgument) {
  auto db = Open();
  MakeTable(db.get());
  UpdateStatement s = db->CreateUpdateStatement("INSERT INTO t (name) VALUES (?)");
  // The name 'a' is already in row 1. Parameter positions count from 1, and the bind itself
  // succeeds; the conflict appears only when the statement runs.
  ASSERT_TRUE(s.BindTextParam("a", 1));
  EXPECT_FALSE(s.Execute());
  EXPECT_EQ(s.status(), Status::INVALID_ARGUMENT);
}

TEST_F(SqliteDatabaseTest, FailedBindReleasesTheStatement) {
  auto db = Open();
  MakeTable(db.get());
  const std::string sql = "SELECT id FROM t WHERE name = :name";
  SelectStatement s = db->CreateSelectStatement(sql);
  EXPECT_EQ(s.GetParamIndex(":name"), 1);
  // Positions start at 1, so 0 means not found. Passing that 0 on to a bind, as happens below, is
  // refused by SQLite as out of range and becomes INVALID_ARGUMENT.
  EXPECT_EQ(s.GetParamIndex(":other"), 0);
  EXPECT_TRUE(log_->Contains("Could not find index for param: :other"));
  EXPECT_FALSE(s.BindTextParam("a", 0));
  EXPECT_EQ(s.status(), Status::INVALID_ARGUMENT);
  EXPECT_FALSE(s.has_handle());
  // The handle goes back to the cache at the failed bind, not at the end of the statement's scope.
  // What remains keeps its error and can't run a half-bound query.
  EXPECT_EQ(db->CachedStatementCount(sql), 1u);
  EXPECT_EQ(s.Execute().status(), Status::INVALID_ARGUMENT);
}

TEST_F(SqliteDatabaseTest, BindsOfEveryKind) {
  auto db = Open();
  // The columns have no declared type, so SQLite stores each value with the type it was bound
  // with.
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE v (a, b, c, d, e)"), Status::SUCCESS);
  UpdateStatement insert = db->CreateUpdateStatement("INSERT INTO v VALUES (?,?,?,?,?)");
  // Three bytes with a zero in the middle. The query below casts to BLOB before taking the length,
  // because length() of a text stops at the first zero byte; the result must be 3, not 1.
  ASSERT_TRUE(insert.BindTextParam(std::string("x\0y", 3), 1));
  // An empty blob must arrive as a blob of length zero and not as NULL, which typeof() tells
  // apart.
  ASSERT_TRUE(insert.BindBlobParam("", 2));
  ASSERT_TRUE(insert.BindIntParam(-7, 3));
  // 2 to the power of 40 is 1099511627776, which a 32-bit bind would cut off.
  ASSERT_TRUE(insert.BindInt64Param(int64_t{1} << 40, 4));
  ASSERT_TRUE(insert.BindBoolParam(true, 5));
  ASSERT_TRUE(insert.Execute());
  RawDb raw(path_);
  EXPECT_THAT(raw.Rows("SELECT length(CAST(a AS BLOB)), typeof(b), c, d, e FROM v"),
              ElementsAre("3|blob|-7|1099511627776|1"));
}

TEST_F(SqliteDatabaseTest, MovedStatementKeepsItsHandleAndSourceIsEmpty) {
  auto db = Open();
  SelectStatement a = db->CreateSelectStatement("SELECT 5");
  SelectStatement b = std::move(a);
  // The source of a move reports an API error, so using it by mistake shows up as a failure.
  EXPECT_EQ(a.status(), Status::SQLITE_API_ERROR);
  EXPECT_FALSE(a.has_handle());
  EXPECT_EQ(b.Execute().begin()->GetInt(0), 5);
  SelectStatement c = db->CreateSelectStatement("SELECT 6");
  // Move assignment must first give back what the target held: the statement for "SELECT 6"
  // becomes idle in the cache.
  c = std::move(b);
  EXPECT_EQ(db->CachedStatementCount("SELECT 6"), 1u);
}

TEST_F(SqliteDatabaseTest, CloseWithStatementsStillLentOut) {
  auto db = Open();
  MakeTable(db.get());
  SelectStatement s = db->CreateSelectStatement("SELECT id FROM t");
  SelectResult result = s.Execute();
  ASSERT_FALSE(result.empty());
  // The statement is still lent out and stands on a row at this point; Close has to cope with that
  // and leave the database closed.
  db->Close();
  EXPECT_FALSE(db->is_open());
  // The statement ends after its connection closed: it is finalized, not cached.
  s = db->CreateSelectStatement("SELECT 1");
  EXPECT_EQ(db->CachedStatementCount(), 0u);
  // The same object can be opened again after Close, once the old statement is gone.
  EXPECT_EQ(db->Initialize(nullptr), Status::SUCCESS);
}

TEST_F(SqliteDatabaseTest, CallsFromAnotherThreadAreReported) {
  auto db = Open();
  // The join makes sure that the call has finished before the log is examined. The captured log
  // line is what counts, so the returned status is ignored.
  std::thread([&] { db->ExecuteQuery("SELECT 1"); }).join();
  EXPECT_TRUE(log_->Contains("Current thread-ID:"));
}

// --- Transactions ------------------------------------------------------------------------

TEST_F(SqliteDatabaseTest, TransactionCommitAndRollback) {
  // Each block ends its transaction in a different way, and only the two committed rows may
  // remain. Rolled-back rows free their id: 'c' gets 4, while 'd', 'e' and 'f' each get 5 in turn.
  auto db = Open();
  MakeTable(db.get());
  {
    Transaction t = db->StartTransaction();
    ASSERT_EQ(t.status(), Status::SUCCESS);
    db->ExecuteQuery("INSERT INTO t (name) VALUES ('c')");
    EXPECT_TRUE(t.Commit());
  }
  {
    Transaction t = db->StartTransaction();
    db->ExecuteQuery("INSERT INTO t (name) VALUES ('d')");
    EXPECT_TRUE(t.Rollback());
  }
  {
    Transaction t = db->StartTransaction();
    db->ExecuteQuery("INSERT INTO t (name) VALUES ('e')");
    // Ends open: rolled back.
  }
  {
    Transaction t = db->StartTransaction();
    // The emptied source also goes out of scope at the end of this block. It must hold nothing to
    // end, and the commit has to work through the new owner.
    Transaction moved = std::move(t);
    db->ExecuteQuery("INSERT INTO t (name) VALUES ('f')");
    EXPECT_TRUE(moved.Commit());
  }
  RawDb raw(path_);
  EXPECT_THAT(raw.Rows("SELECT name FROM t WHERE id > 3 ORDER BY id"), ElementsAre("c", "f"));
  EXPECT_FALSE(db->InTransaction());
}

TEST_F(SqliteDatabaseTest, EndedTransactionRunsNoMoreSql) {
  auto db = Open();
  struct Case {
    bool commit_first;
    bool commit_second;
  };
  // Two successful endings in a row, a rollback after a commit and a commit after a rollback:
  // whichever comes second returns false and replaces the status with "not started".
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    Transaction t = db->StartTransaction();
    EXPECT_TRUE(c.commit_first ? t.Commit() : t.Rollback());
    EXPECT_FALSE(c.commit_second ? t.Commit() : t.Rollback());
    EXPECT_EQ(t.status(), Status::SQLITE_TRANSACTION_NOT_STARTED);
    EXPECT_FALSE(db->InTransaction());
  }
  // An ended transaction leaves a later one on the same connection alone.
  Transaction ended = db->StartTransaction();
  EXPECT_TRUE(ended.Commit());
  Transaction later = db->StartTransaction();
  // If the ended object still sent its SQL, this COMMIT would end the later transaction, which
  // runs on the same connection.
  EXPECT_FALSE(ended.Commit());
  EXPECT_FALSE(ended.Rollback());
  EXPECT_TRUE(db->InTransaction());
  EXPECT_TRUE(later.Commit());
}

// The write mark carries answers read inside a transaction to a later step of it: it must
// move with every row the connection changes, stay put otherwise, and never match across
// transactions or connections, nor outside a transaction.
TEST_F(SqliteDatabaseTest, WriteMarkMovesWithEveryChangedRowOfItsTransaction) {
  auto db = Open();
  MakeTable(db.get());
  EXPECT_TRUE(db->CurrentWriteMark().empty());  // no transaction
  struct Case {
    const char* sql;
    bool moves;
  };
  // The cases run in order inside one transaction and build on each other. The insert of 'b'
  // conflicts only while row 2 exists, so it must come before the deletion of that row. The last
  // DELETE still finds rows 3, 4 and 7 to remove, so the mark has to move.
  const Case cases[] = {
      {"SELECT * FROM t", false},
      {"UPDATE t SET data = x'01' WHERE id = 99", false},  // no row
      {"INSERT INTO t (name) VALUES ('c')", true},
      {"UPDATE t SET data = x'01' WHERE id = 1", true},
      {"UPDATE t SET data = data WHERE id = 1", true},  // the same value written
      {"INSERT OR REPLACE INTO t (id, name) VALUES (7, 'a')", true},  // replaces row 1
      {"INSERT INTO t (name) VALUES ('b') ON CONFLICT DO NOTHING", false},
      {"DELETE FROM t WHERE id = 99", false},
      {"DELETE FROM t WHERE id = 2", true},
      {"DELETE FROM t", true},
  };
  Transaction t = db->StartTransaction();
  ASSERT_EQ(t.status(), Status::SUCCESS);
  StoreWriteMark mark = db->CurrentWriteMark();
  ASSERT_FALSE(mark.empty());
  EXPECT_TRUE(mark.Matches(db->CurrentWriteMark()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(db->ExecuteQuery(c.sql), Status::SUCCESS);
    const StoreWriteMark now = db->CurrentWriteMark();
    EXPECT_EQ(!mark.Matches(now), c.moves);
    // Carries the mark on, so that each case is compared with the state just before it and not
    // with the start of the transaction.
    mark = now;
  }
  ASSERT_TRUE(t.Commit());
  EXPECT_TRUE(db->CurrentWriteMark().empty());
  EXPECT_FALSE(mark.Matches(db->CurrentWriteMark()));

  // A later transaction that has written nothing, and another connection's, match no mark
  // of this one; nor does a transaction SQLite has ended by itself.
  Transaction next = db->StartTransaction();
  // Nothing is written between the commit above and this point, so a count of changed rows alone
  // would not separate the two marks; the transaction must be part of what is compared.
  const StoreWriteMark later = db->CurrentWriteMark();
  EXPECT_FALSE(later.empty());
  EXPECT_FALSE(mark.Matches(later));
  EXPECT_TRUE(next.Rollback());
  SqliteDatabase other(dir_.File("other"), {}, nullptr, nullptr, nullptr);
  ASSERT_EQ(other.Initialize(nullptr), Status::SUCCESS);
  Transaction theirs = other.StartTransaction();
  EXPECT_FALSE(later.Matches(other.CurrentWriteMark()));
  EXPECT_TRUE(theirs.Commit());
  Transaction lost = db->StartTransaction();
  ASSERT_FALSE(db->CurrentWriteMark().empty());
  // Ends the transaction behind the back of the Transaction object, which still believes it is
  // open.
  ASSERT_EQ(db->ExecuteQuery("ROLLBACK"), Status::SUCCESS);
  EXPECT_TRUE(db->TransactionLost());
  EXPECT_TRUE(db->CurrentWriteMark().empty());
  // There is nothing left to undo, so rolling back a lost transaction counts as a success. This
  // differs from an object that has already been ended, whose Rollback returns false.
  EXPECT_TRUE(lost.Rollback());
}

// A BEGIN that fails (on a closed connection, or inside a transaction that is already open
// there) gives a transaction without a database: its status is the failure, and ending it by
// Commit, Rollback or its end of scope runs no SQL, so it never ends the open transaction.
TEST_F(SqliteDatabaseTest, AFailedBeginHoldsNothingToEnd) {
  {
    SqliteDatabase closed(path_, {}, nullptr, nullptr, nullptr);
    // The status first tells why BEGIN failed. It changes to "not started" once an ending is
    // attempted.
    Transaction t = closed.StartTransaction();
    EXPECT_EQ(t.status(), Status::SQLITE_UNKNOWN_ERROR);
    EXPECT_FALSE(t.Commit());
    EXPECT_EQ(t.status(), Status::SQLITE_TRANSACTION_NOT_STARTED);
    EXPECT_FALSE(t.Rollback());
  }
  auto db = Open();
  MakeTable(db.get());
  enum Ending { kCommit, kRollback, kScope };
  const struct {
    Ending ending;
    const char* kept;  // the row that the outer transaction writes and commits
  } kCases[] = {{kCommit, "commit"}, {kRollback, "rollback"}, {kScope, "scope"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kept);
    Transaction outer = db->StartTransaction();
    ASSERT_EQ(outer.status(), Status::SUCCESS);
    ASSERT_EQ(db->ExecuteQuery(std::string("INSERT INTO t (name) VALUES ('") + c.kept + "')"),
              Status::SUCCESS);
    // The outer BEGIN and earlier rounds may have logged too; clearing here ties the line expected
    // below to the nested attempt.
    log_->Clear();
    {
      Transaction nested = db->StartTransaction();
      // SQLite refuses a BEGIN inside an open transaction with its general error code, which maps
      // to the unknown error.
      EXPECT_EQ(nested.status(), Status::SQLITE_UNKNOWN_ERROR);
      EXPECT_TRUE(log_->Contains("BEGIN TRANSACTION;"));
      if (c.ending == kCommit) {
        EXPECT_FALSE(nested.Commit());
      }
      if (c.ending == kRollback) {
        EXPECT_FALSE(nested.Rollback());
      }
      // In the scope case no ending is called, so the status still holds the BEGIN failure, and
      // the destructor alone is under test.
      if (c.ending != kScope) {
        EXPECT_EQ(nested.status(), Status::SQLITE_TRANSACTION_NOT_STARTED);
      }
    }
    // Checked after the nested object is destroyed, so that a rollback from its destructor would
    // be noticed as well.
    EXPECT_TRUE(db->InTransaction());
    EXPECT_TRUE(outer.Commit());
  }
  RawDb raw(path_);
  EXPECT_THAT(raw.Rows("SELECT name FROM t WHERE id > 3 ORDER BY id"),
              ElementsAre("commit", "rollback", "scope"));
}

TEST_F(SqliteDatabaseTest, FailedCommitDoesNotWedgeTheConnection) {
  auto db = Open();
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE parent (id INTEGER PRIMARY KEY)"), Status::SUCCESS);
  // Deferring the check lets the INSERT succeed although no parent 42 exists and moves the failure
  // to COMMIT. This relies on foreign keys being switched on when the connection opens.
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE child (p INTEGER REFERENCES parent(id) "
                             "DEFERRABLE INITIALLY DEFERRED)"),
            Status::SUCCESS);
  Transaction t = db->StartTransaction();
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO child VALUES (42)"), Status::SUCCESS);
  // The deferred key check fails at COMMIT, and SQLite keeps the transaction open.
  EXPECT_FALSE(t.Commit());
  EXPECT_EQ(t.status(), Status::INVALID_ARGUMENT);
  // The failed Commit must therefore roll back itself. Otherwise the next BEGIN would be refused
  // as nested, and so would each one after it.
  EXPECT_FALSE(db->InTransaction());
  Transaction next = db->StartTransaction();
  EXPECT_EQ(next.status(), Status::SUCCESS);
  EXPECT_TRUE(next.Commit());
  RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM child"), 0);
}

// --- The regexp function and the collations ----------------------------------------------

TEST_F(SqliteDatabaseTest, RegexpFunction) {
  auto db = Open();
  struct Case {
    const char* sql;
    const char* expected;  // null: SQL NULL
  };
  // The function returns the first matched text, ignoring case, or NULL without a match. An empty
  // pattern matches the empty text, which is a result and not NULL. In the operator form SQLite
  // passes the right-hand side first, so 'b.' is the pattern and 'xaby' the subject.
  const Case cases[] = {
      {"SELECT regexp('ab', 'xABy')", "AB"},
      {"SELECT regexp('ab', 'xy')", nullptr},
      {"SELECT regexp('', 'xy')", ""},
      {"SELECT 'xaby' REGEXP 'b.'", "by"},
  };
  for (const Case& c : cases) {
    SelectStatement s = db->CreateSelectStatement(c.sql);
    SelectResult result = s.Execute();
    ASSERT_EQ(result.status(), Status::SUCCESS) << c.sql;
    if (c.expected == nullptr) {
      // Needs IsNull, because GetString turns NULL into "" and would make it look like an empty
      // match.
      EXPECT_TRUE(result.begin()->IsNull(0)) << c.sql;
    } else {
      EXPECT_EQ(result.begin()->GetString(0), c.expected) << c.sql;
    }
  }
}

TEST_F(SqliteDatabaseTest, RegexpErrorsStayInsideSql) {
  auto db = Open();
  // A NULL subject, a pattern that is not text, an unclosed group and a reversed range. std::regex
  // reports a malformed pattern by throwing, and an exception must not pass through SQLite's C
  // frames, so each case has to end as an SQL error.
  for (const char* sql : {"SELECT regexp('ab', NULL)", "SELECT regexp(1, 'x')",
                          "SELECT regexp('(unclosed', 'x')", "SELECT regexp('[z-a]', 'x')"}) {
    SelectStatement s = db->CreateSelectStatement(sql);
    EXPECT_EQ(s.Execute().status(), Status::SQLITE_UNKNOWN_ERROR) << sql;
  }
  EXPECT_TRUE(db->is_open());
}

TEST_F(SqliteDatabaseTest, RegexCacheIsBoundedAndReused) {
  auto db = Open();
  std::string error;
  const std::regex* first = db->regex_cache()->GetRegex("a+", &error);
  ASSERT_NE(first, nullptr);
  // An equal pointer shows that the compiled pattern was reused and not built again.
  EXPECT_EQ(db->regex_cache()->GetRegex("a+", &error), first);
  // Inserts twice the limit, which can evict the entry behind first, so that pointer must not be
  // used after this loop.
  for (size_t i = 0; i < RegexCache::kMaxEntries * 2; ++i) {
    ASSERT_NE(db->regex_cache()->GetRegex("p" + std::to_string(i), &error), nullptr);
  }
  EXPECT_EQ(db->regex_cache()->size(), RegexCache::kMaxEntries);
  // A malformed pattern gives a null pointer and fills in the error text instead of throwing.
  EXPECT_EQ(db->regex_cache()->GetRegex("(", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(CollationTest, CompareCaseInsensitive) {
  auto compare = [](const char* left, const char* right) {
    // A collation receives byte lengths and no promise of a terminator, so the lengths are passed
    // separately. A null pointer goes with length 0.
    return CompareCaseInsensitive(nullptr, left ? static_cast<int>(strlen(left)) : 0, left,
                                  right ? static_cast<int>(strlen(right)) : 0, right);
  };
  // Ignoring case, c sorts before D. A plain byte comparison would say the opposite here, since
  // 'a' (97) is greater than 'A' (65).
  EXPECT_LT(compare("abc", "ABD"), 0);
  EXPECT_EQ(compare("abc", "ABC"), 0);
  // When one text is the beginning of the other, the shorter one sorts first.
  EXPECT_LT(compare("ab", "abc"), 0);
  EXPECT_GT(compare("abc", "ab"), 0);
  EXPECT_LT(compare(nullptr, "a"), 0);
  EXPECT_GT(compare("a", nullptr), 0);
  EXPECT_EQ(compare(nullptr, nullptr), 0);
  // As unsigned bytes this is 233 against 97. Compared as signed char it would be -23 and sort
  // before 'a'.
  EXPECT_GT(compare("\xe9", "a"), 0);  // bytes compare unsigned
}

TEST_F(SqliteDatabaseTest, CollationsAreRegistered) {
  auto db = Open();
  ASSERT_EQ(db->ExecuteQuery("CREATE TABLE n (t TEXT)"), Status::SUCCESS);
  ASSERT_EQ(db->ExecuteQuery("INSERT INTO n VALUES ('ABD'), ('abc'), ('Abc')"), Status::SUCCESS);
  SelectStatement s = db->CreateSelectStatement(
      "SELECT COUNT(DISTINCT t COLLATE CASEINSENSITIVE), MIN(t COLLATE CASEINSENSITIVE) FROM n");
  SelectResult result = s.Execute();
  // 'abc' and 'Abc' fall together and 'ABD' stays apart, which makes 2. The minimum is not
  // checked, because either spelling of the equal pair may be returned.
  EXPECT_EQ(result.begin()->GetInt(0), 2);
  SelectStatement u = db->CreateSelectStatement("SELECT t FROM n ORDER BY t COLLATE UTF8NOCASE");
  // An unknown collation name would already fail the preparation, so success shows that it is
  // registered. The order itself is not examined.
  EXPECT_EQ(u.Execute().status(), Status::SUCCESS);
}

TEST(SqliteProcessSettingsTest, PartialIndexVersionBoundary) {
  // SQLite numbers its versions as major * 1000000 + minor * 1000 + release, so 3007999 lies just
  // below 3.8.0 and 3008000 is exactly 3.8.0. The last check requires the linked library to reach
  // that version.
  EXPECT_FALSE(SupportsPartialIndexes(3007999));
  EXPECT_TRUE(SupportsPartialIndexes(3008000));
  EXPECT_TRUE(SupportsPartialIndexes(sqlite3_libversion_number()));
}

TEST(SqliteProcessSettingsTest, LogCallbackDropsRoutineCodes) {
  auto log = CapturingLogSink::Install();
  SqliteLogCallback(nullptr, 0, "zero");
  SqliteLogCallback(nullptr, 17, "schema");
  SqliteLogCallback(nullptr, 19, "constraint");
  // 2067 is 8 * 256 + 19, the extended form of the constraint code 19. It is logged although 19 is
  // dropped, so the filter has to compare the whole code and not its low byte.
  SqliteLogCallback(nullptr, 2067, "unique");
  EXPECT_FALSE(log->Contains("zero"));
  EXPECT_FALSE(log->Contains("schema"));
  EXPECT_FALSE(log->Contains("constraint"));
  EXPECT_TRUE(log->Contains("(2067) unique"));
}

TEST(SqliteProcessSettingsTest, MultiThreadedModeResultIsRetained) {
  // The test main enabled it before any connection existed.
  EXPECT_EQ(EnableMultiThreadedMode(), Status::SUCCESS);
  // SQLite refuses to change its threading mode once it is initialised, so a repeated call must
  // return the stored result instead of configuring again.
  EXPECT_EQ(EnableMultiThreadedMode(), Status::SUCCESS);
}

// --- Corruption recovery -----------------------------------------------------------------

TEST_F(SqliteDatabaseTest, IndicatorWithIntactFileDropsIndexesAndKeepsData) {
  {
    auto db = Open();
    MakeTable(db.get());
    // The index name itself contains a double quote, so recovery has to double it when it quotes
    // the name to drop the index.
    ASSERT_EQ(db->ExecuteQuery("CREATE INDEX \"odd\"\"name\" ON t (data)"), Status::SUCCESS);
  }
  // An empty file is enough: its existence, not its content, starts the recovery.
  testing::WriteFileBytes(path_ + "_is_corrupted", "");
  SqliteDatabase db(path_, {}, nullptr, [this] { ++corruption_calls_; }, nullptr);
  EXPECT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  // Initialize succeeds and the callback stays silent, so this flag is how the owner learns that a
  // recovery took place.
  EXPECT_TRUE(db.corruption_detected());
  EXPECT_FALSE(testing::FileExists(path_ + "_is_corrupted"));
  EXPECT_EQ(corruption_calls_, 0);
  RawDb raw(path_);
  // The index behind the UNIQUE column has no SQL text in sqlite_master and can't be dropped, so
  // it is left out of the count.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                    "NULL"),
            0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM t"), 3);
}

TEST_F(SqliteDatabaseTest, GarbageFileIsMovedAsideAndNoStaleSideFileRemains) {
  // These bytes have no SQLite header, so opening finds the damage without any indicator file.
  testing::WriteFileBytes(path_, std::string(4096, 'x'));
  testing::WriteFileBytes(path_ + "-wal", "stale log");
  testing::WriteFileBytes(path_ + "-shm", "stale index");
  SqliteDatabase db(path_, {}, nullptr, [this] { ++corruption_calls_; }, nullptr);
  EXPECT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  EXPECT_TRUE(db.corruption_detected());
  EXPECT_EQ(corruption_calls_, 0);
  std::vector<std::string> moved;
  for (const std::string& name : dir_.List()) {
    // Matches the moved database file only. A name with a hyphen, such as one ending in "-wal",
    // belongs to a side file that was moved with it.
    if (name.rfind("db.corrupt.", 0) == 0 && name.find('-') == std::string::npos) {
      moved.push_back(name);
    }
  }
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(testing::ReadFileBytes(dir_.File(moved[0])), std::string(4096, 'x'));
  // The side files of the damaged file went with it (or SQLite discarded them): none of
  // their bytes can reach the new database.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string side = path_ + suffix;
    // The side files may exist again, because the new database runs in write-ahead mode and
    // creates its own. That is why their content is checked and not their absence.
    if (testing::FileExists(side)) {
      EXPECT_EQ(testing::ReadFileBytes(side).find("stale"), std::string::npos) << suffix;
    }
  }
  EXPECT_FALSE(testing::FileExists(path_ + "_is_corrupted"));
  EXPECT_EQ(db.ExecuteQuery("CREATE TABLE fresh (x)"), Status::SUCCESS);
}

TEST_F(SqliteDatabaseTest, DamagedFileWithLiveLogIsMovedTogetherWithIt) {
  {
    auto db = Open();
    MakeTable(db.get());
  }
  // Keep a write-ahead log beside the file: a second connection writes without a
  // checkpoint, and its log is copied before the connection closes.
  std::string saved_wal;
  {
    RawDb raw(path_);
    // Without automatic checkpoints the inserted row stays in the log and isn't copied into the
    // main file.
    raw.Exec("PRAGMA wal_autocheckpoint = 0");
    raw.Exec("INSERT INTO t (name) VALUES ('in-log')");
    // Has to be read while the connection is open: when the last connection closes, SQLite
    // checkpoints the log and deletes it.
    saved_wal = testing::ReadFileBytes(path_ + "-wal");
  }
  ASSERT_FALSE(saved_wal.empty());
  testing::WriteFileBytes(path_, std::string(4096, 'x'));
  // Puts a log with valid content beside a ruined main file. If it kept its name during recovery,
  // SQLite could replay its pages into the new database.
  testing::WriteFileBytes(path_ + "-wal", saved_wal);
  SqliteDatabase db(path_, {}, nullptr, nullptr, nullptr);
  EXPECT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  EXPECT_TRUE(db.corruption_detected());
  SelectStatement s = db.CreateSelectStatement("SELECT COUNT(*) FROM sqlite_master");
  // An empty schema shows that nothing from the old log came back.
  EXPECT_EQ(s.Execute().begin()->GetInt(0), 0);
}

TEST_F(SqliteDatabaseTest, CorruptionDuringInitializeSparesOwnerCallbackButLaterReachesIt) {
  testing::WriteFileBytes(path_ + "_is_corrupted", "");
  SqliteDatabase db(path_, {}, nullptr, [this] { ++corruption_calls_; }, nullptr);
  ASSERT_EQ(db.Initialize(nullptr), Status::SUCCESS);
  // Corruption found during Initialize is settled there, so the owner is not called. The same
  // connection must call it for corruption reported afterwards, which the next lines check.
  EXPECT_EQ(corruption_calls_, 0);
  EXPECT_EQ(db.SqliteStatusToVaskoStatus(SQLITE_CORRUPT), Status::DATABASE_CORRUPT);
  EXPECT_EQ(corruption_calls_, 1);
}

TEST_F(SqliteDatabaseTest, DamagedIndexPageIsRepairedWithoutLosingRows) {
  {
    auto db = Open();
    ASSERT_EQ(db->ExecuteQuery("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"),
              Status::SUCCESS);
    ASSERT_EQ(db->ExecuteQuery("CREATE INDEX name_idx ON t (name)"), Status::SUCCESS);
    // Fills the index with 2000 entries. The padded names, from name00001 to name02000, are all
    // distinct, so the later lookup has exactly one match.
    ASSERT_EQ(db->ExecuteQuery("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                               "WHERE x < 2000) INSERT INTO t SELECT x, printf('name%05d', x) "
                               "FROM c"),
              Status::SUCCESS);
  }
  int64_t page_size = 0;
  int64_t root = 0;
  {
    RawDb raw(path_);
    // Moves all pages from the log into the main file and empties the log. The patch goes to the
    // main file, and a newer copy of the page in the log would hide it.
    raw.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    page_size = raw.Int("PRAGMA page_size");
    // Pages count from 1, so page root begins at (root - 1) * page_size. With a page size of 4096
    // and root 4, for example, the page starts at byte 12288; the patch leaves its first 8 bytes
    // and overwrites the remaining 4088, ending exactly at the page's end.
    root = raw.Int("SELECT rootpage FROM sqlite_master WHERE name = 'name_idx'");
  }
  // Garbage over the index's root page.
  testing::PatchFile(path_, (root - 1) * page_size + 8, std::string(page_size - 8, '\x5a'));

  auto db = std::make_unique<SqliteDatabase>(path_, SqliteDatabaseOptions{}, nullptr,
                                             [this] { ++corruption_calls_; }, nullptr);
  // Opening succeeds because no indicator exists yet and the damaged page has not been needed.
  ASSERT_EQ(db->Initialize(nullptr), Status::SUCCESS);
  // The search by name goes through the index and so reaches the damaged root page, while the
  // table's own pages are intact.
  SelectStatement s = db->CreateSelectStatement("SELECT id FROM t WHERE name = 'name01000'");
  EXPECT_EQ(s.Execute().status(), Status::DATABASE_CORRUPT);
  EXPECT_EQ(corruption_calls_, 1);
  EXPECT_TRUE(testing::FileExists(path_ + "_is_corrupted"));
  // Ends the first connection before the file is opened again for recovery.
  db.reset();

  SqliteDatabase reopened(path_, {}, nullptr, nullptr, nullptr);
  // Finds the indicator left by the failed query and repairs the file. The rows live in the table
  // and not in the index, so all 2000 must survive.
  ASSERT_EQ(reopened.Initialize(nullptr), Status::SUCCESS);
  EXPECT_TRUE(reopened.corruption_detected());
  EXPECT_EQ(reopened.RunIntegrityCheck(), Status::SUCCESS);
  SelectStatement count = reopened.CreateSelectStatement("SELECT COUNT(*) FROM t");
  SelectResult counted = count.Execute();
  ASSERT_EQ(counted.status(), Status::SUCCESS);
  EXPECT_EQ(counted.begin()->GetInt(0), 2000);
}

// --- Injected file-system faults ---------------------------------------------------------

TEST_F(SqliteDatabaseTest, DiskFullWhileWritingClosesAndReportsOnce) {
  auto db = Open();
  MakeTable(db.get());
  FaultInjectingVfs& vfs = vfs_;
  // Armed after MakeTable, so its three rows are committed before writes begin to fail.
  vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_FULL, /*sticky=*/true);
  UpdateStatement s = db->CreateUpdateStatement("INSERT INTO t (name) VALUES ('big')");
  EXPECT_FALSE(s.Execute());
  EXPECT_EQ(s.status(), Status::DATABASE_MEMORY_ERROR);
  // Execute, the mapping of the code and the closing all run while the disk is failing, yet the
  // owner must be told exactly once.
  EXPECT_EQ(disk_full_calls_, 1);
  EXPECT_FALSE(db->is_open());
  EXPECT_EQ(db->CreateSelectStatement("SELECT 1").status(), Status::DATABASE_MEMORY_ERROR);
  // Lifted before RawDb opens the file, since that connection uses the same default VFS.
  vfs.Clear();
  // Nothing committed was lost.
  RawDb raw(path_);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM t"), 3);
}

TEST_F(SqliteDatabaseTest, IoErrorWhileWritingIsReported) {
  auto db = Open();
  MakeTable(db.get());
  FaultInjectingVfs& vfs = vfs_;
  vfs.FailAt(FaultInjectingVfs::Operation::kWrite, 1, SQLITE_IOERR_WRITE, /*sticky=*/true);
  EXPECT_EQ(db->ExecuteQuery("INSERT INTO t (name) VALUES ('x')"), Status::DATABASE_IO_ERROR);
  vfs.Clear();
  // An I/O error, unlike a full disk, leaves the connection open: the same object can write again
  // once the fault is gone, and the failed row 'x' must not reappear with it.
  EXPECT_EQ(db->ExecuteQuery("INSERT INTO t (name) VALUES ('y')"), Status::SUCCESS);
  RawDb raw(path_);
  EXPECT_THAT(raw.Rows("SELECT name FROM t WHERE id > 3"), ElementsAre("y"));
}

TEST_F(SqliteDatabaseTest, CorruptReadMarksTheFile) {
  auto db = Open();
  MakeTable(db.get());
  // Closing and opening again drops the pages cached by the first connection, so the query has to
  // read from the file and meets the fault.
  db->Close();
  ASSERT_EQ(db->Initialize(nullptr), Status::SUCCESS);
  FaultInjectingVfs& vfs = vfs_;
  vfs.FailAt(FaultInjectingVfs::Operation::kRead, 1, SQLITE_CORRUPT, /*sticky=*/true, "/db");
  SelectStatement s = db->CreateSelectStatement("SELECT COUNT(*) FROM t");
  // The error can appear while the statement is prepared, when SQLite reads the schema, or only
  // when it is stepped. Either place is accepted.
  Status status = s.status() == Status::SUCCESS ? s.Execute().status() : s.status();
  EXPECT_EQ(status, Status::DATABASE_CORRUPT);
  // The bytes on disk are intact; a corrupt code from a read is enough to leave the indicator and
  // to call the owner, just as when the code is mapped directly.
  EXPECT_TRUE(testing::FileExists(path_ + "_is_corrupted"));
  EXPECT_EQ(corruption_calls_, 1);
}

}  // namespace
}  // namespace vasko
