// The Python fake modem (tests/fake_modem.py) as a child process of a test: it answers AT
// commands from a table on pseudo-terminals described at the given phone paths under the
// test's $FT_ROOT, and logs every command it received with its channel. Tests only.
#ifndef FACTORY_TEST_MMIBENCH_TESTING_FAKE_MODEM_PROCESS_H_
#define FACTORY_TEST_MMIBENCH_TESTING_FAKE_MODEM_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "factory_test/common/testing/factory_root.h"

namespace mmibench_testing {

class FakeModemProcess {
 public:
  // Starts the fake with `answers` (the table's text) on `channels` (phone paths such as
  // "/dev/stty_w1") and waits until every channel is described.
  FakeModemProcess(const factory_testing::FactoryRoot& root, const std::string& script,
                   const std::string& answers, const std::vector<std::string>& channels);
  // Ends the child (by its pid) and reaps it.
  ~FakeModemProcess();
  FakeModemProcess(const FakeModemProcess&) = delete;
  FakeModemProcess& operator=(const FakeModemProcess&) = delete;

  bool started() const { return started_; }
  // The commands received so far, one "CHANNEL COMMAND" line each.
  std::string Log() const;
  // The commands received on `channel` (a base name such as "stty_w2"), in order.
  std::vector<std::string> Commands(const std::string& channel) const;

 private:
  const factory_testing::FactoryRoot& root_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTING_FAKE_MODEM_PROCESS_H_
