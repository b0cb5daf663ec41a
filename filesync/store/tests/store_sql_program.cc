// Runs SQL on a database file from a process of its own, for tests that need a writer
// outside the process under test: store_sql_program <database path> <sql>. Waits up to
// five seconds for a lock; exits 0 when every statement succeeded, else 1 with SQLite's
// message on stderr.
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <database path> <sql>\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open %s: %s\n", argv[1], db != nullptr ? sqlite3_errmsg(db) : "");
    sqlite3_close_v2(db);
    return 1;
  }
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  const int code = sqlite3_exec(db, argv[2], nullptr, nullptr, &error);
  if (code != SQLITE_OK) std::fprintf(stderr, "%s: %s\n", argv[2], error != nullptr ? error : "");
  sqlite3_free(error);
  return sqlite3_close_v2(db) == SQLITE_OK && code == SQLITE_OK ? 0 : 1;
}
