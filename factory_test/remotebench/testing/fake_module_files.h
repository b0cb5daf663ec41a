// Files of the tests' fake hardware modules under $FT_ROOT: the call record each module
// appends to and the script lines it reads at open. Header-only, so each module library
// stays self-contained.
#ifndef FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_MODULE_FILES_H_
#define FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_MODULE_FILES_H_

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace remotebench_testing {

// The host path of the phone path `phone_path` under $FT_ROOT.
inline std::string FakeModulePath(const std::string& phone_path) {
  const char* root = getenv("FT_ROOT");
  return std::string(root != nullptr ? root : "") + phone_path;
}

// Appends `line` and a newline to the phone file `phone_path`.
inline void AppendCall(const std::string& phone_path, const std::string& line) {
  FILE* f = fopen(FakeModulePath(phone_path).c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// The lines of the phone file `phone_path` (none when it is missing).
inline std::vector<std::string> ScriptLines(const std::string& phone_path) {
  std::vector<std::string> lines;
  std::ifstream in(FakeModulePath(phone_path));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace remotebench_testing

#endif  // FACTORY_TEST_REMOTEBENCH_TESTING_FAKE_MODULE_FILES_H_
