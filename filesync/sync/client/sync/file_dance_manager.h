// The file dance manager's faces: the engine's start-up call, the commit-facing hook that
// the commit flow asks about every create and update, and the push-facing face; and the
// manager itself.
//
// Many applications save a file by writing the new content into a new file and then
// trashing, renaming or moving the earlier one and giving the new file its name. The
// manager keeps every item that leaves a name and place on a dance card for 15000 ms; a
// committed update or create that gives an item such a name and place runs the full swap
// with the recorded item, so the cloud item keeps its identity and takes the new name,
// place and content. After a swap, content the push task cannot find in the content cache
// is downloaded from the cloud revision the swapped entry names, and the upload waits.
//
// All calls come on the engine thread; the commit-facing calls run inside the commit
// task's execution context and store transaction.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_FILE_DANCE_MANAGER_H_
#define FILESYNC_SYNC_CLIENT_SYNC_FILE_DANCE_MANAGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "filesync/base/client/base/clock.h"
#include "filesync/sync/client/sync/dance_card_manager.h"
#include "filesync/sync/client/sync/swap_flow.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

class ContentOpener;
class ExecutionContext;
class Executor;
class OperationQueue;
class StructuredLogger;
class SyncLocalStore;
class TaskContext;
class Tracer;

class FileDanceCommitSide {
 public:
  virtual ~FileDanceCommitSide() = default;
  // Removes the item from the dance card (before it is marked to go at the next start).
  virtual void ForgetItem(int64_t stable_id) = 0;
  // For an update; `item` is the stored state before it. Sets `*executed` when it swapped
  // items; `result` then holds the item changes and the partner to redirect to, and the
  // request's parent lists may have been rewritten to the partner's parents.
  virtual Status ProcessPendingRequest(const torvy::ds::Item& item,
                                       MutateItemRequest* request, OperationQueue* queue,
                                       TaskContext* task_context, bool* executed,
                                       SwapResult* result, ExecutionContext* context) = 0;
  // For a create; `item` is the new item. Arguments and result as above.
  virtual Status ProcessCreatedItem(const torvy::ds::Item& item, const MutateItemRequest& request,
                                    OperationQueue* queue, TaskContext* task_context,
                                    bool* executed, SwapResult* result,
                                    ExecutionContext* context) = 0;
};

// What the push task asks about content it uploads: whether the content of a swapped item
// is ready, what to do when its dirty entry is gone from the content cache, and that an
// upload finished.
class FileDancePushSide {
 public:
  virtual ~FileDancePushSide() = default;
  // False exactly while a source download for this entry runs.
  virtual bool CanUploadContent(const torvy::ds::Item& item, const LocalContentEntry& entry) = 0;
  // Sets `*handled` when the manager took the lookup over (the upload waits).
  virtual Status ProcessFailedContentCacheLookup(const torvy::ds::Item& item,
                                                 const LocalContentEntry& entry, bool* handled,
                                                 ExecutionContext* context) = 0;
  virtual void ForgetFinishedDownload(const torvy::ds::Item& item,
                                      const LocalContentEntry& entry) = 0;
};

class FileDanceManager {
 public:
  virtual ~FileDanceManager() = default;
  // Start-up call with the engine's option field 43.
  virtual void SetOptions(int64_t value) = 0;
  virtual FileDanceCommitSide* commit_side() = 0;
  virtual FileDancePushSide* push_side() = 0;
};

// What the manager works with; all borrowed, and all outliving it. `structured_logger`
// and `tracer` may be null.
struct FileDanceServices {
  // The engine's file-dance-facing face: source downloads and push runs.
  ContentOpener* engine = nullptr;
  SyncLocalStore* local_store = nullptr;
  ContentContextCache* content_contexts = nullptr;
  ContentCache* content_cache = nullptr;
  ContentCache* thumbnails = nullptr;
  // Runs the dance card's collections.
  Executor* executor = nullptr;
  MetricsDelegate* hooks = nullptr;
  StructuredLogger* structured_logger = nullptr;
  Tracer* tracer = nullptr;
  // The dance card's wall clock and the source downloads' back-off clock.
  const Clock* clock = Clock::Real();
};

