// Helpers of the local item database benchmarks: a private temporary directory, removal of
// a database with its side files and its local counter file, and the success check of raw
// sqlite3 calls (the baselines), which aborts with SQLite's message.

#ifndef FILESYNC_STORE_BENCH_STORE_BENCH_UTIL_H_
#define FILESYNC_STORE_BENCH_STORE_BENCH_UTIL_H_

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vasko {
namespace bench {

inline std::string MakeTempDir() {
  char pattern[] = "/tmp/store_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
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
