#include "fingerprint/testing/fptrain/worker_pool.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

// Reaps a worker whose pipe reached its end; true when it exited with 0.
bool Reap(Worker* w) {
  close(w->fd);
  w->fd = -1;
  int status = 0;
  const bool ok = waitpid(w->pid, &status, 0) == w->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  w->pid = -1;
  return ok;
}

}  // namespace

bool RunInWorkers(const std::vector<WorkerTask>& tasks, int parallel, std::vector<std::vector<uint8_t>>* results) {
  results->assign(tasks.size(), {});
  parallel = std::max(1, parallel);
  std::vector<Worker> running;  // at most `parallel`
  std::vector<size_t> index_of;
  size_t next = 0;
  bool ok = true;
  // Every running worker's pipe is drained as its bytes arrive, so a worker with a large
  // result never waits for an earlier one, and a new worker starts as soon as one ends.
  while (next < tasks.size() || !running.empty()) {
    while (next < tasks.size() && static_cast<int>(running.size()) < parallel) {
      Worker w = Start(tasks[next]);
      if (w.pid < 0) {
        ok = false;
      } else {
        running.push_back(w);
        index_of.push_back(next);
      }
      ++next;
    }
    if (running.empty()) continue;
    std::vector<pollfd> fds(running.size());
    for (size_t i = 0; i < running.size(); ++i) fds[i] = {running[i].fd, POLLIN, 0};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ok = false;
      for (Worker& w : running) Reap(&w);
      break;
    }
    for (size_t i = running.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      uint8_t buffer[65536];
      const ssize_t n = read(running[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        std::vector<uint8_t>& bytes = (*results)[index_of[i]];
        bytes.insert(bytes.end(), buffer, buffer + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ok = Reap(&running[i]) && n == 0 && ok;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      index_of.erase(index_of.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return ok;
}

}  // namespace fptrain
