// Controls of the Trusty stand-in for test fixtures. Everything lives under one root
// directory, $FPTA_ROOT, so each test uses its own temporary directory. Files read there:
//   peers          "<pid> ta <uuid>" or "<pid> ns": who a connecting process is
//   faults         "<operation> <nth> <code>": the nth call (0: every call) fails with code;
//                  "host_read" is the stand-in's own read of a stored file from the host,
//                  which then fails as an unreadable file does (ERR_IO, nothing changed);
//                  "commit_open", "commit_write", "commit_fsync", "commit_close",
//                  "commit_rename", "commit_dir_sync" are the host steps of a commit's
//                  file replacement (a faulted write writes half its bytes); a commit
//                  failed before its rename changes nothing, one renamed into place
//                  answers success;
//                  "kill-after-commit <file>": SIGKILL once that storage file is committed;
//                  "fail-commit <file>": every commit that changes that storage file fails
//                  (ERR_IO) and changes nothing;
//                  "port_error_event <nth> 1": the nth port event also carries ERROR
//   rng, clock, notify_script, fpchip: see rng.h, device.h and the chip simulator
// Files written there: ipc/<port> sockets, storage/, spi.log, notify.log.
// The functions below act on the calling process's own stand-in state; a forked TA reads
// the same files at its start. Single-threaded.
#ifndef PLATFORM_TRUSTY_TESTING_H_
#define PLATFORM_TRUSTY_TESTING_H_

#include <sys/types.h>

#include <string>

namespace trusty_testing {

// $FPTA_ROOT, or an empty string when it is not set (every stand-in call then fails).
std::string Root();

// Clears call counts and reloads the faults and rng files.
void Reset();

// Makes the nth call of `operation` (0: every call) fail with `code`, in this process.
void SetFault(const std::string& operation, int nth, int code);

// How many times `operation` was called since the last Reset.
int CallCount(const std::string& operation);

// Writes a file under the root through a temporary file and rename.
bool WriteRootFile(const std::string& relative_path, const std::string& content);
std::string ReadRootFile(const std::string& relative_path);

// Registers `pid` as a trusted application with `uuid`, or (empty uuid) as non-secure.
bool RegisterPeer(pid_t pid, const std::string& uuid);

// Sets the clock to now_ns, advancing by step_ns on each read.
bool SetClock(long long now_ns, long long step_ns);

}  // namespace trusty_testing

#endif  // PLATFORM_TRUSTY_TESTING_H_
