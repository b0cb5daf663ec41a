// The SQLite layer of the local item database: one connection (`SqliteDatabase`), the
// statements it lends from its statement cache (`Statement`, `SelectStatement`,
// `UpdateStatement`), the rows of a query (`SelectResult`, `RowIterator`, `Row`) and the
// write transaction (`Transaction`). Every other part of the store touches the database
// only through these classes; every SQLite failure becomes a `Status` here and is logged
// where it happens.
//
// Threads: a `SqliteDatabase`, its statements, rows and transactions belong to the thread
// that constructed the database (the store's executor). Calls from another thread are
// logged by the construction-thread check and then go on. `EnableMultiThreadedMode` must
// run once, before the first connection of the process is opened.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_API_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_API_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filesync/base/client/base/thread_checker.h"
#include "filesync/store/client/common/sqlite_row_answers.h"
#include "filesync/store/client/common/store_types.h"
#include "filesync/store/client/common/store_write_mark.h"

namespace vasko {

class SqliteDatabase;
class SelectStatement;
struct SqliteStatementCacheEntry;

struct SqliteDatabaseOptions {
  bool disable_synchronous = false;    // "PRAGMA synchronous = OFF" at open
  bool enable_sqlite_logging = false;  // install SQLite's error log once per process
};

// The SQLite collation signature: (context, left length, left bytes, right length, right
// bytes) -> negative, zero or positive.
using TitleComparisonFunction = int (*)(void*, int, const void*, int, const void*);

// Process-wide settings. `EnableMultiThreadedMode` configures SQLite once and answers the
// retained result on every call; when SQLite was already started by another user of the
// process, it succeeds only if new connections come serialized.
Status EnableMultiThreadedMode();
// True when an SQLite version number (as `sqlite3_libversion_number` gives it) supports
// partial indexes (3.8.0 and later).
bool SupportsPartialIndexes(int64_t sqlite_version_number);
// The "CASEINSENSITIVE" collation used when the store is given no title comparison.
int CompareCaseInsensitive(void* context, int left_length, const void* left, int right_length,
                           const void* right);
// The "UTF8NOCASE" collation: the process's natural-order collator.
int CompareUtf8NoCase(void* context, int left_length, const void* left, int right_length,
                      const void* right);
// SQLite's error-log callback: drops codes 0, 17 and 19, logs every other at info level.
void SqliteLogCallback(void* argument, int code, const char* message);

// Compiled patterns of the "regexp" SQL function of one database. Bounded: when it holds
// `kMaxEntries` patterns and a new one is asked for, the least recently used is dropped.
// The patterns come from the titles users search for, so a cache that kept every one for
// the life of the store would grow with each new search text.
class RegexCache {
 public:
  static constexpr size_t kMaxEntries = 64;

  RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled form of `pattern` (ECMAScript, case-insensitive), or null when the
  // pattern does not compile; `error` then holds the reason. The pointer is valid until
  // the next call.
  const std::regex* GetRegex(const std::string& pattern, std::string* error);
  size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<std::string, std::regex>;

  ThreadChecker thread_checker_;
  std::thread::id construction_thread_ = std::this_thread::get_id();
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// A view of the current row of a select statement; valid until the statement steps again,
// is released or ends. Column indices are 0-based.
class Row {
 public:
  explicit Row(sqlite3_stmt* handle) : handle_(handle) {}

  bool GetBool(int column) const { return sqlite3_column_int(handle_, column) != 0; }
  int GetInt(int column) const { return sqlite3_column_int(handle_, column); }
  int64_t GetInt64(int column) const { return sqlite3_column_int64(handle_, column); }
  // A NULL column reads as the empty string.
  std::string GetString(int column) const;
  // A NULL column reads as an empty view.
  std::string_view GetBlob(int column) const;
  bool IsNull(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }
  // The column's storage class (SQLITE_INTEGER, SQLITE_TEXT, ...), as stored.
  int GetType(int column) const { return sqlite3_column_type(handle_, column); }

