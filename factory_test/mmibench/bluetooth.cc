#include "factory_test/mmibench/bluetooth.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/semaphore.h"
#include "factory_test/mmibench/ui.h"

// The loading step's lines carry the name of the loader.
#define LOAD_LOGE(fmt, ...) __android_log_print(ANDROID_LOG_ERROR, FACTORY_LOG_TAG, fmt, "eng_bt_hal_load", ##__VA_ARGS__)

namespace {

constexpr uint8_t kBtCase = 21;
constexpr int kAddressBytes = 6;
constexpr int kAddressTextBytes = 40;
constexpr int kShownDevices = 5;

struct Device {
  uint8_t address[kAddressBytes];
  char address_text[kAddressTextBytes];
  char name[kBtNameBytes];
};

// What the scan and the module's callbacks share. The callbacks run on the module's threads
// while the scanning thread waits, so every field is read and written under `mu`.
struct ScanState {
  std::mutex mu;
  Device devices[kBtMaxDevices] = {};
  int count = 0;
  bool enabled = false;
  const bt_interface_t* interface = nullptr;
  int status = BT_STATUS_FAIL;
};

ScanState& State() {
  static ScanState* state = new ScanState;
  return *state;
}

Semaphore adapter_changed;
Semaphore discovery_stopped;
std::atomic<bool> scan_running{false};

int scan_enable = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;
bt_property_t scan_enable_property = {BT_PROPERTY_ADAPTER_SCAN_MODE, 1, &scan_enable};

// The one wake-alarm timer and what it calls; the timer thread reads them under the lock.
struct WakeAlarm {
  std::mutex mu;
  bool created = false;
  timer_t timer{};
  alarm_cb cb = nullptr;
  void* data = nullptr;
};

WakeAlarm& Alarm() {
  static WakeAlarm* alarm = new WakeAlarm;
  return *alarm;
}

void AlarmFired(union sigval) {
  WakeAlarm& a = Alarm();
  alarm_cb cb;
  void* data;
  {
    std::lock_guard<std::mutex> lock(a.mu);
    cb = a.cb;
    data = a.data;
  }
  if (cb != nullptr) cb(data);
}

int AcquireWakeLock(const char*) { return BT_STATUS_SUCCESS; }
int ReleaseWakeLock(const char*) { return BT_STATUS_SUCCESS; }

bt_callbacks_t bt_callbacks = {
    sizeof(bt_callbacks_t),
    adapter_state_changed,
    nullptr,
    nullptr,
    device_found_cb,
    discovery_state_changed_cb,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    thread_event_cb,
    nullptr,
    nullptr,
    nullptr,
};

bt_os_callouts_t callouts = {sizeof(bt_os_callouts_t), set_wake_alarm, AcquireWakeLock, ReleaseWakeLock};

const char* StatusName(int status) {
  switch (status) {
    case BT_STATUS_FAIL:
      return "BT_STATUS_FAIL";
    case BT_STATUS_NOT_READY:
      return "BT_STATUS_NOT_READY";
    case BT_STATUS_NOMEM:
      return "BT_STATUS_NOMEM";
    case BT_STATUS_BUSY:
      return "BT_STATUS_BUSY";
    case BT_STATUS_DONE:
      return "BT_STATUS_DONE";
    case BT_STATUS_UNSUPPORTED:
      return "BT_STATUS_UNSUPPORTED";
    default:
      return "unknown status code";
  }
}

const bt_interface_t* Interface() {
  std::lock_guard<std::mutex> lock(State().mu);
  return State().interface;
}

bool Enabled() {
  std::lock_guard<std::mutex> lock(State().mu);
  return State().enabled;
}

void SetStatus(int status) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().status = status;
}

void ClearList() {
  std::lock_guard<std::mutex> lock(State().mu);
  memset(State().devices, 0, sizeof(State().devices));
  State().count = 0;
}

