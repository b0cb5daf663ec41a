// Status tests shared by the engine's fetch flows, its push path and the client API: whether
// a call answered (in whole or in part), whether it stopped only because the cloud could
// not be reached for now, and whether an operation that failed with it is queued again.
// Pure functions, any thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_STATUS_CHECKS_H_
#define FILESYNC_SYNC_CLIENT_SYNC_STATUS_CHECKS_H_

#include "filesync/proto/enum_names.h"

namespace vasko {

// SUCCESS or PARTIAL_RESULTS.
inline bool Succeeded(Status status) {
  return status == Status::SUCCESS || status == Status::PARTIAL_RESULTS;
}

// Offline, temporarily unavailable or downloads paused: the work may go on later.
inline bool IsPassingUnavailability(Status status) {
  return status == Status::UNAVAILABLE_WHILE_OFFLINE ||
         status == Status::TEMPORARILY_UNAVAILABLE || status == Status::DOWNLOAD_PAUSED;
}

// True for the statuses after which an operation is queued again rather than failed.
inline bool IsRetriableStatus(Status status) {
  switch (status) {
    case Status::UNAVAILABLE_WHILE_OFFLINE:
    case Status::AUTH_ERROR:
    case Status::TEMPORARILY_UNAVAILABLE:
    case Status::TOO_MANY_OPEN_FILES:
    case Status::PRECONDITION_FAILED:
    case Status::QUOTA_EXCEEDED:
    case Status::FILE_IO_ERROR:
    case Status::DISK_FULL:
    case Status::DISK_FREE_SPACE_TOO_LOW:
      return true;
    default:
      return false;
  }
}

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_STATUS_CHECKS_H_
