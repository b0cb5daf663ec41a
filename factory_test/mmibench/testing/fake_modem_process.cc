/*
 * Runs the modem script for as long as the object lives: the constructor writes the answer table,
 * then starts the child, and Log() and Commands() reread the child's log file at each call.
 */
#include "factory_test/mmibench/testing/fake_modem_process.h"

#include <filesystem>
#include <sstream>

#include "factory_test/mmibench/testing/script_process.h"

namespace mmibench_testing {

FakeModemProcess::FakeModemProcess(const factory_testing::FactoryRoot& root, const std::string& script,
                                   const std::string& answers, const std::vector<std::string>& channels)
    : root_(root) {
  root.Write("/fake_modem/answers.txt", answers);
  const std::string ready = root.Host("/fake_modem/ready");
  std::error_code error;
  // StartScript clears only the ready file itself; a log left behind would show up in Log() as
  // commands of this run.
  std::filesystem::remove(ready + ".log", error);  // a fake started earlier in this root
  std::vector<std::string> args = {script, "--answers", root.Host("/fake_modem/answers.txt"),
                                   "--ready", ready, "--limit", "60"};
  for (const std::string& channel : channels) args.push_back(root.Host(channel));
  pid_ = StartScript(args, ready);
  started_ = pid_ > 0;
}

FakeModemProcess::~FakeModemProcess() { StopScript(pid_); }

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
    // The space after the name keeps "stty_w1" from matching "stty_w10 AT"; for "stty_w1 AT" the
    // cut is at 7 + 1, leaving "AT".
    if (line.rfind(channel + " ", 0) == 0) commands.push_back(line.substr(channel.size() + 1));
  }
  return commands;
}

}  // namespace mmibench_testing
