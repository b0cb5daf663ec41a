/*
 * Starts a script with fork and exec, polls for its ready file, and later terminates and reaps it.
 */
#include "factory_test/mmibench/testing/script_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/hang_guard.h"

namespace mmibench_testing {

pid_t StartScript(std::vector<std::string> args, const std::string& ready) {
  std::error_code error;
  // A leftover ready file would end the wait below at once.
  std::filesystem::remove(ready, error);  // a script started earlier in this root
  args.insert(args.begin(), "python3");
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    // Reached only when exec fails; the parent then sees an ended child and returns -1.
    _exit(127);
  }
  if (pid <= 0) return pid;
  bool exited = false;
  hang_guard::AwaitTrue(
      [&] {
        if (std::filesystem::exists(ready)) return true;
        // Gives 0 while the child runs; otherwise it is already reaped, so its pid must not reach
        // StopScript.
        exited = waitpid(pid, nullptr, WNOHANG) != 0;
        return exited;
      },
      "the script to write " + ready);
  return exited ? -1 : pid;
}

void StopScript(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace mmibench_testing
