// GCC 12 reports false "may be used uninitialized" warnings inside <regex> when this file
// is built with sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "filesync/store/client/common/sqlite_api.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/base/clock.h"
#include "filesync/base/client/base/file_util.h"
#include "filesync/store/client/common/store_log.h"

// The construction-thread check of the database and its regex cache. The common case
// compares two thread handles without a system call; a mismatch goes to the core's
// checker, which logs it.
#define CHECK_CONSTRUCTION_THREAD(operation)                                    \
  do {                                                                          \
    if (std::this_thread::get_id() != construction_thread_) {                   \
      thread_checker_.AssertCalledOnConstructionThread(VASKO_TRACE_SITE(operation)); \
    }                                                                           \
  } while (0)

namespace vasko {
namespace {

// The list also holds the automatic indexes behind UNIQUE and PRIMARY KEY constraints, so
// RecoverFromCorruption has to expect that DROP INDEX is refused for some of the names.
constexpr const char kListIndexesSql[] = "SELECT name FROM sqlite_master WHERE type == 'index'";

// Quotes `text` with `quote` (doubling the quote character inside), so that a name read
// back from a damaged file cannot change what a statement does.
std::string Quote(const std::string& text, char quote) {
  std::string quoted(1, quote);
  // With the quote character '"', the name a"b becomes "a""b"; with '\'', the text it's becomes
  // 'it''s'. SQL reads the doubled character as one, so the name cannot end the quoted part early.
  for (char c : text) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
  return quoted;
}

std::string QuoteIdentifier(const std::string& name) { return Quote(name, '"'); }
std::string QuoteLiteral(const std::string& text) { return Quote(text, '\''); }

// The "regexp" SQL function: regexp(pattern, subject) is the text of the first match of
// the pattern anywhere in the subject, or NULL. A pattern that does not compile, or a
// search the regular-expression engine gives up on, is an SQL error; no exception leaves
// this function.
void RegexpFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // Numbers, blobs and NULL are refused here, so a NULL subject makes the statement fail instead
  // of giving NULL. The type has to be read before sqlite3_value_text, which may convert the
  // value.
  if (argc != 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT ||
      sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    sqlite3_result_error(context, "Improper argument types", -1);
    return;
  }
  // The text pointer is fetched before the byte count, as SQLite advises: fetching the text can
  // convert the value's encoding, and the count must describe the converted bytes.
  const char* pattern_text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int pattern_length = sqlite3_value_bytes(argv[0]);
  const char* subject = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  int subject_length = sqlite3_value_bytes(argv[1]);
  auto* cache = static_cast<RegexCache*>(sqlite3_user_data(context));
  std::string error;
  // The regex belongs to the connection's RegexCache. The pointer is used within this call, before
  // another GetRegex could evict the entry.
  const std::regex* regex =
      cache->GetRegex(std::string(pattern_text, pattern_length), &error);
  if (regex == nullptr) {
    std::string message = "Invalid regular expression: " + error;
    sqlite3_result_error(context, message.c_str(), -1);
    return;
  }
  try {
    std::cmatch match;
    // Patterns are compiled case-insensitively, so regexp('b+', 'aBBc') answers 'BB', as spelled
    // in the subject. A match of no characters, such as 'x*' on 'abc', answers an empty text and
    // not NULL, so NULL still means "no match".
    if (std::regex_search(subject, subject + subject_length, match, *regex)) {
      // The match points into the subject argument, which SQLite owns, so SQLITE_TRANSIENT makes
      // SQLite copy the bytes before this function returns.
      sqlite3_result_text(context, match[0].first, static_cast<int>(match[0].length()),
                          SQLITE_TRANSIENT);
    } else {
      sqlite3_result_null(context);
    }
  } catch (const std::exception& e) {
    std::string message = std::string("Regular expression search failed: ") + e.what();
    sqlite3_result_error(context, message.c_str(), -1);
  }
}

// The shared absent-bytes rules of the two collations: true when they decide the result.
bool CompareAbsent(const void* left, const void* right, int* result) {
  // An absent side sorts before any present one, even one of length zero, and two absent sides are
  // equal. The answer changes sign when the sides are swapped, as a collation must.
  if (left == nullptr) {
    *result = right == nullptr ? 0 : -1;
    return true;
  }
  if (right == nullptr) {
    *result = 1;
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Process-wide settings and collations.

namespace {

// SQLite 3.40 accepts SQLITE_CONFIG_LOG only before the library initializes, that is
// before the first connection opens, while the option that asks for the log arrives with a
// connection. So the log hook is installed together with multi-threaded mode, and only
// forwards once a connection with `enable_sqlite_logging` has turned it on.
std::atomic<bool> g_log_hook_installed{false};
// Process-wide, like the hook: once one connection asks for logging, messages from all SQLite
// connections in the process are forwarded, and nothing here turns it off again.
std::atomic<bool> g_logging_enabled{false};

void ForwardSqliteLog(void* argument, int code, const char* message) {
  // Relaxed order is enough because the flag guards no other data; a message that races with the
  // switch may be dropped.
  if (g_logging_enabled.load(std::memory_order_relaxed)) {
    SqliteLogCallback(argument, code, message);
  }
}

void ConfigureSqliteLogging() {
  static std::once_flag once;
  // Runs once per process. If the hook is already in place, the first test skips sqlite3_config,
  // which SQLite would refuse after it has started. If neither way works, the error is logged once
  // and the database opens without forwarding.
  std::call_once(once, [] {
    if (g_log_hook_installed.load() ||
        sqlite3_config(SQLITE_CONFIG_LOG, &ForwardSqliteLog, nullptr) == SQLITE_OK) {
      g_log_hook_installed = true;
      g_logging_enabled = true;
      return;
    }
    VASKO_LOG_ERROR("Could not configure sqlite logging.");
  });
}

}  // namespace

namespace {

// True when SQLite, already started by another user of the process, gives a new
// connection its own mutex (serialized mode): safe wherever multi-threaded mode is.
// Single-thread mode, and multi-threaded mode set by someone else, give none and are not
// told apart, so they count as unsafe.
bool StartedSqliteSerializesConnections() {
  // The compile-time answer has to come first: a library built without locking cannot give mutexes
  // to any connection, whatever mode is configured.
  if (sqlite3_threadsafe() == 0) return false;  // built without any locking
  sqlite3* probe = nullptr;
  // In single-thread and multi-threaded mode sqlite3_db_mutex answers null, so a non-null mutex on
  // a throwaway in-memory connection shows serialized mode.
  const bool serialized = sqlite3_open(":memory:", &probe) == SQLITE_OK &&
                          sqlite3_db_mutex(probe) != nullptr;
  // sqlite3_open can hand back a handle even when it fails, so the probe is closed on both
  // outcomes; closing a null handle does nothing.
  sqlite3_close(probe);
  return serialized;
}

}  // namespace

Status EnableMultiThreadedMode() {
  // The static initializer runs once, with concurrent first callers waiting for it, which matters
  // because sqlite3_config is not thread-safe. Its result is kept for the life of the process, so
  // a failure is answered again on later calls without a retry.
  static const int result = [] {
    int code = sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    // The threading mode can be chosen only before SQLite starts. When another user of
    // the process started it first, its connections are still safe for the store's use
    // (one connection per thread at a time) if they come serialized.
    if (code == SQLITE_MISUSE && StartedSqliteSerializesConnections()) {
      VASKO_LOG_INFO("SQLite was started before multi-threaded mode could be set; its "
                     "connections stay serialized");
      code = SQLITE_OK;
    }
    if (code != SQLITE_OK) {
      VASKO_LOG_ERROR("Could not enable SQLite multi-threaded mode");
    }
    // Installed whatever the threading mode came to, and before a connection of this class opens
    // if the caller runs this first. Failure is tolerated: g_log_hook_installed stays false and
    // ConfigureSqliteLogging makes its own attempt.
    if (sqlite3_config(SQLITE_CONFIG_LOG, &ForwardSqliteLog, nullptr) == SQLITE_OK) {
      g_log_hook_installed = true;
    }
    return code;
  }();
  return SqliteDatabase::PlainSqliteStatus(result);
}

void SqliteLogCallback(void* /*argument*/, int code, const char* message) {
  // Drops codes that can turn up in ordinary operation: a schema change that makes SQLite prepare
  // a statement again, and a constraint that rejects a row.
  if (code == SQLITE_OK || code == SQLITE_SCHEMA || code == SQLITE_CONSTRAINT) return;
  VASKO_LOG_INFO("(%d) %s\n", code, message);
}

bool SupportsPartialIndexes(int64_t sqlite_version_number) {
  // SQLite's version number is major * 1000000 + minor * 1000 + patch, so 3008000 is 3.8.0, the
  // release that brought partial indexes: 3007017 (3.7.17) fails the test and 3040000 (3.40.0)
  // passes.
  return sqlite_version_number >= 3008000;
}

int CompareCaseInsensitive(void* /*context*/, int left_length, const void* left,
                           int right_length, const void* right) {
  int result = 0;
  if (CompareAbsent(left, right, &result)) return result;
  // The bytes are read as unsigned because std::tolower is undefined for negative values other
  // than EOF, which a plain char holding a UTF-8 byte of 0x80 or more could give.
  const auto* l = static_cast<const unsigned char*>(left);
  const auto* r = static_cast<const unsigned char*>(right);
  int shorter = left_length < right_length ? left_length : right_length;
  // Compares byte by byte, then by length: "ab" against "ABC" agrees on two bytes and answers -1
  // because it is shorter, while "b" against "ABC" answers 1 at the first byte. Bytes of
  // multi-byte characters are folded one at a time by the C locale, not as characters.
  for (int i = 0; i < shorter; ++i) {
    int a = std::tolower(l[i]);
    int b = std::tolower(r[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (left_length == right_length) return 0;
  return left_length < right_length ? -1 : 1;
}

int CompareUtf8NoCase(void* /*context*/, int left_length, const void* left, int right_length,
                      const void* right) {
  int result = 0;
  if (CompareAbsent(left, right, &result)) return result;
  // The ordering itself comes from CompareWithCollator; the absent sides have been settled above,
  // so it receives two non-null pointers.
  return CompareWithCollator(static_cast<const char*>(left), left_length,
                             static_cast<const char*>(right), right_length);
}

// ---------------------------------------------------------------------------------------
// RegexCache

RegexCache::RegexCache() = default;

// Returns a pointer into the cache's list. Moving entries to the front does not disturb it, but
// eviction destroys it, so a caller must not keep it across later calls with other patterns. On
// failure `error` is filled and nothing is cached, so a bad pattern is compiled again at its next
// use.
const std::regex* RegexCache::GetRegex(const std::string& pattern, std::string* error) {
  CHECK_CONSTRUCTION_THREAD("GetRegex");
  auto found = index_.find(pattern);
  if (found != index_.end()) {
    // splice relinks the node without copying it, so the iterators stored in index_ and the
    // address of the regex stay valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->second;
  }
  std::regex compiled;
  try {
    compiled = std::regex(pattern, std::regex::ECMAScript | std::regex::icase |
                                       std::regex::optimize | std::regex::collate);
  } catch (const std::regex_error& e) {
    *error = e.what();
    return nullptr;
  }
  // Eviction comes after a successful compile, so a bad pattern costs no cached one. The index
  // entry goes before the list node because its key is read from that node.
  if (entries_.size() >= kMaxEntries) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(pattern, std::move(compiled));
  index_.emplace(entries_.front().first, entries_.begin());
  return &entries_.front().second;
}

// ---------------------------------------------------------------------------------------
// Row, RowIterator, SelectResult

std::string Row::GetString(int column) const {
  // As in RegexpFunction, the text is fetched before its byte count. The count keeps embedded zero
  // bytes. SQL NULL becomes an empty string, so a caller that must tell NULL from '' cannot do it
  // through this method.
  const unsigned char* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(handle_, column));
}

// The view points into memory owned by the statement and is valid until the statement steps, is
// reset or converts the column, so copy the bytes to keep them past the current row. NULL and a
// zero-length blob both give an empty view.
std::string_view Row::GetBlob(int column) const {
  const void* blob = sqlite3_column_blob(handle_, column);
  int size = sqlite3_column_bytes(handle_, column);
  if (blob == nullptr || size <= 0) return std::string_view();
  return std::string_view(static_cast<const char*>(blob), static_cast<size_t>(size));
}

// Iterators of one result share its statement, so advancing one moves the row that the others
// show. The walk ends alike after the last row and on an error; SelectResult::status tells the two
// apart.
RowIterator& RowIterator::operator++() {
  if (row_ == nullptr) return *this;
  if (statement_->Step()) {
    ++index_;
  } else {
    // A null row_ is what stops further calls: stepping a finished SQLite statement once more
    // would start the query from the beginning.
    row_ = nullptr;
    index_ = -1;
  }
  return *this;
}

// Read live from the statement, so it changes if a later step fails. Check it after the walk as
// well as before, or a list cut short by an error looks complete.
Status SelectResult::status() const { return statement_->status(); }

// ---------------------------------------------------------------------------------------
// Statement

Statement::Statement(std::string sql, sqlite3_stmt* handle, Status status,
                     SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry)
    : owned_sql_(std::move(sql)),
      sql_(owned_sql_),
      handle_(handle),
      status_(status),
      database_(database),
      cache_entry_(cache_entry) {}

// Keeps a view of the caller's text without copying, so `lasting_sql` must outlive this statement
// and whatever it is moved into; string literals do.
Statement::Statement(const char* lasting_sql, sqlite3_stmt* handle, Status status,
                     SqliteDatabase* database, SqliteStatementCacheEntry* cache_entry)
    : sql_(lasting_sql),
      handle_(handle),
      status_(status),
      database_(database),
      cache_entry_(cache_entry) {}

Statement::Statement(Statement&& other) noexcept
    : handle_(other.handle_),
      status_(other.status_),
      database_(other.database_),
      cache_entry_(other.cache_entry_) {
  TakeText(&other);
  // The moved-from statement keeps no handle and an error status, so running it fails, and its
  // destructor returns nothing to the cache a second time.
  other.handle_ = nullptr;
  other.status_ = Status::SQLITE_API_ERROR;
  other.database_ = nullptr;
  other.cache_entry_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this == &other) return *this;
  // The handle held so far goes back to its own database first; overwriting handle_ would leak it
  // and leave its cache entry counted as lent.
  Release();
  TakeText(&other);
  handle_ = other.handle_;
  status_ = other.status_;
  database_ = other.database_;
  cache_entry_ = other.cache_entry_;
  other.handle_ = nullptr;
  other.status_ = Status::SQLITE_API_ERROR;
  other.database_ = nullptr;
  other.cache_entry_ = nullptr;
  return *this;
}

Statement::~Statement() { Release(); }

void Statement::TakeText(Statement* other) {
  // Must be asked before the move. A short owned text can live inside the string object itself, so
  // moving it changes its address and a copied view would point into the old object. An owned text
  // is therefore viewed anew, while a lasting text keeps its pointer.
  const bool owned = other->sql_.data() == other->owned_sql_.data();
  owned_sql_ = std::move(other->owned_sql_);
  sql_ = owned ? std::string_view(owned_sql_) : other->sql_;
  other->owned_sql_.clear();
  other->sql_ = other->owned_sql_;
}

void Statement::Release() {
  // Makes a repeated call harmless, which the destructors and error paths rely on. status_ is left
  // as it is, so the reason for a failure outlives the handle.
  if (handle_ == nullptr) return;
  sqlite3_stmt* handle = handle_;
  SqliteStatementCacheEntry* entry = cache_entry_;
  // The members are cleared before the handle is handed back, so this object no longer refers to a
  // statement that the cache may lend to someone else or finalize.
  handle_ = nullptr;
  cache_entry_ = nullptr;
  database_->ReturnToCache(entry, handle);
}

bool Statement::FinishBind(int code, const char* error_context) {
  if (code == SQLITE_OK) return true;
  VASKO_LOG_ERROR("Error code: %d, text: %s", code, error_context);
  // The handle goes back before the code is mapped, because the mapping can close the database and
  // a statement still lent out would keep the old connection alive. A failed bind thus ends the
  // statement: it cannot be rearmed or run.
  Release();
  status_ = database_ != nullptr ? database_->SqliteStatusToVaskoStatus(code)
                                 : SqliteDatabase::PlainSqliteStatus(code);
  return false;
}

bool Statement::BindTextParam(std::string_view value, int index, const char* error_context) {
  // SQLITE_TRANSIENT copies the bytes, so `value` may be a temporary. Indexes start at 1. A view
  // whose data() is null is bound as SQL NULL, unlike in BindBlob.
  return FinishBind(sqlite3_bind_text(handle_, index, value.data(),
                                      static_cast<int>(value.size()), SQLITE_TRANSIENT),
                    error_context);
}

bool Statement::BindTextParamUnowned(std::string_view value, int index,
                                     const char* error_context) {
  // Nothing is copied: the bytes must stay unchanged until the parameter is bound again, the
  // statement is rearmed, or the statement is released.
  return FinishBind(sqlite3_bind_text(handle_, index, value.data(),
                                      static_cast<int>(value.size()), SQLITE_STATIC),
                    error_context);
}

bool Statement::BindBlob(std::string_view value, int index, const char* error_context,
                         bool copy) {
  // An empty value is still bound as a zero-length blob, never as NULL.
  static const char kEmpty = 0;
  // SQLite takes a null data pointer as NULL, hence the stand-by address. kEmpty is static because
  // with SQLITE_STATIC the pointer is kept after this call; its byte is not read, as the bound
  // length is 0.
  const char* data = value.empty() ? &kEmpty : value.data();
  return FinishBind(sqlite3_bind_blob(handle_, index, data, static_cast<int>(value.size()),
                                      copy ? SQLITE_TRANSIENT : SQLITE_STATIC),
                    error_context);
}

bool Statement::BindBlobParam(std::string_view value, int index, const char* error_context) {
  return BindBlob(value, index, error_context, /*copy=*/true);
}

bool Statement::BindBlobParamUnowned(std::string_view value, int index,
                                     const char* error_context) {
  return BindBlob(value, index, error_context, /*copy=*/false);
}

bool Statement::BindIntParam(int32_t value, int index, const char* error_context) {
  return FinishBind(sqlite3_bind_int(handle_, index, value), error_context);
}

bool Statement::BindInt64Param(int64_t value, int index, const char* error_context) {
  return FinishBind(sqlite3_bind_int64(handle_, index, value), error_context);
}

bool Statement::BindBoolParam(bool value, int index, const char* error_context) {
  return BindIntParam(value ? 1 : 0, index, error_context);
}

void Statement::Rearm() {
  // After a failure the handle has already gone back, so rearming does nothing and the error
  // status stays; a new statement is needed to try again.
  if (handle_ == nullptr) return;
  // SQLite refuses to bind on a statement that has been stepped and not reset. The result of the
  // reset is ignored because it repeats the error of the last step. Clearing the bindings makes a
  // parameter that is not bound again NULL instead of its previous value.
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

int Statement::GetParamIndex(const char* name) const {
  int index = sqlite3_bind_parameter_index(handle_, name);
  // Index 0 means "no such name". Passed on to a Bind method it gives SQLITE_RANGE, which ends the
  // statement with INVALID_ARGUMENT, so a misspelled name does not go unnoticed.
  if (index == 0) VASKO_LOG_ERROR("Could not find index for param: %s", name);
  return index;
}

void Statement::FailStep(int code, const char* error_context, const char* kind) {
  // A caller's context replaces the SQL text in the log; without one the text is printed with an
  // explicit length, because sql_ is a view and need not end in a zero byte.
  if (error_context != nullptr && error_context[0] != '\0') {
    VASKO_LOG_ERROR("Error code: %d, text: %s", code, error_context);
  } else {
    VASKO_LOG_ERROR("Could not execute %s %.*s", kind, static_cast<int>(sql_.size()),
                    sql_.data());
    VASKO_LOG_ERROR("Error code: %d", code);
  }
  // Released before the code is mapped for the same reason as in FinishBind: the mapping may close
  // the database.
  Release();
  status_ = database_ != nullptr ? database_->SqliteStatusToVaskoStatus(code)
                                 : SqliteDatabase::PlainSqliteStatus(code);
}

bool UpdateStatement::Execute(const char* error_context) {
  if (handle_ == nullptr) {
    // Preparation failed: the status already holds the reason.
    if (status_ == Status::SUCCESS) status_ = Status::SQLITE_API_ERROR;
    return false;
  }
  Status refused = Status::SUCCESS;
  // Asked again here although preparing asks it too: the transaction can be lost between preparing
  // a statement and running it, and a rearmed statement is not prepared again.
  if (database_->RefuseOutsideLostTransaction(sql_, &refused)) {
    Release();
    status_ = refused;
    return false;
  }
  if (database_->row_answers_ != nullptr) database_->row_answers_->BeforeWrite(sql_);
  int code = sqlite3_step(handle_);
  // On success the handle is kept, so the statement can be rearmed and run with new values. A
  // failure below gives the handle back.
  if (code == SQLITE_DONE) return true;
  FailStep(code, error_context, "query");
  return false;
}

// A SelectResult and its iterators point at the statement object that made them, so move a
// statement before Execute, not while its rows are being read.
SelectStatement::SelectStatement(SelectStatement&& other) noexcept
    : Statement(std::move(other)), row_(std::move(other.row_)) {}

SelectStatement& SelectStatement::operator=(SelectStatement&& other) noexcept {
  if (this == &other) return *this;
  row_.reset();
  Statement::operator=(std::move(other));
  row_ = std::move(other.row_);
  return *this;
}

SelectStatement::~SelectStatement() {
  // The row refers to the handle, so it goes before Release can give that handle to another user
  // through the cache. The base destructor then finds nothing left to release.
  row_.reset();
  Release();
}

// Takes the first step itself, so the result already stands on row 0 or is empty. Failures also
// come back as an empty result; the status is what separates "no rows" from "could not run".
SelectResult SelectStatement::Execute(const char* error_context) {
  if (status_ != Status::SUCCESS || handle_ == nullptr) {
    Release();
    if (status_ == Status::SUCCESS) status_ = Status::SQLITE_API_ERROR;
    return SelectResult(this, RowIterator());
  }
  Status refused = Status::SUCCESS;
  if (database_->RefuseOutsideLostTransaction(sql_, &refused)) {
    Release();
    status_ = refused;
    return SelectResult(this, RowIterator());
  }
  int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) {
    row_.emplace(handle_);
    return SelectResult(this, RowIterator(this, &*row_, 0));
  }
  // No rows is a success: the handle is kept and the statement can be rearmed.
  if (code == SQLITE_DONE) return SelectResult(this, RowIterator());
  FailStep(code, error_context, "select query");
  return SelectResult(this, RowIterator());
}

bool SelectStatement::Step() {
  if (handle_ == nullptr) return false;
  int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  VASKO_LOG_ERROR("Error while stepping statement.");
  VASKO_LOG_ERROR("Error code: %d", code);
  // Keep the error: a walk that ended early must not read as a complete result.
  status_ = database_->SqliteStatusToVaskoStatus(code);
  row_.reset();
  Release();
  return false;
}

// ---------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Transaction&& other) noexcept
    : status_(other.status_), database_(other.database_), state_(other.state_) {
  // A transaction without a database counts as ended: the destructor skips it and End refuses it,
  // so the moved-from object cannot roll back the work it passed on.
  other.database_ = nullptr;
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this == &other) return *this;
  // An open transaction that is being replaced is rolled back first; dropped without this, its
  // BEGIN would stay open on the connection with no owner to end it.
  if (state_ == kOpen && database_ != nullptr) Rollback();
  status_ = other.status_;
  database_ = other.database_;
  state_ = other.state_;
  other.database_ = nullptr;
  return *this;
}

Transaction::~Transaction() {
  // Leaving the scope without Commit undoes the work, so early returns between StartTransaction
  // and Commit need no clean-up of their own.
  if (state_ == kOpen && database_ != nullptr) Rollback();
}

bool Transaction::End(State end_state, const char* sql, const char* error_context) {
  if (state_ != kOpen || database_ == nullptr) {
    status_ = Status::SQLITE_TRANSACTION_NOT_STARTED;
    return false;
  }
  // The state changes before the SQL runs, so a transaction gets one attempt to end: after a
  // failed commit, a second Commit or a Rollback on this object answers
  // SQLITE_TRANSACTION_NOT_STARTED.
  state_ = end_state;
  // Read before the flag is cleared, because TransactionLost compares that flag with SQLite's own
  // state and would answer false afterwards.
  const bool lost = database_->TransactionLost();
  database_->set_transaction_open(false);
  if (lost) {
    // SQLite rolled the transaction back by itself after an earlier error, and the statements
    // since were refused: nothing of it is in the file. A rollback has nothing left to do; a
    // commit has nothing to commit.
    if (end_state == kRolledBack) return true;
    status_ = Status::DATABASE_OPERATION_INTERRUPTED;
    VASKO_LOG_ERROR("%s The transaction was rolled back after an earlier error.", error_context);
    return false;
  }
  Status status = database_->ExecuteQuery(sql, error_context);
  if (status == Status::SUCCESS) return true;
  status_ = status;
  return false;
}

bool Transaction::Commit() {
  // Remembered because End changes the state. Without it, a Commit on an ended or moved-from
  // transaction could roll back one that someone else has open on the connection.
  const bool was_open = state_ == kOpen && database_ != nullptr;
  if (End(kCommitted, "END TRANSACTION;", "Failed to end transaction.")) return true;
  // A failed COMMIT (a deferred constraint, SQLITE_BUSY) can leave the transaction open in
  // SQLite; end it here so that the connection accepts the next BEGIN.
  if (was_open && database_->InTransaction()) {
    // Sent directly because Rollback would be refused now that state_ is kCommitted. Its result is
    // dropped, so status_ still tells why the commit failed.
    database_->ExecuteQuery("ROLLBACK;", "Failed to rollback transaction.");
  }
  return false;
}

bool Transaction::Rollback() {
  return End(kRolledBack, "ROLLBACK;", "Failed to rollback transaction.");
}

// ---------------------------------------------------------------------------------------
// SqliteDatabase

SqliteDatabase::SqliteDatabase(std::string path, SqliteDatabaseOptions options,
                               std::function<void()> on_disk_full,
                               std::function<void()> on_corruption, Tracer* tracer)
    : path_(std::move(path)),
      options_(options),
      on_disk_full_(std::move(on_disk_full)),
      on_corruption_(std::move(on_corruption)),
      tracer_(tracer),
      regex_cache_(std::make_unique<RegexCache>()) {
  std::random_device random;
  // random_device gives 32 bits at a time, so two draws fill the upper and lower halves. The
  // random start makes it unlikely that write marks of two database objects carry the same
  // transaction number.
  transaction_number_ = (static_cast<uint64_t>(random()) << 32) ^ random();
}

SqliteDatabase::~SqliteDatabase() { Close(); }

void SqliteDatabase::Close() {
  // The row answers were built on this connection, so they are dropped while it is still open.
  row_answers_.reset();
  for (auto& [sql, idle] : statement_cache_) {
    for (sqlite3_stmt* handle : idle.handles) sqlite3_finalize(handle);
  }
  // The entries go even if some of their statements are lent out. Those statements keep a pointer
  // to a destroyed entry, which ReturnToCache must not touch; it recognizes them by their
  // connection. lasting_slots_ points at the same entries and has to be cleared along with them.
  statement_cache_.clear();
  lasting_slots_.clear();
  idle_statement_count_ = 0;
  transaction_open_ = false;
  if (handle_ == nullptr) return;
  // close_v2 defers the close until statements still lent out have been finalized.
  sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

bool SqliteDatabase::InTransaction() const {
  // SQLite switches autocommit off between BEGIN and the end of the transaction, so 0 means one is
  // open, whoever began it.
  return handle_ != nullptr && sqlite3_get_autocommit(handle_) == 0;
}

int64_t SqliteDatabase::LastChangedRowCount() const {
  // The count is that of the last completed INSERT, UPDATE or DELETE. Other statements do not
  // reset it, so read it directly after the write it is meant for.
  return handle_ != nullptr ? sqlite3_changes64(handle_) : 0;
}

StoreWriteMark SqliteDatabase::CurrentWriteMark() const {
  StoreWriteMark mark;
  // No mark is given outside a transaction begun by StartTransaction, nor once SQLite has rolled
  // that transaction back, since items read in it may no longer match the file.
  if (!transaction_open_ || handle_ == nullptr || sqlite3_get_autocommit(handle_) != 0) {
    return mark;
  }
  // Counts the rows that every INSERT, UPDATE and DELETE of this connection changed (in
  // triggers too); a REPLACE that deletes a conflicting row counts as its own insert, so the
  // mark moves with it all the same.
  mark.transaction = transaction_number_;
  // The running total grows with each changed row: an item read at total 40 is known to be still
  // stored as read while the total is 40, and no longer once another write has made it 41, even if
  // that write touched a different row.
  mark.changes = sqlite3_total_changes64(handle_);
  return mark;
}

bool SqliteDatabase::TransactionLost() const {
  // transaction_open_ records that a BEGIN succeeded and was not ended here. If SQLite is back in
  // autocommit all the same, it rolled back by itself, as it can after a full disk or an I/O
  // error.
  return transaction_open_ && handle_ != nullptr && sqlite3_get_autocommit(handle_) != 0;
}

bool SqliteDatabase::RefuseOutsideLostTransaction(std::string_view sql, Status* status) {
  // In autocommit each later statement would commit on its own, leaving the second half of a
  // transaction in the file without the first. Refusal lasts until Transaction::End or Close
  // clears the flag.
  if (!TransactionLost()) return false;
  VASKO_LOG_ERROR("Refusing to run %.*s: its transaction was rolled back after an earlier error.",
                  static_cast<int>(sql.size()), sql.data());
  *status = Status::DATABASE_OPERATION_INTERRUPTED;
  return true;
}

Status SqliteDatabase::SetBusyTimeout(int milliseconds) {
  if (handle_ == nullptr) return last_status_;
  return SqliteStatusToVaskoStatus(sqlite3_busy_timeout(handle_, milliseconds));
}

// A pure translation without side effects, for paths that must keep the connection open, such as
// recovery. It matches primary result codes; an extended code such as SQLITE_IOERR_READ (266)
// would fall to the default.
Status SqliteDatabase::PlainSqliteStatus(int code) {
  switch (code) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Status::SUCCESS;
    case SQLITE_ABORT:
    case SQLITE_INTERRUPT:
      return Status::DATABASE_OPERATION_INTERRUPTED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return Status::TEMPORARILY_UNAVAILABLE;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
    case SQLITE_NOLFS:
    case SQLITE_FULL:
      return Status::DATABASE_MEMORY_ERROR;
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      return Status::DATABASE_IO_ERROR;
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    // A file that is not a database counts as corrupt, so Initialize starts recovery on this
    // status alone, although SqliteStatusToVaskoStatus writes the indicator file just for
    // SQLITE_CORRUPT.
    case SQLITE_NOTADB:
      return Status::DATABASE_CORRUPT;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return Status::INVALID_ARGUMENT;
    default:
      return Status::SQLITE_UNKNOWN_ERROR;
  }
}

void SqliteDatabase::RecordFieldEvent(const TraceSite& site, FieldEvent event) {
  RecordStoreFieldEvent(tracer_, site, event);
}

// Translates the code and reacts to it: corruption and a full disk close the connection and call
// the owner back. After a call with an error code, handle_ may be null and cache entries gone, so
// callers must not rely on either.
Status SqliteDatabase::SqliteStatusToVaskoStatus(int code) {
  Status status = PlainSqliteStatus(code);
  switch (code) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      RecordFieldEvent(VASKO_TRACE_SITE("SqliteStatusToVaskoStatus"), FieldEvent::SQLITE_IO_ERROR);
      break;
    case SQLITE_CORRUPT: {
      Close();
      // The indicator file carries the finding to the next Initialize, which recovers even if the
      // damaged file opens without complaint. One that already exists serves as well.
      std::string indicator = CorruptionIndicatorPath(path_);
      Status created = CreateNewFile(indicator);
      if (created != Status::SUCCESS && created != Status::FILE_EXISTS) {
        VASKO_LOG_ERROR("Could not create corruption indicator file: %s",
                        vasko::Status_Name(created).c_str());
      }
      if (on_corruption_) on_corruption_();
      break;
    }
    case SQLITE_FULL:
      RecordFieldEvent(VASKO_TRACE_SITE("SqliteStatusToVaskoStatus"), FieldEvent::SQLITE_IO_ERROR);
      if (on_disk_full_) on_disk_full_();
      // Kept because the connection is about to close: calls that find handle_ null answer
      // last_status_, so later ones still report the full disk.
      last_status_ = Status::DATABASE_MEMORY_ERROR;
      Close();
      break;
    default:
      break;
  }
  return status;
}

Status SqliteDatabase::Initialize(TitleComparisonFunction title_comparison) {
  // Corruption met while initializing leaves the indicator file but does not reach the
  // owner's callback, which is put back on every way out.
  std::function<void()> owner_callback = [] {};
  // After the swap on_corruption_ is the empty function and owner_callback holds the owner's. The
  // destructor of `restore` swaps them back on each return, including the one through
  // RecoverFromCorruption.
  std::swap(owner_callback, on_corruption_);
  struct Restore {
    std::function<void()>& slot;
    std::function<void()>& saved;
    ~Restore() { std::swap(slot, saved); }
  } restore{on_corruption_, owner_callback};

  Status status = InitializeInternal(title_comparison);
  FileInfo info;
  // Opening reads little of the file, so damage found in an earlier run can go unseen here; the
  // indicator left by that run is enough to start recovery.
  if (status == Status::SUCCESS &&
      GetFileInfo(CorruptionIndicatorPath(path_), &info) == Status::SUCCESS) {
    status = Status::DATABASE_CORRUPT;
  }
  if (status != Status::DATABASE_CORRUPT) return status;
  return RecoverFromCorruption(title_comparison);
}

// Tries the cheap repair first: drop the indexes, check what is left and keep the file if it
// passes. Otherwise the file is moved aside and a new, empty database takes its place. Returns
// DATABASE_CORRUPT when the damaged file cannot be moved or the indicator cannot be removed.
Status SqliteDatabase::RecoverFromCorruption(TitleComparisonFunction title_comparison) {
  Close();
  corruption_detected_ = true;
  RecordFieldEvent(VASKO_TRACE_SITE("Initialize"), FieldEvent::DATABASE_CORRUPTION);

  bool repaired = false;
  sqlite3* handle = nullptr;
  if (sqlite3_open(path_.c_str(), &handle) == SQLITE_OK) {
    handle_ = handle;
  } else if (handle != nullptr) {
    sqlite3_close_v2(handle);
  }
  if (handle_ != nullptr) {
    std::vector<std::string> index_names;
    {
      // The names are copied out and the statement is released at the end of this block, because
      // SQLite refuses to drop an index while a SELECT is still being read on the connection.
      SelectStatement select = CreateSelectStatement(kListIndexesSql);
      if (select.status() == Status::SUCCESS) {
        SelectResult result = select.Execute();
        for (auto it = result.begin(); it != result.end(); ++it) {
          index_names.push_back(it->GetString(0));
        }
      }
    }
    // Index pages can be rebuilt from the tables: drop every index (the schema creation
    // that follows start-up recreates them). A drop that fails on a damaged page must not
    // close the connection, so these run without the mapping's side effects.
    std::vector<std::string> undroppable;
    for (const std::string& name : index_names) {
      Status dropped = ExecuteDuringRecovery("DROP INDEX IF EXISTS " + QuoteIdentifier(name));
      // The automatic indexes of UNIQUE and PRIMARY KEY constraints cannot be dropped and
      // are part of their tables: only a declared index with damaged pages is taken out.
      if (dropped == Status::DATABASE_CORRUPT && name.rfind("sqlite_autoindex_", 0) != 0) {
        undroppable.push_back(name);
      }
    }
    if (!undroppable.empty()) RemoveIndexesFromSchema(undroppable);
    // handle_ can have become null above, when listing the names met corruption or
    // RemoveIndexesFromSchema could not reopen the file; neither counts as repaired.
    repaired = handle_ != nullptr && RunIntegrityCheck() == Status::SUCCESS;
    if (repaired) {
      RecordFieldEvent(VASKO_TRACE_SITE("Initialize"),
                       FieldEvent::DATABASE_CORRUPTION_RECOVERY_DROP_INDEXES);
    }
    Close();
  }
  if (!repaired) {
    // On failure this returns before the indicator is deleted, so an indicator that exists makes
    // the next start try recovery again.
    Status moved = MoveDamagedFilesAside();
    if (moved != Status::SUCCESS) return Status::DATABASE_CORRUPT;
  }

  std::string indicator = CorruptionIndicatorPath(path_);
  Status deleted = DeleteFile(indicator);
  // UNAVAILABLE_RESOURCE is accepted here: recovery can start from a status alone, without an
  // indicator file to remove.
  if (deleted != Status::SUCCESS && deleted != Status::UNAVAILABLE_RESOURCE) {
    VASKO_LOG_ERROR("Could not remove file %s: %s", indicator.c_str(),
                    vasko::Status_Name(deleted).c_str());
    FileInfo info;
    // The next start-up would find the indicator again: the file cannot be used.
    if (GetFileInfo(indicator, &info) == Status::SUCCESS) return Status::DATABASE_CORRUPT;
  }
  // Calls the inner initialization and not Initialize, so recovery runs at most once per start. If
  // the file was moved aside, opening the path creates an empty database.
  return InitializeInternal(title_comparison);
}

void SqliteDatabase::RemoveIndexesFromSchema(const std::vector<std::string>& names) {
  // An index whose damaged pages cannot be freed is taken out of the schema instead; the
  // rebuild that follows copies only the tables and leaves its pages behind.
  ExecuteDuringRecovery("PRAGMA writable_schema = ON");
  for (const std::string& name : names) {
    ExecuteDuringRecovery("DELETE FROM sqlite_master WHERE type = 'index' AND name = " +
                          QuoteLiteral(name));
  }
  ExecuteDuringRecovery("PRAGMA writable_schema = OFF");
  // Reopen so that the connection reads the changed schema, then rebuild the file.
  Close();
  sqlite3* handle = nullptr;
  if (sqlite3_open(path_.c_str(), &handle) != SQLITE_OK) {
    if (handle != nullptr) sqlite3_close_v2(handle);
    // Returns with handle_ null, which the caller reads as "not repaired".
    return;
  }
  handle_ = handle;
  ExecuteDuringRecovery("VACUUM");
}

Status SqliteDatabase::ExecuteDuringRecovery(const std::string& sql) {
  if (handle_ == nullptr) return last_status_;
  // Uses sqlite3_exec and so goes past the statement cache, the row answers and the mapping with
  // side effects. A closed database answers last_status_.
  int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    VASKO_LOG_ERROR("Could not execute query %s", sql.c_str());
    VASKO_LOG_ERROR("Error code: %d", code);
  }
  return PlainSqliteStatus(code);
}

Status SqliteDatabase::MoveDamagedFilesAside() {
  Close();
  // The time in milliseconds keeps earlier damaged copies apart: items.db becomes, for example,
  // items.db.corrupt.1700000000000, and its side files get the same name followed by their own
  // suffix.
  std::string moved_name = path_ + ".corrupt." + std::to_string(NowMillis());
  Status renamed = RenameFile(path_, moved_name);
  if (renamed != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to rename db to %s: %s", moved_name.c_str(),
                    vasko::Status_Name(renamed).c_str());
    return renamed;
  }
  // The write-ahead log and shared-memory index belong to the damaged file: left behind
  // they would be replayed into the new, empty database.
  for (const char* suffix : kSideFileSuffixes) {
    std::string side = path_ + suffix;
    FileInfo info;
    if (GetFileInfo(side, &info) != Status::SUCCESS) continue;
    Status side_moved = RenameFile(side, moved_name + suffix);
    if (side_moved != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to rename db to %s: %s", (moved_name + suffix).c_str(),
                      vasko::Status_Name(side_moved).c_str());
      // A side file that cannot be renamed is deleted instead. If that fails too, the move counts
      // as failed although the main file has already gone, because a new database must not open
      // beside the old log.
      if (DeleteFile(side) != Status::SUCCESS) return side_moved;
    }
  }
  return Status::SUCCESS;
}

