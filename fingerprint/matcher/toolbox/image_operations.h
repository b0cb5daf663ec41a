// The image-operation table: thirteen numbered whole-image operations that a caller selects
// with a bit mask and that run in place one after the other (the generic preprocessor uses
// it), with the spectral filter callbacks, the sharpening and the grey-level quantisation
// only this table uses. Each operation is (image, rows, columns, parameter, output) ->
// internal stage code and is called with the same buffer as image and output. Constant
// table; operations are stateless and run on the caller's thread.
#ifndef FINGERPRINT_MATCHER_TOOLBOX_IMAGE_OPERATIONS_H_
#define FINGERPRINT_MATCHER_TOOLBOX_IMAGE_OPERATIONS_H_

#include <cstdint>

typedef uint32_t (*kq_image_operation)(uint8_t* image, uint32_t rows, uint32_t columns,
                                       uint32_t parameter, uint8_t* output);

enum : uint32_t { KQ_IMAGE_OPERATION_COUNT = 13 };
extern const kq_image_operation kq_image_operations[KQ_IMAGE_OPERATION_COUNT];

uint32_t kq_op_stretch_below(uint8_t* image, uint32_t rows, uint32_t columns,
                             uint32_t parameter, uint8_t* output);
uint32_t kq_op_sharpen_laplace(uint8_t* image, uint32_t rows, uint32_t columns,
                               uint32_t parameter, uint8_t* output);
uint32_t kq_op_remove_pits(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t parameter,
                           uint8_t* output);
uint32_t kq_op_notch_peaks(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t parameter,
                           uint8_t* output);
uint32_t kq_op_smooth_peaks(uint8_t* image, uint32_t rows, uint32_t columns,
                            uint32_t parameter, uint8_t* output);
uint32_t kq_op_sharpen_twice(uint8_t* image, uint32_t rows, uint32_t columns,
                             uint32_t parameter, uint8_t* output);
uint32_t kq_op_bandpass(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t parameter,
                        uint8_t* output);
// Parameter = resolution: 490..510, 333..393 or 400..440 dpi, else 14 (image unchanged).
uint32_t kq_op_weight_filter(uint8_t* image, uint32_t rows, uint32_t columns,
                             uint32_t parameter, uint8_t* output);
uint32_t kq_op_remove_row_banding(uint8_t* image, uint32_t rows, uint32_t columns,
                                  uint32_t parameter, uint8_t* output);
uint32_t kq_op_remove_column_banding(uint8_t* image, uint32_t rows, uint32_t columns,
                                     uint32_t parameter, uint8_t* output);
uint32_t kq_op_normalise(uint8_t* image, uint32_t rows, uint32_t columns, uint32_t parameter,
                         uint8_t* output);
uint32_t kq_op_quantise_mean_split(uint8_t* image, uint32_t rows, uint32_t columns,
                                   uint32_t parameter, uint8_t* output);
uint32_t kq_op_stretch_percentile(uint8_t* image, uint32_t rows, uint32_t columns,
                                  uint32_t parameter, uint8_t* output);

// Spectral callbacks of operations 3, 4 and 7 (tile filter signature).
uint32_t kq_spectrum_notch_peaks(int32_t* re, int32_t* im, uint32_t n, uint8_t* scratch,
                                 uint32_t scratch_size, const void* context);
uint32_t kq_spectrum_smooth_peaks(int32_t* re, int32_t* im, uint32_t n, uint8_t* scratch,
                                  uint32_t scratch_size, const void* context);
uint32_t kq_spectrum_weight(int32_t* re, int32_t* im, uint32_t n, uint8_t* scratch,
                            uint32_t scratch_size, const void* weights);

// Copies src into dst (when they differ), then runs operation i for every set bit i of mask
// in increasing order; the first non-zero status stops and is returned. 1 when dst is null.
uint32_t kq_image_apply_operations(const uint8_t* src, uint32_t rows, uint32_t columns,
                                   uint32_t parameter, uint32_t mask, uint8_t* dst);

#endif  // FINGERPRINT_MATCHER_TOOLBOX_IMAGE_OPERATIONS_H_
