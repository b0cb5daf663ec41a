#include "fingerprint/matcher/image/filter_kernels.h"

#include <algorithm>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/byte_lanes.h"
#include "fingerprint/matcher/toolbox/window3x3.h"

namespace {

using kq_internal::Filter3x3;
using kq_internal::Filter3x3Rows;

// Sum of a separable 3x3 kernel (side weight, centre weight per axis) over the positions
// that lie inside the image, and the sum of the weights used.
template <typename In>
void ClippedSum(const In* up, const In* mid, const In* down, uint32_t x, uint32_t width,
                int32_t side, int32_t centre, int32_t* sum, int32_t* weight) {
  const In* rows[3] = {up, mid, down};
  const int32_t axis[3] = {side, centre, side};
  int32_t s = 0, w = 0;
  for (int dy = 0; dy < 3; ++dy) {
    if (rows[dy] == nullptr) continue;
    for (int dx = 0; dx < 3; ++dx) {
      const int64_t xx = int64_t{x} + dx - 1;
      if (xx < 0 || xx >= width) continue;
      const int32_t k = axis[dy] * axis[dx];
      s += k * static_cast<int32_t>(rows[dy][xx]);
      w += k;
    }
  }
  *sum = s;
  *weight = w;
}

// The same sum at a pixel with all nine positions inside the image (rows above and below
// present, 0 < x < width - 1), without the range tests.
template <int32_t Side, int32_t Centre, typename In>
int32_t InteriorSum(const In* up, const In* mid, const In* down, uint32_t x) {
  const int32_t corners = int32_t{up[x - 1]} + up[x + 1] + down[x - 1] + down[x + 1];
  const int32_t edges = int32_t{up[x]} + down[x] + mid[x - 1] + mid[x + 1];
  return Side * Side * corners + Side * Centre * edges + Centre * Centre * int32_t{mid[x]};
}

bool Interior(const void* up, const void* down, uint32_t x, uint32_t width) {
  return up != nullptr && down != nullptr && x > 0 && x + 1 < width;
}

// One pixel of a normalised separable 3x3 kernel: the weighted sum over the positions inside
// the image divided by their weight (floor for unsigned, toward zero for signed).
template <int32_t Side, int32_t Centre, typename T>
T LinearPixel(const T* up, const T* mid, const T* down, uint32_t x, uint32_t width) {
  constexpr int32_t kWeight = (2 * Side + Centre) * (2 * Side + Centre);
  if (Interior(up, down, x, width)) {
    return static_cast<T>(InteriorSum<Side, Centre>(up, mid, down, x) / kWeight);
  }
  int32_t s, w;
  ClippedSum(up, mid, down, x, width, Side, Centre, &s, &w);
  return static_cast<T>(s / w);
}

template <int32_t Side, int32_t Centre, typename T>
uint32_t Linear3x3(const T* src, uint32_t height, uint32_t width, T* dst) {
  return Filter3x3(src, height, width, dst,
                   [width](const T* up, const T* mid, const T* down, uint32_t x, uint32_t) {
                     return LinearPixel<Side, Centre>(up, mid, down, x, width);
                   });
}

// Eight pixels in 16-bit vector lanes, for the binomial smoothing and the Sobel gradients.
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef int8_t SignedBytes8 __attribute__((vector_size(8)));
typedef int16_t Words __attribute__((vector_size(16)));
constexpr uint32_t kWordStrip = 8;

// The eight bytes at p in 16-bit lanes.
Words LoadWords(const uint8_t* p) { return kq_internal::WidenBytes(p); }

// Column sums [1 Centre 1] of columns x .. x + 7 over three rows (each below 1024 for
// Centre up to 2).
template <int16_t Centre = 2>
Words ColumnSums(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x) {
  return LoadWords(up + x) + Centre * LoadWords(mid + x) + LoadWords(down + x);
}

// Calls strip(x) for x = 1, 9, ... over the interior columns 1 .. width - 2, the last strip
// moved back to end at width - 2 (its overlap is computed twice, with the same values);
// false, without calls, when the interior is narrower than one strip.
template <typename Strip>
bool ForEachInteriorStrip(uint32_t width, Strip strip) {
  if (width < kWordStrip + 2) return false;
  for (uint32_t x0 = 1;; x0 += kWordStrip) {
    const uint32_t x = std::min(x0, width - 1 - kWordStrip);
    strip(x);
    if (x + kWordStrip + 1 >= width) return true;
  }
}

typedef uint16_t UnsignedWords __attribute__((vector_size(16)));

// The floor of lanes of non-negative sums (at most 255 kWeight) divided by kWeight: a shift
// for a power of two, else the top half of the product with the rounded-up reciprocal
// R = 2^16 / kWeight + 1, exact while the largest sum times R's error stays below 2^16. The
// product passes 16 bits, so it is taken in parts that do not: with sum = 256 a + b and
// R = 256 h + l, floor(sum R / 2^16) = floor((a R + b h + floor(b l / 2^8)) / 2^8).
template <int32_t kWeight>
Bytes8 QuotientBytes(Words sum) {
  if constexpr ((kWeight & (kWeight - 1)) == 0) {
    return __builtin_convertvector(sum >> __builtin_ctz(kWeight), Bytes8);
  } else {
    constexpr uint32_t kReciprocal = 65536 / kWeight + 1;
    constexpr uint32_t kLargest = 255u * kWeight;
    static_assert(kLargest * (kReciprocal * kWeight - 65536) < 65536,
                  "the reciprocal must give the exact quotient of every sum");
    constexpr uint16_t kHigh = kReciprocal >> 8, kLow = kReciprocal & 255;
    static_assert((kLargest >> 8) * kReciprocal + 255u * kHigh + ((255u * kLow) >> 8) < 65536,
                  "the parts of the product must fit 16-bit lanes");
    const UnsignedWords u = (UnsignedWords)sum;
    const UnsignedWords a = u >> 8, b = u & 255;
    const UnsignedWords top =
        (a * static_cast<uint16_t>(kReciprocal) + b * kHigh + ((b * kLow) >> 8)) >> 8;
    return __builtin_convertvector(top, Bytes8);
  }
}

// The pixel of a normalised [1 Centre 1] x [1 Centre 1] kernel at the first (x = 0) or last
// (x = width - 1) column of a row with rows above and below: LinearPixel's clipped sum over
// the two columns inside, by the weight of its six positions.
template <int32_t Centre>
uint8_t SideColumnPixel(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                        uint32_t inner) {
  constexpr uint32_t kWeight = (2 + Centre) * (1 + Centre);
  auto column = [&](uint32_t at) {
    return uint32_t{up[at]} + Centre * uint32_t{mid[at]} + uint32_t{down[at]};
  };
  return static_cast<uint8_t>((Centre * column(x) + column(inner)) / kWeight);
}

// A normalised [1 Centre 1] x [1 Centre 1] kernel of 8-bit pixels (the binomial for
// Centre 2, the 3x3 mean for Centre 1); interior windows eight at a time (sums below 4096
// fit the 16-bit lanes), the first and last rows likewise over the two rows inside (weight
// (1 + Centre)(2 + Centre)), the first and last columns by their six positions, the
// corners (and images too narrow for a strip) by the clipped sums.
template <int16_t Centre>
uint32_t Lanes3x3U8(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst) {
  constexpr int32_t kWeight = (2 + Centre) * (2 + Centre);
  constexpr int32_t kEdgeWeight = (1 + Centre) * (2 + Centre);
  return Filter3x3Rows(src, height, width, dst,
                       [width](const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                               uint8_t* out) {
                         const bool full_rows = up != nullptr && down != nullptr;
                         bool lanes = false;
                         if (full_rows) {
                           lanes = ForEachInteriorStrip(width, [&](uint32_t x) {
                             const Words sum = ColumnSums<Centre>(up, mid, down, x - 1) +
                                               Centre * ColumnSums<Centre>(up, mid, down, x) +
                                               ColumnSums<Centre>(up, mid, down, x + 1);
                             const Bytes8 v = QuotientBytes<kWeight>(sum);
                             std::memcpy(out + x, &v, sizeof(v));
                           });
                         } else if (up != nullptr || down != nullptr) {
                           const uint8_t* other = up != nullptr ? up : down;
                           auto sums = [&](uint32_t at) {
                             return Centre * LoadWords(mid + at) + LoadWords(other + at);
                           };
                           lanes = ForEachInteriorStrip(width, [&](uint32_t x) {
                             const Words sum = sums(x - 1) + Centre * sums(x) + sums(x + 1);
                             const Bytes8 v = QuotientBytes<kEdgeWeight>(sum);
                             std::memcpy(out + x, &v, sizeof(v));
                           });
                         }
                         if (!lanes) {
                           for (uint32_t x = 0; x < width; ++x) {
                             out[x] = LinearPixel<1, Centre>(up, mid, down, x, width);
                           }
                           return;
                         }
                         if (full_rows) {
                           out[0] = SideColumnPixel<Centre>(up, mid, down, 0, 1);
                           out[width - 1] =
                               SideColumnPixel<Centre>(up, mid, down, width - 1, width - 2);
                           return;
                         }
                         out[0] = LinearPixel<1, Centre>(up, mid, down, 0, width);
                         out[width - 1] = LinearPixel<1, Centre>(up, mid, down, width - 1, width);
                       });
}

// Signed division by 8 toward zero of lanes above -32768.
Words DivideBy8TowardZero(Words v) { return (v + ((v >> 15) & 7)) >> 3; }

template <typename T>
uint32_t MaskedFill(const T* src, const uint8_t* mask, uint32_t height, uint32_t width,
                    T* dst) {
  const size_t n = static_cast<size_t>(height) * width;
  if (n == 0) return KQ_STAGE_OK;
  auto* copy = static_cast<T*>(kq_malloc(sizeof(T) * n));
  if (copy == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  std::memcpy(copy, src, sizeof(T) * n);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      uint32_t sum = 0, valid = 0, window = 0;
      for (int64_t yy = int64_t{y} - 1; yy <= int64_t{y} + 1; ++yy) {
        for (int64_t xx = int64_t{x} - 1; xx <= int64_t{x} + 1; ++xx) {
          if (yy < 0 || xx < 0 || yy >= height || xx >= width) continue;
          const size_t j = static_cast<size_t>(yy) * width + static_cast<size_t>(xx);
          ++window;
          if (mask[j] == 0) continue;
          sum += copy[j];
          ++valid;
        }
      }
      const bool interior = x > 0 && y > 0 && x + 1 < width && y + 1 < height;
      if (interior && window == 9 && valid == 9) {
        dst[i] = copy[i];
      } else {
        dst[i] = valid == 0 ? copy[i] : static_cast<T>(sum / valid);
      }
    }
  }
  kq_free(copy);
  return KQ_STAGE_OK;
}

