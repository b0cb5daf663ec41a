// Binary-image and padding operations of the feature-extraction pipeline and the image
// analysis stages: block percentile binarisation, margin clearing, clean-ups, 3x3 opening,
// window copies, the centred crop to block multiples, block alignment with two kinds of
// border extension, and the room a padded block grid needs. Planes are rows x columns
// bytes, row by row; binary planes hold 0 or 1. Integer-only; single-threaded per call.
// Operations that allocate return an internal stage code: 0, 9 (out of memory; outputs
// untouched), 14 (image too small for the block size) or 7 (a block size of 0, which would
// divide by zero, or an image placed outside the plane it extends).
#ifndef FINGERPRINT_MATCHER_TOOLBOX_BINARY_IMAGE_H_
#define FINGERPRINT_MATCHER_TOOLBOX_BINARY_IMAGE_H_

#include <cstdint>

// Per b x b block whose mask byte is set: threshold at percentile p of its signed pixels,
// thresholds smoothed over the block grid, then ridge = pixel >= threshold and valley its
// complement. Everything else holds 1 in both planes. coherence is not read.
uint32_t kq_block_percentile_binarise(const int8_t* image, const uint8_t* coherence,
                                      uint32_t rows, uint32_t columns,
                                      const uint8_t* block_mask, uint32_t b, uint32_t p,
                                      uint8_t* ridge, uint8_t* valley);
// Sets to 1, in both planes, the top and bottom rows and the left and right column bands of
// the rows between (bands wider than the plane are cut to it).
void kq_binary_clear_margins(uint8_t* a, uint8_t* b, uint32_t rows, uint32_t columns,
                             uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
// Raster then reverse-raster pass over the interior: a pixel with coherence above 15 that
// differs from at least three of its four direct neighbours is inverted, with its twin.
void kq_binary_coherence_cleanup(uint8_t* plane, uint8_t* twin, const uint8_t* coherence,
                                 uint32_t rows, uint32_t columns);
// dst = src with isolated interior ones cleared and isolated interior holes filled.
uint32_t kq_binary_remove_isolated(const uint8_t* src, uint32_t rows, uint32_t columns,
                                   uint8_t* dst);
// 3x3 majority (at least 5 ones, all 4 at the corners), erosion, dilation and opening over
// clipped windows, each computed from the unmodified input; dst may be src.
uint32_t kq_binary_majority3x3(const uint8_t* src, uint32_t rows, uint32_t columns,
                               uint8_t* dst);
uint32_t kq_binary_erode3x3(const uint8_t* src, uint32_t rows, uint32_t columns, uint8_t* dst);
uint32_t kq_binary_dilate3x3(const uint8_t* src, uint32_t rows, uint32_t columns,
                             uint8_t* dst);
uint32_t kq_binary_open3x3(const uint8_t* src, uint32_t rows, uint32_t columns, uint8_t* dst);
// Writes n smoothed values along a line of bytes (source and destination offsets, common
// stride): ends average two values, the inside three (floor). A line of one copies.
void kq_line_smooth3(uint8_t* bytes, uint32_t n, int64_t source_offset,
                     int64_t destination_offset, int64_t stride);
// Copies the overlap of src shifted by (row_offset, column_offset) into dst; the rest of
// dst is untouched.
void kq_img_copy_window(const uint8_t* src, uint32_t rows, uint32_t columns,
                        uint32_t dst_rows, uint32_t dst_columns, int32_t row_offset,
                        int32_t column_offset, uint8_t* dst);
void kq_img_copy_window_centred(const uint8_t* src, uint32_t rows, uint32_t columns,
                                uint32_t dst_rows, uint32_t dst_columns, uint8_t* dst);
// New image (kq_malloc; the caller frees it with kq_free) cut to multiples of b, centred.
uint32_t kq_img_crop_to_blocks(const uint8_t* src, uint32_t rows, uint32_t columns,
                               uint32_t b, uint8_t** out_image, uint32_t* out_rows,
                               uint32_t* out_columns, int32_t* out_row_offset,
                               int32_t* out_column_offset);
// Places src at (top, left) of the cleared out and fills the rest: ring by ring with
// smoothed copies of the outermost rows and columns, or with band maxima smoothed twice.
void kq_img_extend_smooth(const uint8_t* src, uint32_t rows, uint32_t columns,
                          uint32_t out_rows, uint32_t out_columns, uint32_t top,
                          uint32_t left, uint8_t* out);
uint32_t kq_img_extend_band_max(const uint8_t* src, uint32_t rows, uint32_t columns,
                                uint32_t out_rows, uint32_t out_columns, uint32_t top,
                                uint32_t left, uint8_t* out);
// Replaces each run of group values (and the shorter last run) by the run's maximum.
void kq_group_max(uint8_t* bytes, uint32_t n, uint32_t group);
// New image (kq_malloc) whose sizes are multiples of b: small remainders (up to b / 4) are
// cropped, larger ones padded (mode 0 smooth, 1 band maxima, other modes zeros). Offsets are
// positive for crops and negative for pads.
uint32_t kq_img_align_to_blocks(const uint8_t* src, uint32_t rows, uint32_t columns,
                                uint32_t b, uint32_t mode, uint8_t** out_image,
                                uint32_t* out_rows, uint32_t* out_columns,
                                int32_t* out_row_offset, int32_t* out_column_offset);
// Extra pixels of a grid of b-blocks over an image grown by trunc(8 / s); 0 when the grid is
// not larger than the image, or when b or s is 0.
uint32_t kq_padding_room(uint32_t rows, uint32_t columns, uint32_t b, uint32_t s);

#endif  // FINGERPRINT_MATCHER_TOOLBOX_BINARY_IMAGE_H_
