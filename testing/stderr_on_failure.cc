/*
 * Points descriptor 2 at an unlinked temporary file when a test starts; when it ends, puts the old
 * stderr back and, if the test failed, copies the file there. A static initializer registers one
 * listener at load. OnTestStart sets both descriptors or neither, so a capture_ of -1 tells
 * Restore that there is nothing to undo.
 */
#include "testing/stderr_on_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base_testing {
namespace {

bool IsDeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

const bool registered = [] {
  // GoogleTest owns the listeners it is given.
  ::testing::UnitTest::GetInstance()->listeners().Append(new StderrOnFailure);
  return true;
}();

}  // namespace

StderrOnFailure::~StderrOnFailure() {
  int fd = Restore();
  if (fd >= 0) close(fd);
}

void StderrOnFailure::OnTestStart(const ::testing::TestInfo&) {
  if (IsDeathTestChild() || capture_ >= 0) return;
  std::string pattern = ::testing::TempDir() + "stderr_XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return;  // no capture: the test's prints show, nothing is lost
  unlink(pattern.c_str());
  // Text buffered before the test has to reach the old stderr now, or a later flush would put it
  // in the capture.
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  if (saved_ < 0 || dup2(fd, STDERR_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
    close(fd);
    return;
  }
  capture_ = fd;
}

int StderrOnFailure::Restore() {
  if (capture_ < 0) return -1;
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  int fd = capture_;
  capture_ = -1;
  // Writes through descriptor 2 moved the file offset they share; without the rewind the first
  // read would find the end of the file.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

void StderrOnFailure::OnTestEnd(const ::testing::TestInfo& test) {
  int fd = Restore();
  if (fd < 0) return;
  const ::testing::TestResult* result = test.result();
  if (result != nullptr && result->Failed()) {
    std::string header = std::string("[ stderr   ] of ") + test.test_suite_name() + "." +
                         test.name() + ":\n";
    WriteAll(STDERR_FILENO, header.data(), header.size());
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      WriteAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
}

}  // namespace base_testing