Status SqliteDatabase::InitializeInternal(TitleComparisonFunction title_comparison) {
  CHECK_CONSTRUCTION_THREAD("InitializeInternal");
  // Has to come before sqlite3_open, which starts the library; after that SQLite no longer accepts
  // a log hook.
  if (options_.enable_sqlite_logging) ConfigureSqliteLogging();
  Close();
  sqlite3* handle = nullptr;
  int code = sqlite3_open(path_.c_str(), &handle);
  if (code != SQLITE_OK) {
    // A failed sqlite3_open usually still allocates a connection, which has to be closed to free
    // it.
    if (handle != nullptr) sqlite3_close_v2(handle);
    VASKO_LOG_ERROR("Failed to open db path: %s.", path_.c_str());
    VASKO_LOG_ERROR("Error code: %d", code);
    return PlainSqliteStatus(code);
  }
  // Set before the steps below because they prepare their statements through this object. If one
  // of them fails, the connection stays open until the next Close.
  handle_ = handle;
  Status status = EnablePragmaInternal("PRAGMA foreign_keys = ON", "PRAGMA foreign_keys", 1);
  if (status != Status::SUCCESS) return status;
  status = EnableWriteAheadLogging();
  if (status != Status::SUCCESS) return status;
  if (options_.disable_synchronous) {
    status = EnablePragmaInternal("PRAGMA synchronous = OFF", "PRAGMA synchronous", 0);
    if (status != Status::SUCCESS) return status;
  }
  status = AddRegexMatching();
  if (status != Status::SUCCESS) return status;
  status = AddTitleCollators(title_comparison);
  if (status != Status::SUCCESS) return status;
  row_answers_ = std::make_unique<SqliteRowAnswers>(handle_);
  return Status::SUCCESS;
}

