/*
 * Runs the sensor calibrations through the sensor hub: a start command, a wait of four seconds,
 * then a result query and a store command whose answers give the verdict. RunAutomatic serves the
 * accelerometer, gyroscope, magnetic and automatic proximity items from their CaliItem tables,
 * while a reader thread draws live values until the item stops and joins it. The manual proximity
 * item goes through the exchange up to twice, once per shelter position, on a thread of its own.
 * Commands go out through SenCaliCmd, answers come back through ReadAnswer, and the verdict ends
 * in save_result.
 */
#include "factory_test/mmibench/sensor_cali.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "android_platform/clock.h"
#include "android_platform/sysfs.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/graphics.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/sensor_hal.h"
#include "factory_test/mmibench/sensor_items.h"
#include "factory_test/mmibench/sensor_screen.h"
#include "factory_test/mmibench/ui.h"

namespace {

constexpr int kCaliPollCount = 16;
constexpr int kCommandBytes = 1024;
constexpr int kAnswerBytes = 128;
// Commands begin with one of these step numbers. The answers have their own: 2 means calibrated
// after step 1, 0 means stored after step 3.
constexpr int kStepStart = 0;
constexpr int kStepResult = 1;
constexpr int kStepStore = 3;
constexpr int kCalibrated = 2;
constexpr int kStored = 0;
constexpr int kProximityCode = 8;
constexpr uint8_t kProximityCase = 54;

struct CaliItem {
  const char* title;
  int name_entry;
  // The second number of a hub command. RunAutomatic also tells the items apart by it, so it has
  // to stay unique among them.
  int code;
  uint8_t case_id;
  const char* prompt;
  const char* labels[3];  // live value labels; null for the proximity line
};

constexpr CaliItem kAcc = {"> Acceler Cali", kAccName, 1, 51,
                           "Put Phone on the Level, Acceler Caling...",
                           {"X-axis:", "Y-axis:", "Z-axis:"}};
constexpr CaliItem kGyroscope = {"> Gyroscope Cali", kGyroscopeName, 4, 52,
                                 "Put Phone on the Level, Gyroscope Caling...",
                                 {"X-axis:", "Y-axis:", "Z-axis:"}};
// Case 53 is not a proposed case in result_files.cc, so unlike 51, 52 and 54 its verdict counts
// for the overall one.
constexpr CaliItem kMagnetic = {"> Magnetic Cali", kMagneticName, 2, 53, "Reading Magnetic Cali data...",
                                {"Azimuth:", "Pitch:", "Roll:"}};
// Shares its case id with the manual item, so a pass or fail from either replaces the other's.
constexpr CaliItem kAutoProximity = {"> Proximity Auto Cali", kProximityName, kProximityCode,
                                     kProximityCase, "Put Phone on the Level without shelter",
                                     {nullptr, nullptr, nullptr}};

// The running item's reader state. The proximity reading carries over between runs.
struct Reader {
  // Atomic because the item clears it while the reader tests it. The row, type and labels are
  // plain fields, set before the thread starts.
  std::atomic<bool> running{false};
  int value_row = 0;
  int type = 0;
  const char* const* labels = nullptr;
  float proximity = 1.0f;
};

Reader reader_state;
// Shared by the main thread and prosensorcali_thread without a lock; starting and joining that
// thread orders the accesses.
int manual_row = 0;
int manual_verdict = 0;

const char* CaliSensorName(int entry) { return factory_config().sensor_name[entry]; }

int SendCommand(const char* command) {
  int ret = SenCaliCmd(command);
  LOGD("%s: sensor cali cmd write:%s, ret = %d\n", command, ret);
  return ret;
}

// A command of the automatic items ("step code 1") or of the manual one ("step code").
int SendStep(bool manual, int step, int code) {
  char command[kCommandBytes];
  if (manual) {
    snprintf(command, sizeof(command), "%d %d", step, code);
  } else {
    snprintf(command, sizeof(command), "%d %d 1", step, code);
  }
  return SendCommand(command);
}

// The hub's answer as a number; false when the node could not be read.
bool ReadAnswer(int* value) {
  char answer[kAnswerBytes] = {};
  // One byte is held back so that the zero-filled buffer stays terminated for atoi.
  long n = android_platform::ReadAttribute(kHubDataNode, answer, sizeof(answer) - 1);
  if (n < 0) {
    LOGE("%s: open sensor cali data: %s faild[%d][%s][%d]\n", kHubDataNode, errno, strerror(errno),
         __LINE__);
    return false;
  }
  if (n == 0) {
    LOGE("%s: mmitest [fp:%d] read calibrator_data length error[%d][%s][%d]\n", -1, errno,
         strerror(errno), __LINE__);
    return false;
  }
  *value = atoi(answer);
  LOGD("%s: calibrator_data = %s; %d\n", answer, *value);
  return true;
}

// Steps 1 and 3 of a calibration with the hub: 1 stored, 2 failed. `not_calibrated` is set
// when the hub answered step 1 with anything but "calibrated".
int AskAndStore(bool manual, int code, bool* not_calibrated) {
  // The verdict comes from the answers read back, not from SendStep's return. An answer of "2"
  // here leads on to the store step, and "0" after that is a pass. A failed read leaves
  // `not_calibrated` as it was, so callers start it as false.
  SendStep(manual, kStepResult, code);
  int value = 0;
  if (!ReadAnswer(&value)) return RL_FAIL;
  if (value != kCalibrated) {
    *not_calibrated = true;
    return RL_FAIL;
  }
  SendStep(manual, kStepStore, code);
  if (!ReadAnswer(&value)) return RL_FAIL;
  return value == kStored ? RL_PASS : RL_FAIL;
}

// The live-value reader ends when the item clears the running flag and wakes it with a flush.
// No SIGUSR1 handler ends it from inside a signal: nothing sends that signal, and leaving a
// thread from a handler could leave the drawing or font locks held.
void ValuesThread() {
  sensors_event_t events[kCaliPollCount];
  while (reader_state.running.load()) {
    int count = sensor_poll(events, kCaliPollCount);
    if (count < 0) return;
    for (int i = 0; i < count; ++i) {
      if (events[i].type != reader_state.type) continue;
      ui_clear_rows(reader_state.value_row, 3);
      ui_set_color(CL_GREEN);
      for (int axis = 0; axis < 3; ++axis) {
        char text[64];
        snprintf(text, sizeof(text), "%s %5.1f", reader_state.labels[axis],
                 static_cast<double>(events[i].data[axis]));
        ui_show_text(reader_state.value_row + axis, 0, text);
      }
      gr_flip();
      android_platform::SleepMs(2);
    }
  }
}

void prosensorcali_auto_thread() {
  // Shows the carried-over reading before the first event; after that the line is redrawn when the
  // reading changes.
  prosensor_show();
  sensors_event_t events[kCaliPollCount];
  while (reader_state.running.load()) {
    int count = sensor_poll(events, kCaliPollCount);
    if (count < 0) return;
    for (int i = 0; i < count; ++i) {
      if (events[i].type == reader_state.type && events[i].data[0] != reader_state.proximity) {
        reader_state.proximity = events[i].data[0];
        prosensor_show();
      }
    }
  }
}

void Finish(int row, int verdict) {
  sensor_show_verdict(row, verdict, kCaliVerdicts);
  gr_flip();
  android_platform::SleepMs(1000);
}

int RunAutomatic(const CaliItem& item) {
  bool proximity = item.code == kProximityCode;
  int64_t start = android_platform::WallSeconds();
  // Stays RL_NA when the sensor layer or the sensor cannot be opened. save_result ignores that
  // value, so the verdict of an earlier run remains.
  int verdict = RL_NA;
  int row = sensor_screen_open(item.title, CaliSensorName(item.name_entry), proximity ? 1 : 2);
  std::thread reader;
  int last_row = row;
  if (sensor_hal_state < 0) {
    sensor_show_open_failed(row);
  } else {
    ui_set_color(CL_GREEN);
    ui_show_text(row, 0, item.prompt);
    reader_state.value_row = row + 2;
    // The last row the live values take. With row 3 the axes use 5 to 7 and the verdict goes to 8,
    // or to 9 when the magnetic hint takes 8; proximity uses row 5 alone.
    last_row = reader_state.value_row + (proximity ? 0 : 2);
    gr_flip();
    SendStep(false, kStepStart, item.code);
    if (proximity) sensor_enable(CaliSensorName(kLightName));
    int index = sensor_enable(CaliSensorName(item.name_entry));
    if (index < 0) {
      sensor_show_open_failed(row + 1);
    } else {
      reader_state.type = sensor_list()[static_cast<size_t>(index)].type;
      reader_state.labels = item.labels;
      // Set before the thread starts, or its loop could see false and end at once.
      reader_state.running.store(true);
      reader = std::thread(proximity ? prosensorcali_auto_thread : ValuesThread);
      // The reader keeps drawing during this wait between the start command and the result query.
      android_platform::SleepMs(4000);
      bool not_calibrated = false;
      verdict = AskAndStore(false, item.code, &not_calibrated);
      if (not_calibrated && item.code == kMagnetic.code) {
        ui_set_color(CL_RED);
        ui_show_text(last_row + 1, 0, "Please Import Cali Data or Recali again!");
        ++last_row;
      }
    }
  }
  // Not joinable when no reader was started. The flag is cleared before the flush, because a
  // reader woken while it is still true would go back into sensor_poll. Joining here ends its
  // drawing before the verdict is shown and its polling before the sensor is disabled; a
  // std::thread destroyed while joinable would terminate the process.
  if (reader.joinable()) {
    reader_state.running.store(false);
    sensor_flush(CaliSensorName(item.name_entry));
    reader.join();
  }
  Finish(last_row + 1, verdict);
  if (sensor_hal_state >= 0) {
    sensor_disable(CaliSensorName(item.name_entry));
    if (proximity) sensor_disable(CaliSensorName(kLightName));
  }
  gr_flip();
  save_result(item.case_id, static_cast<uint8_t>(verdict));
  if (!proximity) {
    LOGD("%s: mmitest casetime gsensor is %ld s\n", static_cast<long>(android_platform::WallSeconds() - start));
  }
  if (item.code == kAcc.code) android_platform::SleepMs(500);
  return verdict;
}

// Waits for the middle button; pass keys wait again. The button result.
int WaitForStart() {
  for (;;) {
    int result = ui_handle_button(nullptr, "Start", nullptr);
    if (result != RL_PASS) return result;
  }
}

// manual_verdict carries button results as well as calibration verdicts, so leaving at a prompt
// makes the button result the item's verdict. The second round replaces the first one's pass, and
// a pass therefore needs both.
void prosensorcali_thread() {
  constexpr int kStart = 4;
  ui_set_color(CL_GREEN);
  manual_row = ui_show_text(manual_row, 0, "Put Shelter 3cm away from the Sensor, and Press Start Button");
  gr_flip();
  manual_verdict = WaitForStart();
  if (manual_verdict != kStart) return;
  // Sends "0 8 5". The 3 cm prompt goes with 5 and the 5 cm prompt with 6, so the argument is not
  // the figure shown on the screen.
  prosensor_cali(5);
  if (manual_verdict == RL_FAIL) return;
  ++manual_row;
  ui_clear_rows(manual_row, 1);
  ui_set_color(CL_GREEN);
  manual_row = ui_show_text(manual_row, 0, "Put Shelter 5cm away from the Sensor, and Press Start Button");
  gr_flip();
  manual_verdict = WaitForStart();
  if (manual_verdict == kStart) prosensor_cali(6);
}

}  // namespace

