// Test helpers of the request tests: a token-refresh flow that answers as told, readers
// of unknown length, an asynchronous piece that answers when told, and executors that
// refuse or hold closures.
#ifndef FILESYNC_CLOUD_TESTS_REQUEST_SUPPORT_H_
#define FILESYNC_CLOUD_TESTS_REQUEST_SUPPORT_H_

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/executor.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/data_reader.h"

namespace vasko {
namespace cloud {

// Refreshes to "fresh-<n>" or fails with `result`.
class TestRefreshFlow : public TokenRefreshFlow {
 public:
  util::Status result;
  int refreshes = 0;

  util::Status PerformRefreshToken(const TokenRefreshOptions&, OAuth2Credential* credential) override {
    ++refreshes;
    if (result.ok()) credential->set_access_token("fresh-" + std::to_string(refreshes));
    return result;
  }
  void PerformRefreshTokenAsync(const TokenRefreshOptions& options, OAuth2Credential* credential,
                                AuthCredential::StatusCallback callback) override {
    callback(PerformRefreshToken(options, credential));
  }
};

// Hands out its bytes without telling their total length.
class UnknownLengthReader : public DataReader {
 public:
  explicit UnknownLengthReader(std::string bytes) : DataReader(nullptr), bytes_(std::move(bytes)) {}
  bool CanSeek() const override { return true; }

 protected:
  int64_t ReadSome(int64_t max_bytes, char* buffer) override {
    const int64_t left = static_cast<int64_t>(bytes_.size()) - offset();
    const int64_t n = std::min<int64_t>({max_bytes, left, 1000});
    if (n > 0) std::memcpy(buffer, bytes_.data() + offset(), static_cast<size_t>(n));
    if (n == left) set_done(true);
    return n;
  }
  int64_t SeekTo(int64_t offset) override {
    return std::min<int64_t>(offset, static_cast<int64_t>(bytes_.size()));
  }

 private:
  std::string bytes_;
};

// An executor that refuses TrySchedule; Schedule runs at once. Counts both.
class RefusingExecutor : public thread::Executor {
 public:
  using thread::Executor::Schedule;
  using thread::Executor::TrySchedule;
  using thread::Executor::TryScheduleIfIdle;
  int tries = 0;
  int schedules = 0;
  void Schedule(Closure* closure) override {
    ++schedules;
    closure->Run();
  }
  bool TrySchedule(Closure*) override {
    ++tries;
    return false;
  }
  bool TryScheduleIfIdle(Closure*) override { return false; }
  void AddAfter(int64_t, Closure* closure) override { Schedule(closure); }
};

// Keeps closures until the test runs or drops them.
class HoldingExecutor : public thread::Executor {
 public:
  using thread::Executor::Schedule;
  using thread::Executor::TrySchedule;
  using thread::Executor::TryScheduleIfIdle;
  ~HoldingExecutor() override { DropAll(); }
  void Schedule(Closure* closure) override { held_.push_back(closure); }
  bool TrySchedule(Closure* closure) override {
    held_.push_back(closure);
    return true;
  }
  bool TryScheduleIfIdle(Closure* closure) override { return TrySchedule(closure); }
  void AddAfter(int64_t, Closure* closure) override { Schedule(closure); }
  void RunAll() {
    while (!held_.empty()) {
      Closure* closure = held_.front();
      held_.erase(held_.begin());
      closure->Run();
    }
  }
  void DropAll() {
    for (Closure* closure : held_) delete closure;
    held_.clear();
  }
  size_t size() const { return held_.size(); }

 private:
  std::vector<Closure*> held_;
};

// An asynchronous piece that answers later, when the test says so.
class DeferredPiece : public AsyncDataReader {
 public:
  explicit DeferredPiece(std::string bytes) : bytes_(std::move(bytes)) {}
  bool error() const override { return false; }
  void ReadToBuffer(int64_t max_bytes, char* buffer, CountCallback done) override {
    const int64_t n = std::min<int64_t>(max_bytes, static_cast<int64_t>(bytes_.size() - next_));
    std::copy(bytes_.begin() + static_cast<long>(next_), bytes_.begin() + static_cast<long>(next_ + n),
              buffer);
    next_ += static_cast<size_t>(n);
    pending_ = [done, n] { done(n); };
  }
  void TotalLengthIfKnown(CountCallback done) override {
    pending_ = [this, done] { done(static_cast<int64_t>(bytes_.size())); };
  }
  bool Rewind() override {
    next_ = 0;
    return true;
  }
  bool Answer() {
    if (!pending_) return false;
    auto answer = std::move(pending_);
    pending_ = nullptr;
    answer();
    return true;
  }

 private:
  std::string bytes_;
  size_t next_ = 0;
  std::function<void()> pending_;
};

// A DeferredPiece that sets `*gone` when it is destroyed.
class TrackedDeferredPiece : public DeferredPiece {
 public:
  TrackedDeferredPiece(std::string bytes, std::shared_ptr<bool> gone)
      : DeferredPiece(std::move(bytes)), gone_(std::move(gone)) {}
  ~TrackedDeferredPiece() override { *gone_ = true; }

 private:
  std::shared_ptr<bool> gone_;
};

// A composite of one owned TrackedDeferredPiece of "abc", which `*piece` then points at.
inline std::unique_ptr<CompositeAsyncDataReader> CompositeOwningTrackedPiece(
    std::shared_ptr<bool> gone, DeferredPiece** piece) {
  auto owned_piece = std::make_unique<TrackedDeferredPiece>("abc", std::move(gone));
  *piece = owned_piece.get();
  std::vector<std::unique_ptr<AsyncDataReader>> owned;
  owned.push_back(std::move(owned_piece));
  return std::make_unique<CompositeAsyncDataReader>(std::vector<AsyncDataReader*>{*piece},
                                                    std::move(owned), nullptr);
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_REQUEST_SUPPORT_H_
