// Reads, hierarchy walks, the folder parent map and operation-queue writes of
// SyncLocalStore over a real SQLite store.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace testing {
namespace {

// Answers from sync_ mostly arrive as posted callbacks, so the tests here call a read, run
// executor_ until idle, and only then look at what the callback stored. sqlite_ reaches the store
// directly, and counting_ tells how often the store was asked.
class ReadsTest : public SyncStoreFixture {
 protected:
  // A: folder under root; B, C folders under A; D a file under B and C.
  void MakeDiamond() {
    // Id 13 can be reached from 10 by two paths, 10-11-13 and 10-12-13, which is what the
    // duplicate and query-count checks rely on. A failing ASSERT returns from this helper only;
    // the calling test carries on.
    ASSERT_EQ(Persist({MakeItem(10, "A", {root_stable_id_}, true), MakeItem(11, "B", {10}, true),
                       MakeItem(12, "C", {10}, true), MakeItem(13, "D", {11, 12})})
                  .status,
              Status::SUCCESS);
  }
};

// A store that cannot be opened (here its file is a directory) makes Open answer a failure
// that names the step, and leaves no half-made store behind for the test to run on.
TEST_F(ReadsTest, AStoreThatCannotOpenIsAFailedOpenNotANullStore) {
  // The directory must take the path before Open runs, otherwise Open would simply create its
  // database there.
  ASSERT_EQ(mkdir(dir_.File("db").c_str(), 0700), 0);
  // The result is kept instead of asserted on, because the test needs its message as well as its
  // failure.
  const ::testing::AssertionResult opened = Open();
  EXPECT_FALSE(opened);
  EXPECT_NE(std::string(opened.message()).find("Initialize answered"), std::string::npos)
      << opened.message();
  EXPECT_EQ(sync_, nullptr);
}

TEST_F(ReadsTest, ItemByStableIdMissingAndPresent) {
  ASSERT_TRUE(Open());
  ASSERT_EQ(Persist({MakeItem(5, "five", {root_stable_id_})}).status, Status::SUCCESS);
  // Starting from a value that no expectation uses means a callback that never runs cannot pass
  // for an answer.
  Status status = Status::UNKNOWN_STATUS;
  OwnedItem item;
  sync_->GetItemByStableId(6, [&](Status s, OwnedItem i) {
    status = s;
    item = std::move(i);
  });
  EXPECT_EQ(item, nullptr);  // never called inside the call
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::UNAVAILABLE_RESOURCE);
  ASSERT_NE(item, nullptr);
  // A missing id gives an allocated item with no field set, not a null pointer, so callers have to
  // tell the two cases apart by status.
  EXPECT_EQ(item->ByteSizeLong(), 0u);
  sync_->GetItem("cloud-5", [&](Status s, OwnedItem i) {
    status = s;
    item = std::move(i);
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(item->title(), "five");
}

// Each requested id gets one status and one item at the same index. The empty request checks that
// the callback still runs, with two empty vectors.
TEST_F(ReadsTest, ItemsByStableIdPairsByPositionAndEmptiesTheSet) {
  ASSERT_TRUE(Open());
  ASSERT_EQ(Persist({MakeItem(5, "five", {root_stable_id_})}).status, Status::SUCCESS);
  for (const StableIdSet& requested : {StableIdSet{}, StableIdSet{5, 6}}) {
    // The call empties the set it is given, so it works on a copy and requested stays intact for
    // the size checks below.
    StableIdSet ids = requested;
    std::vector<Status> statuses;
    std::vector<OwnedItem> items;
    bool called = false;
    sync_->GetItemsByStableId(&ids, [&](std::vector<Status> s, std::vector<OwnedItem> i) {
      statuses = std::move(s);
      items = std::move(i);
      called = true;
    });
    EXPECT_TRUE(ids.empty());
    executor_.RunUntilIdle();
    ASSERT_TRUE(called);
    ASSERT_EQ(statuses.size(), requested.size());
    ASSERT_EQ(items.size(), requested.size());
    // The order in which the set hands out its ids is not assumed: each slot is recognised by the
    // id in its item, and the status at the same index must agree with it.
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->stable_id() == 5) {
        EXPECT_EQ(statuses[i], Status::SUCCESS);
        EXPECT_EQ(items[i]->title(), "five");
      } else {
        EXPECT_EQ(statuses[i], Status::UNAVAILABLE_RESOURCE);
        EXPECT_EQ(items[i]->stable_id(), 6);
        // Here the item for a missing id carries its stable id and nothing else, unlike the single
        // look-up by stable id, which returns a wholly empty item. Comparing serialized bytes
        // catches any extra field that is set.
        torvy::ds::Item only_id;
        only_id.set_stable_id(6);
        EXPECT_EQ(items[i]->SerializePartialAsString(), only_id.SerializePartialAsString());
      }
    }
  }
}

