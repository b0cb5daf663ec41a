// Plain transforms of NV21 camera frames and 16-bit depth maps, exported by the gallery
// refocus library next to its natives: nearest-neighbour scaling, 90 and 180 degree
// rotation. Pure functions over caller-owned, non-overlapping buffers; any thread.
//
// An NV21 frame of W x H is W x H luma bytes, then H / 2 chroma rows of W bytes holding
// W / 2 (V, U) pairs. A depth map is W x H 16-bit samples.
#ifndef CAMERA_EFFECTS_REFOCUS_NV21_IMAGE_H_
#define CAMERA_EFFECTS_REFOCUS_NV21_IMAGE_H_

#include <jni.h>
#include <stdint.h>

extern "C" {

// Scales `src` (src_width x src_height, src_size bytes) into `dst` (dst_width x dst_height)
// by nearest neighbour. Returns 1, or 0 (nothing written) when a buffer is null or the
// source holds fewer than src_width x src_height x 1.5 bytes.
JNIEXPORT int ScaleNV21(uint8_t* dst, uint16_t dst_width, uint16_t dst_height, const uint8_t* src,
                        uint16_t src_width, uint16_t src_height, uint32_t src_size);

// dst (W x H) = src turned by 180 degrees. Returns 1.
JNIEXPORT int NV21Rotate180(uint8_t* dst, const uint8_t* src, int width, int height);

// dst (H wide, W tall) = src (W x H) turned clockwise by 90 degrees. Returns 1.
JNIEXPORT int NV21Rotate90(uint8_t* dst, const uint8_t* src, int width, int height);

// dst (H wide, W tall) = src (W x H) turned counter-clockwise by 90 degrees. Returns 1, or
// 0 when a pointer is null or a side is 0.
JNIEXPORT int DepthRotateCCW90(uint16_t* dst, const uint16_t* src, int width, int height);

// dst = src turned by 180 degrees. Returns 1, or 0 when a pointer is null or a side is 0.
JNIEXPORT int DepthRotateCCW180(uint16_t* dst, const uint16_t* src, int width, int height);

}  // extern "C"

#endif  // CAMERA_EFFECTS_REFOCUS_NV21_IMAGE_H_