int SenCaliCmd(const char* command) {
  if (command == nullptr) return -1;
  long written = android_platform::WriteAttribute(kHubCommandNode, command);
  long length = static_cast<long>(strlen(command));
  // A short write counts as a failure too, since the node then took just part of the command.
  if (written != length) {
    LOGE("%s: cali_write_cmd ret is %d, byte is %d\n", static_cast<int>(written), static_cast<int>(length));
    return -1;
  }
  return 0;
}

// Called on the reader thread, and draws on the row RunAutomatic chose. A reading of exactly 0 is
// near, any other is far.
void prosensor_show() {
  ui_clear_rows(reader_state.value_row, 1);
  ui_set_color(CL_GREEN);
  ui_show_text(reader_state.value_row, 0,
               reader_state.proximity == 0 ? "Proximity Sensor Near" : "Proximity Sensor Far");
  gr_flip();
}

// Returns nothing: the verdict is left in manual_verdict and the next text position in manual_row.
void prosensor_cali(int distance) {
  char command[kCommandBytes];
  snprintf(command, sizeof(command), "%d %d %d", kStepStart, kProximityCode, distance);
  SendCommand(command);
  ui_set_color(CL_WHITE);
  manual_row = ui_show_text(manual_row, 0, "Sensor on Cali, Please Wait...");
  gr_flip();
  android_platform::SleepMs(4000);
  bool not_calibrated = false;
  manual_verdict = AskAndStore(true, kProximityCode, &not_calibrated);
}

int cali_asensor_start() { return RunAutomatic(kAcc); }
// This is the gyroscope item, case 52; the accelerometer is cali_asensor_start.
int cali_gsensor_start() { return RunAutomatic(kGyroscope); }
int cali_msensor_start() { return RunAutomatic(kMagnetic); }
int cali_auto_prosensor_start() { return RunAutomatic(kAutoProximity); }

int cali_prosensor_start() {
  manual_verdict = RL_NA;
  int row = sensor_screen_open("> Proximity Manual Cali", CaliSensorName(kProximityName), 2);
  gr_flip();
  if (sensor_hal_state < 0) {
    sensor_show_open_failed(row);
  } else {
    manual_row = row;
    // Joined at once, so the main thread just waits and the manual globals have one user at a
    // time.
    std::thread manual(prosensorcali_thread);
    manual.join();
    row = manual_row;
  }
  ++row;
  ui_clear_rows(row, 2);
  Finish(row + 1, manual_verdict);
  gr_flip();
  save_result(kProximityCase, static_cast<uint8_t>(manual_verdict));
  return manual_verdict;
}
