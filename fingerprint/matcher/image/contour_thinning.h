// Contour thinning of binary ridge and valley images and the histogram conditioning of the
// raw image, two stages of the feature-extraction pipeline. Thinning reduces every object
// (value 0) of a binary image (1 = background) to a one-pixel-wide skeleton by peeling
// traced contour layers with a deletion table (66 neighbourhood codes) and a restore table
// (10 codes); during a pass the value 2 marks object pixels on a traced contour. Images are
// addressed through a table of row addresses. The conditioning pushes the brighter part of
// an image towards white when its histogram shows three well separated modes.
// Integer-only; stateless; call from the library's single command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_CONTOUR_THINNING_H_
#define FINGERPRINT_MATCHER_IMAGE_CONTOUR_THINNING_H_

#include <cstddef>
#include <cstdint>

// Tracer states, each naming the last move.
enum : uint32_t {
  KQ_TRACE_NORTH = 1,
  KQ_TRACE_SOUTH = 2,
  KQ_TRACE_WEST = 4,
  KQ_TRACE_NORTH_WEST = 5,
  KQ_TRACE_SOUTH_WEST = 6,
  KQ_TRACE_EAST = 8,
  KQ_TRACE_NORTH_EAST = 9,
  KQ_TRACE_SOUTH_EAST = 10,
};

// The deletion and restore tables: 1 when a pixel of that neighbourhood code is peeled
// (restored), else 0.
uint32_t kq_thin_deletes(uint8_t code);
uint32_t kq_thin_restores(uint8_t code);

// Copies image to output (they may be the same) and brightens the output when the histogram
// of the unsaturated blocks of b pixels has three separated modes: 1 when brightened, 0 when
// a plain copy, KQ_STAGE_OUT_OF_MEMORY (the output a plain copy) when working memory cannot
// be had.
uint32_t kq_img_condition_background(const uint8_t* image, uint32_t height, uint32_t width,
                                     uint8_t* output, uint32_t b);
// Interior pixels above level move towards 255 by an eighth of the way per neighbour above
// the level (all read before any change); border pixels above the level become 255.
// KQ_STAGE_OK, or KQ_STAGE_OUT_OF_MEMORY with the image unchanged when the two working rows
// cannot be had.
uint32_t kq_img_grow_bright(uint8_t* image, uint32_t height, uint32_t width, uint32_t level);

// Thins the binary image in place. The outermost frame is set to background first (the
// tracer reads the neighbours of every object pixel). Rows evenly spaced in one buffer are
// worked on where they are; other row tables through a contiguous working copy. 0, or 9
// when the chain buffer, a contour record or that copy cannot be had (contour marks are
// then cleared back to 0).
uint32_t kq_thin_contours(uint8_t** rows, uint32_t height, uint32_t width);

// Appends one contour's chain codes (a first code 5, then one per further pixel) to the
// buffer from *fill, marking its pixels 2; cut at the buffer's end.
void kq_contour_trace(uint8_t** rows, uint32_t start_row, uint32_t start_column,
                      uint32_t start_state, uint32_t capacity, uint8_t* chain,
                      uint32_t* fill);
namespace kq_internal {
// kq_contour_trace on an image whose rows lie `stride` bytes apart from `image`, the form
// that the thinning traces: the same codes, marks and fill.
void ContourTraceFlat(uint8_t* image, ptrdiff_t stride, uint32_t start_row, uint32_t start_column,
                      uint32_t start_state, uint32_t capacity, uint8_t* chain, uint32_t* fill);
}  // namespace kq_internal
// One clockwise tracing step from the state's first neighbour; position and state stay
// when no neighbour qualifies.
void kq_contour_step(uint8_t** rows, uint32_t* row, uint32_t* column, uint32_t* state);
// Bits 7..0: north-west, north, north-east, west, east, south-west, south, south-east; a bit
// is set when that neighbour is not background.
uint8_t kq_skel_neighbour_code(uint8_t** rows, uint32_t row, uint32_t column);
// 1 when the pixel is not background and all eight neighbours are.
uint32_t kq_skel_is_isolated(uint8_t** rows, uint32_t row, uint32_t column);

#endif  // FINGERPRINT_MATCHER_IMAGE_CONTOUR_THINNING_H_
