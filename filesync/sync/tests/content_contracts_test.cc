// The content contracts: content contexts and their cache, the throttled item queue, the
// pinned-content downloader and the content cache's side of pinning.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/content_pinning.h"
#include "filesync/sync/client/sync/pinned_content_downloader.h"
#include "filesync/sync/client/sync/throttled_item_queue.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingActivityTracker;
using testing_support::RecordingContentCache;
using testing_support::RecordingMetrics;

std::shared_ptr<ContentContextImpl> MakeContext(MetricsDelegate* hooks, int64_t stable_id,
                                                const std::string& item_id = "cloud-1",
                                                const std::string& revision = "rev-1",
                                                int64_t revision_size = 100,
                                                int64_t cache_id = 7, int64_t entry_size = 0) {
  return std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, stable_id, item_id, cache_id, revision, revision_size, entry_size,
      /*writable=*/true, /*has_local_content=*/false, /*downloadable=*/true,
      /*has_swap_stable_id=*/false, "txt", /*in_team_torvy=*/false, "a.txt", hooks);
}

// --- ContentContextImpl ------------------------------------------------------------------

TEST(ContentContextTest, ConstructionChecksAreReportedButNeverRefuse) {
  struct Case {
    const char* name;
    std::string item_id;
    std::string revision;
    int64_t revision_size;
    int64_t cache_id;
    int64_t entry_size;
    std::vector<std::string> failed;  // the checks' texts, in order
  };
  const std::vector<Case> cases = {
      {"cloud item with a revision", "cloud-1", "rev", 10, 3, 0, {}},
      {"local item without a revision", "local-5", "", -1, 3, 0, {}},
      {"revision without a cloud id", "local-5", "rev", 10, 3, 0,
       {"this->revision_id.empty() == cloud_item_id_.empty()"}},
      {"no revision but a size", "", "", 10, 3, 0,
       {"this->revision_id.empty() == (revision_cloud_content_size < 0)"}},
      {"bad cache id and size", "cloud-1", "rev", 10, 0, -1,
       {"content_cache_id > 0", "content_cache_entry_size >= 0"}},
  };
  for (const Case& c : cases) {
    auto sink = CapturingLogSink::Install();
    RecordingMetrics hooks;
    auto context = MakeContext(&hooks, 4, c.item_id, c.revision, c.revision_size, c.cache_id,
                               c.entry_size);
    ASSERT_NE(context, nullptr) << c.name;
    EXPECT_EQ(hooks.events, std::vector<std::string>{"ContentContextImpl"}) << c.name;
    EXPECT_EQ(hooks.assertion_sites.size(), c.failed.size()) << c.name;
    for (const std::string& text : c.failed) {
      EXPECT_TRUE(sink->Contains("Assertion failed: (" + text + ")")) << c.name << ": " << text;
    }
    EXPECT_EQ(context->cloud_read_only_item_id(),
              c.item_id.rfind("local-", 0) == 0 ? "" : c.item_id)
        << c.name;
    EXPECT_EQ(context->write_buffer_start_offset, -1);
    EXPECT_EQ(context->write_status, Status::SUCCESS);
    EXPECT_EQ(context->pending_download_state, ContentContextImpl::NONE);
  }
}

// --- ContentContextCache -----------------------------------------------------------------

class ContentContextCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
  RecordingMetrics hooks_;
  ContentContextCache cache_{&hooks_};
};

TEST_F(ContentContextCacheTest, ASecondOpenSharesTheContextAndTheLastCloseRemovesIt) {
  auto context = MakeContext(&hooks_, 11);
  cache_.Insert(context);
  std::shared_ptr<ContentContextImpl> second = cache_.Acquire(11);
  EXPECT_EQ(second, context);
  EXPECT_EQ(cache_.GetReferenceCount(11), 2);
  EXPECT_EQ(cache_.Lookup(11), context.get());
  EXPECT_FALSE(cache_.Release(11));
  EXPECT_TRUE(cache_.Contains(11));
  EXPECT_TRUE(cache_.Release(11));
  EXPECT_FALSE(cache_.Contains(11));
  EXPECT_EQ(cache_.Lookup(11), nullptr);
  EXPECT_EQ(cache_.Acquire(11), nullptr);
  EXPECT_TRUE(hooks_.assertion_sites.empty());
}

