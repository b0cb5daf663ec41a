// The grouped-histogram entropy of the verifiers' statistics: about 100 times the Shannon
// entropy in bits of a histogram after merging every group of consecutive bins, from a
// 15-point log2 table. Stateless; any thread.
#ifndef FINGERPRINT_MATCHER_VERIFY_HISTOGRAM_ENTROPY_H_
#define FINGERPRINT_MATCHER_VERIFY_HISTOGRAM_ENTROPY_H_

#include <cstdint>

// bins counts; a group size of 0 counts as 1. Saturates at 65535.
uint16_t kq_histogram_entropy(const uint32_t* histogram, uint32_t bins, uint32_t group_size);

#endif  // FINGERPRINT_MATCHER_VERIFY_HISTOGRAM_ENTROPY_H_
