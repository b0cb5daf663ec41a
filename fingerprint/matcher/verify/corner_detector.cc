#include "fingerprint/matcher/verify/corner_detector.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kq_internal {
namespace {

// The Bresenham circle of radius 3, in circular order (dx, dy).
constexpr int8_t kCircle[16][2] = {{0, -3}, {1, -3},  {2, -2},  {3, -1}, {3, 0},  {3, 1},
                                   {2, 2},  {1, 3},   {0, 3},   {-1, 3}, {-2, 2}, {-3, 1},
                                   {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

// Sixteen pixels in 8-bit vector lanes (GCC generic vectors: SSE2 on x86, NEON on ARM), and
// their sums in two vectors of eight signed 16-bit lanes. Comparisons give all ones in the
// lanes where they hold and 0 elsewhere.
typedef uint8_t Bytes __attribute__((vector_size(16)));
typedef int8_t SignedBytes __attribute__((vector_size(16)));
typedef int16_t Words __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
constexpr int32_t kScoreStrip = 16;
constexpr int32_t kMaximaStrip = 16;

Bytes LoadBytes(const uint8_t* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

template <typename V>
bool AnyLane(V v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

Words Max(Words a, Words b) { return a < b ? b : a; }
Bytes Max(Bytes a, Bytes b) { return a < b ? b : a; }
Bytes Min(Bytes a, Bytes b) { return a < b ? a : b; }

// The lanes 0 .. 7 (low) or 8 .. 15 (high) of a and b interleaved, a's first: viewed as words,
// lane j holds a[j] and b[j] of that half.
Words LowWords(SignedBytes a, SignedBytes b) {
  return (Words)__builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22,
                                        7, 23);
}
Words HighWords(SignedBytes a, SignedBytes b) {
  return (Words)__builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14,
                                        30, 15, 31);
}

// runs[s] = all ones in the lanes where tests[s .. s + 11] (circularly) all hold: pairs,
// fours and eights of neighbours first, then an eight and the four after it.
void RunsOfTwelve(const SignedBytes tests[16], SignedBytes runs[16]) {
  SignedBytes two[16], four[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) two[i] = tests[i] & tests[(i + 1) & 15];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) four[i] = two[i] & two[(i + 2) & 15];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) runs[i] = four[i] & four[(i + 4) & 15] & four[(i + 8) & 15];
}

// The largest sum of 12 circularly contiguous differences (at most 3060) over the starts
// where runs is not 0, or 0.
Words BestRunSum(const Words difference[16], const Words runs[16]) {
  Words sum = difference[0];
#pragma GCC unroll 16
  for (int i = 1; i < 12; ++i) sum += difference[i];
  Words best = sum & runs[0];
#pragma GCC unroll 16
  for (int start = 1; start < 16; ++start) {
    sum += difference[(start + 11) & 15] - difference[start - 1];
    best = Max(best, sum & runs[start]);
  }
  return best;
}

// CornerScore of pixels (r, c .. c + 15). The darker test p < g - 2 has the bound g - 2
// saturated at 0, and the brighter test p > g + 2 the bound min(g, 253) + 2, so a bound that
// passes nothing stands for the rules g - 2 > 0 and g + 2 <= 254; both compare as signed
// bytes after flipping the top bits. Any 12 contiguous circle pixels include 3 of the 4
// compass points (0, 4, 8, 12), so a strip where no lane has 3 passing compass points scores
// 0 without the full circle, and so does a strip without a run.
void CornerScoreStrip(const uint8_t* image, uint32_t columns, int32_t r, int32_t c,
                      uint8_t* out) {
  const uint8_t* centre_pixel = image + static_cast<size_t>(r) * columns + c;
  const ptrdiff_t stride = columns;
  const Bytes centre = LoadBytes(centre_pixel);
  const Bytes top_bit = Bytes{} + 0x80;
  const SignedBytes darker_bound = (SignedBytes)((centre - Min(centre, Bytes{} + 2)) ^ top_bit);
  const SignedBytes brighter_bound = (SignedBytes)((Min(centre, Bytes{} + 253) + 2) ^ top_bit);
  Bytes circle[16];
  SignedBytes darker[16], brighter[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    circle[i] = LoadBytes(centre_pixel + kCircle[i][1] * stride + kCircle[i][0]);
    const SignedBytes p = (SignedBytes)(circle[i] ^ top_bit);
    darker[i] = p < darker_bound;
    brighter[i] = p > brighter_bound;
  }
  // Minus the number of passing compass points.
  const SignedBytes darker_compass = darker[0] + darker[4] + darker[8] + darker[12];
  const SignedBytes brighter_compass = brighter[0] + brighter[4] + brighter[8] + brighter[12];
  if (!AnyLane((darker_compass <= -3) | (brighter_compass <= -3))) {
    std::memset(out, 0, kScoreStrip);
    return;
  }
  SignedBytes darker_runs[16], brighter_runs[16];
  RunsOfTwelve(darker, darker_runs);
  RunsOfTwelve(brighter, brighter_runs);
  SignedBytes any_run = {};
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) any_run |= darker_runs[i] | brighter_runs[i];
  if (!AnyLane(any_run)) {
    std::memset(out, 0, kScoreStrip);
    return;
  }
  // Each half of eight pixels without a run scores 0 without its sums.
  uint64_t halves[2];
  std::memcpy(halves, &any_run, sizeof(halves));
  const SignedBytes zero = {};
  for (int half = 0; half < 2; ++half) {
    Bytes8 score = {};
    if (halves[half] != 0) {
      Words runs[16], difference[16];
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        const SignedBytes d = (SignedBytes)(Max(circle[i], centre) - Min(circle[i], centre));
        if (half == 0) {
          runs[i] = LowWords(darker_runs[i], brighter_runs[i]) != 0;
          difference[i] = LowWords(d, zero);
        } else {
          runs[i] = HighWords(darker_runs[i], brighter_runs[i]) != 0;
          difference[i] = HighWords(d, zero);
        }
      }
      score = __builtin_convertvector(BestRunSum(difference, runs) / 12, Bytes8);
    }
    std::memcpy(out + 8 * half, &score, sizeof(score));
  }
}

}  // namespace

