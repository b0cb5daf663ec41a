/*
 * Gives each slot a small integer id that indexes a per-thread vector of instances. Every instance
 * is also linked into its slot's circular list, so it can be reached from both sides: a ending
 * thread walks its vector, a dying slot walks its list. Whichever comes first detaches the
 * instance from both under slot_mutex and drops the reference after unlocking.
 */
#include "base/thread_local_slot.h"

#include "absl/base/const_init.h"
#include "absl/synchronization/mutex.h"
#include "base/per_thread.h"

namespace base_internal {
namespace {

absl::Mutex slot_mutex(absl::kConstInit);
// Guarded by slot_mutex. Never destroyed: threads may end after static destruction.
std::vector<int>* free_ids = nullptr;
int next_id = 0;

PerThreadKey vector_key{0};

int TakeId() {
  absl::MutexLock lock(&slot_mutex);
  if (free_ids == nullptr) {
    free_ids = new std::vector<int>;
  }
  // Reusing ids keeps the vectors short: with 0, 1 and 2 taken and 1 given back, the next slot
  // gets 1, not 3.
  if (!free_ids->empty()) {
    const int id = free_ids->back();
    free_ids->pop_back();
    return id;
  }
  return next_id++;
}


}  // namespace

ThreadLocalSlot::ThreadLocalSlot(std::unique_ptr<Factory> factory)
    : id_(TakeId()), factory_(std::move(factory)), list_head_(new Instance) {
  list_head_->prev_ = list_head_.get();
  list_head_->next_ = list_head_.get();
  PerThread::AllocateKey(&vector_key, &ThreadLocalSlot::ThreadEnded);
}

ThreadLocalSlot::Instance* ThreadLocalSlot::Get() {
  auto* vector = static_cast<std::vector<Instance*>*>(PerThread::Get(&vector_key));
  if (vector != nullptr && static_cast<size_t>(id_) < vector->size() &&
      (*vector)[id_] != nullptr) {
    return (*vector)[id_];
  }
  // Made before locking, since a factory may run code that itself uses a slot and the mutex is not
  // reentrant.
  Instance* instance = factory_->New();
  absl::MutexLock lock(&slot_mutex);
  void** slot = PerThread::GetAddress(&vector_key);
  if (*slot == nullptr) *slot = new std::vector<Instance*>;
  vector = static_cast<std::vector<Instance*>*>(*slot);
  // Id 5 on a vector of 2 grows it to 6, with nulls between. Growth may move the storage, so it
  // needs the mutex: a slot destroyed on another thread writes through owner_.
  if (vector->size() <= static_cast<size_t>(id_)) vector->resize(id_ + 1, nullptr);
  (*vector)[id_] = instance;
  instance->owner_ = vector;
  instance->next_ = list_head_->next_;
  instance->prev_ = list_head_.get();
  list_head_->next_->prev_ = instance;
  list_head_->next_ = instance;
  return instance;
}

// The thread's vector: unlink each of its instances from its slot's list, then release
// them outside the mutex.
void ThreadLocalSlot::ThreadEnded(void* value, bool /*earlier_ran*/) {
  auto* vector = static_cast<std::vector<Instance*>*>(value);
  std::vector<Instance*> collected;
  {
    absl::MutexLock lock(&slot_mutex);
    for (Instance*& instance : *vector) {
      if (instance == nullptr) continue;
      instance->prev_->next_ = instance->next_;
      instance->next_->prev_ = instance->prev_;
      instance->prev_ = instance->next_ = nullptr;
      instance->owner_ = nullptr;
      collected.push_back(instance);
      instance = nullptr;
    }
  }
  for (Instance* instance : collected) instance->Unref();
  delete vector;
}

ThreadLocalSlot::~ThreadLocalSlot() {
  std::vector<Instance*> collected;
  {
    absl::MutexLock lock(&slot_mutex);
    if (ProcessIsExiting()) {
      // Other threads may still use their instances while the process ends.
      (void)factory_.release();
      (void)list_head_.release();
      return;
    }
    for (Instance* instance = list_head_->next_; instance != list_head_.get();) {
      Instance* next = instance->next_;
      // Must happen before the id is given back, or a new slot with the same id would find the old
      // slot's instance in this thread's vector.
      if (instance->owner_ != nullptr) (*instance->owner_)[id_] = nullptr;
      instance->owner_ = nullptr;
      instance->prev_ = instance->next_ = nullptr;
      collected.push_back(instance);
      instance = next;
    }
    list_head_->next_ = list_head_->prev_ = list_head_.get();
    free_ids->push_back(id_);
  }
  for (Instance* instance : collected) instance->Unref();
}

}  // namespace base_internal
