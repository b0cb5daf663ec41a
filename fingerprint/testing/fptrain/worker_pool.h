// Runs independent tasks of a training or evaluation run in forked worker processes, each
// with its own copy of the library's process-wide state (heap counters, settings), at most
// `parallel` at a time, and hands back each task's bytes in task order. Tooling only; call
// from a single-threaded program.
#ifndef FINGERPRINT_TESTING_FPTRAIN_WORKER_POOL_H_
#define FINGERPRINT_TESTING_FPTRAIN_WORKER_POOL_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace fptrain {

// A task returns true with its result bytes, or false when it failed.
using WorkerTask = std::function<bool(std::vector<uint8_t>* result)>;

// False when a worker could not be started or a task failed; results[i] is task i's bytes.
bool RunInWorkers(const std::vector<WorkerTask>& tasks, int parallel, std::vector<std::vector<uint8_t>>* results);

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_WORKER_POOL_H_