TEST_F(ContentContextCacheTest, LookupOfADestroyedContextIsNullAndAcquireReportsIt) {
  cache_.Insert(MakeContext(&hooks_, 12));  // the only share dies here
  EXPECT_TRUE(cache_.Contains(12));
  EXPECT_EQ(cache_.Lookup(12), nullptr);
  EXPECT_EQ(cache_.Acquire(12), nullptr);
  EXPECT_EQ(hooks_.assertion_sites, std::vector<std::string>{"Acquire"});
  EXPECT_TRUE(sink_->Contains("Assertion failed: (shared_context)"));
  // The dead entry is gone, so the open that follows registers its new context.
  EXPECT_FALSE(cache_.Contains(12));
  auto reopened = MakeContext(&hooks_, 12);
  cache_.Insert(reopened);
  EXPECT_EQ(cache_.Lookup(12), reopened.get());
  EXPECT_EQ(cache_.GetReferenceCount(12), 1);
  EXPECT_EQ(cache_.Acquire(12), reopened);
  EXPECT_EQ(hooks_.assertion_sites, std::vector<std::string>{"Acquire"});
}

TEST_F(ContentContextCacheTest, InsertReplacesAnEntryWhoseContextIsGone) {
  cache_.Insert(MakeContext(&hooks_, 14));  // dies at once; its entry waits for a Release
  auto replacement = MakeContext(&hooks_, 14);
  cache_.Insert(replacement);
  EXPECT_EQ(cache_.Lookup(14), replacement.get());
  EXPECT_EQ(cache_.GetReferenceCount(14), 1);
  EXPECT_TRUE(hooks_.assertion_sites.empty());
  EXPECT_TRUE(cache_.Release(14));
  EXPECT_FALSE(cache_.Contains(14));
}

TEST_F(ContentContextCacheTest, MisuseIsReportedAndChangesNothing) {
  auto first = MakeContext(&hooks_, 13);
  auto other = MakeContext(&hooks_, 13);
  cache_.Insert(first);
  cache_.Insert(other);
  EXPECT_EQ(cache_.Lookup(13), first.get());
  EXPECT_EQ(cache_.GetReferenceCount(13), 1);
  EXPECT_FALSE(cache_.Release(99));
  EXPECT_EQ(cache_.GetReferenceCount(99), 0);
  EXPECT_EQ(hooks_.assertion_sites,
            (std::vector<std::string>{"Insert", "Release", "GetReferenceCount"}));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (context_map_.count(context->stable_id()) == 0)"));
  EXPECT_TRUE(sink_->Contains("Assertion failed: (it != context_map_.end())"));
  cache_.Release(13);
}

TEST_F(ContentContextCacheTest, SwapStableIdsMovesEntriesWithTheirItems) {
  struct Case {
    const char* name;
    bool open_a;
    bool open_b;
  };
  for (const Case& c : {Case{"neither", false, false}, Case{"only a", true, false},
                        Case{"only b", false, true}, Case{"both", true, true}}) {
    ContentContextCache cache(&hooks_);
    auto a = MakeContext(&hooks_, 1);
    auto b = MakeContext(&hooks_, 2);
    if (c.open_a) cache.Insert(a);
    if (c.open_b) {
      cache.Insert(b);
      cache.Acquire(2);  // b has two references
    }
    cache.SwapStableIds(1, 2);
    // a's entry now sits under 2 and b's under 1.
    EXPECT_EQ(cache.Lookup(2), c.open_a ? a.get() : nullptr) << c.name;
    EXPECT_EQ(cache.Lookup(1), c.open_b ? b.get() : nullptr) << c.name;
    if (c.open_a) {
      EXPECT_EQ(a->stable_id(), 2) << c.name;
      EXPECT_EQ(cache.GetReferenceCount(2), 1) << c.name;
    }
    if (c.open_b) {
      EXPECT_EQ(b->stable_id(), 1) << c.name;
      EXPECT_EQ(cache.GetReferenceCount(1), 2) << c.name;
    }
    EXPECT_EQ(cache.size(), (c.open_a ? 1u : 0u) + (c.open_b ? 1u : 0u)) << c.name;
    while (cache.Contains(1)) cache.Release(1);
    while (cache.Contains(2)) cache.Release(2);
  }
  EXPECT_TRUE(hooks_.assertion_sites.empty());
}

