// Geometric image operations: block mean and deviation maps, block-centred bilinear
// upsampling of block maps (grey values and byte angles), smoothing and halving, the general
// resize, sampling a map on a coarse cell grid, pasting, line drawing and row tables.
// Images and maps are row-major without padding; all arithmetic is integer with the rounding
// stated. Operations that can fail return an internal stage code: 0, 7 (sizes the operation
// does not support), 1 (a given cell array is too small) or 9 (out of memory; output
// untouched). Stateless; distinct buffers may be processed in parallel.
#ifndef FINGERPRINT_MATCHER_IMAGE_RESAMPLE_H_
#define FINGERPRINT_MATCHER_IMAGE_RESAMPLE_H_

#include <cstdint>

// Each cell of the Hb x Wb map = floor(mean of its B x B pixels); the image rows are width
// bytes long and must cover Hb x B rows.
void kq_img_block_mean(const uint8_t* image, uint32_t height, uint32_t width, uint32_t b,
                       uint32_t grid_rows, uint32_t grid_columns, uint8_t* out);
// Each cell = floor(sum of (p - mean)^2 over the even-offset sub-grid / ceil(B / 2)^2).
void kq_img_block_deviation(const uint8_t* image, uint32_t height, uint32_t width,
                            const uint8_t* means, uint32_t b, uint32_t grid_rows,
                            uint32_t grid_columns, uint16_t* out);
// Block-centred bilinear upsampling by f into height x width with edge replication; maps
// need at least 2 x 2 cells and f at least 1 (7 otherwise).
uint32_t kq_img_upsample_blocks(const uint8_t* map, uint32_t grid_rows, uint32_t grid_columns,
                                uint32_t f, uint8_t* out, uint32_t height, uint32_t width);
// The same with the map surrounded by one cell of fill, so the border blends into it.
uint32_t kq_img_upsample_blocks_padded(const uint8_t* map, uint32_t grid_rows,
                                       uint32_t grid_columns, uint32_t f, uint8_t fill,
                                       uint8_t* out, uint32_t height, uint32_t width);
// The same layout for byte angles (256 per turn), interpolating the short way round.
uint32_t kq_img_upsample_angles(const uint8_t* map, uint32_t grid_rows, uint32_t grid_columns,
                                uint32_t f, uint8_t* out, uint32_t height, uint32_t width);
// Binomial smoothing, then 2 x 2 averages into floor(H / 2) x floor(W / 2).
uint32_t kq_img_smooth_halve(const uint8_t* image, uint32_t height, uint32_t width,
                             uint8_t* out);
// Resize to new_height x new_width (exact 2 x 2 average at exactly half, halving steps for
// large reductions, 16.16 bilinear otherwise). Sizes must be below 65536 (7); an empty
// target writes nothing.
uint32_t kq_img_resize(const uint8_t* image, uint32_t height, uint32_t width, uint8_t* out,
                       uint32_t new_height, uint32_t new_width);

// Per-cell sample grid of a map, kept in the minutiae set.
struct kq_sample_grid {
  uint32_t enable;
  uint8_t* cells;  // grid_rows x grid_columns bytes from kq_malloc (freed with kq_free)
  uint8_t grid_rows;
  uint8_t grid_columns;
  uint8_t cell_height;
  uint8_t cell_width;
};
// Covers an image of image_rows x image_columns with cells of cell_height x cell_width and
// samples the map (map_rows x map_columns, shifted by the offsets) at cell centres; other
// cells 0. Allocates the cells when the record has none. Grids over 255 cells in a
// dimension and empty cells give 7; a record whose cells were made for a smaller grid, 1.
uint32_t kq_img_sample_grid(const uint8_t* map, uint32_t image_rows, uint32_t image_columns,
                            uint32_t map_rows, uint32_t map_columns, uint32_t row_offset,
                            uint32_t column_offset, uint32_t cell_height, uint32_t cell_width,
                            kq_sample_grid* grid);
// Copies source into destination at column x, row y, clipped; a key up to 255 is transparent.
void kq_img_paste(uint8_t* destination, uint32_t dst_rows, uint32_t dst_columns,
                  const uint8_t* source, uint32_t src_rows, uint32_t src_columns, int32_t x,
                  int32_t y, uint16_t key);
// Sets the pixels of the segment (x0, y0) - (x1, y1) that lie inside the image.
void kq_img_draw_line(uint8_t* image, uint32_t height, uint32_t width, int32_t x0, int32_t y0,
                      int32_t x1, int32_t y1, uint8_t value);
// table[i] = base + i * stride for i < n.
void kq_img_row_table(uint8_t* base, uint32_t n, uint32_t stride, uint8_t** table);

#endif  // FINGERPRINT_MATCHER_IMAGE_RESAMPLE_H_
