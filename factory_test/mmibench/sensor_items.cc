#include "factory_test/mmibench/sensor_items.h"

#include <stdio.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "android_platform/clock.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/sensor_screen.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr int kPollCount = 16;
constexpr int64_t kMotionSeconds = 20;
constexpr float kAccelerationLimit = 8.5f;
constexpr int kRotationLimit = 4;
constexpr float kPressureLow = 900.0f;
constexpr float kPressureHigh = 1100.0f;
constexpr int kPassColumn = 6;

constexpr uint8_t kAccCase = 31;
constexpr uint8_t kGyroscopeCase = 34;
constexpr uint8_t kLightCase = 35;
constexpr uint8_t kPressureCase = 36;

const char* SensorName(int entry) { return factory_config().sensor_name[entry]; }

// The state of the accelerometer or gyroscope item.
struct MotionItem {
  int row = 0;
  int axis_rows[3] = {};
  bool passed[3] = {};
  int verdict = 0;
  int type = 0;
  int64_t start_seconds = 0;
};

MotionItem motion;
float gyro_baseline[3];

// The pressure item; the previous reading carries over between runs.
struct PressureItem {
  int value_row = 0;
  float previous = 0;
  bool passed = false;
  int type = 0;
  std::atomic<bool> running{false};
};

PressureItem pressure;

// The light and proximity item; the proximity reading carries over between runs.
struct LightItem {
  int value_row = 0;
  float proximity = 1.0f;
  int proximity_changes = 0;
  int lux = 0;
  bool passed = false;
  std::atomic<bool> running{false};
};

LightItem light;

void ShowPass(int axis) {
  ui_show_text(motion.axis_rows[axis], kPassColumn, "Pass!");
  gr_flip();
}

bool AllPassed() { return motion.passed[0] && motion.passed[1] && motion.passed[2]; }

// Polls until 20 s have passed or every axis passed; `judge` handles each event.
template <typename Judge>
void RunMotionThread(Judge judge) {
  motion.passed[0] = motion.passed[1] = motion.passed[2] = false;
  motion.start_seconds = android_platform::WallSeconds();
  sensors_event_t events[kPollCount];
  do {
    ui_set_color(CL_GREEN);
    int count = sensor_poll(events, kPollCount);
    if (count < 0) break;
    for (int i = 0; i < count; ++i) judge(events[i]);
  } while (android_platform::WallSeconds() - motion.start_seconds < kMotionSeconds && !AllPassed());
  motion.verdict = AllPassed() ? RL_PASS : RL_FAIL;
}

void asensor_thread() {
  RunMotionThread([](const sensors_event_t& event) {
    if (event.type != motion.type) return;
    for (int axis = 0; axis < 3; ++axis) {
      float value = event.data[axis];
      if (!motion.passed[axis] && (value < -kAccelerationLimit || value > kAccelerationLimit)) {
        motion.passed[axis] = true;
        ShowPass(axis);
      }
    }
    android_platform::SleepMs(2);
  });
}

void gsensor_thread() {
  bool baseline_taken = false;
  int flushes = 0;
  RunMotionThread([&](const sensors_event_t& event) {
    if (event.type == SENSOR_TYPE_META_DATA) {
      LOGD("%s: data flush completed!\n");
      ++flushes;
      return;
    }
    if (event.type != motion.type) return;
    const float* v = event.data;
    if (!baseline_taken && v[0] != 0 && v[1] != 0 && v[2] != 0) {
      for (int axis = 0; axis < 3; ++axis) gyro_baseline[axis] = v[axis];
      baseline_taken = true;
    }
    for (int axis = 0; axis < 3; ++axis) {
      int whole = static_cast<int>(v[axis]);  // truncated toward zero
      if (!motion.passed[axis] && (whole >= kRotationLimit || whole <= -kRotationLimit) &&
          flushes > 0 && v[axis] != gyro_baseline[axis]) {
        motion.passed[axis] = true;
        ShowPass(axis);
      }
    }
    android_platform::SleepMs(2);
  });
}

