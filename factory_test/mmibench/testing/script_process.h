// A test's helper script run as a child process: started with python3 and waited for until
// it wrote its ready file (or ended), then stopped by its pid. Tests only.
#ifndef FACTORY_TEST_MMIBENCH_TESTING_SCRIPT_PROCESS_H_
#define FACTORY_TEST_MMIBENCH_TESTING_SCRIPT_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace mmibench_testing {

// Runs `python3 <args...>` and waits until the file `ready` exists. The child's pid, or -1
// when it ended first.
pid_t StartScript(std::vector<std::string> args, const std::string& ready);

// Ends the child `pid` (when above 0) with SIGTERM and reaps it.
void StopScript(pid_t pid);

}  // namespace mmibench_testing

#endif  // FACTORY_TEST_MMIBENCH_TESTING_SCRIPT_PROCESS_H_
