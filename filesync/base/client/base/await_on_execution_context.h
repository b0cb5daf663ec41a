// AwaitOnExecutionContext: lets straight-line flow code on a cooperative ExecutionContext
// call one asynchronous operation and wait for its completion as if it were synchronous.
//
//   std::unique_ptr<Item> item;
//   Status status = AwaitOnExecutionContext(store, &SyncLocalStore::GetItemByStableId,
//                                           context, &item, stable_id);
//
// The operation is called with the given arguments followed by a completion of the type
// its last parameter names. Completion forms: (Status), (Status, V) and (Status, A, B)
// write V, or A and B (into a std::pair out slot), and return the status; pass
// kNoOutSlot when there is no value. The query-response form, a completion taking
// std::unique_ptr<ItemQueryResponse>, first places a fresh response with status
// INTERRUPTED in the out slot, then returns the delivered response's status.
//
// On an interrupted context the wait returns INTERRUPTED at once without calling the
// operation or touching the out slot. The slots live in a state shared with the
// completion and a flag that the wait clears when it returns: a completion invoked after
// its wait ended (context interrupted or destroyed, or invoked twice) is dropped and never
// touches the finished frame or a recycled context. A completion invoked on a thread
// other than the waiting one, when the waiting thread is a ThreadExecutor worker, posts
// its delivery to that executor; otherwise it delivers on the calling thread.
//
// Call from inside `context`.
#ifndef FILESYNC_BASE_CLIENT_BASE_AWAIT_ON_EXECUTION_CONTEXT_H_
#define FILESYNC_BASE_CLIENT_BASE_AWAIT_ON_EXECUTION_CONTEXT_H_

#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/executor.h"
#include "filesync/proto/enum_names.h"
#include "torvy/dataservice/proto/core_portable.pb.h"

namespace vasko {

// The out slot of a wait whose completion carries only a status.
struct NoOutSlot {};
inline constexpr NoOutSlot* kNoOutSlot = nullptr;

namespace await_internal {

// What one wait shares with its completion. Heap-allocated, so the token's address
// stays valid for the handle; touched on the waiting thread only.
struct WaitState {
  explicit WaitState(ExecutionContext* waiting_context);