void WaitFor(Semaphore& semaphore, std::chrono::seconds limit, const char* timeout_line, int line) {
  if (!semaphore.TimedWait(limit)) LOGE(timeout_line, errno, strerror(errno), line);
}

// Makes a discovery request, which only an enabled adapter takes; `refused` is logged
// under `name` otherwise.
void RequestWhileEnabled(int (*bt_interface_t::*request)(void), const char* name, const char* refused) {
  const bt_interface_t* bt = Interface();
  if (bt == nullptr || !Enabled()) {
    __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, refused, name);
    return;
  }
  int status = (bt->*request)();
  check_return_status(status);
  SetStatus(status);
}

}  // namespace

void check_return_status(int status) {
  if (status == BT_STATUS_SUCCESS) {
    LOGD("%s: mmitest HAL REQUEST SUCCESS\n");
  } else {
    LOGD("%s: mmitest HAL REQUEST FAILED status : %d (%s)\n", status, StatusName(status));
  }
}

void eng_bt_init() {
  const bt_interface_t* bt = Interface();
  if (bt == nullptr) return;
  int status = bt->init(&bt_callbacks);
  check_return_status(status);
  if (status == BT_STATUS_SUCCESS) status = bt->set_os_callouts(&callouts);
  check_return_status(status);
  SetStatus(status);
}

void eng_bt_enable() {
  const bt_interface_t* bt = Interface();
  if (bt == nullptr) return;
  if (Enabled()) {
    LOGD("%s: Bluetooth is already enabled\n");
    return;
  }
  int status = bt->enable(false);
  check_return_status(status);
  SetStatus(status);
}

void eng_bt_disable() {
  const bt_interface_t* bt = Interface();
  if (bt == nullptr || !Enabled()) {
    LOGD("%s: Bluetooth is already disabled\n");
    return;
  }
  int status = bt->disable();
  check_return_status(status);
  SetStatus(status);
}

void eng_bt_cleanup() {
  const bt_interface_t* bt = Interface();
  if (bt != nullptr) bt->cleanup();
}

void eng_bt_start_discovery() {
  RequestWhileEnabled(&bt_interface_t::start_discovery, "eng_bt_start_discovery",
                      "%s: mmitest Bluetooth must be enabled for bt scan to work.\n");
}

void eng_bt_cancel_discovery() {
  RequestWhileEnabled(&bt_interface_t::cancel_discovery, "eng_bt_cancel_discovery",
                      "%s: Bluetooth must be enabled for bt cancel discovery to work.\n");
}

int eng_bt_open() {
  const hw_module_t* module = nullptr;
  bluetooth_device_t* device = nullptr;
  const bt_interface_t* bt = nullptr;
  if (hw_get_module(BT_HARDWARE_MODULE_ID, &module) == 0 && module->methods != nullptr &&
      module->methods->open != nullptr &&
      module->methods->open(module, BT_STACK_MODULE_ID, reinterpret_cast<void**>(&device)) == 0 &&
      device != nullptr && device->get_bluetooth_interface != nullptr) {
    bt = device->get_bluetooth_interface();
  }
  if (bt == nullptr) {
    LOAD_LOGE("%s: mmitest BT MMI:HAL failed to initialize, exit\n");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(State().mu);
    State().interface = bt;
    State().status = BT_STATUS_FAIL;
  }
  eng_bt_init();
  eng_bt_enable();
  std::lock_guard<std::mutex> lock(State().mu);
  return State().status == BT_STATUS_SUCCESS ? 0 : -1;
}

void adapter_state_changed(bt_state_t state) {
  LOGD("%s: ADAP TER STATE UPDATED : %s\n", state == BT_STATE_ON ? "ON" : "OFF");
  if (state == BT_STATE_ON) {
    const bt_interface_t* bt = Interface();
    if (bt != nullptr) bt->set_adapter_property(&scan_enable_property);
  }
  {
    std::lock_guard<std::mutex> lock(State().mu);
    State().enabled = state == BT_STATE_ON;
  }
  adapter_changed.Post();
}

