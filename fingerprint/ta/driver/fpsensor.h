// The chip driver's one static state and its bring-up: the state record, the static capture
// buffer, the per-type default capture parameters, the probe and the chip identification by
// hardware id. The driver's other units add the capture task (fpsensor_capture.h), finger
// detection, sleep and self test (fpsensor_detect.h) and the sensor setup writers
// (fpsensor_setup.h). Only the driver and the driver map (fpsensordriver.h) touch the state;
// everything runs on the TA's one thread and blocks until its SPI transfers are done.
//
// The bring-up and finger detection (fpsensor_detect.h) are one unit that calls both ways:
// the probe ends by putting the chip into deep sleep, and wake, stop and the short self
// test take the driver's state, reset the chip and identify it again.
#ifndef FINGERPRINT_TA_DRIVER_FPSENSOR_H_
#define FINGERPRINT_TA_DRIVER_FPSENSOR_H_

#include <cstdint>

#include "fingerprint/ta/driver/fpsensor_types.h"

// The driver's one state.
fpsensor_state* fpsensor_state_get();
// The static capture buffer of kFpsensorHugeBufferBytes.
uint8_t* fpsensor_huge_buffer();

// Brings the driver up: zeroed state, platform settings, SPI glue, reset, up to 6
// identification attempts 100 ms apart, buffer grant, defaults, deep sleep. 0 or a code.
int fpsensor_probe(const fpsensor_probe_settings* settings);
// Grants `size` bytes of the capture buffer; -12 (and a log line) above 51200.
int fpsensor_manage_huge_buffer(fpsensor_state* state, uint32_t size);
// 960 while the type is 0, else the larger of 960 and 3 x rows x columns.
uint32_t fpsensor_buffer_need(const fpsensor_state* state);
// Reads registers 0x00 and 0x04 (and 0x4C2C) and identifies the chip; 0, -5 or a code.
int fpsensor_check_hw_id(fpsensor_state* state);
// Loads the sensor type's defaults; -22 (parameters zeroed) for a type outside 2 to 10.
int fpsensor_setup_defaults(fpsensor_state* state);
int fpsensor_clear_task(fpsensor_state* state);
// Reads status register 0x1C (clearing the chip's pending status); clears bytes_ready.
int fpsensor_reset(fpsensor_state* state);

#endif  // FINGERPRINT_TA_DRIVER_FPSENSOR_H_
