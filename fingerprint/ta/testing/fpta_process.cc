/*
 * Runs the trusted application as a child process for tests and plays its clients from further
 * forked processes. Start forks and executes the program, then blocks until both port names have
 * come back over a pipe; Stop kills and reaps the child and records in ended_by_ any end that came
 * earlier. RunAsPeer forks a client that runs only after its uuid is registered. The child's
 * stderr goes to a log under root(), which Stderr reads back.
 */
#include "fingerprint/ta/testing/fpta_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fingerprint/ta/fp_ta_entry.h"
#include "platform/trusty/include/trusty/testing.h"
#include "testing/emulator.h"
#include "testing/hang_guard.h"

namespace fpta {
namespace {

constexpr int kStartTimeoutMs = 30000;  // only a guard against a TA that hangs at start

}  // namespace

FpTaProcess::FpTaProcess(std::string program) : program_(std::move(program)) {}

FpTaProcess::~FpTaProcess() { Stop(); }

bool FpTaProcess::Start() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    struct rlimit no_core = {0, 0};  // the abort tests leave no core files behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    int fd = ::open((root() + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    // The pipe's own ends close at exec; this duplicate survives it, and its number reaches the
    // program through FPTA_READY_FD.
    int write_end = ::dup(ready[1]);  // without close-on-exec
    ::setenv("FPTA_READY_FD", std::to_string(write_end).c_str(), 1);
    native_testing::ExecBuildProgram({program_});
    ::_exit(127);
  }
  ::close(ready[1]);
  std::set<std::string> ports;
  std::string pending;
  while (pid_ > 0 && ports.size() < 2) {
    pollfd p = {ready[0], POLLIN, 0};
    if (::poll(&p, 1, kStartTimeoutMs) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the TA ended
    pending.append(buffer, static_cast<size_t>(n));
    // A read may end inside a name, so only complete lines are taken: "a\nb" yields "a" and keeps
    // "b" for the next read.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      ports.insert(pending.substr(0, nl));
    }
  }
  ::close(ready[0]);
  // Two distinct lines end the loop whatever they say, so both names are checked here. On false,
  // pid_ may still hold a child for Stop to reap.
  return ports.count(kSecurePortName) && ports.count(kNonSecurePortName);
}

int FpTaProcess::Wait() {
  int status = -1;
  if (pid_ > 0) {
    const pid_t pid = pid_;
    // WNOHANG returns 0 while the child still runs; an error also ends the wait and leaves status
    // at -1.
    hang_guard::AwaitTrue([&] { return ::waitpid(pid, &status, WNOHANG) != 0; },
                          "the trusted application (pid " + std::to_string(pid) + ") to end");
  }
  pid_ = -1;
  return status;
}

bool FpTaProcess::Stop() {
  ended_by_.clear();
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGKILL);
  const int status = Wait();
  // A TA this call ended dies of SIGKILL; a TA that had died or exited before keeps the
  // status of that end, which a later SIGKILL does not change.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  if (WIFSIGNALED(status)) {
    ended_by_ = "the trusted application died of signal " + std::to_string(WTERMSIG(status)) +
                " (" + ::strsignal(WTERMSIG(status)) + ") before it was stopped";
  } else if (WIFEXITED(status)) {
    ended_by_ = "the trusted application exited with " + std::to_string(WEXITSTATUS(status)) +
                " before it was stopped";
  } else {
    ended_by_ = "the trusted application ended with wait status " + std::to_string(status) +
                " before it was stopped";
  }
  return false;
}

std::string FpTaProcess::Stderr() const { return trusty_testing::ReadRootFile("stderr.log"); }

int FpTaProcess::RunAsPeer(const std::string& uuid, const std::function<int()>& body) {
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(gate[1]);
    char go;
    // Blocks until the parent has registered this pid; end of file instead of a byte means the
    // parent gave up.
    if (::read(gate[0], &go, 1) != 1) ::_exit(126);
    ::_exit(body());
  }
  ::close(gate[0]);
  trusty_testing::RegisterPeer(child, uuid);
  ssize_t ignored = ::write(gate[1], "g", 1);
  (void)ignored;
  ::close(gate[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only the low 8 bits of the body's result survive the exit: 256 arrives as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fpta
