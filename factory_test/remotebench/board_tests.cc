#include "factory_test/remotebench/board_tests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "android_platform/clock.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr char kCardDevice[] = "/dev/block/mmcblk1p1";
constexpr char kMountPoint[] = "/mnt/media_rw/bbat_sd";
constexpr char kRtcFile[] = "/proc/driver/rtc";
constexpr char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";
constexpr char kRealTimeCurrent[] = "/sys/class/power_supply/battery/real_time_current";
constexpr char kFguCurrent[] = "/sys/class/power_supply/kwelfgu/fgu_current";
constexpr int kCurrentSamples = 20;
constexpr int kMinAverageCurrent = 50;

bool Exists(const char* phone_path) {
  struct stat st;
  return stat(android_platform::MapPath(phone_path).c_str(), &st) == 0;
}

// The seconds of the clock text: the first ':' not followed by a space starts the minutes,
// the next ':' the seconds. False when no seconds are found.
bool ParseSeconds(const char* text, const char* min_log, const char* sec_log, int* seconds) {
  const char* p = text;
  while ((p = std::strchr(p, ':')) != nullptr && p[1] == ' ') ++p;
  if (p == nullptr) return false;
  const int minutes = std::atoi(std::string(p + 1, std::min<size_t>(2, std::strlen(p + 1))).c_str());
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, min_log, minutes);
  const char* s = std::strchr(p + 1, ':');
  if (s == nullptr) return false;
  *seconds = std::atoi(std::string(s + 1, std::min<size_t>(2, std::strlen(s + 1))).c_str());
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, sec_log, *seconds);
  return true;
}

long ReadRtc(char* text) {
  std::memset(text, 0, 101);
  return android_platform::ReadAttribute(kRtcFile, text, 100);
}

}  // namespace

int tcardIsMount(std::string* mount_path) {
  int result = 0;
  char cmd[256];
  if (!Exists(kCardDevice)) {
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): TCard has no exist!!!!\n", __func__);
  } else {
    for (int tries = 0; tries < 9 && !Exists(kMountPoint); ++tries) {
      std::snprintf(cmd, sizeof(cmd), "mkdir %s", kMountPoint);
      android_platform::RunShell(cmd);
      android_platform::SleepMs(100);
    }
    std::snprintf(cmd, sizeof(cmd), "mount -t vfat %s %s", kCardDevice, kMountPoint);
    android_platform::RunShell(cmd);
    android_platform::SleepMs(1);
    FILE* mounts = std::fopen(android_platform::MapPath("/proc/mounts").c_str(), "r");
    if (mounts == nullptr) {
      rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): Error opening /proc/mounts (%s)", __func__, std::strerror(errno));
      return -1;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), mounts) != nullptr) {
      char dev[256] = {}, path[256] = {}, type[256] = {};
      if (std::sscanf(line, "%255s %255s %255s", dev, path, type) < 2) continue;
      *mount_path = path;
      if (std::strstr(path, kMountPoint) != nullptr) {
        rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): dev = %s, mount = %s,sd_format_name = %s\n", __func__, dev,
               path, type);
        result = 1;
        break;
      }
    }
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): TCard mount path: %s\n", __func__, mount_path->c_str());
    std::fclose(mounts);
  }
  std::snprintf(cmd, sizeof(cmd), "umount %s", kMountPoint);
  android_platform::RunShell(cmd);
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "TFlash Card mount OK.\n");
  return result;
}

int testTCard(const uint8_t*, int, uint8_t*, int) {
  std::string path;
  // An unreadable mount table is a failure, not a mounted card.
  return tcardIsMount(&path) == 1 ? 0 : -1;
}

int testSIM(const AtSender& send, const uint8_t* payload, int len, uint8_t*, int) {
  if (len < 1 || !send) return -1;
  char answer[128] = {};
  int ret = send(payload[0], "AT+EUICC?", answer, sizeof(answer));
  answer[sizeof(answer) - 1] = '\0';
  if (ret == 0) {
    __android_log_print(ANDROID_LOG_DEBUG, "RADIO", "resp = %s", answer);
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): read OK: %s\n", __func__, answer);
    const char* p = std::strstr(answer, "EUICC");
    ret = -1;
    if (p != nullptr) {
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): pval=%s\n", __func__, p);
      while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): %s\n", __func__, p);
      if (*p == '0') ret = 0;
    }
  } else if (ret == -1) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "send the command fail\n\n");
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): simCheck: ret = %d\n", __func__, ret);
  return ret;
}

