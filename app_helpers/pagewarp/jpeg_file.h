// Page images from and to JPEG files through libjpeg-turbo. Decoding failures of any kind
// (missing, corrupt, truncated beyond repair, unsupported colour space, implausibly large)
// return 0 and leave the target empty; nothing is logged and the process never ends. Writes
// go to a temporary file in the target's directory that replaces the target only when
// complete. Any thread may call these on its own images.
#ifndef APP_HELPERS_PAGEWARP_JPEG_FILE_H_
#define APP_HELPERS_PAGEWARP_JPEG_FILE_H_

#include <stdint.h>

#include "app_helpers/pagewarp/image.h"

namespace pagewarp {

// Largest decoded image accepted, in pixels (after scaling); larger headers are refused
// before any pixel memory is allocated.
constexpr int64_t kMaxDecodedPixels = 100'000'000;

// Reads `path` into `rgb_out` (preferred when both are given) or `gray_out`, scaled by
// 1 / `denominator` as the decoder supports it. A denominator below 1 is refused.
int readJpeg(const char* path, int16_t denominator, RgbImage* rgb_out, GrayImage* gray_out);

// Writes width x height pixels, rows `row_stride` bytes apart, as gray or RGB.
int writeJpeg(const uint8_t* pixels, int width, int height, int row_stride, bool gray,
              const char* path, int quality);
int writeRgbJpeg(const RgbImage& image, const char* path, int quality);
int writeGrayJpeg(const GrayImage& image, const char* path, int quality);

}  // namespace pagewarp

#endif  // APP_HELPERS_PAGEWARP_JPEG_FILE_H_
