// ThreadLocalSlot: one object per thread and slot, made by the slot's factory on the
// thread's first Get(), released when the thread ends or when the slot is destroyed,
// whichever comes first.
//
// Get() is for the calling thread's own instance; construction and destruction of the
// slot may happen on any thread. One process-wide mutex guards the bookkeeping; factories
// and destructors never run under it.
#ifndef BASE_THREAD_LOCAL_SLOT_H_
#define BASE_THREAD_LOCAL_SLOT_H_

#include <atomic>
#include <memory>
#include <vector>

namespace base_internal {

class ThreadLocalSlot {
 public:
  // A per-thread object: reference counted, destroyed through its virtual destructor when
  // the last reference goes.
  class Instance {
   public:
    Instance() = default;
    virtual ~Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Unref() {
      if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

   private:
    friend class ThreadLocalSlot;
    std::atomic<int> refs_{1};
    // Bookkeeping, guarded by the slot mutex.
    Instance* prev_ = nullptr;
    Instance* next_ = nullptr;
    std::vector<Instance*>* owner_ = nullptr;  // the thread's vector
  };

  class Factory {
   public:
    virtual ~Factory() = default;
    virtual Instance* New() = 0;
  };

  explicit ThreadLocalSlot(std::unique_ptr<Factory> factory);
  // Releases every thread's instance and returns the id for reuse, unless the process is
  // already exiting (then everything is left alive).
  ~ThreadLocalSlot();
  ThreadLocalSlot(const ThreadLocalSlot&) = delete;
  ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

  // The calling thread's instance, created on first use.
  Instance* Get();

  int id() const { return id_; }

 private:
  static void ThreadEnded(void* value, bool earlier_ran);

  const int id_;
  std::unique_ptr<Factory> factory_;
  // Sentinel of the circular list of this slot's instances; on the heap so that it can be
  // left alive when the process exits.
  std::unique_ptr<Instance> list_head_;
};

}  // namespace base_internal

#endif  // BASE_THREAD_LOCAL_SLOT_H_
