// Block segmentation and image-quality analysis: which blocks of a print belong to the
// finger (the foreground block mask), the quality score (1..100), the foreground area and
// the condition (percentage of bright pixels inside the print), the per-pixel quality map
// and the foreground centroid of the extraction pipeline, and the pixel-difference count
// of the image-difference test. Images are 8-bit, row-major, height rows of width pixels;
// block grids are at most 255 x 255 cells (cell coordinates are bytes). Operations return
// internal stage codes: 0, 7 (a scale the analysis does not support), 9 (out of memory),
// 14 (a grid that does not tile the image or exceeds 255 cells). Integer-only; stateless;
// call from the library's single command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_SEGMENTATION_H_
#define FINGERPRINT_MATCHER_IMAGE_SEGMENTATION_H_

#include <cstdint>

// Quality (0 when not measured, else 1..100), foreground area in pixels of the input and
// condition (0..100) of an image at scale s (1 for 500 dpi, 2 for 250 dpi; block size
// 12 / s). An image smaller than one block or without ridge contrast gives 0 and zeros.
uint32_t kq_quality_analyse(const uint8_t* image, uint32_t height, uint32_t width,
                            uint8_t* out_quality, uint32_t* out_area, uint8_t* out_condition,
                            uint32_t s);

// 1 when the central region (up to 256 / s by 192 / s pixels) shows ridge contrast: the
// mean block deviation of its smoothed blocks of 16 / s exceeds 20. 0 otherwise, also when
// memory runs out.
uint32_t kq_quality_signal_present(const uint8_t* image, uint32_t height, uint32_t width,
                                   uint32_t s);

// Foreground block mask (grid_rows x grid_columns, 1 = finger) of an image tiled exactly by
// the grid of b-pixel blocks: dark or high-gradient blocks, cleaned, border-thinned, the
// largest 4-connected component with its holes filled, smoothed.
uint32_t kq_segment_blocks(const uint8_t* image, uint32_t height, uint32_t width,
                           uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                           uint8_t* out_mask, uint32_t s);

// Percentage of bright pixels (>= 128 after a median and a 5 % stretch) over the interior
// blocks whose four neighbours are foreground too; 0 when none. 0 or 9 (condition 0).
uint32_t kq_quality_condition(const uint8_t* image, uint32_t height, uint32_t width,
                              uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                              const uint8_t* mask, uint8_t* out_condition);

// Quality score from the block quality map (computed as the block coherence when null) over
// the foreground blocks, and the foreground area scaled to an image of ref_height x
// ref_width. 0 or 9.
uint32_t kq_quality_score_area(const uint8_t* image, uint32_t height, uint32_t width,
                               uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                               const uint8_t* mask, const uint8_t* quality_map,
                               uint32_t ref_height, uint32_t ref_width, uint8_t* out_quality,
                               uint32_t* out_area, uint32_t s);

// Per-pixel quality map (height x width, 1..99 in foreground blocks, 0 in background ones)
// from the block quality map. 0 or 9, or the status of the upsampling (7 below 2 x 2).
uint32_t kq_quality_pixel_map(const uint8_t* block_quality, const uint8_t* mask,
                              uint32_t grid_rows, uint32_t grid_columns, uint32_t b,
                              uint8_t* out_map, uint32_t height, uint32_t width);

// Foreground centroid in pixels (block centres), or the image centre without foreground.
void kq_mask_centroid(const uint8_t* mask, uint32_t grid_rows, uint32_t grid_columns,
                      uint32_t b, uint32_t height, uint32_t width, uint32_t* out_row,
                      uint32_t* out_column);

// Pixels (in full-resolution units) where the two globally normalised images differ by more
// than 32; both are halved first unless s is 2. When a working buffer cannot be had the
// count is all ones, so a caller never takes the images for the same.
uint32_t kq_img_difference_count(const uint8_t* image_a, const uint8_t* image_b,
                                 uint32_t height, uint32_t width, uint32_t s);

#endif  // FINGERPRINT_MATCHER_IMAGE_SEGMENTATION_H_
