// Capability propagation over a real SQLite store whose local TeamTorvy queries are
// scripted (and answered in any order): the comparison with the stored roots, deleted
// TeamTorvys, augmented permissions, the query barrier and the folder/file delta rules.
#include "filesync/sync/client/sync/capability_propagation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;
using torvy::ds::ItemQueryResponse;

// Serves one ready-made response as a query page. The response is moved in at construction and
// leaves through ReleaseResponsePtr, after which QueryResponse returns null.
class FixedPage : public InternalQueryPage {
 public:
  explicit FixedPage(ItemQueryResponse response)
      : response_(std::make_unique<ItemQueryResponse>(std::move(response))) {}
  // Drops its callback, so a caller that asked for a second page would never hear back. A scripted
  // answer therefore has to fit in one page.
  void GetNextInternalQueryPage(PageCallback) override {}
  std::unique_ptr<ItemQueryResponse> ReleaseResponsePtr() override { return std::move(response_); }
  const ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(CachingInfo()); }
  void SetPageSize(int32_t) override {}

 private:
  std::unique_ptr<ItemQueryResponse> response_;
  torvy::ds::ItemQueryRequest request_;
};

// Local queries by TeamTorvy id answer from `pages`, held until Release when `hold`.
class QueryStore : public testing::ForwardingLocalStore {
 public:
  using ForwardingLocalStore::ForwardingLocalStore;
  // Records the call before answering it, so `queried` and `page_sizes` keep the order in which
  // queries were issued, even when `hold` makes the answers come later or in another order.
  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
             QueryPageCallback callback) override {
    page_sizes.push_back(page_size);
    const std::string id = request->team_torvy_ids_size() > 0 ? request->team_torvy_ids(0) : "";
    queried.push_back(id);
    // The page gets its own copy of the script, so releasing its response leaves `pages` intact
    // for the next query. An id nobody scripted gets a default-constructed response, because
    // operator[] inserts one.
    auto page = std::make_shared<FixedPage>(pages[id]);
    if (hold) {
      // The closure owns both the callback and the page, since the parameter and the local are
      // gone by the time Propagate runs it.
      held.push_back([callback, page] { callback(page); });
      return;
    }
    callback(page);
  }
  std::map<std::string, ItemQueryResponse> pages;
  std::vector<std::string> queried;
  std::vector<int32_t> page_sizes;
  bool hold = false;
  // Unanswered queries, oldest first. Propagate drains them from the back.
  std::vector<std::function<void()>> held;
};

// Keeps each call as its own list, so a test can tell one call with two ids from two calls with
// one id each.
class RecordingFetcher : public DivergentItemFetcher {
 public:
  void FetchDivergentItems(std::vector<std::string> ids) override { fetched.push_back(ids); }
  std::vector<std::vector<std::string>> fetched;
};

class CapabilityPropagationTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    // Sits between the view and the fixture's counting store. Query is the one call it replaces,
    // so the other store calls go on to the store beneath.
    store_ = std::make_unique<QueryStore>(counting_.get());
    // The view holds a plain pointer to `store_` and runs on the fixture's executor, so both must
    // outlive it.
    view_ = std::make_unique<SyncLocalStore>(nullptr, &executor_, store_.get(), nullptr,
                                             nullptr, &metrics_);
    view_->Initialize(options_, nullptr);
  }
  void TearDown() override {
    // Shut down and dropped while `store_` and the executor still exist, because the view points
    // at both.
    view_->Shutdown();
    view_.reset();
  }

  // Builds a TeamTorvy root, which is its own TeamTorvy: the item id equals the TeamTorvy id and
  // the stable id equals the TeamTorvy stable id. ChangeOf relies on this when it uses the item's
  // stable id as the TeamTorvy's.
  Item Root(int64_t stable_id, const std::string& id, bool can_edit) {
    Item root = MakeItem(stable_id, "Team " + id, {}, /*folder=*/true);
    root.set_id(id);
    root.set_team_torvy_id(id);
    root.set_team_torvy_stable_id(stable_id);
    root.mutable_capabilities()->set_can_edit(can_edit);
    return root;
  }
  // The parent is the fixture's root folder, not the TeamTorvy root, so what ties the item to its
  // TeamTorvy is the pair of TeamTorvy ids set here. `augmented` marks an item with permissions of
  // its own.
  Item Member(int64_t stable_id, const Item& root, bool folder, bool augmented = false) {
    Item item = MakeItem(stable_id, "m" + std::to_string(stable_id), {root_stable_id_}, folder);
    item.set_team_torvy_id(root.id());
    item.set_team_torvy_stable_id(root.stable_id());
    item.set_has_augmented_permissions(augmented);
    return item;
  }
  // Scripts the answer to the query for this root, replacing an earlier one. The items are copied
  // as they are now and not read from the store, so a test passes the same items it persisted.
  void Page(const Item& root, std::vector<Item> items, Status status = Status::SUCCESS) {
    ItemQueryResponse response;
    response.set_status(status);
    for (Item& item : items) *response.add_item() = item;
    store_->pages[root.id()] = response;
  }
  // A TeamTorvy change as the store hands it over: named by its TeamTorvy id, with the
  // TeamTorvy's stable id in field 10 and field 9 unset.
  std::unique_ptr<ItemChange> ChangeOf(const Item& item, bool deleted = false) {
    auto change = std::make_unique<ItemChange>();
    change->set_team_torvy_id(item.team_torvy_id());
    change->set_team_torvy_stable_id(item.stable_id());
    change->set_deleted(deleted);
    // A deleted change carries no item, which leaves the two TeamTorvy ids as the way to find what
    // it refers to.
    if (!deleted) *change->mutable_item() = item;
    return change;
  }

  struct Outcome {
    bool called = false;
    // Starts at a value no test expects, so a callback that never ran cannot pass for a success.
    Status status = Status::UNKNOWN_STATUS;
    size_t changes = 0;
    std::set<int64_t> stable_ids;
  };
  // Runs one propagation to its end on the manual executor. The callback writes to the local
  // `outcome` by reference, and `propagation` has to stay alive until the held queries are
  // answered, so both live for the whole call.
  Outcome Propagate(CapabilityPropagation::Changes changes) {
    Outcome outcome;
    auto propagation = CapabilityPropagation::Create(std::move(changes), view_.get(), &fetcher_);
    propagation->Run([&outcome](Status status, CapabilityPropagation::Changes back,
                                std::set<int64_t> ids) {
      outcome.called = true;
      outcome.status = status;
      outcome.changes = back.size();
      outcome.stable_ids = std::move(ids);
    });
    executor_.RunUntilIdle();
    while (!store_->held.empty()) {
      // Answer the held queries last to first.
      auto answer = std::move(store_->held.back());
      // Taken off the list before it runs, since an answer may issue further queries that grow
      // `held`. With tt-1 and tt-2 held, tt-2 is answered first, and the executor settles before
      // tt-1 follows.
      store_->held.pop_back();
      answer();
      executor_.RunUntilIdle();
    }
    return outcome;
  }

  std::unique_ptr<QueryStore> store_;
  std::unique_ptr<SyncLocalStore> view_;
  RecordingFetcher fetcher_;
};

TEST_F(CapabilityPropagationTest, NoChangesAndUnchangedRootsQueryNothing) {
  Outcome outcome = Propagate({});
  EXPECT_TRUE(outcome.called);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_TRUE(store_->queried.empty());

  Item root = Root(700, "tt-1", true);
  ASSERT_EQ(Persist({root}).status, Status::SUCCESS);
  CapabilityPropagation::Changes changes;
  // Identical to the stored root, so the comparison finds no difference and no query is needed.
  // The change is still handed back, hence the count of 1 below.
  changes.push_back(ChangeOf(root));
  outcome = Propagate(std::move(changes));
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(outcome.changes, 1u);
  EXPECT_TRUE(store_->queried.empty());
  // A root the store does not know is skipped.
  CapabilityPropagation::Changes unknown;
  unknown.push_back(ChangeOf(Root(701, "tt-unknown", false)));
  EXPECT_EQ(Propagate(std::move(unknown)).status, Status::SUCCESS);
  EXPECT_TRUE(store_->queried.empty());
}

TEST_F(CapabilityPropagationTest, AChangedRootUpdatesItsItemsAndRefetchesOwnPermissions) {
  Item root = Root(700, "tt-1", true);
  Item file = Member(801, root, false);
  file.mutable_capabilities()->set_can_edit(true);
  Item own = Member(802, root, false, /*augmented=*/true);
  ASSERT_EQ(Persist({root, file, own}).status, Status::SUCCESS);
  Page(root, {file, own});
  // Copied after Persist, so the store keeps can_edit true while the change says false. That
  // difference is what starts the query.
  Item changed = root;
  changed.mutable_capabilities()->set_can_edit(false);
  CapabilityPropagation::Changes changes;
  changes.push_back(ChangeOf(changed));
  Outcome outcome = Propagate(std::move(changes));
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(store_->queried, (std::vector<std::string>{"tt-1"}));
  // The largest int32_t: the TeamTorvy's items are asked for in a single page.
  EXPECT_EQ(store_->page_sizes, (std::vector<int32_t>{2147483647}));
  EXPECT_EQ(Stored(801).capabilities().can_edit(), false);
  // Item 802 has augmented permissions, so its capabilities can't be derived from the root and its
  // id goes to the fetcher, while 801 is updated in place.
  EXPECT_EQ(fetcher_.fetched, (std::vector<std::vector<std::string>>{{own.id()}}));
  // Stable ids are reported for a deleted TeamTorvy, as in the deletion test below, and not for a
  // changed one.
  EXPECT_TRUE(outcome.stable_ids.empty());
}

