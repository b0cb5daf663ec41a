/*
 * Translates an errno value with one stateless switch. It works on the argument and never reads
 * errno itself, so later library calls cannot change the result.
 */
#include "filesync/base/client/base/errno_status.h"

#include <cerrno>

namespace vasko {

::torvy::ds::Status ErrnoToStatus(int errno_value) {
  switch (errno_value) {
    case 0: return ::torvy::ds::SUCCESS;
    case EPERM: return ::torvy::ds::PERMISSION_DENIED;
    case ENOENT: return ::torvy::ds::UNAVAILABLE_RESOURCE;
    case EIO: return ::torvy::ds::FILE_IO_ERROR;
    case EEXIST: return ::torvy::ds::FILE_EXISTS;
    case ENOTDIR: return ::torvy::ds::FILE_IS_NOT_A_DIRECTORY;
    case EINVAL: return ::torvy::ds::INVALID_ARGUMENT;
    case EMFILE: return ::torvy::ds::TOO_MANY_OPEN_FILES;
    case ENOSPC: return ::torvy::ds::DISK_FULL;
    case ENODATA: return ::torvy::ds::MISSING_ATTRIBUTE;
    case EOPNOTSUPP: return ::torvy::ds::UNSUPPORTED;
    case ECANCELED: return ::torvy::ds::CANCELLED;
    // Values not listed above, such as ENOMEM, end here, so the original cause cannot be recovered
    // from the status.
    default: return ::torvy::ds::GENERIC_ERROR;
  }
}

}  // namespace vasko
