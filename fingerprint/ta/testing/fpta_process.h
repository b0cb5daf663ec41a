// Test fixture support for the TA process: the TA program forked and exec'ed under a
// private stand-in root (see standin_root.h) with its standard error captured, and the
// wait until both its ports take connections. The stand-in controls of trusty/testing.h
// in the calling process act on the same files. One instance per test, one thread.
#ifndef FINGERPRINT_TA_TESTING_FPTA_PROCESS_H_
#define FINGERPRINT_TA_TESTING_FPTA_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>

#include "fingerprint/ta/testing/standin_root.h"

namespace fpta {

class FpTaProcess {
 public:
  // Creates the root; `program` is the TA binary.
  explicit FpTaProcess(std::string program);
  ~FpTaProcess();
  FpTaProcess(const FpTaProcess&) = delete;
  FpTaProcess& operator=(const FpTaProcess&) = delete;

  const std::string& root() const { return root_.path(); }
  StandinRoot& standin() { return root_; }

  // Starts the TA and waits until both ports listen; false when it ended before that.
  bool Start();
  // Waits for the TA to end by itself (the hang guard fails the test when it does not);
  // its wait status.
  int Wait();
  // Ends the TA (SIGKILL) if it still runs, and tells how it ended: true when this call ended
  // it or none runs; false when it had ended by itself before (a crash after its last reply,
  // an exit no Wait() took), which EndedBy() then describes. The destructor stops it too, but
  // cannot tell: a test that must see such an end calls Stop() itself.
  bool Stop();
  // How the TA stopped by Stop() last had ended, as text ("" when Stop() ended it).
  const std::string& EndedBy() const { return ended_by_; }
  bool running() const { return pid_ > 0; }
  std::string Stderr() const;

  // Runs `body` in a forked child registered beforehand as a trusted application with
  // `uuid` (an empty uuid: registered as non-secure); the child's exit code.
  int RunAsPeer(const std::string& uuid, const std::function<int()>& body);

 private:
  std::string program_;
  StandinRoot root_;
  pid_t pid_ = -1;
  std::string ended_by_;
};

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTING_FPTA_PROCESS_H_
