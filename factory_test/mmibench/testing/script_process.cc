#include "factory_test/mmibench/testing/script_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace mmibench_testing {

pid_t StartScript(std::vector<std::string> args, const std::string& ready) {
  std::error_code error;
  std::filesystem::remove(ready, error);  // a script started earlier in this root
  args.insert(args.begin(), "python3");
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  while (pid > 0 && !std::filesystem::exists(ready)) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling for the file
  }
  return pid;
}

void StopScript(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace mmibench_testing