int testRTC(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  if (len < 1 || rsp_size < 1) return -1;
  char text[101];
  switch (payload[0]) {
    case 1:
      if (ReadRtc(text) < 0) {
        rb_log(ANDROID_LOG_ERROR, kHandlerTag, "read failed\r\n\n");
        return -1;
      }
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "time:%s\r\n\n", text);
      return 0;
    case 4:
      return ReadRtc(text) < 0 ? -1 : 0;
    case 3: {
      rsp[0] = 1;  // a failed first read or unmatched seconds stay a failure
      int s = 0;
      if (ReadRtc(text) < 0) return 1;
      if (!ParseSeconds(text, "min_time:%d\n\n", "sec_time:%d\n\n", &s)) s = 0;
      android_platform::SleepMs(3000);
      if (ReadRtc(text) < 0) {
        rb_log(ANDROID_LOG_ERROR, kHandlerTag, "read failed\r\n\n");
        return -1;
      }
      int s2 = -1;  // a reading without seconds matches no expected value, not even 0 after 57
      ParseSeconds(text, "new_min_time:%d\n\n", "new_sec_time:%d\n\n", &s2);
      if (s2 == s + 3 || (s >= 57 && s2 == (s + 3) % 60)) rsp[0] = 0;
      rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "rsp[0]:%d\n\n", rsp[0]);
      return 1;
    }
    default:
      return 0;
  }
}

int batEnableCharger(int enable) {
  const int fd = open(android_platform::MapPath(kStopCharge).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): open '%s' error: %s\n", __func__, kStopCharge, std::strerror(errno));
    return fd;
  }
  const char value[2] = {enable ? '0' : '1', '\0'};
  const ssize_t n = write(fd, value, sizeof(value));
  const int saved = errno;
  close(fd);
  android_platform::SleepMs(300);
  if (n != static_cast<ssize_t>(sizeof(value))) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): write error: %s\n", __func__, std::strerror(saved));
    return -1;
  }
  return 0;
}

int batGetRealTimeCurrent() {
  long sum = 0;
  for (int i = 0; i < kCurrentSamples; ++i) {
    char text[65] = {};
    if (!Exists(kRealTimeCurrent)) {
      rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): open '%s' error: %s\n", __func__, kRealTimeCurrent,
             std::strerror(ENOENT));
      return -1;
    }
    if (android_platform::ReadAttribute(kRealTimeCurrent, text, 64) < 0) {
      rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): read RealTimeCurrent error: %s\n", __func__, std::strerror(errno));
      break;
    }
    rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): RealTimeCurrent buf = %s\n", __func__, text);
    sum += std::strtol(text, nullptr, 10);
    android_platform::SleepMs(25);
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): curr = %ld,num = %d\n", __func__, sum, kCurrentSamples);
  if (sum < kCurrentSamples * (kMinAverageCurrent + 1)) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): curr = %ld, min = %d\n", __func__, sum / kCurrentSamples,
           kMinAverageCurrent);
    return -1;
  }
  return 0;
}

int batGetFGUCurrent() {
  char text[65] = {};
  if (android_platform::ReadAttribute(kFguCurrent, text, 64) < 0) {
    rb_log(ANDROID_LOG_ERROR, kHandlerTag, "E %s(): read batGetFGUCurrent error: %s\n", __func__, std::strerror(errno));
    return -1;
  }
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): charger buf = %s\n", __func__, text);
  const long current = std::strtol(text, nullptr, 10);
  rb_log(ANDROID_LOG_DEBUG, kHandlerTag, "D %s(): fgu_current = %ld\n", __func__, current);
  return current >= 1 ? 0 : -1;
}

int batStatus() { return batGetRealTimeCurrent() == 0 ? 0 : batGetFGUCurrent(); }

int testCharger(const uint8_t* payload, int len, uint8_t*, int) {
  if (len < 1) return -1;
  int rc = 0;
  switch (payload[0]) {
    case 1: rc = batEnableCharger(1); break;
    case 2: rc = batStatus(); break;
    case 3: rc = batEnableCharger(0); break;
    default: break;
  }
  return rc < 0 ? -1 : 0;
}

}  // namespace remotebench
