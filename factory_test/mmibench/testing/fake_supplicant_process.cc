/*
 * Builds scan result texts and runs the supplicant script for the object's lifetime; the texts
 * reach the child through a results file, and its commands come back through a log named after
 * that file.
 */
#include "factory_test/mmibench/testing/fake_supplicant_process.h"

#include <stdio.h>

#include <filesystem>
#include <vector>

#include "factory_test/mmibench/testing/script_process.h"

namespace mmibench_testing {

std::string ScanResultsText(int lines) {
  std::string text = "bssid / frequency / signal level / flags / ssid\n";
  for (int i = 0; i < lines; ++i) {
    char line[160];
    // For i = 10 the line reads 02:00:00:00:00:0a, 2422, -50, [ESS], net-10: the address ends in
    // hex, the rest is decimal.
    snprintf(line, sizeof(line), "02:00:00:00:00:%02x\t%d\t-%d\t[ESS]\tnet-%d\n", i, 2412 + i,
             40 + i, i);
    text += line;
  }
  return text;
}

FakeSupplicantProcess::FakeSupplicantProcess(const factory_testing::FactoryRoot& root,
                                             const std::string& script,
                                             const std::string& socket_path,
                                             const std::string& results,
                                             const std::string& failing)
    : root_(root) {
  root.Write("/fake_supplicant/results.txt", results);
  // The socket's directory has to exist before the child can bind there; binding creates only the
  // socket itself.
  std::filesystem::create_directories(std::filesystem::path(root.Host(socket_path)).parent_path());
  const std::string ready = root.Host("/fake_supplicant/ready");
  std::vector<std::string> args = {script, "--socket", root.Host(socket_path),
                                   "--results", root.Host("/fake_supplicant/results.txt"),
                                   "--ready", ready, "--limit", "60"};
  if (!failing.empty()) {
    args.push_back("--fail");
    args.push_back(failing);
  }
  pid_ = StartScript(args, ready);
  started_ = pid_ > 0;
}

FakeSupplicantProcess::~FakeSupplicantProcess() { StopScript(pid_); }

std::string FakeSupplicantProcess::Commands() const {
  std::error_code error;
  const std::string log = "/fake_supplicant/results.txt.log";
  // No log yet means no command was logged, so the answer is empty rather than a failed read.
  if (!std::filesystem::exists(root_.Host(log), error)) return "";
  return root_.Read(log);
}

}  // namespace mmibench_testing