TEST_F(ContentContextCacheTest, DestructionWithOpenContextsLogsTheirNumber) {
  auto a = MakeContext(&hooks_, 1);
  auto b = MakeContext(&hooks_, 2);
  {
    ContentContextCache cache(&hooks_);
    cache.Insert(a);
    cache.Insert(b);
  }
  EXPECT_TRUE(sink_->Contains("2 content contexts are open"));
  sink_->Clear();
  { ContentContextCache empty(&hooks_); }
  EXPECT_FALSE(sink_->Contains("content contexts are open"));
}

// --- ThrottledItemQueue ------------------------------------------------------------------

class ThrottledItemQueueTest : public ::testing::Test {
 protected:
  ThrottledItemQueueTest() { clock_.SetWallMicros(1000000000); }

  std::unique_ptr<ThrottledItemQueue> MakeQueue(int limit, int expiry_ms = 2147483647) {
    return std::make_unique<ThrottledItemQueue>(
        limit, expiry_ms,
        [this](int64_t id, ThrottledItemQueue::Completion done) {
          started_.push_back(id);
          if (answer_at_once_) {
            done(Status::SUCCESS);
          } else {
            pending_.emplace_back(id, std::move(done));
          }
        },
        &clock_);
  }
  void Finish(int64_t id) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first != id) continue;
      ThrottledItemQueue::Completion done = std::move(it->second);
      pending_.erase(it);
      done(Status::GENERIC_ERROR);
      return;
    }
    ADD_FAILURE() << "no pending id " << id;
  }

  FakeClock clock_;
  bool answer_at_once_ = false;
  std::vector<int64_t> started_;
  std::vector<std::pair<int64_t, ThrottledItemQueue::Completion>> pending_;
};