TEST_F(CapabilityPropagationTest, OnlyTheOverrideChangedRepersistsWithAnEmptyDelta) {
  Item root = Root(700, "tt-1", true);
  Item file = Member(801, root, false);
  file.mutable_capabilities()->set_can_edit(true);
  ASSERT_EQ(Persist({root, file}).status, Status::SUCCESS);
  Page(root, {file});
  Item changed = root;
  changed.mutable_restrictions_override()->set_domain_users_only("x");
  CapabilityPropagation::Changes changes;
  changes.push_back(ChangeOf(changed));
  EXPECT_EQ(Propagate(std::move(changes)).status, Status::SUCCESS);
  // The capabilities are equal here, so this one query shows that a difference in the restrictions
  // override alone is enough to reach the items.
  EXPECT_EQ(store_->queried.size(), 1u);
  EXPECT_TRUE(Stored(801).capabilities().can_edit());
}

TEST_F(CapabilityPropagationTest, ADeletedTeamTorvyRefetchesOnlyItsOwnPermissionItems) {
  Item root = Root(700, "tt-1", true);
  Item file = Member(801, root, false);
  file.mutable_capabilities()->set_can_edit(true);
  Item own = Member(802, root, false, true);
  ASSERT_EQ(Persist({root, file, own}).status, Status::SUCCESS);
  Page(root, {file, own});
  CapabilityPropagation::Changes changes;
  changes.push_back(ChangeOf(root, /*deleted=*/true));
  Outcome outcome = Propagate(std::move(changes));
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  // Item 801 is absent because it has no augmented permissions; 802 is both reported here and
  // handed to the fetcher.
  EXPECT_EQ(outcome.stable_ids, (std::set<int64_t>{802}));
  EXPECT_TRUE(Stored(801).capabilities().can_edit());  // untouched
  EXPECT_EQ(fetcher_.fetched.size(), 1u);
}

TEST_F(CapabilityPropagationTest, QueriesAnsweredInReverseKeepTheTeamTorvyOrder) {
  Item first = Root(700, "tt-1", true);
  Item second = Root(710, "tt-2", true);
  Item own_first = Member(801, first, false, true);
  Item own_second = Member(811, second, false, true);
  ASSERT_EQ(Persist({first, second, own_first, own_second}).status, Status::SUCCESS);
  Page(first, {own_first});
  Page(second, {own_second});
  // Both queries are now outstanding at once, and Propagate answers the later one first.
  store_->hold = true;
  CapabilityPropagation::Changes changes;
  for (Item root : {first, second}) {
    root.mutable_capabilities()->set_can_edit(false);
    changes.push_back(ChangeOf(root));
  }
  Outcome outcome = Propagate(std::move(changes));
  EXPECT_TRUE(outcome.called);
  // One call for two answers: the refetch waits until both queries are in. It must be an ASSERT
  // because the list is indexed below.
  ASSERT_EQ(fetcher_.fetched.size(), 1u);
  // The roots are read in the view's set order; the results follow the query order.
  std::vector<std::string> expected;
  // If tt-1 was queried before tt-2, the expected ids are those of 801 then 811, although the
  // answer with 811 arrived first.
  for (const std::string& id : store_->queried) expected.push_back(id == "tt-1" ? own_first.id() : own_second.id());
  EXPECT_EQ(fetcher_.fetched[0], expected);
  EXPECT_EQ(store_->queried.size(), 2u);
}

TEST_F(CapabilityPropagationTest, AFailedQueryEndsTheRunWithoutPersistingOrRefetching) {
  Item root = Root(700, "tt-1", true);
  Item own = Member(802, root, false, true);
  ASSERT_EQ(Persist({root, own}).status, Status::SUCCESS);
  // The failed response still carries the item, so a run that ignored the status would refetch 802
  // and be caught below.
  Page(root, {own}, Status::GENERIC_ERROR);
  Item changed = root;
  changed.mutable_capabilities()->set_can_edit(false);
  CapabilityPropagation::Changes changes;
  changes.push_back(ChangeOf(changed));
  Outcome outcome = Propagate(std::move(changes));
  EXPECT_EQ(outcome.status, Status::GENERIC_ERROR);
  EXPECT_TRUE(fetcher_.fetched.empty());
}

