#include "android_platform/devices.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "adf/adf.h"
#include "android_platform/devices_testing.h"
#include "android_platform/paths.h"
#include "devices_internal.h"

namespace android_platform {
namespace {

using android_platform_testing::DeviceCall;

struct AbsAxis {
  int minimum = 0;
  int maximum = 0;
};

// One simulated device node; its descriptors are recognised by the inode behind them, never
// by their number.
struct Device {
  std::string path;
  enum Kind { kFramebuffer, kInput, kAdfInterface, kDsp, kFm, kNci } kind = kFramebuffer;
  // Framebuffer.
  int memfd = -1;
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  // Input.
  std::string name;
  std::map<int, AbsAxis> abs;
  std::vector<int> keys;
  std::vector<int> rels;
  int inject_fd = -1;  // input: the injecting end; DSP: the peer end of the socket pair
  std::string control;  // input: the host path of its control FIFO, removed with the device
  pid_t owner = 0;      // input: the process that made the FIFO
  // FM receiver: the station a seek finds and the signal strength reported.
  int fm_station = 0;
  int fm_rssi = 0;
  // FM receiver in remotebench's layout ("layout remotebench"): 8-byte power-up and tune
  // blocks (32-bit 0, 32-bit frequency), the status request, and the stations a seek finds
  // ("station <frequency> <rssi>" lines; a seek past the last wraps to the first).
  bool fm_wide_blocks = false;
  std::vector<std::pair<int, int>> fm_stations;
  int fm_frequency = 0;
};

using InodeKey = std::pair<dev_t, ino_t>;

struct Registry {
  std::mutex mu;
  std::map<InodeKey, std::shared_ptr<Device>> by_inode;
  std::vector<DeviceCall> calls;
  std::vector<android_platform_testing::DeviceBlock> blocks;
  std::map<std::string, int> failures;
  std::vector<std::string> dumps;
  int dump_counter = 0;
  int adf_count = 0;
  int adf_width = 0;
  int adf_height = 0;
  // The gates of HoldDeviceOpen: the held phone paths, and how many opens wait at each.
  std::set<std::string> held_opens;
  std::map<std::string, int> waiting_opens;
  std::condition_variable gate_changed;
};

Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

bool KeyOf(int fd, InodeKey* key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

// Records the call; returns the scripted errno, or 0. Called with the mutex held.
int RecordLocked(Registry& reg, const std::string& device, const std::string& call,
                 long argument) {
  reg.calls.push_back({device, call, argument});
  auto it = reg.failures.find(call);
  if (it == reg.failures.end()) return 0;
  int error_number = it->second;
  reg.failures.erase(it);
  return error_number;
}

std::string NextDumpLocked(Registry& reg, const char* prefix) {
  std::string dir = Root() + "/screens";
  mkdir(dir.c_str(), 0755);
  char name[64];
  snprintf(name, sizeof(name), "/%s-%04d.png", prefix, reg.dump_counter++);
  reg.dumps.push_back(dir + name);
  return reg.dumps.back();
}

void DumpFramebufferLocked(Registry& reg, const Device& fb) {
  size_t size = static_cast<size_t>(fb.fix.smem_len);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fb.memfd, 0);
  if (map == MAP_FAILED) return;
  const uint8_t* shown =
      static_cast<const uint8_t*>(map) + static_cast<size_t>(fb.var.yoffset) * fb.fix.line_length;
  android_platform_testing::WritePng(NextDumpLocked(reg, "fb0"), shown,
                                     static_cast<int>(fb.var.xres),
                                     static_cast<int>(fb.var.yres),
                                     static_cast<int>(fb.fix.line_length));
  munmap(map, size);
}

int OpenFramebuffer(Registry& reg, const std::string& path, std::istringstream& spec) {
  int width = 0, height = 0, buffers = 2;
  spec >> width >> height;
  if (!(spec >> buffers)) buffers = 2;
  if (width <= 0 || height <= 0 || buffers < 1 || buffers > 2) {
    errno = EINVAL;
    return -1;
  }
  auto fb = std::make_shared<Device>();
  fb->path = path;
  fb->kind = Device::kFramebuffer;
  fb->memfd = memfd_create("fb0", MFD_CLOEXEC);
  if (fb->memfd < 0) return -1;
  fb->fix.line_length = static_cast<uint32_t>(width) * 4;
  fb->fix.smem_len = fb->fix.line_length * static_cast<uint32_t>(height * buffers);
  snprintf(fb->fix.id, sizeof(fb->fix.id), "simfb");
  if (ftruncate(fb->memfd, fb->fix.smem_len) != 0) {
    close(fb->memfd);
    return -1;
  }
  fb->var.xres = fb->var.xres_virtual = static_cast<uint32_t>(width);
  fb->var.yres = static_cast<uint32_t>(height);
  fb->var.yres_virtual = static_cast<uint32_t>(height * buffers);
  fb->var.bits_per_pixel = 32;
  fb->var.red = {0, 8, 0};
  fb->var.green = {8, 8, 0};
  fb->var.blue = {16, 8, 0};
  int fd = dup(fb->memfd);
  InodeKey key;
  if (fd < 0 || !KeyOf(fd, &key)) return -1;
  reg.by_inode[key] = fb;
  return fd;
}

constexpr int kMaxControlFifos = 64;

// The host path that the control FIFOs of the device at phone path `path` are named after:
// under $FT_ROOT/.input_control, outside the phone's directories, so a program that lists
// /dev/input finds only the devices and never opens another descriptor's FIFO as a file.
std::string ControlBase(const std::string& path) {
  return Root() + "/.input_control" + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

std::string ControlFifoName(const std::string& base, int n) {
  return n == 0 ? base + ".control" : base + ".control" + std::to_string(n);
}

// Makes the directories above `file`.
void MakeParentDirectories(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    mkdir(file.substr(0, slash).c_str(), 0755);
  }
}

// True when `fifo` is a FIFO that no process holds open any more: one whose program was
// killed before it could close its device. Every holder keeps a shared lock on its end.
bool IsAbandonedFifo(const std::string& fifo) {
  struct stat st;
  if (lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool abandoned = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return abandoned;
}

// Makes and opens the first free control FIFO named after `base` for the device described in
// the host file `description`, after removing the ones that programs killed in this root left
// behind: `*read_fd` for the program, `*inject_fd` for injecting (both read-write, so the program never reads an end of
// file, and a write after the program closed its end neither raises SIGPIPE nor blocks).
// The device description's own file is locked meanwhile, so openers in several processes
// neither take one name twice nor remove a FIFO another has just made; the FIFO's holder
// keeps a shared lock on it from then on. False with errno set when none could be made.
bool OpenControlFifo(const std::string& description, const std::string& base,
                     std::string* control, int* read_fd, int* inject_fd) {
  int lock = open(description.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock < 0) return false;
  flock(lock, LOCK_EX);
  MakeParentDirectories(base);
  for (int n = 0; n <= kMaxControlFifos; ++n) {
    std::string candidate = ControlFifoName(base, n);
    if (IsAbandonedFifo(candidate)) unlink(candidate.c_str());
  }
  control->clear();
  errno = EMFILE;
  for (int n = 0; n <= kMaxControlFifos && control->empty(); ++n) {
    std::string candidate = ControlFifoName(base, n);
    if (mkfifo(candidate.c_str(), 0600) == 0) *control = candidate;
    else if (errno != EEXIST) break;
  }
  bool opened = false;
  if (!control->empty()) {
    *read_fd = open(control->c_str(), O_RDWR | O_CLOEXEC);
    *inject_fd = *read_fd < 0 ? -1 : open(control->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    opened = *inject_fd >= 0 && flock(*inject_fd, LOCK_SH) == 0;
    if (!opened) {
      if (*inject_fd >= 0) close(*inject_fd);
      if (*read_fd >= 0) close(*read_fd);
      unlink(control->c_str());
    }
  }
  const int error_number = errno;
  close(lock);  // releases the lock
  errno = error_number;
  return opened;
}

// Closes an input device's injecting end and removes its control FIFO. Called with the
// registry's mutex held.
void ReleaseInputLocked(Device& dev) {
  if (dev.inject_fd >= 0) close(dev.inject_fd);
  dev.inject_fd = -1;
  if (!dev.control.empty()) unlink(dev.control.c_str());
  dev.control.clear();
}

// A program that ends without closing its devices removes their FIFOs as it exits. (One that
// is killed cannot; the next opener in its root removes them.)
void RemoveControlFifosAtExit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  atexit([] {
    Registry& reg = Reg();
    // A thread stopped while holding the mutex must not hang the exit.
    std::unique_lock<std::mutex> lock(reg.mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // A forked child that exits leaves its parent's FIFOs alone.
    for (auto& entry : reg.by_inode) {
      Device& dev = *entry.second;
      if (dev.kind == Device::kInput && dev.owner == getpid()) ReleaseInputLocked(dev);
    }
  });
}

int OpenInput(Registry& reg, const std::string& path, const std::string& name,
              std::istream& spec) {
  auto dev = std::make_shared<Device>();
  dev->path = path;
  dev->kind = Device::kInput;
  dev->name = name;
  std::string line;
  while (std::getline(spec, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    int code = 0;
    if (word == "abs") {
      AbsAxis axis;
      words >> code >> axis.minimum >> axis.maximum;
      dev->abs[code] = axis;
    } else if (word == "key") {
      while (words >> code) dev->keys.push_back(code);
    } else if (word == "rel") {
      while (words >> code) dev->rels.push_back(code);
    }
  }
  // The descriptor the program reads is a FIFO of its own, ".input_control/<device>.control"
  // (then ".control1", ...) under $FT_ROOT, so this process and any other can queue events on
  // it: each record is
  // one write of sizeof(input_event) bytes, below PIPE_BUF and so never split.
  std::string control;
  int fd = -1;
  if (!OpenControlFifo(MapPath(path), ControlBase(path), &control, &fd, &dev->inject_fd)) return -1;
  InodeKey key;
  if (!KeyOf(fd, &key)) {
    close(dev->inject_fd);
    close(fd);
    unlink(control.c_str());
    return -1;
  }
  dev->control = control;
  dev->owner = getpid();
  reg.by_inode[key] = dev;
  RemoveControlFifosAtExit();
  return fd;
}

std::shared_ptr<Device> FindLocked(Registry& reg, int fd) {
  InodeKey key;
  if (!KeyOf(fd, &key)) return nullptr;
  auto it = reg.by_inode.find(key);
  return it == reg.by_inode.end() ? nullptr : it->second;
}

void SetBit(void* bits, size_t size, int bit) {
  if (bit < 0 || static_cast<size_t>(bit / 8) >= size) return;
  static_cast<uint8_t*>(bits)[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

int InputIoctlLocked(Registry& reg, Device& dev, unsigned long request, void* arg) {
  unsigned type = _IOC_TYPE(request);
  unsigned nr = _IOC_NR(request);
  size_t size = _IOC_SIZE(request);
  if (type != 'E') {
    errno = ENOTTY;
    return -1;
  }
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    int error_number = RecordLocked(reg, dev.path, "EVIOCGNAME", 0);
    if (error_number != 0) return errno = error_number, -1;
    if (size == 0) return 0;
    size_t n = std::min(size - 1, dev.name.size());
    memcpy(arg, dev.name.data(), n);
    static_cast<char*>(arg)[n] = '\0';
    return static_cast<int>(n + 1);
  }
  if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(0)) + ABS_CNT &&
      size == sizeof(input_absinfo)) {
    int code = static_cast<int>(nr - _IOC_NR(EVIOCGABS(0)));
    int error_number = RecordLocked(reg, dev.path, "EVIOCGABS", code);
    if (error_number != 0) return errno = error_number, -1;
    auto it = dev.abs.find(code);
    if (it == dev.abs.end()) return errno = EINVAL, -1;
    input_absinfo info{};
    info.minimum = it->second.minimum;
    info.maximum = it->second.maximum;
    memcpy(arg, &info, sizeof(info));
    return 0;
  }
  if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(0, 0)) + EV_MAX) {
    int ev = static_cast<int>(nr - _IOC_NR(EVIOCGBIT(0, 0)));
    int error_number = RecordLocked(reg, dev.path, "EVIOCGBIT", ev);
    if (error_number != 0) return errno = error_number, -1;
    memset(arg, 0, size);
    if (ev == 0) {
      if (!dev.keys.empty()) SetBit(arg, size, EV_KEY);
      if (!dev.rels.empty()) SetBit(arg, size, EV_REL);
      if (!dev.abs.empty()) SetBit(arg, size, EV_ABS);
    } else if (ev == EV_KEY) {
      for (int code : dev.keys) SetBit(arg, size, code);
    } else if (ev == EV_REL) {
      for (int code : dev.rels) SetBit(arg, size, code);
    } else if (ev == EV_ABS) {
      for (const auto& axis : dev.abs) SetBit(arg, size, axis.first);
    }
    return static_cast<int>(size);
  }
  errno = ENOTTY;
  return -1;
}

int FramebufferIoctlLocked(Registry& reg, Device& fb, unsigned long request, void* arg) {
  switch (request) {
    case FBIOGET_FSCREENINFO: {
      int error_number = RecordLocked(reg, fb.path, "FBIOGET_FSCREENINFO", 0);
      if (error_number != 0) return errno = error_number, -1;
      memcpy(arg, &fb.fix, sizeof(fb.fix));
      return 0;
    }
    case FBIOGET_VSCREENINFO: {
      int error_number = RecordLocked(reg, fb.path, "FBIOGET_VSCREENINFO", 0);
      if (error_number != 0) return errno = error_number, -1;
      memcpy(arg, &fb.var, sizeof(fb.var));
      return 0;
    }
    case FBIOPUT_VSCREENINFO:
    case FBIOPAN_DISPLAY: {
      const auto* wanted = static_cast<const fb_var_screeninfo*>(arg);
      const char* call = request == FBIOPAN_DISPLAY ? "FBIOPAN_DISPLAY" : "FBIOPUT_VSCREENINFO";
      int error_number = RecordLocked(reg, fb.path, call, static_cast<long>(wanted->yoffset));
      if (error_number != 0) return errno = error_number, -1;
      if (wanted->yoffset + fb.var.yres > fb.var.yres_virtual || wanted->bits_per_pixel != 32) {
        errno = EINVAL;
        return -1;
      }
      fb.var.yoffset = wanted->yoffset;
      DumpFramebufferLocked(reg, fb);
      return 0;
    }
    case FBIOBLANK: {
      int error_number = RecordLocked(reg, fb.path, "FBIOBLANK",
                                      static_cast<long>(reinterpret_cast<intptr_t>(arg)));
      if (error_number != 0) return errno = error_number, -1;
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

}  // namespace

// The answers of the FM receiver in remotebench's layout, from its station list.
static int FmStationRequest(Device& dev, unsigned long request, uint8_t* block) {
  auto rssi_here = [&dev] {
    for (const auto& [frequency, rssi] : dev.fm_stations) {
      if (frequency == dev.fm_frequency) return rssi;
    }
    return dev.fm_rssi;
  };
  int32_t value = 0;
  switch (request) {
    case 0xc004f500:
    case 0xc004f502:
      memcpy(&value, block + 4, sizeof(value));
      dev.fm_frequency = value;
      break;
    case 0xc004f503: {
      uint16_t start = 0;
      memcpy(&start, block + 6, sizeof(start));
      uint16_t found = start;
      if (!dev.fm_stations.empty()) {
        found = static_cast<uint16_t>(dev.fm_stations.front().first);
        for (const auto& station : dev.fm_stations) {
          if (station.first >= start) {
            found = static_cast<uint16_t>(station.first);
            break;
          }
        }
      }
      memcpy(block + 6, &found, sizeof(found));
      dev.fm_frequency = found;
      break;
    }
    case 0xc004f507:
      value = rssi_here();
      memcpy(block, &value, sizeof(value));
      break;
    case 0xc004f547:
      block[0] = 0;
      value = rssi_here();
      memcpy(block + 4, &value, sizeof(value));
      memcpy(block + 8, &dev.fm_frequency, sizeof(dev.fm_frequency));
      break;
  }
  return 0;
}

// The FM receiver's requests, each recorded under its name with its parameter block.
int FmIoctlLocked(Registry& reg, Device& dev, unsigned long request, void* arg) {
  struct FmRequest {
    unsigned long number;
    const char* name;
    size_t block;
  };
  static const FmRequest kRequests[] = {{0xc004f500, "FM_POWERUP", 6},  {0xc004f501, "FM_POWERDOWN", 4},
                                        {0xc004f502, "FM_TUNE", 6},     {0xc004f503, "FM_SEEK", 8},
                                        {0xc004f507, "FM_GETRSSI", 4},  {0xc004f547, "FM_GETSTATUS", 12}};
  for (const FmRequest& r : kRequests) {
    if (r.number != request) continue;
    if (arg == nullptr) return errno = EFAULT, -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(arg);
    const bool wide = dev.fm_wide_blocks && (request == 0xc004f500 || request == 0xc004f502);
    reg.blocks.push_back({r.name, std::vector<uint8_t>(bytes, bytes + (wide ? 8 : r.block))});
    int error_number = RecordLocked(reg, dev.path, r.name, 0);
    if (error_number != 0) return errno = error_number, -1;
    if (dev.fm_wide_blocks) return FmStationRequest(dev, request, static_cast<uint8_t*>(arg));
    if (request == 0xc004f503) {
      uint16_t station = static_cast<uint16_t>(dev.fm_station);
      memcpy(static_cast<uint8_t*>(arg) + 6, &station, sizeof(station));
    } else if (request == 0xc004f507) {
      int32_t rssi = dev.fm_rssi;
      memcpy(arg, &rssi, sizeof(rssi));
    }
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

int DeviceOpen(const std::string& path, int flags, mode_t mode) {
  std::string host = MapPath(path);
  Registry& reg = Reg();
  {
    std::unique_lock<std::mutex> lock(reg.mu);
    if (reg.held_opens.count(path) > 0) {
      ++reg.waiting_opens[path];
      reg.gate_changed.wait(lock, [&] { return reg.held_opens.count(path) == 0; });
      --reg.waiting_opens[path];
    }
  }
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    // An injection FIFO of a simulated input device, met by a walk of its directory: it is
    // never a device itself, and opening or reading it must not wait for a writer.
    return open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  }
  std::ifstream in(host);
  std::string first;
  if (in && std::getline(in, first)) {
    std::istringstream words(first);
    std::string keyword;
    words >> keyword;
    if (keyword == "pty") {
      // A serial port: the slave end of a pseudo-terminal whose master a peer holds.
      std::string slave;
      words >> slave;
      {
        std::lock_guard<std::mutex> lock(reg.mu);
        int error_number = RecordLocked(reg, path, "open", 0);
        if (error_number != 0) return errno = error_number, -1;
      }
      int fd = open(slave.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
      if (fd >= 0) {
        termios raw;
        if (tcgetattr(fd, &raw) == 0) {
          cfmakeraw(&raw);
          tcsetattr(fd, TCSANOW, &raw);
        }
      }
      return fd;
    }
    if (keyword == "dsp") {
      // A byte-stream device: the program's end of a socket pair whose other end the test
      // reads (what the program wrote) and writes (what the device reports).
      std::lock_guard<std::mutex> lock(reg.mu);
      int error_number = RecordLocked(reg, path, "open", 0);
      if (error_number != 0) return errno = error_number, -1;
      int ends[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
      auto dev = std::make_shared<Device>();
      dev->path = path;
      dev->kind = Device::kDsp;
      dev->inject_fd = ends[1];
      InodeKey key;
      if (KeyOf(ends[0], &key)) reg.by_inode[key] = dev;
      return ends[0];
    }
    if (keyword == "fm") {
      // An FM receiver: "seek <tenths of MHz>" and "rssi <value>" lines say what it finds.
      std::lock_guard<std::mutex> lock(reg.mu);
      int error_number = RecordLocked(reg, path, "open", 0);
      if (error_number != 0) return errno = error_number, -1;
      auto dev = std::make_shared<Device>();
      dev->path = path;
      dev->kind = Device::kFm;
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "seek") words >> dev->fm_station;
        if (word == "rssi") words >> dev->fm_rssi;
        if (word == "layout") {
          words >> word;
          dev->fm_wide_blocks = word == "remotebench";
        }
        if (word == "station") {
          std::pair<int, int> station;
          words >> station.first >> station.second;
          dev->fm_stations.push_back(station);
        }
      }
      int fd = memfd_create("fm", MFD_CLOEXEC);
      InodeKey key;
      if (fd >= 0 && KeyOf(fd, &key)) reg.by_inode[key] = dev;
      return fd;
    }
    if (keyword == "nci") {
      // An NFC controller: its requests are recorded, its packets answered (nci_device.cc).
      std::lock_guard<std::mutex> lock(reg.mu);
      int error_number = RecordLocked(reg, path, "open", 0);
      if (error_number != 0) return errno = error_number, -1;
      int fd = internal::OpenNciResponder(in);
      auto dev = std::make_shared<Device>();
      dev->path = path;
      dev->kind = Device::kNci;
      InodeKey key;
      if (fd >= 0 && KeyOf(fd, &key)) reg.by_inode[key] = dev;
      return fd;
    }
    if (keyword == "framebuffer" || keyword == "input") {
      std::lock_guard<std::mutex> lock(reg.mu);
      int error_number = RecordLocked(reg, path, "open", 0);
      if (error_number != 0) return errno = error_number, -1;
      if (keyword == "framebuffer") return OpenFramebuffer(reg, path, words);
      std::string name;
      std::getline(words >> std::ws, name);
      return OpenInput(reg, path, name, in);
    }
  }
  return open(host.c_str(), flags | O_CLOEXEC, mode);
}

int DeviceIoctl(int fd, unsigned long request, void* arg) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  std::shared_ptr<Device> dev = FindLocked(reg, fd);
  int test_driver_result = 0;
  if (dev == nullptr && internal::ServeTestDriverIoctl(fd, request, arg, &test_driver_result)) {
    return test_driver_result;
  }
  if (dev == nullptr) return ioctl(fd, request, arg);
  if (dev->kind == Device::kFramebuffer) return FramebufferIoctlLocked(reg, *dev, request, arg);
  if (dev->kind == Device::kInput) return InputIoctlLocked(reg, *dev, request, arg);
  if (dev->kind == Device::kFm) return FmIoctlLocked(reg, *dev, request, arg);
  if (dev->kind == Device::kNci) {
    // Requests _IOW('e', n, int), recorded as "nci_ioctl_<n>" with their integer argument.
    int error_number = RecordLocked(reg, dev->path, "nci_ioctl_" + std::to_string(_IOC_NR(request)),
                                    static_cast<long>(reinterpret_cast<intptr_t>(arg)));
    if (error_number != 0) return errno = error_number, -1;
    return 0;
  }
  if (dev->kind == Device::kDsp) {
    int error_number = RecordLocked(reg, dev->path, "ioctl", static_cast<int>(request));
    if (error_number != 0) return errno = error_number, -1;
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

int DevicePoll(pollfd* fds, nfds_t count, int timeout_ms) {
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    int error_number = 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd < 0) continue;
      std::shared_ptr<Device> dev = FindLocked(reg, fds[i].fd);
      if (dev == nullptr) continue;
      const int failure = RecordLocked(reg, dev->path, "poll", timeout_ms);
      if (error_number == 0) error_number = failure;
    }
    if (error_number != 0) return errno = error_number, -1;
  }
  return poll(fds, count, timeout_ms);
}

int DeviceClose(int fd) {
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    InodeKey key;
    auto it = KeyOf(fd, &key) ? reg.by_inode.find(key) : reg.by_inode.end();
    if (it != reg.by_inode.end() && it->second->kind == Device::kInput) {
      ReleaseInputLocked(*it->second);
      reg.by_inode.erase(it);
    }
  }
  return close(fd);
}

}  // namespace android_platform

namespace android_platform_testing {

using android_platform::Reg;
using android_platform::Registry;

std::vector<DeviceBlock> DeviceBlocks() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  return reg.blocks;
}

int DevicePeer(const std::string& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  int peer = -1;
  for (const auto& entry : reg.by_inode) {
    if (entry.second->kind == android_platform::Device::kDsp && entry.second->path == path) {
      peer = entry.second->inject_fd;
    }
  }
  return peer;
}

std::vector<DeviceCall> DeviceCalls() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  return reg.calls;
}