Status SqliteDatabase::EnableWriteAheadLogging() {
  SelectStatement statement = CreateSelectStatement("PRAGMA journal_mode = WAL");
  if (statement.status() != Status::SUCCESS) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (result.empty()) return Status::SQLITE_WAL_ERROR;
  // An in-memory database cannot use a write-ahead log and answers "memory", which is why that
  // mode is accepted without a log line.
  std::string mode = result.begin()->GetString(0);
  if (mode != "WAL" && mode != "wal" && mode != "MEMORY" && mode != "memory") {
    VASKO_LOG_ERROR("Failed to enable write ahead logging. Journal mode = %s", mode.c_str());
  }
  return Status::SUCCESS;
}

Status SqliteDatabase::EnablePragmaInternal(const char* set_statement,
                                            const char* check_statement, int expected_value) {
  Status status = ExecuteQuery(set_statement);
  if (status != Status::SUCCESS) return status;
  SelectStatement check = CreateSelectStatement(check_statement);
  if (check.status() != Status::SUCCESS) return check.status();
  SelectResult result = check.Execute();
  if (result.status() == Status::SUCCESS && !result.empty() &&
      result.begin()->GetInt(0) == expected_value) {
    return Status::SUCCESS;
  }
  VASKO_LOG_ERROR("Failed to enable pragma.");
  return StatusIsError(result.status()) ? result.status() : Status::SQLITE_PRAGMA_ERROR;
}

