// ErrnoToStatus: the file-sync core's one mapping from a C library errno value to its
// result code. Pure; any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_ERRNO_STATUS_H_
#define FILESYNC_BASE_CLIENT_BASE_ERRNO_STATUS_H_

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// 0 gives SUCCESS; the errno values the core meets map to their statuses; every other
// value gives GENERIC_ERROR.
::torvy::ds::Status ErrnoToStatus(int errno_value);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_ERRNO_STATUS_H_
