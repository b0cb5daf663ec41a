// Radio tests of remotebench: Bluetooth through the stack's hardware module (switching the
// adapter, discovery with a 12-entry list of found devices, sub-command 15) and Wi-Fi
// through the supplicant control layer (scan result lines turned into addresses and levels,
// sub-command 16).
//
// The handlers run on the main thread; the stack's callbacks run on its threads and the wake
// alarm on a timer thread: the adapter state is atomic, the list and the inquiry status are
// under one mutex. One `Bluetooth` object is the stack's callback target at a time (the
// stack's callbacks carry no context).
#ifndef FACTORY_TEST_REMOTEBENCH_BT_WIFI_H_
#define FACTORY_TEST_REMOTEBENCH_BT_WIFI_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "factory_test/common/wifi_hw.h"
#include "hardware/bluetooth.h"

namespace remotebench {

inline constexpr int kBtMaxDevices = 12;
inline constexpr int kBtNameBytes = 18;
// Inquiry states.
inline constexpr int kBtInquireIdle = -4;
inline constexpr int kBtInquiring = -1;
inline constexpr int kBtInquireEnd = -2;

struct BtDevice {
  uint8_t address[6];
  char address_text[18];
  char name[kBtNameBytes];  // cut to 18 bytes, zero-filled; no terminator at 18
  int32_t rssi;
};

// The operating-system call-out `set_wake_alarm`: one monotonic timer on a thread of its own,
// created by the first call and rearmed by each later one (with the first call's callback).
// Callable from any thread.
bool set_wake_alarm(uint64_t delay_millis, bool should_wake, alarm_cb cb, void* data);

class Bluetooth {
 public:
  Bluetooth() = default;
  ~Bluetooth();
  Bluetooth(const Bluetooth&) = delete;
  Bluetooth& operator=(const Bluetooth&) = delete;

  // Loads the stack (once), initialises it, installs the call-outs and enables the adapter;
  // 0 when the adapter reports on within 3 s (scaled), else -1 (the adapter is then marked on).
  int btOpen();
  // Disables the adapter and waits up to 3 s for it to report off; 0 or -1; off afterwards.
  int btClose();
  int btIsOpened();
  int btAsyncInquire();
  int btGetInquireStatus();
  void btSetInquireStatus(int status);
  // Copies up to `max` listed devices; their number, or the inquiry status when no inquiry ran.
  int btGetInquireResult(BtDevice* out, int max);

  // The stack's callbacks.
  void btAdapterStateChangedCallback(int state);
  void btDiscoveryStateChangedCallback(int state);
  void btDeviceFoundCallback(int count, const bt_property_t* properties);

 private:
  bool Loaded() const { return interface_ != nullptr && device_ != nullptr; }
  bool WaitForState(int wanted);

  std::atomic<int> state_{0};
  std::mutex mu_;  // the list, its count and the inquiry status
  BtDevice devices_[kBtMaxDevices] = {};
  int count_ = 0;
  int inquire_status_ = kBtInquireIdle;
  bluetooth_device_t* device_ = nullptr;
  const bt_interface_t* interface_ = nullptr;
};

// `testBT` (sub-command 15): 1 open, 2 poll the inquiry, 3 the first device's address (6 bytes,
// reversed), 4 close, 5 the address and the RSSI (10 bytes); other selectors -1.
int testBT(Bluetooth& bt, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

// The supplicant layer as the Wi-Fi test uses it.
struct WifiOps {
  std::function<int()> open;
  std::function<int()> scan;
  std::function<int()> close;
  std::function<const ScanLines&()> lines;
};
// wifiOpen, wifi_ScanAP, wifiClose and wifi_scan_lines of the shared control layer.
WifiOps SupplicantWifiOps();

inline constexpr int kMaxWifiRecords = 10;

class WifiTest {
 public:
  explicit WifiTest(WifiOps ops) : ops_(std::move(ops)) {}
  // `testWIFI` (sub-command 16): 1 open, 2 scan, 3 the addresses of up to 10 access points
  // (6 bytes each), 4 close, 5 address and level of the last parsed ones (10 bytes each).
  int testWIFI(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

 private:
  struct Record {
    char bssid[32];
    uint8_t address[6];
    char ssid[64];
    int32_t level;
    int32_t frequency;
  };

  WifiOps ops_;
  Record records_[kMaxWifiRecords] = {};
};

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_BT_WIFI_H_
