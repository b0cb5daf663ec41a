// Frequency-domain enhancement over overlapping square tiles: each 32 x 32 or 64 x 64 tile
// is transformed (Q12 samples, the fixed-point FFTs), a filter callback edits its half
// spectrum, the inverse brings it back and the tiles are blended into the output with linear
// ramps over their overlaps. The framework allocates nothing: the caller provides the
// workspace. Used by the band-pass enhancement, the variant preprocessors and the
// image-operation table. Stateless; one call per thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_TILE_FILTER_H_
#define FINGERPRINT_MATCHER_IMAGE_TILE_FILTER_H_

#include <cstdint>

// Forward transform (Q12 tile, real, imaginary, n) and inverse (real, imaginary, Q12 tile
// out, scratch spectrum array).
typedef void (*kq_tile_forward_fn)(const int32_t* tile, int32_t* re, int32_t* im, uint32_t n);
typedef void (*kq_tile_inverse_fn)(const int32_t* re, const int32_t* im, int32_t* tile,
                                   int32_t* scratch);
// Edits the n x (n/2 + 1) half spectrum; a non-zero status ends the tiling.
typedef uint32_t (*kq_spectrum_filter_fn)(int32_t* re, int32_t* im, uint32_t n,
                                          uint8_t* scratch, uint32_t scratch_size,
                                          const void* context);

// Workspace bytes for tiles of n: n (n + 4 (3 (n/2 + 1) + n)) + 4.
uint32_t kq_img_tile_filter_workspace(uint32_t n);
// Filters the height x width input into output (which may be the input: each tile is read
// before it is written, so later tiles see the blended overlaps). Tile size 2^l, l = 5 or 6
// (7 otherwise); 14 when a tile is larger than the image, 1 when the workspace is too small,
// else the status of the last callback (0 on success).
uint32_t kq_img_tile_filter(uint8_t* output, const uint8_t* input, uint32_t height,
                            uint32_t width, uint32_t overlap, uint8_t* workspace,
                            uint32_t workspace_size, uint32_t l, kq_tile_forward_fn forward,
                            kq_tile_inverse_fn inverse, kq_spectrum_filter_fn filter,
                            const void* context);
uint32_t kq_img_tile_filter32(uint8_t* output, const uint8_t* input, uint32_t height,
                              uint32_t width, uint32_t overlap, uint8_t* workspace,
                              uint32_t workspace_size, kq_spectrum_filter_fn filter,
                              const void* context);
uint32_t kq_img_tile_filter64(uint8_t* output, const uint8_t* input, uint32_t height,
                              uint32_t width, uint32_t overlap, uint8_t* workspace,
                              uint32_t workspace_size, kq_spectrum_filter_fn filter,
                              const void* context);
// Multiplies every coefficient by (w + 1) / 256 of the weight table given as context.
uint32_t kq_fft_weight_filter(int32_t* re, int32_t* im, uint32_t n, uint8_t* scratch,
                              uint32_t scratch_size, const void* weights);
// Radial band-pass enhancement for 323..355, 358..390, 492..524 and 984..1016 dpi (13 for
// other resolutions); 9 out of memory, 14 for images under 56 x 56.
uint32_t kq_img_bandpass_enhance(const uint8_t* image, uint32_t height, uint32_t width,
                                 uint32_t resolution, uint8_t* out);

#endif  // FINGERPRINT_MATCHER_IMAGE_TILE_FILTER_H_
