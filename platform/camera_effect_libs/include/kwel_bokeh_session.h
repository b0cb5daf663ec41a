// The SoC maker's bokeh engine (libkwelbokeh), in the build whose calls take an engine
// handle. The gallery's refocus bokeh wrapper links this build. Its other build (no
// handle, kwel_bokeh_global.h) has the same library name and symbols, so a process loads
// one or the other, never both.
//
// Stand-in behaviour: images are NV21 frames of width x height; depth maps are width x
// height bytes. PreProcess keeps a copy of the depth map; Gen refocuses on the depth at
// (x, y): each luma pixel is mixed with its 3 x 3 mean by the weight
// min(255, |depth - focus depth| x blur strength) / 255, chroma is kept. The refocused frame
// stays inside the engine (its checksum is in the call record); the caller's image is only
// read. Every call is recorded (camera_effect_calls.h).
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_KWEL_BOKEH_SESSION_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_KWEL_BOKEH_SESSION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes "kwelbokeh stand-in (session) 1.0" cut to `size` bytes with its NUL. Returns 0.
int kwel_bokeh_VersionInfo_Get(char* buffer, int size);
// Creates an engine into *engine. Returns 0, or -1 (with *engine untouched) for a null
// out pointer or a size that is not positive.
int kwel_bokeh_Init(void** engine, int width, int height, int flags);
// Releases the engine. Returns 0, or -1 for a null engine.
int kwel_bokeh_Close(void* engine);
// Returns 0, or -1 for a null engine or buffer.
int kwel_bokeh_ReFocusPreProcess(void* engine, const uint8_t* image, const uint8_t* depth);
// Returns 0, -1 for a null engine or image, -2 before any PreProcess.
int kwel_bokeh_ReFocusGen(void* engine, const uint8_t* image, int blur_strength, int x, int y);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_KWEL_BOKEH_SESSION_H_