// Insertion sort of a window of at most nine values.
void SortSmall(uint8_t* v, int n) {
  for (int i = 1; i < n; ++i) {
    const uint8_t x = v[i];
    int j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

// Exact median of nine values with the classic 19-exchange network on locals.
uint8_t MedianOfNine(const uint8_t* v) {
  uint32_t p0 = v[0], p1 = v[1], p2 = v[2], p3 = v[3], p4 = v[4], p5 = v[5], p6 = v[6],
           p7 = v[7], p8 = v[8];
#define KQ_SORT2(a, b)                       \
  do {                                       \
    const uint32_t lo = a < b ? a : b;       \
    b = a < b ? b : a;                       \
    a = lo;                                  \
  } while (0)
  KQ_SORT2(p1, p2); KQ_SORT2(p4, p5); KQ_SORT2(p7, p8);
  KQ_SORT2(p0, p1); KQ_SORT2(p3, p4); KQ_SORT2(p6, p7);
  KQ_SORT2(p1, p2); KQ_SORT2(p4, p5); KQ_SORT2(p7, p8);
  KQ_SORT2(p0, p3); KQ_SORT2(p5, p8); KQ_SORT2(p4, p7);
  KQ_SORT2(p3, p6); KQ_SORT2(p1, p4); KQ_SORT2(p2, p5);
  KQ_SORT2(p4, p7); KQ_SORT2(p4, p2); KQ_SORT2(p6, p4);
  KQ_SORT2(p4, p2);
#undef KQ_SORT2
  (void)p0, (void)p8;
  return static_cast<uint8_t>(p4);
}

struct Offset {
  int8_t dy, dx;
};

// Steering lines; index = direction k (0..7) of the orientation byte.
constexpr Offset kMedianLines[8][4] = {
    {{-2, 0}, {-1, 0}, {1, 0}, {2, 0}},   {{-2, 1}, {-1, 0}, {1, 0}, {2, -1}},
    {{-2, 2}, {-1, 1}, {1, -1}, {2, -2}}, {{-1, 2}, {0, 1}, {0, -1}, {1, -2}},
    {{0, -2}, {0, -1}, {0, 1}, {0, 2}},   {{-1, -2}, {0, -1}, {0, 1}, {1, 2}},
    {{-2, -2}, {-1, -1}, {1, 1}, {2, 2}}, {{-2, -1}, {-1, 0}, {1, 0}, {2, 1}},
};
constexpr Offset kMeanLines[8][8] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {1, 0}, {2, 0}, {3, 0}, {0, -1}, {0, 1}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {-1, 1}, {1, -1}, {1, 0}, {2, -1}, {3, -1}},
    {{-2, 2}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {2, -2}},
    {{-1, 1}, {-1, 2}, {-1, 3}, {0, -1}, {0, 1}, {1, -3}, {1, -2}, {1, -1}},
    {{0, -3}, {0, -2}, {0, -1}, {0, 1}, {0, 2}, {0, 3}, {-1, 0}, {1, 0}},
    {{-1, -3}, {-1, -2}, {-1, -1}, {0, -1}, {0, 1}, {1, 1}, {1, 2}, {1, 3}},
    {{-2, -2}, {-1, -1}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {1, 1}, {2, 2}},
    {{-3, -1}, {-2, -1}, {-1, -1}, {-1, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}},
};

