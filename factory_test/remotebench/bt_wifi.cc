#include "factory_test/remotebench/bt_wifi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "android_platform/clock.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

// The stack's callbacks carry no context: they reach the Bluetooth object that initialised it.
std::atomic<Bluetooth*> callback_target{nullptr};

void OnAdapterState(bt_state_t state) {
  if (Bluetooth* bt = callback_target.load()) bt->btAdapterStateChangedCallback(state);
}
void OnDiscoveryState(bt_discovery_state_t state) {
  if (Bluetooth* bt = callback_target.load()) bt->btDiscoveryStateChangedCallback(state);
}
void OnDeviceFound(int count, bt_property_t* properties) {
  if (Bluetooth* bt = callback_target.load()) bt->btDeviceFoundCallback(count, properties);
}

bt_callbacks_t callbacks = [] {
  bt_callbacks_t c{};
  c.size = sizeof(bt_callbacks_t);
  c.adapter_state_changed_cb = OnAdapterState;
  c.device_found_cb = OnDeviceFound;
  c.discovery_state_changed_cb = OnDiscoveryState;
  return c;
}();

// The module's own wake-lock call-outs: nothing to hold on this program's side.
int acquire_wake_lock(const char*) { return BT_STATUS_SUCCESS; }
int release_wake_lock(const char*) { return BT_STATUS_SUCCESS; }

bt_os_callouts_t callouts = {sizeof(bt_os_callouts_t), set_wake_alarm, acquire_wake_lock, release_wake_lock};

// One timer thread, created on first use; each arming replaces the pending deadline.
class AlarmTimer {
 public:
  ~AlarmTimer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Arm(uint64_t delay_millis, alarm_cb cb, void* data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) {
      cb_ = cb;
      data_ = data;
      thread_ = std::thread(&AlarmTimer::Run, this);
    }
    deadline_ = android_platform::MonotonicNow() +
                android_platform::Scaled(std::chrono::milliseconds(static_cast<int64_t>(delay_millis)));
    armed_ = true;
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (!armed_) {
        cv_.wait(lock, [this] { return stop_ || armed_; });
        continue;
      }
      const auto deadline = deadline_;
      if (cv_.wait_until(lock, deadline, [&] { return stop_ || deadline_ != deadline; })) continue;
      armed_ = false;
      alarm_cb cb = cb_;
      void* data = data_;
      lock.unlock();
      if (cb != nullptr) cb(data);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  alarm_cb cb_ = nullptr;
  void* data_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false;
  bool stop_ = false;
};

AlarmTimer& Alarm() {
  static AlarmTimer timer;
  return timer;
}

}  // namespace

bool set_wake_alarm(uint64_t delay_millis, bool, alarm_cb cb, void* data) {
  Alarm().Arm(delay_millis, cb, data);
  return true;
}

Bluetooth::~Bluetooth() {
  Bluetooth* self = this;
  callback_target.compare_exchange_strong(self, nullptr);
  if (interface_ != nullptr) interface_->cleanup();
  if (device_ != nullptr && device_->common.close != nullptr) device_->common.close(&device_->common);
}

bool Bluetooth::WaitForState(int wanted) {
  for (int i = 0; i < 3 && state_.load() != wanted; ++i) android_platform::SleepMs(1000);
  return state_.load() == wanted;
}

int Bluetooth::btOpen() {
  if (state_.load() == 1 && !Loaded()) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): sBtInterface=%s,sBtDevice=%s", __func__,
           interface_ != nullptr ? "Not NULL" : "NULL", device_ != nullptr ? "Not NULL" : "NULL");
    return -1;
  }
  if (state_.load() != 1 && !Loaded()) {
    // The stack stays loaded after btClose: it is loaded once.
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "Loading HAL lib + extensions");
    const hw_module_t* module = nullptr;
    int err = hw_get_module(BT_HARDWARE_MODULE_ID, &module);
    if (err == 0) {
      void* device = nullptr;
      err = module->methods->open(module, BT_STACK_MODULE_ID, &device);
      if (err == 0 && device != nullptr) {
        device_ = static_cast<bluetooth_device_t*>(device);
        interface_ = device_->get_bluetooth_interface();
        if (interface_ == nullptr) err = -ENOENT;
      } else if (err == 0) {
        err = -ENODEV;
      }
    }
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): HAL library loaded (%s)", __func__, std::strerror(-err));
    if (err < 0) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): BT load lib Fail", __func__);
      interface_ = nullptr;
      return -1;
    }
  }
  callback_target.store(this);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "INIT BT ");
  int ret = interface_->init(&callbacks);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT init: %d", __func__, ret);
  if (ret != BT_STATUS_SUCCESS && ret != BT_STATUS_DONE) return -1;
  ret = interface_->set_os_callouts(&callouts);
  if (ret != BT_STATUS_SUCCESS && ret != BT_STATUS_DONE) return -1;
  ret = interface_->enable(false);
  if (ret == BT_STATUS_SUCCESS) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): HAL REQUEST SUCCESS", __func__);
  } else {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): HAL REQUEST FAILED ", __func__);
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): BT enable Fail(%d)!\n", __func__, ret);
  }
  const bool on = WaitForState(1);
  {
    std::lock_guard<std::mutex> lock(mu_);
    count_ = 0;
    std::memset(devices_, 0, sizeof(devices_));
    inquire_status_ = kBtInquireIdle;
  }
  state_.store(1);
  return on ? 0 : -1;
}

