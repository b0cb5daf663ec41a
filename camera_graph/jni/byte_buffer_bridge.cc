#include "camera_graph/jni/byte_buffer_bridge.h"

#include <vector>

#include "absl/synchronization/mutex.h"

namespace mauk {
namespace tesk {
namespace jni {
namespace {

struct RecordedBuffer {
  const void* address;
  int64_t capacity;
  jobject global;  // keeps the Java buffer, and so its storage, alive
};

// The process's recorded buffers, one per address. A function-local static: made on first use,
// never destroyed (its global references belong to the VM).
class BufferRecords {
 public:
  static BufferRecords& Get() {
    static BufferRecords* records = new BufferRecords();
    return *records;
  }

  void Record(JNIEnv* env, const DirectBuffer& storage, jobject buffer) {
    jobject global = env->NewGlobalRef(buffer);
    if (global == nullptr) return;
    jobject released = nullptr;
    {
      absl::MutexLock lock(&mutex_);
      for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->address == storage.address) {
          released = it->global;
          records_.erase(it);
          break;
        }
      }
      records_.push_back({storage.address, storage.capacity, global});
    }
    if (released != nullptr) env->DeleteGlobalRef(released);
  }

  jobject LocalAt(JNIEnv* env, const void* address) {
    absl::MutexLock lock(&mutex_);
    for (const RecordedBuffer& record : records_) {
      if (record.address == address) return env->NewLocalRef(record.global);
    }
    return nullptr;
  }

  int64_t CapacityAt(const void* address) {
    absl::MutexLock lock(&mutex_);
    for (const RecordedBuffer& record : records_) {
      if (record.address == address) return record.capacity;
    }
    return -1;
  }

 private:
  absl::Mutex mutex_;
  std::vector<RecordedBuffer> records_ ABSL_GUARDED_BY(mutex_);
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
  if (storage.address != nullptr) BufferRecords::Get().Record(env, storage, buffer);
  return storage;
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
