// Test access to the system-property stand-in. Callable from any thread.
#ifndef PLATFORM_SYS_SYSTEM_PROPERTIES_TESTING_H_
#define PLATFORM_SYS_SYSTEM_PROPERTIES_TESTING_H_

#include <functional>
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

// Called after every successful __system_property_set with the name and value, outside the
// table's lock (so it may set properties itself); an empty function removes it. For
// simulated services such as a fake init.
using PropertyWatcher = std::function<void(const std::string& name, const std::string& value)>;
void SetPropertyWatcher(PropertyWatcher watcher);

}  // namespace platform_testing

#endif  // PLATFORM_SYS_SYSTEM_PROPERTIES_TESTING_H_