void ClearDeviceCalls() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.calls.clear();
}

void FailNextDeviceCall(const std::string& call, int error_number) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.failures[call] = error_number;
}

bool InjectInputEvent(const std::string& path, uint16_t type, uint16_t code, int32_t value) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  bool sent = false;
  for (auto& entry : reg.by_inode) {
    auto& dev = *entry.second;
    if (dev.kind != android_platform::Device::kInput || dev.path != path) continue;
    if (write(dev.inject_fd, &event, sizeof(event)) == sizeof(event)) sent = true;
  }
  return sent;
}

bool FailInputDevice(const std::string& path, InputFailure how) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  // The program's descriptors of the device: every one of this process on the device's
  // FIFO but the injecting end.
  std::vector<std::pair<int, android_platform::InodeKey>> program_fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long number = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == dirfd(dir)) continue;
    const int fd = static_cast<int>(number);
    android_platform::InodeKey key;
    if (!android_platform::KeyOf(fd, &key)) continue;
    auto it = reg.by_inode.find(key);
    if (it == reg.by_inode.end()) continue;
    const android_platform::Device& dev = *it->second;
    if (dev.kind != android_platform::Device::kInput || dev.path != path || fd == dev.inject_fd) continue;
    program_fds.emplace_back(fd, key);
  }
  closedir(dir);
  for (const auto& [fd, key] : program_fds) {
    // One end of a pair whose other end is closed: a pipe's read end reports a hang-up, its
    // write end (which the program polls for input) an error, and a stream socket reads as
    // ended.
    int ends[2];
    const int made = how == InputFailure::kEnded
                         ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                         : pipe2(ends, O_CLOEXEC);
    if (made != 0) return false;
    const int kept = how == InputFailure::kError ? ends[1] : ends[0];
    close(how == InputFailure::kError ? ends[0] : ends[1]);
    const bool replaced = dup3(kept, fd, O_CLOEXEC) == fd;
    close(kept);
    android_platform::InodeKey broken;
    if (!replaced || !android_platform::KeyOf(fd, &broken)) return false;
    auto node = reg.by_inode.extract(key);
    android_platform::ReleaseInputLocked(*node.mapped());
    node.key() = broken;
    reg.by_inode.insert(std::move(node));
  }
  return !program_fds.empty();
}

