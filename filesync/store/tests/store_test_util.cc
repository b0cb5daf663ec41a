/*
 * Handles files through system and stream calls, and runs SQL over a connection that each RawDb
 * object holds from constructor to destructor. Int reads its number from the text that Rows
 * builds. A failed open, prepare or Exec is recorded as a non-fatal GoogleTest failure, so the
 * calling test goes on.
 */
#include "filesync/store/tests/store_test_util.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vasko {
namespace testing {

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path().c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting lets a test compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::string& path) {
  struct stat info;
  // Also true for a directory; stat follows symbolic links, so a dangling one counts as absent.
  return stat(path.c_str(), &info) == 0;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void PatchFile(const std::string& path, int64_t offset, const std::string& bytes) {
  // "r+b" needs an existing file and keeps the bytes outside the patch, where "wb" would empty it
  // first.
  FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr) << path;
  std::fseek(file, static_cast<long>(offset), SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

RawDb::RawDb(const std::string& path) {
  EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

void RawDb::Exec(const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
}

std::vector<std::string> RawDb::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(db_);
  // Null after a failed prepare, and also when the SQL holds no statement.
  if (statement == nullptr) return rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) row += "|";
      const unsigned char* text = sqlite3_column_text(statement, i);
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

int64_t RawDb::Int(const std::string& sql) {
  std::vector<std::string> rows = Rows(sql);
  EXPECT_EQ(rows.size(), 1u) << sql;
  // Parsing stops at the first non-digit: a row "12|7" gives 12, and "NULL" gives 0.
  return rows.empty() ? -999 : std::strtoll(rows[0].c_str(), nullptr, 10);
}

}  // namespace testing
}  // namespace vasko
