// The disk held by the files this process has open in one directory, named or unlinked
// (a staged body's spool file is unlinked at once): how tests and benchmarks see what a
// transfer keeps on disk beside its content. Test-only; any thread.
#ifndef FILESYNC_CLOUD_TESTING_OPEN_FILE_DISK_H_
#define FILESYNC_CLOUD_TESTING_OPEN_FILE_DISK_H_

#include <cstdint>
#include <string>

namespace vasko {
namespace cloud {
namespace testing {

// The bytes allocated to the regular files open in `directory`; -1 when the process's
// descriptors cannot be listed.
int64_t DiskOfOpenFilesIn(const std::string& directory);

}  // namespace testing
}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_OPEN_FILE_DISK_H_