bool SendInputEvent(const std::string& path, uint16_t type, uint16_t code, int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  const std::string base = android_platform::ControlBase(path);
  bool sent = false;
  // Every name is tried: closing a device removes its FIFO, so the open ones need not be
  // the first.
  for (int n = 0; n <= android_platform::kMaxControlFifos; ++n) {
    std::string control = android_platform::ControlFifoName(base, n);
    // Non-blocking: a FIFO that no process holds any more refuses the open (ENXIO).
    int fd = open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (write(fd, &event, sizeof(event)) == sizeof(event)) sent = true;
    close(fd);
  }
  return sent;
}

std::vector<std::string> ScreenDumps() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  return reg.dumps;
}

void ResetDevices() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (auto& entry : reg.by_inode) {
    if (entry.second->memfd >= 0) close(entry.second->memfd);
    if (entry.second->kind == android_platform::Device::kInput) {
      android_platform::ReleaseInputLocked(*entry.second);
    }
    if (entry.second->inject_fd >= 0) close(entry.second->inject_fd);
    entry.second->memfd = entry.second->inject_fd = -1;
  }
  reg.by_inode.clear();
  reg.calls.clear();
  reg.blocks.clear();
  reg.failures.clear();
  reg.dumps.clear();
  reg.dump_counter = 0;
  reg.adf_count = 0;
  reg.held_opens.clear();
  reg.gate_changed.notify_all();
}

