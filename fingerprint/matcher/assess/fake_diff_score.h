// The fake-finger difference score: how large an area stays still across three consecutive
// frames (a tape or printed copy hardly changes, a live finger moves). A cheap whole-frame
// stage decides when its still area reaches the trusted application's anti-tape threshold
// (fp_config->anti_tape_crack_threshold; 0 without a configuration); otherwise the still
// area is measured inside the bounding box of the largest bright region. Components of up to
// 10 pixels never count. Out of memory or non-positive sizes score 0 (not fake). Stateless;
// one call per set of frames.
#ifndef FINGERPRINT_MATCHER_ASSESS_FAKE_DIFF_SCORE_H_
#define FINGERPRINT_MATCHER_ASSESS_FAKE_DIFF_SCORE_H_

#include <cstdint>

uint32_t kq_fake_diff_score(const uint8_t* frame0, const uint8_t* frame1, const uint8_t* frame2,
                            int32_t width, int32_t height);
// Two-frame variant: unsaturated (at most 230) pixels whose preprocessed values differ by at
// most 6, cleaned, as a component area.
uint32_t kq_fake_diff_score_pair(const uint8_t* frame_a, const uint8_t* frame_b, int32_t width,
                                 int32_t height);
// Sum of the pixel counts of the mask's components larger than 10 pixels; 0 when out of
// memory.
uint32_t kq_component_area(const uint8_t* mask, uint32_t w, uint32_t h);

#endif  // FINGERPRINT_MATCHER_ASSESS_FAKE_DIFF_SCORE_H_