void discovery_state_changed_cb(bt_discovery_state_t state) {
  if (state == BT_DISCOVERY_STOPPED) {
    LOGD("%s: mmitest BT Discovery State Changed: BT_DISCOVERY_STOPPED\n");
    discovery_stopped.Post();
  } else if (state == BT_DISCOVERY_STARTED) {
    LOGD("%s: mmitest BT Discovery State Changed: BT_DISCOVERY_STARTED\n");
  } else {
    LOGD("%s: mmitest BT Discovery State Changed: BT_DISCOVERY_ERROR\n");
  }
}

void device_found_cb(int num_properties, bt_property_t* properties) {
  const uint8_t* address = nullptr;
  char name[kBtNameBytes] = {};
  // Lengths come from the module: an address is exactly 6 bytes and a name at most 248;
  // anything else is not taken.
  for (int i = 0; properties != nullptr && i < num_properties; ++i) {
    const bt_property_t& p = properties[i];
    if (p.val == nullptr) continue;
    if (p.type == BT_PROPERTY_BDADDR && p.len == kAddressBytes) address = static_cast<const uint8_t*>(p.val);
    if (p.type == BT_PROPERTY_BDNAME && p.len >= 0 && p.len < kBtNameBytes) memcpy(name, p.val, p.len);
  }
  if (address == nullptr) return;
  Device added;
  {
    std::lock_guard<std::mutex> lock(State().mu);
    ScanState& s = State();
    for (int i = 0; i < s.count; ++i) {
      if (memcmp(s.devices[i].address, address, kAddressBytes) == 0) return;
    }
    if (s.count >= kBtMaxDevices) return;
    Device& d = s.devices[s.count++];
    memcpy(d.address, address, kAddressBytes);
    snprintf(d.address_text, sizeof(d.address_text), "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1],
             address[2], address[3], address[4], address[5]);
    memcpy(d.name, name, sizeof(d.name));
    added = d;
  }
  LOGD("%s: mmi_bt: Insert the new bt mac : %s name: %s\n", added.address_text, added.name);
  eng_bt_cancel_discovery();
}

void thread_event_cb(bt_cb_thread_evt event) {
  if (event == ASSOCIATE_JVM) {
    LOGD("%s: btif task is started, sBtInterface is assigned\n");
  } else if (event == DISASSOCIATE_JVM) {
    LOGD("%s: btif_task is terminated, sBtInterface is null\n");
  }
}

