/*
 * Pins the mapping from errno values to statuses, one row per case.
 */
#include "filesync/base/client/base/errno_status.h"

#include <cerrno>

#include "gtest/gtest.h"

namespace vasko {
namespace {

TEST(ErrnoToStatusTest, Table) {
  using namespace ::torvy::ds;  // NOLINT: the table reads as status names
  // The last rows cover the fallback: EBADF, EACCES and -1, which is no errno value, all give
  // GENERIC_ERROR. EACCES thus differs from EPERM, which gives PERMISSION_DENIED.
  const std::pair<int, ::torvy::ds::Status> cases[] = {
      {0, SUCCESS},
      {EPERM, PERMISSION_DENIED},
      {ENOENT, UNAVAILABLE_RESOURCE},
      {EIO, FILE_IO_ERROR},
      {EEXIST, FILE_EXISTS},
      {ENOTDIR, FILE_IS_NOT_A_DIRECTORY},
      {EINVAL, INVALID_ARGUMENT},
      {EMFILE, TOO_MANY_OPEN_FILES},
      {ENOSPC, DISK_FULL},
      {ENODATA, MISSING_ATTRIBUTE},
      {EOPNOTSUPP, UNSUPPORTED},
      {ECANCELED, CANCELLED},
      {EBADF, GENERIC_ERROR},
      {EACCES, GENERIC_ERROR},
      {-1, GENERIC_ERROR},
  };
  for (const auto& [errno_value, status] : cases) {
    EXPECT_EQ(ErrnoToStatus(errno_value), status) << errno_value;
  }
}

}  // namespace
}  // namespace vasko