uint8_t CornerScore(const uint8_t* g, uint32_t columns, int32_t r, int32_t c) {
  const int32_t centre = g[static_cast<size_t>(r) * columns + c];
  bool try_darker = centre - 2 > 0;
  bool try_brighter = centre + 2 <= 254;
  {
    uint32_t darker = 0, brighter = 0;
    for (int i = 0; i < 16; i += 4) {
      const int32_t p = g[static_cast<size_t>(r + kCircle[i][1]) * columns + (c + kCircle[i][0])];
      darker += p < centre - 2;
      brighter += p > centre + 2;
    }
    try_darker = try_darker && darker >= 3;
    try_brighter = try_brighter && brighter >= 3;
    if (!try_darker && !try_brighter) return 0;
  }
  // Bit masks of the qualifying circle pixels (doubled, so that runs wrap around) and
  // prefix sums of |p - g| over two turns: a run of 12 from s qualifies when its 12 bits are
  // set, and its sum is a difference of prefix sums.
  uint32_t darker_bits = 0, brighter_bits = 0;
  int32_t prefix[33];
  prefix[0] = 0;
  for (int i = 0; i < 16; ++i) {
    const int32_t p = g[static_cast<size_t>(r + kCircle[i][1]) * columns + (c + kCircle[i][0])];
    darker_bits |= static_cast<uint32_t>(try_darker && p < centre - 2) << i;
    brighter_bits |= static_cast<uint32_t>(try_brighter && p > centre + 2) << i;
    prefix[i + 1] = prefix[i] + abs(p - centre);
  }
  for (int i = 16; i < 32; ++i) prefix[i + 1] = prefix[i] + (prefix[i - 15] - prefix[i - 16]);
  const uint32_t qualifying = darker_bits | (darker_bits << 16);
  const uint32_t qualifying_bright = brighter_bits | (brighter_bits << 16);
  int32_t best = 0;
  for (int start = 0; start < 16; ++start) {
    const bool dark_run = ((qualifying >> start) & 0xFFF) == 0xFFF;
    const bool bright_run = ((qualifying_bright >> start) & 0xFFF) == 0xFFF;
    if (!dark_run && !bright_run) continue;
    const int32_t sum = prefix[start + 12] - prefix[start];
    if (sum > best) best = sum;
  }
  return static_cast<uint8_t>(best / 12);
}