TEST_F(ReadsTest, ChildrenOfAFolderWithAndWithoutChildren) {
  ASSERT_TRUE(Open());
  MakeDiamond();
  for (auto [parent, expected] : std::vector<std::pair<int64_t, size_t>>{{11, 1}, {13, 0}}) {
    Status status = Status::UNKNOWN_STATUS;
    // 99 matches neither expected count, so the 0 for file 13 can only come from the callback.
    size_t count = 99;
    sync_->GetChildren(parent, [&](Status s, std::vector<OwnedItem> children) {
      status = s;
      count = children.size();
    });
    executor_.RunUntilIdle();
    EXPECT_EQ(status, Status::SUCCESS);
    EXPECT_EQ(count, expected);
  }
}

// The start is not visited when the walk begins, only when an edge leads back to it. From 1 the
// walk visits 2, then 2 leads to 1, which is visited too before the cycle is reported; hence the
// order 2, 1.
TEST(WalkStableIdGraphTest, CycleThroughTheStartIsReportedAfterVisitingIt) {
  // A (1) has parent B (2), B has parent A.
  std::map<int64_t, StableIdList> parents = {{1, {2}}, {2, {1}}};
  std::vector<int64_t> seen;
  NeighbourCache cache;
  const Status status = WalkStableIdGraph(
      1,
      [&](int64_t id, StableIdList* out) {
        *out = parents[id];
        return Status::SUCCESS;
      },
      [&](int64_t id) {
        seen.push_back(id);
        return Status::SUCCESS;
      },
      &cache);
  EXPECT_EQ(status, Status::CYCLE_DETECTED);
  EXPECT_EQ(seen, std::vector<int64_t>({2, 1}));
}