void HoldDeviceOpen(const std::string& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.held_opens.insert(path);
}

int HeldDeviceOpens(const std::string& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.waiting_opens.find(path);
  return it != reg.waiting_opens.end() ? it->second : 0;
}

void ReleaseDeviceOpen(const std::string& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.held_opens.erase(path);
  reg.gate_changed.notify_all();
}

void SetAdfDevices(int count, int width, int height) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.adf_count = count;
  reg.adf_width = width;
  reg.adf_height = height;
}

bool WritePng(const std::string& file, const uint8_t* pixels, int width, int height,
              int stride) {
  // Written under a temporary name and renamed, so a reader in another process sees either
  // no file or the whole image.
  const std::string partial = file + ".partial";
  FILE* out = fopen(partial.c_str(), "wbe");
  if (out == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  volatile bool ok = false;  // read after setjmp returns
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
      for (int x = 0; x < width; ++x) memcpy(&row[static_cast<size_t>(x) * 3], src + x * 4, 3);
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  bool written = fclose(out) == 0 && ok;
  if (written) written = rename(partial.c_str(), file.c_str()) == 0;
  if (!written) unlink(partial.c_str());
  return written;
}

bool ReadPng(const std::string& file, int* width, int* height, std::vector<uint8_t>* rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

}  // namespace android_platform_testing

namespace android_platform {
namespace internal {

AdfState LockedAdf() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  return {reg.adf_count, reg.adf_width, reg.adf_height};
}

int RecordAdfCall(const std::string& call, long argument) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  return RecordLocked(reg, "adf", call, argument);
}

std::string NextAdfDump() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mu);
  return NextDumpLocked(reg, "adf");
}

}  // namespace internal
}  // namespace android_platform