// The accelerometer and gyroscope items: the same screen and flow with another sensor.
int RunMotionItem(const char* title, const char* testing, const char* prompt, int name_entry,
                  uint8_t case_id, void (*thread_main)(), const char* function, const char* word) {
  motion.verdict = RL_NA;
  int row = sensor_screen_open(title, nullptr, 2);
  row = ui_show_text(row, 0, testing);
  row = ui_show_text(row, 0, prompt);
  ui_set_color(CL_GREEN);
  static const char* const kLabels[3] = {"X-axis:", "Y-axis:", "Z-axis:"};
  for (int axis = 0; axis < 3; ++axis) {
    motion.axis_rows[axis] = row;
    row = ui_show_text(row, 0, kLabels[axis]);
  }
  gr_flip();
  motion.type = sensor_screen_enable(row, SensorName(name_entry));
  if (motion.type >= 0) {
    std::thread reader(thread_main);
    reader.join();
    sensor_show_verdict(row, motion.verdict, kTestVerdicts);
    gr_flip();
    sensor_disable(SensorName(name_entry));
  }
  save_result(case_id, static_cast<uint8_t>(motion.verdict));
  __android_log_print(ANDROID_LOG_DEBUG, FACTORY_LOG_TAG, "%s: mmitest casetime %s is %ld s\n",
                      function, word, static_cast<long>(android_platform::WallSeconds() - motion.start_seconds));
  android_platform::SleepMs(500);
  return motion.verdict;
}

// A reader's own verdict: PASS into the key queue, green "Test Pass!" at `row`, 1 s.
void PostPass(int row) {
  ui_push_result(RL_PASS);
  ui_set_color(CL_GREEN);
  ui_show_text(row, 0, "Test Pass!");
  gr_flip();
  android_platform::SleepMs(1000);
}

void psensor_thread() {
  sensors_event_t events[kPollCount];
  while (pressure.running.load()) {
    int count = sensor_poll(events, kPollCount);
    if (count < 0) return;
    for (int i = 0; i < count; ++i) {
      if (events[i].type != pressure.type) continue;
      float value = events[i].data[0];
      if (value >= kPressureLow && value <= kPressureHigh && value != pressure.previous) {
        pressure.passed = true;
      }
      pressure.previous = value;
      char text[64];
      snprintf(text, sizeof(text), "%s %5.1f hPa", "Pressure Sensor Value: ", static_cast<double>(value));
      ui_clear_rows(pressure.value_row, 2);
      ui_set_color(pressure.passed ? CL_GREEN : CL_RED);
      ui_show_text(pressure.value_row, 0, text);
      gr_flip();
    }
    if (pressure.passed) {
      PostPass(pressure.value_row + 2);
      return;
    }
  }
}

void lsensor_thread() {
  int flushes = 0;
  int light_changes = 0;
  sensors_event_t events[kPollCount];
  while (light.running.load()) {
    int count = sensor_poll(events, kPollCount);
    if (count < 0) return;
    for (int i = 0; i < count; ++i) {
      const sensors_event_t& event = events[i];
      switch (event.type) {
        case SENSOR_TYPE_PROXIMITY:
          if (flushes > 1 && event.data[0] != light.proximity) {
            light.proximity = event.data[0];
            ++light.proximity_changes;
            lsensor_show();
          }
          break;
        case SENSOR_TYPE_LIGHT:
          if (flushes > 1 && static_cast<int>(event.data[0]) != light.lux) {
            if (light_changes >= 4) light.passed = true;
            light.lux = static_cast<int>(event.data[0]);
            lsensor_show();
            ++light_changes;
          }
          break;
        case SENSOR_TYPE_META_DATA:
          if (event.meta_data.what == META_DATA_FLUSH_COMPLETE) ++flushes;
          break;
        default:
          LOGE("%s: ERROR DATA.TYPE! %d IN\n", event.type);
          break;
      }
    }
    if (light.passed && light.proximity_changes > 1) {
      PostPass(light.value_row + 2);
      return;
    }
  }
}

