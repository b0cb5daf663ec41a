// Test main of the local item database: SQLite's multi-threaded mode must be configured
// before the first connection of the process exists.
#include <gtest/gtest.h>

#include "filesync/store/client/common/sqlite_api.h"

int main(int argc, char** argv) {
  if (vasko::EnableMultiThreadedMode() != vasko::Status::SUCCESS) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
