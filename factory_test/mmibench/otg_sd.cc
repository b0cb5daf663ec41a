#include "factory_test/mmibench/otg_sd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/devices.h"
#include "android_platform/paths.h"
#include "android_platform/shell.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr uint8_t kOtgCase = 25;
constexpr uint8_t kSdCase = 14;
constexpr const char* kTypeASupport = "/sys/bus/platform/drivers/musb-kwel/is_support_otg";
constexpr const char* kUsb3Support = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/host_enable";
constexpr const char* kTypeCSupport = "/sys/class/dual_role_usb/kwel_dual_role_usb/device/bbat_typec_ctrl";
constexpr const char* kTypeAStatus = "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/otg_status";
constexpr const char* kTypeCStatus = "/sys/class/dual_role_usb/kwel_dual_role_usb/data_role";
constexpr const char* kUsb3Status = "/sys/devices/soc/soc:ap-ahb/20500000.usb3/otg_status";
constexpr const char* kGadgetState = "/sys/class/android_usb/android0/state";
constexpr const char* kDisk = "/sys/block/sda";
constexpr const char* kDiskSize = "/sys/block/sda/size";
constexpr const char* kSdBlock = "/dev/block/mmcblk1p1";
constexpr const char* kSdSize = "/sys/block/mmcblk1/size";
constexpr const char* kSdMountPoint = "/storage/sdcard0";
constexpr int kStatusRounds = 30;
constexpr int kDiskRounds = 10;
constexpr int kStatusRow = 3;
constexpr int kSdBytes = 512;

int otg_type = -1;
int status_row = kStatusRow;
std::atomic<bool> otg_running{false};

// The node's text in a zeroed buffer of `size` + 1 bytes; false when it cannot be read.
bool ReadNode(const char* path, char* text, size_t size) {
  memset(text, 0, size + 1);
  return android_platform::ReadAttribute(path, text, size) >= 0;
}

void ShowFailOnly() {
  hide_pass_button = 1;
  ui_show_button(nullptr, nullptr, "FAIL");
}

// What one status read means.
enum class Reading { kFailed, kHost, kDevice, kNothing, kOther, kNoGadget };

