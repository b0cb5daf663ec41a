// The sensor test items of mmibench: accelerometer and gyroscope (judged by their reader
// threads within 20 s), pressure and light with proximity (which post PASS to the key queue
// once their criterion is met and otherwise wait for the operator). The item functions are
// declared in items.h and run on the main thread; each starts one reader thread and joins
// it before storing its verdict.
#ifndef FACTORY_TEST_MMIBENCH_SENSOR_ITEMS_H_
#define FACTORY_TEST_MMIBENCH_SENSOR_ITEMS_H_

// Redraws the proximity and light lines of the light item.
void lsensor_show();

// Sensor type entries of sensor_name.
constexpr int kAccName = 1;
constexpr int kProximityName = 2;
constexpr int kLightName = 3;
constexpr int kGyroscopeName = 6;
constexpr int kMagneticName = 7;
constexpr int kPressureName = 9;

#endif  // FACTORY_TEST_MMIBENCH_SENSOR_ITEMS_H_
