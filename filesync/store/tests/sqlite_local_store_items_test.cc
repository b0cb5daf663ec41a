// The store's item, record and query operations through the `LocalStore` interface: each
// callback operation answers once before it returns, closed stores answer SQLITE_API_ERROR,
// and a write, a read and a query meet in one database.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/store/client/common/sqlite_local_store.h"
#include "filesync/store/tests/store_test_util.h"

namespace vasko {
namespace {

using torvy::ds::Item;

// Holds the concrete store but hands tests the LocalStore interface, so what they call is what a
// client of the store can call.
class SqliteLocalStoreItemsTest : public ::testing::Test {
 protected:
  // The store is built here but not initialized, so a test can first look at how a closed store
  // answers and then call Open.
  void SetUp() override {
    store_ = std::make_shared<SqliteStoreImpl>(
        dir_.File("db"), std::make_shared<SqliteStoreCache>(), nullptr, nullptr, nullptr);
  }
  // Each status is read right after its call, which works because the callbacks run before the
  // call returns. A failed assertion leaves just this method, not the test that called it.
  void Open() {
    options::InitializeOptions options;
    // Not the FS group, and the test of file-system queries below depends on that.
    options.set_schema_group(options::SchemaGroup::IOS);
    std::set<int32_t> fields;
    // These become the default fields, which bound what a local query may ask. The wide range 0 to
    // 199 keeps that bound out of the way.
    for (int32_t field = 0; field < 200; ++field) fields.insert(field);
    Status result = Status::UNKNOWN_STATUS;
    store_->Initialize(options, fields, nullptr, 0, [&](Status status) { result = status; });
    ASSERT_EQ(result, Status::SUCCESS);
    store_->SetRootId("root-id", [&](Status status) { result = status; });
    ASSERT_EQ(result, Status::SUCCESS);
  }
  LocalStore* store() { return store_.get(); }

