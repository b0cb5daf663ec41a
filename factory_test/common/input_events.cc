#include "factory_test/common/input_events.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>

#include "android_platform/devices.h"
#include "android_platform/paths.h"

namespace {

constexpr int kMaxDevices = 16;

struct InputState {
  pollfd fds[kMaxDevices + 1];  // the devices, then the wake-up descriptor
  int count = 0;
  int wake_fd = -1;
};

InputState& Input() {
  static InputState state;
  return state;
}

}  // namespace

int ev_init() {
  InputState& in = Input();
  ev_exit();
  in.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  DIR* dir = opendir(android_platform::MapPath("/dev/input").c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, "event", 5) != 0 || in.count >= kMaxDevices) continue;
    int fd = android_platform::DeviceOpen(std::string("/dev/input/") + entry->d_name, O_RDONLY);
    if (fd < 0) continue;
    in.fds[in.count].fd = fd;
    in.fds[in.count].events = POLLIN;
    ++in.count;
  }
  closedir(dir);
  return 0;
}

void ev_exit() {
  InputState& in = Input();
  for (int i = 0; i < in.count; ++i) android_platform::DeviceClose(in.fds[i].fd);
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
    int n = in.count;
    if (in.wake_fd >= 0) {
      in.fds[n].fd = in.wake_fd;
      in.fds[n].events = POLLIN;
      ++n;
    }
    if (n == 0) return -1;
    int ready = poll(in.fds, static_cast<nfds_t>(n), dont_wait ? 0 : -1);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) {
      if (in.wake_fd >= 0 && (in.fds[in.count].revents & POLLIN)) return -1;
      for (int i = 0; i < in.count; ++i) {
        if (!(in.fds[i].revents & POLLIN)) continue;
        ssize_t got = read(in.fds[i].fd, event, sizeof(*event));
        if (got == static_cast<ssize_t>(sizeof(*event))) return in.fds[i].fd;
      }
    }
    if (dont_wait) return -1;
  }
}
