#include "filesync/cloud/torvy_api/sync_call_watch.h"

#include <utility>
#include <vector>

namespace vasko {
namespace cloud {

void SyncCallWatch::NoteTransportThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  transport_thread_ = std::this_thread::get_id();
}

void SyncCallWatch::CallStarted() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waiting_calls_;
    for (const auto& [id, wake] : wakes_) wakes.push_back(wake);
  }
  for (const auto& wake : wakes) wake();
}

void SyncCallWatch::CallEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_calls_ > 0) --waiting_calls_;
}

bool SyncCallWatch::CallerWaitsOnThisThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_calls_ > 0 && transport_thread_ == std::this_thread::get_id();
}

int64_t SyncCallWatch::Watch(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t id = next_id_++;
  wakes_.emplace(id, std::move(wake));
  return id;
}

void SyncCallWatch::Unwatch(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  wakes_.erase(id);
}

}  // namespace cloud
}  // namespace vasko
