#include "camera_graph/jni/byte_buffer_bridge.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "absl/synchronization/mutex.h"

namespace mauk {
namespace tesk {
namespace jni {
namespace {

struct RecordedBuffer {
  int64_t capacity;
  jweak weak;      // the buffer, for lookups; cleared once Java drops it
  jobject strong;  // while held: keeps the buffer, and so its storage, alive
  int holds;
};

// The process's recorded buffers, one per address. A function-local static: made on first use,
// never destroyed (its references belong to the VM).
class BufferRecords {
 public:
  static BufferRecords& Get() {
    static BufferRecords* records = new BufferRecords();
    return *records;
  }

  // Records `buffer` at its address, with one more hold when `hold`. False, recording
  // nothing, when the VM cannot make the references.
  bool Record(JNIEnv* env, const DirectBuffer& storage, jobject buffer, bool hold) {
    jweak weak = env->NewWeakGlobalRef(buffer);
    if (weak == nullptr) return false;
    jobject strong = hold ? env->NewGlobalRef(buffer) : nullptr;
    if (hold && strong == nullptr) {
      env->DeleteWeakGlobalRef(weak);
      return false;
    }
    std::vector<jweak> dropped_weak;
    jobject dropped_strong = nullptr;
    {
      absl::MutexLock lock(&mutex_);
      if (records_.size() >= purge_at_) PurgeLocked(env, &dropped_weak);
      auto [it, inserted] = records_.try_emplace(
          storage.address, RecordedBuffer{storage.capacity, weak, strong, 0});
      RecordedBuffer& record = it->second;
      if (!inserted) {
        // A later buffer at the same address answers lookups. While the address is held
        // the buffers share their storage, so the newest strong reference keeps it alive
        // for every hold.
        dropped_weak.push_back(record.weak);
        record.weak = weak;
        record.capacity = storage.capacity;
        if (hold) {
          dropped_strong = record.strong;
          record.strong = strong;
        }
      }
      if (hold) ++record.holds;
    }
    for (jweak w : dropped_weak) env->DeleteWeakGlobalRef(w);
    if (dropped_strong != nullptr) env->DeleteGlobalRef(dropped_strong);
    return true;
  }

  void Release(JNIEnv* env, const void* address) {
    jobject released = nullptr;
    {
      absl::MutexLock lock(&mutex_);
      auto it = records_.find(address);
      if (it == records_.end() || it->second.holds == 0) return;
      if (--it->second.holds == 0) {
        released = it->second.strong;
        it->second.strong = nullptr;
      }
    }
    if (released != nullptr) env->DeleteGlobalRef(released);
  }

  jobject LocalAt(JNIEnv* env, const void* address) {
    absl::MutexLock lock(&mutex_);
    auto it = records_.find(address);
    return it == records_.end() ? nullptr : env->NewLocalRef(it->second.weak);
  }

  int64_t CapacityAt(const void* address) {
    absl::MutexLock lock(&mutex_);
    auto it = records_.find(address);
    return it == records_.end() ? -1 : it->second.capacity;
  }

 private:
  // Removes the records that nothing holds and whose buffer Java has dropped. Run when the
  // table has doubled since the last purge, so recording stays constant time on average.
  void PurgeLocked(JNIEnv* env, std::vector<jweak>* dropped)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (auto it = records_.begin(); it != records_.end();) {
      if (it->second.holds == 0 && env->IsSameObject(it->second.weak, nullptr)) {
        dropped->push_back(it->second.weak);
        it = records_.erase(it);
      } else {
        ++it;
      }
    }
    purge_at_ = std::max<size_t>(kMinPurgeSize, 2 * records_.size());
  }

  static constexpr size_t kMinPurgeSize = 64;

  absl::Mutex mutex_;
  std::unordered_map<const void*, RecordedBuffer> records_ ABSL_GUARDED_BY(mutex_);
  size_t purge_at_ ABSL_GUARDED_BY(mutex_) = kMinPurgeSize;
};

}  // namespace

DirectBuffer DirectBufferOf(JNIEnv* env, jobject buffer) {
  DirectBuffer storage;
  if (buffer == nullptr) return storage;
  void* address = env->GetDirectBufferAddress(buffer);
  if (address == nullptr) return storage;
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  if (capacity < 0) return storage;
  storage.address = static_cast<uint8_t*>(address);
  storage.capacity = capacity;
  return storage;
}

DirectBuffer RecordDirectBuffer(JNIEnv* env, jobject buffer) {
  DirectBuffer storage = DirectBufferOf(env, buffer);
  if (storage.address != nullptr) BufferRecords::Get().Record(env, storage, buffer, false);
  return storage;
}

DirectBuffer HoldDirectBuffer(JNIEnv* env, jobject buffer) {
  DirectBuffer storage = DirectBufferOf(env, buffer);
  if (storage.address == nullptr) return storage;
  // An address that is not held must not reach native code.
  if (!BufferRecords::Get().Record(env, storage, buffer, true)) return DirectBuffer();
  return storage;
}

void ReleaseDirectBuffer(JNIEnv* env, const void* address) {
  if (address != nullptr) BufferRecords::Get().Release(env, address);
}

jobject RecordedBufferAt(JNIEnv* env, const void* address) {
  if (address == nullptr) return nullptr;
  return BufferRecords::Get().LocalAt(env, address);
}

int64_t RecordedCapacityAt(const void* address) {
  if (address == nullptr) return -1;
  return BufferRecords::Get().CapacityAt(address);
}

}  // namespace jni
}  // namespace tesk
}  // namespace mauk
