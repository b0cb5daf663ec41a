// mmibench's access to the phone's sensors through the sensors service: connecting once,
// the sensor list, finding a sensor by a part of its name, switching it on and off and
// reading events in the legacy records; and the two input-device lookups of the headset,
// FM and touch items.
//
// Threads: sensor_load and the switches on the main thread; sensor_poll on one item's
// reader thread at a time. The list is written only by sensor_load, before any reader runs.
#ifndef FACTORY_TEST_MMIBENCH_SENSOR_HAL_H_
#define FACTORY_TEST_MMIBENCH_SENSOR_HAL_H_

#include <hardware/sensors.h>

#include <functional>
#include <vector>

// -1 until an item's sensor_load connects (0) or fails (-1).
extern int sensor_hal_state;

// Connects to the service (10 attempts) and reads the list; 0, or -1 with no service.
int sensor_load();
// Forgets the service and the list, and sets sensor_hal_state back to -1 (tests).
void sensor_hal_reset();
// Reads the list into the process-wide vector; 1.
int sensor_getlist();
// The sensor list as read (tests and the items' logs).
const std::vector<sensor_t>& sensor_list();
// Index of the first sensor whose name contains `part`, ignoring case; -1 when none.
int getSensorId(const char* part);
// The first case-insensitive occurrence of `pattern` in `text`; null when none or empty.
const char* stristr(const char* text, const char* pattern);
// Switches the sensor at `index` on (1) or off (0); on: flush, then batch with the delay.
void activate_sensors(int index, int delay_ms, int on);
// getSensorId then switch on with delay 50 ms (off with 0); the index or -1.
int sensor_enable(const char* part);
int sensor_disable(const char* part);
// Asks the service for a flush-complete event of the sensor: wakes a reader waiting in
// sensor_poll, so a reader stopped by its running flag ends promptly. The index or -1.
int sensor_flush(const char* part);
// Waits for events and converts up to `max` into `buffer`: the count, -1 when the service
// answers other than OK or the transport fails, -19 with no service.
int sensor_poll(sensors_event_t* buffer, int max);
// Ends the process with the fatal line of a failed service.
[[noreturn]] void handleHidlDeath(const char* detail);

// Opens /dev/input/event0 to event9 read-only in turn, up to the first node that does not
// exist: the first descriptor `take` keeps (returns true for), or -1. Every other is closed.
int open_first_event_node(const std::function<bool(int fd, const char* path)>& take);
// The first /dev/input/eventN (N 0 to 9, up to the first missing node) whose name contains
// `part`, opened read-only and non-blocking; -1 when none.
int get_sensor_name(const char* part);
// The first device under /dev/input that reports ABS_MT_TOUCH_MAJOR, opened with `flags`;
// -1 when none.
int find_tp_input_dev(int flags);

#endif  // FACTORY_TEST_MMIBENCH_SENSOR_HAL_H_
