// Helpers of the local item database tests: a private temporary directory per test, raw
// SQLite access to inspect and damage files behind the store's back, and file helpers.

#ifndef FILESYNC_STORE_TESTS_STORE_TEST_UTIL_H_
#define FILESYNC_STORE_TESTS_STORE_TEST_UTIL_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace vasko {
namespace testing {

// A directory made for one test and removed with everything in it afterwards, with a
// listing of its entries.
class TempDir {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  base_testing::TempDir dir_;
};

bool FileExists(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
// Overwrites `bytes.size()` bytes at `offset`.
void PatchFile(const std::string& path, int64_t offset, const std::string& bytes);

// A raw connection for inspecting a database file; every call CHECKs success.
class RawDb {
 public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  void Exec(const std::string& sql);
  // Every row of a query, each column as text ("NULL" for NULL), joined by '|'.
  std::vector<std::string> Rows(const std::string& sql);
  int64_t Int(const std::string& sql);
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_STORE_TESTS_STORE_TEST_UTIL_H_
