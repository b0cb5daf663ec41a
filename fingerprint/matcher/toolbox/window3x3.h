// Internal to the matcher: the row walker shared by the 3x3 image kernels and the binary
// clean-ups. It keeps the original rows above and at the current one in two scratch rows
// from kq_malloc, so the output may be the same array as the input. Single call, single
// thread.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_WINDOW3X3_H_
#define FINGERPRINT_MATCHER_TOOLBOX_WINDOW3X3_H_

#include <cstdint>
#include <cstring>
#include <utility>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"

namespace kq_internal {

// Runs a 3x3 kernel row by row. The original rows above and at the current row are kept in
// two scratch rows, so dst may be src: the row below has not been written yet when it is
// read. pixel(up, mid, down, x, y) sees null for rows outside the image.
// Runs a 3x3 kernel a row at a time: row(up, mid, down, out) writes one output row and sees
// null for rows outside the image. The original rows above and at the current row are kept
// in two scratch rows, so dst may be src: the row below has not been written yet when it is
// read.
template <typename In, typename Out, typename Row>
uint32_t Filter3x3Rows(const In* src, uint32_t height, uint32_t width, Out* dst, Row row) {
  static_assert(sizeof(In) == sizeof(Out), "in-place filtering needs equal pixel sizes");
  if (height == 0 || width == 0) return KQ_STAGE_OK;
  auto* above = static_cast<In*>(kq_malloc(sizeof(In) * width));
  auto* current = static_cast<In*>(kq_malloc(sizeof(In) * width));
  if (kq_check_allocations(above, current, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  std::memcpy(current, src, sizeof(In) * width);
  for (uint32_t y = 0; y < height; ++y) {
    const In* down = y + 1 < height ? src + static_cast<size_t>(y + 1) * width : nullptr;
    const In* up = y > 0 ? above : nullptr;
    row(up, static_cast<const In*>(current), down, dst + static_cast<size_t>(y) * width);
    if (down != nullptr) {
      std::swap(above, current);
      std::memcpy(current, down, sizeof(In) * width);
    }
  }
  kq_free(above);
  kq_free(current);
  return KQ_STAGE_OK;
}

// The same a pixel at a time: pixel(up, mid, down, x, y) gives the output at column x.
template <typename In, typename Out, typename Pixel>
uint32_t Filter3x3(const In* src, uint32_t height, uint32_t width, Out* dst, Pixel pixel) {
  uint32_t y = 0;
  return Filter3x3Rows(src, height, width, dst,
                       [&](const In* up, const In* mid, const In* down, Out* out) {
                         for (uint32_t x = 0; x < width; ++x) out[x] = pixel(up, mid, down, x, y);
                         ++y;
                       });
}

}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_TOOLBOX_WINDOW3X3_H_