  ExecutionContext* const context;
  ResumeToken token;
  const ResumeHandle handle;
  // Cleared when the wait returns; a later delivery is dropped.
  bool alive = true;
  bool delivered = false;
  Status status = Status::INTERRUPTED;
  const std::thread::id home_thread;
  // The executor of the waiting thread, when it is a ThreadExecutor worker.
  const std::weak_ptr<Executor> home_executor;
};

// True when a delivery may run here: on the waiting thread, or when the waiting thread
// has no executor to post to.
bool DeliversHere(const WaitState& state);
// Runs `apply` (which writes the slots) and resumes the wait, unless the wait has ended
// or was already delivered. On the waiting thread only (see DeliversHere).
template <typename Apply>
void DeliverHere(WaitState& state, Apply&& apply) {
  // A wait that has returned no longer owns its slots, and a second invocation of the
  // same completion has nothing left to deliver.
  if (!state.alive || state.delivered) return;
  state.delivered = true;
  apply();
  state.handle.Resume();
}
// Posts `apply` to the waiting thread's executor, to be delivered there.
void PostDelivery(const std::shared_ptr<WaitState>& state, std::function<void()> apply);

// Suspends until delivery; clears `alive` and returns the status.
Status Suspend(const std::shared_ptr<WaitState>& state);

template <typename Out, typename... Values>
void AssignOut(Out* out, Values&&... values) {
  constexpr size_t kCount = sizeof...(Values);
  auto tied = std::forward_as_tuple(std::forward<Values>(values)...);
  if constexpr (kCount == 1) {
    *out = std::move(std::get<0>(tied));
  } else if constexpr (kCount == 2) {
    out->first = std::move(std::get<0>(tied));
    out->second = std::move(std::get<1>(tied));
  } else {
    static_assert(kCount == 0, "a completion carries at most two values after its status");
    (void)out;
    (void)tied;
  }
}

template <typename... CbArgs>
struct Form;

// Completions whose first argument is the status.
template <typename First, typename... Values>
struct Form<First, Values...> {
  static_assert(std::is_same<std::decay_t<First>, Status>::value,
                "the first completion argument must be the Status, or the only one an "
                "owned ItemQueryResponse");
  template <typename Out>
  static void Prepare(Out* /*out*/) {}
  template <typename Out>
  static std::function<void(First, Values...)> Completion(std::shared_ptr<WaitState> state,
                                                          Out* out) {
    return [state = std::move(state), out](First status, Values... values) {
      WaitState* raw = state.get();
      if (DeliversHere(*raw)) {
        DeliverHere(*raw, [&] {
          raw->status = status;
          AssignOut(out, std::move(values)...);
        });
        return;
      }
      auto payload = std::make_shared<std::tuple<std::decay_t<Values>...>>(
          std::forward<Values>(values)...);
      PostDelivery(state, [raw, out, status, payload] {
        raw->status = status;
        std::apply([out](auto&... held) { AssignOut(out, std::move(held)...); }, *payload);
      });
    };
  }
};

// The query-response form.
template <>
struct Form<std::unique_ptr<torvy::ds::ItemQueryResponse>> {
  using Response = std::unique_ptr<torvy::ds::ItemQueryResponse>;
  static void Prepare(Response* out) {
    *out = std::make_unique<torvy::ds::ItemQueryResponse>();
    (*out)->set_status(Status::INTERRUPTED);
  }
  static std::function<void(Response)> Completion(std::shared_ptr<WaitState> state,
                                                  Response* out) {
    return [state = std::move(state), out](Response response) {
      WaitState* raw = state.get();
      auto apply = [raw, out](Response* delivered) {
        raw->status = *delivered != nullptr ? (*delivered)->status() : Status::INTERRUPTED;
        if (*delivered != nullptr) *out = std::move(*delivered);
      };
      if (DeliversHere(*raw)) {
        DeliverHere(*raw, [&] { apply(&response); });
        return;
      }
      auto payload = std::make_shared<Response>(std::move(response));
      PostDelivery(state, [apply, payload] { apply(payload.get()); });
    };
  }
};

template <typename Callback>
struct CallbackForm;
template <typename... CbArgs>
struct CallbackForm<std::function<void(CbArgs...)>> {
  using Type = Form<CbArgs...>;
};

// The decayed type of a member function's last parameter.
template <typename Method>
struct LastParameter;
template <typename Class, typename... Params>
struct LastParameter<void (Class::*)(Params...)> {
  using Type = std::decay_t<std::tuple_element_t<sizeof...(Params) - 1, std::tuple<Params...>>>;
};
template <typename Class, typename... Params>
struct LastParameter<void (Class::*)(Params...) const> {
  using Type = std::decay_t<std::tuple_element_t<sizeof...(Params) - 1, std::tuple<Params...>>>;
};

}  // namespace await_internal

// Calls `start` with a completion taking a Status and waits for it: the form for code
// that keeps the completion itself (it may be invoked late, on any thread, or never).
Status AwaitStatus(ExecutionContext* context,
                   const std::function<void(std::function<void(Status)>)>& start);

template <typename Target, typename Method, typename Out, typename... Args>
Status AwaitOnExecutionContext(Target* target, Method method, ExecutionContext* context,
                               Out* out, Args&&... args) {
  using Callback = typename await_internal::LastParameter<Method>::Type;
  using FormType = typename await_internal::CallbackForm<Callback>::Type;
  if (context->interrupted()) return Status::INTERRUPTED;
  auto state = std::make_shared<await_internal::WaitState>(context);
  FormType::Prepare(out);
  {
    Callback completion = FormType::Completion(state, out);
    (target->*method)(std::forward<Args>(args)..., std::move(completion));
  }
  return await_internal::Suspend(state);
}

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_BASE_AWAIT_ON_EXECUTION_CONTEXT_H_
