// A Bluetooth hardware module for tests, loaded by hw_get_module("bluetooth") from
// $FT_ROOT/hal/bluetooth.so. Every call appends a line to $FT_ROOT/fake_bt/calls ("init 56",
// "set_os_callouts 16", "enable 0", "set_adapter_property 7 1 2", "start_discovery",
// "cancel_discovery", "disable", "cleanup", "alarm", "device_close"). Reports come from the
// module's own threads: state changes from its callback thread, found devices from the
// inquiry thread that start_discovery starts. $FT_ROOT/fake_bt/script (read at init) says:
//   device <AA:BB:CC:DD:EE:FF> <name> [addr_len <n>] [name_len <n>]
//                                  a device the inquiry reports, in order (lengths as sent)
//   open fail | interface none     the device cannot be opened / has no interface
//   enable <status>                enable's result (default 0)
//   enable silent                  enable reports no state change
//   inquiry_end                    the inquiry reports "stopped" after its devices
//   alarm <ms>                     enable asks for one wake alarm of that delay
//   inquiry_hold                   the inquiry waits until a byte is written to the FIFO
//                                  $FT_ROOT/fake_bt/release before it reports anything
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "factory_test/mmibench/testing/reporter.h"
#include "hardware/bluetooth.h"

namespace {

std::string Dir() { return mmibench_testing::FakeDir("fake_bt"); }

void Record(const std::string& line) { mmibench_testing::RecordCall("fake_bt", line); }

struct FoundDevice {
  uint8_t address[6] = {};
  std::string name;
  int address_len = 6;
  int name_len = -1;  // the name's length
};

struct Script {
  bool open_fails = false;
  bool no_interface = false;
  int enable_status = 0;
  bool enable_silent = false;
  bool inquiry_end = false;
  bool inquiry_hold = false;
  int alarm_ms = -1;
  std::vector<FoundDevice> devices;
};

Script ReadScript() {
  Script script;
  std::ifstream in(Dir() + "/script");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    if (key == "open") {
      script.open_fails = value == "fail";
    } else if (key == "interface") {
      script.no_interface = value == "none";
    } else if (key == "enable") {
      if (value == "silent") {
        script.enable_silent = true;
      } else {
        script.enable_status = std::stoi(value);
      }
    } else if (key == "inquiry_hold") {
      script.inquiry_hold = true;
    } else if (key == "inquiry_end") {
      script.inquiry_end = true;
    } else if (key == "alarm") {
      script.alarm_ms = std::stoi(value);
    } else if (key == "device") {
      FoundDevice device;
      unsigned bytes[6] = {};
      sscanf(value.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5]);
      for (int i = 0; i < 6; ++i) device.address[i] = static_cast<uint8_t>(bytes[i]);
      words >> device.name;
      std::string option;
      int number = 0;
      while (words >> option >> number) {
        if (option == "addr_len") device.address_len = number;
        if (option == "name_len") device.name_len = number;
      }
      if (device.name_len < 0) device.name_len = static_cast<int>(device.name.size());
      script.devices.push_back(device);
    }
  }
  return script;
}

mmibench_testing::Reporter reporter;
mmibench_testing::Reporter inquiry;
Script script;
bt_callbacks_t* callbacks = nullptr;
bt_os_callouts_t* callouts = nullptr;

// Sends one found device with the lengths the script gives; the buffers are large enough
// for whatever length is claimed, so only the receiver can misread them.
void ReportDevice(const FoundDevice& device) {
  std::vector<uint8_t> address(device.address, device.address + 6);
  address.resize(static_cast<size_t>(std::max(device.address_len, 6)), 0xee);
  std::vector<char> name(device.name.begin(), device.name.end());
  name.resize(static_cast<size_t>(std::max<int>(device.name_len, static_cast<int>(name.size()))) + 1, 'x');
  bt_property_t properties[2] = {
      {BT_PROPERTY_BDNAME, device.name_len, name.data()},
      {BT_PROPERTY_BDADDR, device.address_len, address.data()},
  };
  callbacks->device_found_cb(2, properties);
}

