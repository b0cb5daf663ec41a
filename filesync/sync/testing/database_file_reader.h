// DatabaseFileReader: reads a local database file back through its own read-only sqlite3
// connection, so that tests see what a commit left on disk. One thread; tests only.
#ifndef FILESYNC_SYNC_TESTING_DATABASE_FILE_READER_H_
#define FILESYNC_SYNC_TESTING_DATABASE_FILE_READER_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace vasko {
namespace testing_support {

class DatabaseFileReader {
 public:
  explicit DatabaseFileReader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
  }
  ~DatabaseFileReader() { sqlite3_close(db_); }
  DatabaseFileReader(const DatabaseFileReader&) = delete;
  DatabaseFileReader& operator=(const DatabaseFileReader&) = delete;

  // The first column of each row of `sql` as bytes.
  std::vector<std::string> Blobs(const std::string& sql) {
    std::vector<std::string> blobs;
    sqlite3_stmt* statement = Prepare(sql);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(statement, 0);
      blobs.emplace_back(data == nullptr ? "" : static_cast<const char*>(data),
                         static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return blobs;
  }
  // The first column of the first row of `sql` as bytes; empty when there is none.
  std::string Blob(const std::string& sql) {
    std::vector<std::string> blobs = Blobs(sql);
    return blobs.empty() ? std::string() : blobs[0];
  }
  // The rows of `sql`, each column as text ("NULL" for null), joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = Prepare(sql);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (column > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(statement, column);
        row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return nullptr;
    }
    return statement;
  }

  sqlite3* db_ = nullptr;
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_DATABASE_FILE_READER_H_
