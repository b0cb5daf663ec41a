#include "factory_test/remotebench/sensor_tests.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "android_platform/clock.h"
#include "factory_test/remotebench/rb_log.h"

namespace remotebench {
namespace {

constexpr int kSensorPluginId = 21;
constexpr auto kSkdWindow = std::chrono::seconds(2);

// What each SKD test is called and logs.
struct KindInfo {
  const char* name;
  int skd_id;
  const char* open_failed;
  const char* missing;  // null: nothing logged
  const char* poll_failed;
  const char* thread_end;
  const char* failed;
  const char* not_supported;
};

const KindInfo kKinds[] = {
    {"Asensor", kSkdAcceleration, "Open Sensor Failed!! ", "asensor is not supported ", "remotebench poll() failed\n",
     "aasensor_thread end \n", " test fail go end \n", "%s the   not support \n\n"},
    {"Gsensor", kSkdGyroscope, "sensor open failed\n ", nullptr, "bbat == poll() failed\n", "gsensor_thread end \n",
     "test failed", "%s   not support \n\n"},
    {"Msensor", kSkdMagnetic, "open sensor failed", "asensor is not supported ", nullptr, "msensor_thread end \n",
     "test failed \n ", "%s   not support \n\n"},
    {"Psensor", kSkdPressure, "open sensor failed\n", "psensor_type < 0\n ", "bbat poll() failed\n",
     "psensor_thread end \n", "test fail ", "%s   not support\n\n"},
    {"Lsensor", kSkdLightProximity, "sensor open failed\n ", "Lsensor is not supported ", "remotebench poll() failed\n",
     "lsensor_thread end \n", "test fail ", "%s the   not support \n\n"},
};

int TypeOf(SensorTests::Kind kind, int light_mode) {
  switch (kind) {
    case SensorTests::kAcceleration:
      return SENSOR_TYPE_ACCELEROMETER;
    case SensorTests::kGyroscope:
      return SENSOR_TYPE_GYROSCOPE;
    case SensorTests::kMagnetic:
      return SENSOR_TYPE_MAGNETIC_FIELD;
    case SensorTests::kPressure:
      return SENSOR_TYPE_PRESSURE;
    case SensorTests::kLight:
      return light_mode == 2 ? SENSOR_TYPE_PROXIMITY : SENSOR_TYPE_LIGHT;
  }
  return -1;
}

void Put24(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
}

void Put16(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}

uint32_t Magnitude(float v, double scale) { return static_cast<uint32_t>(std::fabs(static_cast<double>(v)) * scale); }

}  // namespace

int SensorTests::Worker(Kind kind, int type, int light_mode, const std::atomic<bool>& stopping, bool* stopped) {
  const KindInfo& info = kKinds[kind];
  int n = sensors_.SKD_sensorGetdata();
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "remotebench here afterpoll\n n = %d", n);
  // Woken by the end of the window, not by an event: a failure for every test, the pressure
  // test too (it would otherwise answer the values of its previous run).
  if (stopping.load()) {
    *stopped = true;
    return 1;
  }
  int result = 1;
  if (n < 0) {
    if (info.poll_failed != nullptr) rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s", info.poll_failed);
  } else {
    bool logged[3] = {};
    for (int i = 0; i < n; ++i) {
      const sensors_event_t& ev = sensors_.events()[i];
      if (ev.type != type) continue;
      result = 0;  // only an event of the tested sensor passes: no value is left from before
      const float* d = ev.data;
      switch (kind) {
        case kAcceleration:
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "remotebench value=<%5.1f,%5.1f,%5.1f>\n", d[0], d[1], d[2]);
          for (int a = 0; a < 3; ++a) {
            values_.sign[a] = d[a] < 0 ? 1 : 0;
            values_.magnitude[a] = Magnitude(d[a], 1000.0);
          }
          break;
        case kGyroscope:
          for (int a = 0; a < 3; ++a) {
            const int v = static_cast<int>(d[a]);
            if ((v > 2 || v < 0) && !logged[a]) {
              rb_log(ANDROID_LOG_DEBUG, kLoopTag, "[%s] %c_pass", info.name, "xyz"[a]);
              logged[a] = true;
            }
          }
          break;
        case kMagnetic: {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "bbat == sensor value=<%5.1f,%5.1f,%5.1f>\n", d[0], d[1], d[2]);
          for (int a = 0; a < 3; ++a) {
            values_.sign[a] = d[a] < 0 ? 1 : 0;
            values_.magnitude[a] = Magnitude(d[a], 1.0);
          }
          // The accuracy status is the byte that follows the three values.
          std::memcpy(&values_.accuracy, reinterpret_cast<const uint8_t*>(&d[3]), 1);
          break;
        }
        case kPressure:
          values_.pressure = Magnitude(d[0], 1000.0);
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "bbat pressure value=<%5.1f> x_value:%d  \n", d[0], values_.pressure);
          break;
        case kLight:
          if (light_mode == 2) {
            rb_log(ANDROID_LOG_DEBUG, kLoopTag, "remotebench Proximity:%5.1f", d[0]);
            values_.proximity = static_cast<uint32_t>(d[0]);
            if (d[0] != last_proximity_) ++values_.proximity_changes;
            last_proximity_ = d[0];
          } else {
            rb_log(ANDROID_LOG_DEBUG, kLoopTag, "remotebench light value=<%5.1f>\n", d[0]);
            values_.light = static_cast<uint32_t>(d[0]);
          }
          break;
      }
    }
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s", info.thread_end);
  return result;
}

