// The throttled item queue and the pinned-content downloader built on it: the limit and
// expiry they start with, which waiting id runs when a slot frees, the age limit at its
// boundary, removal of waiting and in-flight ids, and completions that arrive at once,
// twice or from an earlier hand-out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/pinned_content_downloader.h"
#include "filesync/sync/client/sync/throttled_item_queue.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/sync_store_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::RecordingActivityTracker;
using Ids = std::vector<int64_t>;

constexpr int kNoExpiryMs = 2147483647;

// A queue whose processor records each hand-out and keeps its completion until the test
// answers it (or answers it at once when `answer_at_once_` is set).
class ThrottledItemQueueTest : public ::testing::Test {
 protected:
  ThrottledItemQueueTest() { clock_.SetWallMicros(5000000000); }

  std::unique_ptr<ThrottledItemQueue> MakeQueue(int limit, int expiry_ms = kNoExpiryMs) {
    return std::make_unique<ThrottledItemQueue>(
        limit, expiry_ms,
        [this](int64_t id, ThrottledItemQueue::Completion done) {
          started_.push_back(id);
          if (answer_at_once_) {
            done(Status::SUCCESS);
            return;
          }
          pending_.emplace_back(id, std::move(done));
        },
        &clock_);
  }
  // Answers the oldest pending completion of `id`.
  void Finish(int64_t id, Status status = Status::SUCCESS) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first != id) continue;
      ThrottledItemQueue::Completion done = std::move(it->second);
      pending_.erase(it);
      done(status);
      return;
    }
    ADD_FAILURE() << "no pending id " << id;
  }

  FakeClock clock_;
  bool answer_at_once_ = false;
  Ids started_;
  std::vector<std::pair<int64_t, ThrottledItemQueue::Completion>> pending_;
};

// Five ids with a limit of three: whichever of the three completes (with any status), the
// fourth starts next and the fifth waits for another completion.
TEST_F(ThrottledItemQueueTest, TheFourthStartsOnAnyCompletion) {
  const struct {
    int64_t finished;
    Status status;
  } kCases[] = {{1, Status::SUCCESS}, {2, Status::GENERIC_ERROR}, {3, Status::INTERRUPTED}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.finished);
    started_.clear();
    pending_.clear();
    auto queue = MakeQueue(3);
    for (int64_t id = 1; id <= 5; ++id) queue->Enqueue(id);
    EXPECT_EQ(started_, (Ids{1, 2, 3}));
    EXPECT_EQ(queue->waiting(), 2u);
    Finish(c.finished, c.status);
    EXPECT_EQ(started_, (Ids{1, 2, 3, 4}));
    EXPECT_EQ(queue->in_flight(), 3);
    EXPECT_FALSE(queue->Contains(c.finished));
    EXPECT_TRUE(queue->Contains(5));
  }
}

// The age limit at its boundary: an id taken off the line after waiting expiry - 1 ms runs;
// one that waited the expiry or longer is dropped and forgotten.
TEST_F(ThrottledItemQueueTest, AnIdIsDroppedOnceItWaitedTheExpiry) {
  const struct {
    int64_t waited_ms;
    bool runs;
  } kCases[] = {{0, true}, {599999, true}, {600000, false}, {600001, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.waited_ms);
    started_.clear();
    pending_.clear();
    auto queue = MakeQueue(1, 600000);
    queue->Enqueue(1);
    queue->Enqueue(2);
    clock_.AdvanceMillis(c.waited_ms);
    Finish(1);
    EXPECT_EQ(started_, c.runs ? (Ids{1, 2}) : (Ids{1}));
    EXPECT_EQ(queue->Contains(2), c.runs);
    EXPECT_EQ(queue->in_flight(), c.runs ? 1 : 0);
  }
}

