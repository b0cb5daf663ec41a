// The set-up every process of the local item database's tests needs: SQLite's multi-threaded
// mode must be configured before the first connection of the process exists. A GoogleTest
// environment, so the tree's own test main() runs it before the first case (and in a death
// test's child, which runs the cases again up to its own); a failure fails the run.
#include <gtest/gtest.h>

#include "filesync/store/client/common/sqlite_api.h"

namespace {

class SqliteMultiThreadedMode : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(vasko::EnableMultiThreadedMode(), vasko::Status::SUCCESS)
        << "SQLite's multi-threaded mode could not be configured";
  }
};

// GoogleTest owns the environment.
::testing::Environment* const kSqliteMultiThreadedMode =
    ::testing::AddGlobalTestEnvironment(new SqliteMultiThreadedMode);

}  // namespace
