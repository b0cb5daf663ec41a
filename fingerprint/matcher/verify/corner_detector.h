// Internal to the keypoint extractor: the corner score map of the 12-of-16 circle test and
// its local maxima, computed eight pixels at a time in vector lanes with the same integer
// rules as the pixel-at-a-time form (which still serves frames narrower than one strip).
// Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_CORNER_DETECTOR_H_
#define FINGERPRINT_MATCHER_VERIFY_CORNER_DETECTOR_H_

#include <cstdint>

namespace kq_internal {

// Score of the 12-of-16 circle test (the Bresenham circle of radius 3) at (r, c): the
// largest sum of |p - g| over 12 contiguous circle pixels that are all darker (below g - 2)
// or all brighter (above g + 2), divided by 12; 0 when there is no such run. (r, c) lies at
// least 3 pixels inside the image.
uint8_t CornerScore(const uint8_t* image, uint32_t columns, int32_t r, int32_t c);

// score[r][c] = CornerScore(r, c) for border <= r < rows - border and border <= c <
// columns - border; the other entries are left as they are. border is at least 3.
void CornerScoreMap(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t border,
                    uint8_t* score);

// Marks (1) the pixels of the same range whose score is not 0 and not below any of their
// eight neighbours', then unmarks every marked pixel with a marked neighbour to its right,
// below left, below or below right, so a plateau keeps its last pixel; mark is 0 on entry
// and score 0 outside the range. Returns the number of marks left.
uint32_t MarkLocalMaxima(const uint8_t* score, uint32_t rows, uint32_t columns,
                         uint32_t border, uint8_t* mark);

}  // namespace kq_internal

#endif  // FINGERPRINT_MATCHER_VERIFY_CORNER_DETECTOR_H_
