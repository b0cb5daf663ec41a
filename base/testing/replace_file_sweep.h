// Test tools for writers built on base/replace_file.h: a ReplaceFileCalls that fails the
// calls a plan names, and the sweep that fails every call of a writer in turn (once, for
// good, and as a short write), then lets the test read what a fresh start finds. Test
// threads only; one sweep at a time in a process.
#ifndef BASE_TESTING_REPLACE_FILE_SWEEP_H_
#define BASE_TESTING_REPLACE_FILE_SWEEP_H_

#include <functional>
#include <string>

#include "base/replace_file.h"

namespace replace_file_testing {

enum class Call { kOpen, kWrite, kSync, kClose, kRename, kUnlink };
constexpr int kCallKinds = 6;
const char* CallName(Call call);

// How the planned call fails: once; at it and every call of its kind after it; or (writes
// only) as a write that takes half its bytes (none of a single byte: a full disk), either
// once or with every later write failing on a full disk.
enum class Fault { kOnce, kLasting, kShortOnce, kShortThenFull };

class FaultingCalls : public ReplaceFileCalls {
 public:
  // Fails the nth call (from 1) of `call`'s kind with `error`; counts restart at 0.
  void Arm(Call call, int nth, Fault fault, int error = EIO);
  void Disarm();
  int Count(Call call) const { return counts_[static_cast<int>(call)]; }

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;

 private:
  // Counts the call; true when the plan fails it (errno set).
  bool Fails(Call call);

  int counts_[kCallKinds] = {};
  bool armed_ = false;
  Call call_ = Call::kOpen;
  int nth_ = 0;
  Fault fault_ = Fault::kOnce;
  int error_ = 0;
};

// Installs `calls` for every replacement in the process while it lives.
class ScopedCalls {
 public:
  explicit ScopedCalls(ReplaceFileCalls* calls) : before_(replace_file_use_calls(calls)) {}
  ~ScopedCalls() { replace_file_use_calls(before_); }
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;

 private:
  ReplaceFileCalls* before_;
};

struct SweepSteps {
  // Lays down the old content (and resets what the writer keeps in memory).
  std::function<void()> lay_old;
  // Runs the writer; whether it answered success (its status, or no error line logged).
  std::function<bool()> write;
  // Starts afresh and checks what is stored: the old content or the new one whole, the new
  // one when `answered_ok`. `where` names the failed call.
  std::function<void(const std::string& where, bool answered_ok)> check;
};

// Runs the writer once cleanly (it must make at least one call of each kind it makes in the
// sweep), then once per call it made, per fault, failing that call. After every run no
// temporary may be left in `directory`.
void Sweep(const SweepSteps& steps, const std::string& directory);

}  // namespace replace_file_testing

#endif  // BASE_TESTING_REPLACE_FILE_SWEEP_H_
