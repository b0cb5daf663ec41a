// Grey-level statistics and intensity normalisations: histograms and their moments,
// percentile contrast stretching, global normalisation to a target mean and deviation, the
// block-wise local normalisation applied before analysis and extraction, row and column
// banding removal, and the iterative two-class threshold. Images are 8-bit row-major arrays
// of height rows by width pixels; the output may be the input for every operation.
// Integer arithmetic throughout; stateless; distinct buffers may be processed in parallel.
#ifndef FINGERPRINT_MATCHER_IMAGE_INTENSITY_H_
#define FINGERPRINT_MATCHER_IMAGE_INTENSITY_H_

#include <cstdint>

void kq_img_histogram(const uint8_t* image, uint32_t height, uint32_t width,
                      uint32_t histogram[256]);
// Moments of a histogram of n > 0 pixels: floor mean (low 8 bits) and floor variance around m
// (low 16 bits).
uint8_t kq_hist_mean(const uint32_t histogram[256], uint32_t n);
uint16_t kq_hist_variance(const uint32_t histogram[256], uint8_t mean, uint32_t n);
// Levels below which and above which p percent of the pixels lie; never equal.
void kq_hist_percentile_bounds(const uint32_t histogram[256], uint32_t p, uint8_t* low,
                               uint8_t* high);

// Linear stretch of [low, high] to [0, 255]; values at or below low become 0.
void kq_img_stretch(const uint8_t* image, uint32_t height, uint32_t width, uint8_t low,
                    uint8_t high, uint8_t* out);
// Stretch between the p-percent bounds of the histogram given (0 and 255 when p > 99).
void kq_img_stretch_hist(const uint8_t* image, uint32_t height, uint32_t width,
                         const uint32_t histogram[256], uint32_t p, uint8_t* out);
// Stretch whose bounds ignore the levels from level up.
void kq_img_stretch_below(const uint8_t* image, uint32_t height, uint32_t width, uint32_t p,
                          uint32_t level, uint8_t* out);
// Bounds of the image's own histogram; outputs untouched when p > 99.
void kq_img_percentile_bounds(const uint8_t* image, uint32_t height, uint32_t width,
                              uint32_t p, uint8_t* low, uint8_t* high);
void kq_img_stretch_percentile(const uint8_t* image, uint32_t height, uint32_t width,
                               uint32_t p, uint8_t* out);
// out = v + floor(min(k, 100) (255 - v) / 100).
void kq_img_brighten(const uint8_t* image, uint32_t height, uint32_t width, uint32_t k,
                     uint8_t* out);

// Gain in 1/32 units approximating 2 sqrt(q) with the 9-step integer square root.
uint32_t kq_normalisation_gain(uint32_t q);
// Pixel-wise normalisation from mean m and variance var to target_mean and
// target_variance; var = 0 gives target_mean everywhere.
void kq_img_normalise_global_with(const uint8_t* image, uint32_t height, uint32_t width,
                                  uint8_t mean, uint8_t target_mean, uint32_t variance,
                                  uint32_t target_variance, uint8_t* out);
// The same with the image's own statistics, towards the mean half-way between target and
// own mean and the deviation target_deviation.
void kq_img_normalise_global(const uint8_t* image, uint32_t height, uint32_t width,
                             uint8_t target, uint32_t target_deviation, uint8_t* out);
// Block step of the local normalisation: background blocks become 255, foreground pixels
// are normalised against the local mean image and their block's variance.
void kq_img_normalise_blocks(const uint8_t* image, uint32_t width, const uint8_t* block_mask,
                             uint32_t b, uint32_t grid_rows, uint32_t grid_columns,
                             uint8_t target_mean, uint32_t target_deviation,
                             const uint8_t* local_mean, const uint16_t* block_variance,
                             uint8_t* out);
// The whole local normalisation over a grid of at least 2 x 2 blocks of b >= 1 that fits the
// image: 0, 7 (grid refused) or 9.
uint32_t kq_img_normalise_local(const uint8_t* image, uint32_t height, uint32_t width,
                                const uint8_t* block_mask, uint32_t b, uint32_t grid_rows,
                                uint32_t grid_columns, uint8_t target_mean,
                                uint32_t target_deviation, uint8_t* out);
// In place removal of the row (column) banding: 0, 7 (fewer than 2 rows or columns) or 9
// (image unchanged).
uint32_t kq_img_remove_row_banding(uint8_t* image, uint32_t height, uint32_t width);
uint32_t kq_img_remove_column_banding(uint8_t* image, uint32_t height, uint32_t width);
// Two-class threshold weighted 4:1 towards the dark class, iterated from initial.
uint8_t kq_img_iterative_threshold(const uint8_t* image, uint32_t height, uint32_t width,
                                   uint8_t initial);

#endif  // FINGERPRINT_MATCHER_IMAGE_INTENSITY_H_
