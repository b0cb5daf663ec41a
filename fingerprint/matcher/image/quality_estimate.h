// The library's image quality estimation and image-difference test, offered to the
// trusted application through the two-slot method table kq_quality_ops. The estimation
// brings an image to about 500 dpi (250 dpi at scale 2), runs the quality analysis and
// attaches a quality result (quality 1..100, area in square millimetres, condition) to the
// image; the difference test tells whether two frames of one size show the same picture.
// Public operations: they return library statuses (0, 1, 2, 9 and translated analysis
// codes). Call from the TA's command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_QUALITY_ESTIMATE_H_
#define FINGERPRINT_MATCHER_IMAGE_QUALITY_ESTIMATE_H_

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"

// kq_quality_estimate_scaled(image, out_quality, 1); the properties are not read.
kq_status kq_quality_estimate(kq_properties* properties, kq_image* image,
                              kq_quality** out_quality);
// 1 when the row resolution is 0 or differs from the column resolution; 2 for missing
// arguments; 9 when the resampled copy or the result cannot be made. On success the result
// is attached to the image and one reference is handed to the caller; on failure
// out_quality is null and the image keeps no new result.
kq_status kq_quality_estimate_scaled(kq_image* image, kq_quality** out_quality, uint32_t s);

// out_same = 1 when at most a tenth of the pixels differ. Images of different sizes give 2
// with out_same 0; 9 (out_same 0) when the difference count cannot be computed.
kq_status kq_image_compare(const kq_image* image_a, const kq_image* image_b,
                           uint32_t* out_same, uint32_t s);
kq_status kq_image_compare_default(kq_properties* properties, const kq_image* image_a,
                                   const kq_image* image_b, uint32_t* out_same);

struct kq_quality_method_table {
  kq_status (*estimate)(kq_properties* properties, kq_image* image, kq_quality** out_quality);
  kq_status (*compare)(kq_properties* properties, const kq_image* image_a,
                       const kq_image* image_b, uint32_t* out_same);
};
extern const kq_quality_method_table kq_quality_ops;

#endif  // FINGERPRINT_MATCHER_IMAGE_QUALITY_ESTIMATE_H_