TEST_F(ThrottledItemQueueTest, AtMostTheLimitRunAndTheRestFollowInOrder) {
  auto queue = MakeQueue(3);
  for (int64_t id : {1, 2, 3, 4, 5}) queue->Enqueue(id);
  EXPECT_EQ(started_, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(queue->in_flight(), 3);
  Finish(2);
  EXPECT_EQ(started_, (std::vector<int64_t>{1, 2, 3, 4}));
  Finish(1);
  Finish(3);
  Finish(4);
  Finish(5);
  EXPECT_EQ(started_, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(queue->in_flight(), 0);
  EXPECT_FALSE(queue->Contains(5));
}

TEST_F(ThrottledItemQueueTest, EnqueueFrontGoesAheadAndDuplicatesOnlyRefresh) {
  auto queue = MakeQueue(1);
  queue->Enqueue(1);  // in flight
  queue->Enqueue(2);
  queue->Enqueue(3);
  queue->EnqueueFront(4);
  queue->Enqueue(1);  // in flight: not processed again
  queue->Enqueue(3);  // waiting: keeps its place
  Finish(1);
  Finish(4);
  Finish(2);
  Finish(3);
  EXPECT_EQ(started_, (std::vector<int64_t>{1, 4, 2, 3}));
}

TEST_F(ThrottledItemQueueTest, RemoveTakesOnlyWaitingIds) {
  auto queue = MakeQueue(1);
  queue->Enqueue(1);
  queue->Enqueue(2);
  EXPECT_FALSE(queue->Remove(1));  // in flight
  EXPECT_TRUE(queue->Remove(2));
  EXPECT_FALSE(queue->Remove(2));
  EXPECT_FALSE(queue->Remove(9));
  Finish(1);
  EXPECT_EQ(started_, std::vector<int64_t>{1});
  EXPECT_FALSE(queue->Contains(2));
}

TEST_F(ThrottledItemQueueTest, AnIdThatWaitedTheExpiryIsDropped) {
  auto queue = MakeQueue(1, /*expiry_ms=*/1000);
  queue->Enqueue(1);
  queue->Enqueue(2);  // waits from t
  clock_.AdvanceMillis(999);
  queue->Enqueue(3);  // waits from t + 999
  clock_.AdvanceMillis(1);
  Finish(1);          // 2 waited exactly 1000 ms: dropped; 3 waited 1 ms: runs
  EXPECT_EQ(started_, (std::vector<int64_t>{1, 3}));
  EXPECT_FALSE(queue->Contains(2));
}

TEST_F(ThrottledItemQueueTest, CompletionsInsideTheProcessorDrainTheLineWithoutRecursion) {
  answer_at_once_ = true;
  auto queue = MakeQueue(1);
  for (int64_t id = 1; id <= 1000; ++id) queue->Enqueue(id);
  EXPECT_EQ(started_.size(), 1000u);
  EXPECT_EQ(queue->in_flight(), 0);
  EXPECT_EQ(queue->waiting(), 0u);
}

TEST_F(ThrottledItemQueueTest, RaisingTheLimitStartsWaitingIds) {
  auto queue = MakeQueue(1);
  for (int64_t id : {1, 2, 3}) queue->Enqueue(id);
  queue->SetLimits(3, 600000);
  EXPECT_EQ(started_, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(queue->expiry_ms(), 600000);
  Finish(1);
  Finish(2);
  Finish(3);
}

TEST_F(ThrottledItemQueueTest, ALateCompletionAfterTheQueueIsGoneDoesNothing) {
  auto queue = MakeQueue(1);
  queue->Enqueue(1);
  queue.reset();
  Finish(1);  // must not touch the destroyed queue (checked under ASan)
}

// --- PinnedContentDownloader -------------------------------------------------------------

class PinnedContentDownloaderTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    Open();
    downloader_ = std::make_unique<PinnedContentDownloader>(
        &tracker_, sync_.get(),
        [this](int64_t id, int64_t number, std::function<void(Status)> done) {
          downloads_.push_back({id, number, std::move(done)});
        });
  }
  static torvy::ds::Item Item(int64_t stable_id, bool with_entry = false) {
    torvy::ds::Item item;
    item.set_id("cloud-" + std::to_string(stable_id));
    item.set_stable_id(stable_id);
    item.set_file_size(500 + stable_id);
    auto* title = item.add_property();
    title->set_key("local-title");
    title->set_string_value("file " + std::to_string(stable_id));
    if (with_entry) {
      LocalContentEntry entry;
      entry.set_id(70 + stable_id);
      entry.set_revision_size(900);
      StoreContentEntry(entry, &item);
    }
    return item;
  }
  void Complete(size_t index, Status status) {
    std::function<void(Status)> done = std::move(downloads_[index].done);
    done(status);
  }

  struct Download {
    int64_t stable_id;
    int64_t number;
    std::function<void(Status)> done;
  };
  RecordingActivityTracker tracker_;
  std::vector<Download> downloads_;
  std::unique_ptr<PinnedContentDownloader> downloader_;
};

TEST_F(PinnedContentDownloaderTest, AddingTwiceBooksOneTransferAndDownloadsOnce) {
  downloader_->AddItem(Item(1));
  downloader_->AddItem(Item(1));
  ASSERT_EQ(downloads_.size(), 1u);
  ASSERT_EQ(tracker_.transfers.size(), 1u);
  const RecordingActivityTracker::Transfer& start = tracker_.transfers[0];
  EXPECT_TRUE(start.start);
  EXPECT_EQ(start.stable_id, 1);
  EXPECT_EQ(start.content_cache_id, -1);
  EXPECT_EQ(start.number, 1);
  EXPECT_EQ(start.mode, static_cast<int32_t>(FetchContentMode::FETCH_WHOLE_FILE));
  EXPECT_EQ(start.first_value, 0);
  EXPECT_EQ(start.second_value, 501);
  EXPECT_EQ(start.title, "file 1");
  EXPECT_EQ(downloads_[0].number, 1);
  Complete(0, Status::GENERIC_ERROR);
  ASSERT_EQ(tracker_.transfers.size(), 2u);
  EXPECT_FALSE(tracker_.transfers[1].start);
  EXPECT_EQ(tracker_.transfers[1].number, 1);
  EXPECT_EQ(tracker_.transfers[1].status, Status::GENERIC_ERROR);
  // Not retried here; a later AddItem books it again under the next number.
  downloader_->AddItem(Item(1));
  ASSERT_EQ(downloads_.size(), 2u);
  EXPECT_EQ(downloads_[1].number, 2);
}

TEST_F(PinnedContentDownloaderTest, AContentEntryGivesItsIdAndSize) {
  downloader_->AddItem(Item(2, /*with_entry=*/true));
  ASSERT_EQ(tracker_.transfers.size(), 1u);
  EXPECT_EQ(tracker_.transfers[0].content_cache_id, 72);
  EXPECT_EQ(tracker_.transfers[0].first_value, -1);
  EXPECT_EQ(tracker_.transfers[0].second_value, 900);
}

TEST_F(PinnedContentDownloaderTest, ThreeRunAtOnceAndTheFourthFollowsInOrder) {
  for (int64_t id = 1; id <= 5; ++id) downloader_->AddItem(Item(id));
  ASSERT_EQ(downloads_.size(), 3u);
  EXPECT_EQ(tracker_.transfers.size(), 5u);  // all booked at once
  Complete(1, Status::SUCCESS);
  ASSERT_EQ(downloads_.size(), 4u);
  EXPECT_EQ(downloads_[3].stable_id, 4);
  EXPECT_EQ(downloads_[3].number, 4);
}

TEST_F(PinnedContentDownloaderTest, RemovingAWaitingItemEndsItsTransferAndNeverDownloadsIt) {
  for (int64_t id = 1; id <= 4; ++id) downloader_->AddItem(Item(id));
  downloader_->RemoveItem(Item(1));  // in flight: untouched
  downloader_->RemoveItem(Item(4));  // waiting
  ASSERT_EQ(tracker_.transfers.size(), 5u);
  const RecordingActivityTracker::Transfer& end = tracker_.transfers.back();
  EXPECT_FALSE(end.start);
  EXPECT_EQ(end.stable_id, 4);
  EXPECT_EQ(end.number, 4);
  EXPECT_EQ(end.status, Status::SUCCESS);
  for (size_t i = 0; i < 3; ++i) Complete(i, Status::SUCCESS);
  EXPECT_EQ(downloads_.size(), 3u);
  EXPECT_EQ(tracker_.transfers.size(), 8u);
}

// --- Pinning the content ----------------------------------------------------------------

torvy::ds::Item PinnableItem(bool pinned, bool do_not_upload = false) {
  torvy::ds::Item item;
  item.set_head_revision_id("rev-2");
  auto* pin = item.add_property();
  pin->set_key("pinned");
  pin->set_bool_value(pinned);
  if (do_not_upload) {
    auto* flag = item.add_property();
    flag->set_key("do-not-upload");
    flag->set_bool_value(true);
  }
  LocalContentEntry active;
  active.set_id(5);
  StoreContentEntry(active, &item);
  std::vector<LocalContentEntry> inactive(2);
  inactive[0].set_id(8);
  inactive[0].set_revision_id("rev-1");
  inactive[1].set_id(9);
  inactive[1].set_revision_id("rev-2");
  SetInactiveContentEntries(inactive, &item);
  return item;
}

TEST(ContentPinningTest, APinnedItemLocksItsHeadRevisionEntry) {
  RecordingContentCache cache;
  CheckPinnedState(PinnableItem(true), &cache);
  EXPECT_EQ(cache.pinned, std::set<int64_t>{9});
  torvy::ds::Item other_head = PinnableItem(true);
  other_head.set_head_revision_id("rev-3");
  RecordingContentCache second;
  CheckPinnedState(other_head, &second);
  EXPECT_EQ(second.pinned, std::set<int64_t>{5});
  RecordingContentCache third;
  CheckPinnedState(PinnableItem(false), &third);
  EXPECT_TRUE(third.pinned.empty());
}

TEST(ContentPinningTest, AnUnpinnedItemReleasesItsEntriesInOrder) {
  RecordingContentCache cache;
  ReleasePinnedContent(PinnableItem(false), &cache);
  EXPECT_EQ(cache.unpinned, (std::vector<int64_t>{5, 8, 9}));
  RecordingContentCache kept;
  ReleasePinnedContent(PinnableItem(false, /*do_not_upload=*/true), &kept);
  EXPECT_EQ(kept.unpinned, (std::vector<int64_t>{8, 9}));
  RecordingContentCache pinned;
  ReleasePinnedContent(PinnableItem(true), &pinned);
  EXPECT_TRUE(pinned.unpinned.empty());
}

}  // namespace
}  // namespace vasko