int Bluetooth::btClose() {
  btSetInquireStatus(kBtInquireIdle);
  int ret = -1;
  if (Loaded()) {
    interface_->disable();
    if (WaitForState(0)) ret = 0;
  }
  if (ret == 0) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "BT disable OK\n");
  } else {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): BT disable Fail(%d)!\n", __func__, state_.load());
  }
  state_.store(0);
  return ret;
}

int Bluetooth::btIsOpened() {
  if (!Loaded()) state_.store(0);
  return state_.load();
}

int Bluetooth::btAsyncInquire() {
  if (!Loaded() || state_.load() != 1) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): Device is not available\n", __func__);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    count_ = 0;
  }
  interface_->start_discovery();
  return 0;
}

int Bluetooth::btGetInquireStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  return inquire_status_;
}

void Bluetooth::btSetInquireStatus(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  inquire_status_ = status;
}

int Bluetooth::btGetInquireResult(BtDevice* out, int max) {
  std::lock_guard<std::mutex> lock(mu_);
  if (inquire_status_ != kBtInquiring && inquire_status_ != kBtInquireEnd) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT get INQ result failed! sInqStatus = %d", __func__,
           inquire_status_);
    return inquire_status_;
  }
  const int n = std::min(count_, std::max(max, 0));
  std::memcpy(out, devices_, sizeof(BtDevice) * static_cast<size_t>(n));
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT found device num = %d\n", __func__, n);
  if (n > 0) rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT first device: %s", __func__, devices_[0].address_text);
  return n;
}

void Bluetooth::btAdapterStateChangedCallback(int state) {
  if (state == 0 || state == 1) {
    state_.store(state);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT Adapter State Changed: %d", __func__, state);
  } else {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): err State Changed: %d", __func__, state);
  }
}

void Bluetooth::btDiscoveryStateChangedCallback(int state) {
  if (state == BT_DISCOVERY_STARTED) {
    btSetInquireStatus(kBtInquiring);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT discovery started", __func__);
  } else if (state == BT_DISCOVERY_STOPPED) {
    btSetInquireStatus(kBtInquireEnd);
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT discovery stopped", __func__);
  }
}

void Bluetooth::btDeviceFoundCallback(int count, const bt_property_t* properties) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT found device, got her (%d)  properties", __func__, count);
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ >= kBtMaxDevices) {
    rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT inquiry device list was full!", __func__);
    return;
  }
  BtDevice entry{};
  bool has_address = false;
  for (int i = 0; properties != nullptr && i < count; ++i) {
    const bt_property_t& p = properties[i];
    if (p.val == nullptr || p.len <= 0) continue;
    if (p.type == BT_PROPERTY_REMOTE_RSSI) {
      entry.rssi = *static_cast<const int8_t*>(p.val);
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): bt rssi_value = %d", __func__, entry.rssi);
    } else if (p.type == BT_PROPERTY_BDADDR && p.len >= static_cast<int>(sizeof(bt_bdaddr_t))) {
      std::memcpy(entry.address, p.val, sizeof(entry.address));
      has_address = true;
      for (int k = 0; k < count_; ++k) {
        if (std::memcmp(devices_[k].address, entry.address, sizeof(entry.address)) == 0) {
          const uint8_t* a = entry.address;
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT inquiry device was OLD:%d:%d:%d:%d:%d:%d", __func__, a[0],
                 a[1], a[2], a[3], a[4], a[5]);
          return;
        }
      }
    } else if (p.type == BT_PROPERTY_BDNAME) {
      std::memcpy(entry.name, p.val, static_cast<size_t>(std::min(p.len, kBtNameBytes)));
    }
  }
  // A report without an address cannot be told apart from the others nor answered.
  if (!has_address) return;
  const uint8_t* a = entry.address;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT inquiry device was NEW:%d:%d:%d:%d:%d:%d, RSSI=%d", __func__, a[0],
         a[1], a[2], a[3], a[4], a[5], entry.rssi);
  std::snprintf(entry.address_text, sizeof(entry.address_text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2],
                a[3], a[4], a[5]);
  devices_[count_++] = entry;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): BT totally found (%d) device(s).", __func__, count_);
}