 private:
  sqlite3_stmt* handle_;
};

// Walks the rows of one executed select statement. A step error ends the walk and is kept
// as the statement's status, so callers must test `SelectResult::status()` (or the
// statement's) after the walk: a walk cut short never reads as success.
class RowIterator {
 public:
  RowIterator() = default;
  RowIterator(SelectStatement* statement, Row* row, int index)
      : statement_(statement), row_(row), index_(index) {}

  RowIterator& operator++();
  const Row& operator*() const { return *row_; }
  const Row* operator->() const { return row_; }
  bool operator==(const RowIterator& other) const {
    return row_ == other.row_ && (row_ == nullptr || index_ == other.index_);
  }
  bool operator!=(const RowIterator& other) const { return !(*this == other); }
  int index() const { return index_; }

 private:
  SelectStatement* statement_ = nullptr;
  Row* row_ = nullptr;
  int index_ = -1;
};

// The outcome of `SelectStatement::Execute`: a status and an iterator on the first row.
// `status()` reads the statement's status, so it also reports an error met later while
// walking the rows. Valid while its statement lives where it was executed (not moved).
class SelectResult {
 public:
  SelectResult(SelectStatement* statement, RowIterator first)
      : statement_(statement), begin_(first) {}

  Status status() const;
  bool empty() const { return begin_ == end(); }
  RowIterator begin() const { return begin_; }
  RowIterator end() const { return RowIterator(); }

 private:
  SelectStatement* statement_;
  RowIterator begin_;
};

inline bool StatusIsError(Status status) { return status != Status::SUCCESS; }

// One SQL statement lent by a `SqliteDatabase`. Create it, test its status, bind by index,
// execute once; when it ends its prepared form goes back to the database's cache.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status status() const { return status_; }
  std::string_view sql() const { return sql_; }
  bool has_handle() const { return handle_ != nullptr; }

  bool BindTextParam(std::string_view value, int index, const char* error_context = "");
  // As BindTextParam, without a copy: `value` must stay unchanged until the statement is
  // re-armed or released.
  bool BindTextParamUnowned(std::string_view value, int index, const char* error_context = "");
  bool BindBlobParam(std::string_view value, int index, const char* error_context = "");
  // As BindBlobParam, without a copy: `value` must stay unchanged until the statement is
  // re-armed or released.
  bool BindBlobParamUnowned(std::string_view value, int index, const char* error_context = "");
  bool BindIntParam(int32_t value, int index, const char* error_context = "");
  bool BindInt64Param(int64_t value, int index, const char* error_context = "");
  bool BindBoolParam(bool value, int index, const char* error_context = "");
  // The index of a named parameter (with its prefix character), 0 when there is none.
  int GetParamIndex(const char* name) const;
  // Makes a statement that ran successfully ready to be bound and run again (reset, bindings
  // cleared), so that a batch of rows needs one preparation. Does nothing without a handle.
  void Rearm();

 protected:
  Statement(std::string sql, sqlite3_stmt* handle, Status status, SqliteDatabase* database,
            SqliteStatementCacheEntry* cache_entry);
  // For a text that outlives the statement (see SqliteDatabase::CreateSelectStatement).
  Statement(const char* lasting_sql, sqlite3_stmt* handle, Status status,
            SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry);

  // Returns the prepared statement to the database's cache (reset, bindings cleared).
  void Release();
  // Logs a failed step, releases the statement and records the mapped status.
  void FailStep(int code, const char* error_context, const char* kind);
  bool FinishBind(int code, const char* error_context);
  bool BindBlob(std::string_view value, int index, const char* error_context, bool copy);
  // Takes `other`'s text, which then has none.
  void TakeText(Statement* other);

  // The statement's text: `owned_sql_`, or a text that outlives the statement.
  std::string owned_sql_;
  std::string_view sql_;
  sqlite3_stmt* handle_ = nullptr;
  Status status_ = Status::SQLITE_API_ERROR;
  SqliteDatabase* database_ = nullptr;
  // The database's cache entry for `sql_`, found when the handle was lent, so that giving
  // the handle back needs no second look-up by text. Null without a handle.
  SqliteStatementCacheEntry* cache_entry_ = nullptr;

