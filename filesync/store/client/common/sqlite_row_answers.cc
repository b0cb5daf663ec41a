/*
 * Holds two sets and a pair of mirrored maps, and removes entries as the connection writes.
 * Callers ask `Usable` first and look up or add answers only when it returns true. `BeforeWrite`
 * looks at the text of a statement before it runs, and the hooks then react to its single rows
 * while it runs. `Usable` finally compares SQLite's own change count and data version with the
 * stored ones, which catches what the other two did not see.
 */
#include "filesync/store/client/common/sqlite_row_answers.h"

#include <cctype>
#include <cstring>

namespace vasko {
namespace {

// Whether `sql`, past its leading blanks, starts with the words of `prefix` (ASCII, any case,
// one blank between words).
bool StartsWithWords(std::string_view sql, std::string_view prefix) {
  // `prefix` must be in upper case, as only `sql` is converted. "  drop   index x" matches "DROP
  // INDEX", but "INSERTED" does not match "INSERT".
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  for (size_t p = 0; p < prefix.size(); ++p) {
    if (prefix[p] == ' ') {
      if (i >= sql.size() || !std::isspace(static_cast<unsigned char>(sql[i]))) return false;
      while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      continue;
    }
    if (i >= sql.size() ||
        std::toupper(static_cast<unsigned char>(sql[i])) != static_cast<unsigned char>(prefix[p])) {
      return false;
    }
    ++i;
  }
  // The prefix ends a word.
  return i >= sql.size() || !(std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_');
}

}  // namespace

// SQLite keeps one update hook and one rollback hook per connection, so these replace any set
// before. The current change count becomes the baseline that `OnUpdate` counts up from.
SqliteRowAnswers::SqliteRowAnswers(sqlite3* handle) : handle_(handle) {
  sqlite3_update_hook(handle_, &SqliteRowAnswers::OnUpdate, this);
  sqlite3_rollback_hook(handle_, &SqliteRowAnswers::OnRollback, this);
  changes_ = sqlite3_total_changes64(handle_);
}

SqliteRowAnswers::~SqliteRowAnswers() {
  // Without this SQLite would go on calling the hooks with a pointer to a destroyed object.
  sqlite3_update_hook(handle_, nullptr, nullptr);
  sqlite3_rollback_hook(handle_, nullptr, nullptr);
}

bool SqliteRowAnswers::Usable() {
  // Autocommit is on outside a transaction. The answers are kept, but the next transaction has to
  // compare the data version again.
  if (sqlite3_get_autocommit(handle_) != 0) {
    checked_ = false;
    return false;
  }
  const int64_t changes = sqlite3_total_changes64(handle_);
  // If the hook saw 3 inserts, both counts rose by 3 and match. If a truncation removed 5 rows
  // unseen, SQLite's count is 5 ahead and every answer goes.
  if (changes != changes_) {
    // Rows changed that the hook did not see (or the hook saw changes undone).
    Clear();
    changes_ = changes;
  }
  if (checked_) return true;
  sqlite3_stmt* statement = nullptr;
  int64_t version = 0;
  bool read = sqlite3_prepare_v2(handle_, "PRAGMA data_version", -1, &statement, nullptr) ==
              SQLITE_OK;
  if (read && sqlite3_step(statement) == SQLITE_ROW) {
    version = sqlite3_column_int64(statement, 0);
  } else {
    read = false;
  }
  sqlite3_finalize(statement);
  if (!read) {
    // With no version to compare, nothing can be kept. `checked_` is still false, so the next call
    // tries again.
    Clear();
    have_data_version_ = false;
    return false;
  }
  // The first version read has nothing to be compared with, so it also clears.
  if (!have_data_version_ || version != data_version_) Clear();
  data_version_ = version;
  have_data_version_ = true;
  checked_ = true;
  changes_ = sqlite3_total_changes64(handle_);
  return true;
}

// False means "not known", not "no such row", and leaves `*stable_id` untouched. The test for an
// empty map saves hashing the string.
bool SqliteRowAnswers::FindCloudId(const std::string& cloud_id, int64_t* stable_id) const {
  if (stable_id_of_cloud_id_.empty()) return false;
  auto found = stable_id_of_cloud_id_.find(cloud_id);
  if (found == stable_id_of_cloud_id_.end()) return false;
  *stable_id = found->second;
  return true;
}

// Keeps the two maps exact mirrors, one to one. With 5 and "a", 7 and "b" stored, remembering "b"
// for 5 removes both pairs and leaves 5 and "b". The old pairs must go first, since `emplace` does
// not overwrite.
void SqliteRowAnswers::RememberCloudId(const std::string& cloud_id, int64_t stable_id) {
  auto previous = cloud_id_of_stable_id_.find(stable_id);
  if (previous != cloud_id_of_stable_id_.end()) {
    stable_id_of_cloud_id_.erase(previous->second);
    cloud_id_of_stable_id_.erase(previous);
  }
  auto held = stable_id_of_cloud_id_.find(cloud_id);
  if (held != stable_id_of_cloud_id_.end()) {
    cloud_id_of_stable_id_.erase(held->second);
    stable_id_of_cloud_id_.erase(held);
  }
  stable_id_of_cloud_id_.emplace(cloud_id, stable_id);
  cloud_id_of_stable_id_.emplace(stable_id, cloud_id);
}

// Changes no answer by itself. The announcement holds until `EndMappingWrite`, and a second one
// replaces the first.
void SqliteRowAnswers::AnnounceMappingWrite(int64_t stable_id, const std::string& cloud_id) {
  announced_ = true;
  announced_stable_id_ = stable_id;
  announced_cloud_id_ = cloud_id;
}

void SqliteRowAnswers::BeforeWrite(std::string_view sql) {
  size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  const std::string_view text = sql.substr(start);
  // Row writes are followed by the hook, and an index holds no answer.
  const char first = text.empty() ? '\0' : static_cast<char>(std::toupper(text[0]));
  // The first letter is tested to avoid most word comparisons. A write that starts with other
  // words, such as WITH, falls through and clears everything.
  if ((first == 'I' && StartsWithWords(text, "INSERT")) ||
      (first == 'U' && StartsWithWords(text, "UPDATE")) ||
      (first == 'R' && StartsWithWords(text, "REPLACE")) ||
      (first == 'D' && (StartsWithWords(text, "DELETE") || StartsWithWords(text, "DROP INDEX"))) ||
      (first == 'C' &&
       (StartsWithWords(text, "CREATE INDEX") || StartsWithWords(text, "CREATE UNIQUE INDEX")))) {
    return;
  }
  checked_ = false;
  // A transaction's begin or end changes no row; anything else may.
  if (StartsWithWords(text, "BEGIN") || StartsWithWords(text, "END") ||
      StartsWithWords(text, "COMMIT")) {
    return;
  }
  Clear();
}

void SqliteRowAnswers::Clear() {
  // Emptying a set clears its buckets even when it holds nothing.
  if (!absent_items_.empty()) absent_items_.clear();
  if (!items_without_properties_.empty()) items_without_properties_.clear();
  ClearCloudIds();
}

void SqliteRowAnswers::ClearCloudIds() {
  if (stable_id_of_cloud_id_.empty() && cloud_id_of_stable_id_.empty()) return;
  stable_id_of_cloud_id_.clear();
  cloud_id_of_stable_id_.clear();
}

// Runs in the middle of a statement, when SQLite forbids using the connection, so it only touches
// the containers.
void SqliteRowAnswers::OnUpdate(void* self, int operation, const char* /*database*/,
                                const char* table, sqlite3_int64 rowid) {
  auto* answers = static_cast<SqliteRowAnswers*>(self);
  // Counted before the table is looked at, because SQLite's total covers all tables. Otherwise a
  // write to an unrelated table would make `Usable` drop everything.
  ++answers->changes_;
  if (std::strcmp(table, "items") == 0) {
    // The stable id is the rowid. A deleted row leaves its stable id without a row.
    if (operation != SQLITE_DELETE) answers->absent_items_.erase(rowid);
    return;
  }
  if (std::strcmp(table, "item_properties") == 0) {
    // The row's item is not known here unless the writer announced it: any row added or
    // changed may be any item's.
    if (operation == SQLITE_DELETE || answers->items_without_properties_.empty()) return;
    if (answers->properties_announced_) {
      answers->items_without_properties_.erase(answers->announced_properties_of_);
    } else {
      answers->items_without_properties_.clear();
    }
    return;
  }
  if (std::strcmp(table, "stable_ids") != 0) return;
  // An announcement covers one row only; a write to another row may have moved any cloud id.
  if (!answers->announced_ || rowid != answers->announced_stable_id_) {
    answers->ClearCloudIds();
    return;
  }
  // Forgets both the row's old cloud id and whichever row held the announced one. With 5 and "a",
  // 7 and "b" stored, announcing "b" for 5 drops both pairs. The new pair is not stored here; that
  // takes a call to `RememberCloudId`.
  auto by_row = answers->cloud_id_of_stable_id_.find(rowid);
  if (by_row != answers->cloud_id_of_stable_id_.end()) {
    answers->stable_id_of_cloud_id_.erase(by_row->second);
    answers->cloud_id_of_stable_id_.erase(by_row);
  }
  auto by_cloud_id = answers->stable_id_of_cloud_id_.find(answers->announced_cloud_id_);
  if (by_cloud_id != answers->stable_id_of_cloud_id_.end()) {
    answers->cloud_id_of_stable_id_.erase(by_cloud_id->second);
    answers->stable_id_of_cloud_id_.erase(by_cloud_id);
  }
}

void SqliteRowAnswers::OnRollback(void* self) {
  auto* answers = static_cast<SqliteRowAnswers*>(self);
  answers->Clear();
  answers->checked_ = false;
}

}  // namespace vasko