uint32_t SteeredDirection(uint8_t orientation) {
  const uint32_t o = orientation > 128 ? orientation - 128u : orientation;
  return ((o + 8) >> 4) & 7;  // 8 is the same line as 0
}

// SteeredDirection of every code.
struct DirectionTable {
  constexpr DirectionTable() : of() {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t o = v > 128 ? v - 128u : v;
      of[v] = static_cast<uint8_t>(((o + 8) >> 4) & 7);
    }
  }
  uint8_t of[256];
};
constexpr DirectionTable kDirections{};

// Sixteen pixels in vector lanes (registers where the target has them; the compiler's
// generic vectors, so any target builds them).
typedef uint8_t Lanes16 __attribute__((vector_size(16)));
constexpr uint32_t kLaneCount = 16;

inline Lanes16 LoadLanes(const uint8_t* from) {
  Lanes16 v;
  std::memcpy(&v, from, sizeof(v));
  return v;
}
inline Lanes16 MinLanes(Lanes16 a, Lanes16 b) { return a < b ? a : b; }
inline Lanes16 MaxLanes(Lanes16 a, Lanes16 b) { return a < b ? b : a; }

// Median of five per lane with min and max only: the lowest of min(a, b) and min(q, r) and
// the highest of max(a, b) and max(q, r) cannot be the median, which is then the median of
// p and the two that remain.
inline Lanes16 MedianOfFiveLanes(Lanes16 a, Lanes16 b, Lanes16 p, Lanes16 q, Lanes16 r) {
  const Lanes16 f = MaxLanes(MinLanes(a, b), MinLanes(q, r));
  const Lanes16 g = MinLanes(MaxLanes(a, b), MaxLanes(q, r));
  return MaxLanes(MinLanes(p, f), MinLanes(MaxLanes(p, f), g));
}

