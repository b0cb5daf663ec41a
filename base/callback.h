// The library's callable objects: Closure (no argument) and Callback1<Arg> (one argument),
// and the result-returning ResultCallback<R> (no argument) and ResultCallback3<R, A1, A2,
// A3> (three arguments).
//
// NewCallback(...) makes a one-shot callback: it runs once and deletes itself, and it
// carries the creating thread's ThreadContext, which it installs for the length of its
// run. NewPermanentCallback(...) makes one that runs any number of times, is deleted by
// its owner and carries no context. Both bind a function or an object and a member
// function with leading arguments:
//
//   Closure* c = NewCallback(&Work, 42);                   // Work(42)
//   Callback1<int>* p = NewPermanentCallback(&obj, &T::F);  // obj.F(x) on p->Run(x)
//
// NewPermanentResultCallback(&Function) wraps a plain function in a permanent
// ResultCallback or ResultCallback3: Run() returns the function's result, the callback
// stays valid and may run again, and its owner deletes it.
//
// A callback may be created on one thread and run on another.
#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/thread_context.h"

class Closure {
 public:
  virtual ~Closure() = default;
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;

  // False for one-shot callbacks, true for permanent ones.
  virtual bool IsRepeatable() const = 0;
  // Fatal for a one-shot callback.
  virtual void CheckIsRepeatable() const = 0;
  virtual void Run() = 0;

  // The context the callback carries (empty for permanent callbacks).
  const base_internal::ThreadContext& context() const { return context_; }

 protected:
  // One-shot callbacks inherit the creating thread's context.
  explicit Closure(bool inherit_context = false) : context_(inherit_context) {}

 private:
  base_internal::ThreadContext context_;
};

template <typename Arg>
class Callback1 {
 public:
  virtual ~Callback1() = default;
  Callback1(const Callback1&) = delete;
  Callback1& operator=(const Callback1&) = delete;

  virtual bool IsRepeatable() const = 0;
  virtual void CheckIsRepeatable() const = 0;
  virtual void Run(Arg argument) = 0;

  const base_internal::ThreadContext& context() const { return context_; }

 protected:
  explicit Callback1(bool inherit_context = false) : context_(inherit_context) {}

 private:
  base_internal::ThreadContext context_;
};

template <typename R>
class ResultCallback {
 public:
  virtual ~ResultCallback() = default;
  ResultCallback(const ResultCallback&) = delete;
  ResultCallback& operator=(const ResultCallback&) = delete;

  virtual bool IsRepeatable() const = 0;
  virtual R Run() = 0;

 protected:
  ResultCallback() = default;
};

template <typename R, typename A1, typename A2, typename A3>
class ResultCallback3 {
 public:
  virtual ~ResultCallback3() = default;
  ResultCallback3(const ResultCallback3&) = delete;
  ResultCallback3& operator=(const ResultCallback3&) = delete;

  virtual bool IsRepeatable() const = 0;
  virtual R Run(A1 a1, A2 a2, A3 a3) = 0;

 protected:
  ResultCallback3() = default;
};

namespace base {
namespace callback_internal {

template <typename R>
class PermanentFunctionResultCallback final : public ResultCallback<R> {
 public:
  explicit PermanentFunctionResultCallback(R (*function)()) : function_(function) {}
  bool IsRepeatable() const override { return true; }
  R Run() override { return function_(); }

 private:
  R (*const function_)();
};

template <typename R, typename A1, typename A2, typename A3>
class PermanentFunctionResultCallback3 final : public ResultCallback3<R, A1, A2, A3> {
 public:
  explicit PermanentFunctionResultCallback3(R (*function)(A1, A2, A3)) : function_(function) {}
  bool IsRepeatable() const override { return true; }
  R Run(A1 a1, A2 a2, A3 a3) override {
    return function_(std::forward<A1>(a1), std::forward<A2>(a2), std::forward<A3>(a3));
  }

 private:
  R (*const function_)(A1, A2, A3);
};

// Fatal: "A <class> made with NewCallback() is not a repeatable callback!".
[[noreturn]] void FailNonRepeatable(const char* class_name);

// Runs `call`; a one-shot callback runs it under its carried context and then deletes
// itself.
template <bool kDeleteAfterRun, typename Self, typename Call>
void RunCallback(Self* self, Call&& call) {
  if constexpr (kDeleteAfterRun) {
    {
      base_internal::ScopedThreadContext scoped(self->context());
      call();
    }
    delete self;
  } else {
    call();
  }
}


// A closure over a callable and bound arguments; one-shot when `kDeleteAfterRun`.
template <bool kDeleteAfterRun, typename F, typename... Bound>
class BoundClosure final : public Closure {
 public:
  template <typename G, typename... B>
  explicit BoundClosure(G&& function, B&&... bound)
      : Closure(kDeleteAfterRun),
        function_(std::forward<G>(function)),
        bound_(std::forward<B>(bound)...) {}

