// Crash-signal marker: after InstallCrashMarker, a fatal signal (SIGSEGV, SIGABRT, SIGFPE,
// SIGILL, SIGBUS, SIGPIPE, SIGSTKFLT, SIGTRAP) creates the marker file (empty, mode 0644,
// never replacing one that exists), puts back the action the signal had before the first
// installation, and lets the crash continue under it. The app looks for the file on its next
// start.
//
// Install from one thread, before crashes are expected; the handler itself only reads the
// marker path and uses async-signal-safe calls.
#ifndef APP_HELPERS_SIGTRAIL_CRASH_MARKER_H_
#define APP_HELPERS_SIGTRAIL_CRASH_MARKER_H_

namespace sigtrail {

// Longest marker path accepted, in bytes without the terminating NUL.
constexpr int kMaxMarkerPathLength = 4095;

// Sets the marker path and catches the fatal signals. Returns false, installing nothing, when
// `marker_path` is null, empty or longer than kMaxMarkerPathLength, or when a signal's current
// action cannot be read; also false when the handler cannot be installed for one of the
// signals, after putting back the actions it had replaced. A later installation only replaces the path: the actions saved by the
// first one stay the ones a crash restores.
bool InstallCrashMarker(const char* marker_path);

// Puts SIG_DFL back for `sig` through the rt_sigaction system call itself, without libc's
// sigaction; the handler falls back to it when restoring the saved action fails. Returns false
// with errno set when the kernel refuses (for example EINVAL for SIGKILL). Async-signal-safe.
bool ResetSignalToDefaultRaw(int sig);

}  // namespace sigtrail

#endif  // APP_HELPERS_SIGTRAIL_CRASH_MARKER_H_
