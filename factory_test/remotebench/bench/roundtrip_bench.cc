// A request round trip through the remotebench program (sub-command 3, one stored result)
// against a raw echo of the same frame over the same kind of socket, in one binary.
//
// The program runs as a child process on a private $FT_ROOT with its own socket-name prefix;
// this benchmark is the PC side: it listens on the abstract name, accepts, reads the greeting
// and then sends one 9-byte frame per iteration and waits for the 5-byte reply. The baseline
// is a thread of this process that connects the same way and writes back each 9 bytes it
// reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cutils/sockets.h"

extern char** environ;

namespace {

constexpr uint8_t kFrame[9] = {0x7E, 0, 0, 0, 9, 0, '8', 3, 5};

bool ReadExactly(int fd, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, out + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = send(fd, data + done, n - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// A listening abstract socket `name` under this run's prefix.
int Listen(const std::string& name) {
  return socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
}

void RoundTrips(benchmark::State& state, int conn, size_t reply_bytes) {
  uint8_t reply[16];
  for (auto _ : state) {
    if (!WriteAll(conn, kFrame, sizeof(kFrame)) || !ReadExactly(conn, reply, reply_bytes)) {
      state.SkipWithError("connection lost");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

void BM_RemotebenchRoundTrip(benchmark::State& state) {
  char root_template[] = "/tmp/rb_bench_XXXXXX";
  const char* root = mkdtemp(root_template);
  const std::string prefix = "rbbench_" + std::to_string(getpid()) + "_";
  setenv("FT_SOCKET_PREFIX", prefix.c_str(), 1);
  int server = Listen("eng_remotebench_sck");
  if (root == nullptr || server < 0) {
    state.SkipWithError("no private root or socket");
    return;
  }
  std::vector<std::string> env_text = {std::string("FT_ROOT=") + root, "FT_SOCKET_PREFIX=" + prefix,
                                       "FT_TIME_SCALE=0.001"};
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char program[] = REMOTEBENCH_PROGRAM;
  char* argv[] = {program, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  if (posix_spawn(&child, program, &actions, nullptr, argv, env.data()) != 0) {
    state.SkipWithError("remotebench did not start");
    close(server);
    return;
  }
  posix_spawn_file_actions_destroy(&actions);
  int conn = accept(server, nullptr, nullptr);
  uint8_t greeting[13];
  if (conn >= 0 && ReadExactly(conn, greeting, sizeof(greeting))) RoundTrips(state, conn, 5);
  if (conn >= 0) close(conn);
  close(server);
  kill(child, SIGKILL);  // our own child, by its id
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_RemotebenchRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

void BM_RawEchoRoundTrip(benchmark::State& state) {
  const std::string prefix = "rbecho_" + std::to_string(getpid()) + "_";
  setenv("FT_SOCKET_PREFIX", prefix.c_str(), 1);
  int server = Listen("echo_sck");
  if (server < 0) {
    state.SkipWithError("no socket");
    return;
  }
  std::thread echo([] {
    int sck = socket_local_client("echo_sck", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    uint8_t buf[sizeof(kFrame)];
    while (sck >= 0 && ReadExactly(sck, buf, sizeof(buf)) && WriteAll(sck, buf, sizeof(buf))) {
    }
    if (sck >= 0) close(sck);
  });
  int conn = accept(server, nullptr, nullptr);
  if (conn >= 0) RoundTrips(state, conn, sizeof(kFrame));
  if (conn >= 0) shutdown(conn, SHUT_RDWR);
  echo.join();
  if (conn >= 0) close(conn);
  close(server);
}
BENCHMARK(BM_RawEchoRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
