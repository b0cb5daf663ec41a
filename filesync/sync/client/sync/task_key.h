// TaskKey: the type of a sync engine task, a name with its hash computed once.
//
// The task manager compares keys on every placement and wait decision, so the hash is
// compared before the name. Keys are plain values; any thread may use them.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_TASK_KEY_H_
#define FILESYNC_SYNC_CLIENT_SYNC_TASK_KEY_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vasko {

// MurmurHash2 (32-bit) of `length` bytes, seeded with the length itself.
uint32_t HashTaskName(const char* data, size_t length);

class TaskKey {
 public:
  explicit TaskKey(std::string name)
      : name_(std::move(name)), hash_(HashTaskName(name_.data(), name_.size())) {}

  const std::string& name() const { return name_; }
  uint32_t hash() const { return hash_; }

  friend bool operator==(const TaskKey& a, const TaskKey& b) {
    return a.hash_ == b.hash_ && a.name_ == b.name_;
  }
  friend bool operator!=(const TaskKey& a, const TaskKey& b) { return !(a == b); }

 private:
  std::string name_;
  uint32_t hash_;
};

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_TASK_KEY_H_
