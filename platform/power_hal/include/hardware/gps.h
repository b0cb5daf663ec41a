// The GPS hardware module ("gps") and its device ("gps"), as the factory GPS item drives it:
// the device hands out one interface that is initialised with a callback table, then
// started and stopped. The module creates its threads through the table's create-thread
// callback and reports satellites from them.
//
// The size fields hold sizeof of these definitions (48 bytes for the callback table on a
// 32-bit phone).
#ifndef PLATFORM_HARDWARE_GPS_H_
#define PLATFORM_HARDWARE_GPS_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GPS_HARDWARE_MODULE_ID "gps"
#define GNSS_MAX_SVS 64

// One satellite of a status report.
typedef struct {
  size_t size;
  int16_t svid;
  uint8_t constellation;
  float c_n0_dbhz;  // carrier-to-noise density, dB-Hz
  float elevation;
  float azimuth;
  uint8_t flags;
} GnssSvInfo;

typedef struct {
  size_t size;
  int num_svs;
  GnssSvInfo gnss_sv_list[GNSS_MAX_SVS];
} GnssSvStatus;

typedef void (*gps_unused_callback)(void);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
typedef pthread_t (*gps_create_thread)(const char* name, void (*start)(void*), void* arg);
typedef void (*gnss_sv_status_callback)(GnssSvStatus* status);

// What the module calls; null entries are not called.
typedef struct {
  size_t size;
  gps_unused_callback location_cb;
  gps_unused_callback status_cb;
  gps_unused_callback sv_status_cb;
  gps_unused_callback nmea_cb;
  gps_unused_callback set_capabilities_cb;
  gps_acquire_wakelock acquire_wakelock_cb;
  gps_release_wakelock release_wakelock_cb;
  gps_create_thread create_thread_cb;
  gps_unused_callback request_utc_time_cb;
  gps_unused_callback set_system_info_cb;
  gnss_sv_status_callback gnss_sv_status_cb;
} GpsCallbacks;

typedef struct {
  size_t size;
  // 0 on success.
  int (*init)(GpsCallbacks* callbacks);
  int (*start)(void);
  int (*stop)(void);
  void (*cleanup)(void);
} GpsInterface;

struct gps_device_t {
  struct hw_device_t common;
  const GpsInterface* (*get_gps_interface)(struct gps_device_t* device);
};

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_GPS_H_
