// A scripted Bluetooth stack module for the tests, installed as $FT_ROOT/hal/bluetooth.so.
// Every call appends a line to $FT_ROOT/fake_bt/calls. $FT_ROOT/fake_bt/script, read at
// open, says how it answers:
//   init <status> / callouts <status> / enable <status>   results of those calls (default 0)
//   adapter silent                                       enable and disable report no state
//   device <aa:bb:cc:dd:ee:ff> <rssi> [<name>]           a device discovery reports
// Discovery reports started, each device (twice listed, twice reported) and stopped; the
// adapter reports its state from the call that changes it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "factory_test/remotebench/testing/fake_module_files.h"
#include "hardware/bluetooth.h"

namespace {

struct ScriptedDevice {
  bt_bdaddr_t address;
  int8_t rssi;
  std::string name;
};

struct Script {
  int init = 0;
  int callouts = 0;
  int enable = 0;
  bool silent = false;
  std::vector<ScriptedDevice> devices;
};

Script script;
bt_callbacks_t* callbacks = nullptr;

void Record(const std::string& line) { remotebench_testing::AppendCall("/fake_bt/calls", line); }

void ReadScript() {
  script = Script();
  for (const std::string& line : remotebench_testing::ScriptLines("/fake_bt/script")) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "init") words >> script.init;
    if (word == "callouts") words >> script.callouts;
    if (word == "enable") words >> script.enable;
    if (word == "adapter") {
      words >> word;
      script.silent = word == "silent";
    }
    if (word == "device") {
      ScriptedDevice d{};
      std::string address;
      int rssi = 0;
      words >> address >> rssi;
      unsigned a[6] = {};
      sscanf(address.c_str(), "%x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
      for (int i = 0; i < 6; ++i) d.address.address[i] = static_cast<uint8_t>(a[i]);
      d.rssi = static_cast<int8_t>(rssi);
      words >> d.name;
      script.devices.push_back(d);
    }
  }
}

int Init(bt_callbacks_t* cb) {
  callbacks = cb;
  Record("init size=" + std::to_string(cb != nullptr ? cb->size : 0));
  return script.init;
}

int Enable(bool guest) {
  Record(std::string("enable guest=") + (guest ? "1" : "0"));
  if (script.enable == 0 && !script.silent && callbacks != nullptr) callbacks->adapter_state_changed_cb(BT_STATE_ON);
  return script.enable;
}

int Disable() {
  Record("disable");
  if (!script.silent && callbacks != nullptr) callbacks->adapter_state_changed_cb(BT_STATE_OFF);
  return 0;
}

void Cleanup() { Record("cleanup"); }

int StartDiscovery() {
  Record("start_discovery");
  if (callbacks == nullptr) return BT_STATUS_NOT_READY;
  callbacks->discovery_state_changed_cb(BT_DISCOVERY_STARTED);
  for (ScriptedDevice& d : script.devices) {
    bt_property_t props[3] = {{BT_PROPERTY_BDADDR, sizeof(d.address), &d.address},
                              {BT_PROPERTY_REMOTE_RSSI, 1, &d.rssi},
                              {BT_PROPERTY_BDNAME, static_cast<int>(d.name.size()), d.name.data()}};
    callbacks->device_found_cb(d.name.empty() ? 2 : 3, props);
  }
  callbacks->discovery_state_changed_cb(BT_DISCOVERY_STOPPED);
  return 0;
}

int CancelDiscovery() { return 0; }

int SetOsCallouts(bt_os_callouts_t* callouts) {
  Record("set_os_callouts size=" + std::to_string(callouts != nullptr ? callouts->size : 0));
  return script.callouts;
}

const bt_interface_t interface = {sizeof(bt_interface_t), Init,           Enable,          Disable, Cleanup,
                                  nullptr,                StartDiscovery, CancelDiscovery, SetOsCallouts};

const bt_interface_t* GetInterface() { return &interface; }

bluetooth_device_t device = {};

int CloseDevice(hw_device_t*) {
  Record("close");
  return 0;
}

int OpenModule(const hw_module_t* module, const char* id, void** out) {
  Record(std::string("open ") + id);
  ReadScript();
  device.common.module = const_cast<hw_module_t*>(module);
  device.common.close = CloseDevice;
  device.get_bluetooth_interface = GetInterface;
  *out = &device;
  return 0;
}

hw_module_methods_t methods = {OpenModule};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    0x48574d54, 1, 0, BT_HARDWARE_MODULE_ID, "Bluetooth module for tests", "tests", &methods, nullptr};
}