void CornerScoreMap(const uint8_t* image, uint32_t rows, uint32_t columns, uint32_t border,
                    uint8_t* score) {
  const int32_t first = static_cast<int32_t>(border);
  const int32_t r_end = static_cast<int32_t>(rows) - first;
  const int32_t c_end = static_cast<int32_t>(columns) - first;
  for (int32_t r = first; r < r_end; ++r) {
    uint8_t* out = score + static_cast<size_t>(r) * columns;
    if (c_end - first < kScoreStrip) {
      for (int32_t c = first; c < c_end; ++c) out[c] = CornerScore(image, columns, r, c);
      continue;
    }
    // The last strip is moved back to end at c_end - 1; its overlap gets the same scores.
    for (int32_t c0 = first;; c0 += kScoreStrip) {
      const int32_t c = std::min(c0, c_end - kScoreStrip);
      CornerScoreStrip(image, columns, r, c, out + c);
      if (c + kScoreStrip >= c_end) break;
    }
  }
}

uint32_t MarkLocalMaxima(const uint8_t* score, uint32_t rows, uint32_t columns,
                         uint32_t border, uint8_t* mark) {
  const int32_t first = static_cast<int32_t>(border);
  const int32_t r_end = static_cast<int32_t>(rows) - first;
  const int32_t c_end = static_cast<int32_t>(columns) - first;
  if (r_end <= first || c_end <= first) return 0;
  const ptrdiff_t stride = columns;
  // Maxima: each mark depends on the scores only, so strips may overlap.
  for (int32_t r = first; r < r_end; ++r) {
    const uint8_t* s = score + static_cast<size_t>(r) * columns;
    uint8_t* m = mark + static_cast<size_t>(r) * columns;
    int32_t c = first;
    if (c_end - first >= kMaximaStrip) {
      for (int32_t c0 = first;; c0 += kMaximaStrip) {
        c = std::min(c0, c_end - kMaximaStrip);
        const uint8_t* at = s + c;
        Bytes neighbours = Max(LoadBytes(at - 1), LoadBytes(at + 1));
        for (ptrdiff_t dy : {-stride, stride}) {
          neighbours = Max(neighbours, Max(LoadBytes(at + dy - 1), LoadBytes(at + dy)));
          neighbours = Max(neighbours, LoadBytes(at + dy + 1));
        }
        const Bytes centre = LoadBytes(at);
        const Bytes maximum = (Bytes)((centre != 0) & (neighbours <= centre)) & 1;
        std::memcpy(m + c, &maximum, sizeof(maximum));
        if (c + kMaximaStrip >= c_end) break;
      }
      c = c_end;
    }
    for (; c < c_end; ++c) {
      const uint8_t v = s[c];
      if (v == 0) continue;
      bool maximum = true;
      for (ptrdiff_t dy = -stride; dy <= stride && maximum; dy += stride) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          if (s[c + dy + dx] > v) maximum = false;
        }
      }
      m[c] = maximum;
    }
  }
  // Plateaus: a mark is tested against marks to its right and on the next row, none of which
  // has been rewritten yet, so strips run left to right without overlap and the tail alone.
  uint32_t count = 0;
  for (int32_t r = first; r < r_end; ++r) {
    uint8_t* m = mark + static_cast<size_t>(r) * columns;
    const uint8_t* below = m + stride;
    int32_t c = first;
    for (; c + kMaximaStrip <= c_end; c += kMaximaStrip) {
      const Bytes later = LoadBytes(m + c + 1) | LoadBytes(below + c - 1) |
                          LoadBytes(below + c) | LoadBytes(below + c + 1);
      const Bytes kept = LoadBytes(m + c) & (Bytes)(later == 0);
      std::memcpy(m + c, &kept, sizeof(kept));
    }
    for (; c < c_end; ++c) {
      if (m[c] && (m[c + 1] || below[c - 1] || below[c] || below[c + 1])) m[c] = 0;
    }
    for (c = first; c + 8 <= c_end; c += 8) {
      uint64_t word;
      std::memcpy(&word, m + c, sizeof(word));
      count += static_cast<uint32_t>((word * 0x0101010101010101ull) >> 56);
    }
    for (; c < c_end; ++c) count += m[c];
  }
  return count;
}

}  // namespace kq_internal