Status SqliteDatabase::RunIntegrityCheck() {
  // quick_check leaves out the comparison of index contents with their tables, which makes it
  // faster than integrity_check. An undamaged file gives the single row "ok".
  SelectStatement statement = CreateSelectStatement("PRAGMA quick_check");
  if (statement.status() != Status::SUCCESS) {
    VASKO_LOG_ERROR("Failed to prepare quick integrity check");
    return statement.status();
  }
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) {
    VASKO_LOG_ERROR("Failed to execute quick integrity check.");
    return result.status();
  }
  if (!result.empty() && result.begin()->GetString(0) == "ok") return Status::SUCCESS;
  VASKO_LOG_ERROR("Quick integrity check results:");
  // Reading the first row through begin() above did not advance the statement, so this loop still
  // starts with the first reported problem.
  for (auto it = result.begin(); it != result.end(); ++it) {
    VASKO_LOG_ERROR("%s", it->GetString(0).c_str());
  }
  return Status::DATABASE_CORRUPT;
}

Status SqliteDatabase::AddRegexMatching() {
  if (handle_ == nullptr) return last_status_;
  // The cache is passed as a borrowed pointer without a destructor; it is created with this object
  // and outlives Close, so a reopened connection uses it again. SQLITE_DETERMINISTIC promises
  // SQLite that equal arguments give equal answers and lets it reuse a result.
  int code = sqlite3_create_function_v2(handle_, "regexp", 2,
                                        SQLITE_UTF8 | SQLITE_DETERMINISTIC, regex_cache_.get(),
                                        &RegexpFunction, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    VASKO_LOG_ERROR("Couldn't add regex matching function: %d", code);
    return SqliteStatusToVaskoStatus(code);
  }
  return Status::SUCCESS;
}