// The edges are 1 to 2, 2 to 3 and 3 back to 2. The loop never returns to the start, so the walk
// ends with success, and meeting 2 again does not ask for its neighbours again.
TEST(WalkStableIdGraphTest, CycleAwayFromTheStartDoesNotStopTheWalk) {
  std::map<int64_t, StableIdList> children = {{1, {2}}, {2, {3}}, {3, {2}}};
  std::map<int64_t, int> asked;
  NeighbourCache cache;
  const Status status = WalkStableIdGraph(
      1,
      [&](int64_t id, StableIdList* out) {
        ++asked[id];
        *out = children[id];
        return Status::SUCCESS;
      },
      [](int64_t) { return Status::SUCCESS; }, &cache);
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(asked, (std::map<int64_t, int>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST_F(ReadsTest, DescendantsOfADiamondListTheSharedChildTwice) {
  ASSERT_TRUE(Open());
  MakeDiamond();
  Status status = Status::UNKNOWN_STATUS;
  StableIdList descendants;
  sync_->GetDescendants(MakeItem(10, "A"), [&](Status s, StableIdList ids) {
    status = s;
    descendants = std::move(ids);
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  // Sorting leaves the order of the walk out of this test; only the ids and how often each occurs
  // matter.
  std::sort(descendants.begin(), descendants.end());
  EXPECT_EQ(descendants, StableIdList({11, 12, 13, 13}));
  // 13 is listed twice, once under 11 and once under 12, yet its children are looked up a single
  // time.
  for (int64_t id : {10, 11, 12, 13}) EXPECT_EQ(counting_->child_queries(id), 1) << id;
}

// The walk over the SQLite store lists, in order, what the same walk lists when every
// child look-up runs on its own; it sees the engine's uncommitted items inside its
// transaction, and leaves no transaction of its own open.
TEST_F(ReadsTest, DescendantsInOneReadTransactionMatchLookUpsOneByOne) {
  ASSERT_TRUE(Open());
  MakeDiamond();
  // E hangs under both the file D and A, so 14 is reachable from 10 by three paths: 10-14,
  // 10-11-13-14 and 10-12-13-14. That makes the order and repeats of the listing worth comparing.
  ASSERT_EQ(Persist({MakeItem(14, "E", {13, 10}, true), MakeItem(15, "F", {14}),
                     MakeItem(16, "G", {12})})
                .status,
            Status::SUCCESS);
  auto walk = [this](int64_t start) {
    std::pair<Status, StableIdList> answer{Status::UNKNOWN_STATUS, {}};
    sync_->GetDescendants(MakeItem(start, "start"), [&](Status s, StableIdList ids) {
      answer = {s, std::move(ids)};
    });
    executor_.RunUntilIdle();
    return answer;
  };
  // The reference answer: the same graph walk with a fresh cache, going straight to sqlite_ and
  // bypassing sync_, so no transaction is opened around the look-ups by this code.
  auto one_by_one = [this](int64_t start) {
    StableIdList listed;
    NeighbourCache cache;
    const Status status = WalkStableIdGraph(
        start,
        [this](int64_t id, StableIdList* out) { return sqlite_->GetChildStableIds(id, out); },
        [&listed](int64_t id) {
          listed.push_back(id);
          return Status::SUCCESS;
        },
        &cache);
    return std::make_pair(status, listed);
  };
  // The cast holds only while sqlite_ is the SQLite implementation itself and not a wrapper around
  // it.
  auto in_transaction = [this] {
    return static_cast<SqliteStoreImpl*>(sqlite_.get())->main_database()->InTransaction();
  };
  // The lists are compared unsorted, so order counts as well as content. Start 16 has no children
  // yet and covers the empty listing.
  for (int64_t start : {10, 11, 12, 13, 16}) {
    EXPECT_EQ(walk(start), one_by_one(start)) << start;
  }
  // This is also the baseline for the later check: a transaction seen open further down must be
  // the one begun below.
  EXPECT_FALSE(in_transaction());

  // Inside the engine's transaction: its uncommitted child is listed, and it stays open.
  std::unique_ptr<SyncLocalStore::Transaction> transaction;
  // An ASSERT inside the lambda leaves only the lambda. transaction then stays null, and the
  // ASSERT_NE after the executor run is what stops the test.
  sync_->BeginTransaction(nullptr, [&](Status s, std::unique_ptr<SyncLocalStore::Transaction> t) {
    ASSERT_EQ(s, Status::SUCCESS);
    transaction = std::move(t);
  });
  executor_.RunUntilIdle();
  ASSERT_NE(transaction, nullptr);
  // 17 goes under 16, which is under 12, so a walk from 12 has to find it two levels down.
  ASSERT_EQ(Persist({MakeItem(17, "H", {16})}).status, Status::SUCCESS);
  EXPECT_EQ(walk(12), one_by_one(12));
  const StableIdList below_c = walk(12).second;
  EXPECT_NE(std::find(below_c.begin(), below_c.end(), 17), below_c.end());
  // The walks that ran inside this transaction neither committed it nor rolled it back.
  EXPECT_TRUE(in_transaction());
  Status rolled_back = Status::UNKNOWN_STATUS;
  RunTask([&](ExecutionContext* context) { rolled_back = transaction->Rollback(context); });
  EXPECT_EQ(rolled_back, Status::SUCCESS);
  EXPECT_FALSE(in_transaction());
}

TEST_F(ReadsTest, AncestorSetQueriesEachIdOncePerRequest) {
  ASSERT_TRUE(Open());
  MakeDiamond();
  StableIdSet ids = {13, 11, 12};
  Status status = Status::UNKNOWN_STATUS;
  StableIdSet given, ancestors;
  sync_->GetAncestorSet(&ids, [&](Status s, StableIdSet g, StableIdSet a) {
    status = s;
    given = std::move(g);
    ancestors = std::move(a);
  });
  EXPECT_TRUE(ids.empty());
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(given, (StableIdSet{11, 12, 13}));
  // 11 and 12 appear among the ancestors although they were also asked for, because they are
  // parents of 13. 13 is absent since nothing in the request has it as a parent.
  EXPECT_EQ(ancestors, (StableIdSet{11, 12, 10, root_stable_id_}));
  // 10 is the parent of both 11 and 12 but is queried once, so the ids of one request share their
  // look-ups.
  for (int64_t id : {13, 11, 12, 10}) EXPECT_EQ(counting_->parent_queries(id), 1) << id;

  // status still holds SUCCESS from the first request. given and ancestors still hold ids, so
  // finding them empty is what shows that the second callback ran.
  StableIdSet none;
  sync_->GetAncestorSet(&none, [&](Status s, StableIdSet g, StableIdSet a) {
    status = s;
    given = std::move(g);
    ancestors = std::move(a);
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SUCCESS);
  EXPECT_TRUE(given.empty());
  EXPECT_TRUE(ancestors.empty());
}

TEST_F(ReadsTest, ForEachDescendantItemStopsAtAnUnreadableItem) {
  ASSERT_TRUE(Open());
  MakeDiamond();
  // The sink has to be in place before the failing walk, whose log line is checked at the end.
  auto sink = CapturingLogSink::Install();
  std::vector<int64_t> visited;
  // Item 99 is not stored, yet the walk succeeds: the starting item is taken as passed in and is
  // not read from the store.
  const Status status = ForEachDescendantItem(
      sqlite_.get(), MakeItem(99, "missing-root"),
      [&](const torvy::ds::Item& item) { visited.push_back(item.stable_id()); });
  EXPECT_EQ(status, Status::SUCCESS);  // no children: nothing to read
  // A child link to an item that is not stored fails the read and ends the walk.
  class DanglingChild : public ForwardingLocalStore {
   public:
    using ForwardingLocalStore::ForwardingLocalStore;
    // Adds 777 to the real children of folder 11. Only the child list is altered, so reading item
    // 777 still goes to the real store, which has no such item.
    Status GetChildStableIds(int64_t id, StableIdList* out) override {
      Status status = inner_->GetChildStableIds(id, out);
      if (id == 11) out->push_back(777);
      return status;
    }
  } dangling(sqlite_.get());
  const Status walk = ForEachDescendantItem(
      &dangling, Stored(10),
      [&](const torvy::ds::Item& item) { visited.push_back(item.stable_id()); });
  EXPECT_EQ(walk, Status::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(sink->Contains("Error getting item for id 777, error 11"));
  // The visitor receives only items that were read, so the unreadable one is never handed to it.
  EXPECT_EQ(std::count(visited.begin(), visited.end(), 777), 0);
}

TEST_F(ReadsTest, FolderParentMapIsCachedOnlyAfterASuccessfulRead) {
  ASSERT_TRUE(Open());
  MakeDiamond();
  // Only the next read fails, so the second request below reaches the store and succeeds.
  counting_->FailNext("GetFolderParentMap", Status::SQLITE_LOCAL_STORE_ERROR);
  Status status = Status::UNKNOWN_STATUS;
  std::shared_ptr<FolderParentMap> first, second;
  sync_->GetFolderParentMap([&](Status s, std::shared_ptr<FolderParentMap> map) {
    status = s;
    first = map;
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(status, Status::SQLITE_LOCAL_STORE_ERROR);
  // Caching the failed result would make later requests answer from a map that was never read.
  EXPECT_FALSE(sync_->has_folder_parent_map());

  sync_->GetFolderParentMap([&](Status s, std::shared_ptr<FolderParentMap> map) {
    status = s;
    first = map;
  });
  executor_.RunUntilIdle();
  ASSERT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(first->count(-1), 0u);
  EXPECT_EQ(first->at(11), std::vector<int64_t>({10}));
  // Once the map is cached the callback runs inside the call, with no executor run in between.
  // Callers must therefore cope with being answered before the call returns as well as after it.
  bool answered_inside = false;
  sync_->GetFolderParentMap([&](Status s, std::shared_ptr<FolderParentMap> map) {
    answered_inside = true;
    status = s;
    second = map;
  });
  EXPECT_TRUE(answered_inside);
  // Comparing shared pointers compares addresses: both requests got the same map object, not equal
  // copies.
  EXPECT_EQ(second, first);
  // The two reads are the failed one and the successful one; the third request did not touch the
  // store.
  EXPECT_EQ(counting_->calls("GetFolderParentMap"), 2);
}

TEST_F(ReadsTest, PostedReadOfADestroyedStoreDoesNothing) {
  ASSERT_TRUE(Open());
  bool called = false;
  sync_->GetFolderParentMap([&](Status, std::shared_ptr<FolderParentMap>) { called = true; });
  // The store goes away while its read is still queued. The queued task then runs without its
  // owner and must neither use it nor call back.
  sync_.reset();
  executor_.RunUntilIdle();
  EXPECT_FALSE(called);
}

struct MutationCase {
  // Doubles as the test name suffix, so it must be unique and limited to characters googletest
  // accepts. One name is also compared in the test body, so renaming that row changes what it
  // tests.
  const char* name;
  std::vector<int32_t> kinds;  // 0 persist id 100+i, 1 delete id 7, other kinds as given
  const char* fail;            // operation made to fail once, or ""
  Status expected;
  std::vector<int64_t> rows;   // operation ids left in the table
};

class QueueMutationTest : public SyncStoreFixture,
                          public ::testing::WithParamInterface<MutationCase> {};

TEST_P(QueueMutationTest, AppliesInOrderAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(Open());
  const MutationCase& c = GetParam();
  std::vector<OperationQueueMutation> mutations;
  for (size_t i = 0; i < c.kinds.size(); ++i) {
    OperationQueueMutation mutation;
    mutation.kind = c.kinds[i];
    // No operation 7 is ever stored, so a delete that finds no row has to count as success for the
    // later mutations to go on.
    mutation.id = 7;
    if (c.kinds[i] == OperationQueueMutation::kPersist) {
      mutation.operation = std::make_unique<Operation>();
      // The id comes from the position in the list: kinds {0, 1, 0} persist 100 and 102, and 101
      // is skipped because a delete sits there.
      mutation.operation->set_id(100 + static_cast<int64_t>(i));
    }
    mutations.push_back(std::move(mutation));
  }
  // The mutation keeps its persist kind but loses its operation, the one input the kinds table
  // cannot express.
  if (std::string(c.name) == "PersistWithoutOperation") mutations[0].operation.reset();
  if (c.fail[0] != '\0') counting_->FailNext(c.fail, Status::SQLITE_LOCAL_STORE_ERROR);
  Status status = Status::UNKNOWN_STATUS;
  sync_->ApplyOperationQueueMutations(&mutations, [&](Status s) { status = s; });
  EXPECT_TRUE(mutations.empty());
  executor_.RunUntilIdle();
  EXPECT_EQ(status, c.expected);
  std::vector<int64_t> rows;
  // Read straight from the store, and the rows are compared with no executor run in between, so
  // this relies on the callback running inside the call.
  sqlite_->LoadOperationQueue([&](Status s, std::vector<Operation> operations) {
    EXPECT_EQ(s, Status::SUCCESS);
    for (const Operation& operation : operations) rows.push_back(operation.id());
  });
  EXPECT_EQ(rows, c.rows);
}

// Mutations already applied stay when a later one fails: in FailingDeleteStops 100 remains, while
// 102 after the failed delete is never written. In PersistWithoutOperation the first mutation is
// the invalid one, so the table stays empty. An unknown kind does not stop the list.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueMutationTest,
    ::testing::Values(
        MutationCase{"Empty", {}, "", Status::SUCCESS, {}},
        MutationCase{"PersistDeletePersist", {0, 1, 0}, "", Status::SUCCESS, {100, 102}},
        MutationCase{"FailingDeleteStops", {0, 1, 0}, "DeleteOperation",
                     Status::SQLITE_LOCAL_STORE_ERROR, {100}},
        MutationCase{"UnknownKindSkipped", {0, 2, 0}, "", Status::SUCCESS, {100, 102}},
        MutationCase{"PersistWithoutOperation", {0, 0}, "", Status::INVALID_ARGUMENT, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace testing
}  // namespace vasko
