// Two device operations that are not ordinary captures: the check-board test (the chip
// draws alternating white and black pixels; pixels far from their colour's mean are dead,
// and dead pixels in the chip's finger-detect zones weigh most) and gesture tracking
// (quarter-resolution frames one after another, the shift between the last two found by
// block matching). The gesture buffers live with the device. TA thread only.
#ifndef FINGERPRINT_TA_FPSENSORDEVICE_SELFTEST_H_
#define FINGERPRINT_TA_FPSENSORDEVICE_SELFTEST_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"

constexpr int kFingerZones = 12;

// 0 pass, -1 dead zone failure, the dead-pixel check's result, -12, or a capture error.
int fpsensor_checkboard_test(sensor_device* device, int inverse);
// 0 pass, 1 contrast too small, the dead-pixel count above `deadpixel_max`; -12 when the
// colour buffers cannot be allocated, -22 for an odd column count or a missing buffer.
int fpsensor_check_for_deadPixels(const uint8_t* pixels, uint8_t* dead_map, uint32_t rows,
                                  uint32_t columns);
// Counts pixel `index` into the zones of `sensor_type` that hold it; 0 or -1.
int fpsensor_check_dead_zone(uint32_t columns, uint32_t index, uint32_t sensor_type,
                             uint16_t* zone_mask, uint32_t* zone_counters);
// The block search between two quarter frames of width `w`: the B x B block (B = w - 2 x0)
// at row 20 and column x0 of one frame against the other shifted by dx in [-rx, rx] and dy
// in [-ry, ry - 1], both ways. The caller makes sure every shifted block lies in the frames.
struct fp_gesture_match {
  int dx, dy;      // the best shift
  uint32_t best;   // its sum of absolute differences (25500 when none was lower)
  uint32_t still;  // the larger of the two sums without motion
};
fp_gesture_match fp_gesture_block_search(const uint8_t* previous, const uint8_t* current,
                                         uint32_t w, uint32_t x0, uint32_t rx, uint32_t ry);

// 0, -3 (no finger), -22 (a search that would leave the quarter frames), or a capture error.
int GetRelativeCoords(sensor_device* device, int* dx, int* dy, int reset);
// 0, or -12 when the two quarter-frame buffers cannot be allocated.
int fp_gesture_buffers_create(sensor_device* device);
int fp_gesture_buffers_free(sensor_device* device);

#endif  // FINGERPRINT_TA_FPSENSORDEVICE_SELFTEST_H_
