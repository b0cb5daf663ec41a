// Packing of the Java arguments of the two-frame bokeh wrapper into the parameter blocks of
// the blur engine (nimbrel_*_params_t) and the two-frame engine (twinblur_params_t).
//
// Pure functions; the blocks own the 16-bit arrays their pointers point into, so a block
// stays put (it cannot be copied) until the engine call that reads it has returned.
#ifndef CAMERA_EFFECTS_REFOCUS_TWO_FRAME_PARAMS_H_
#define CAMERA_EFFECTS_REFOCUS_TWO_FRAME_PARAMS_H_

#include <blurcap.h>
#include <stdint.h>
#include <twoframeblur.h>

#include <vector>

namespace refocus {

// A Java int[] as native code sees it; a null array is {nullptr, 0}.
struct IntSpan {
  const int32_t* data;
  int32_t length;
};

// NimbrelInit's arguments J0..J24 after the receiver, J10 (unused) left out.
struct BlurInitArgs {
  int32_t width;         // J0
  int32_t height;        // J1
  float tuning_f[3];     // J2..J4
  int32_t tuning_i[3];   // J5..J7
  int32_t tuning_s[2];   // J8, J9: narrowed to 16 bits
  int32_t tuning_b[8];   // J11..J18: narrowed to 8 bits
  int32_t tuning_s2;     // J19
  int32_t tuning_b2[2];  // J20, J21
  int32_t curve_length;  // J24: entries the engine reads from each curve
};

struct BlurInitBlock {
  BlurInitBlock() = default;
  BlurInitBlock(const BlurInitBlock&) = delete;
  BlurInitBlock& operator=(const BlurInitBlock&) = delete;

  nimbrel_init_params_t params{};
  std::vector<int16_t> curve_x;  // J22 narrowed
  std::vector<int16_t> curve_y;  // J23 narrowed
};

// False (block unspecified) for a frame that is empty or larger than a Java array, or a
// curve length that is negative, beyond 16 bits or longer than either curve.
bool PackBlurInit(const BlurInitArgs& args, const int32_t* curve_x, int32_t curve_x_length,
                  const int32_t* curve_y, int32_t curve_y_length, BlurInitBlock* block);

// NimbrelBlurImage's integer arguments after the two images (K2..K7, K9..K11, K17).
struct BlurImageArgs {
  int32_t option;         // K2: non-zero sets the option byte
  int32_t version_major;  // K3
  int32_t version_minor;  // K4
  int32_t weight_gain;    // K5
  int32_t focus_x;        // K6
  int32_t focus_y;        // K7
  int32_t level_count;    // K9: entries the engine reads from K8
  int32_t tuning_a;       // K10 (stored after K11)
  int32_t tuning_b;       // K11
  int32_t tuning_c;       // K17
};

struct BlurImageBlock {
  BlurImageBlock() = default;
  BlurImageBlock(const BlurImageBlock&) = delete;
  BlurImageBlock& operator=(const BlurImageBlock&) = delete;

  nimbrel_blur_params_t params{};
  std::vector<int16_t> levels;  // K8 narrowed
};

// The five tables K12..K16 fill at most their NIMBREL_TABLE_SLOTS slots; slots beyond a
// shorter array stay 0. False for a level count that is negative or longer than K8.
bool PackBlurImage(const BlurImageArgs& args, IntSpan levels, const IntSpan (&tables)[5],
                   BlurImageBlock* block);

// twoFrameBokehInit's integer arguments T3..T17.
struct TwoFrameArgs {
  int32_t t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, t17;
};

// Words 0..39 as the engine reads them; the arrays T18..T21 fill at most their 7, 7, 3 and
// 8 slots, slots beyond a shorter array stay 0.
twinblur_params_t PackTwoFrame(const TwoFrameArgs& args, IntSpan t18, IntSpan t19, IntSpan t20,
                               IntSpan t21);

}  // namespace refocus

#endif  // CAMERA_EFFECTS_REFOCUS_TWO_FRAME_PARAMS_H_
