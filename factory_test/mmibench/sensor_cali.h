// The sensor calibration items of mmibench: accelerometer, gyroscope, magnetometer and
// proximity (automatic, and manual with a shelter at 3 cm and 5 cm), calibrated by the
// sensor hub through its command and data nodes while the live values are shown. The item
// functions are declared in items.h and run on the main thread; each joins its reader
// thread before it stores the verdict.
#ifndef FACTORY_TEST_MMIBENCH_SENSOR_CALI_H_
#define FACTORY_TEST_MMIBENCH_SENSOR_CALI_H_

constexpr const char* kHubCommandNode = "/sys/class/kwel_sensorhub/sensor_hub/calibrator_cmd";
constexpr const char* kHubDataNode = "/sys/class/kwel_sensorhub/sensor_hub/calibrator_data";

// Writes `command` to the hub's command node: 0, or -1 when it is null or not all written.
int SenCaliCmd(const char* command);
// Redraws the proximity line of the proximity calibration.
void prosensor_show();
// One manual calibration step at distance code `distance` (5: 3 cm, 6: 5 cm); sets the
// manual item's verdict.
void prosensor_cali(int distance);

#endif  // FACTORY_TEST_MMIBENCH_SENSOR_CALI_H_