  friend class SqliteDatabase;
  friend class RowIterator;
};

// A statement that returns no rows.
class UpdateStatement : public Statement {
 public:
  using Statement::Statement;
  UpdateStatement(UpdateStatement&&) noexcept = default;
  UpdateStatement& operator=(UpdateStatement&&) noexcept = default;

  // True when the statement ran to its end (SQLITE_DONE).
  bool Execute(const char* error_context = "");

 private:
  friend class SqliteDatabase;
  UpdateStatement(std::string sql, sqlite3_stmt* handle, Status status,
                  SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry)
      : Statement(std::move(sql), handle, status, database, cache_entry) {}
  UpdateStatement(const char* lasting_sql, sqlite3_stmt* handle, Status status,
                  SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry)
      : Statement(lasting_sql, handle, status, database, cache_entry) {}
};

// A statement that returns rows.
class SelectStatement : public Statement {
 public:
  SelectStatement(SelectStatement&& other) noexcept;
  SelectStatement& operator=(SelectStatement&& other) noexcept;
  ~SelectStatement();

  SelectResult Execute(const char* error_context = "");

 private:
  friend class SqliteDatabase;
  friend class RowIterator;
  SelectStatement(std::string sql, sqlite3_stmt* handle, Status status,
                  SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry)
      : Statement(std::move(sql), handle, status, database, cache_entry) {}
  SelectStatement(const char* lasting_sql, sqlite3_stmt* handle, Status status,
                  SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry)
      : Statement(lasting_sql, handle, status, database, cache_entry) {}

  // Steps to the next row: true on a row, false at the end or on an error (kept).
  bool Step();

  std::optional<Row> row_;
};

// A write transaction on one connection. It rolls back when it ends while still open.
class Transaction {
 public:
  enum State { kOpen = 0, kCommitted = 1, kRolledBack = 2 };

  // `database` is null for a transaction whose BEGIN failed: it runs no SQL when it ends.
  Transaction(Status status, SqliteDatabase* database)
      : status_(status), database_(database) {}
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Ends the transaction with "END TRANSACTION;". When that fails while SQLite still holds
  // the transaction open, it is rolled back at once so the connection is usable again.
  bool Commit();
  bool Rollback();
  Status status() const { return status_; }
  State state() const { return state_; }

 private:
  // Moves an open transaction to `end_state` by running `sql`.
  bool End(State end_state, const char* sql, const char* error_context);

  Status status_;
  SqliteDatabase* database_;
  State state_ = kOpen;
};

// The prepared statements of one SQL text that a `SqliteDatabase` keeps idle for reuse.
struct SqliteStatementCacheEntry {
  std::vector<sqlite3_stmt*> handles;
  uint64_t last_returned = 0;  // the database's statement clock when one last came back
  size_t lent = 0;             // statements lent out from this entry and not yet back
};

// One connection to the local item database file, with corruption detection and recovery,
// result-code mapping, the "regexp" function, the title collations and a statement cache.
class SqliteDatabase {
 public:
  // Idle prepared statements kept for reuse; beyond this the least recently returned one
  // is finalized. Local query texts differ with each query's filters and sort order, so a
  // cache that kept every text for the life of the connection would grow without end.
  static constexpr size_t kMaxCachedStatements = 128;

  SqliteDatabase(std::string path, SqliteDatabaseOptions options,
                 std::function<void()> on_disk_full, std::function<void()> on_corruption,
                 Tracer* tracer);
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();