// The key of a content entry's source download: "cacheId:cloudItemId:revisionId".
std::string MakeKey(const LocalContentEntry& entry);

// The commit-facing face: recognises dances and runs their swaps.
class PendingRequestProcessor final : public FileDanceCommitSide {
 public:
  PendingRequestProcessor(const FileDanceServices& services, DanceCardManager* dance_card);

  void ForgetItem(int64_t stable_id) override;
  Status ProcessPendingRequest(const torvy::ds::Item& item, MutateItemRequest* request,
                               OperationQueue* queue, TaskContext* task_context, bool* executed,
                               SwapResult* result, ExecutionContext* context) override;
  Status ProcessCreatedItem(const torvy::ds::Item& item, const MutateItemRequest& request,
                            OperationQueue* queue, TaskContext* task_context, bool* executed,
                            SwapResult* result, ExecutionContext* context) override;

  void set_append_settings(const AppendOrMergeOptions& settings) { append_settings_ = settings; }

 private:
  // Puts a file that leaves its name and place on the card (folders never).
  void RememberVacatedItem(const torvy::ds::Item& item);
  Status MaybeExecuteSwap(const torvy::ds::Item& item, int64_t partner, OperationQueue* queue,
                          TaskContext* task_context, bool* executed, SwapResult* result,
                          ExecutionContext* context);

  const FileDanceServices services_;
  DanceCardManager* const dance_card_;
  AppendOrMergeOptions append_settings_;
};

// The push-facing face: source downloads of swapped content the cache does not hold.
// A download that failed with a retriable status is tried again by the first failed
// lookup after an exponential back-off (1 s, doubling, at most 5 min); until then lookups
// are answered handled.
class LookupFailureHandler final : public FileDancePushSide {
 public:
  static constexpr int64_t kFirstRetryDelayMillis = 1000;
  static constexpr int64_t kLongestRetryDelayMillis = 5 * 60 * 1000;

  explicit LookupFailureHandler(const FileDanceServices& services);
  ~LookupFailureHandler() override;

  bool CanUploadContent(const torvy::ds::Item& item, const LocalContentEntry& entry) override;
  Status ProcessFailedContentCacheLookup(const torvy::ds::Item& item,
                                         const LocalContentEntry& entry, bool* handled,
                                         ExecutionContext* context) override;
  void ForgetFinishedDownload(const torvy::ds::Item& item,
                              const LocalContentEntry& entry) override;

  // The completion of a source download.
  void OnSourceContentDownloaded(const LocalContentEntry& entry, Status status);

  size_t pending_download_count() const { return pending_downloads_.size(); }

 private:
  struct DownloadRecord {
    bool finished = false;
    Status status = Status::SUCCESS;
    int32_t failures = 0;      // retriable failures in a row
    int64_t retry_at_ms = 0;   // monotonic time of the next attempt after such a failure
  };
  void StartDownload(const torvy::ds::Item& item, const LocalContentEntry& entry,
                     DownloadRecord* record);

  const FileDanceServices services_;
  std::unordered_map<std::string, DownloadRecord> pending_downloads_;
  // Download completions arriving after the handler is gone do nothing.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FileDanceManagerImpl final : public FileDanceManager {
 public:
  explicit FileDanceManagerImpl(const FileDanceServices& services);

  // The append settings: `value` (option field 43) as the create-to-trash window, the
  // rest cleared.
  void SetOptions(int64_t value) override;
  FileDanceCommitSide* commit_side() override { return &pending_; }
  FileDancePushSide* push_side() override { return &lookups_; }

  DanceCardManager* dance_card() { return dance_card_.get(); }
  LookupFailureHandler* lookups() { return &lookups_; }

 private:
  const FileDanceServices services_;
  const std::unique_ptr<DanceCardManager> dance_card_;
  LookupFailureHandler lookups_;
  PendingRequestProcessor pending_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_FILE_DANCE_MANAGER_H_