// The steered medians of the 16 pixels from p along direction d.
inline Lanes16 MedianAlong(const uint8_t* p, int64_t w, uint32_t d) {
  const Offset* line = kMedianLines[d];
  auto at = [&](int k) { return LoadLanes(p + line[k].dy * w + line[k].dx); };
  return MedianOfFiveLanes(at(0), at(1), LoadLanes(p), at(2), at(3));
}

// Exact median of five: the pair (a <= b) against the sorted triple x <= y <= z.
uint8_t MedianOfFive(uint8_t a, uint8_t b, uint8_t p, uint8_t q, uint8_t r) {
  if (a > b) std::swap(a, b);
  uint8_t t[3] = {p, q, r};
  SortSmall(t, 3);
  const uint8_t x = t[0], y = t[1], z = t[2];
  if (y >= b) return std::max(x, b);
  if (a < y) return y;
  return std::min(z, a);
}

// Eight pixels and their sums of nine.
typedef uint8_t Lanes8 __attribute__((vector_size(8)));

// The steered means of the 8 pixels from p along direction d: sums of nine pixels (at most
// 2295, within the 16-bit lanes) divided by 9 as the box mean divides them.
inline Lanes8 MeanAlong(const uint8_t* p, int64_t w, uint32_t d) {
  const Offset* line = kMeanLines[d];
  Words s = LoadWords(p);
  for (int k = 0; k < 8; ++k) s += LoadWords(p + line[k].dy * w + line[k].dx);
  return QuotientBytes<9>(s);
}

