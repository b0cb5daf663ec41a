/*
 * Exercises the step that follows when a folder known by a local id receives its cloud id. The
 * fixture stores folder 10 as "local-10" and marks it local; each test then adds children as
 * needed and runs UpdateChildren against the real store. A successful run replaces the local id in
 * the children's parent lists, appends a change for each child stored, and removes the mark. The
 * mark is read straight from the database file, not through the store.
 */
#include "filesync/sync/client/sync/optimistic_create_merge.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

class CountingEventsMetrics : public MetricsDelegate {
 public:
  void RecordLocation(const TraceSite& location) override { events.push_back(location.function); }
  std::vector<std::string> events;
};

// UpdateChildren over a real SyncLocalStore on a SQLite file.
class UpdateChildrenTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    torvy::ds::Item parent = MakeItem(10, "folder", {root_stable_id_}, /*folder=*/true);
    parent.set_id("local-10");
    ASSERT_EQ(Persist({parent}).status, Status::SUCCESS);
    Status marked = Status::UNKNOWN_STATUS;
    // The result is checked right after the call, which relies on the callback having run by the
    // time the call returns.
    sqlite_->MarkStableIdAsLocal(10, true, [&](Status status) { marked = status; });
    ASSERT_EQ(marked, Status::SUCCESS);
  }
  void TearDown() override { CloseStore(); }

  bool IsMarkedLocal(int64_t stable_id) {
    sqlite3* db = nullptr;
    // A second connection sees committed data alone, so this also shows that the change reached
    // the file. If the query gives no row, the count stays -1 and reads as not marked.
    EXPECT_EQ(sqlite3_open(dir_.File("db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM local_stable_ids WHERE stable_id = ?", -1,
                       &statement, nullptr);
    sqlite3_bind_int64(statement, 1, stable_id);
    int count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count > 0;
  }

  Status Run(std::vector<std::unique_ptr<torvy::ds::ItemChange>>* changes) {
    Status result = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      result = UpdateChildren(10, "local-10", "cloud-10", changes, sync_.get(), context);
    });
    return result;
  }
};

TEST_F(UpdateChildrenTest, WithoutChildrenOnlyUnmarks) {
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
  EXPECT_EQ(Run(&changes), Status::SUCCESS);
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(IsMarkedLocal(10));
}

TEST_F(UpdateChildrenTest, RepointsChildrenInPlaceAndAnnouncesEach) {
  torvy::ds::Item child = MakeItem(11, "child", {root_stable_id_});
  // The local id is placed between two other parents, so the test can tell replacing it at index 1
  // from removing it and appending the new id.
  child.clear_parent();
  child.add_parent("a");
  child.add_parent("local-10");
  child.add_parent("b");
  child.add_parent_stable_id(10);
  ASSERT_EQ(Persist({child}).status, Status::SUCCESS);
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
  changes.push_back(std::make_unique<torvy::ds::ItemChange>());  // stays
  EXPECT_EQ(Run(&changes), Status::SUCCESS);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]->item().stable_id(), 11);
  const torvy::ds::Item stored = Stored(11);
  EXPECT_EQ(std::vector<std::string>(stored.parent().begin(), stored.parent().end()),
            (std::vector<std::string>{"a", "cloud-10", "b"}));
  EXPECT_FALSE(IsMarkedLocal(10));
}

TEST_F(UpdateChildrenTest, AChildWithoutLocalTitleIsReportedAndNotAnnounced) {
  torvy::ds::Item first = MakeItem(11, "one", {10});
  torvy::ds::Item second = MakeItem(12, "two", {10});
  first.set_parent(0, "local-10");
  second.set_parent(0, "local-10");
  ASSERT_EQ(Persist({first, second}).status, Status::SUCCESS);
  // The store refuses one child's write; the batch as a whole succeeds.
  counting_->FailNext("PersistItem", Status::ITEM_WITHOUT_LOCAL_TITLE_ERROR);
  const int assertions_before = metrics_.assertions;
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
  EXPECT_EQ(Run(&changes), Status::SUCCESS);
  // One child is refused and one stored: one assertion, one change. The refusal must not hold up
  // the rest, so the folder still loses its local mark.
  EXPECT_EQ(metrics_.assertions - assertions_before, 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(IsMarkedLocal(10));
}

TEST_F(UpdateChildrenTest, AnInterruptedContextAsksNothing) {
  std::vector<std::unique_ptr<torvy::ds::ItemChange>> changes;
  Status result = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    ResumeToken never;
    // Yielding first leaves the context interrupted before UpdateChildren starts. It must return
    // without touching the store, so the folder keeps its mark and the update can still be done
    // later.
    context->Yield(&never, nullptr);
    result = UpdateChildren(10, "local-10", "cloud-10", &changes, sync_.get(), context);
  });
  pool_.Clear();
  EXPECT_EQ(result, Status::INTERRUPTED);
  EXPECT_TRUE(IsMarkedLocal(10));
}

}  // namespace
}  // namespace vasko
