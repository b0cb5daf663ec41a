// The three variant preprocessors: each makes a new image from its input (left untouched)
// before an extractor sees it. The ruq filter and the vessa enhancement sit in extractor
// records' preprocessor lists; the adapter also calls the vessa enhancement or the generic
// preprocessor as one step of its capture path. Run on the TA's command thread.
#ifndef FINGERPRINT_MATCHER_IMAGE_PREPROCESSORS_H_
#define FINGERPRINT_MATCHER_IMAGE_PREPROCESSORS_H_

#include "fingerprint/matcher/core/extractor_chain.h"

// Global normalisation to "kq.ruq.filter.mean" (low 8 bits) and "kq.ruq.filter.std", or a
// copy when "kq.ruq.filter.enable" is 0. 2 without out, 9 out of memory.
kq_status kq_ruq_filter(kq_properties* properties, kq_image* image, kq_image** out);
// Stretch, band-pass enhancement at the row resolution and percentile stretch; the flat-area
// mask rides along as the second plane. out is cleared first.
kq_status kq_vessa_enhance(kq_properties* properties, kq_image* image, kq_image** out);
// Row and column banding removal, then the weight filter at the row resolution and global
// normalisation.
kq_status kq_generic_preprocess(kq_properties* properties, kq_image* image, kq_image** out);

extern const kq_preprocessor kq_ruq_filter_record;
extern const kq_preprocessor kq_vessa_enhance_record;
extern const kq_preprocessor kq_generic_preprocess_record;

#endif  // FINGERPRINT_MATCHER_IMAGE_PREPROCESSORS_H_