int SensorTests::RunSkdTest(Kind kind, int light_mode) {
  const KindInfo& info = kKinds[kind];
  const int type = TypeOf(kind, light_mode);
  int result = 1;
  int handle = -1;
  int index = -1;
  if (sensors_.sensorOpen() != 0) {
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s", info.open_failed);
  } else if (rb_log(ANDROID_LOG_DEBUG, kLoopTag, "sensor has opened\n "),
             sensors_.SKD_sensorgetid(type, &handle, &index) < 0) {
    if (info.missing != nullptr) {
      rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s",
             kind == kLight && light_mode == 2 ? "LPsensor is not supported " : info.missing);
    }
  } else {
    sensors_.SKD_sensorActivate(handle, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The worker polls once; the window ends when it is done or after 2 s. A worker still
    // waiting then is stopped by the flag and woken by a flush of its sensor.
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;
    bool stopped = false;
    int worker_result = 1;
    std::atomic<bool> stopping{false};
    std::thread worker([&] {
      int r = Worker(kind, type, light_mode, stopping, &stopped);
      std::lock_guard<std::mutex> lock(mu);
      worker_result = r;
      done = true;
      done_cv.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(mu);
      if (!done_cv.wait_until(lock, android_platform::MonotonicNow() + android_platform::Scaled(kSkdWindow),
                              [&] { return done; })) {
        stopping = true;
      }
    }
    if (stopping.load()) sensors_.Flush(handle);
    worker.join();
    if (!stopped) {
      if (kind != kMagnetic) sensors_.SKD_sensorActivate(handle, 0);  // the magnetic test leaves it on
      sensors_.sensorClose();
      result = worker_result;
    }
  }
  if (result != 0) {
    result = 1;
    rb_log(ANDROID_LOG_ERROR, kLoopTag, "%s", info.failed);
  }
  results_.Set(info.skd_id, static_cast<uint8_t>(result));
  return result;
}

int SensorTests::testSensor(const uint8_t* payload, int len, uint8_t* rsp, int rsp_size) {
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "start new plan\n\n");
  int ret = plugins_.CallAll(kSensorPluginId, payload, len, rsp, rsp_size, -1);
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "end new plan\n\n");
  if (ret >= 0) return ret;
  if (len < 1 || rsp_size < 12) return -1;
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, " deta[0] = 0x%02x\n\n", payload[0]);
  ret = -1;
  switch (payload[0]) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 8: {
      const bool alive = sensors_.sensorOpen() == 0 && sensors_.sensorActivate(payload[0]) == 0;
      rsp[0] = alive ? 0 : 1;
      sensors_.sensorClose();
      ret = 1;
      break;
    }
    case 3:
    case 7:
    case 9:
    case 10:
    case 11:
      rsp[0] = 1;
      ret = 1;
      break;
    case 0x20: {
      rb_log(ANDROID_LOG_DEBUG, kLoopTag, "test sensor \n\n");
      if (len < 2) break;
      const int p1 = payload[1];
      const int p2 = len >= 3 ? payload[2] : -1;
      const SensorValues& v = values_;
      if (p1 == 1 && p2 == 1) {
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "entry Asenor test....\n\n");
        if (test_asensor_start() == 0) {
          for (int a = 0; a < 3; ++a) {
            rsp[4 * a] = v.sign[a];
            Put24(rsp + 4 * a + 1, v.magnitude[a]);
          }
          for (int i = 0; i < 12; ++i) rb_log(ANDROID_LOG_DEBUG, kLoopTag, "rsp[%d]=%d\r\n\n", i, rsp[i]);
          ret = 12;
        } else {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, kKinds[kAcceleration].not_supported, kKinds[kAcceleration].name);
        }
      } else if (p1 == 2 && (p2 == 1 || p2 == 2)) {
        if (test_lsensor_start(p2) == 0) {
          if (p2 == 1) {
            Put16(rsp, v.light);
            rb_log(ANDROID_LOG_DEBUG, kLoopTag, "rsp[0]:%d,rsp[1]:%d\r\n\n", rsp[0], rsp[1]);
            ret = 2;
          } else {
            rsp[0] = static_cast<uint8_t>(v.proximity);
            rb_log(ANDROID_LOG_DEBUG, kLoopTag, "rsp[0]:%d\r\n\n", rsp[0]);
            ret = 1;
          }
        } else {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, p2 == 1 ? "%s the   not support \n\n" : "%s   not support \n\n",
                 kKinds[kLight].name);
        }
      } else if (p1 == 3) {
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "entry Gsenor test....\n\n");
        test_gsensor_start();  // its verdict is read back through sub-command 3, id 33
      } else if (p1 == 4 && p2 == 1) {
        if (test_msensor_start() == 0) {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s   test  SUCCESS\n\n", kKinds[kMagnetic].name);
          rsp[0] = v.accuracy;
          for (int a = 0; a < 3; ++a) {
            rsp[1 + 3 * a] = v.sign[a];
            Put16(rsp + 2 + 3 * a, v.magnitude[a]);
          }
          ret = 10;
        } else {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, kKinds[kMagnetic].not_supported, kKinds[kMagnetic].name);
        }
      } else if (p1 == 5 && p2 == 1) {
        if (test_psensor_start() == 0) {
          Put24(rsp, v.pressure);
          ret = 3;
        } else {
          rb_log(ANDROID_LOG_DEBUG, kLoopTag, kKinds[kPressure].not_supported, kKinds[kPressure].name);
        }
      } else if (p1 < 1 || p1 > 5) {
        rb_log(ANDROID_LOG_DEBUG, kLoopTag, "%s   NOT   SUPPORT THE COMMAND \n\n", __func__);
      }
      break;
    }
    default:
      break;
  }
  rb_log(ANDROID_LOG_DEBUG, kLoopTag, "D %s(): Return Value:%d", __func__, ret);
  return ret;
}

}  // namespace remotebench
