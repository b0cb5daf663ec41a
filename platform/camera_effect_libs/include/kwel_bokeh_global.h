// The SoC maker's bokeh engine (libkwelbokeh), in the build that keeps one engine inside
// the library and takes no handle. The gallery refocus wrapper links this build; see
// kwel_bokeh_session.h for the other.
//
// Stand-in behaviour as in kwel_bokeh_session.h (NV21 frames of width x height, depth maps
// of width x height bytes, the same refocusing), except that Gen writes the refocused frame
// into the caller's image. Init again replaces the engine. Every call is recorded
// (camera_effect_calls.h). One thread at a time.
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_KWEL_BOKEH_GLOBAL_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_KWEL_BOKEH_GLOBAL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes "kwelbokeh stand-in (global) 1.0" cut to `size` bytes with its NUL. Returns 0.
int kwel_bokeh_VersionInfo_Get(char* buffer, int size);
// Returns 0, or -1 for a size that is not positive.
int kwel_bokeh_Init(int width, int height, int flags);
// Returns 0, or -1 when no engine is open.
int kwel_bokeh_Close(void);
// Returns 0, -1 for a null buffer, -3 when no engine is open.
int kwel_bokeh_ReFocusPreProcess(const uint8_t* image, const uint8_t* depth);
// Returns 0, -1 for a null image, -2 before any PreProcess, -3 when no engine is open.
int kwel_bokeh_ReFocusGen(uint8_t* image, int blur_strength, int x, int y);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_KWEL_BOKEH_GLOBAL_H_
