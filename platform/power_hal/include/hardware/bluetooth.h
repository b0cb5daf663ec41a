// The Bluetooth hardware module ("bluetooth") and its device ("bluetooth"), as the factory
// Bluetooth tests drive it: the device hands out one interface that is initialised with a
// callback table and the operating-system call-outs, switched on and off, and asked to
// start or cancel a device discovery. The module reports through the callbacks on its own
// threads; a callback may call back into the interface.
//
// On the phone the module is the platform's; here a test's fake module in $FT_ROOT/hal.
// The size fields hold sizeof of these definitions (56 and 16 bytes on a 32-bit phone).
#ifndef PLATFORM_HARDWARE_BLUETOOTH_H_
#define PLATFORM_HARDWARE_BLUETOOTH_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

typedef enum {
  BT_STATUS_SUCCESS = 0,
  BT_STATUS_FAIL = 1,
  BT_STATUS_NOT_READY = 2,
  BT_STATUS_NOMEM = 3,
  BT_STATUS_BUSY = 4,
  BT_STATUS_DONE = 5,
  BT_STATUS_UNSUPPORTED = 6,
} bt_status_t;

typedef enum { BT_STATE_OFF = 0, BT_STATE_ON = 1 } bt_state_t;
typedef enum { BT_DISCOVERY_STOPPED = 0, BT_DISCOVERY_STARTED = 1 } bt_discovery_state_t;
typedef enum { ASSOCIATE_JVM = 0, DISASSOCIATE_JVM = 1 } bt_cb_thread_evt;

// Property types: a name (text, not terminated), an address (bt_bdaddr_t), the adapter's
// scan mode, and a found device's signal strength (one signed byte).
typedef enum {
  BT_PROPERTY_BDNAME = 1,
  BT_PROPERTY_BDADDR = 2,
  BT_PROPERTY_ADAPTER_SCAN_MODE = 7,
  BT_PROPERTY_REMOTE_RSSI = 11,
} bt_property_type_t;

// Scan modes of BT_PROPERTY_ADAPTER_SCAN_MODE.
#define BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE 2

typedef struct {
  uint8_t address[6];
} bt_bdaddr_t;

// One property: `len` bytes at `val` (a name is not terminated).
typedef struct {
  bt_property_type_t type;
  int len;
  void* val;
} bt_property_t;

typedef void (*adapter_state_changed_callback)(bt_state_t state);
typedef void (*adapter_properties_callback)(bt_status_t status, int num_properties, bt_property_t* properties);
typedef void (*remote_device_properties_callback)(bt_status_t status, bt_bdaddr_t* address, int num_properties,
                                                  bt_property_t* properties);
typedef void (*device_found_callback)(int num_properties, bt_property_t* properties);
typedef void (*discovery_state_changed_callback)(bt_discovery_state_t state);
typedef void (*callback_thread_event)(bt_cb_thread_evt event);
typedef void (*unused_callback)(void);

// The callbacks the module calls; null ones are not called.
typedef struct {
  size_t size;
  adapter_state_changed_callback adapter_state_changed_cb;
  adapter_properties_callback adapter_properties_cb;
  remote_device_properties_callback remote_device_properties_cb;
  device_found_callback device_found_cb;
  discovery_state_changed_callback discovery_state_changed_cb;
  unused_callback pin_request_cb;
  unused_callback ssp_request_cb;
  unused_callback bond_state_changed_cb;
  unused_callback acl_state_changed_cb;
  callback_thread_event thread_evt_cb;
  unused_callback dut_mode_recv_cb;
  unused_callback le_test_mode_cb;
  unused_callback energy_info_cb;
} bt_callbacks_t;

typedef void (*alarm_cb)(void* data);
typedef bool (*set_wake_alarm_callout)(uint64_t delay_millis, bool should_wake, alarm_cb cb, void* data);
typedef int (*acquire_wake_lock_callout)(const char* lock_name);
typedef int (*release_wake_lock_callout)(const char* lock_name);

// What the module asks of the operating system: timers and wake locks.
typedef struct {
  size_t size;
  set_wake_alarm_callout set_wake_alarm;
  acquire_wake_lock_callout acquire_wake_lock;
  release_wake_lock_callout release_wake_lock;
} bt_os_callouts_t;

typedef struct {
  size_t size;
  int (*init)(bt_callbacks_t* callbacks);
  int (*enable)(bool guest_mode);
  int (*disable)(void);
  void (*cleanup)(void);
  int (*set_adapter_property)(const bt_property_t* property);
  int (*start_discovery)(void);
  int (*cancel_discovery)(void);
  int (*set_os_callouts)(bt_os_callouts_t* callouts);
} bt_interface_t;

struct bluetooth_device_t {
  struct hw_device_t common;
  const bt_interface_t* (*get_bluetooth_interface)(void);
};
typedef struct bluetooth_device_t bluetooth_device_t;

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_BLUETOOTH_H_
