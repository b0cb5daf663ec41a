// The program's version texts, shown to the PC by sub-command 0 and logged at start-up.
// Callable from any thread.
#ifndef FACTORY_TEST_REMOTEBENCH_VERSION_H_
#define FACTORY_TEST_REMOTEBENCH_VERSION_H_

#include <string>

namespace remotebench {

// `verGetVer`: the fixed version "v0.3.1".
const char* verGetVer();
// `verGetDescripter`: "RemoteBench for android <release>", the release being the property
// ro.build.version.release, or "2.3" when it is empty. Built afresh on each call.
std::string verGetDescripter();

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_VERSION_H_