Reading ReadTypeA() {
  char text[5];
  if (!ReadNode(kTypeAStatus, text, 4)) {
    LOGE("%s: open OTG_INSERT_STATUS failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return Reading::kFailed;
  }
  if (strncmp(text, "low", 3) == 0) return Reading::kHost;
  if (strncmp(text, "high", 4) == 0) return Reading::kNothing;
  return Reading::kOther;
}

Reading ReadTypeC() {
  char text[11];
  if (!ReadNode(kTypeCStatus, text, 10)) {
    LOGE("%s: open OTG_TPYEC_STATUS_PATH failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return Reading::kFailed;
  }
  LOGD("%s: otg_status: %s\n", text);
  if (strncmp(text, "host", 4) == 0) return Reading::kHost;
  if (strncmp(text, "device", 6) == 0) return Reading::kDevice;
  if (strncmp(text, "none", 4) == 0) return Reading::kNothing;
  return Reading::kOther;
}

Reading ReadUsb3() {
  char text[5];
  if (!ReadNode(kUsb3Status, text, 4)) {
    LOGE("%s: open OTG_USB3_STATUS_PATH failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return Reading::kFailed;
  }
  if (strncmp(text, "low", 3) == 0) return Reading::kHost;
  if (strncmp(text, "high", 4) != 0) return Reading::kOther;
  char state[13];
  if (!ReadNode(kGadgetState, state, 12)) return Reading::kNoGadget;
  return strstr(state, "CONFIGURED") != nullptr ? Reading::kDevice : Reading::kNothing;
}

// The status checks' shared rounds.
int CheckStatus(Reading (*read)(), bool log_role) {
  for (int left = kStatusRounds; left > 0;) {
    status_row = kStatusRow;
    Reading reading = read();
    switch (reading) {
      case Reading::kFailed:
        android_platform::SleepMs(50);
        --left;
        break;
      case Reading::kHost:
        if (log_role) LOGD("%s: insert as host\n");
        return 1;
      case Reading::kDevice:
        LOGD("%s: insert as device\n");
        return 2;
      case Reading::kNoGadget:
        return -1;
      case Reading::kNothing:
        ui_clear_rows(kStatusRow, 4);
        ui_set_color(CL_RED);
        if (left == 1) {
          ui_show_text(kStatusRow, 0, "Does Not Test the Udisk!");
          gr_flip();
          android_platform::SleepMs(1000);
          ui_push_result(RL_FAIL);
          otg_running = false;
          return 0;
        } else {
          int row = ui_show_text(kStatusRow, 0, "OTG Uninsert!");
          char text[64];
          snprintf(text, sizeof(text), "%s, %ds", "Please Insert OTG in 30s!", left);
          ui_show_text(row, 0, text);
          LOGD("%s: otg uninsert, %ds left\n", left);
          gr_flip();
          android_platform::SleepMs(1000);
          ShowFailOnly();
          --left;
        }
        break;
      case Reading::kOther:
        // An unknown value is read again without counting a round; a short pause keeps
        // the loop from spinning.
        android_platform::SleepMs(10);
        break;
    }
    if (!otg_running.load()) return -1;
  }
  return 0;
}

void otg_check_thread() {
  LOGD("%s: otg_check_thread....\n");
  while (otg_running.load()) {
    status_row = kStatusRow;
    int type = is_support_otg();
    LOGD("%s: is_support_otg: %d\n", type);
    if (type < 0) {
      ui_set_color(CL_RED);
      ui_show_text(kStatusRow, 0, "Does Not Support OTG!");
      gr_flip();
      android_platform::SleepMs(500);
      ShowFailOnly();
      ui_push_result(RL_NA);
      android_platform::SleepMs(1000);
      continue;
    }
    int result = type == 1 ? check_typeA_otg_status() : type == 2 ? check_typeC_otg_status() : check_usb3_otg_status();
    if (result >= 1) {
      ui_clear_rows(kStatusRow, 2);
      ui_set_color(CL_GREEN);
      status_row = ui_show_text(kStatusRow, 0, "OTG Inserted!");
      if (result == 2) {
        status_row = ui_show_text(status_row, 0, "OTG Device!");
        if (type != 1) android_platform::SleepMs(1000);
      } else {
        status_row = ui_show_text(status_row, 0, "OTG Host!");
        get_udisk_size();
      }
    }
    gr_flip();
    // The detection repeats so that the screen follows the cable: once a second, rather
    // than redrawing without a pause.
    if (otg_running.load()) android_platform::SleepMs(1000);
  }
}

bool SdReadWrite() {
  const char* dir = getenv("SECONDARY_STORAGE");
  if (dir == nullptr) dir = getenv("EXTERNAL_STORAGE");
  if (dir == nullptr) {
    LOGE("%s: mmitest Can't find the external storage environment[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    return false;
  }
  char path[4096];
  snprintf(path, sizeof(path), "%s/test.txt", dir);
  LOGD("%s: mmitest the sdcard_testfile : %s\n", path);
  int fd = open(android_platform::MapPath(path).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    LOGE("%s: create %s failed[%d][%s][%d]\n", path, errno, strerror(errno), __LINE__);
    return false;
  }
  unsigned char data[kSdBytes];
  for (int i = 0; i < kSdBytes; ++i) data[i] = static_cast<unsigned char>(i % 256);
  bool good = false;
  if (write(fd, data, sizeof(data)) != static_cast<ssize_t>(sizeof(data))) {
    LOGE("%s: write data failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
  } else {
    unsigned char back[kSdBytes] = {};
    lseek(fd, 0, SEEK_SET);
    if (read(fd, back, sizeof(back)) != static_cast<ssize_t>(sizeof(back)) || memcmp(back, data, sizeof(data)) != 0) {
      LOGE("%s: read data failed[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
    } else {
      good = true;
    }
  }
  close(fd);
  return good;
}

}  // namespace

long sectors_to_mb(unsigned long sectors) { return static_cast<long>(sectors >> 11); }

int is_support_otg() {
  char text[11];
  if (ReadNode(kTypeASupport, text, 1) && text[0] == '1') {
    LOGD("%s: support type_A OTG\n");
    otg_type = 1;
  } else if (ReadNode(kUsb3Support, text, 10) && strstr(text, "enable") != nullptr) {
    LOGD("%s: support USB3 OTG\n");
    otg_type = 3;
  } else if (ReadNode(kTypeCSupport, text, 10) && strstr(text, "enable") != nullptr) {
    LOGD("%s: support type_C OTG\n");
    otg_type = 2;
  } else {
    LOGD("%s: not support OTG\n");
    otg_type = -1;
  }
  return otg_type;
}

int check_typeA_otg_status() { return CheckStatus(ReadTypeA, false); }

int check_typeC_otg_status() {
  LOGD("%s: Do you poke the otg device into phone\n");
  return CheckStatus(ReadTypeC, true);
}

int check_usb3_otg_status() { return CheckStatus(ReadUsb3, true); }

void get_udisk_size() {
  for (int left = kDiskRounds; left > 0 && otg_running.load(); --left) {
    ui_clear_rows(status_row, 2);
    struct stat st;
    if (stat(android_platform::MapPath(kDisk).c_str(), &st) == 0) {
      ui_set_color(CL_GREEN);
      int row = ui_show_text(status_row, 0, "OTG Udisk Test Ok!");
      char text[65];
      long n = ReadNode(kDiskSize, text, 64) ? static_cast<long>(strlen(text)) : 0;
      unsigned long sectors = n > 0 ? strtoul(text, nullptr, 10) : 0;
      LOGD("%s: %s /sys/block/sda/size value = %lu, read_len = %d \n\n", kDiskSize, sectors, static_cast<int>(n));
      char capacity[64];
      snprintf(capacity, sizeof(capacity), "%s %ld MB", "OTG Capacity:", sectors_to_mb(sectors));
      ui_show_text(row, 0, capacity);
      gr_flip();
      hide_pass_button = 0;
      ui_show_button("PASS", nullptr, "FAIL");
      return;
    }
    if ((otg_type == 1 || otg_type == 2) &&
        (otg_type == 1 ? check_typeA_otg_status() : check_typeC_otg_status()) == 0) {
      return;
    }
    ui_set_color(CL_RED);
    if (left == 1) {
      ui_show_text(status_row, 0, "Does Not Test the Udisk!");
      gr_flip();
      ui_push_result(RL_FAIL);
      otg_running = false;
    } else {
      char text[64];
      snprintf(text, sizeof(text), "%s, %ds", "OTG Udisk Scaning...", left);
      ui_show_text(status_row, 0, text);
      gr_flip();
      android_platform::SleepMs(1000);
    }
    ShowFailOnly();
  }
}

int test_otg_start() {
  ui_fill_locked();
  ui_show_title("> Test OTG");
  ui_set_color(CL_WHITE);
  ui_show_text(2, 0, "OTG Testing Start:");
  gr_flip();
  otg_running = true;
  // PASS stays hidden from the start: the detection decides when it may be shown.
  hide_pass_button = 1;
  ui_clear_key_queue();
  std::thread check(otg_check_thread);
  android_platform::SleepMs(100);
  int verdict = ui_handle_button_queued("PASS", nullptr, "FAIL");
  otg_running = false;
  check.join();
  save_result(kOtgCase, static_cast<uint8_t>(verdict));
  hide_pass_button = 0;
  android_platform::SleepMs(500);
  return verdict;
}

int test_sdcard_pretest() {
  android_platform::RunShell("mount -t vfat /dev/block/mmcblk1p1  /sdcard");
  int fd = android_platform::DeviceOpen(kSdBlock, O_RDWR);
  int verdict = RL_FAIL;
  if (fd >= 0) {
    android_platform::DeviceClose(fd);
    verdict = RL_PASS;
  }
  save_result(kSdCase, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_sdcard_start() {
  ui_fill_locked();
  ui_show_title("> Test Sdcard");
  ui_set_color(CL_WHITE);
  int row = ui_show_text(2, 0, "Start Testing SD:");
  gr_flip();
  const char* failure = nullptr;
  int fd = android_platform::DeviceOpen(kSdBlock, O_RDWR);
  if (fd < 0) {
    LOGE("%s: open %s failed[%d][%s][%d]\n", kSdBlock, errno, strerror(errno), __LINE__);
    failure = "SD Open Failed!";
  } else {
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, "SD Open Success!");
    gr_flip();
    if (android_platform::Mount(kSdBlock, kSdMountPoint, "vfat", 0, nullptr) != 0) {
      LOGE("%s: %s mount failed[%d][%s][%d]\n", kSdMountPoint, errno, strerror(errno), __LINE__);
    }
    char text[65];
    long n = -1;
    memset(text, 0, sizeof(text));
    n = android_platform::ReadAttribute(kSdSize, text, 64);
    if (n <= 0) {
      LOGE("%s: read %s failed,read_len=%d[%d][%s][%d]\n", kSdSize, static_cast<int>(n), errno, strerror(errno),
           __LINE__);
      failure = "Failed to Get SD Capacity!";
    } else {
      unsigned long sectors = strtoul(text, nullptr, 0);
      LOGD("%s: %s value = %lu, read_len = %d\n", kSdSize, sectors, static_cast<int>(n));
      ui_set_color(CL_GREEN);
      row = ui_show_text(row, 0, "SD Capacity:");
      char capacity[64];
      snprintf(capacity, sizeof(capacity), "%ld MB", sectors_to_mb(sectors));
      row = ui_show_text(row, 0, capacity);
      gr_flip();
      if (!SdReadWrite()) failure = "SD RW Failed!";
    }
  }
  int verdict;
  if (failure == nullptr) {
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, "SD RW Testing Good!");
    gr_flip();
    ui_show_text(row, 0, "Test Pass!");
    verdict = RL_PASS;
  } else {
    ui_set_color(CL_RED);
    row = ui_show_text(row, 0, failure);
    gr_flip();
    ui_show_text(row, 0, "Test Fail!");
    verdict = RL_FAIL;
  }
  gr_flip();
  android_platform::SleepMs(1000);
  if (fd >= 0) android_platform::DeviceClose(fd);
  save_result(kSdCase, static_cast<uint8_t>(verdict));
  android_platform::SleepMs(500);
  return verdict;
}
