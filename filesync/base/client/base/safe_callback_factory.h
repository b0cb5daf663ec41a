// SafeCallbackFactory: turns result callbacks into "safe callbacks" of the same
// signature that reach the wrapped callback only while the factory is alive and not shut
// down, the callback's entry is still registered and, for a one-shot callback, it has
// not run yet. Otherwise a call does nothing and reports nothing.
//
// The factory belongs to the thread that built it (its owner thread): MakeSafeCallback,
// Remove, Shutdown and the calls that reach a stored callback are checked against it
// (a mismatch is logged and the call goes on). It has no lock. Safe callbacks may be
// copied, stored and destroyed on any thread; they are called on the owner thread,
// usually from a task that BindToClientExecutor posted. The stored callback itself never
// leaves the owner thread.
//
// Trace sites given to the factory are held by address: pass static sites
// (VASKO_TRACE_SITE), which live as long as the process.
#ifndef FILESYNC_BASE_CLIENT_BASE_SAFE_CALLBACK_FACTORY_H_
#define FILESYNC_BASE_CLIENT_BASE_SAFE_CALLBACK_FACTORY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "filesync/base/client/base/executor.h"
#include "filesync/base/client/base/thread_checker.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"

namespace vasko {

class SafeCallbackFactory {
 public:
  enum Mode : int32_t {
    kRepeating = 0,  // the entry stays until Remove, Shutdown or destruction
    kOnce = 1,       // the entry is erased right after its first call
  };

  SafeCallbackFactory();
  // Marks the factory dead first, so safe callbacks held elsewhere never touch it again,
  // then destroys every stored callback without calling it. No thread check.
  ~SafeCallbackFactory();
  SafeCallbackFactory(const SafeCallbackFactory&) = delete;
  SafeCallbackFactory& operator=(const SafeCallbackFactory&) = delete;

  // Registers `callback` under the next id (0, 1, 2, ... never reused), writes the id to
  // `*id` and returns its safe callback. Works after Shutdown too, but the safe callback
  // it returns then never calls anything.
  template <typename... Args>
  std::function<void(Args...)> MakeSafeCallback(const TraceSite& location,
                                                std::function<void(Args...)> callback,
                                                Mode mode, uint64_t* id);

  // Destroys the entry `id` without calling it; an unknown id has no effect.
  void Remove(uint64_t id);
  // Marks the factory shut down and destroys every entry without calling it.
  void Shutdown();
  // Marks the factory shut down from any thread; the entries stay until Shutdown or
  // destruction on the owner thread. For an owner destroyed off its owner thread, which
  // silences its callbacks at once and posts the factory's release to the owner thread.
  void Disable() { is_shut_down_->store(true); }

  // The number of registered entries (for tests and diagnostics).
  size_t size() const { return callbacks_.size(); }

 private:
  // One registered callback; the deleter of the shared pointer knows the stored type.
  using Entry = std::shared_ptr<void>;
  using DeadFlag = std::shared_ptr<std::atomic<bool>>;

  struct BoundRun {
    SafeCallbackFactory* factory;
    const TraceSite* location;
    uint64_t id;
    Mode mode;
  };

  template <typename... Args>
  void RunCallback(const BoundRun& run, Args&&... args);

  uint64_t next_id_ = 0;
  std::unordered_map<uint64_t, Entry> callbacks_;
  const ThreadChecker thread_checker_;
  const DeadFlag is_shut_down_;
};

template <typename... Args>
std::function<void(Args...)> SafeCallbackFactory::MakeSafeCallback(
    const TraceSite& location, std::function<void(Args...)> callback, Mode mode,
    uint64_t* id) {
  thread_checker_.AssertCalledOnConstructionThread(location);
  const uint64_t new_id = next_id_++;
  *id = new_id;
  callbacks_[new_id] = std::make_shared<std::function<void(Args...)>>(std::move(callback));
  // The run's fields are held by value in the wrapper: one allocation per safe callback.
  DeadFlag dead = is_shut_down_;
  return [dead, run = BoundRun{this, &location, new_id, mode}](Args... args) {
    if (dead->load()) return;
    run.factory->RunCallback(run, std::forward<Args>(args)...);
  };
}

template <typename... Args>
void SafeCallbackFactory::RunCallback(const BoundRun& run, Args&&... args) {
  thread_checker_.AssertCalledOnConstructionThread(*run.location);
  auto it = callbacks_.find(run.id);
  if (it == callbacks_.end()) return;
  // Held for the call, so a callback that removes its own entry (or shuts the factory
  // down) is not destroyed while it runs.
  Entry entry = it->second;
  // A one-shot entry goes before the call, not after it: a call that re-enters through a
  // copy of the same safe callback then finds no entry, and the callback runs once.
  if (run.mode == kOnce) callbacks_.erase(it);
  (*static_cast<std::function<void(Args...)>*>(entry.get()))(std::forward<Args>(args)...);
}

// The delivery wrapper: a callback of `callback`'s signature that, called on any thread
// with results, posts a task to `executor` (through PostToExecutor: dropped once the
// executor's flag is set, a "RunTask" span for `location` otherwise) which calls
// `callback` with them. Results taken by reference are copied into the task and handed
// on by reference; results taken by value are moved in and moved on. Whatever the
// callback does not take (an owning pointer of a dropped call) is destroyed with the task.
template <typename... Args>
std::function<void(Args...)> BindToClientExecutor(const TraceSite& location,
                                                  std::shared_ptr<Executor> executor,
                                                  std::function<void(Args...)> callback) {
  const TraceSite* site = &location;
  return [site, executor, callback](Args... args) {
    auto values = std::make_shared<std::tuple<std::decay_t<Args>...>>(
        std::forward<Args>(args)...);
    PostToExecutor(executor.get(), *site, [callback, values]() {
      std::apply(
          [&callback](std::decay_t<Args>&... stored) {
            callback(std::forward<Args>(stored)...);
          },
          *values);
    });
  };
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_SAFE_CALLBACK_FACTORY_H_