  bool IsRepeatable() const override { return !kDeleteAfterRun; }
  void CheckIsRepeatable() const override {
    if (kDeleteAfterRun) FailNonRepeatable("Closure");
  }
  void Run() override {
    RunCallback<kDeleteAfterRun>(this, [this] { std::apply(function_, bound_); });
  }

 private:
  F function_;
  std::tuple<Bound...> bound_;
};

template <bool kDeleteAfterRun, typename Arg, typename F, typename... Bound>
class BoundCallback1 final : public Callback1<Arg> {
 public:
  template <typename G, typename... B>
  explicit BoundCallback1(G&& function, B&&... bound)
      : Callback1<Arg>(kDeleteAfterRun),
        function_(std::forward<G>(function)),
        bound_(std::forward<B>(bound)...) {}

  bool IsRepeatable() const override { return !kDeleteAfterRun; }
  void CheckIsRepeatable() const override {
    if (kDeleteAfterRun) FailNonRepeatable("Callback1");
  }
  void Run(Arg argument) override {
    RunCallback<kDeleteAfterRun>(this, [this, &argument] {
      std::apply([&](auto&... bound) { function_(bound..., std::forward<Arg>(argument)); },
                 bound_);
    });
  }

 private:
  F function_;
  std::tuple<Bound...> bound_;
};

template <typename... T>
struct LastType;
template <typename T>
struct LastType<T> {
  using type = T;
};
template <typename T, typename... Rest>
struct LastType<T, Rest...> {
  using type = typename LastType<Rest...>::type;
};

// Builds a Closure when every parameter is bound, else a Callback1 of the last parameter.
template <bool kDelete, typename Callable, typename... Params, typename... B>
auto Make(Callable callable, B&&... bound) {
  static_assert(sizeof...(Params) == sizeof...(B) || sizeof...(Params) == sizeof...(B) + 1,
                "bind all parameters, or all but the last");
  if constexpr (sizeof...(Params) == sizeof...(B)) {
    return static_cast<Closure*>(
        new BoundClosure<kDelete, Callable, std::decay_t<B>...>(callable,
                                                                std::forward<B>(bound)...));
  } else {
    using Arg = typename LastType<Params...>::type;
    return static_cast<Callback1<Arg>*>(
        new BoundCallback1<kDelete, Arg, Callable, std::decay_t<B>...>(
            callable, std::forward<B>(bound)...));
  }
}

template <typename T, typename M>
struct MemberCall {
  T* object;
  M member;
  template <typename... A>
  void operator()(A&&... args) const {
    (object->*member)(std::forward<A>(args)...);
  }
};

}  // namespace callback_internal
}  // namespace base

template <typename R, typename... P, typename... B>
auto NewCallback(R (*function)(P...), B&&... bound) {
  return base::callback_internal::Make<true, R (*)(P...), P...>(function,
                                                               std::forward<B>(bound)...);
}
template <typename R, typename... P, typename... B>
auto NewPermanentCallback(R (*function)(P...), B&&... bound) {
  return base::callback_internal::Make<false, R (*)(P...), P...>(function,
                                                                std::forward<B>(bound)...);
}
template <typename T, typename U, typename R, typename... P, typename... B>
auto NewCallback(T* object, R (U::*member)(P...), B&&... bound) {
  using Call = base::callback_internal::MemberCall<T, R (U::*)(P...)>;
  return base::callback_internal::Make<true, Call, P...>(Call{object, member},
                                                        std::forward<B>(bound)...);
}
template <typename T, typename U, typename R, typename... P, typename... B>
auto NewPermanentCallback(T* object, R (U::*member)(P...), B&&... bound) {
  using Call = base::callback_internal::MemberCall<T, R (U::*)(P...)>;
  return base::callback_internal::Make<false, Call, P...>(Call{object, member},
                                                         std::forward<B>(bound)...);
}

template <typename R>
ResultCallback<R>* NewPermanentResultCallback(R (*function)()) {
  return new base::callback_internal::PermanentFunctionResultCallback<R>(function);
}
template <typename R, typename A1, typename A2, typename A3>
ResultCallback3<R, A1, A2, A3>* NewPermanentResultCallback(R (*function)(A1, A2, A3)) {
  return new base::callback_internal::PermanentFunctionResultCallback3<R, A1, A2, A3>(function);
}

#endif  // BASE_CALLBACK_H_
