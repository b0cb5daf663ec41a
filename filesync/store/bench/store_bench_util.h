// Helpers of the local item database benchmarks: a private temporary directory, removal of
// a database with its side files and its local counter file, and the success check of raw
// sqlite3 calls (the baselines), which aborts with SQLite's message.

#ifndef FILESYNC_STORE_BENCH_STORE_BENCH_UTIL_H_
#define FILESYNC_STORE_BENCH_STORE_BENCH_UTIL_H_

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vasko {
namespace bench {

// The directories MakeTempDir made in this run (never destroyed: the exit handler reads it).
inline std::vector<std::string>& MadeTempDirs() {
  static std::vector<std::string>* const made = new std::vector<std::string>();
  return *made;
}

// A fresh private directory. Fixtures kept for a whole run are never destroyed, so every
// directory made here is also removed, with what is in it, when the benchmark exits.
inline std::string MakeTempDir() {
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ignored;
    for (const std::string& directory : MadeTempDirs()) {
      std::filesystem::remove_all(directory, ignored);
    }
  }) == 0;
  (void)removed_at_exit;
  char pattern[] = "/tmp/store_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  MadeTempDirs().push_back(pattern);
  return pattern;
}

inline void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((path + suffix).c_str());
    std::remove((path + "_local_counter" + suffix).c_str());
  }
}

inline void Check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

}  // namespace bench
}  // namespace vasko

#endif  // FILESYNC_STORE_BENCH_STORE_BENCH_UTIL_H_
