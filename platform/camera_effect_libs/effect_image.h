// Pixel work shared by the camera-effect stand-ins: weight maps and the blur they drive.
// Pure functions over caller-owned NV21 frames (width x height luma, then width x height / 2
// chroma bytes) and width x height byte maps.
#ifndef PLATFORM_CAMERA_EFFECT_LIBS_EFFECT_IMAGE_H_
#define PLATFORM_CAMERA_EFFECT_LIBS_EFFECT_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace camera_effect_stub {

inline size_t Nv21Size(int width, int height) { return size_t(width) * size_t(height) * 3 / 2; }
inline size_t PlaneSize(int width, int height) { return size_t(width) * size_t(height); }

// weights[p] = min(255, |map[p] - map(focus)| x gain), the focus clamped into the map.
std::vector<uint8_t> DistanceWeights(const uint8_t* map, int width, int height, int focus_x,
                                     int focus_y, int gain);

// weights[p] = min(255, |a[p] - b[p]| x gain) over width x height bytes.
std::vector<uint8_t> DifferenceWeights(const uint8_t* a, const uint8_t* b, int width, int height,
                                       int gain);

// out = in with each luma pixel mixed with its 3 x 3 mean (edges repeated) by weight / 255,
// rounded; chroma copied. `in` and `out` are whole frames and may not overlap.
void BlendWithMean(const uint8_t* in, int width, int height, const uint8_t* weights, uint8_t* out);

}  // namespace camera_effect_stub

#endif  // PLATFORM_CAMERA_EFFECT_LIBS_EFFECT_IMAGE_H_
