// Spectral blocks come from stored templates: parsing, the histogram comparison and the
// search must stay inside both blocks and the work area for any bytes. The input is split
// into two blocks at its first byte, which also chooses the search flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fingerprint/matcher/verify/qox_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 8192) return 0;
  const size_t split = 2 + data[0] % (size - 2);
  std::vector<uint8_t> first(data + 2, data + split), second(data + split, data + size);
  const uint32_t flags = data[1] & 0x17F;
  uint32_t w = 0, h = 0, s = 0, f = 0;
  const uint8_t* cells = nullptr;
  const uint8_t* fine = nullptr;
  const uint8_t* side = nullptr;
  uint8_t tail = 0;
  if (kq_qox_block_parse(first.data(), first.size(), &w, &h, &s, &f, &cells, &fine, &tail, &side) == 0) {
    if (cells + 2 * w * h > first.data() + first.size()) std::abort();
  }
  uint32_t similarity = 0, intersection = 0;
  kq_qox_compare(first.data(), first.size(), second.data(), second.size(), &similarity, &intersection);
  const uint32_t needed = kq_qox_work_size(first.data(), first.size(), second.data(), second.size(), flags);
  if (needed == 0 || needed > (1u << 20)) return 0;
  std::vector<uint8_t> work(needed * 9 + 48);
  uint16_t result[KQ_QOX_RESULT_VALUES] = {0, 18, 0};
  uint8_t decision = 0;
  kq_qox_alignment alignment{static_cast<uint8_t>(data[0]), 3, -5};
  kq_qox_search(work.data(), work.size(), first.data(), first.size(), second.data(), second.size(),
                data[1] % 14, result, &decision, &alignment, flags);
  return 0;
}
