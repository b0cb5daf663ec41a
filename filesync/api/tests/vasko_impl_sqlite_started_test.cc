// The FS start-up's switch of SQLite to multi-threaded mode when another user of the
// process may have started SQLite first. The mode can be chosen only before SQLite starts,
// so each case runs in a fresh process of its own (a death test in the re-executing
// style), with the store's real process-wide switch.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "filesync/api/testing/vasko_impl_fixture.h"
#include "filesync/store/client/common/sqlite_api.h"

namespace vasko {
namespace api_testing {
namespace {

class SqliteStartedEarlierTest : public VaskoImplTest {
 protected:
  SqliteStartedEarlierTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // The FS start-up over the recording fakes, switching SQLite with the store's own
  // process-wide switch; its answer, or UNKNOWN_STATUS when there was not exactly one.
  Status StartFs() {
    VaskoFactoryOptions options = FactoryOptions();
    options.enable_multi_threaded_mode = nullptr;
    vasko_ = VaskoImpl::MakeShared<ScriptedQueryVasko>(options);
    options::InitializeOptions initialize;
    initialize.set_schema_group(options::SchemaGroup::FS);
    Start(initialize);
    return init_answers_.size() == 1 ? init_answers_[0] : Status::UNKNOWN_STATUS;
  }
  // Another user of the process opens and closes a connection: SQLite starts, serialized.
  static void OpenAConnectionFirst() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::exit(3);
    sqlite3_close(db);
  }
  static int ExitCodeFor(bool held) { return held ? 0 : 1; }
};

TEST_F(SqliteStartedEarlierTest, AFreshProcessSwitchesAndStarts) {
  EXPECT_EXIT(std::exit(ExitCodeFor(StartFs() == Status::SUCCESS &&
                                    EnableMultiThreadedMode() == Status::SUCCESS)),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(SqliteStartedEarlierTest, SerializedConnectionsOfAnEarlierUserLetTheStartUpGoOn) {
  EXPECT_EXIT(
      {
        OpenAConnectionFirst();
        std::exit(ExitCodeFor(StartFs() == Status::SUCCESS &&
                              EnableMultiThreadedMode() == Status::SUCCESS &&
                              !sink_->Contains("Could not enable SQLite multi-threaded mode")));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SqliteStartedEarlierTest, SingleThreadModeChosenByAnEarlierUserStillStopsTheStartUp) {
  EXPECT_EXIT(
      {
        if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK) std::exit(3);
        if (sqlite3_initialize() != SQLITE_OK) std::exit(3);
        std::exit(ExitCodeFor(StartFs() == Status::SQLITE_UNKNOWN_ERROR &&
                              sink_->Contains("Could not enable SQLite multi-threaded mode") &&
                              !log_.Has("content.Initialize")));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace api_testing
}  // namespace vasko
