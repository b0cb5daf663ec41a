// Status tests shared by the engine's fetch flows and the client API: whether a call
// answered (in whole or in part), and whether it stopped only because the cloud could not
// be reached for now. Pure functions, any thread.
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

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_STATUS_CHECKS_H_
