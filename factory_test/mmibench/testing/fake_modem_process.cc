#include "factory_test/mmibench/testing/fake_modem_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace mmibench_testing {

FakeModemProcess::FakeModemProcess(const factory_testing::FactoryRoot& root, const std::string& script,
                                   const std::string& answers, const std::vector<std::string>& channels)
    : root_(root) {
  root.Write("/fake_modem/answers.txt", answers);
  const std::string ready = root.Host("/fake_modem/ready");
  std::error_code error;
  std::filesystem::remove(ready, error);  // a fake started earlier in this root
  std::filesystem::remove(ready + ".log", error);
  std::vector<std::string> args = {"python3", script, "--answers", root.Host("/fake_modem/answers.txt"),
                                   "--ready", ready, "--limit", "60"};
  for (const std::string& channel : channels) args.push_back(root.Host(channel));
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  while (pid_ > 0 && !std::filesystem::exists(ready)) {
    if (waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling for the file
  }
  started_ = pid_ > 0;
}

FakeModemProcess::~FakeModemProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string FakeModemProcess::Log() const {
  std::error_code error;
  if (!std::filesystem::exists(root_.Host("/fake_modem/ready.log"), error)) return "";
  return root_.Read("/fake_modem/ready.log");
}

std::vector<std::string> FakeModemProcess::Commands(const std::string& channel) const {
  std::vector<std::string> commands;
  std::istringstream lines(Log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(channel + " ", 0) == 0) commands.push_back(line.substr(channel.size() + 1));
  }
  return commands;
}

}  // namespace mmibench_testing
