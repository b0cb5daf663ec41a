#include "android_platform/at_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "android_platform/devices.h"

namespace {

// The modem answers within this long; real time, since it measures the device, not the test.
constexpr auto kAnswerLimit = std::chrono::seconds(3);

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int sendATCmd(int slot, const char* command, char* answer, int size) {
  if (command == nullptr || answer == nullptr || size <= 0 || slot < 0 || slot > 9) return -1;
  answer[0] = '\0';
  char path[32];
  std::snprintf(path, sizeof(path), "/dev/stty_lte%d", slot);
  int fd = android_platform::DeviceOpen(path, O_RDWR | O_NOCTTY);
  if (fd < 0) return -1;
  int result = -1;
  if (WriteAll(fd, std::string(command) + "\r")) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p = {fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.find("\nOK") != std::string::npos || text.rfind("OK", 0) == 0) {
        result = 0;
        break;
      }
      if (text.find("ERROR") != std::string::npos) break;
    }
    std::snprintf(answer, static_cast<size_t>(size), "%s", text.c_str());
  }
  android_platform::DeviceClose(fd);
  return result;
}
