// The sync engine's store (SyncLocalStore) over the adapter over a real SQLite file, in the
// FS group: transactions with persisted items and flushed notifications, and a cached
// file-system listing emptied by a commit.
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "filesync/jni/testing/adapter_fixture.h"
#include "filesync/sync/client/sync/item_change_batch.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace testing {
namespace {

// Keeps change responses in the order they arrive and ignores activity. There is no lock: the
// tests read `responses` only after PersistInTransaction has waited for the commit.
class RecordingDelegate : public SyncEngineDelegate {
 public:
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse& response) override {
    responses.push_back(response);
  }
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  std::vector<torvy::ds::ListChangesResponse> responses;
};

class EndToEndTest : public AdapterFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start(kFsGroup), Status::SUCCESS);
    // The two seeded children are the baseline for the listing counts: 2 before a commit, 3 after
    // one adds an item under `root_`.
    root_ = SeedChildren(2);
    OnOwner([this] {
      sync_ = std::make_unique<SyncLocalStore>(&platform_, owner_->GetSharedExecutor().get(),
                                               adapter_.get(), nullptr, nullptr, &metrics_);
      sync_->Initialize(Options(kFsGroup), nullptr);
    });
  }

  void TearDown() override {
    OnOwner([this] {
      // Clears the pool while the store still exists; the store is then shut down and destroyed on
      // the owner, where it was built.
      pool_->Clear();
      sync_->Shutdown();
      sync_.reset();
    });
  }

  // Begins a transaction, persists `item` in it and commits; returns the commit's status.
  Status PersistInTransaction(torvy::ds::Item item) {
    std::promise<Status> committed;
    OnOwner([&] {
      batch_ = std::make_unique<ItemChangeBatch>(0, &delegate_, false);
      // The lambdas capture this frame by reference, which holds because the function blocks on
      // `committed` before returning. `item` is captured by copy.
      sync_->BeginTransaction(batch_.get(), [&, item](Status status,
                                                      std::unique_ptr<SyncLocalStore::Transaction> h) {
        ASSERT_EQ(status, Status::SUCCESS);
        // A lambda that captured the move-only transaction directly could not be copied; the
        // shared holder keeps it copyable.
        auto handle = std::make_shared<std::unique_ptr<SyncLocalStore::Transaction>>(std::move(h));
        // PersistItems answers through a callback, and waiting for it with Yield needs an
        // execution context, so the work runs in one from the pool.
        pool_->Run([&, handle, item](ExecutionContext* context) {
          Status persisted = Status::UNKNOWN_STATUS;
          ResumeToken token;
          ResumeHandle resume(context, &token);
          PersistItemsOptions options;
          options.notify = true;
          sync_->PersistItems({item}, options, VASKO_TRACE_SITE("Test"),
                              [&persisted, resume](Status s, std::vector<Status>,
                                                   std::vector<OwnedItem>) {
                                persisted = s;
                                resume.Resume();
                              });
          // Suspends this context until the callback resumes it. `persisted` and `token` live on
          // its stack, so the lambda must not return before the callback has run.
          context->Yield(&token, nullptr);
          EXPECT_EQ(persisted, Status::SUCCESS);
          committed.set_value((*handle)->Commit(context));
        });
      });
    });
    return hang_guard::AwaitValue(committed.get_future(), "committed");
  }

  // Asks the adapter directly, bypassing `sync_`, and waits for the answer. A null list counts as
  // 0.
  size_t Listing() {
    std::promise<size_t> count;
    OnOwner([&] {
      torvy::ds::TorvyFSQuery query;
      query.set_parent_stable_id(root_);
      adapter_->RunLocalFSQuery(query, [&count](Status status, std::shared_ptr<ItemList> items) {
        EXPECT_EQ(status, Status::SUCCESS);
        count.set_value(items != nullptr ? items->size() : 0);
      });
    });
    return hang_guard::AwaitValue(count.get_future(), "count");
  }

  // A running total over the recorded calls, so a listing served from the cache leaves it
  // unchanged.
  size_t ListingsAskedOfCloneB() {
    size_t count = 0;
    for (const RecordingStore::Call& call : CallsOf("RunLocalFSQuery")) {
      if (call.store_number == 2) ++count;
    }
    return count;
  }

  int64_t root_ = 0;
  RecordingDelegate delegate_;
  // Handed to the transaction as a raw pointer, so it is a member that outlives the call; the next
  // PersistInTransaction replaces it.
  std::unique_ptr<ItemChangeBatch> batch_;
  std::unique_ptr<SyncLocalStore> sync_;
};

TEST_F(EndToEndTest, TransactionsPersistReadAndNotifyThroughTheAdapter) {
  EXPECT_EQ(PersistInTransaction(MakeItem(2000, "new-file", root_, kRootId)), Status::SUCCESS);
  ASSERT_EQ(delegate_.responses.size(), 1u);
  ASSERT_EQ(delegate_.responses[0].changes_size(), 1);
  EXPECT_EQ(delegate_.responses[0].changes(0).stable_id(), 2000);

  std::promise<std::string> title;
  OnOwner([&] {
    sync_->GetItemByStableId(2000, [&title](Status status, OwnedItem item) {
      EXPECT_EQ(status, Status::SUCCESS);
      // A missing item yields an empty title, which fails the comparison below instead of
      // dereferencing null.
      title.set_value(item != nullptr ? item->title() : "");
    });
  });
  EXPECT_EQ(hang_guard::AwaitValue(title.get_future(), "title"), "new-file");
}

TEST_F(EndToEndTest, CachedListingIsEmptiedByACommit) {
  EXPECT_EQ(Listing(), 2u);
  EXPECT_EQ(Listing(), 2u);
  EXPECT_EQ(ListingsAskedOfCloneB(), 1u);  // the second came from the cache
  EXPECT_EQ(PersistInTransaction(MakeItem(2001, "third", root_, kRootId)), Status::SUCCESS);
  EXPECT_EQ(Listing(), 3u);
  // The total going from 1 to 2 shows the third listing was asked of the store again; a stale
  // cache would have answered 2 items and left the total at 1.
  EXPECT_EQ(ListingsAskedOfCloneB(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace vasko
