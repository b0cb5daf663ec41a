// The Python fake supplicant (tests/fake_supplicant.py) as a child process of a test: it
// serves the supplicant's control protocol on the socket at a phone path under the test's
// $FT_ROOT, answers SCAN_RESULTS with the given text and logs every command it received.
// Tests only.
#ifndef FACTORY_TEST_MMIBENCH_TESTING_FAKE_SUPPLICANT_PROCESS_H_
#define FACTORY_TEST_MMIBENCH_TESTING_FAKE_SUPPLICANT_PROCESS_H_

#include <sys/types.h>

#include <string>

#include "factory_test/common/testing/factory_root.h"

namespace mmibench_testing {

// The scan results text of `lines` access points after the header line, each
// "02:00:00:00:00:<i>\t<2412 + i>\t-<40 + i>\t[ESS]\tnet-<i>".
std::string ScanResultsText(int lines);

class FakeSupplicantProcess {
 public:
  // Starts the fake on `socket_path` (a phone path) with `results`; a `failing` command
  // (when not empty) is answered "FAIL". Waits until it is bound, or until it ended.
  FakeSupplicantProcess(const factory_testing::FactoryRoot& root, const std::string& script,
                        const std::string& socket_path, const std::string& results,
                        const std::string& failing = "");
  // Ends the child (by its pid) and reaps it.
  ~FakeSupplicantProcess();
  FakeSupplicantProcess(const FakeSupplicantProcess&) = delete;
  FakeSupplicantProcess& operator=(const FakeSupplicantProcess&) = delete;

  bool started() const { return started_; }
  // The commands received so far, one a line.
  std::string Commands() const;

 private:
  const factory_testing::FactoryRoot& root_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTING_FAKE_SUPPLICANT_PROCESS_H_