int testBT(Bluetooth& bt, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  int ret = -1;
  BtDevice found[kBtMaxDevices];
  const int selector = len >= 1 ? payload[0] : -1;
  switch (selector) {
    case 1:
      ret = bt.btIsOpened() == 1 ? -1 : bt.btOpen();
      break;
    case 2: {
      const int n = bt.btGetInquireResult(found, kBtMaxDevices);
      const int status = bt.btGetInquireStatus();
      if (status == kBtInquireIdle) {
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): BT IRQ:Begin to Search!\n", __func__);
        bt.btAsyncInquire();
      } else if (status == kBtInquiring || status == kBtInquireEnd) {
        if (n > 0) {
          ret = 0;
        } else if (status == kBtInquireEnd) {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): BT_STATUS_INQUIRE_END with no device found!\n", __func__);
          bt.btSetInquireStatus(kBtInquireIdle);
        } else {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): BT_STATUS_INQUIRING with no device found now!\n", __func__);
        }
      }
      break;
    }
    case 3:
    case 5: {
      const int want = selector == 3 ? 6 : 10;
      const int n = bt.btGetInquireResult(found, kBtMaxDevices);
      if (n > 0 && rsp_size >= want) {
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): BT found %d device(s)\n", __func__, n);
        for (int i = 0; i < 6; ++i) rsp[i] = found[0].address[5 - i];
        if (selector == 5) {
          const uint32_t rssi = static_cast<uint32_t>(found[0].rssi);
          for (int i = 0; i < 4; ++i) rsp[6 + i] = static_cast<uint8_t>(rssi >> (8 * i));
        }
        ret = want;
      }
      break;
    }
    case 4:
      ret = bt.btClose();
      break;
    default:
      break;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s(): Return Value:%d\n", __func__, ret);
  return ret;
}

WifiOps SupplicantWifiOps() {
  return WifiOps{wifiOpen, wifi_ScanAP, wifiClose, wifi_scan_lines};
}

namespace {

// The six hexadecimal parts of a BSSID; false (and zeros) unless there are exactly six, so
// that a damaged scan line answers a zero address rather than pieces of its neighbours.
bool ParseBssid(const char* text, uint8_t* address) {
  std::memset(address, 0, 6);
  uint8_t parsed[6];
  const char* p = text;
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    const unsigned long part = std::strtoul(p, &end, 16);
    if (end == p || end - p > 2 || part > 0xFF) return false;
    parsed[i] = static_cast<uint8_t>(part);
    if (i < 5 && *end != ':') return false;
    if (i == 5 && *end != '\0') return false;
    p = end + 1;
  }
  std::memcpy(address, parsed, 6);
  return true;
}

// Copies field `index` (1-based, tab-separated) of `line` into `out` (cut to fit).
void Field(const char* line, int index, char* out, size_t size) {
  const char* start = line;
  for (int i = 1; i < index && start != nullptr; ++i) {
    start = std::strchr(start, '\t');
    if (start != nullptr) ++start;
  }
  out[0] = '\0';
  if (start == nullptr) return;
  const char* end = std::strchr(start, '\t');
  size_t n = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  n = std::min(n, size - 1);
  std::memcpy(out, start, n);
  out[n] = '\0';
}

}  // namespace

int WifiTest::testWIFI(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  if (len < 1) return -1;
  const ScanLines& scan = ops_.lines();
  const int lines = scan.counted;
  const int n = std::min({lines - 1, kMaxWifiRecords, scan.kept});
  switch (payload[0]) {
    case 1:
      return ops_.open() < 0 ? -1 : 0;
    case 2:
      return ops_.scan() < 0 ? -1 : 0;
    case 3: {
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "sAPNum = %d;line-1  =%d \n", lines, lines - 1);
      if (lines <= 1 || rsp_size < n * 6) return -1;
      std::memset(records_, 0, sizeof(records_));
      for (int i = 0; i < n; ++i) {
        Record& r = records_[i];
        char number[32];
        Field(scan.lines[i], 1, r.bssid, sizeof(r.bssid));
        Field(scan.lines[i], 2, number, sizeof(number));
        r.frequency = std::atoi(number);
        Field(scan.lines[i], 3, number, sizeof(number));
        r.level = std::atoi(number);
        Field(scan.lines[i], 5, r.ssid, sizeof(r.ssid));
      }
      for (int i = 0; i < n; ++i) {
        Record& r = records_[i];
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): meme sAPs[%d].smac=%s,sAPs[%d].sig_level=%d\n", __func__, i,
               r.bssid, i, r.level);
        if (!ParseBssid(r.bssid, r.address)) {
          rb_log(ANDROID_LOG_ERROR, kLoopTag, "E %s(): not an address: %s\n", __func__, r.bssid);
        }
        std::memcpy(rsp + 6 * i, r.address, 6);
      }
      return n * 6;
    }
    case 4:
      ops_.close();
      return 0;
    case 5: {
      if (lines <= 1 || rsp_size < n * 10) return -1;
      for (int i = 0; i < n; ++i) {
        const Record& r = records_[i];
        const uint8_t* a = r.address;
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): meme %02x,%02x,%02x,%02x,%x,%d", __func__, a[0], a[1], a[2], a[3],
               a[4], r.level);
        std::memcpy(rsp + 10 * i, a, 6);
        const uint32_t level = static_cast<uint32_t>(r.level);
        for (int k = 0; k < 4; ++k) rsp[10 * i + 6 + k] = static_cast<uint8_t>(level >> (8 * k));
      }
      return n * 10;
    }
    default:
      return 0;
  }
}

}  // namespace remotebench
