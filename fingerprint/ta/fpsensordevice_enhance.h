// Capture enhancement and the flat-field mark update of the 150 x 64 sensor (QSR3430).
// `enhance_capture` converts each pixel back to the front end's input signal, corrects it by
// the per-pixel gain factors of the mark data, optionally band-pass filters it, and writes an
// 8-bit image of a fixed output range, blending the pixels next to saturated areas.
// `enhance_mark_update` learns the gain factors from the last enhanced capture as a running
// average. One static enhancement record holds the mark data and the working buffers from
// `enhance_context_init` to `enhance_context_release`. TA thread only.
#ifndef FINGERPRINT_TA_FPSENSORDEVICE_ENHANCE_H_
#define FINGERPRINT_TA_FPSENSORDEVICE_ENHANCE_H_

#include <cstdint>

#include "fingerprint/ta/fpsensordevice.h"

struct cac_context;

constexpr uint32_t kEnhanceRows = 150;
constexpr uint32_t kEnhanceColumns = 64;
constexpr uint32_t kEnhancePixels = kEnhanceRows * kEnhanceColumns;
constexpr uint32_t kMarkBufferBytes = 39432;
constexpr uint32_t kMarkStoredBytes = 38408;
constexpr uint8_t kClassSaturated = 0;
constexpr uint8_t kClassEdge = 0x80;
constexpr uint8_t kClassClean = 0xFF;
constexpr int kBandPassSize = 31;
constexpr int kUpdateFilterSize = 21;

struct enhance_context {
  uint8_t* mark;  // u32 update count, u32 checksum word, then 9600 float gain factors
  uint32_t saturated_count;
  uint8_t smooth_size;
  uint8_t edge_size;
  uint8_t update_filter_size;
  uint8_t* mask;  // per-pixel class of the last enhanced capture
  uint8_t* work;  // the last enhanced capture, 16-bit little-endian pixels
  float* weights_31;
  float* weights_5;
  uint32_t mark_size;
};

// The record (its pointers null before init and after release).
enhance_context* enhance_context_get();
// 0; -12 when a buffer cannot be allocated (what was allocated is freed).
int enhance_context_init();
int enhance_context_release();
uint32_t enhance_mark_count();
float* enhance_mark_factors();

// Fills `table` for a square of `size` (R = size / 2): entry i(i + 1)/2 + j for
// 0 <= j <= i <= R is cos(min(sqrt(i^2 + j^2) x 90 / R, 90) degrees).
void enhance_distance_weights(float* table, int size);
float enhance_distance_weight(const float* table, int di, int dj);

// The kernels, row-major, symmetric in both directions, built once: the capture's band-pass
// and the mark update's smoothing (the mean over its window).
const float* enhance_bandpass_kernel();  // 31 x 31
const float* enhance_update_kernel();    // 21 x 21

// 0, or -1 when the image is not the 150 x 64 frame or a record buffer is missing.
int enhance_capture(cac_context* context, fp_image* image);
// 2-D convolution with the kernel of `size` (31 or 21), borders repeated; with `on` clear a
// copy.
int enhance_convolve(const float* src, uint32_t height, uint32_t width, int size, int on,
                     float* dst);
int enhance_edge_map(const uint8_t* mask, uint8_t* edge, uint32_t height, uint32_t width, int size);
int enhance_output(const float* signal, uint32_t height, uint32_t width, int size, int on,
                   uint8_t bits_per_pixel, int low, uint8_t* pixels);

int enhance_mark_update(cac_context* context, const fp_image* image);
float enhance_masked_mean(const float* values, uint32_t height, uint32_t width);
int enhance_update_factors(const float* smoothed, float mean, int size, uint32_t count,
                           uint32_t height, uint32_t width);

#endif  // FINGERPRINT_TA_FPSENSORDEVICE_ENHANCE_H_