  // Declared before the store, so it is destroyed after it and the directory outlives the open
  // database.
  testing::TempDir dir_;
  std::shared_ptr<SqliteStoreImpl> store_;
};

// The wrong schema group is logged as a failed assertion, but the query still runs and calls back.
// The status is that of a lookup for an item that does not exist.
TEST_F(SqliteLocalStoreItemsTest, AFileSystemQueryOnAnotherSchemaGroupIsReportedByTheQuery) {
  Open();
  std::shared_ptr<CapturingLogSink> log = CapturingLogSink::Install();
  torvy::ds::TorvyFSQuery query;
  query.set_stable_id(12345);
  // Starts at a value the test does not expect, so the check fails if the callback did not run.
  Status answered = Status::UNKNOWN_STATUS;
  store()->RunLocalFSQuery(query, [&](Status status, std::shared_ptr<ItemList>) {
    answered = status;
  });
  EXPECT_EQ(answered, Status::UNAVAILABLE_RESOURCE);  // answered all the same
  EXPECT_TRUE(log->Contains(
      ":RunLocalFSQuery Assertion failed: (schema_group_ == options::SchemaGroup::FS)"));
}

TEST_F(SqliteLocalStoreItemsTest, PersistReadQueryAndDelete) {
  Open();
  Item item;
  item.set_id("cloud-500");
  item.set_stable_id(500);
  item.set_title("hello");
  item.set_mime_type("text/plain");
  item.set_subscribed(true);
  item.add_parent("root");
  // The parent's stable id has to be known before the item is persisted. The callback changes the
  // local item by reference and has run by the time the call returns, so the item is complete at
  // PersistItem.
  store()->MergeStableIds({"root"}, [&](Status status, StableIdList ids) {
    ASSERT_EQ(status, Status::SUCCESS);
    item.add_parent_stable_id(ids[0]);
  });
  PersistItemOptions options;
  options.parents_changed = true;
  ASSERT_EQ(store()->PersistItem(&item, options), Status::SUCCESS);
  Item read;
  ASSERT_EQ(store()->GetItem("cloud-500", &read), Status::SUCCESS);
  EXPECT_EQ(read.title(), "hello");
  ASSERT_EQ(store()->GetItemByStableId(500, &read), Status::SUCCESS);

  int calls = 0;
  std::shared_ptr<InternalQueryPage> page;
  torvy::ds::ItemQueryRequest request;
  request.add_parent_specs()->set_id("root");
  // Marks the corpus as fully local before the query, so that its page can report SUCCESS and not
  // partial results.
  store()->SetCacheType(CachedCorpusType::FULL, [](Status) {});
  store()->Query(50, &request, [&](std::shared_ptr<InternalQueryPage> first) {
    page = first;
    ++calls;
  });
  // Asserted before the page is used, since without the callback it would be null.
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(page->QueryResponse()->item_size(), 1);
  EXPECT_EQ(page->QueryResponse()->status(), Status::SUCCESS);

  MutateItemRequest remove;
  remove.set_stable_id(500);
  // After the deletion a lookup no longer finds the item, but the store keeps it for
  // TakePermanentlyDeletedItems, which hands out exactly one.
  EXPECT_EQ(store()->DeleteItem(remove).status(), Status::SUCCESS);
  EXPECT_EQ(store()->GetItem("cloud-500", &read), Status::UNAVAILABLE_RESOURCE);
  store()->TakePermanentlyDeletedItems([&](Status status, OwnedItemList items) {
    EXPECT_EQ(status, Status::SUCCESS);
    EXPECT_EQ(items.size(), 1u);
    ++calls;
  });
  // The counter is shared: one call came from the query and one from taking the deleted items.
  EXPECT_EQ(calls, 2);
}

TEST_F(SqliteLocalStoreItemsTest, EveryCallbackOperationAnswersOnceAlsoWhenClosed) {
  // The closed pass has to come first, because the same store is opened for the second and stays
  // open.
  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    if (open) Open();
    int calls = 0;
    std::vector<Status> statuses;
    // Used by the operations that answer with a status alone. It records the status as well as the
    // call, so that the closed pass can check each one.
    auto status_callback = [&](Status status) {
      ++calls;
      statuses.push_back(status);
    };
    store()->QueryByIds(torvy::ds::FindByIdsRequest(),
                        [&](std::unique_ptr<torvy::ds::ItemQueryResponse>) { ++calls; });
    store()->GetChildren(1, [&](Status, ItemList) { ++calls; });
    store()->ListTeamTorvys(torvy::ds::TeamTorvyQueryRequest(),
                            [&](std::unique_ptr<torvy::ds::ItemQueryResponse>) { ++calls; });
    store()->ListTeamTorvyIdsByMostRecentlyUsed(
        3, [&](Status, std::vector<TeamTorvyRecencyEntry>) { ++calls; });
    store()->GetTeamTorvyCacheState([&](Status, int32_t) { ++calls; });
    store()->ResetTeamTorvys({}, false, {}, [&](Status, OwnedItemList) { ++calls; });
    store()->UpdateTeamTorvyProperties({}, {}, status_callback);
    store()->Reset(ResetOptions(), status_callback);
    store()->StoreQuery(torvy::ds::ItemQueryRequest(), false, 1, status_callback);
    store()->PersistPrefetchedCloudIds({"x"}, status_callback);
    store()->MergeStableIdsIntoCloudChanges({}, [&](Status, CloudChangeBatch) { ++calls; });
    store()->TakePrefetchedCloudIds(1, [&](Status, std::vector<std::string>) { ++calls; });
    store()->GetMissingPinnedItemIds([&](Status, std::set<std::string>) { ++calls; });
    store()->TakePermanentlyDeletedItems([&](Status, OwnedItemList) { ++calls; });
    store()->MarkStableIdAsLocal(5, true, status_callback);
    store()->GetCorpusLocalProperty("k",
                                    [&](Status, const torvy::ds::LocalOnlyProperty&) { ++calls; });
    torvy::ds::LocalOnlyProperty property;
    property.set_key("k");
    property.set_bool_value(true);
    store()->PersistCorpusLocalProperty(property, status_callback);
    store()->RunLocalFSQuery(torvy::ds::TorvyFSQuery(),
                             [&](Status, std::shared_ptr<ItemList>) { ++calls; });
    store()->GetLocalCorpusSize([&](Status, int64_t) { ++calls; });
    store()->GetItemsByLocalPropertyKey("k", [&](Status, OwnedItemList) { ++calls; });
    std::shared_ptr<InternalQueryPage> page;
    torvy::ds::ItemQueryRequest request;
    store()->Query(10, &request, [&](std::shared_ptr<InternalQueryPage> first) {
      page = first;
      ++calls;
    });
    // One for each operation above, counted anew in each pass, so adding an operation means
    // raising this number. It is checked right after the last call, which requires the answers to
    // come before the calls return.
    EXPECT_EQ(calls, 21);
    ASSERT_NE(page, nullptr);
    // Just the closed pass has one status that fits all operations; the open pass checks the count
    // and the page.
    if (!open) {
      for (Status status : statuses) EXPECT_EQ(status, Status::SQLITE_API_ERROR);
    }
    if (!open) {
      Item item;
      EXPECT_EQ(store()->GetItem("x", &item), Status::SQLITE_API_ERROR);
      EXPECT_EQ(store()->PersistItem(&item, PersistItemOptions()), Status::SQLITE_API_ERROR);
      // Even a closed store delivers a page, and the error is in its response.
      EXPECT_EQ(page->QueryResponse()->status(), Status::SQLITE_API_ERROR);
    }
  }
}

}  // namespace
}  // namespace vasko
