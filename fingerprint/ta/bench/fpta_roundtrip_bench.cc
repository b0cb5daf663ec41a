// One command's round trip through the running TA against a raw echo of a 3064-byte
// packet over a SOCK_SEQPACKET pair served by another process.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/fpta_process.h"
#include "fingerprint/ta/tests/fpta/fpta_client.h"

namespace {

void BM_TaCommandRoundTrip(benchmark::State& state) {
  fpta::FpTaProcess ta(FPTA_PROGRAM);
  if (!ta.Start()) {
    state.SkipWithError("the TA did not start");
    return;
  }
  fpta::FpTaClient client;
  if (!client.Connect(ta.root(), kNonSecurePortName)) {
    state.SkipWithError("no connection");
    return;
  }
  // A full request area: the largest message, as the baseline's.
  std::vector<uint8_t> request = fpta::FpTaClient::Request(2, std::vector<uint32_t>(762, 1));
  for (auto _ : state) {
    auto reply = client.CallRaw(request);
    if (!reply || reply->result != 0) {
      state.SkipWithError("bad reply");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 3064);
}
BENCHMARK(BM_TaCommandRoundTrip)->UseRealTime();

void BM_RawSeqpacketEcho(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  pid_t echo = ::fork();
  if (echo == 0) {
    ::close(fds[0]);
    std::vector<uint8_t> buffer(3064);
    for (;;) {
      ssize_t n = ::recv(fds[1], buffer.data(), buffer.size(), 0);
      if (n <= 0 || ::send(fds[1], buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<uint8_t> packet(3064, 1), reply(8192);
  for (auto _ : state) {
    ::send(fds[0], packet.data(), packet.size(), MSG_NOSIGNAL);
    ssize_t n = ::recv(fds[0], reply.data(), reply.size(), 0);
    benchmark::DoNotOptimize(n);
  }
  ::close(fds[0]);
  ::waitpid(echo, nullptr, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 3064);
}
BENCHMARK(BM_RawSeqpacketEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
