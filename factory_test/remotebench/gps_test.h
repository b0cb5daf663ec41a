// The GPS test of remotebench: the receiver's hardware module driven through its GPS
// interface, with the receiver's (slow) initialisation on a worker thread, start and stop
// requests made meanwhile queued as flags, and the satellite count and carrier-to-noise values
// of the latest satellite report, read by sub-command 22.
//
// The handler runs on the main thread; the worker and the module's callback threads run
// beside it. The flags and the worker state are under one mutex, the satellite data under
// another (the module may report satellites from inside a start call made under the first).
// One `Gps` object is the module's callback target at a time.
#ifndef FACTORY_TEST_REMOTEBENCH_GPS_TEST_H_
#define FACTORY_TEST_REMOTEBENCH_GPS_TEST_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "hardware/gps.h"

namespace remotebench {

class Gps {
 public:
  // Request flags.
  static constexpr int kInitRequested = 1;
  static constexpr int kInitFailed = 2;
  static constexpr int kInitialised = 4;
  static constexpr int kStartPending = 8;
  static constexpr int kStopPending = 16;

  Gps() = default;
  ~Gps();
  Gps(const Gps&) = delete;
  Gps& operator=(const Gps&) = delete;

  // Loads the module and starts the initialising worker; 0, or -2 when the module, its device
  // or its interface is missing. Already loaded: 0.
  int gpsOpen();
  int gpsStart();
  int gpsStop();
  // Clears the flags, cleans the interface up, waits at most 1 s (scaled) for a running worker
  // and forgets the module; 0.
  int gpsClose();
  int gpsGetSVNum();
  // The count and the carrier-to-noise values (up to 64) of the latest report; 0.
  int gpsGet_PRN_SN_Num(int* count, int* values);
  int flags();
  // Waits until no worker runs or `deadline` passes; true when none runs.
  bool WaitForWorker(std::chrono::steady_clock::time_point deadline);

  // The module's satellite report.
  void gnss_sv_status_callback_test(const GnssSvStatus& report);

 private:
  void processThread(const GpsInterface* gps);

  std::mutex mu_;
  std::condition_variable worker_done_;
  int flags_ = 0;
  bool worker_running_ = false;
  std::thread worker_;
  void ClearSatellites();

  std::mutex sv_mu_;  // the satellite count and arrays
  int sv_count_ = 0;
  int16_t sv_ids_[GPS_MAX_SVS] = {};
  int32_t sv_cn0_[GPS_MAX_SVS] = {};
  const hw_module_t* module_ = nullptr;
  gps_device_t* device_ = nullptr;
  const GpsInterface* interface_ = nullptr;
};

// `testGps` (sub-command 22): 1 open, 2 start, 3 the satellite count (1 byte), 4 stop and close,
// 5 the count and each satellite's carrier-to-noise value (count + 1 bytes); other selectors -1.
int testGps(Gps& gps, const uint8_t* payload, int len, uint8_t* rsp, int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_GPS_TEST_H_
