// Shared pieces of the Trusty stand-in: the root directory, call counting with fault
// injection, and small file helpers. Internal to platform/trusty.
#ifndef PLATFORM_TRUSTY_STANDIN_H_
#define PLATFORM_TRUSTY_STANDIN_H_

#include <string>

namespace trusty::standin {

// Counts one call of `operation` and returns the code of a fault set for it, or 0.
int Enter(const char* operation);

// The file named by a "kill-after-commit" fault, or empty.
std::string KillAfterCommit();
// The storage file whose commits fail ("fail-commit <file>" in the faults file), or "".
std::string FailCommit();

std::string RootPath(const std::string& relative);
bool ReadFile(const std::string& path, std::string* content);
// What a read of a host file found: its content, no file, or an error (the file may hold
// data that could not be read, so it must not be taken for a missing one).
enum class ReadResult { kRead, kMissing, kError };
ReadResult ReadHostFile(const std::string& path, std::string* content);
// fsync of the directory that holds `path`: makes a rename or unlink there durable.
bool SyncDirectoryOf(const std::string& path);

// How far a replacement of a file got: not at all (the old content stays whole), renamed
// into place (readers find the new content) but its directory not synced, or durable.
enum class Replaced { kNo, kInPlace, kDurable };
// Writes through `temp` (default: path + ".tmp"): every write checked, fsync, rename, fsync
// of the directory. With `faultable`, each host step is also a stand-in call that a fault
// can fail: "commit_open", "commit_write" (a faulted write writes half its bytes, or fails
// when that is none), "commit_fsync", "commit_close", "commit_rename", "commit_dir_sync".
Replaced ReplaceFile(const std::string& path, const std::string& content, const std::string& temp,
                     bool faultable);
// ReplaceFile without faults; true when the new content survives a power cut.
bool WriteFileAtomic(const std::string& path, const std::string& content,
                     const std::string& temp = std::string());
bool AppendFile(const std::string& path, const std::string& content);
std::string Hex(const void* data, size_t len);

// Reloads the rng mode (rng.cc).
void ReloadRng();

}  // namespace trusty::standin

#endif  // PLATFORM_TRUSTY_STANDIN_H_
