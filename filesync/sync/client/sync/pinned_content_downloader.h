// PinnedContentDownloader: the engine's list of pinned items whose whole content is to be
// downloaded in the background, at most three (the queue's limit) at a time. Each item is
// booked with the activity tracker at once, so that the app sees the pending transfer,
// and then handed in order to the engine's download callback, which opens the item for
// prefetching with a whole-file fetch under the item's transfer number.
//
// The merge of cloud changes, the start-up task and the engine's pin handling hand it
// items. Engine thread only; no lock. The engine owns it for its whole life.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_PINNED_CONTENT_DOWNLOADER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_PINNED_CONTENT_DOWNLOADER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/throttled_item_queue.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class SyncEngineActivityTracker;
class SyncLocalStore;

class PinnedContentDownloader {
 public:
  static constexpr int kDefaultLimit = 3;
  static constexpr int kNoExpiryMs = 2147483647;

  // Downloads the whole content of `stable_id` as transfer `transfer_number`; `done` is
  // called once with the download's status.
  using DownloadCallback = std::function<void(int64_t stable_id, int64_t transfer_number,
                                              std::function<void(Status)> done)>;

  PinnedContentDownloader(SyncEngineActivityTracker* tracker, SyncLocalStore* sync_store,
                          DownloadCallback download, const Clock* clock = Clock::Real());
  ~PinnedContentDownloader();
  PinnedContentDownloader(const PinnedContentDownloader&) = delete;
  PinnedContentDownloader& operator=(const PinnedContentDownloader&) = delete;

  // Books and queues the item's download; an item already waiting or in flight is left
  // as it is.
  void AddItem(const torvy::ds::Item& item);
  // Cancels the item's download while it still waits, ending its booked transfer with
  // SUCCESS; an item being downloaded is not touched.
  void RemoveItem(const torvy::ds::Item& item);

  ThrottledItemQueue* queue() { return &queue_; }

 private:
  void Start(int64_t stable_id, ThrottledItemQueue::Completion done);

  SyncEngineActivityTracker* const tracker_;
  SyncLocalStore* const sync_store_;
  const DownloadCallback download_;
  std::unordered_map<int64_t, int64_t> transfer_numbers_;
  ThrottledItemQueue queue_;
  // Download completions hold this weakly and do nothing once the downloader is gone.
  const std::shared_ptr<PinnedContentDownloader*> self_ =
      std::make_shared<PinnedContentDownloader*>(this);
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_PINNED_CONTENT_DOWNLOADER_H_