  // Opens and configures the file; on a damaged file drops the indexes or moves the file
  // (with its "-wal", "-shm" and "-journal" files) aside and opens a new one.
  Status Initialize(TitleComparisonFunction title_comparison);
  // Finalizes the cached statements and closes the connection. Statements still lent out
  // stay valid objects; their prepared forms are finalized when they end.
  void Close();
  Status SetBusyTimeout(int milliseconds);
  // Maps an SQLite result code to a Status, with the side effects of disk-full and
  // corruption handling.
  Status SqliteStatusToVaskoStatus(int code);
  // The same mapping without side effects.
  static Status PlainSqliteStatus(int code);
  Status RunIntegrityCheck();
  Status AddRegexMatching();
  Status AddTitleCollators(TitleComparisonFunction title_comparison);

  SelectStatement CreateSelectStatement(std::string sql, const char* error_context = "");
  UpdateStatement CreateUpdateStatement(std::string sql, const char* error_context = "");
  // The same for a text that outlives the statement, as a literal or a static table's text
  // does: the statement keeps the text itself, and the cache finds its entry again by the
  // text's address (checked against the entry's text) without hashing or copying it.
  SelectStatement CreateSelectStatement(const char* lasting_sql, const char* error_context = "");
  UpdateStatement CreateUpdateStatement(const char* lasting_sql, const char* error_context = "");
  Status ExecuteQuery(std::string sql, const char* error_context = "");
  Transaction StartTransaction();

  bool is_open() const { return handle_ != nullptr; }
  // True while SQLite holds a transaction open on this connection.
  bool InTransaction() const;
  // The rows the last finished INSERT, UPDATE or DELETE of this connection changed.
  int64_t LastChangedRowCount() const;
  // True when a `Transaction` of this connection is open but SQLite has rolled it back by
  // itself (it does so after some I/O, disk-full and busy errors). Until that transaction
  // ends, every statement is refused with DATABASE_OPERATION_INTERRUPTED: run outside the
  // transaction, each would commit on its own, leaving part of the transaction in the file.
  bool TransactionLost() const;
  // What this connection's open `Transaction` has written so far (see StoreWriteMark): empty
  // outside one, and once SQLite has ended it by itself.
  StoreWriteMark CurrentWriteMark() const;
  bool corruption_detected() const { return corruption_detected_; }
  const std::string& path() const { return path_; }
  Status last_status() const { return last_status_; }
  sqlite3* handle() const { return handle_; }
  // Idle prepared statements cached for `sql`, and in total.
  size_t CachedStatementCount(const std::string& sql) const;
  size_t CachedStatementCount() const { return idle_statement_count_; }
  RegexCache* regex_cache() { return regex_cache_.get(); }
  // The answers this connection keeps for its transactions (sqlite_row_answers.h), or null
  // when none may be read or added now (outside a transaction, or the connection closed).
  SqliteRowAnswers* UsableRowAnswers() {
    return row_answers_ != nullptr && row_answers_->Usable() ? row_answers_.get() : nullptr;
  }
  // The writers' announcements to the row answers (sqlite_row_answers.h), made through the
  // connection: a statement that fails may close it, and its answers with it.
  void AnnounceMappingWrite(int64_t stable_id, const std::string& cloud_id) {
    if (row_answers_ != nullptr) row_answers_->AnnounceMappingWrite(stable_id, cloud_id);
  }
  void AnnouncePropertyWrites(int64_t stable_id) {
    if (row_answers_ != nullptr) row_answers_->AnnouncePropertyWrites(stable_id);
  }
  void EndAnnouncedWrites() {
    if (row_answers_ == nullptr) return;
    row_answers_->EndMappingWrite();
    row_answers_->EndPropertyWrites();
  }

  // The side files SQLite keeps beside a database file.
  static constexpr const char* kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};
  static std::string CorruptionIndicatorPath(const std::string& path) {
    return path + "_is_corrupted";
  }

 private:
  friend class Statement;
  friend class SelectStatement;
  friend class UpdateStatement;
  friend class Transaction;

  // Tracks whether a `Transaction` of this connection is open (set by a successful
  // `StartTransaction`, cleared when it ends and on `Close`).
  void set_transaction_open(bool open) { transaction_open_ = open; }
  // With the transaction lost, logs, sets `*status` and answers true.
  bool RefuseOutsideLostTransaction(std::string_view sql, Status* status);

