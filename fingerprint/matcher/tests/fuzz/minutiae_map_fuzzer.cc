// Cards come from storage: the minutiae-map matcher must stay inside both cards and its
// fixed buffers for any bytes. The input is split into two cards at its first byte; each
// half is also wrapped as a card so that the matcher's own paths get exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/matcher/verify/minutiae_map.h"

namespace {

// 7F2E { A1 { 90 } } around the bytes (whole 3-byte minutiae, at most 64 of them).
std::vector<uint8_t> AsCard(const uint8_t* data, size_t size) {
  size_t n = size - size % 3;
  if (n > 64 * 3) n = 64 * 3;
  std::vector<uint8_t> minutiae(data, data + n);
  std::vector<uint8_t> card = {0x7F, 0x2E, 0x82, 0, 0, 0xA1, 0x82, 0, 0, 0x90, 0x82,
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  card.insert(card.end(), minutiae.begin(), minutiae.end());
  card[6 + 1] = static_cast<uint8_t>((n + 4) >> 8);
  card[6 + 2] = static_cast<uint8_t>(n + 4);
  card[3] = static_cast<uint8_t>((n + 8) >> 8);
  card[4] = static_cast<uint8_t>(n + 8);
  return card;
}

void Check(const uint8_t* a, size_t a_size, const uint8_t* b, size_t b_size, uint8_t mode) {
  uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
  uint8_t decision = 7;
  kq_minutiae_alignment alignment{};
  const uint32_t status = kq_minutiae_map_match(a, static_cast<uint32_t>(a_size), b,
                                                static_cast<uint32_t>(b_size), result, 1, &decision,
                                                &alignment, mode);
  if (status == 0 && decision > 1) std::abort();
  if (status == 0 && decision != (result[0] >= kq_minutiae_map_threshold(1) ? 1 : 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const size_t split = 1 + data[0] % (size - 1);
  std::vector<uint8_t> first(data + 1, data + split), second(data + split, data + size);
  const uint8_t mode = static_cast<uint8_t>(data[0] >> 6);
  Check(first.data(), first.size(), second.data(), second.size(), mode);
  const std::vector<uint8_t> a = AsCard(first.data(), first.size());
  const std::vector<uint8_t> b = AsCard(second.data(), second.size());
  Check(a.data(), a.size(), b.data(), b.size(), mode);
  Check(a.data(), a.size(), a.data(), a.size(), mode);
  return 0;
}
