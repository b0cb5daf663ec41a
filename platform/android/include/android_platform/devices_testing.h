// Test access to the simulated devices: injected input, recorded calls, scripted failures
// and the screen dumps. Callable from any thread.
#ifndef PLATFORM_ANDROID_DEVICES_TESTING_H_
#define PLATFORM_ANDROID_DEVICES_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace android_platform_testing {

// One recorded device call: the device's phone path, the call ("open", "FBIOPAN_DISPLAY",
// "FBIOBLANK", "EVIOCGABS", "adf_post", ...) and its integer argument (y offset, blank
// mode, axis code), or 0.
struct DeviceCall {
  std::string device;
  std::string call;
  long argument;
};

std::vector<DeviceCall> DeviceCalls();

// The parameter block of a device request of the FM receiver ("fm" description, with
// "seek <tenths of MHz>" and "rssi <value>" lines), as the program passed it. The request
// names (FM_POWERUP, FM_POWERDOWN, FM_TUNE, FM_SEEK, FM_GETRSSI) are also the call names of
// DeviceCalls and FailNextDeviceCall.
struct DeviceBlock {
  std::string request;
  std::vector<uint8_t> bytes;
};
std::vector<DeviceBlock> DeviceBlocks();
// The test's end of the open byte-stream ("dsp <name>") device at `path`, or -1: reading it
// gives what the program wrote, writing it what the device reports. Device requests on the
// program's end are recorded as "ioctl" calls with the request number.
int DevicePeer(const std::string& path);
void ClearDeviceCalls();

// The next call named `call` (any device) fails with `error_number`.
void FailNextDeviceCall(const std::string& call, int error_number);

// A gate on the opens of the phone path `path`, so a test can stop a thread of the program
// in the middle of opening its devices: from HoldDeviceOpen on, every DeviceOpen of `path`
// waits, before it opens or records anything, until ReleaseDeviceOpen(path) or ResetDevices;
// HeldDeviceOpens tells how many wait now.
void HoldDeviceOpen(const std::string& path);
int HeldDeviceOpens(const std::string& path);
void ReleaseDeviceOpen(const std::string& path);

// Queues one event on every open descriptor of the input device `path`. False when none is
// open.
bool InjectInputEvent(const std::string& path, uint16_t type, uint16_t code, int32_t value);

// Queues one event on every open descriptor of the input device `path` from any process
// that shares $FT_ROOT: through the device's control FIFOs "$FT_ROOT/.input_control/<device>.control",
// ".control1", ... (outside the phone's directories; each is removed when its descriptor is closed).
// False when no descriptor is open.
bool SendInputEvent(const std::string& path, uint16_t type, uint16_t code, int32_t value);

// How FailInputDevice breaks an input device, as the kernel reports a device that is gone.
enum class InputFailure {
  kHangUp,  // poll reports POLLHUP and never POLLIN; a read gives end of file
  kError,   // poll reports POLLERR and never POLLIN; a read fails
  kEnded,   // poll reports POLLIN and POLLHUP; a read gives end of file
};

// Breaks, for good, every descriptor of the input device `path` that this process opened:
// each is replaced under its number by one that fails as `how` says. Events queued on it are
// lost and none reaches it any more; it stays the device's for DeviceClose and DeviceCalls.
// False when none is open in this process.
bool FailInputDevice(const std::string& path, InputFailure how);

// Writes the given RGBX pixels (row bytes `stride`) as an 8-bit RGB PNG; false on error.
bool WritePng(const std::string& file, const uint8_t* pixels, int width, int height,
              int stride);

// Reads a PNG written by WritePng into RGB bytes; false on error.
bool ReadPng(const std::string& file, int* width, int* height, std::vector<uint8_t>* rgb);

// Host paths of the screen dumps written so far, oldest first.
std::vector<std::string> ScreenDumps();

// Forgets every simulated device, open descriptor, recorded call and dump counter.
void ResetDevices();

// The simulated ADF: with `count` 0 there is no device; otherwise `count` devices of the
// given mode. A post writes $FT_ROOT/screens/adf-NNNN.png.
void SetAdfDevices(int count, int width, int height);

}  // namespace android_platform_testing

#endif  // PLATFORM_ANDROID_DEVICES_TESTING_H_
