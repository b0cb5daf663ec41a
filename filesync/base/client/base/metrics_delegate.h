// MetricsDelegate: the notifications the file-sync core sends to the app's metrics
// collector. The built-in implementation (this class itself) does nothing; an app that
// wants the reports overrides the operations it cares about.
//
// Called on whichever thread reports; implementations must be thread-safe.

#ifndef FILESYNC_BASE_CLIENT_BASE_METRICS_DELEGATE_H_
#define FILESYNC_BASE_CLIENT_BASE_METRICS_DELEGATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "filesync/base/client/base/trace_site.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

class MetricsDelegate {
 public:
  virtual ~MetricsDelegate() = default;

  // Called once by a component that attaches to the delegate. The built-in delegate
  // answers UNSUPPORTED; callers ignore the result.
  virtual torvy::ds::Status OnAttached(const TraceSite& /*location*/) {
    return torvy::ds::Status::UNSUPPORTED;
  }
  // Called with a code location by the engine's tasks and flows: at the start of each flow,
  // in each task's constructor and before each write to the store.
  virtual void RecordLocation(const TraceSite& /*location*/) {}
  // Called once when a component is built or attached, with a location naming it (for
  // example "CloudStoreImpl").
  virtual void ReportComponentCreated(const TraceSite& /*location*/) {}
  // Called before each "Assertion failed: (...)" log line, with the check's call site.
  virtual void ReportAssertionFailure(const TraceSite& /*location*/) {}
  // Called when a schema migration of the local database begins.
  virtual void OnMigrationStarted(int32_t /*target_version*/) {}
  // Called when the start-up migration of the local database fails.
  virtual void OnMigrationFailed(torvy::ds::Status /*status*/) {}
  // Called when the operation queue drops an item trashed soon after its local create,
  // with the milliseconds between the create and the trash.
  virtual void ReportCreateToTrashTime(int64_t /*millis*/) {}
  // The start-up task read a stored schema version.
  virtual void ReportSchemaVersion(int32_t /*version*/) {}
  // The client API's start-up times in milliseconds, in this order: content cache,
  // thumbnails cache, local store, sync engine.
  virtual void ReportInitTimings(const std::vector<int64_t>& /*millis*/) {}
  // The number of changes one change-log response held.
  virtual void ReportChangeLogSize(int32_t /*change_count*/) {}
  // Called when a component starts a call of its kind (for example "CloudQueryPage"),
  // with the call's site.
  virtual void OnCall(const std::string& /*name*/, const TraceSite& /*location*/) {}
  // Called when a component reports an operation's failure with its status.
  virtual void ReportFailedStatus(torvy::ds::Status /*status*/) {}
  // Called once per content download with the microseconds to its first chunk.
  virtual void ReportTimeToFirstByte(int64_t /*micros*/) {}
  // Called when a download ends with an HTTP error code.
  virtual void ReportDownloadHttpError(int32_t /*http_code*/) {}
  // Called when the service refuses a download's range (HTTP 416).
  virtual void ReportUnavailableRange() {}
  // Called when a client mutation's local commit fails, with its status.
  virtual void OnCommitTaskFailed(torvy::ds::Status /*status*/) {}
  // Called during a content upload with the bytes sent since the previous report.
  virtual void RecordUploadedBytes(int64_t /*bytes*/) {}
  // Called when the content of a queued upload cannot be read, with the read's status.
  virtual void ReportContentReadFailure(torvy::ds::Status /*status*/) {}
  // Called when the dirty content of a queued upload is lost, with the content cache's
  // state code for its entry.
  virtual void ReportLostContentEntry(int32_t /*state*/) {}
  // Called when a merge of cloud changes fails, with its status.
  virtual void OnMergeTaskFailed(torvy::ds::Status /*status*/) {}
  // Called as well when the failed merge carried the results of a push.
  virtual void OnMergeTaskWithPushResultsFailed(torvy::ds::Status /*status*/) {}
  // Called when settling the operations that the cloud refused fails, with its status.
  virtual void OnRevertFlowFailed(torvy::ds::Status /*status*/) {}
  // Called when merging one cloud change into its queued operations fails.
  virtual void OnMergeFlowFailed(torvy::ds::Status /*status*/) {}
  // Called when the revert flow cannot save a dropped upload's content in the
  // lost-and-found directory, with the copy's status.
  virtual void ReportLostAndFoundCopyFailure(torvy::ds::Status /*status*/) {}
  // Called with the size of every chunk a content download receives.
  virtual void RecordDownloadedBytes(int64_t /*bytes*/) {}
  // Called when the download of a swapped item's source content fails, with its status.
  virtual void OnSourceDownloadFailed(torvy::ds::Status /*status*/) {}
  // Called when a content download ends with a failure other than a pause.
  virtual void ReportDownloadFailure(torvy::ds::Status /*status*/) {}
  // Called when a content write is refused because an earlier one on the same open file
  // failed, with that failure.
  virtual void ReportWriteRejected(torvy::ds::Status /*status*/) {}
  // Called when a content write, truncate or flush fails, with its status.
  virtual void ReportWriteFailure(torvy::ds::Status /*status*/) {}
  // Called when closing an open file fails, with the close's status.
  virtual void ReportCloseFailure(torvy::ds::Status /*status*/) {}
  // Called at the last close of an open file with the number of downloads it made.
  virtual void RecordDownloadCount(int32_t /*count*/) {}
};

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_METRICS_DELEGATE_H_
