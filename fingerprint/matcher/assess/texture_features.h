// Raw feature vectors of the finger and palm classifiers: grey-level co-occurrence statistics
// of pixel pairs three apart (horizontally and vertically), contrast equalisation, and, for
// the palm, two measures of the ridge skeleton. The classifiers' trained tables assume these
// computations exactly, so the arithmetic (single precision where noted, double elsewhere)
// is fixed. Images of at most 25,600 pixels; no state between calls; any thread.
#ifndef FINGERPRINT_MATCHER_ASSESS_TEXTURE_FEATURES_H_
#define FINGERPRINT_MATCHER_ASSESS_TEXTURE_FEATURES_H_

#include <cstdint>

#include "fingerprint/matcher/assess/region_mask.h"
#include "fingerprint/matcher/core/status.h"

constexpr uint32_t KQ_FINGER_FEATURES = 8;
constexpr uint32_t KQ_PALM_FEATURES = 10;

// One co-occurrence matrix and its statistics. direction: 0 horizontal, 1 vertical,
// 2 diagonal (down-right).
struct kq_glcm {
  int32_t levels;
  int32_t* counts;         // levels x levels; row = reference level, column = partner level
  double* probabilities;   // counts over their total
  int32_t direction;
  double entropy;          // -sum p log10 p over p > 0
  double energy;           // sum p^2
  double contrast;         // sum p (i - j)^2
  double homogeneity;      // sum p / (1 + (i - j)^2)
};

struct kq_ridge_measures {
  int32_t bifurcations;
  float ratio;  // region pixels over ridge pixels
};

// A record with zeroed matrices; null for levels outside 1..256 or a failed allocation.
kq_glcm* kq_glcm_create(int32_t levels, int32_t direction);
// 1 for a null record, else frees it and returns 0.
uint32_t kq_glcm_delete(kq_glcm* record);

// Adds the pairs of the record's direction to its counts, then recomputes probabilities and
// statistics. 1 for null pixels; 2 for a record without matrices, a direction outside 0..2
// (or, masked, no spans) or a failed working allocation, the record then unchanged. No pair
// at all gives a zero entropy and not-a-number energy, contrast and homogeneity.
uint32_t kq_glcm_compute(const uint8_t* pixels, uint32_t width, uint32_t height, kq_glcm* record);
// The same, counting a pixel's pairs only when the pixel itself is inside the spans.
uint32_t kq_glcm_compute_masked(const uint8_t* pixels, uint32_t width, uint32_t height, kq_glcm* record,
                                const kq_span* spans);

// Histogram equalisation less the local mean into dst; scratch receives the local means.
uint32_t kq_contrast_equalise(const uint8_t* src, uint8_t* dst, uint8_t* scratch, uint32_t width, uint32_t height);

// out[0..7]: entropy, energy, contrast, homogeneity of the equalised image, horizontal then
// vertical. 0; 2 for null buffers or a size outside 0 < w h <= 25,600; 9 for a failed
// allocation. The pixels are not modified.
kq_status kq_svm_finger_features(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t levels,
                                 double* out);
// out[0] ridge ratio, out[1] bifurcation count, out[2..9] the masked statistics of the
// normalised image. Overwrites the caller's pixels with their normalised form. Results as
// for the finger features; sides must also be even.
kq_status kq_svm_palm_features(uint8_t* pixels, uint32_t width, uint32_t height, int32_t levels, double* out);

// Bifurcations that survive spur removal and the region-to-ridge ratio of a thinned ridge
// image (0 ridge) and its region mask (0 inside). 2 for null buffers or a size outside the
// bound, 9 for a failed allocation.
kq_status kq_palm_ridge_measures(kq_ridge_measures* result, const uint8_t* ridge, const uint8_t* mask,
                                 uint32_t width, uint32_t height);

#endif  // FINGERPRINT_MATCHER_ASSESS_TEXTURE_FEATURES_H_
