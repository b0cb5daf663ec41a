#include "fingerprint/testing/fptrain/worker_pool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace fptrain {
namespace {

struct Worker {
  pid_t pid = -1;
  int fd = -1;
};

Worker Start(const WorkerTask& task) {
  Worker w;
  int fds[2];
  if (pipe(fds) != 0) return w;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return w;
  }
  if (pid == 0) {
    close(fds[0]);
    std::vector<uint8_t> bytes;
    if (!task(&bytes)) _exit(1);
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  w.pid = pid;
  w.fd = fds[0];
  return w;
}

// Reads the worker's bytes to the end, then reaps it; true when it exited with 0.
bool Finish(const Worker& w, std::vector<uint8_t>* bytes) {
  if (w.pid < 0) return false;
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = read(w.fd, buffer, sizeof(buffer))) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  close(w.fd);
  int status = 0;
  if (waitpid(w.pid, &status, 0) != w.pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunInWorkers(const std::vector<WorkerTask>& tasks, int parallel, std::vector<std::vector<uint8_t>>* results) {
  results->assign(tasks.size(), {});
  std::vector<Worker> workers(tasks.size());
  parallel = std::max(1, parallel);
  size_t next = 0, done = 0;
  bool ok = true;
  // A worker's pipe is read only after the earlier ones finish; results are small, well
  // inside a pipe's buffer, so no worker blocks on its write meanwhile.
  while (done < tasks.size()) {
    while (next < tasks.size() && static_cast<int>(next - done) < parallel) {
      workers[next] = Start(tasks[next]);
      ++next;
    }
    ok = Finish(workers[done], &(*results)[done]) && ok;
    ++done;
  }
  return ok;
}

}  // namespace fptrain
