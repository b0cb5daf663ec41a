// The SoC maker's single-image blur engine (libblurcap, functions prefixed Nimbrel) as this
// tree's stand-in provides it.
//
// Stand-in behaviour: frames are NV21 of the init block's width x height. A weight map of
// width x height bytes decides how much of each luma pixel is replaced by its 3 x 3 mean
// (weight / 255); chroma is copied. NimbrelCreateWeightMap makes the map from one image:
// min(255, |Y - Y(focus_x, focus_y)| x weight_gain). NimbrelBlurImage with a second image
// makes it from the two: min(255, |Y1 - Y2| x weight_gain), leaving the stored map alone;
// without one it uses the stored map. Every call is recorded (camera_effect_calls.h).
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_BLURCAP_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_BLURCAP_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Block of NimbrelInit; 64 bytes on the phone's 32-bit ABI. The engine copies it and both
// curves (curve_length entries each) during the call.
typedef struct nimbrel_init_params {
  int32_t width;
  int32_t height;
  float tuning_f[3];
  int32_t tuning_i[3];
  int16_t tuning_s[2];
  int32_t reserved;  // 0
  uint8_t tuning_b[8];
  int16_t tuning_s2;
  uint8_t tuning_b2[2];
  const int16_t* curve_x;
  const int16_t* curve_y;
  int16_t curve_length;
} nimbrel_init_params_t;

// Slots of the int tables of the blur-image block.
#define NIMBREL_TABLE_SLOTS 10

// Block of NimbrelCreateWeightMap and NimbrelBlurImage; 240 bytes on the phone. The
// engine reads `levels` (level_count entries) during the call.
typedef struct nimbrel_blur_params {
  int32_t version_major;  // blur method 1.2 takes a second image
  int32_t version_minor;
  int32_t weight_gain;
  int16_t focus_x;
  int16_t focus_y;
  const int16_t* levels;
  int32_t level_count;
  int32_t tuning_b;
  int32_t tuning_a;
  int32_t tables[5][NIMBREL_TABLE_SLOTS];
  int32_t tuning_c;
  uint8_t option;  // 0 or 1
} nimbrel_blur_params_t;

#if defined(__cplusplus) && UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(nimbrel_init_params_t) == 64, "init block layout");
static_assert(offsetof(nimbrel_init_params_t, curve_x) == 52, "init block layout");
static_assert(offsetof(nimbrel_init_params_t, curve_length) == 60, "init block layout");
static_assert(sizeof(nimbrel_blur_params_t) == 240, "blur block layout");
static_assert(offsetof(nimbrel_blur_params_t, tables) == 32, "blur block layout");
static_assert(offsetof(nimbrel_blur_params_t, option) == 236, "blur block layout");
#endif

// Writes "blurcap stand-in 1.0" cut to `size` bytes with its NUL. Returns 0.
int Nimbrel_VersionInfo_Get(char* buffer, int size);
// Creates a context into *context. Returns 0, or -1 (context untouched) for a null
// argument, a size that is not positive, a negative curve length or missing curves.
int NimbrelInit(void** context, const nimbrel_init_params_t* params);
// Returns 0, or -1 for a null argument.
int NimbrelCreateWeightMap(void* context, const nimbrel_blur_params_t* params, const uint8_t* image,
                           int flags);
// Writes the blurred frame into `destination`. Returns 0, -1 for a null argument, -2 when
// there is neither a second image nor a stored weight map.
int NimbrelBlurImage(void* context, const uint8_t* image, const uint8_t* second_image,
                     const nimbrel_blur_params_t* params, uint8_t* destination);
// Returns 0, or -1 for a null context.
int NimbrelDeinit(void* context);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_BLURCAP_H_
