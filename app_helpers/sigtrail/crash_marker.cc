#include "app_helpers/sigtrail/crash_marker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace sigtrail {
namespace {

constexpr int kCaughtSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL,
                                  SIGBUS,  SIGPIPE, SIGSTKFLT, SIGTRAP};
constexpr int kHandlerFlags = SA_ONSTACK | SA_SIGINFO;

// Process-wide state read by the signal handler: a fixed buffer, so the handler never touches
// the heap, and the actions the signals had before the first installation (indexed by
// signal number).
char g_marker_path[kMaxMarkerPathLength + 1];
struct sigaction g_saved_actions[NSIG];
std::atomic<bool> g_actions_saved{false};

// The kernel's signal mask is 64 bits on every architecture this library runs on; rt_sigaction
// refuses any other mask size with EINVAL. (libc's sigset_t is larger, and unsigned long is only
// 4 bytes on 32-bit ARM, so neither size may be passed.)
constexpr size_t kKernelSigsetBytes = 8;

// The kernel's own sigaction record, for the raw reset that does not depend on libc. The mask
// is held as unsigned longs, as the kernel does, so the record has the kernel's alignment.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask[kKernelSigsetBytes / sizeof(unsigned long)];
};
static_assert(sizeof(KernelSigaction::mask) == kKernelSigsetBytes,
              "the kernel record's mask must be the kernel's sigset size");
constexpr unsigned long kKernelSaRestart = 0x10000000;

void handleFatalSignal(int sig, siginfo_t* info, void* context);

void RestoreSavedAction(int sig) {
  if (sigaction(sig, &g_saved_actions[sig], nullptr) == -1) ResetSignalToDefaultRaw(sig);
}

void CreateMarker() {
  for (;;) {
    const int fd = open(g_marker_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return;
    }
    if (errno != EINTR) return;  // EEXIST: an earlier crash's marker stays as it is
  }
}

void handleFatalSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  struct sigaction current;
  if (sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0) {
    // Someone replaced our action by a plain one while this signal was on its way: arm again.
    struct sigaction again;
    memset(&again, 0, sizeof(again));
    again.sa_sigaction = handleFatalSignal;
    sigemptyset(&again.sa_mask);
    sigaddset(&again.sa_mask, sig);
    again.sa_flags = kHandlerFlags;
    if (sigaction(sig, &again, nullptr) == -1) RestoreSavedAction(sig);
    errno = saved_errno;
    return;
  }

  CreateMarker();
  RestoreSavedAction(sig);

  // A signal sent by a process (si_code <= 0), an abort, or a trap would not come back by
  // itself when the handler returns: send it again to this thread. Faults re-run the faulting
  // instruction and fault again under the restored action.
  if (sig == SIGABRT || sig == SIGTRAP || info == nullptr || info->si_code <= 0) {
    if (syscall(SYS_tgkill, getpid(), gettid(), sig) != 0) _exit(1);
  }
  errno = saved_errno;
}

}  // namespace

bool ResetSignalToDefaultRaw(int sig) {
  KernelSigaction action = {SIG_DFL, kKernelSaRestart, nullptr, {}};
  const long result = syscall(SYS_rt_sigaction, sig, &action, nullptr, kKernelSigsetBytes);
  if (result == 0) return true;
  // syscall() itself returns -1 with errno set; a negative result other than -1 is the
  // kernel's negated error.
  if (result != -1) errno = static_cast<int>(-result);
  return false;
}

bool InstallCrashMarker(const char* marker_path) {
  if (marker_path == nullptr) return false;
  const size_t length = strlen(marker_path);
  if (length == 0 || length > static_cast<size_t>(kMaxMarkerPathLength)) return false;

  // Read every current action before touching anything, so a failure installs nothing.
  const bool first_installation = !g_actions_saved.load(std::memory_order_acquire);
  struct sigaction previous[NSIG];
  for (int sig : kCaughtSignals) {
    if (sigaction(sig, nullptr, &previous[sig]) == -1) return false;
  }

  memcpy(g_marker_path, marker_path, length + 1);
  if (first_installation) {
    for (int sig : kCaughtSignals) g_saved_actions[sig] = previous[sig];
    g_actions_saved.store(true, std::memory_order_release);
  }

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = handleFatalSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kCaughtSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = kHandlerFlags;
  for (int sig : kCaughtSignals) {
    if (sigaction(sig, &action, nullptr) == 0) continue;
    // A signal left uncaught would crash without a marker while the app believes crashes
    // are marked: the installation fails, and the actions it replaced are put back.
    for (int installed : kCaughtSignals) {
      if (installed == sig) break;
      sigaction(installed, &previous[installed], nullptr);
    }
    return false;
  }
  return true;
}

}  // namespace sigtrail