// Clears the running flag and wakes the reader with a flush of `name`, then joins it.
void StopReader(std::atomic<bool>* running, const char* name, std::thread* reader) {
  running->store(false);
  sensor_flush(name);
  reader->join();
}

}  // namespace

int test_asensor_start() {
  return RunMotionItem("> Test Accelerometer", "Accelerometer Sensor Testing...",
                       "Please Put the Phone in X/Y/Z!", kAccName, kAccCase, asensor_thread,
                       "test_asensor_start", "asensor");
}

int test_gsensor_start() {
  return RunMotionItem("> Test Gyroscope", "Gyroscope Sensor Testing...", "Please Shaking the Phone!",
                       kGyroscopeName, kGyroscopeCase, gsensor_thread,
                       "test_gsensor_start", "gsensor");
}

int test_psensor_start() {
  int64_t start = android_platform::WallSeconds();
  int verdict = RL_NA;
  int row = sensor_screen_open("> Test Pressure", nullptr, 1);
  row = ui_show_text(row, 0, "Pressure Sensor Testing...");
  pressure.value_row = row;
  pressure.type = sensor_screen_enable(row, SensorName(kPressureName));
  if (pressure.type >= 0) {
    pressure.passed = false;
    pressure.running.store(true);
    gr_flip();
    ui_clear_key_queue();  // the reader may post its verdict before the wait begins
    std::thread reader(psensor_thread);
    verdict = ui_handle_button_queued(nullptr, nullptr, nullptr);
    StopReader(&pressure.running, SensorName(kPressureName), &reader);
    sensor_disable(SensorName(kPressureName));
  }
  save_result(kPressureCase, static_cast<uint8_t>(verdict));
  LOGD("%s: mmitest casetime lsensor is %ld s\n", static_cast<long>(android_platform::WallSeconds() - start));
  android_platform::SleepMs(500);
  return verdict;
}

void lsensor_show() {
  ui_clear_rows(light.value_row, 2);
  ui_set_color(light.proximity_changes < 2 ? CL_RED : CL_GREEN);
  int row = ui_show_text(light.value_row, 0,
                         light.proximity != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
  char text[64];
  snprintf(text, sizeof(text), "%s %d", "Light Sensor Lux: ", light.lux);
  ui_set_color(light.passed ? CL_GREEN : CL_RED);
  ui_show_text(row, 0, text);
  gr_flip();
}

int test_lsensor_start() {
  light.proximity_changes = 0;
  light.lux = 0;
  light.passed = false;
  light.proximity = 1.0f;
  int64_t start = android_platform::WallSeconds();
  int verdict = RL_NA;
  int row = sensor_screen_open("> Test Light&Proximity", nullptr, 2);
  row = ui_show_text(row, 0, "Light Distance Sensor Testing...");
  light.value_row = row;
  lsensor_show();
  row += 2;
  if (sensor_hal_state < 0) {
    sensor_show_open_failed(row);
  } else if (sensor_enable(SensorName(kProximityName)) < 0 || sensor_enable(SensorName(kLightName)) < 0) {
    sensor_show_open_failed(row);
  } else {
    light.running.store(true);
    ui_clear_key_queue();  // the reader may post its verdict before the wait begins
    std::thread reader(lsensor_thread);
    verdict = ui_handle_button_queued(nullptr, nullptr, nullptr);
    StopReader(&light.running, SensorName(kLightName), &reader);
    sensor_disable(SensorName(kProximityName));
    sensor_disable(SensorName(kLightName));
  }
  save_result(kLightCase, static_cast<uint8_t>(verdict));
  LOGD("%s: mmitest casetime lsensor is %ld s\n", static_cast<long>(android_platform::WallSeconds() - start));
  android_platform::SleepMs(500);
  return verdict;
}
