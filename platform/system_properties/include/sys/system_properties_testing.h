// Test access to the system-property stand-in. Callable from any thread.
#ifndef PLATFORM_SYS_SYSTEM_PROPERTIES_TESTING_H_
#define PLATFORM_SYS_SYSTEM_PROPERTIES_TESTING_H_

#include <map>
#include <string>

namespace platform_testing {

// Empties the table (the properties file is not read again).
void ClearSystemProperties();

// Empties the table and reads PLATFORM_PROPERTIES_FILE again on next use, as a fresh process
// would.
void ResetSystemPropertiesToEnvironment();

// Loads "name=value" lines from `path` into the table; returns false if it cannot be read.
bool LoadSystemPropertiesFile(const std::string& path);

// Every property, for checks on what a program set.
std::map<std::string, std::string> SystemProperties();

}  // namespace platform_testing

#endif  // PLATFORM_SYS_SYSTEM_PROPERTIES_TESTING_H_
