// Tone estimation: the robust per-channel gain and bias fit between the patches of two
// frames, and the test whether a fitted model is stable enough to apply.
//
// FitGainBias rewrites the patch weights of the caller's matches, so one set of matches is
// used by one thread at a time.
#ifndef MOTION_TONE_ESTIMATION_H_
#define MOTION_TONE_ESTIMATION_H_

#include <deque>
#include <vector>

#include "motion/proto/tone_estimation.pb.h"
#include "motion/proto/tone_models.pb.h"

namespace video {
namespace stabilization {

// Per colour channel (1 to 3), the patch matches between the frames.
using PatchToneMatches = std::deque<PatchToneMatch>;
using ColorToneMatches = std::vector<PatchToneMatches>;

// Fits target = gain · source + bias per channel by least squares reweighted
// `irls_iterations` times by each patch's residual. A channel with fewer than 3 pairs or a
// rank-deficient system (all sources equal) stays at the identity; a model whose gain
// product is near 0 becomes the identity (logged at WARNING).
void FitGainBias(int irls_iterations, ColorToneMatches* color_tone_matches,
                 GainBiasModel* gain_bias_model);

// True when every channel's gain and bias lie within the bounds and every channel has
// enough inlier patches (weight above the bound). `stats` may be null.
bool CheckGainBiasStability(const ToneEstimationOptions::GainBiasBounds& bounds,
                            const GainBiasModel& gain_bias_model,
                            const ColorToneMatches& color_tone_matches,
                            ToneChange::StabilityStats* stats);

}  // namespace stabilization
}  // namespace video

#endif  // MOTION_TONE_ESTIMATION_H_