Status SqliteDatabase::AddTitleCollators(TitleComparisonFunction title_comparison) {
  if (handle_ == nullptr) return last_status_;
  // An index declared with one of these collations is sorted by the function registered when its
  // rows were written. Opening the same file with a function that orders titles differently makes
  // lookups in that index miss rows.
  int code = sqlite3_create_collation(
      handle_, "CASEINSENSITIVE", SQLITE_UTF8, nullptr,
      title_comparison != nullptr ? title_comparison : &CompareCaseInsensitive);
  if (code == SQLITE_OK) {
    code = sqlite3_create_collation(handle_, "UTF8NOCASE", SQLITE_UTF8, nullptr,
                                    &CompareUtf8NoCase);
  }
  if (code != SQLITE_OK) {
    VASKO_LOG_ERROR("Couldn't add collation support: %d", code);
    return SqliteStatusToVaskoStatus(code);
  }
  return Status::SUCCESS;
}

sqlite3_stmt* SqliteDatabase::PrepareSqliteStatement(const std::string& sql,
                                                     const char* error_context,
                                                     Status* status,
                                                     SqliteStatementCacheEntry** entry) {
  *entry = nullptr;
  if (handle_ == nullptr) {
    *status = last_status_;
    return nullptr;
  }
  if (RefuseOutsideLostTransaction(sql, status)) return nullptr;
  // The entry is made before the text is known to compile; `inserted` tells LendStatement that it
  // is new and has no other user, so it may be removed again.
  auto [cached, inserted] = statement_cache_.try_emplace(sql);
  return LendStatement(&*cached, inserted, error_context, status, entry);
}

