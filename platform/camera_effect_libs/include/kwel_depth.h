// The SoC maker's depth engine (libkweldepth) as this tree's stand-in provides it: a
// disparity map from the main and the sub camera's NV21 images.
//
// Stand-in behaviour, fixed so tests can predict every byte:
// - kwel_depth_Init copies the OTP bytes and reports a 16-bit disparity map of
//   disparity_width x disparity_height samples (depth_size = 2 x width x height bytes).
//   It fails (null) for a null block, sizes that are not positive, a negative OTP size or
//   OTP bytes missing for a positive size.
// - kwel_depth_Run reads two NV21 images of image_width x image_height and writes, for each
//   disparity sample at (x, y), the little-endian value (main_Y << 8) | sub_Y of the luma
//   pixel at (x * image_width / disparity_width, y * image_height / disparity_height).
// - kwel_depth_rotate rotates a map of width x height 16-bit samples in place by 0 or 180
//   degrees.
// Every call is recorded (camera_effect_calls.h). One engine is used by one thread at a time.
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_KWEL_DEPTH_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_KWEL_DEPTH_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Input block of kwel_depth_Init; 48 bytes on the phone's 32-bit ABI.
typedef struct kwel_depth_init_input {
  int32_t image_width;  // size of the two input images
  int32_t image_height;
  int32_t disparity_width;  // size of the disparity map
  int32_t disparity_height;
  int32_t work_width;  // the engine's working resolution
  int32_t work_height;
  int32_t reserved[3];      // 0
  const uint8_t* otp_data;  // the camera module's calibration bytes; copied by Init
  int32_t otp_size;
  int32_t reserved_end;  // 0
} kwel_depth_init_input_t;

// Output block of kwel_depth_Init; 12 bytes.
typedef struct kwel_depth_init_output {
  int32_t depth_size;  // bytes kwel_depth_Run writes
  int32_t depth_width;
  int32_t depth_height;
} kwel_depth_init_output_t;

#if defined(__cplusplus) && UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(kwel_depth_init_input_t) == 48, "input block layout");
static_assert(offsetof(kwel_depth_init_input_t, otp_data) == 36, "input block layout");
static_assert(offsetof(kwel_depth_init_input_t, otp_size) == 40, "input block layout");
#endif

void* kwel_depth_Init(const kwel_depth_init_input_t* input, kwel_depth_init_output_t* output,
                      int mode, int flags);
// Returns 0, or -1 for a null engine or buffer.
int kwel_depth_Run(void* engine, uint8_t* depth, const uint8_t* sub_image,
                   const uint8_t* main_image, int flags);
// Returns 0, or -1 for a null engine.
int kwel_depth_Close(void* engine);
// Returns 0, or -1 for null data, a size that is not positive or an angle other than 0, 180.
int kwel_depth_rotate(uint8_t* data, int width, int height, int degrees);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_KWEL_DEPTH_H_
