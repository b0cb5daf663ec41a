// File-system helpers of the file-sync core: joining a path, making a directory, reading
// a file's kind, size and times, deleting, creating and renaming files. Each returns
// SUCCESS or the Status of the failing call's errno and logs nothing. Any thread.
#ifndef FILESYNC_BASE_CLIENT_BASE_FILE_UTIL_H_
#define FILESYNC_BASE_CLIENT_BASE_FILE_UTIL_H_

#include <cstdint>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

struct FileInfo {
  enum Kind : int32_t { kRegular = 0, kDirectory = 1, kOther = 2 };

  std::string path;
  int32_t kind = kOther;
  int64_t size = 0;  // bytes of a regular file, else 0
  int64_t access_time_millis = 0;        // whole seconds x 1000
  int64_t modification_time_millis = 0;  // whole seconds x 1000
};

// `directory` + "/" + `name` (the separator is added even after a trailing '/').
// A name that could leave the directory or name no file at all ("..", empty, holding a
// '/' or a NUL byte) is refused: the result is the empty path, which every helper here
// and FileStream refuse with INVALID_ARGUMENT.
std::string JoinPath(const std::string& directory, const std::string& name);

::torvy::ds::Status CreateDirectory(const std::string& path);  // mode 0700
::torvy::ds::Status GetFileInfo(const std::string& path, FileInfo* info);
::torvy::ds::Status DeleteFile(const std::string& path);
// Creates an empty file (mode 0600); FILE_EXISTS when there is one.
::torvy::ds::Status CreateNewFile(const std::string& path);
// Replaces an existing target.
::torvy::ds::Status RenameFile(const std::string& from, const std::string& to);
// Gives the file at `from` the second name `to` (a hard link) in one step that never
// replaces: FILE_EXISTS when anything, a link included, has that name.
::torvy::ds::Status AddFileName(const std::string& from, const std::string& to);

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_FILE_UTIL_H_
