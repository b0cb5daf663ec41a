// LoopExecutorManagerBehavior: the executor manager that keeps one queue (LoopExecutor)
// per executor type for the host to drain on threads it owns, with Loop, Run, Step and
// Stop. Attach it to a root component to make it that tree's executor manager. Every
// operation is callable from any thread; the thread that calls Loop, Run or Step runs the
// actions.
#ifndef CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_LOOP_EXECUTOR_MANAGER_BEHAVIOR_H_
#define CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_LOOP_EXECUTOR_MANAGER_BEHAVIOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "camera_graph/mauk/tesk/core/executors.h"
#include "camera_graph/util/gtl/lockfree_hashmap.h"

namespace mauk {
namespace tesk {
namespace behaviors {
namespace internal {

// One queue of actions. Running from construction until Stop, which is final.
class LoopExecutor {
 public:
  LoopExecutor() = default;
  LoopExecutor(const LoopExecutor&) = delete;
  LoopExecutor& operator=(const LoopExecutor&) = delete;
  ~LoopExecutor();

  // Queues the action; a stopped executor drops it.
  void Post(const ActionHolder& holder);
  // Runs actions on the calling thread until Stop.
  void Loop();
  // Runs the actions queued at the moment of the call.
  void Run();
  // Runs the oldest queued action; true when one ran.
  bool Step();
  // Stops for good: wakes Loop, waits until no other thread is inside, discards the queue.
  // Called from an action of this executor, it does not wait for its own thread.
  void Stop();

  bool IsStopped() const { return stopped_.load(); }

 private:
  // Counts the calling thread in (or out of) `active_`.
  void Enter() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Leave() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  int InsideOnThisThread() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  bool QueueEmpty() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return head_ == queue_.size(); }
  // Moves the queue into `batch`; the queue continues in spare storage.
  void TakeQueue(std::vector<ActionHolder>* batch) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Keeps the emptied `batch`'s storage for the next TakeQueue.
  void GiveBack(std::vector<ActionHolder>* batch) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Runs the batch in order on this thread until it is empty or the executor stops.
  void RunBatch(std::vector<ActionHolder>* batch);

  std::atomic<bool> stopped_{false};
  mutable absl::Mutex mutex_;
  int32_t active_ ABSL_GUARDED_BY(mutex_) = 0;
  // One entry per call counted in `active_`, so Stop can tell its own thread apart.
  std::vector<std::thread::id> active_threads_ ABSL_GUARDED_BY(mutex_);
  absl::CondVar idle_;
  absl::CondVar work_;
  // Oldest first from `head_` on (Step advances `head_`); a vector so that swapping
  // batches in and out reuses their storage.
  std::vector<ActionHolder> queue_ ABSL_GUARDED_BY(mutex_);
  size_t head_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<ActionHolder> spare_ ABSL_GUARDED_BY(mutex_);  // storage for the next swap
};

}  // namespace internal

struct AllocatedLoopExecutor {
  AllocatedLoopExecutor() : executor(std::make_shared<internal::LoopExecutor>()) {}
  std::shared_ptr<internal::LoopExecutor> executor;
};

class LoopExecutorManagerBehavior : public ExecutorManagerBehavior {
 public:
  LoopExecutorManagerBehavior() = default;
  ~LoopExecutorManagerBehavior() override = default;

  static const char* GetLoopExecutorManagerBehaviorStaticRole();
  static std::shared_ptr<LoopExecutorManagerBehavior> FindLoopExecutorManagerBehaviorFor(
      Component* component);

  // Also registers itself under "LoopExecutorManagerBehavior" in the new component.
  void OnAttachedTo(Component* parent) override;
  // Queues the action on the executor of the type's id.
  void PostWork(const ExecutorType& executor_type, const ActionHolder& holder) override;

  void Loop(const ExecutorType& executor_type);
  void Run(const ExecutorType& executor_type);
  bool Step(const ExecutorType& executor_type);
  void Stop(const ExecutorType& executor_type);

  size_t executor_count() const { return executor_map_.size(); }

 private:
  internal::LoopExecutor& ExecutorFor(const ExecutorType& executor_type);

  util::gtl::LockFreeHashMap<int32_t, AllocatedLoopExecutor> executor_map_;
};

}  // namespace behaviors
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_BEHAVIORS_LOOP_EXECUTOR_MANAGER_BEHAVIOR_H_