TEST_F(CapabilityPropagationTest, ARemoveChildrenChangeReachesFoldersAndFilesDifferently) {
  Item root = Root(700, "tt-1", true);
  root.mutable_capabilities()->set_can_remove_children(true);
  // Turns on the four capabilities checked at the end, so each false value read back was cleared
  // by the propagation. can_copy is the control that has to survive.
  auto capable = [](Item item) {
    auto* c = item.mutable_capabilities();
    c->set_can_remove_children(true);
    c->set_can_delete(true);
    c->set_can_trash(true);
    c->set_can_copy(true);
    return item;
  };
  Item folder = capable(Member(801, root, true));
  Item file = capable(Member(802, root, false));
  ASSERT_EQ(Persist({root, folder, file}).status, Status::SUCCESS);
  Page(root, {folder, file});
  Item changed = root;
  changed.mutable_capabilities()->set_can_remove_children(false);
  CapabilityPropagation::Changes changes;
  changes.push_back(ChangeOf(changed));
  ASSERT_EQ(Propagate(std::move(changes)).status, Status::SUCCESS);
  const torvy::ds::Capabilities stored_folder = Stored(801).capabilities();
  EXPECT_FALSE(stored_folder.can_remove_children());
  EXPECT_FALSE(stored_folder.can_delete());
  EXPECT_FALSE(stored_folder.can_trash());
  EXPECT_TRUE(stored_folder.can_copy());
  const torvy::ds::Capabilities stored_file = Stored(802).capabilities();
  // The root's can_remove_children speaks about a folder's children, so a file keeps its own value
  // and loses can_delete and can_trash, whereas the folder loses all three.
  EXPECT_TRUE(stored_file.can_remove_children());
  EXPECT_FALSE(stored_file.can_delete());
  EXPECT_FALSE(stored_file.can_trash());
  EXPECT_TRUE(stored_file.can_copy());
}

// The merge task runs the propagation inside its write transaction: every item write and
// change notice joins that transaction (no commit of its own, no notice lost), so a
// rollback leaves the file as it was and a commit keeps the new capabilities.
TEST_F(CapabilityPropagationTest, WritesJoinTheCallersTransaction) {
  struct Case {
    bool commit;
    bool can_edit_after;
  };
  const Case cases[] = {{/*commit=*/true, /*can_edit_after=*/false},
                        {/*commit=*/false, /*can_edit_after=*/true}};
  Item root = Root(700, "tt-1", true);
  std::vector<Item> members;
  for (int64_t id = 801; id <= 803; ++id) {
    Item member = Member(id, root, /*folder=*/false);
    member.mutable_capabilities()->set_can_edit(true);
    members.push_back(member);
  }
  std::vector<Item> all = members;
  all.push_back(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commit ? "commit" : "rollback");
    // Puts can_edit back to true at the start of each round, because the commit round leaves the
    // members at false.
    ASSERT_EQ(Persist(all).status, Status::SUCCESS);
    Page(root, members);
    // Both counts are taken after Persist, so whatever it adds is not charged to the propagation.
    const int assertions_before = metrics_.assertions;
    const int commits_before = counting_->calls("CommitTransaction");

    // Collects the change notices of the transaction. It is declared before `transaction`, so it
    // is destroyed after it.
    ItemChangeBatch batch(/*origin=*/0, /*listener=*/nullptr, /*suppressed=*/false);
    std::unique_ptr<SyncLocalStore::Transaction> transaction;
    // Opened on the same view that Propagate hands to the propagation, so the item writes meet
    // this open transaction.
    view_->BeginTransaction(&batch,
                            [&transaction](Status status,
                                           std::unique_ptr<SyncLocalStore::Transaction> begun) {
                              EXPECT_EQ(status, Status::SUCCESS);
                              transaction = std::move(begun);
                            });
    executor_.RunUntilIdle();
    ASSERT_NE(transaction, nullptr);
    Item changed = root;
    changed.mutable_capabilities()->set_can_edit(false);
    CapabilityPropagation::Changes changes;
    changes.push_back(ChangeOf(changed));
    EXPECT_EQ(Propagate(std::move(changes)).status, Status::SUCCESS);

    EXPECT_EQ(counting_->calls("CommitTransaction"), commits_before);
    EXPECT_EQ(metrics_.assertions, assertions_before);
    // One notice for each of the three members; the root gets none from the propagation.
    ASSERT_EQ(batch.changes().size(), members.size());
    for (const auto& change : batch.changes()) {
      // Ties the notice to the capability write rather than to some other writer in the same
      // transaction.
      EXPECT_NE(change->source_location().find("ChangeCapabilitiesForItems"), std::string::npos);
      EXPECT_FALSE(change->item().capabilities().can_edit());
    }
    Status ended = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) {
      ended = c.commit ? transaction->Commit(context) : transaction->Rollback(context);
    });
    EXPECT_EQ(ended, Status::SUCCESS);
    for (const Item& member : members) {
      EXPECT_EQ(Stored(member.stable_id()).capabilities().can_edit(), c.can_edit_after)
          << member.stable_id();
    }
  }
}

