// Test helpers of the request tests: a token-refresh flow that answers as told, readers
// of unknown length, and executors that refuse or hold closures.
#ifndef FILESYNC_CLOUD_TESTS_REQUEST_SUPPORT_H_
#define FILESYNC_CLOUD_TESTS_REQUEST_SUPPORT_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/thread/executor.h"
#include "filesync/cloud/auth/basic_oauth2_authorization.h"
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

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_REQUEST_SUPPORT_H_
