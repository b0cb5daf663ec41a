// Runs one client command against a fresh TA process:
//   fpta_run <ta program> [--peer <uuid>] -- <command> [args...]
// The command runs with FPTA_ROOT set to the TA's root; with --peer its process is
// registered as the trusted application <uuid> before it starts. The exit code is the
// command's; a TA that did not start gives 125, and a command that passed fails (1) when the TA
// ended by itself before it was stopped (a crash after its last reply). The TA's standard
// error is printed after a command that failed (a passing run prints nothing of the TA's own).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/ta/testing/fpta_process.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fpta_run <ta program> [--peer <uuid>] -- <command> [args...]\n");
    return 2;
  }
  std::string peer;
  int i = 2;
  bool registered = false;
  if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc) {
    peer = argv[i + 1];
    registered = true;
    i += 2;
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) return 2;
  std::vector<char*> command(argv + i + 1, argv + argc);
  command.push_back(nullptr);

  fpta::FpTaProcess ta(argv[1]);
  if (!ta.Start()) {
    std::fprintf(stderr, "fpta_run: the TA did not start\n%s", ta.Stderr().c_str());
    return 125;
  }
  int code = ta.RunAsPeer(registered ? peer : std::string(), [&] {
    ::execvp(command[0], command.data());
    return 127;
  });
  if (!ta.Stop()) {
    std::fprintf(stderr, "fpta_run: %s\n", ta.EndedBy().c_str());
    if (code == 0) code = 1;
  }
  if (code != 0) std::fprintf(stderr, "---- TA standard error ----\n%s\n", ta.Stderr().c_str());
  return code;
}