sqlite3_stmt* SqliteDatabase::PrepareLastingSqliteStatement(const char* sql,
                                                            const char* error_context,
                                                            Status* status,
                                                            SqliteStatementCacheEntry** entry) {
  *entry = nullptr;
  if (handle_ == nullptr) {
    *status = last_status_;
    return nullptr;
  }
  // The status is written only on failure here and in LendStatement; the callers start it at
  // SUCCESS.
  if (TransactionLost() && RefuseOutsideLostTransaction(sql, status)) return nullptr;
  // The slot last found for this address serves when it still holds this very text.
  auto known = lasting_slots_.find(sql);
  // The text is compared as well as the address, because an address can come to hold another text;
  // the lookup then goes through statement_cache_ and replaces the slot.
  if (known != lasting_slots_.end() && known->second->first == sql) {
    return LendStatement(known->second, /*inserted=*/false, error_context, status, entry);
  }
  auto [cached, inserted] = statement_cache_.try_emplace(sql);
  // Emptying the whole map keeps it bounded and costs no prepared statement: the next use of a
  // text finds its entry through statement_cache_.
  if (lasting_slots_.size() >= kMaxLastingTexts) lasting_slots_.clear();
  // Both this map and the lent statements keep pointers to cache entries, so statement_cache_ must
  // be a container whose elements stay in place when others are added or removed.
  lasting_slots_[sql] = &*cached;
  return LendStatement(&*cached, inserted, error_context, status, entry);
}

