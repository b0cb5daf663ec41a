// Replacing a file whole, for the deliverables that keep small files of their own (result
// records, address files, configuration copies, written images): after a failure or a power
// cut at any point the file holds its old content or the new one, whole. The new bytes go to
// a temporary beside the file, in the same directory; every call is checked (a write that
// stops short and cannot be completed is a failure); the temporary is synced, renamed over
// the file, and the directory is synced. On a failure before the rename the temporary is
// removed and the file is untouched.
//
// C style, for the C-style deliverables that call it: 0 or a negative errno. Any thread may
// replace its own files; one ReplaceFile belongs to one thread.
#ifndef BASE_REPLACE_FILE_H_
#define BASE_REPLACE_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <string>

// The system calls a replacement makes, each behaving as its system call (-1 with errno on
// failure), so that a test can fail any one of them.
class ReplaceFileCalls {
 public:
  virtual ~ReplaceFileCalls() = default;
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;

  // The process's real calls; stateless.
  static ReplaceFileCalls* System();
};

// Makes every replacement begun afterwards in this process use `calls` (null: the system's)
// and returns the calls used before. For tests, while no other thread replaces files.
ReplaceFileCalls* replace_file_use_calls(ReplaceFileCalls* calls);

// One replacement under way: begun, written, then committed or aborted.
struct ReplaceFile {
  ReplaceFileCalls* calls = nullptr;
  int fd = -1;
  std::string path;
  std::string temporary;
};

// Creates the temporary (with `mode`, under the process's umask) beside `path`.
int replace_file_begin(ReplaceFile* file, const char* path, mode_t mode);
// Appends all `size` bytes to the temporary; short writes are continued.
int replace_file_write(ReplaceFile* file, const void* data, size_t size);
// Syncs and closes the temporary, renames it over the path and syncs the directory. Once the
// rename is done the new content is in place: a failed directory sync after it is still
// reported (the rename may not survive a power cut), with the new content in the file.
int replace_file_commit(ReplaceFile* file);
// Closes and removes the temporary; the path keeps its old content. Safe after a failed call.
void replace_file_abort(ReplaceFile* file);

// Ends a replacement after its writes: commits when `written` (the writes' result) is 0,
// else aborts; the result of the whole.
int replace_file_finish(ReplaceFile* file, int written);

// The whole sequence for content already in memory.
int replace_file_contents(const char* path, const void* data, size_t size, mode_t mode);

#endif  // BASE_REPLACE_FILE_H_