// Runs a steered filter over the pixels at least margin from the border, the interior of
// each row kLaneCount pixels at a time by `run` (which writes that many outputs), the rest by
// `pixel`. The source is copied first when it is also the output, since the lines reach
// margin rows ahead.
template <typename Pixel, typename Run>
uint32_t SteeredRuns(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst,
                     uint32_t margin, Pixel pixel, Run run) {
  if (height < 2 * margin + 1 || width < 2 * margin + 1) return KQ_STAGE_OK;
  const size_t n = static_cast<size_t>(height) * width;
  uint8_t* copy = nullptr;
  if (src == dst) {
    copy = static_cast<uint8_t*>(kq_malloc(n));
    if (copy == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
    std::memcpy(copy, src, n);
    src = copy;
  }
  for (uint32_t y = margin; y + margin < height; ++y) {
    uint32_t x = margin;
    for (; x + kLaneCount + margin <= width; x += kLaneCount) {
      const size_t i = static_cast<size_t>(y) * width + x;
      run(src + i, i, dst + i);
    }
    for (; x + margin < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      dst[i] = pixel(src + i, i);
    }
  }
  kq_free(copy);
  return KQ_STAGE_OK;
}

// The same with every pixel by `pixel`.
template <typename Pixel>
uint32_t Steered(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst,
                 uint32_t margin, Pixel pixel) {
  return SteeredRuns(src, height, width, dst, margin, pixel,
                     [&](const uint8_t* p, size_t i, uint8_t* out) {
                       for (uint32_t j = 0; j < kLaneCount; ++j) out[j] = pixel(p + j, i + j);
                     });
}

// Median of the window at x, clipped to the rows present (null rows are outside) and the
// columns 0 .. width - 1; an even count gives the truncated mean of the two middle values.
uint8_t ClippedMedian(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x,
                      uint32_t width) {
  uint8_t v[9];
  int n = 0;
  for (const uint8_t* row : {up, mid, down}) {
    if (row == nullptr) continue;
    for (int64_t xx = int64_t{x} - 1; xx <= int64_t{x} + 1; ++xx) {
      if (xx >= 0 && xx < width) v[n++] = row[xx];
    }
  }
  if (n == 9) return MedianOfNine(v);
  SortSmall(v, n);
  if (n % 2 == 1) return v[n / 2];
  return static_cast<uint8_t>((v[n / 2 - 1] + v[n / 2]) / 2);
}

// Sixteen pixels in vector lanes; min, max and the loads work lane by lane.
typedef uint8_t Lanes __attribute__((vector_size(16)));
constexpr uint32_t kMedianStrip = sizeof(Lanes);

Lanes Load(const uint8_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
Lanes Min(Lanes a, Lanes b) { return a < b ? a : b; }
Lanes Max(Lanes a, Lanes b) { return a < b ? b : a; }
Lanes Median3(Lanes a, Lanes b, Lanes c) { return Max(Min(a, b), Min(Max(a, b), c)); }

struct SortedColumns {
  Lanes low, middle, high;
};

// Each lane's column (up, mid, down) sorted into low <= middle <= high.
SortedColumns SortColumns(const uint8_t* up, const uint8_t* mid, const uint8_t* down) {
  const Lanes a = Load(up), b = Load(mid), c = Load(down);
  const Lanes lo = Min(a, b), hi = Max(a, b);
  const Lanes m = Min(hi, c);
  return {Min(lo, m), Max(lo, m), Max(hi, c)};
}

// Full-window medians of columns 1 .. 16, reading columns 0 .. 17. The median of the nine is
// the median of the largest low, the middle middle and the smallest high of the three sorted
// columns (an exact identity).
void MedianStrip(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out) {
  const SortedColumns left = SortColumns(up, mid, down);
  const SortedColumns centre = SortColumns(up + 1, mid + 1, down + 1);
  const SortedColumns right = SortColumns(up + 2, mid + 2, down + 2);
  const Lanes largest_low = Max(Max(left.low, centre.low), right.low);
  const Lanes smallest_high = Min(Min(left.high, centre.high), right.high);
  const Lanes median =
      Median3(largest_low, Median3(left.middle, centre.middle, right.middle), smallest_high);
  std::memcpy(out + 1, &median, sizeof(median));
}

// Medians of the full windows of columns 1 .. width - 2 of a row with rows above and below.
// The last strip is moved back to end at width - 2; its overlap is written twice with the
// same values, since the rows read are not the output.
void InteriorMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                       uint32_t width, uint8_t* out) {
  if (width < kMedianStrip + 2) {
    for (uint32_t x = 1; x + 1 < width; ++x) {
      const uint8_t v[9] = {up[x - 1],   up[x],   up[x + 1],   mid[x - 1], mid[x],
                            mid[x + 1], down[x - 1], down[x], down[x + 1]};
      out[x] = MedianOfNine(v);
    }
    return;
  }
  for (uint32_t x0 = 0;; x0 += kMedianStrip) {
    const uint32_t start = std::min(x0, width - 2 - kMedianStrip);
    MedianStrip(up + start, mid + start, down + start, out + start);
    if (start + kMedianStrip + 2 >= width) break;
  }
}

}  // namespace