sqlite3_stmt* SqliteDatabase::LendStatement(StatementCacheSlot* slot, bool inserted,
                                            const char* error_context, Status* status,
                                            SqliteStatementCacheEntry** entry) {
  SqliteStatementCacheEntry& idle = slot->second;
  // One text can have several handles. If a SELECT is started again while its first run is still
  // being read, the second request finds no idle handle and prepares another: lent is 2, and once
  // both are back two handles are idle and lent is 0.
  if (!idle.handles.empty()) {
    sqlite3_stmt* handle = idle.handles.back();
    idle.handles.pop_back();
    --idle_statement_count_;
    ++idle.lent;
    *entry = &idle;
    return handle;
  }
  const std::string& sql = slot->first;
  sqlite3_stmt* handle = nullptr;
  // The tail pointer is null, so just the first statement of the text is compiled; anything after
  // its semicolon is ignored. Give each SQL statement a call of its own.
  int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle,
                                nullptr);
  if (code == SQLITE_OK && handle != nullptr) {
    ++idle.lent;
    *entry = &idle;
    return handle;
  }
  if (handle != nullptr) sqlite3_finalize(handle);
  // An empty or comment-only text prepares to no statement: treat it as an API misuse.
  if (code == SQLITE_OK) code = SQLITE_MISUSE;
  *status = SqliteStatusToVaskoStatus(code);
  VASKO_LOG_ERROR("Failed to prepare query: %s.\nVasko Status: %s\nError code: %d\n%s",
                  sql.c_str(), vasko::Status_Name(*status).c_str(), code, error_context);
  // A text that never prepared keeps no entry.
  if (inserted) EraseCacheSlot(slot);
  return nullptr;
}