// The merge writes items earlier in its transaction than it propagates capabilities, and
// the propagation finds the TeamTorvy's items with the store's own query (here the
// fixture's view over the real store, no scripted pages). The query must see what the
// open transaction has written: an item written there comes back at its newest version,
// takes the capability change and keeps what the transaction wrote to it.
TEST_F(CapabilityPropagationTest, ItemsWrittenEarlierInTheTransactionTakeTheChange) {
  struct Case {
    const char* name;
    int64_t version;      // the cloud version the transaction writes
    const char* title;    // the title it writes; null keeps the stored one
  };
  const Case cases[] = {
      {"a newer cloud version", 2, nullptr},
      {"the same version, a new title", 1, "renamed"},
  };
  // Both cases share one database, so ids must not repeat. The first round uses root 1801 with
  // items 802 and 803, the second root 1804 with items 805 and 806.
  int64_t next_stable_id = 801;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t root_stable_id = next_stable_id++ + 1000;
    Item root = Root(root_stable_id, "tt-" + std::to_string(root_stable_id), true);
    Item written = Member(next_stable_id++, root, /*folder=*/false);
    Item untouched = Member(next_stable_id++, root, /*folder=*/false);
    for (Item* item : {&written, &untouched}) {
      item->set_version(1);
      item->mutable_capabilities()->set_can_edit(true);
    }
    ASSERT_EQ(Persist({root, written, untouched}).status, Status::SUCCESS);

    ItemChangeBatch batch(/*origin=*/0, /*listener=*/nullptr, /*suppressed=*/false);
    std::unique_ptr<SyncLocalStore::Transaction> transaction;
    // Uses the fixture's `sync_` and not `view_`, whose queries are scripted. The propagation
    // below is created on `sync_` too, so it runs within this transaction.
    sync_->BeginTransaction(&batch, [&transaction](Status status,
                                                   std::unique_ptr<SyncLocalStore::Transaction> begun) {
      EXPECT_EQ(status, Status::SUCCESS);
      transaction = std::move(begun);
    });
    executor_.RunUntilIdle();
    ASSERT_NE(transaction, nullptr);
    const std::string title = c.title != nullptr ? c.title : written.title();
    Item newer = written;
    newer.set_version(c.version);
    newer.set_title(title);
    // Written while the transaction is open and still with can_edit true, so the false read back
    // at the end can come from nothing but the propagation.
    ASSERT_EQ(Persist({newer}).status, Status::SUCCESS);

    Item changed = root;
    changed.mutable_capabilities()->set_can_edit(false);
    CapabilityPropagation::Changes changes;
    changes.push_back(ChangeOf(changed));
    Status propagated = Status::UNKNOWN_STATUS;
    // Created directly, since the Propagate helper is bound to `view_`.
    auto propagation = CapabilityPropagation::Create(std::move(changes), sync_.get(), &fetcher_);
    propagation->Run([&propagated](Status status, CapabilityPropagation::Changes,
                                   std::set<int64_t>) { propagated = status; });
    executor_.RunUntilIdle();
    EXPECT_EQ(propagated, Status::SUCCESS);
    Status committed = Status::UNKNOWN_STATUS;
    RunTask([&](ExecutionContext* context) { committed = transaction->Commit(context); });
    ASSERT_EQ(committed, Status::SUCCESS);

    const Item stored = Stored(written.stable_id());
    EXPECT_FALSE(stored.capabilities().can_edit());
    // Version and title together show that no older copy was written back. In the first case the
    // version tells (2 against the stored 1); in the second both versions are 1, so the title
    // "renamed" does.
    EXPECT_EQ(stored.version(), c.version);
    EXPECT_EQ(stored.title(), title);
    // This item was last written before the transaction began, so the query has to return earlier
    // rows along with those written inside it.
    EXPECT_FALSE(Stored(untouched.stable_id()).capabilities().can_edit());
  }
}

}  // namespace
}  // namespace vasko