uint32_t kq_img_mean3x3_u8(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst) {
  return Lanes3x3U8<1>(src, height, width, dst);
}
uint32_t kq_img_mean3x3_u16(const uint16_t* src, uint32_t height, uint32_t width,
                            uint16_t* dst) {
  return Linear3x3<1, 1>(src, height, width, dst);
}
uint32_t kq_img_mean3x3_s16(const int16_t* src, uint32_t height, uint32_t width,
                            int16_t* dst) {
  return Linear3x3<1, 1>(src, height, width, dst);
}
uint32_t kq_img_binomial3x3_u8(const uint8_t* src, uint32_t height, uint32_t width,
                               uint8_t* dst) {
  return Lanes3x3U8<2>(src, height, width, dst);
}
uint32_t kq_img_binomial3x3_s8(const int8_t* src, uint32_t height, uint32_t width,
                               int8_t* dst) {
  return Linear3x3<1, 2>(src, height, width, dst);
}
uint32_t kq_img_binomial3x3_u16(const uint16_t* src, uint32_t height, uint32_t width,
                                uint16_t* dst) {
  return Linear3x3<1, 2>(src, height, width, dst);
}

uint32_t kq_img_binomial3x3_s8_gain(const int8_t* src, uint32_t height, uint32_t width,
                                    int8_t* dst) {
  return Filter3x3(src, height, width, dst,
                   [height, width](const int8_t* up, const int8_t* mid, const int8_t* down,
                                   uint32_t x, uint32_t y) {
                     // A single row is its own lower neighbour (the weighted sum is not
                     // normalised, so dropping the row would change the result).
                     if (height == 1) down = mid;
                     if (Interior(up, down, x, width)) {
                       return static_cast<int8_t>(
                           static_cast<uint8_t>(InteriorSum<1, 2>(up, mid, down, x) / 4));
                     }
                     int32_t s, w;
                     ClippedSum(up, mid, down, x, width, 1, 2, &s, &w);
                     int32_t d = 4;
                     if (x + 1 == width && width % 2 == 0) d >>= 1;
                     if (y + 1 == height && height % 2 == 0) d >>= 1;
                     return static_cast<int8_t>(static_cast<uint8_t>(s / d));
                   });
}

uint32_t kq_img_median3x3(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst) {
  if (height == 1 || width == 1) {
    if (dst != src) std::memmove(dst, src, static_cast<size_t>(height) * width);
    return KQ_STAGE_OK;
  }
  return Filter3x3Rows(src, height, width, dst,
                       [width](const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                               uint8_t* out) {
                         if (up != nullptr && down != nullptr) {
                           InteriorMedianRow(up, mid, down, width, out);
                           out[0] = ClippedMedian(up, mid, down, 0, width);
                           out[width - 1] = ClippedMedian(up, mid, down, width - 1, width);
                           return;
                         }
                         for (uint32_t x = 0; x < width; ++x) {
                           out[x] = ClippedMedian(up, mid, down, x, width);
                         }
                       });
}

uint32_t kq_img_masked_fill_u8(const uint8_t* src, const uint8_t* mask, uint32_t height,
                               uint32_t width, uint8_t* dst) {
  return MaskedFill(src, mask, height, width, dst);
}
uint32_t kq_img_masked_fill_u16(const uint16_t* src, const uint8_t* mask, uint32_t height,
                                uint32_t width, uint16_t* dst) {
  return MaskedFill(src, mask, height, width, dst);
}

