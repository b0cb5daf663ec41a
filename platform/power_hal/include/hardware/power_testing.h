// Test access to the power module stand-in: how it is installed, and every module lookup
// and hint in order. Each event is also appended as one line to the file named by the
// environment variable PLATFORM_POWER_HAL_LOG ("hw_get_module id=power result=0",
// "powerHint hint=3 data=state=1"), so a Java test can read what its process asked for.
// Callable from any thread.
#ifndef PLATFORM_HARDWARE_POWER_TESTING_H_
#define PLATFORM_HARDWARE_POWER_TESTING_H_

#include <string>
#include <vector>

namespace platform_testing {

enum class PowerHalMode {
  kPresent,     // "power" is found and takes hints
  kAbsent,      // hw_get_module("power") fails
  kNoHintEntry  // "power" is found, its hint entry is null
};

// Overrides PLATFORM_POWER_HAL for this process.
void SetPowerHalMode(PowerHalMode mode);

// The event lines described above, without newlines, since the start or the last clear.
std::vector<std::string> PowerHalEvents();
void ClearPowerHalEvents();

}  // namespace platform_testing

#endif  // PLATFORM_HARDWARE_POWER_TESTING_H_
