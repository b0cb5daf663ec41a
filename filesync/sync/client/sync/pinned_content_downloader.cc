/*
 * Ties three records together by stable id: the throttled queue, the transfer numbers of queued or
 * running items, and the tracker's bookings. AddItem fills all three, the queue later calls Start,
 * and a booking ends either in RemoveItem, while the item waits, or in the download's completion.
 */
#include "filesync/sync/client/sync/pinned_content_downloader.h"

#include <utility>

#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/content_context_impl.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/sync/client/sync/sync_engine_activity_tracker.h"

namespace vasko {
namespace {

constexpr int32_t kWholeFile = static_cast<int32_t>(FetchContentMode::FETCH_WHOLE_FILE);

}  // namespace

PinnedContentDownloader::PinnedContentDownloader(SyncEngineActivityTracker* tracker,
                                                 SyncLocalStore* sync_store,
                                                 DownloadCallback download, const Clock* clock)
    : tracker_(tracker),
      sync_store_(sync_store),
      download_(std::move(download)),
      queue_(kDefaultLimit, kNoExpiryMs,
             [this](int64_t stable_id, ThrottledItemQueue::Completion done) {
               Start(stable_id, std::move(done));
             },
             clock) {}

PinnedContentDownloader::~PinnedContentDownloader() { *self_ = nullptr; }

void PinnedContentDownloader::AddItem(const torvy::ds::Item& item) {
  const int64_t stable_id = item.stable_id();
  // Tested before a number is drawn: a second add would otherwise overwrite the number under which
  // the first transfer was booked.
  if (queue_.Contains(stable_id)) return;
  const int64_t number = sync_store_->NextContentFetchNumber();
  transfer_numbers_[stable_id] = number;
  LocalContentEntry entry;
  // `entry` counts only when the property exists and loads. An entry with id 7 and revision size
  // 2048 is booked as 7, -1, 2048; without one the values are -1, 0 and the item's file size.
  const bool has_entry =
      HasLocalProperty(kContentEntryProperty, item) && LoadContentEntry(item, &entry);
  if (tracker_ != nullptr) {
    tracker_->StartItemTransfer(stable_id, has_entry ? entry.id() : -1, number, kWholeFile,
                                has_entry ? -1 : 0,
                                has_entry ? entry.revision_size() : item.file_size(),
                                GetLocalTitle(item));
  }
  // Comes last because Start looks up the number, should the queue start the item at once.
  queue_.Enqueue(stable_id);
}

void PinnedContentDownloader::RemoveItem(const torvy::ds::Item& item) {
  const int64_t stable_id = item.stable_id();
  if (!queue_.Remove(stable_id)) return;
  auto it = transfer_numbers_.find(stable_id);
  if (it == transfer_numbers_.end()) return;
  const int64_t number = it->second;
  transfer_numbers_.erase(it);
  if (tracker_ != nullptr) tracker_->EndItemTransfer(stable_id, number, kWholeFile, Status::SUCCESS);
}

void PinnedContentDownloader::Start(int64_t stable_id, ThrottledItemQueue::Completion done) {
  auto it = transfer_numbers_.find(stable_id);
  const int64_t number = it == transfer_numbers_.end() ? 0 : it->second;
  std::weak_ptr<PinnedContentDownloader*> self = self_;
  download_(stable_id, number, [self, stable_id, number, done](Status status) {
    // Runs whether or not the downloader still exists, and before the handle is locked, so a
    // downloader destroyed during this call is noticed.
    done(status);
    std::shared_ptr<PinnedContentDownloader*> live = self.lock();
    if (!live || *live == nullptr) return;
    PinnedContentDownloader* downloader = *live;
    auto found = downloader->transfer_numbers_.find(stable_id);
    // The item may have been added again meanwhile: if transfer 5 ends while the map holds 6, the
    // 6 stays and only 5 is ended below.
    if (found != downloader->transfer_numbers_.end() && found->second == number) {
      downloader->transfer_numbers_.erase(found);
    }
    if (downloader->tracker_ != nullptr) {
      downloader->tracker_->EndItemTransfer(stable_id, number, kWholeFile, status);
    }
  });
}

}  // namespace vasko
