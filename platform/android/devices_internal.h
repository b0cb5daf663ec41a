// Shared between the simulated devices and the simulated ADF library; not for callers.
#ifndef PLATFORM_ANDROID_DEVICES_INTERNAL_H_
#define PLATFORM_ANDROID_DEVICES_INTERNAL_H_

#include <istream>
#include <string>

namespace android_platform {
namespace internal {

struct AdfState {
  int count;
  int width;
  int height;
};

// A copy of the ADF settings.
AdfState LockedAdf();

// Records an ADF call; the scripted errno for it, or 0.
int RecordAdfCall(const std::string& call, long argument);

// The host path of the next ADF screen dump.
std::string NextAdfDump();

// The program's end of a simulated NFC controller node, whose far end answers packets as
// the description's "reply <packet> = <answer>" lines (and the defaults) say; -1 on error.
int OpenNciResponder(std::istream& details);

// The test driver's ioctl (kernel_modules.h) when `fd` is that driver: sets `result` and
// errno and returns true; false for any other descriptor.
bool ServeTestDriverIoctl(int fd, unsigned long request, void* arg, int* result);

}  // namespace internal
}  // namespace android_platform

#endif  // PLATFORM_ANDROID_DEVICES_INTERNAL_H_
