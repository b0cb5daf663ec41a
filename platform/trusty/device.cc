#include "platform/trusty/include/trusty/device.h"

#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>

#include "platform/fpchip_sim/include/fpchip_sim/fpchip_sim.h"
#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/standin.h"

namespace trusty {
namespace {

constexpr int64_t kDefaultStartNs = 1000000000;
constexpr int64_t kDefaultStepNs = 1000000;

// The scripted result of a notification request, applying a fid rewrite to request 1.
int Scripted(int request, void* arg) {
  std::string text;
  if (!standin::ReadFile(standin::RootPath("notify_script"), &text)) return 0;
  std::istringstream lines(text);
  std::string line;
  int result = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int req = -1;
    std::string what;
    long long value = 0;
    // Malformed lines and those for other requests are skipped. A later result replaces an earlier
    // one: "3 result -5" then "3 result 0" gives 0.
    if (!(words >> req >> what >> value) || req != request) continue;
    if (what == "result") result = static_cast<int>(value);
    if (what == "rewrite" && request == 1) {
      uint32_t fid = static_cast<uint32_t>(value);
      std::memcpy(arg, &fid, sizeof fid);
    }
  }
  return result;
}

// Gives how many bytes of the caller's record are logged; 0 marks an unknown request, which ioctl
// refuses.
uint32_t RecordBytes(int request) {
  switch (request) {
    case 1: return 4;
    case 3: return kEnrolledRecordBytes;
    case 5: return kPaymentRecordBytes;
    case 7: return kRegistrationRecordBytes;
    default: return 0;
  }
}

struct Clock {
  ino_t inode = 0;
  struct timespec mtime {};
  bool loaded = false;
  int64_t now = kDefaultStartNs;
  int64_t step = kDefaultStepNs;
};

}  // namespace

int ioctl(int fd, int request, void* arg) {
  std::string op = "ioctl_" + std::to_string(request);
  if (int code = standin::Enter(op.c_str())) return code;
  if (fd != kPlatformDeviceFd) return ERR_BAD_HANDLE;
  if (arg == nullptr) return ERR_INVALID_ARGS;
  if (request == 0) {
    auto* xfer = static_cast<spi_transfer_record*>(arg);
    return fpchip_sim_transfer(xfer->bus, xfer->tx_buf, xfer->rx_buf, xfer->len);
  }
  uint32_t bytes = RecordBytes(request);
  if (bytes == 0) return ERR_INVALID_ARGS;
  // Logged before the script runs, so the log shows the caller's bytes and not a rewritten fid.
  standin::AppendFile(standin::RootPath("notify.log"),
                      std::to_string(request) + " " + standin::Hex(arg, bytes) + "\n");
  return Scripted(request, arg);
}

int gettime(uint32_t clock_id, uint32_t, int64_t* time_ns) {
  if (int code = standin::Enter("gettime")) return code;
  if (clock_id != 0 || time_ns == nullptr) return ERR_INVALID_ARGS;
  static Clock clock;
  struct stat st {};
  std::string path = standin::RootPath("clock");
  if (::stat(path.c_str(), &st) == 0) {
    // Reloads only when the file's inode or modification time has changed; reloading on every read
    // would undo the steps already taken.
    if (!clock.loaded || st.st_ino != clock.inode || st.st_mtim.tv_nsec != clock.mtime.tv_nsec ||
        st.st_mtim.tv_sec != clock.mtime.tv_sec) {
      std::string text;
      standin::ReadFile(path, &text);
      std::istringstream words(text);
      long long now = kDefaultStartNs, step = kDefaultStepNs;
      // A file holding just "500" sets the time and leaves the default step.
      words >> now >> step;
      clock.now = now;
      clock.step = step;
      clock.inode = st.st_ino;
      clock.mtime = st.st_mtim;
      clock.loaded = true;
    }
  }
  *time_ns = clock.now;
  // With "5000 10" in the file, successive reads give 5000, 5010 and 5020.
  clock.now += clock.step;
  return NO_ERROR;
}

}  // namespace trusty
