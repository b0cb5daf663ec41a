// Contextual band-pass enhancement: turns the smoothed grey image of the extraction pipeline
// into a signed image in which ridges and valleys are clean oscillations. Each pixel picks
// one stored frequency-domain filter by its ridge period, its orientation code and (full
// path) its pixel quality; tiles are transformed once and inverse-transformed once per
// distinct filter among their pixels. Pixels of skipped (background) tiles stay 0.
// Integer-only; stateless; call from the library's command thread. 0 or 9.
#ifndef FINGERPRINT_MATCHER_EXTRACT_ENHANCE_H_
#define FINGERPRINT_MATCHER_EXTRACT_ENHANCE_H_

#include <cstdint>

// Full path: 16 x 16 tiles, 32 x 32 windows, 528 filter indices (three quality groups).
uint32_t kq_enhance_tiles(const uint8_t* image, uint32_t rows, uint32_t columns,
                          const uint8_t* period, const uint8_t* orientation,
                          const uint8_t* mask, const uint8_t* quality, uint32_t nbr,
                          uint32_t nbc, uint32_t b, int8_t* out);
// Reduced path: 8 x 8 tiles of samples every f pixels, 16 x 16 windows, 176 indices; with
// f = 2 the source is smoothed first and the pixels between the samples filled afterwards.
uint32_t kq_enhance_tiles_reduced(const uint8_t* image, uint32_t rows, uint32_t columns,
                                  const uint8_t* period, const uint8_t* orientation,
                                  const uint8_t* mask, uint32_t nbr, uint32_t nbc, uint32_t b,
                                  int8_t* out, uint32_t f);

// out = (in * gain) >> 8, repeat + 1 times, over the cells of an n x (n/2 + 1) half spectrum
// as the run-length coded filter gives them; zero-gain cells (and cells the code does not
// reach) become 0. With mirror, filter row k acts on spectrum row (n - k) mod n.
void kq_spectrum_apply_filter(const uint8_t* filter, uint32_t n, uint32_t mirror,
                              uint32_t repeat, const int32_t* in_re, const int32_t* in_im,
                              int32_t* out_re, int32_t* out_im);

// Filter index of a pixel: orientation bin + 16 * (quality band + period bin) (full path)
// or orientation bin + 16 * period bin (reduced path, with_quality 0).
uint32_t kq_enhance_filter_index(uint8_t period, uint8_t orientation, uint8_t quality,
                                 uint32_t with_quality);

#endif  // FINGERPRINT_MATCHER_EXTRACT_ENHANCE_H_