uint32_t kq_img_remove_pits(const uint8_t* src, uint32_t height, uint32_t width,
                            uint32_t threshold, uint8_t* dst) {
  const size_t n = static_cast<size_t>(height) * width;
  if (n == 0) return KQ_STAGE_OK;
  auto* depth = static_cast<uint8_t*>(kq_calloc(n, 1));
  if (depth == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  auto rise = [&](int64_t y, int64_t x, int32_t p) -> int32_t {
    if (y < 0 || x < 0 || y >= height || x >= width) return 255;
    return static_cast<int16_t>(src[static_cast<size_t>(y) * width + static_cast<size_t>(x)] - p);
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const int32_t p = src[i];
      const int32_t up = rise(int64_t{y} - 1, x, p), down = rise(int64_t{y} + 1, x, p);
      const int32_t left = rise(y, int64_t{x} - 1, p), right = rise(y, int64_t{x} + 1, p);
      uint8_t d = 0;
      if (up > 0 && down > 0) d = static_cast<uint8_t>(std::min(up, down));
      if (left > 0 && right > 0) d = static_cast<uint8_t>(std::min(std::min(left, right), +d));
      depth[i] = d;
    }
  }
  if (dst != src) std::memmove(dst, src, n);
  // Replaced pixels are deeper than the threshold and so never serve as neighbours: reading
  // the neighbours from dst gives the same result in place and out of place.
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      if (depth[i] <= threshold) continue;
      uint32_t sum = 0, count = 0;
      const int64_t ny[4] = {int64_t{y} - 1, int64_t{y} + 1, y, y};
      const int64_t nx[4] = {x, x, int64_t{x} - 1, int64_t{x} + 1};
      for (int k = 0; k < 4; ++k) {
        if (ny[k] < 0 || nx[k] < 0 || ny[k] >= height || nx[k] >= width) continue;
        const size_t j = static_cast<size_t>(ny[k]) * width + static_cast<size_t>(nx[k]);
        if (depth[j] > threshold) continue;
        sum += dst[j];
        ++count;
      }
      if (count > 0) dst[i] = static_cast<uint8_t>(sum / count);
    }
  }
  kq_free(depth);
  return KQ_STAGE_OK;
}

uint32_t kq_img_oriented_median5(const uint8_t* src, uint32_t height, uint32_t width,
                                 const uint8_t* orientation, uint8_t* dst) {
  const int64_t w = width;
  auto pixel = [&](const uint8_t* p, size_t i) {
    const Offset* line = kMedianLines[SteeredDirection(orientation[i])];
    auto at = [&](int k) { return p[line[k].dy * w + line[k].dx]; };
    return MedianOfFive(at(0), at(1), p[0], at(2), at(3));
  };
  // Sixteen pixels at a time: the median along each direction present among them, each
  // pixel taking the one of its own direction (the codes change slowly, so most runs of
  // sixteen hold one or two directions).
  auto sixteen = [&](const uint8_t* p, size_t i, uint8_t* out) {
    uint8_t directions[kLaneCount];
    uint32_t present = 0;
    for (uint32_t j = 0; j < kLaneCount; ++j) {
      directions[j] = kDirections.of[orientation[i + j]];
      present |= 1u << directions[j];
    }
    Lanes16 result;
    if ((present & (present - 1)) == 0) {
      result = MedianAlong(p, w, static_cast<uint32_t>(__builtin_ctz(present)));
    } else {
      const Lanes16 own = LoadLanes(directions);
      result = Lanes16{};
      for (uint32_t d = 0; d < 8; ++d) {
        if ((present >> d & 1) == 0) continue;
        result = own == static_cast<uint8_t>(d) ? MedianAlong(p, w, d) : result;
      }
    }
    std::memcpy(out, &result, sizeof(result));
  };
  return SteeredRuns(src, height, width, dst, 2, pixel, sixteen);
}

uint32_t kq_img_oriented_mean9(const uint8_t* src, uint32_t height, uint32_t width,
                               const uint8_t* orientation, uint8_t* dst) {
  const int64_t w = width;
  auto pixel = [&](const uint8_t* p, size_t i) {
    const Offset* line = kMeanLines[SteeredDirection(orientation[i])];
    uint32_t s = p[0];
    for (int k = 0; k < 8; ++k) s += p[line[k].dy * w + line[k].dx];
    return static_cast<uint8_t>(s / 9);
  };
  // Sixteen pixels at a time as two halves of eight, like the median.
  auto sixteen = [&](const uint8_t* p, size_t i, uint8_t* out) {
    for (uint32_t half = 0; half < kLaneCount; half += 8) {
      uint8_t directions[8];
      uint32_t present = 0;
      for (uint32_t j = 0; j < 8; ++j) {
        directions[j] = kDirections.of[orientation[i + half + j]];
        present |= 1u << directions[j];
      }
      Lanes8 result;
      if ((present & (present - 1)) == 0) {
        result = MeanAlong(p + half, w, static_cast<uint32_t>(__builtin_ctz(present)));
      } else {
        Lanes8 own;
        std::memcpy(&own, directions, sizeof(own));
        result = Lanes8{};
        for (uint32_t d = 0; d < 8; ++d) {
          if ((present >> d & 1) == 0) continue;
          result = own == static_cast<uint8_t>(d) ? MeanAlong(p + half, w, d) : result;
        }
      }
      std::memcpy(out + half, &result, sizeof(result));
    }
  };
  return SteeredRuns(src, height, width, dst, 3, pixel, sixteen);
}

