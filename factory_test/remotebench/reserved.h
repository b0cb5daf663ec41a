// Sub-command 0: the version text and the debug-file switch. Main thread only.
#ifndef FACTORY_TEST_REMOTEBENCH_RESERVED_H_
#define FACTORY_TEST_REMOTEBENCH_RESERVED_H_

#include <cstdint>
#include <functional>

namespace remotebench {

// `testReserved`: payload byte 0 selects: 0 answers "Remotebench Version: <descriptor>
// <version>" without its zero (cut to the capacity) and connects to the sensor service
// through `sensor_open`; 1 and 2 switch the debug file on and off (result 0); any other
// value answers 0. An empty payload answers -1.
int testReserved(const std::function<void()>& sensor_open, const uint8_t* payload, int len, uint8_t* rsp,
                 int rsp_size);

}  // namespace remotebench

#endif  // FACTORY_TEST_REMOTEBENCH_RESERVED_H_
