#include "factory_test/remotebench/program.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "android_platform/at_commands.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "cutils/sockets.h"
#include "factory_test/remotebench/reserved.h"
#include "factory_test/remotebench/rb_log.h"
#include "factory_test/remotebench/services.h"
#include "factory_test/remotebench/version.h"

namespace remotebench {
namespace {

constexpr short kBadEvents = POLLERR | POLLHUP | POLLNVAL;  // 0x38

// What the SIGHUP/SIGABRT handler may touch: descriptors opened before it was installed.
// It only calls write(2) on them.
volatile sig_atomic_t signal_wake_unlock_fd = -1;

void WriteSignalSafe(int fd, const char* text) {
  if (fd < 0) return;
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// `signalProcess`: the debug line and `test_Deinit`'s wake-lock release, with async-signal-safe
// calls only (the test driver's close only logs, so it is left out here).
void signalProcess(int signal) {
  // The number as "%d" writes it, built without the formatting calls a handler may not make.
  char line[48] = "W signalProcess(): On signal: ";
  char* end = line + std::strlen(line);
  char digits[12];
  int count = 0;
  unsigned value = signal < 0 ? 0u - static_cast<unsigned>(signal) : static_cast<unsigned>(signal);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (signal < 0) *end++ = '-';
  while (count > 0) *end++ = digits[--count];
  *end++ = '\n';
  *end = '\0';
  WriteSignalSafe(dbgMsg2FileDescriptor(), line);
  WriteSignalSafe(signal_wake_unlock_fd, kWakeLockName);
}

// Waits for `events` on `sck` for `timeout_ms` (scaled): 1 ready, 0 time-out, -1 failure (all
// logged with `func`'s name).
int WaitFor(int sck, short events, int timeout_ms, const char* func) {
  pollfd p = {sck, events, 0};
  errno = 0;
  const auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(
      android_platform::Scaled(std::chrono::milliseconds(timeout_ms)));
  int ret = poll(&p, 1, static_cast<int>(std::max<int64_t>(scaled.count(), 1)));
  if (ret < 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s(): poll() error: %s\n", func, std::strerror(errno));
    return -1;
  }
  if (ret == 0) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "poll() timeout: %d ms\n", timeout_ms);
    return 0;
  }
  if (p.revents & kBadEvents) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag,
           "%s(): poll() returned  success (%d), but with an unexpected revents bitmask: %#x\n", func, ret,
           static_cast<unsigned>(p.revents));
    return -1;
  }
  return 1;
}

}  // namespace

void asynWrite(int sck, const uint8_t* data, int length, int timeout_ms) {
  if (WaitFor(sck, POLLOUT, timeout_ms, "asynWrite") != 1) return;
  ssize_t n;
  do {
    n = send(sck, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < length; ++i) rb_log(ANDROID_LOG_DEBUG, kLoopTag, "asynWrite buf[%d]=%d\r\n", i, data[i]);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): write %d bytes\n", __func__, static_cast<int>(n));
}

Program::Program(ProgramOptions options)
    : options_(std::move(options)),
      lights_(options_.modules, &power_),
      vibrator_(options_.modules),
      keys_([this] { driver_.drvOpen(); }, [this] { driver_.drvClose(); }),
      touch_(&screen_, &keys_, &results_),
      peripheral_(PeripheralDevices{&lights_, &vibrator_, &screen_, &keys_, &results_, &touch_}),
      camera_([this] { keys_.inputClose(); }),
      audio_(keys_),
      wifi_(options_.wifi),
      sensor_tests_(sensors_, results_, plugins_) {
  if (!options_.at) options_.at = sendATCmd;
}

Program::~Program() {
  if (logcat_.joinable()) logcat_.join();
  keys_.Stop();
}

void Program::dbgLogcat2File(const char* path) {
  // The path is copied (at most 64 characters) before the thread starts.
  char copy[65];
  std::snprintf(copy, sizeof(copy), "%s", path);
  std::string logcat_path = copy;
  logcat_ = std::thread([logcat_path] {
    char cmd[128];
    std::snprintf(cmd, sizeof(cmd), "rm %s", logcat_path.c_str());
    android_platform::RunShell(cmd);
    std::snprintf(cmd, sizeof(cmd), "logcat -v time -f %s", logcat_path.c_str());
    android_platform::RunShell(cmd);
  });
}

int Program::test_Init() {
  power_.acquire_wake_lock(1, kWakeLockName);
  char version[256];
  std::snprintf(version, sizeof(version), "Remotebench Version: %s %s", verGetDescripter().c_str(), verGetVer());
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s", version);

  utilEnableService("media");
  for (const char* service : {"bootanim", "netd", "surfaceflinger"}) utilDisableService(service);
  android_platform::SleepMs(100);
  if (utilDisableService("zygote") >= 0) {
    const pid_t pid = utilGetPidByName("system_server");
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): system_service pid = %d\n\n", __func__, static_cast<int>(pid));
    if (pid >= 1) utilSignalProcess(pid, SIGTERM);
  }
  android_platform::SleepMs(200);
  for (const char* service : {"netd", "surfaceflinger", "zygote"}) utilDisableService(service);
  android_platform::SleepMs(200);

  InstallSignalHandlers();
  table_ = CommandTable();
  RegisterHandlers();
  driver_.drvOpen();
  keys_.key_init();
  plugins_.Load();
  return 0;
}