bool set_wake_alarm(uint64_t delay_millis, bool, alarm_cb cb, void* data) {
  WakeAlarm& a = Alarm();
  std::lock_guard<std::mutex> lock(a.mu);
  if (!a.created) {
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = AlarmFired;
    if (timer_create(CLOCK_MONOTONIC, &event, &a.timer) != 0) {
      LOGE("%s: timer_create: fail create timer[%d][%s][%d]\n", errno, strerror(errno), __LINE__);
      return true;
    }
    a.created = true;
  }
  a.cb = cb;
  a.data = data;
  auto delay = android_platform::Scaled(std::chrono::milliseconds(delay_millis)).count();
  // A zero time would disarm the timer instead of firing it at once.
  if (delay < 1) delay = 1;
  struct itimerspec when = {};
  when.it_value.tv_sec = static_cast<time_t>(delay / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(delay % 1000000000);
  timer_settime(a.timer, 0, &when, nullptr);
  return true;
}

int eng_bt_scan_start() {
  if (scan_running.exchange(true)) {
    LOGD("%s: a scan is already running\n");
    return -1;
  }
  LOGD("%s: mmitest test scan begin\n");
  ClearList();
  android_platform::RunShell("rm -f /data/misc/bluedroid/bt_config.xml");
  android_platform::RunShell("rm -f /data/misc/bluedroid/bt_config.new");
  android_platform::RunShell("rm -f /data/misc/bluedroid/bt_config.old");
  adapter_changed.Reset();
  discovery_stopped.Reset();
  int opened = eng_bt_open();
  if (opened == 0) {
    WaitFor(adapter_changed, std::chrono::seconds(3), "%s: wait for sem eng_bt_open timout.[%d][%s][%d]\n",
            __LINE__);
    LOGD("%s: start: eng_bt_start_discovery(), bt_enabled=%d\n", Enabled() ? 1 : 0);
    android_platform::SleepMs(1000);
    eng_bt_start_discovery();
    WaitFor(discovery_stopped, std::chrono::seconds(20), "%s: wait for sem eng_bt_open timout[%d][%s][%d]\n",
            __LINE__);
  }
  flush_wcn_log();
  eng_bt_disable();
  WaitFor(adapter_changed, std::chrono::seconds(3), "%s: wait for sem eng_bt_disbale timout[%d][%s][%d]\n",
          __LINE__);
  eng_bt_cleanup();
  {
    std::lock_guard<std::mutex> lock(State().mu);
    State().interface = nullptr;
    State().enabled = false;
  }
  LOGD("%s: HAL library unloaded\n");
  scan_running = false;
  LOGD("%s: mmitest test scan end\n");
  return opened;
}

void eng_bt_get_discovery_result(int count) {
  LOGD("%s: The Discoveryed Bluetooth Device List:\n");
  std::vector<BtListedDevice> list = bt_device_list();
  for (int i = 0; i < count && i < static_cast<int>(list.size()); ++i) {
    LOGD("%s: Number:%02X  MAC: %s Name: %s \n", i, list[i].address.c_str(), list[i].name.c_str());
  }
}

int eng_bt_display() {
  std::vector<BtListedDevice> list = bt_device_list();
  int row = 4;
  for (size_t i = 0; i < list.size(); ++i) {
    if (static_cast<int>(i) == kShownDevices) {
      ui_set_color(CL_WHITE);
      row = ui_show_text(row, 0, "... ...");
      break;
    }
    ui_set_color(CL_GREEN);
    row = ui_show_text(row, 0, list[i].address.substr(0, 39).c_str());
    ui_set_color(CL_WHITE);
    // A device without a name still takes its row.
    row = std::max(ui_show_text(row, 0, list[i].name.c_str()), row + 1);
  }
  bool found = !list.empty();
  ui_set_color(found ? CL_GREEN : CL_RED);
  ui_show_text(row, 0, found ? "Test Pass!" : "Test Fail!");
  gr_flip();
  return found ? 0 : -1;
}

std::vector<BtListedDevice> bt_device_list() {
  std::lock_guard<std::mutex> lock(State().mu);
  std::vector<BtListedDevice> list;
  for (int i = 0; i < State().count; ++i) list.push_back({State().devices[i].address_text, State().devices[i].name});
  return list;
}

bool bt_scan_running() { return scan_running.load(); }

int test_bt_start() {
  LOGD("%s: enter\n");
  ui_fill_locked();
  ui_show_title("> Test Bluetooth");
  ui_set_color(CL_WHITE);
  if (scan_running.load()) {
    // The automatic run's background scan owns the module and the list: leave both alone.
    ui_show_text(3, 0, "BT is Testing, Please Wait!");
    gr_flip();
    android_platform::SleepMs(1000);
    return 0;
  }
  ui_show_text(2, 0, "BT Scaning...");
  gr_flip();
  eng_bt_scan_start();
  eng_bt_get_discovery_result(static_cast<int>(bt_device_list().size()));
  int verdict = eng_bt_display() == 0 ? RL_PASS : RL_FAIL;
  LOGD("%s: bt clear: \n");
  ClearList();
  android_platform::SleepMs(1000);
  save_result(kBtCase, static_cast<uint8_t>(verdict));
  return verdict;
}

int test_bt_pretest() {
  int verdict = bt_device_list().empty() ? RL_FAIL : RL_PASS;
  save_result(kBtCase, static_cast<uint8_t>(verdict));
  return verdict;
}

#undef LOAD_LOGE
