#include "base/testing/replace_file_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace replace_file_testing {

const char* CallName(Call call) {
  static const char* const kNames[kCallKinds] = {"open", "write", "fsync", "close", "rename", "unlink"};
  return kNames[static_cast<int>(call)];
}

void FaultingCalls::Arm(Call call, int nth, Fault fault, int error) {
  for (int& count : counts_) count = 0;
  armed_ = true;
  call_ = call;
  nth_ = nth;
  fault_ = fault;
  error_ = error;
}

void FaultingCalls::Disarm() {
  armed_ = false;
  for (int& count : counts_) count = 0;
}

bool FaultingCalls::Fails(Call call) {
  const int count = ++counts_[static_cast<int>(call)];
  if (!armed_ || call != call_) return false;
  const bool lasting = fault_ == Fault::kLasting || fault_ == Fault::kShortThenFull;
  if (count == nth_ || (lasting && count > nth_)) {
    errno = error_;
    return true;
  }
  return false;
}

int FaultingCalls::Open(const char* path, int flags, mode_t mode) {
  return Fails(Call::kOpen) ? -1 : ::open(path, flags, mode);
}

ssize_t FaultingCalls::Write(int fd, const void* data, size_t size) {
  if (!Fails(Call::kWrite)) return ::write(fd, data, size);
  if (fault_ == Fault::kOnce || fault_ == Fault::kLasting) return -1;
  // The short write itself; after it the disk is full.
  if (counts_[static_cast<int>(Call::kWrite)] > nth_ || size / 2 == 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size / 2);
}

int FaultingCalls::Sync(int fd) { return Fails(Call::kSync) ? -1 : ::fsync(fd); }

int FaultingCalls::Close(int fd) {
  // The descriptor is released whatever the answer, as close(2) does on Linux.
  const bool fails = Fails(Call::kClose);
  const int rc = ::close(fd);
  return fails ? -1 : rc;
}

int FaultingCalls::Rename(const char* from, const char* to) {
  return Fails(Call::kRename) ? -1 : ::rename(from, to);
}

int FaultingCalls::Unlink(const char* path) { return Fails(Call::kUnlink) ? -1 : ::unlink(path); }

namespace {

std::string Temporaries(const std::string& directory) {
  std::string found;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found += name + " ";
  }
  ::closedir(dir);
  return found;
}

}  // namespace

void Sweep(const SweepSteps& steps, const std::string& directory) {
  FaultingCalls calls;
  ScopedCalls installed(&calls);
  steps.lay_old();
  calls.Disarm();
  ASSERT_TRUE(steps.write()) << "the writer fails without a fault";
  int counts[kCallKinds];
  for (int kind = 0; kind < kCallKinds; ++kind) counts[kind] = calls.Count(static_cast<Call>(kind));
  ASSERT_GT(counts[static_cast<int>(Call::kRename)], 0) << "the writer replaced no file";
  steps.check("no fault", true);

  for (int kind = 0; kind < kCallKinds; ++kind) {
    const Call call = static_cast<Call>(kind);
    for (int nth = 1; nth <= counts[kind]; ++nth) {
      for (Fault fault : {Fault::kOnce, Fault::kLasting, Fault::kShortOnce, Fault::kShortThenFull}) {
        const bool short_write = fault == Fault::kShortOnce || fault == Fault::kShortThenFull;
        if (short_write && call != Call::kWrite) continue;
        static const char* const kFaultNames[] = {" once", " for good", " short", " short, then a full disk"};
        const std::string where =
            std::string(CallName(call)) + " #" + std::to_string(nth) + kFaultNames[static_cast<int>(fault)];
        steps.lay_old();
        calls.Arm(call, nth, fault);
        const bool ok = steps.write();
        const bool reached = calls.Count(call) >= nth;
        calls.Disarm();
        EXPECT_TRUE(reached) << where << ": the call was not made";
        EXPECT_EQ(Temporaries(directory), "") << where << ": a temporary was left";
        steps.check(where, ok);
      }
    }
  }
}

}  // namespace replace_file_testing
