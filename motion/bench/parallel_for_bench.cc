// ParallelFor on the shared 4-worker pool against a serial loop over 64 patch-sized tasks
// (a 32 × 32 float patch filtered per task), and the cost of an empty loop.
#include <cmath>
#include <vector>

#include "benchmark/benchmark.h"
#include "motion/util/parallel_invoker.h"

namespace {

using video::stabilization::FLAGS_parallel_invoker_mode;
using video::stabilization::IndexRange;
using video::stabilization::PARALLEL_INVOKER_THREAD_POOL;
using video::stabilization::ParallelFor;

// One output slot per task. The serial loop and the pooled run both cover 0 to kTasks - 1, so
// their times compare directly.
constexpr int kTasks = 64;
constexpr int kPatch = 32;
constexpr int kPasses = 24;

// One patch-sized unit of work: repeated smoothing of a small patch.
float PatchWork(int task) {
  float patch[kPatch * kPatch];
  for (int i = 0; i < kPatch * kPatch; ++i) patch[i] = std::sin(0.01f * (i + task));
  for (int pass = 0; pass < kPasses; ++pass) {
    // Smooths in place: patch[i - 1] already holds this pass's value, so every step depends on the
    // one before it. The bounds leave out both end elements, whose outer neighbours would lie
    // outside the array.
    for (int i = 1; i < kPatch * kPatch - 1; ++i) {
      patch[i] = 0.25f * patch[i - 1] + 0.5f * patch[i] + 0.25f * patch[i + 1];
    }
  }
  return patch[kPatch * kPatch / 2];
}

class PatchInvoker {
 public:
  // The vector is borrowed. It must outlive the ParallelFor call and already have an element for
  // each index, because operator() assigns by index and does not grow it.
  explicit PatchInvoker(std::vector<float>* out) : out_(out) {}
  void operator()(const IndexRange& range) const {
    // Each index writes its own element, so ranges that do not overlap can run on different
    // workers without a lock.
    for (unsigned i = range.begin(); i < range.end(); ++i) (*out_)[i] = PatchWork(i);
  }

 private:
  std::vector<float>* out_;
};

void BM_SerialPatches(benchmark::State& state) {
  std::vector<float> out(kTasks);
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i) out[i] = PatchWork(i);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SerialPatches)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ParallelForPatches(benchmark::State& state) {
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  std::vector<float> out(kTasks);
  for (auto _ : state) {
    ParallelFor(0, kTasks, 1, PatchInvoker(&out));
    benchmark::DoNotOptimize(out.data());
  }
}
// Wall time, because work done on pool threads does not show in the CPU time of the benchmark's
// own thread.
BENCHMARK(BM_ParallelForPatches)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ParallelForEmptyRange(benchmark::State& state) {
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  std::vector<float> out;
  // Begin equals end, so there is no index to write and an empty vector is enough.
  for (auto _ : state) ParallelFor(0, 0, 1, PatchInvoker(&out));
}
BENCHMARK(BM_ParallelForEmptyRange);

void BM_ParallelForOneEmptyTask(benchmark::State& state) {
  FLAGS_parallel_invoker_mode.store(PARALLEL_INVOKER_THREAD_POOL);
  struct Nothing {
    void operator()(const IndexRange&) const {}
  };
  for (auto _ : state) ParallelFor(0, 1, 1, Nothing());
}
BENCHMARK(BM_ParallelForOneEmptyTask)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
