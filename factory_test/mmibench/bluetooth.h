// The Bluetooth item of mmibench and the scan the automatic runs start in the background:
// load the Bluetooth hardware module, switch Bluetooth on, discover until the first device
// is found, switch it off and unload the module. test_bt_start, test_bt_pretest and
// eng_bt_scan_start (items.h) run on the main thread or the automatic run's scan thread;
// the callbacks below run on the module's threads and only touch the locked scan state.
#ifndef FACTORY_TEST_MMIBENCH_BLUETOOTH_H_
#define FACTORY_TEST_MMIBENCH_BLUETOOTH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/bluetooth.h"

constexpr int kBtMaxDevices = 10;
constexpr int kBtNameBytes = 249;  // at most 248 characters and the terminator

// Loads the module and its interface, initialises and enables it: 0 when the last status
// is success, -1 otherwise.
int eng_bt_open();
void eng_bt_init();
void eng_bt_enable();
void eng_bt_disable();
void eng_bt_cleanup();
void eng_bt_start_discovery();
void eng_bt_cancel_discovery();
void check_return_status(int status);
// Logs the first `count` devices of the list.
void eng_bt_get_discovery_result(int count);
// Shows the list and the verdict: 0 when a device was found, -1 otherwise.
int eng_bt_display();

// The module's callbacks.
void adapter_state_changed(bt_state_t state);
void discovery_state_changed_cb(bt_discovery_state_t state);
void device_found_cb(int num_properties, bt_property_t* properties);
void thread_event_cb(bt_cb_thread_evt event);
// Arms the one wake-alarm timer (created on first use, monotonic clock) to call `cb` with
// `data` on a new thread after the scaled delay; `should_wake` is ignored. True.
bool set_wake_alarm(uint64_t delay_millis, bool should_wake, alarm_cb cb, void* data);

// The devices of the last scan, as listed: address text and name (tests).
struct BtListedDevice {
  std::string address;
  std::string name;
};
std::vector<BtListedDevice> bt_device_list();
// True while a scan runs.
bool bt_scan_running();

#endif  // FACTORY_TEST_MMIBENCH_BLUETOOTH_H_