int Init(bt_callbacks_t* table) {
  script = ReadScript();
  Record("init " + std::to_string(table->size));
  callbacks = table;
  reporter.Start();
  reporter.Post([] { callbacks->thread_evt_cb(ASSOCIATE_JVM); });
  return BT_STATUS_SUCCESS;
}

int SetOsCallouts(bt_os_callouts_t* table) {
  Record("set_os_callouts " + std::to_string(table->size));
  callouts = table;
  return BT_STATUS_SUCCESS;
}

int Enable(bool guest_mode) {
  Record(std::string("enable ") + (guest_mode ? "1" : "0"));
  if (script.alarm_ms >= 0 && callouts != nullptr) {
    callouts->set_wake_alarm(static_cast<uint64_t>(script.alarm_ms), true, [](void*) { Record("alarm"); }, nullptr);
  }
  if (script.enable_status != BT_STATUS_SUCCESS) return script.enable_status;
  if (!script.enable_silent) reporter.Post([] { callbacks->adapter_state_changed_cb(BT_STATE_ON); });
  return BT_STATUS_SUCCESS;
}

int Disable() {
  Record("disable");
  reporter.Post([] { callbacks->adapter_state_changed_cb(BT_STATE_OFF); });
  return BT_STATUS_SUCCESS;
}

void Cleanup() {
  Record("cleanup");
  inquiry.Stop();
  reporter.Post([] { callbacks->thread_evt_cb(DISASSOCIATE_JVM); });
  reporter.Stop();
}

int SetAdapterProperty(const bt_property_t* property) {
  // The scan mode is a 32-bit value whatever length is given.
  int value = property->type == BT_PROPERTY_ADAPTER_SCAN_MODE ? *static_cast<const int*>(property->val) : -1;
  Record("set_adapter_property " + std::to_string(property->type) + " " + std::to_string(property->len) + " " +
         std::to_string(value));
  return BT_STATUS_SUCCESS;
}

int StartDiscovery() {
  Record("start_discovery");
  reporter.Post([] { callbacks->discovery_state_changed_cb(BT_DISCOVERY_STARTED); });
  inquiry.Stop();
  inquiry.Start();
  if (script.inquiry_hold) {
    inquiry.Post([] {
      char byte;
      std::ifstream(Dir() + "/release").read(&byte, 1);
    });
  }
  for (const FoundDevice& device : script.devices) inquiry.Post([device] { ReportDevice(device); });
  if (script.inquiry_end) {
    inquiry.Post([] { reporter.Post([] { callbacks->discovery_state_changed_cb(BT_DISCOVERY_STOPPED); }); });
  }
  return BT_STATUS_SUCCESS;
}

int CancelDiscovery() {
  Record("cancel_discovery");
  reporter.Post([] { callbacks->discovery_state_changed_cb(BT_DISCOVERY_STOPPED); });
  return BT_STATUS_SUCCESS;
}

const bt_interface_t interface = {
    sizeof(bt_interface_t), Init, Enable, Disable, Cleanup, SetAdapterProperty, StartDiscovery, CancelDiscovery,
    SetOsCallouts,
};

const bt_interface_t* GetInterface() { return script.no_interface ? nullptr : &interface; }

int DeviceClose(hw_device_t*) {
  Record("device_close");
  return 0;
}

bluetooth_device_t device;

int OpenModule(const hw_module_t* module, const char* id, void** result) {
  script = ReadScript();
  Record(std::string("module_open ") + id);
  if (script.open_fails) return -1;
  mmibench_testing::InitFakeDevice(&device, module, DeviceClose);
  device.get_bluetooth_interface = GetInterface;
  *result = &device;
  return 0;
}

}  // namespace

FAKE_HW_MODULE(BT_HARDWARE_MODULE_ID, "Bluetooth module for tests", OpenModule)
