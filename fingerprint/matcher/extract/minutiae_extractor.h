// The minutiae extractors: the extractor tables {extract, working size} that algorithm
// variants put into their extractor records. Extract turns an image into a minutiae
// template of a requested type (ISO and ANSI records, compact cards, composites) at the
// extractor's working resolution, resampling when needed, through the extraction driver.
// Working size tells which size and resolution the extractor works at. Called from the
// library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_EXTRACTOR_H_
#define FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_EXTRACTOR_H_

#include <cstdint>

#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"

// Extractor flags: the driver option each table adds.
enum : uint32_t {
  KQ_MINUTIAE_EXTRACT_STD = 0,
  KQ_MINUTIAE_EXTRACT_FAST = 0x0800,
  KQ_MINUTIAE_EXTRACT_HALF = 0x1000,
};

// Extracts a template of requested_type (1 to 6, 67, 72, 73 to 75; 73 and 74 come out as
// type 67, 75 as 72) from image. Returns 0 with *out_template (null when the driver gave no
// data); 1 for another type; 9 when resampling or the template fails; else the driver's
// translated status.
kq_status kq_minutiae_extract(kq_properties* properties, kq_image* image, kq_context* context,
                              uint32_t requested_type, kq_template** out_template,
                              uint32_t extractor_flag);
kq_status kq_minutiae_extract_std(kq_properties* properties, kq_image* image, kq_context* context,
                                  uint32_t requested_type, kq_template** out_template);
kq_status kq_minutiae_extract_fast(kq_properties* properties, kq_image* image, kq_context* context,
                                   uint32_t requested_type, kq_template** out_template);
kq_status kq_minutiae_extract_half(kq_properties* properties, kq_image* image, kq_context* context,
                                   uint32_t requested_type, kq_template** out_template);

// The working size at "kq.extractor.dpi" (500) / mode: the smaller side a multiple of
// 12 / mode, the other following the aspect ratio; the input comes back unchanged when its
// resolutions are within 8 / mode of the target or of the effective ones. Returns 0; 1 for
// a zero size or resolution (outputs = inputs) or a size that does not fit 16 bits.
kq_status kq_minutiae_working_size(uint32_t mode, kq_properties* properties, uint16_t resolution_1,
                                   uint16_t resolution_2, uint16_t rows, uint16_t columns,
                                   uint16_t* out_resolution_1, uint16_t* out_resolution_2,
                                   uint16_t* out_rows, uint16_t* out_columns);
kq_status kq_minutiae_working_size_std(kq_properties* properties, int32_t resolution_1,
                                       int32_t resolution_2, int32_t size_1, int32_t size_2,
                                       int32_t* out_resolution_1, int32_t* out_resolution_2,
                                       int32_t* out_size_1, int32_t* out_size_2);
kq_status kq_minutiae_working_size_fast(kq_properties* properties, int32_t resolution_1,
                                        int32_t resolution_2, int32_t size_1, int32_t size_2,
                                        int32_t* out_resolution_1, int32_t* out_resolution_2,
                                        int32_t* out_size_1, int32_t* out_size_2);
kq_status kq_minutiae_working_size_half(kq_properties* properties, int32_t resolution_1,
                                        int32_t resolution_2, int32_t size_1, int32_t size_2,
                                        int32_t* out_resolution_1, int32_t* out_resolution_2,
                                        int32_t* out_size_1, int32_t* out_size_2);

// The driver's minutiae order code for a "kq.minutiae_order" value.
uint8_t kq_minutiae_order_code(uint32_t setting);

extern const kq_extractor_ops kq_minutiae_extractor_std;
extern const kq_extractor_ops kq_minutiae_extractor_fast;
extern const kq_extractor_ops kq_minutiae_extractor_half;

#endif  // FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_EXTRACTOR_H_
