// The Bluetooth stack's hardware module as native code drives it: the module "bluetooth"
// opens the device "bluetooth", whose interface initialises the stack with the caller's
// callback table, switches the adapter on and off and runs device discovery. The stack calls
// back on threads of its own; the caller's operating-system call-outs (wake alarm, wake
// locks) are installed through the interface.
//
// On the phone the module is the platform's; here a test's fake module in $FT_ROOT/hal.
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
  BT_STATUS_DONE = 5,  // already done
  BT_STATUS_UNSUPPORTED = 6,
} bt_status_t;

typedef enum { BT_STATE_OFF = 0, BT_STATE_ON = 1 } bt_state_t;
typedef enum { BT_DISCOVERY_STOPPED = 0, BT_DISCOVERY_STARTED = 1 } bt_discovery_state_t;

typedef struct {
  uint8_t address[6];
} bt_bdaddr_t;

// Property types of a found device: its name (text, not terminated), its address
// (bt_bdaddr_t) and its signal strength (one signed byte).
typedef enum {
  BT_PROPERTY_BDNAME = 1,
  BT_PROPERTY_BDADDR = 2,
  BT_PROPERTY_REMOTE_RSSI = 11,
} bt_property_type_t;

typedef struct {
  bt_property_type_t type;
  int len;
  void* val;
} bt_property_t;

typedef void (*adapter_state_changed_callback)(bt_state_t state);
typedef void (*device_found_callback)(int num_properties, bt_property_t* properties);
typedef void (*discovery_state_changed_callback)(bt_discovery_state_t state);
typedef void (*bt_unused_callback)(void);

// The caller's callbacks; entries the caller does not use are null.
typedef struct {
  size_t size;
  adapter_state_changed_callback adapter_state_changed_cb;
  bt_unused_callback adapter_properties_cb;
  bt_unused_callback remote_device_properties_cb;
  device_found_callback device_found_cb;
  discovery_state_changed_callback discovery_state_changed_cb;
  bt_unused_callback pin_request_cb;
  bt_unused_callback ssp_request_cb;
  bt_unused_callback bond_state_changed_cb;
  bt_unused_callback acl_state_changed_cb;
  bt_unused_callback thread_evt_cb;
  bt_unused_callback dut_mode_recv_cb;
  bt_unused_callback le_test_mode_cb;
  bt_unused_callback energy_info_cb;
} bt_callbacks_t;

typedef void (*alarm_cb)(void* data);
typedef bool (*set_wake_alarm_callout)(uint64_t delay_millis, bool should_wake, alarm_cb cb, void* data);
typedef int (*acquire_wake_lock_callout)(const char* lock_name);
typedef int (*release_wake_lock_callout)(const char* lock_name);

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
  int (*start_discovery)(void);
  int (*cancel_discovery)(void);
  int (*set_os_callouts)(bt_os_callouts_t* callouts);
} bt_interface_t;

typedef struct {
  struct hw_device_t common;
  const bt_interface_t* (*get_bluetooth_interface)(void);
} bluetooth_device_t;

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_BLUETOOTH_H_
