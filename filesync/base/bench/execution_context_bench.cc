// One Yield + Resume round trip of an execution context, against swapcontext and against
// a ping-pong between two threads over a condition variable.
#include <ucontext.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/execution_context.h"

namespace vasko {
namespace {

void BM_ExecutionContextRoundTrip(benchmark::State& state) {
  ExecutionContextPool pool;
  ExecutionContext* context = nullptr;
  ResumeToken* waiting = nullptr;
  bool stop = false;
  pool.Run([&](ExecutionContext* self) {
    context = self;
    while (!stop) {
      ResumeToken token;
      waiting = &token;
      self->Yield(&token, nullptr);
    }
  });
  for (auto _ : state) context->Resume(waiting);
  stop = true;
  context->Resume(waiting);
}

ucontext_t main_context;
ucontext_t fiber_context;
bool fiber_stop = false;

void FiberLoop() {
  while (!fiber_stop) swapcontext(&fiber_context, &main_context);
}

void BM_SwapcontextRoundTrip(benchmark::State& state) {
  std::vector<char> stack(131072);
  getcontext(&fiber_context);
  fiber_context.uc_stack.ss_sp = stack.data();
  fiber_context.uc_stack.ss_size = stack.size();
  fiber_context.uc_link = &main_context;
  makecontext(&fiber_context, FiberLoop, 0);
  fiber_stop = false;
  swapcontext(&main_context, &fiber_context);
  for (auto _ : state) swapcontext(&main_context, &fiber_context);
  fiber_stop = true;
  swapcontext(&main_context, &fiber_context);
}

void BM_ThreadPingPongRoundTrip(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;  // 0: main, 1: partner, 2: stop
  std::thread partner([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return turn != 0; });
      if (turn == 2) return;
      turn = 0;
      cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    turn = 1;
    cv.notify_one();
    cv.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    turn = 2;
  }
  cv.notify_one();
  partner.join();
}

BENCHMARK(BM_ExecutionContextRoundTrip);
BENCHMARK(BM_SwapcontextRoundTrip);
BENCHMARK(BM_ThreadPingPongRoundTrip)->UseRealTime();

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
