// Device nodes of the phone, simulated on this host.
//
// The factory test programs open their device nodes through DeviceOpen and control them
// through DeviceIoctl. A phone path whose host file (see paths.h) holds a device
// description is served by a simulated device; any other path is an ordinary file. The
// descriptions are one keyword line and optional detail lines:
//
//   framebuffer <width> <height> [<buffers>]   a memfd with the screen-info ioctls, pan and
//                                              blank; every pan writes a PNG of the shown
//                                              screen to $FT_ROOT/screens/fb0-NNNN.png
//   input <name>                               an input device; events reach it through
//   abs <code> <min> <max>                     InjectInputEvent (devices_testing.h) and are
//   key <code> ...                             read as whole struct input_event records
//   rel <code> ...
//   pty <slave path>                           a serial port ("/dev/stty_*"): the slave
//                                              end of a pseudo-terminal, set raw, whose
//                                              master a test or a fake modem holds
//   nci                                        an NFC controller node: each packet written
//   reply <packet hex> = <answer hex|none>     is answered (bootloader query, CORE_RESET,
//                                              CORE_INIT have valid defaults); requests are
//                                              recorded as "nci_ioctl_<n>" with their value
//   fm                                         an FM receiver: "seek <freq>", "rssi <value>";
//   layout remotebench                         with this line 8-byte power-up and tune blocks,
//   station <freq> <rssi> ...                  the status request 0xC004F547 and seeks that
//                                              find the listed stations (wrapping round)
//
// Every ioctl is recorded (devices_testing.h); a scripted failure makes the next matching
// call fail with the given errno. All functions are thread-safe.
#ifndef PLATFORM_ANDROID_DEVICES_H_
#define PLATFORM_ANDROID_DEVICES_H_

#include <fcntl.h>
#include <poll.h>

#include <string>

namespace android_platform {

// Opens the phone path `path`; a descriptor, or -1 with errno set.
int DeviceOpen(const std::string& path, int flags, mode_t mode = 0);

// The device's ioctl for a simulated device, the kernel's for any other descriptor.
int DeviceIoctl(int fd, unsigned long request, void* arg);

// Closes a descriptor from DeviceOpen.
int DeviceClose(int fd);

// The kernel's poll over `fds` (descriptors from DeviceOpen or any others). Each call is
// recorded once as "poll" for every simulated device among the polled descriptors (negative
// ones, which poll skips, are skipped), with the time-out as its argument; a scripted
// failure of "poll" fails the call with that errno before anything is polled.
int DevicePoll(pollfd* fds, nfds_t count, int timeout_ms);

}  // namespace android_platform

#endif  // PLATFORM_ANDROID_DEVICES_H_
