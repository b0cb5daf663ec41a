#include "factory_test/common/input_events.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "factory_test/common/directory_listing.h"
#include "factory_test/common/factory_log.h"

namespace {

constexpr int kMaxDevices = 16;

struct InputState {
  // The devices, then the wake-up descriptor. A device that can deliver no more events has
  // a negative descriptor here, which poll skips; it stays open (in `devices`) until ev_exit.
  pollfd fds[kMaxDevices + 1];
  int devices[kMaxDevices];
  std::string paths[kMaxDevices];
  int count = 0;
  int wake_fd = -1;
};

InputState& Input() {
  static InputState state;
  return state;
}

// Why the device at `revents` can deliver no more events, or null. A device reports a
// hang-up or an error at once on every poll; one without input would keep poll from ever
// waiting.
const char* GoneWithoutInput(short revents) {
  if (revents & POLLIN) return nullptr;
  if (revents & POLLHUP) return "hung up";
  if (revents & POLLERR) return "reported an error";
  if (revents & POLLNVAL) return "is no longer open";
  return nullptr;
}

}  // namespace

int ev_init() {
  InputState& in = Input();
  ev_exit();
  in.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // In number order the same devices are opened, and polled first, on every phone.
  std::vector<std::string> names;
  factory_common::ListInNumberOrder(android_platform::MapPath("/dev/input"), &names);
  for (const std::string& name : names) {
    if (name.compare(0, 5, "event") != 0) continue;
    if (in.count >= kMaxDevices) break;
    const std::string path = "/dev/input/" + name;
    int fd = android_platform::DeviceOpen(path, O_RDONLY);
    if (fd < 0) continue;
    in.fds[in.count].fd = fd;
    in.fds[in.count].events = POLLIN;
    in.devices[in.count] = fd;
    in.paths[in.count] = path;
    ++in.count;
  }
  return 0;
}

void ev_exit() {
  InputState& in = Input();
  for (int i = 0; i < in.count; ++i) android_platform::DeviceClose(in.devices[i]);
  in.count = 0;
  if (in.wake_fd >= 0) close(in.wake_fd);
  in.wake_fd = -1;
}

void ev_wake() {
  InputState& in = Input();
  if (in.wake_fd >= 0) {
    uint64_t one = 1;
    ssize_t n = write(in.wake_fd, &one, sizeof(one));
    (void)n;
  }
}

int ev_count() { return Input().count; }

int ev_get(struct input_event* event, int dont_wait) {
  InputState& in = Input();
  for (;;) {
    int live = 0;
    for (int i = 0; i < in.count; ++i) live += in.fds[i].fd >= 0 ? 1 : 0;
    int n = in.count;
    if (in.wake_fd >= 0) {
      in.fds[n].fd = in.wake_fd;
      in.fds[n].events = POLLIN;
      ++n;
    }
    if (live == 0 && in.wake_fd < 0) return -1;
    int ready = android_platform::DevicePoll(in.fds, static_cast<nfds_t>(n), dont_wait ? 0 : -1);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) {
      // Devices that are gone leave the poll set first, whichever device has input.
      for (int i = 0; i < in.count; ++i) {
        if (in.fds[i].fd < 0) continue;
        const char* gone = GoneWithoutInput(in.fds[i].revents);
        if (gone == nullptr) continue;
        LOGE("%s: %s %s, no longer polled\n", in.paths[i].c_str(), gone);
        in.fds[i].fd = -1;
      }
      if (in.wake_fd >= 0 && (in.fds[in.count].revents & POLLIN)) return -1;
      for (int i = 0; i < in.count; ++i) {
        if (in.fds[i].fd < 0 || !(in.fds[i].revents & POLLIN)) continue;
        ssize_t got = read(in.fds[i].fd, event, sizeof(*event));
        if (got == static_cast<ssize_t>(sizeof(*event))) return in.devices[i];
        // The end of the device's data, or a read that fails for good, would show as input
        // on every poll from now on.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          LOGE("%s: %s %s, no longer polled\n", in.paths[i].c_str(),
               got == 0 ? "reached its end" : "cannot be read");
          in.fds[i].fd = -1;
        }
      }
    }
    if (dont_wait) return -1;
  }
}
