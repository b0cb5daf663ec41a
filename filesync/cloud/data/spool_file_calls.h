// SpoolFileCalls: the file system calls a BodySpool makes, behind an interface so that a
// test can make any one of them fail (or write short) and see what the spool keeps. Each
// behaves as its system call: -1 with errno set on failure.
//
// SpoolFileCalls::System() is the process's real calls; it holds no state and may be used
// from any thread. A test double belongs to the thread of the spool that uses it.
#ifndef FILESYNC_CLOUD_DATA_SPOOL_FILE_CALLS_H_
#define FILESYNC_CLOUD_DATA_SPOOL_FILE_CALLS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vasko {
namespace cloud {

class SpoolFileCalls {
 public:
  virtual ~SpoolFileCalls() = default;

  // open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600): a file without a name.
  virtual int OpenUnnamed(const std::string& dir) = 0;
  // mkostemp(path_template, O_CLOEXEC); the template's XXXXXX is replaced in place.
  virtual int OpenNamed(char* path_template) = 0;
  virtual int Unlink(const char* path) = 0;
  virtual ssize_t WriteAt(int fd, const void* bytes, size_t count, int64_t offset) = 0;
  virtual ssize_t ReadAt(int fd, void* bytes, size_t count, int64_t offset) const = 0;
  // fallocate(FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE): gives the range's disk back.
  virtual int PunchHole(int fd, int64_t offset, int64_t length) = 0;
  virtual int Truncate(int fd, int64_t length) = 0;
  virtual int Close(int fd) = 0;

  static SpoolFileCalls* System();
};

// The name prefix of a spool file that had to be made with a name (no O_TMPFILE), and of
// the files earlier versions left; such a file is unlinked as soon as it is open.
inline constexpr char kSpoolFilePrefix[] = "body-spool-";
inline constexpr char kOldSpoolFilePrefix[] = "held-body-";

// Removes from `dir` the spool files a process left there when it was killed between
// making one and unlinking it (regular files named by one of the prefixes and six more
// characters). Only for a directory whose spools are all unnamed or about to be: call it
// where the directory is set up. Answers how many it removed.
int SweepSpoolLeftovers(const std::string& dir);

// The directory for the spool files of a store whose database is at `database_path`: the
// database's own directory (private to the app; "." for a path without a slash), else,
// for a store without a database, $TMPDIR or /tmp.
std::string SpillDirectoryFor(const std::string& database_path);

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_DATA_SPOOL_FILE_CALLS_H_
