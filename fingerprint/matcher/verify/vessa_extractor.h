// The keypoint (vessa) extractor: finds corner-like keypoints of a print image (a 12-of-16
// circle test on the smoothed image, local maxima, a class from the local score density, an
// orientation from a gradient histogram and the structure tensor), computes their descriptors
// and writes a keypoint template of format 79. Settings: "kq.vessa.max_keypoints" from the
// process-wide list only (0 = by image size), "kq.vessa.verify.descriptors" (default 2) from
// the algorithm's container. Detector statuses are internal stage codes; the extractor
// returns library statuses. Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_VESSA_EXTRACTOR_H_
#define FINGERPRINT_MATCHER_VERIFY_VESSA_EXTRACTOR_H_

#include <cstdint>

#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"

// A keypoint of the detector's list.
struct kq_vessa_detection {
  uint16_t x;  // column
  uint16_t y;  // row
  uint8_t orientation;
  uint8_t strength;
  uint8_t keypoint_class;
  uint8_t spare;
};

kq_status kq_vessa_extract(kq_properties* properties, kq_image* image, kq_context* context,
                           uint32_t template_type, kq_template** out_template);
kq_status kq_vessa_working_size(kq_properties* properties, int32_t resolution_1,
                                int32_t resolution_2, int32_t size_1, int32_t size_2,
                                int32_t* out_resolution_1, int32_t* out_resolution_2,
                                int32_t* out_size_1, int32_t* out_size_2);
extern const kq_extractor_ops kq_vessa_extractor;

uint16_t kq_vessa_max_keypoints(uint32_t rows, uint32_t columns);
// Width of the border in which the detector looks for no corner: 4.
uint32_t kq_vessa_detector_border(void);

// Keypoints of rows x columns pixels in raster order (*out_list kq_malloc'ed, null when there
// are none; the caller frees it with kq_free). 9 when out of memory.
uint32_t kq_vessa_detect(const uint8_t* pixels, uint32_t rows, uint32_t columns,
                         kq_vessa_detection** out_list, uint32_t* out_count);
// Sets each keypoint's orientation from the peak of its 32-bin gradient histogram.
void kq_vessa_orientation_hist(const uint8_t* pixels, uint32_t columns, uint32_t rows,
                               kq_vessa_detection* list, uint32_t count);
// Structure-tensor angle over the radius-4 disc around (x, y); (x, y) lies at least 4
// pixels inside the maps.
uint8_t kq_vessa_structure_angle(const int8_t* gradient_x, const int8_t* gradient_y,
                                 uint32_t rows, uint32_t columns, uint32_t y, uint32_t x);
// Parabola vertex through left, middle, right around centre, in 1/256 turn (bins of 8).
int32_t kq_peak_interpolate(int32_t centre, int32_t left, int32_t middle, int32_t right);

#endif  // FINGERPRINT_MATCHER_VERIFY_VESSA_EXTRACTOR_H_