// Enqueueing an id again refreshes its enqueue time, so it is judged by its last enqueue.
TEST_F(ThrottledItemQueueTest, ReEnqueueingAWaitingIdRefreshesItsAge) {
  auto queue = MakeQueue(1, 1000);
  queue->Enqueue(1);
  queue->Enqueue(2);
  clock_.AdvanceMillis(900);
  queue->Enqueue(2);  // waits from here on
  clock_.AdvanceMillis(900);
  Finish(1);
  EXPECT_EQ(started_, (Ids{1, 2}));
}

TEST_F(ThrottledItemQueueTest, RemoveAnswersTrueOnlyForAWaitingId) {
  const struct {
    const char* name;
    int64_t id;
    bool removed;
  } kCases[] = {{"in flight", 1, false}, {"waiting", 3, true}, {"never queued", 9, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    started_.clear();
    pending_.clear();
    auto queue = MakeQueue(1);
    for (int64_t id : {1, 2, 3, 4}) queue->Enqueue(id);
    EXPECT_EQ(queue->Remove(c.id), c.removed);
    EXPECT_FALSE(queue->Remove(c.id));  // a second removal finds nothing
    while (!pending_.empty()) Finish(pending_.front().first);
    Ids expected;
    for (int64_t id : {1, 2, 3, 4}) {
      if (!c.removed || id != c.id) expected.push_back(id);
    }
    EXPECT_EQ(started_, expected);
  }
}

TEST_F(ThrottledItemQueueTest, EnqueueFrontGoesAheadOfEveryWaitingId) {
  auto queue = MakeQueue(1);
  for (int64_t id : {1, 2, 3}) queue->Enqueue(id);
  queue->EnqueueFront(4);
  queue->EnqueueFront(5);
  queue->EnqueueFront(2);  // already waiting: keeps its place
  while (!pending_.empty()) Finish(pending_.front().first);
  EXPECT_EQ(started_, (Ids{1, 5, 4, 2, 3}));
}

TEST_F(ThrottledItemQueueTest, AnIdInFlightIsNotHandedOutAgainUntilItCompletes) {
  auto queue = MakeQueue(2);
  queue->Enqueue(1);
  queue->Enqueue(1);
  queue->EnqueueFront(1);
  EXPECT_EQ(started_, (Ids{1}));
  EXPECT_EQ(queue->in_flight(), 1);
  Finish(1);
  EXPECT_FALSE(queue->Contains(1));
  queue->Enqueue(1);  // absent again: handed out anew
  EXPECT_EQ(started_, (Ids{1, 1}));
}

// A completion answered twice, or one kept from an earlier hand-out of the same id, must
// not free a second slot.
TEST_F(ThrottledItemQueueTest, RepeatedAndStaleCompletionsChangeNothing) {
  auto queue = MakeQueue(1);
  queue->Enqueue(7);
  ThrottledItemQueue::Completion first = pending_.front().second;
  Finish(7);
  queue->Enqueue(7);
  queue->Enqueue(8);
  EXPECT_EQ(started_, (Ids{7, 7}));
  first(Status::SUCCESS);  // from the first hand-out
  EXPECT_EQ(queue->in_flight(), 1);
  EXPECT_TRUE(queue->Contains(7));
  EXPECT_EQ(started_, (Ids{7, 7}));
  ThrottledItemQueue::Completion second = pending_.front().second;
  Finish(7);
  second(Status::SUCCESS);  // the same completion once more
  EXPECT_EQ(started_, (Ids{7, 7, 8}));
  EXPECT_EQ(queue->in_flight(), 1);
}

// A processor that answers at once, and one that enqueues more ids from inside, are served
// by the running loop: every id runs once, in order.
TEST_F(ThrottledItemQueueTest, WorkAddedOrFinishedInsideTheProcessorIsServedByTheLoop) {
  answer_at_once_ = true;
  auto queue = MakeQueue(2);
  for (int64_t id = 1; id <= 20000; ++id) queue->Enqueue(id);
  EXPECT_EQ(started_.size(), 20000u);
  EXPECT_EQ(started_.back(), 20000);
  EXPECT_EQ(queue->in_flight(), 0);

  std::unique_ptr<ThrottledItemQueue> nested;
  Ids order;
  nested = std::make_unique<ThrottledItemQueue>(
      1, kNoExpiryMs,
      [&](int64_t id, ThrottledItemQueue::Completion done) {
        order.push_back(id);
        if (id < 5) nested->Enqueue(id + 1);
        done(Status::SUCCESS);
      },
      &clock_);
  nested->Enqueue(1);
  EXPECT_EQ(order, (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(nested->waiting(), 0u);
}

TEST_F(ThrottledItemQueueTest, SettersChangeTheLimitAndTheExpiry) {
  auto queue = MakeQueue(3);
  EXPECT_EQ(queue->limit(), 3);
  EXPECT_EQ(queue->expiry_ms(), kNoExpiryMs);
  for (int64_t id = 1; id <= 6; ++id) queue->Enqueue(id);
  queue->SetLimit(5);  // room for two more at once
  EXPECT_EQ(started_, (Ids{1, 2, 3, 4, 5}));
  queue->SetLimit(1);  // lowered: nothing more starts until in flight drops below it
  Finish(1);
  Finish(2);
  EXPECT_EQ(started_.size(), 5u);
  queue->SetExpiry(10);
  EXPECT_EQ(queue->expiry_ms(), 10);
  clock_.AdvanceMillis(10);
  Finish(3);
  Finish(4);
  Finish(5);  // 6 waited 10 ms: dropped under the new expiry
  EXPECT_EQ(started_.size(), 5u);
  EXPECT_FALSE(queue->Contains(6));
}

TEST_F(ThrottledItemQueueTest, AProcessorMayDestroyTheQueue) {
  std::unique_ptr<ThrottledItemQueue> queue;
  int calls = 0;
  queue = std::make_unique<ThrottledItemQueue>(
      2, kNoExpiryMs,
      [&](int64_t, ThrottledItemQueue::Completion done) {
        ++calls;
        queue.reset();
        done(Status::SUCCESS);  // the queue is gone: nothing happens
      },
      &clock_);
  queue->SetLimit(0);
  queue->Enqueue(1);
  queue->Enqueue(2);
  queue->SetLimit(2);  // starts 1, whose processor destroys the queue mid-loop
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue, nullptr);
}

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
  queue->SetLimit(3);
  queue->SetExpiry(600000);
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
    ASSERT_TRUE(Open());
    MakeDownloader();
  }
  void MakeDownloader() {
    downloader_ = std::make_unique<PinnedContentDownloader>(
        &tracker_, sync_.get(),
        [this](int64_t id, int64_t number, std::function<void(Status)> done) {
          downloads_.push_back({id, number, nullptr});
          if (answer_at_once_) {
            done(Status::UNAVAILABLE_RESOURCE);
            return;
          }
          downloads_.back().done = std::move(done);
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
  // Answers the download handed out at `index`.
  void Complete(size_t index, Status status) {
    std::function<void(Status)> done = std::move(downloads_[index].done);
    downloads_[index].done = nullptr;
    done(status);
  }
  // Answers the running download of `stable_id`.
  void CompleteItem(int64_t stable_id, Status status) {
    for (size_t i = 0; i < downloads_.size(); ++i) {
      if (downloads_[i].stable_id == stable_id && downloads_[i].done) return Complete(i, status);
    }
    ADD_FAILURE() << "no running download of " << stable_id;
  }
  Ids Downloaded() const {
    Ids ids;
    for (const Download& download : downloads_) ids.push_back(download.stable_id);
    return ids;
  }
  // The (stable id, number, status) of every ended transfer, in order.
  std::vector<std::tuple<int64_t, int64_t, Status>> Ended() const {
    std::vector<std::tuple<int64_t, int64_t, Status>> ended;
    for (const RecordingActivityTracker::Transfer& transfer : tracker_.transfers) {
      if (!transfer.start) ended.emplace_back(transfer.stable_id, transfer.number, transfer.status);
    }
    return ended;
  }

  struct Download {
    int64_t stable_id;
    int64_t number;
    std::function<void(Status)> done;
  };
  RecordingActivityTracker tracker_;
  bool answer_at_once_ = false;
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

TEST_F(PinnedContentDownloaderTest, StartsWithALimitOfThreeAndNoPracticalExpiry) {
  EXPECT_EQ(downloader_->queue()->limit(), 3);
  EXPECT_EQ(downloader_->queue()->expiry_ms(), 2147483647);
}

// Five pinned items: three downloads at once, all five booked; the fourth starts on the
// completion of any of the three, under its own transfer number, and the finished one's
// transfer ends with the download's status.
TEST_F(PinnedContentDownloaderTest, FiveItemsGiveThreeDownloadsAndTheFourthOnAnyCompletion) {
  for (int64_t finished : {1, 2, 3}) {
    SCOPED_TRACE(finished);
    tracker_.transfers.clear();
    downloads_.clear();
    MakeDownloader();
    for (int64_t id = 1; id <= 5; ++id) downloader_->AddItem(Item(id));
    EXPECT_EQ(Downloaded(), (Ids{1, 2, 3}));
    EXPECT_EQ(tracker_.transfers.size(), 5u);
    const int64_t first_number = downloads_[0].number;
    CompleteItem(finished, Status::GENERIC_ERROR);
    EXPECT_EQ(Downloaded(), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(downloads_[3].number, first_number + 3);
    EXPECT_EQ(Ended(), (std::vector<std::tuple<int64_t, int64_t, Status>>{
                           {finished, first_number + finished - 1, Status::GENERIC_ERROR}}));
  }
}

TEST_F(PinnedContentDownloaderTest, RemovingAnItemInFlightDoesNothing) {
  for (int64_t id = 1; id <= 4; ++id) downloader_->AddItem(Item(id));
  downloader_->RemoveItem(Item(2));
  EXPECT_TRUE(Ended().empty());
  EXPECT_TRUE(downloader_->queue()->Contains(2));
  CompleteItem(2, Status::SUCCESS);
  EXPECT_EQ(Downloaded(), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(Ended().size(), 1u);
  // Removing it again once done, or removing an item never added, changes nothing either.
  downloader_->RemoveItem(Item(2));
  downloader_->RemoveItem(Item(9));
  EXPECT_EQ(Ended().size(), 1u);
}

// A download callback that fails at once (say, the item is gone) frees its slot from
// inside the start: every item is still started once and ended once with its own number.
TEST_F(PinnedContentDownloaderTest, DownloadsThatFailAtOnceAllEndOnce) {
  answer_at_once_ = true;
  for (int64_t id = 1; id <= 5; ++id) downloader_->AddItem(Item(id));
  EXPECT_EQ(Downloaded(), (Ids{1, 2, 3, 4, 5}));
  const auto ended = Ended();
  ASSERT_EQ(ended.size(), 5u);
  for (size_t i = 0; i < ended.size(); ++i) {
    EXPECT_EQ(std::get<0>(ended[i]), downloads_[i].stable_id);
    EXPECT_EQ(std::get<1>(ended[i]), downloads_[i].number);
    EXPECT_EQ(std::get<2>(ended[i]), Status::UNAVAILABLE_RESOURCE);
  }
  EXPECT_EQ(downloader_->queue()->in_flight(), 0);
}

TEST_F(PinnedContentDownloaderTest, ALateDownloadCompletionAfterTheDownloaderIsGoneDoesNothing) {
  downloader_->AddItem(Item(1));
  std::function<void(Status)> done = std::move(downloads_[0].done);
  downloader_.reset();
  const size_t transfers = tracker_.transfers.size();
  done(Status::SUCCESS);  // must not touch the destroyed downloader (checked under ASan)
  EXPECT_EQ(tracker_.transfers.size(), transfers);
}

}  // namespace
}  // namespace vasko
