// The kernel-module calls of the factory test programs (init_module, delete_module), as a
// seam: on this host they are recorded and never reach the kernel; tests script their
// results. Also the test driver device "/dev/remotebench" (a file whose first line is
// "i2c-test-driver"), which answers I2C read requests from scripted register values:
//
//   i2c-test-driver
//   <bus> <address> <register> <value>     one line per readable register (decimal or 0x..)
//
// Thread-safe.
#ifndef PLATFORM_ANDROID_KERNEL_MODULES_H_
#define PLATFORM_ANDROID_KERNEL_MODULES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace android_platform {

// 0, or -1 with errno set.
int InitModule(const void* image, unsigned long size, const char* params);
int DeleteModule(const char* name, unsigned int flags);

// The I2C read request of the test driver and its block size.
inline constexpr unsigned long kTestDriverI2cRead = 0xC01A4100;
inline constexpr size_t kTestDriverBlockBytes = 26;

}  // namespace android_platform

namespace android_platform_testing {

// "init_module size=<n> params=<p>" and "delete_module <name> flags=0x<f>", in order.
std::vector<std::string> KernelModuleCalls();
// The next init_module calls fail with these errnos, one each (0 succeeds).
void ScriptInitModule(std::vector<int> errnos);
void ScriptDeleteModule(std::vector<int> errnos);
// Every request block the test driver received, as sent.
std::vector<std::array<uint8_t, 26>> TestDriverRequests();
// Forgets the calls, the scripts and the requests.
void ResetKernelModules();

}  // namespace android_platform_testing

#endif  // PLATFORM_ANDROID_KERNEL_MODULES_H_