int Program::test_Deinit() {
  driver_.drvClose();
  power_.release_wake_lock(kWakeLockName);
  return 0;
}

void Program::InstallSignalHandlers() {
  signal_wake_unlock_fd = power_.wake_unlock_descriptor();
  struct sigaction action = {};
  action.sa_handler = signalProcess;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;  // one shot: the next delivery takes the default action
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGABRT, &action, nullptr);
}

void Program::RegisterHandlers() {
  table_.Register(0, [this](const uint8_t* p, int n, uint8_t* r, int c) {
    return testReserved([this] { sensors_.sensorOpen(); }, p, n, r, c);
  });
  table_.Register(1, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testKPD(keys_, p, n, r, c); });
  table_.Register(2, [this](const uint8_t* p, int n, uint8_t* r, int c) {
    return testLCD(screen_, keys_, results_, p, n, r, c);
  });
  table_.Register(3, [this](const uint8_t* p, int n, uint8_t* r, int c) {
    return skd_test_result(results_, p, n, r, c);
  });
  for (int camera : {5, 6}) {
    table_.Register(camera, [this](const uint8_t* p, int n, uint8_t* r, int c) {
      return camera_.testmipiCamParal(p, n, r, c);
    });
  }
  table_.Register(7, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testGpio(plugins_, p, n, r, c); });
  table_.Register(8, testTCard);
  table_.Register(9, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testSIM(options_.at, p, n, r, c); });
  table_.Register(10, [this](const uint8_t* p, int n, uint8_t* r, int c) { return audio_.testAudioIN(p, n, r, c); });
  table_.Register(11, [this](const uint8_t* p, int n, uint8_t* r, int c) { return audio_.testAudioOUT(p, n, r, c); });
  table_.Register(12, [this](const uint8_t* p, int n, uint8_t* r, int c) { return peripheral_.testLKBV(p, n, r, c); });
  table_.Register(13, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testFM(fm_, results_, p, n, r, c); });
  table_.Register(15, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testBT(bt_, p, n, r, c); });
  table_.Register(16, [this](const uint8_t* p, int n, uint8_t* r, int c) { return wifi_.testWIFI(p, n, r, c); });
  table_.Register(17, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testIIC(driver_, p, n, r, c); });
  table_.Register(18, testCharger);
  table_.Register(21, [this](const uint8_t* p, int n, uint8_t* r, int c) {
    return sensor_tests_.testSensor(p, n, r, c);
  });
  table_.Register(22, [this](const uint8_t* p, int n, uint8_t* r, int c) { return testGps(gps_, p, n, r, c); });
  table_.Register(23, testRTC);
}

void Program::StartDisplay() {
  lights_.lightOpen();
  lights_.lightSetLCD(50);
}

void Program::ServeConnection(int sck, const std::atomic<bool>& stop) {
  uint8_t* request = exchange_.data();
  uint8_t* response = exchange_.data() + kAreaSize;
  while (!stop.load()) {
    int count = WaitFor(sck, POLLIN, kRequestPollMs, "asynRead");
    if (count > 0) {
      ssize_t n;
      do {
        n = read(sck, request, kAreaSize);
      } while (n < 0 && errno == EINTR);
      count = static_cast<int>(n);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): read %d bytes\n", "asynRead", count);
      if (count == 0) count = -1;  // the server closed the connection
    }
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): remotebench_main rcv_cnt=%d,errno=%d\n", __func__, count, errno);
    if (count == 0) continue;
    if (count < 0) return;
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): rcv cnt = %d\n", __func__, count);
    const int32_t reply = table_.DoTest(request, count, response, kAreaSize);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): snd_cnt = %d,sizeof(snd_cnt)=%d\n", __func__, reply,
           static_cast<int>(sizeof(reply)));
    uint8_t word[4];
    std::memcpy(word, &reply, sizeof(word));  // the platform's byte order: little-endian
    asynWrite(sck, word, sizeof(word), kLengthWriteMs);
    if (reply >= 1) asynWrite(sck, response, reply, kDataWriteMs);
  }
}

void Program::RunOne(int sck, const std::atomic<bool>& stop) {
  if (exchange_.empty()) exchange_.assign(kExchangeBytes, 0);
  ServeConnection(sck, stop);
}

void Program::RunLoop(const std::atomic<bool>& stop) {
  // One exchange buffer for the program's life: request half and response half.
  if (exchange_.empty()) exchange_.assign(kExchangeBytes, 0);
  while (!stop.load()) {
    int sck = socket_local_client(kServerSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
    const size_t greeting = std::strlen(kGreeting);
    if (sck < 0 || send(sck, kGreeting, greeting, MSG_NOSIGNAL) != static_cast<ssize_t>(greeting)) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s(): error: sck = %d, errno = %d\n", "remotebench_main", sck, errno);
      if (sck >= 0) close(sck);
      android_platform::SleepMs(1000);
      continue;
    }
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): aha, im connect to server.\n", "remotebench_main");
    ServeConnection(sck, stop);
    close(sck);
  }
}

}  // namespace remotebench