void SqliteDatabase::EraseCacheSlot(StatementCacheSlot* slot) {
  // The addresses that found the slot go with it.
  lasting_slots_.clear();
  statement_cache_.erase(statement_cache_.find(slot->first));
}

void SqliteDatabase::ReturnToCache(SqliteStatementCacheEntry* entry, sqlite3_stmt* handle) {
  // The addresses can be compared because sqlite3_close_v2 keeps a closed connection allocated
  // while it has unfinalized statements, so a new connection cannot get the same address as long
  // as this handle exists. `entry` is not touched on this path.
  if (handle_ == nullptr || sqlite3_db_handle(handle) != handle_) {
    // Its connection has been closed since it was lent out, and the cache cleared with it.
    sqlite3_finalize(handle);
    return;
  }
  // Reset ends a read that was left half-way, which would otherwise keep its lock, and clearing
  // the bindings stops the next borrower from running with leftover values or with pointers bound
  // unowned.
  sqlite3_reset(handle);
  sqlite3_clear_bindings(handle);
  // Still the current connection: the entry it was lent from is kept while lent > 0.
  SqliteStatementCacheEntry& idle = *entry;
  --idle.lent;
  idle.handles.push_back(handle);
  idle.last_returned = ++statement_clock_;
  // The limit counts idle handles, not lent ones. Eviction follows the insertion, so the count
  // passes the limit by one for a moment and then falls back to it.
  if (++idle_statement_count_ > kMaxCachedStatements) EvictLeastRecentlyUsedStatement();
}

void SqliteDatabase::EvictLeastRecentlyUsedStatement() {
  // Runs only when the cache is full, over at most kMaxCachedStatements texts.
  auto oldest = statement_cache_.end();
  for (auto it = statement_cache_.begin(); it != statement_cache_.end(); ++it) {
    // A text whose handles are all lent out has nothing to finalize. The text returned last has
    // the highest clock value, so it is chosen only if no other text has an idle handle.
    if (it->second.handles.empty()) continue;
    if (oldest == statement_cache_.end() ||
        it->second.last_returned < oldest->second.last_returned) {
      oldest = it;
    }
  }
  if (oldest == statement_cache_.end()) return;
  sqlite3_finalize(oldest->second.handles.back());
  oldest->second.handles.pop_back();
  --idle_statement_count_;
  // The entry must stay while a statement from it is lent out, since ReturnToCache will write
  // through its pointer to it.
  if (oldest->second.handles.empty() && oldest->second.lent == 0) EraseCacheSlot(&*oldest);
}

size_t SqliteDatabase::CachedStatementCount(const std::string& sql) const {
  auto found = statement_cache_.find(sql);
  return found == statement_cache_.end() ? 0 : found->second.handles.size();
}

// Takes a text built at run time and keeps it in the statement. A `const char*` argument selects
// the overload for lasting texts instead, so pass a std::string itself and not its c_str(). A
// failed preparation still returns a statement, which carries the reason in its status.
SelectStatement SqliteDatabase::CreateSelectStatement(std::string sql,
                                                      const char* error_context) {
  CHECK_CONSTRUCTION_THREAD("CreateSelectStatement");
  Status status = Status::SUCCESS;
  SqliteStatementCacheEntry* entry = nullptr;
  sqlite3_stmt* handle = PrepareSqliteStatement(sql, error_context, &status, &entry);
  return SelectStatement(std::move(sql), handle, status, this, entry);
}

template <typename StatementType>
StatementType SqliteDatabase::LendLastingStatement(const char* lasting_sql,
                                                   const char* error_context) {
  Status status = Status::SUCCESS;
  SqliteStatementCacheEntry* entry = nullptr;
  sqlite3_stmt* handle = PrepareLastingSqliteStatement(lasting_sql, error_context, &status, &entry);
  return StatementType(lasting_sql, handle, status, this, entry);
}

SelectStatement SqliteDatabase::CreateSelectStatement(const char* lasting_sql,
                                                      const char* error_context) {
  CHECK_CONSTRUCTION_THREAD("CreateSelectStatement");
  return LendLastingStatement<SelectStatement>(lasting_sql, error_context);
}

UpdateStatement SqliteDatabase::CreateUpdateStatement(const char* lasting_sql,
                                                      const char* error_context) {
  CHECK_CONSTRUCTION_THREAD("CreateUpdateStatement");
  return LendLastingStatement<UpdateStatement>(lasting_sql, error_context);
}

UpdateStatement SqliteDatabase::CreateUpdateStatement(std::string sql,
                                                      const char* error_context) {
  CHECK_CONSTRUCTION_THREAD("CreateUpdateStatement");
  Status status = Status::SUCCESS;
  SqliteStatementCacheEntry* entry = nullptr;
  sqlite3_stmt* handle = PrepareSqliteStatement(sql, error_context, &status, &entry);
  return UpdateStatement(std::move(sql), handle, status, this, entry);
}

Status SqliteDatabase::ExecuteQuery(std::string sql, const char* error_context) {
  CHECK_CONSTRUCTION_THREAD("ExecuteQuery");
  UpdateStatement statement = CreateUpdateStatement(std::move(sql), error_context);
  // A statement that failed to prepare is not run, so the status answered is that of the
  // preparation.
  if (statement.status() == Status::SUCCESS) statement.Execute();
  return statement.status();
}

Transaction SqliteDatabase::StartTransaction() {
  CHECK_CONSTRUCTION_THREAD("StartTransaction");
  // A plain BEGIN is deferred: SQLite takes its locks at the first read or write, so a busy
  // database usually shows up there and not here. Inside an open transaction BEGIN itself fails,
  // as SQLite does not nest them.
  Status status = ExecuteQuery("BEGIN TRANSACTION;", "Failed to begin transaction.");
  if (status == Status::SUCCESS) {
    transaction_open_ = true;
    // Each transaction gets a new number, so marks from an earlier one do not match even if the
    // change total is the same. Zero is skipped when the counter wraps.
    if (++transaction_number_ == 0) ++transaction_number_;
  }
  // A transaction whose BEGIN failed holds nothing: ending it must not roll back (or
  // commit) a transaction that someone else opened on this connection.
  return Transaction(status, status == Status::SUCCESS ? this : nullptr);
}

}  // namespace vasko
