// A GoogleTest listener that keeps what a test writes to stderr (file descriptor 2) out of
// the output of a passing test and shows it after the results of a failing one.
//
// For test programs whose code under test prints its errors to stderr on purpose (the
// product must make those prints), so that a passing case prints nothing of its own. The
// capture works on the descriptor, below stdio, so children the test starts and
// GoogleTest's own CaptureStderr (death tests, cases that read a print) nest inside it.
// A death test's re-executed child is left alone: its stderr is the parent's capture.
//
// Link the `stderr_on_failure` object library into the test program: it appends the
// listener once, at load. GoogleTest calls the listener on the main thread only.
#ifndef TESTING_STDERR_ON_FAILURE_H_
#define TESTING_STDERR_ON_FAILURE_H_

#include <gtest/gtest.h>

namespace base_testing {

class StderrOnFailure : public ::testing::EmptyTestEventListener {
 public:
  StderrOnFailure() = default;
  ~StderrOnFailure() override;
  StderrOnFailure(const StderrOnFailure&) = delete;
  StderrOnFailure& operator=(const StderrOnFailure&) = delete;

  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;

 private:
  // Puts descriptor 2 back and closes the capture; returns the capture's descriptor,
  // still open and rewound, or -1.
  int Restore();

  int saved_ = -1;    // the program's own stderr while a capture runs
  int capture_ = -1;  // the unlinked file descriptor 2 points at meanwhile
};

}  // namespace base_testing

#endif  // TESTING_STDERR_ON_FAILURE_H_
