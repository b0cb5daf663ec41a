// ThreadLocal<T>: one instance of T per thread, each a copy of a prototype, made on the
// thread's first Get() and destroyed with the ThreadLocal (or when the thread ends).
//
// Construction and destruction may happen on any thread; Get() returns the calling
// thread's own instance, which only that thread should touch. Built on ThreadLocalSlot,
// whose factory clones the prototype.
#ifndef BASE_THREAD_LOCAL_H_
#define BASE_THREAD_LOCAL_H_

#include <memory>

#include "base/thread_local_slot.h"

template <typename T>
class ThreadLocal {
 public:
  // One thread's copy of the payload; reference counted (count 1 at creation).
  class CopyObject : public base_internal::ThreadLocalSlot::Instance {
   public:
    explicit CopyObject(const T& value) : value_(value) {}
    // A new CopyObject holding a fresh copy of the payload.
    virtual CopyObject* Clone() const { return new CopyObject(value_); }
    T* get() { return &value_; }

   private:
    T value_;
  };

  explicit ThreadLocal(const T& prototype)
      : slot_(std::make_unique<PrototypeFactory>(new CopyObject(prototype))) {}
  ThreadLocal(const ThreadLocal&) = delete;
  ThreadLocal& operator=(const ThreadLocal&) = delete;

  // The calling thread's instance, cloned from the prototype on its first call.
  T* Get() { return static_cast<CopyObject*>(slot_.Get())->get(); }

 private:
  class PrototypeFactory : public base_internal::ThreadLocalSlot::Factory {
   public:
    explicit PrototypeFactory(CopyObject* prototype) : prototype_(prototype) {}
    ~PrototypeFactory() override { prototype_->Unref(); }
    base_internal::ThreadLocalSlot::Instance* New() override { return prototype_->Clone(); }

   private:
    CopyObject* const prototype_;
  };

  base_internal::ThreadLocalSlot slot_;
};

#endif  // BASE_THREAD_LOCAL_H_
