// Inputs of the verification benchmarks and of the instruction-count driver: generator
// impressions of one master, type-67 and type-74 templates of them and smooth spectral blocks. Benchmark
// and tool threads only.
#ifndef FINGERPRINT_MATCHER_BENCH_VERIFY_INPUTS_H_
#define FINGERPRINT_MATCHER_BENCH_VERIFY_INPUTS_H_

#include <cstdint>
#include <vector>

#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"

namespace verify_inputs {

// Impression `index` (a placement and noise of its own) of one fixed master.
std::vector<uint8_t> Impression(int width, int height, uint64_t index);

// The template of `type` (67 or 74: both hold a type-67 entry; 74 adds the fine maps) of a
// frame at 500 dpi; the caller deletes it.
kq_template* Extract(kq_properties* props, const std::vector<uint8_t>& pixels, int width, int height,
                     uint32_t type);
inline kq_template* Extract74(kq_properties* props, const std::vector<uint8_t>& pixels, int width, int height) {
  return Extract(props, pixels, width, height, 74);
}

// A smooth 24 x 24 spectral block with its header, its cells moved by (dx, dy).
std::vector<uint8_t> Block(int dx, int dy);

}  // namespace verify_inputs

#endif  // FINGERPRINT_MATCHER_BENCH_VERIFY_INPUTS_H_
