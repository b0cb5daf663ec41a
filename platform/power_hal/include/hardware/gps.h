// The GPS receiver's hardware module as native code drives it: the module "gps" opens the
// device "gps", whose GPS interface initialises the receiver with the caller's callback
// table, starts and stops navigation and reports satellites, positions and NMEA sentences
// through the callbacks, on threads it creates through the caller's create-thread callback.
//
// On the phone the module is the platform's; here a test's fake module in $FT_ROOT/hal.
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
#define GPS_MAX_SVS 64
#define GPS_DELETE_ALL 0xFFFF

typedef int64_t GpsUtcTime;
typedef uint16_t GpsAidingData;

typedef struct {
  size_t size;
  uint16_t flags;
  double latitude;
  double longitude;
  double altitude;
  float speed;
  float bearing;
  float accuracy;
  GpsUtcTime timestamp;
} GpsLocation;

typedef struct {
  size_t size;
  uint16_t status;
} GpsStatus;

typedef struct {
  size_t size;
  int16_t svid;
  uint8_t constellation;
  float c_n0_dbhz;
  float elevation;
  float azimuth;
  uint8_t flags;
} GnssSvInfo;

typedef struct {
  size_t size;
  int num_svs;
  GnssSvInfo gnss_sv_list[GPS_MAX_SVS];
} GnssSvStatus;

typedef void (*gps_location_callback)(GpsLocation* location);
typedef void (*gps_status_callback)(GpsStatus* status);
typedef void (*gps_sv_status_callback)(void* sv_info);
typedef void (*gps_nmea_callback)(GpsUtcTime timestamp, const char* nmea, int length);
typedef void (*gps_set_capabilities)(uint32_t capabilities);
typedef void (*gps_acquire_wakelock)(void);
typedef void (*gps_release_wakelock)(void);
typedef pthread_t (*gps_create_thread)(const char* name, void (*start)(void*), void* arg);
typedef void (*gps_request_utc_time)(void);
typedef void (*gnss_set_system_info)(const void* info);
typedef void (*gnss_sv_status_callback)(GnssSvStatus* sv_info);

typedef struct {
  size_t size;
  gps_location_callback location_cb;
  gps_status_callback status_cb;
  gps_sv_status_callback sv_status_cb;
  gps_nmea_callback nmea_cb;
  gps_set_capabilities set_capabilities_cb;
  gps_acquire_wakelock acquire_wakelock_cb;
  gps_release_wakelock release_wakelock_cb;
  gps_create_thread create_thread_cb;
  gps_request_utc_time request_utc_time_cb;
  gnss_set_system_info set_system_info_cb;
  gnss_sv_status_callback gnss_sv_status_cb;
} GpsCallbacks;

typedef struct {
  size_t size;
  int (*init)(GpsCallbacks* callbacks);
  int (*start)(void);
  int (*stop)(void);
  void (*cleanup)(void);
  void (*delete_aiding_data)(GpsAidingData flags);
} GpsInterface;

struct gps_device_t {
  struct hw_device_t common;
  const GpsInterface* (*get_gps_interface)(struct gps_device_t* device);
};

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_HARDWARE_GPS_H_