  Status InitializeInternal(TitleComparisonFunction title_comparison);
  Status EnableWriteAheadLogging();
  Status EnablePragmaInternal(const char* set_statement, const char* check_statement,
                              int expected_value);
  Status RecoverFromCorruption(TitleComparisonFunction title_comparison);
  Status MoveDamagedFilesAside();
  // Runs `sql` mapping its result without side effects (no close on corruption).
  Status ExecuteDuringRecovery(const std::string& sql);
  void RemoveIndexesFromSchema(const std::vector<std::string>& names);
  // Lends a prepared statement for `sql` (an idle cached one, else a new one) and its cache
  // entry, which stays in the cache until every statement lent from it came back.
  sqlite3_stmt* PrepareSqliteStatement(const std::string& sql, const char* error_context,
                                       Status* status, SqliteStatementCacheEntry** entry);
  // The same for a text that outlives the statement, found again by its address.
  sqlite3_stmt* PrepareLastingSqliteStatement(const char* sql, const char* error_context,
                                              Status* status, SqliteStatementCacheEntry** entry);
  using StatementCacheSlot = std::pair<const std::string, SqliteStatementCacheEntry>;
  // Lends from the cache slot of one text; a slot just `inserted` whose text does not
  // prepare is removed.
  sqlite3_stmt* LendStatement(StatementCacheSlot* slot, bool inserted, const char* error_context,
                              Status* status, SqliteStatementCacheEntry** entry);
  // Removes a slot from the cache, and every address that found a slot.
  void EraseCacheSlot(StatementCacheSlot* slot);
  // The statement of a lasting text (the public Create functions check the thread first).
  template <typename StatementType>
  StatementType LendLastingStatement(const char* lasting_sql, const char* error_context);
  // Takes back a prepared statement lent from `entry`; finalizes it when it belongs to a
  // connection that has been closed since (the entry is gone then and is not touched), or
  // when the cache is full.
  void ReturnToCache(SqliteStatementCacheEntry* entry, sqlite3_stmt* handle);
  // Finalizes the idle statement of the least recently used text.
  void EvictLeastRecentlyUsedStatement();
  void RecordFieldEvent(const TraceSite& site, FieldEvent event);

  std::string path_;
  SqliteDatabaseOptions options_;
  std::function<void()> on_disk_full_;
  std::function<void()> on_corruption_;
  sqlite3* handle_ = nullptr;
  Tracer* tracer_;
  // Idle prepared statements by SQL text. A text keeps its entry (and its vector's room)
  // while it is in use, so lending and returning a statement allocates nothing.
  std::unordered_map<std::string, SqliteStatementCacheEntry> statement_cache_;
  // The cache slots that lasting texts found, by the texts' addresses. A slot found here
  // serves only while it holds the text at the address. Emptied whenever a slot leaves the
  // cache, and when it reaches kMaxLastingTexts addresses.
  static constexpr size_t kMaxLastingTexts = 1024;
  std::unordered_map<const char*, StatementCacheSlot*> lasting_slots_;
  size_t idle_statement_count_ = 0;
  uint64_t statement_clock_ = 0;
  Status last_status_ = Status::SQLITE_UNKNOWN_ERROR;
  std::unique_ptr<RegexCache> regex_cache_;
  // Set while the connection is open (after its configuration); ends before it closes.
  std::unique_ptr<SqliteRowAnswers> row_answers_;
  ThreadChecker thread_checker_;
  std::thread::id construction_thread_ = std::this_thread::get_id();
  bool corruption_detected_ = false;
  bool transaction_open_ = false;
  // The number of the open (or last) `Transaction`: raised by each StartTransaction, from a
  // random 64-bit start, so that marks of different connections, or of one connection
  // reopened, meet only by a chance of one in 2^64.
  uint64_t transaction_number_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_API_H_
