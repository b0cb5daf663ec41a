// The built-in test image of the extraction driver and what it stands for: a 16 x 16
// drawing and the 32 compact card minutiae (3 bytes each: two coordinates, the angle in
// 64ths of a turn) of its fixed template. Constants; any thread may read them.
#ifndef FINGERPRINT_MATCHER_EXTRACT_TEST_PATTERN_H_
#define FINGERPRINT_MATCHER_EXTRACT_TEST_PATTERN_H_

#include <cstdint>

constexpr uint32_t KQ_TEST_PATTERN_SIDE = 16;
extern const uint8_t kq_test_pattern[KQ_TEST_PATTERN_SIDE * KQ_TEST_PATTERN_SIDE];

constexpr uint32_t KQ_TEST_TEMPLATE_MINUTIAE = 32;
extern const uint8_t kq_test_template_minutiae[KQ_TEST_TEMPLATE_MINUTIAE * 3];

#endif  // FINGERPRINT_MATCHER_EXTRACT_TEST_PATTERN_H_
