// The SoC maker's two-frame bokeh engine (libtwoframeblur: Twinblur and Duoblur functions)
// as this tree's stand-in provides it.
//
// Stand-in behaviour: frames are NV21 of the init width x height; weight maps are width x
// height bytes. Twinblur_WeightMap writes map = min(255, |Ya - Yb| x 4) and returns 1 when
// the frames' luma is identical (no parallax; the map is all zero), else 0.
// Duoblur_Process mixes each luma pixel with its 3 x 3 mean by the weight
// min(255, |map - map(x, y)| x aperture) / 255 into the destination and copies chroma.
// Every call is recorded (camera_effect_calls.h).
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_TWOFRAMEBLUR_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_TWOFRAMEBLUR_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tuning block of Twinblur_Init: 40 words. The engine copies it.
typedef struct twinblur_params {
  int32_t head[3];
  int32_t curve_a[7];
  int32_t curve_b[7];
  int32_t tuning[10];
  int32_t curve_c[3];
  int32_t gain;
  int32_t curve_d[8];
  int32_t tail;
} twinblur_params_t;

// Block of Duoblur_Process: 8 bytes.
typedef struct twinblur_bokeh_params {
  int32_t aperture;
  int16_t x;
  int16_t y;
} twinblur_bokeh_params_t;

#ifdef __cplusplus
static_assert(sizeof(twinblur_params_t) == 160, "tuning block layout");
static_assert(sizeof(twinblur_bokeh_params_t) == 8, "bokeh block layout");
#endif

// Writes "twoframeblur stand-in 1.0" cut to `size` bytes with its NUL. Returns 0.
int Twinblur_VersionInfo_Get(char* buffer, int size);
// Creates a context into *context; `params` may be null (built-in tuning). Returns 0, or
// -1 (context untouched) for a null out pointer or a size that is not positive.
int Twinblur_Init(void** context, int width, int height, const twinblur_params_t* params);
// Returns 0 or 1 as above, -1 for a null argument.
int Twinblur_WeightMap(const uint8_t* frame_a, const uint8_t* frame_b, uint8_t* map, void* context);
// Returns 0, or -1 for a null argument.
int Duoblur_Process(const uint8_t* image, uint8_t* destination, const uint8_t* map, void* context,
                    const twinblur_bokeh_params_t* params);
// Returns 0, or -1 for a null context.
int Twinblur_Deinit(void* context);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_TWOFRAMEBLUR_H_