uint32_t kq_img_second_diff3x3(const uint8_t* src, uint32_t height, uint32_t width,
                               int8_t* dst) {
  if (width < 2) {
    // A single column has no horizontal neighbour for the corner rule: the response is 0.
    std::memset(dst, 0, static_cast<size_t>(height) * width);
    return KQ_STAGE_OK;
  }
  return Filter3x3(src, height, width, dst,
                   [height, width](const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                   uint32_t x, uint32_t y) {
                     // A single row is its own lower neighbour, as for the other 3x3 kernels.
                     if (height == 1) down = mid;
                     if (Interior(up, down, x, width)) {
                       return static_cast<int8_t>(InteriorSum<1, -2>(up, mid, down, x) / 16);
                     }
                     const bool edge_x = x == 0 || x + 1 == width;
                     const bool edge_y = y == 0 || y + 1 == height;
                     if (edge_x && edge_y) {
                       const int32_t h = mid[x == 0 ? 1 : x - 1];
                       const int32_t v = (up != nullptr ? up : down)[x];
                       return static_cast<int8_t>((2 * mid[x] - h - v) / 4);
                     }
                     int32_t s, w;
                     ClippedSum(up, mid, down, x, width, 1, -2, &s, &w);
                     return static_cast<int8_t>(s / (edge_x || edge_y ? 12 : 16));
                   });
}

uint32_t kq_img_sharpen(const uint8_t* src, uint32_t height, uint32_t width, uint8_t* dst) {
  const size_t n = static_cast<size_t>(height) * width;
  if (n == 0) return KQ_STAGE_OK;
  auto* response = static_cast<int8_t*>(kq_malloc(n));
  if (response == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  const uint32_t status = kq_img_second_diff3x3(src, height, width, response);
  if (status == KQ_STAGE_OK) {
    for (size_t i = 0; i < n; ++i) {
      dst[i] = static_cast<uint8_t>(std::clamp(src[i] - int32_t{response[i]}, 0, 255));
    }
  }
  kq_free(response);
  return status;
}

void kq_sobel3x3(const uint8_t* pixels, uint32_t rows, uint32_t columns, int8_t* first,
                 int8_t* second) {
  const size_t n = static_cast<size_t>(rows) * columns;
  std::memset(first, 0, n);
  std::memset(second, 0, n);
  if (rows < 3 || columns < 3) return;
  for (uint32_t y = 1; y + 1 < rows; ++y) {
    const uint8_t* u = pixels + static_cast<size_t>(y - 1) * columns;
    const uint8_t* m = u + columns;
    const uint8_t* d = m + columns;
    int8_t* first_row = first + static_cast<size_t>(y) * columns;
    int8_t* second_row = second + static_cast<size_t>(y) * columns;
    const bool lanes = ForEachInteriorStrip(columns, [&](uint32_t x) {
      const Words right = ColumnSums(u, m, d, x + 1);
      const Words left = ColumnSums(u, m, d, x - 1);
      const Words lower = LoadWords(d + x - 1) + 2 * LoadWords(d + x) + LoadWords(d + x + 1);
      const Words upper = LoadWords(u + x - 1) + 2 * LoadWords(u + x) + LoadWords(u + x + 1);
      const SignedBytes8 gx = __builtin_convertvector(DivideBy8TowardZero(right - left), SignedBytes8);
      const SignedBytes8 gy = __builtin_convertvector(DivideBy8TowardZero(lower - upper), SignedBytes8);
      std::memcpy(first_row + x, &gx, sizeof(gx));
      std::memcpy(second_row + x, &gy, sizeof(gy));
    });
    if (lanes) continue;
    for (uint32_t x = 1; x + 1 < columns; ++x) {
      const int32_t right = u[x + 1] + 2 * m[x + 1] + d[x + 1];
      const int32_t left = u[x - 1] + 2 * m[x - 1] + d[x - 1];
      const int32_t lower = d[x - 1] + 2 * d[x] + d[x + 1];
      const int32_t upper = u[x - 1] + 2 * u[x] + u[x + 1];
      first[static_cast<size_t>(y) * columns + x] = static_cast<int8_t>((right - left) / 8);
      second[static_cast<size_t>(y) * columns + x] = static_cast<int8_t>((lower - upper) / 8);
    }
  }
}
