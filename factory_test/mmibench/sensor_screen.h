// Screen steps shared by the sensor items and the sensor calibration items: the sensor
// information header with the service connection, and the verdict line. Main thread only.
#ifndef FACTORY_TEST_MMIBENCH_SENSOR_SCREEN_H_
#define FACTORY_TEST_MMIBENCH_SENSOR_SCREEN_H_

// Clears the screen, shows `title` and from row 2 "The Info of the Sensor:" (then `name`
// on the next row, when not null). While no item has connected the sensor service, shows
// "Sensor is Opening, Please Wait...", connects, stores sensor_hal_state and clears
// `clear_rows` rows from that line. The next free row.
int sensor_screen_open(const char* title, const char* name, int clear_rows);

// The three texts of a verdict line: failure (red), success (green), anything else (white).
struct VerdictTexts {
  const char* fail;
  const char* pass;
  const char* unfinished;
};
constexpr VerdictTexts kTestVerdicts = {"Test Fail!", "Test Pass!", "Test Unfinish!"};
constexpr VerdictTexts kCaliVerdicts = {"Sensor Cali Failed!", "Sensor Cali Success!",
                                        "Sensor Cali Unfinish!"};
// Shows the line of `verdict` at `row`; the next free row.
int sensor_show_verdict(int row, int verdict, const VerdictTexts& texts);

// Red "Open Sensor Failed!!" at `row`, a flip and a 1 s pause.
void sensor_show_open_failed(int row);

// With the service connected, switches on the sensor whose name contains `name`: its
// platform type, or -1 after showing "Open Sensor Failed!!" at `row`.
int sensor_screen_enable(int row, const char* name);

#endif  // FACTORY_TEST_MMIBENCH_SENSOR_SCREEN_H_
