// Benchmark of push selection with its baseline in the same binary: SelectOperationsToProcess
// over a queue of N mixed operations that all wait (folder creates and renames already
// PROCESSING, shared trashes under their hold, child creates waiting for their folder), so
// that the walk visits every operation, against a plain linear scan of the same queue that
// only reads each operation's state and predecessor count. The cost per operation walked
// should stay flat (linear in N) and within 2x of the scan.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/sync/client/sync/push_selection.h"
#include "filesync/sync/testing/operation_builders.h"
#include "filesync/sync/testing/recording_content_cache.h"

namespace vasko {
namespace {

using testing_support::CountingIdSource;
using testing_support::CreateOp;
using testing_support::TrashOp;

std::unique_ptr<OperationQueue> MixedQueue(int count, CountingIdSource* ids) {
  auto queue = std::make_unique<OperationQueue>(ids, nullptr, nullptr, std::vector<Operation>(),
                                                nullptr);
  for (int i = 0; i < count; ++i) {
    const int64_t stable_id = 1000 + i;
    Operation operation;
    switch (i % 4) {
      case 0:
        operation = CreateOp(stable_id, {7}, /*folder=*/true);
        operation.set_state(Operation::PROCESSING);
        break;
      case 1:
        operation = testing_support::RenameOp(stable_id, {7}, "a", "b");
        operation.set_state(Operation::PROCESSING);
        break;
      case 2:
        operation = TrashOp(stable_id, {7});
        operation.set_trash_root_stable_id(stable_id);
        break;
      default:
        operation = CreateOp(stable_id, {stable_id - 3});
        break;
    }
    operation.set_enqueue_time_ms(1);
    if (queue->ApplyDelta(queue->end(), std::move(operation)) != Status::SUCCESS) std::abort();
  }
  return queue;
}

void BM_SelectOperationsToProcess(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CountingIdSource ids;
  std::unique_ptr<OperationQueue> queue = MixedQueue(count, &ids);
  testing_support::RecordingContentCache cache;
  PushSelectionSettings settings;
  PushSelectionServices services;
  services.content_cache = &cache;
  ExecutionContextPool pool;
  for (auto _ : state) {
    std::vector<OperationQueue::Iterator> selected;
    int32_t hint = 0;
    Status status = Status::UNKNOWN_STATUS;
    pool.Run([&](ExecutionContext* context) {
      status = SelectOperationsToProcess(settings, services, /*max_batch_size=*/count,
                                         /*shared_trash_hold=*/true, /*folder_trash_hold=*/false,
                                         queue.get(), &hint, &selected, context);
    });
    if (status != Status::SUCCESS || !selected.empty()) std::abort();
    benchmark::DoNotOptimize(selected.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SelectOperationsToProcess)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_LinearScanBaseline(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  CountingIdSource ids;
  std::unique_ptr<OperationQueue> queue = MixedQueue(count, &ids);
  for (auto _ : state) {
    int ready = 0;
    for (const Operation& operation : *queue) {
      if (operation.state() == Operation::QUEUED && operation.predecessor_size() == 0) ++ready;
    }
    benchmark::DoNotOptimize(ready);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LinearScanBaseline)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vasko

BENCHMARK_MAIN();
