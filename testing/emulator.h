// The emulator that runs this build's own programs, for tests that start one of them as a
// child (through exec, a shell command or a spawn helper). In a host build there is none and
// every function here answers the command unchanged. In the armhf cross build the tests run
// under qemu-arm, and a child that is an ARM program must be started through it too: the
// host kernel cannot run it, and there is no binfmt handler to do it on its own.
//
// The emulator's command line comes from the build (NATIVE_TEST_EMULATOR, words apart by
// spaces, that cmake/Testing.cmake defines for every target linking shared_testing in a cross
// build). Header-only and free of GoogleTest; any thread may call it.
#ifndef TESTING_EMULATOR_H_
#define TESTING_EMULATOR_H_

#include <unistd.h>

#include <string>
#include <vector>

namespace native_testing {

// The words of the emulator's command line (its absolute path first), or none.
inline std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
#ifdef NATIVE_TEST_EMULATOR
  const std::string list = NATIVE_TEST_EMULATOR;
  std::string::size_type start = 0;
  while (start <= list.size()) {
    const std::string::size_type end = list.find(' ', start);
    const std::string word =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!word.empty()) words.push_back(word);
    if (end == std::string::npos) break;
    start = end + 1;
  }
#endif
  return words;
}

// True in a build whose programs run under an emulator.
inline bool RunsUnderEmulator() { return !EmulatorWords().empty(); }

// `argv` (a program of the build first) as the command that runs it: behind the emulator's
// words where there is one.
inline std::vector<std::string> EmulatedArgv(std::vector<std::string> argv) {
  std::vector<std::string> command = EmulatorWords();
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Replaces the calling process (a forked child) with `argv`, a program of the build with its
// arguments, behind the emulator where there is one: execv, so argv[0] is a path. Returns
// only when the exec fails, with -1 and errno set.
inline int ExecBuildProgram(const std::vector<std::string>& argv) {
  const std::vector<std::string> command = EmulatedArgv(argv);
  std::vector<char*> pointers;
  for (const std::string& word : command) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return ::execv(pointers[0], pointers.data());
}

// The emulator's words as the start of a shell command ("" or "/usr/bin/qemu-arm -cpu
// cortex-a15 "). The words hold no character a shell treats specially.
inline std::string EmulatorShellPrefix() {
  std::string prefix;
  for (const std::string& word : EmulatorWords()) prefix += word + " ";
  return prefix;
}

}  // namespace native_testing

#endif  // TESTING_EMULATOR_H_
