// PlatformOf: the platform delegate of a disk I/O executor holder, or null when there is no
// holder. Engine thread (the holder's own rules apply to the delegate).
#ifndef FILESYNC_SYNC_CLIENT_SYNC_DISK_IO_PLATFORM_H_
#define FILESYNC_SYNC_CLIENT_SYNC_DISK_IO_PLATFORM_H_

#include "filesync/base/client/base/disk_io_executor_holder.h"

namespace vasko {

inline PlatformDelegate* PlatformOf(DiskIoExecutorHolder* holder) {
  return holder == nullptr ? nullptr : holder->platform_delegate().get();
}

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_DISK_IO_PLATFORM_H_
