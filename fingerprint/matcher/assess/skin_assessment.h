// Image quality and skin assessment: the five numbers the trusted application's adapter
// compares with its own thresholds before identification — quality, area in square
// millimetres, condition, a living-skin score and an artificial-material score. The skin and
// artificial scores come from two 25-feature scoring models over a texture vector built from
// the ridge spectra of 100 overlapping 32 x 32 blocks in the image centre. Single-threaded,
// like the whole library; call from the TA's command thread.
#ifndef FINGERPRINT_MATCHER_ASSESS_SKIN_ASSESSMENT_H_
#define FINGERPRINT_MATCHER_ASSESS_SKIN_ASSESSMENT_H_

#include <cstdint>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/numeric.h"

constexpr uint32_t KQ_SKIN_FEATURE_COUNT = 25;

// F0..F24: quality, area, condition, block energies, spectral peak counts, period,
// orientation and contrast statistics and the variance quantile index.
struct kq_skin_features {
  uint16_t values[KQ_SKIN_FEATURE_COUNT];
};

// The two trained models (linear, evaluated with absolute weights and offset 4096): A gives
// the artificial-material score, B the skin score.
extern const kq_model_entry kq_skin_model_artificial[KQ_SKIN_FEATURE_COUNT];
extern const kq_model_entry kq_skin_model_skin[KQ_SKIN_FEATURE_COUNT];
constexpr uint32_t KQ_SKIN_MODEL_OPTIONS = 2;

// The feature vector of an image at its own resolution (resampled to about 500 dpi when it
// is further than 8 dpi from it). 0; 1 when the two resolutions differ or are 0; 2 when an
// argument is missing; otherwise the translated status of the quality analysis or 9.
kq_status kq_skin_features_compute(const kq_image* image, kq_skin_features* out);

// Model outputs to scores: skin in 1..10000, artificial at least 1.
uint16_t kq_skin_score_from_model(uint16_t s2);
uint16_t kq_artificial_score_from_model(uint16_t s1);

// Quality, area and condition (low 8 bits of F0, F1, F2), skin and artificial scores. When
// the quality is 0 or the texture does not allow an assessment, quality, skin and artificial
// are 0 (area and condition stay) and the status is 0. 2 when properties or image is
// missing; the feature computation's status otherwise, with no output written on failure.
kq_status kq_image_quality_and_skin(const kq_properties* properties, const kq_image* image,
                                    uint8_t* out_quality, uint8_t* out_area,
                                    uint8_t* out_condition, uint16_t* out_skin,
                                    uint16_t* out_artificial);

#endif  // FINGERPRINT_MATCHER_ASSESS_SKIN_ASSESSMENT_H_
