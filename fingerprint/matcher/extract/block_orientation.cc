#include "fingerprint/matcher/extract/block_orientation.h"

#include <cstdint>
#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/toolbox/byte_lanes.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

// Edge bits of a block whose neighbour is background: the window loses the strip that
// touches it.
constexpr uint8_t kBackgroundAbove = 1;
constexpr uint8_t kBackgroundBelow = 2;
constexpr uint8_t kBackgroundLeft = 4;
constexpr uint8_t kBackgroundRight = 8;

// Gradients of at most this squared magnitude are noise.
constexpr int32_t kMinSquaredMagnitude = 255;

// The all-or-nothing tensor working set: one allocation per map kind.
struct TensorMaps {
  int32_t* sxy;
  int32_t* sxx;
  int32_t* syy;
  int16_t* count;
};

// Eight pixels of the tensor sums at a time (the compiler's generic vectors, so any target
// builds them). Gradients are at most 127 in size, so the squares, the product and the
// squared magnitude (at most 32258) are exact in 16-bit lanes; neighbouring lanes are added
// in pairs into 32-bit lanes for the sums.
typedef kq_internal::WordLanes Words;
typedef int32_t Pairs __attribute__((vector_size(16)));
constexpr uint32_t kLanes = 8;
// Bytes read past a window's last column by its last group of lanes: the gradient images
// carry this much zero padding.
constexpr size_t kGradientPadding = kLanes - 1;
// Up to this block size a pair lane's sums stay below 2^31 (2 b ceil(b / 8) pixels of at
// most 16129) and a lane's count below 2^15; larger blocks take the scalar sums.
constexpr uint32_t kLargestLaneBlock = 256;

struct LaneSums {
  Pairs sxy{}, sxx{}, syy{};
  Words count{};
};

Words LoadGradients(const int8_t* p) { return kq_internal::WidenSignedBytes(p); }

typedef uint32_t UnsignedPairs __attribute__((vector_size(16)));

// The sums of the lane pairs (0, 1), (2, 3), ... of v: each 32-bit lane holds two 16-bit
// lanes, taken out by arithmetic right shifts (the low one moved up as unsigned bits first).
Pairs PairSums(Words v) {
  UnsignedPairs w;
  std::memcpy(&w, &v, sizeof(w));
  return ((Pairs)(w << 16) >> 16) + ((Pairs)w >> 16);
}

// Adds the eight pixels from x and y whose lane in keep is -1 (all bits) and whose squared
// magnitude is above the noise floor; a comparison lane is -1 where it holds.
void AddLanes(const int8_t* x, const int8_t* y, Words keep, LaneSums* s) {
  const Words gx = LoadGradients(x), gy = LoadGradients(y);
  const Words xx = gx * gx, yy = gy * gy;
  const Words strong = keep & ((xx + yy) > kMinSquaredMagnitude);
  s->sxy += PairSums((gx * gy) & strong);
  s->sxx += PairSums(xx & strong);
  s->syy += PairSums(yy & strong);
  s->count -= strong;
}

template <typename V>
int64_t LaneTotal(const V& v) {
  int64_t total = 0;
  for (uint32_t k = 0; k < sizeof(v) / sizeof(v[0]); ++k) total += v[k];
  return total;
}

// Blocks of 2 or 4 columns without background edges, 8 / b side by side in one row of
// lanes: the sums of block k are those of pair lanes k b / 2 .. (k + 1) b / 2 - 1, its count
// that of lanes k b .. (k + 1) b - 1. The same sums as the lanes of each block on its own.
constexpr bool SharesLanes(uint32_t b) { return b == 2 || b == 4; }

template <uint32_t kB>
void GroupTensor(const int8_t* gx, const int8_t* gy, uint32_t columns, uint32_t first_row,
                 uint32_t first_column, int32_t* out_sxy, int32_t* out_sxx, int32_t* out_syy,
                 int16_t* out_count) {
  constexpr uint32_t kBlocks = kLanes / kB, kPairsPerBlock = kB / 2;
  LaneSums lanes;
  const Words all = {-1, -1, -1, -1, -1, -1, -1, -1};
  for (uint32_t r = first_row; r < first_row + kB; ++r) {
    const size_t at = static_cast<size_t>(r) * columns + first_column;
    AddLanes(gx + at, gy + at, all, &lanes);
  }
  for (uint32_t k = 0; k < kBlocks; ++k) {
    int64_t sxy = 0, sxx = 0, syy = 0;
    int32_t count = 0;
    for (uint32_t j = k * kPairsPerBlock; j < (k + 1) * kPairsPerBlock; ++j) {
      sxy += lanes.sxy[j];
      sxx += lanes.sxx[j];
      syy += lanes.syy[j];
    }
    for (uint32_t j = k * kB; j < (k + 1) * kB; ++j) count += lanes.count[j];
    out_count[k] = static_cast<int16_t>(count);
    if (count > 0) {
      out_sxy[k] = static_cast<int32_t>(sxy / count);
      out_sxx[k] = static_cast<int32_t>(sxx / count);
      out_syy[k] = static_cast<int32_t>(syy / count);
    }
  }
}

uint8_t CoherenceOf(int64_t a, int64_t d, int64_t e) {
  if (e <= 0) return 0;
  uint64_t magnitude_squared = static_cast<uint64_t>(a * a + d * d);
  // Averages of at most 127^2 keep a^2 + d^2 under 2^31.
  uint32_t root = kq_isqrt_round(static_cast<uint32_t>(magnitude_squared));
  uint64_t coherence = (static_cast<uint64_t>(root) * 255) / static_cast<uint64_t>(e);
  // Truncated averages can put the root a step above e for a single direction; that is
  // full coherence, not a wrap to a small value.
  return static_cast<uint8_t>(coherence > 255 ? 255 : coherence);
}

uint32_t MinimumCount(uint32_t b) { return (b * b * 5) / 100; }

// Coherence of a block from its own tensor, or 0 without enough signal.
uint8_t BlockCoherence(const TensorMaps& t, uint32_t i, uint32_t minimum_count) {
  int64_t e = static_cast<int64_t>(t.sxx[i]) + t.syy[i];
  if (e <= 0 || t.count[i] <= static_cast<int32_t>(minimum_count)) return 0;
  return CoherenceOf(2 * static_cast<int64_t>(t.sxy[i]),
                     static_cast<int64_t>(t.sxx[i]) - t.syy[i], e);
}

// Reserves the tensor maps of an nbr x nbc grid together; false (nothing kept) on failure.
bool ReserveTensor(uint32_t blocks, TensorMaps* t) {
  t->sxy = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * blocks));
  t->sxx = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * blocks));
  t->syy = static_cast<int32_t*>(kq_malloc(sizeof(int32_t) * blocks));
  t->count = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * blocks));
  return kq_check_allocations(t->sxy, t->sxx, t->syy, t->count, nullptr, nullptr, nullptr,
                              4) == KQ_STATUS_OK;
}

void ReleaseTensor(TensorMaps* t) {
  kq_free(t->sxy);
  kq_free(t->sxx);
  kq_free(t->syy);
  kq_free(t->count);
}

}  // namespace

uint32_t kq_block_gradient_tensor(const uint8_t* image, uint32_t rows, uint32_t columns,
                                  const uint8_t* mask, uint32_t nbr, uint32_t nbc, uint32_t b,
                                  int32_t* out_sxy, int32_t* out_sxx, int32_t* out_syy,
                                  int16_t* out_count, uint32_t pre_smooth) {
  size_t pixels = static_cast<size_t>(rows) * columns;
  auto* copy = static_cast<uint8_t*>(kq_malloc(pixels));
  auto* gx = static_cast<int8_t*>(kq_malloc(pixels + kGradientPadding));
  auto* gy = static_cast<int8_t*>(kq_malloc(pixels + kGradientPadding));
  if (kq_check_allocations(copy, gx, gy, nullptr, nullptr, nullptr, nullptr, 3)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  std::memset(gx + pixels, 0, kGradientPadding);
  std::memset(gy + pixels, 0, kGradientPadding);
  if (pixels > 0) std::memcpy(copy, image, pixels);
  if (pre_smooth == 1) {
    uint32_t status = kq_img_mean3x3_u8(copy, rows, columns, copy);
    if (status != KQ_STAGE_OK) {
      kq_free(copy);
      kq_free(gx);
      kq_free(gy);
      return status;
    }
  }
  kq_sobel3x3(copy, rows, columns, gx, gy);
  kq_free(copy);

  size_t blocks = static_cast<size_t>(nbr) * nbc;
  std::memset(out_sxy, 0, sizeof(int32_t) * blocks);
  std::memset(out_sxx, 0, sizeof(int32_t) * blocks);
  std::memset(out_syy, 0, sizeof(int32_t) * blocks);
  std::memset(out_count, 0, sizeof(int16_t) * blocks);

  const bool share_lanes = mask == nullptr && SharesLanes(b);
  for (uint32_t br = 0; br < nbr; ++br) {
    for (uint32_t bc = 0; bc < nbc; ++bc) {
      // Without a mask no block has background edges: small blocks share rows of lanes.
      if (share_lanes && (bc + kLanes / b) * b <= columns && bc + kLanes / b <= nbc) {
        const size_t i = static_cast<size_t>(br) * nbc + bc;
        if (b == 2) {
          GroupTensor<2>(gx, gy, columns, br * b, bc * b, out_sxy + i, out_sxx + i,
                         out_syy + i, out_count + i);
        } else {
          GroupTensor<4>(gx, gy, columns, br * b, bc * b, out_sxy + i, out_sxx + i,
                         out_syy + i, out_count + i);
        }
        bc += kLanes / b - 1;
        continue;
      }
      uint8_t edges = 0;
      if (mask != nullptr) {
        if (br > 0 && mask[(br - 1) * nbc + bc] == 0) edges |= kBackgroundAbove;
        if (br + 1 < nbr && mask[(br + 1) * nbc + bc] == 0) edges |= kBackgroundBelow;
        if (bc > 0 && mask[br * nbc + bc - 1] == 0) edges |= kBackgroundLeft;
        if (bc + 1 < nbc && mask[br * nbc + bc + 1] == 0) edges |= kBackgroundRight;
      }
      uint32_t first_row = br * b + ((edges & kBackgroundAbove) ? 1 : 0);
      uint32_t end_row = br * b + b - ((edges & kBackgroundBelow) ? 1 : 0);
      uint32_t first_column = bc * b + ((edges & kBackgroundLeft) ? 1 : 0);
      uint32_t end_column = bc * b + b - ((edges & kBackgroundRight) ? 1 : 0);
      int64_t sxy = 0, sxx = 0, syy = 0;
      int32_t count = 0;
      if (b <= kLargestLaneBlock) {
        // Eight columns at a time; the last group keeps only the lanes inside the window
        // (it may read up to seven bytes past it, into the next block or the padding).
        LaneSums lanes;
        const Words all = {-1, -1, -1, -1, -1, -1, -1, -1};
        const Words index = {0, 1, 2, 3, 4, 5, 6, 7};
        for (uint32_t r = first_row; r < end_row; ++r) {
          const int8_t* row_x = gx + static_cast<size_t>(r) * columns;
          const int8_t* row_y = gy + static_cast<size_t>(r) * columns;
          uint32_t c = first_column;
          for (; c + kLanes <= end_column; c += kLanes) AddLanes(row_x + c, row_y + c, all, &lanes);
          if (c < end_column) {
            AddLanes(row_x + c, row_y + c, index < static_cast<int16_t>(end_column - c), &lanes);
          }
        }
        sxy = LaneTotal(lanes.sxy);
        sxx = LaneTotal(lanes.sxx);
        syy = LaneTotal(lanes.syy);
        count = static_cast<int32_t>(LaneTotal(lanes.count));
      } else {
        for (uint32_t r = first_row; r < end_row; ++r) {
          const int8_t* row_x = gx + static_cast<size_t>(r) * columns;
          const int8_t* row_y = gy + static_cast<size_t>(r) * columns;
          for (uint32_t c = first_column; c < end_column; ++c) {
            int32_t x = row_x[c];
            int32_t y = row_y[c];
            if (x * x + y * y <= kMinSquaredMagnitude) continue;
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
            ++count;
          }
        }
      }
      size_t i = static_cast<size_t>(br) * nbc + bc;
      out_count[i] = static_cast<int16_t>(count);
      if (count > 0) {
        out_sxy[i] = static_cast<int32_t>(sxy / count);
        out_sxx[i] = static_cast<int32_t>(sxx / count);
        out_syy[i] = static_cast<int32_t>(syy / count);
      }
    }
  }
  kq_free(gx);
  kq_free(gy);
  return KQ_STAGE_OK;
}

uint32_t kq_block_orientation(const uint8_t* image, uint32_t rows, uint32_t columns,
                              const uint8_t* mask, uint8_t* out_orientation,
                              uint8_t* out_coherence, uint32_t nbr, uint32_t nbc, uint32_t b,
                              uint8_t* out_raw, uint32_t pre_smooth) {
  uint32_t blocks = nbr * nbc;
  TensorMaps t;
  if (!ReserveTensor(blocks, &t)) return KQ_STAGE_OUT_OF_MEMORY;
  auto* vc = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * blocks));
  auto* vs = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * blocks));
  auto* smooth_c = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * blocks));
  auto* smooth_s = static_cast<int16_t*>(kq_malloc(sizeof(int16_t) * blocks));
  auto* q = static_cast<uint8_t*>(kq_malloc(blocks));
  if (kq_check_allocations(vc, vs, smooth_c, smooth_s, q, nullptr, nullptr, 5)) {
    ReleaseTensor(&t);
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  auto release_all = [&]() {
    ReleaseTensor(&t);
    kq_free(vc);
    kq_free(vs);
    kq_free(smooth_c);
    kq_free(smooth_s);
    kq_free(q);
  };

  uint32_t status = kq_block_gradient_tensor(image, rows, columns, mask, nbr, nbc, b, t.sxy,
                                             t.sxx, t.syy, t.count, pre_smooth);
  if (status != KQ_STAGE_OK) {
    release_all();
    return status;
  }
  uint32_t minimum_count = MinimumCount(b);
  for (uint32_t br = 0; br < nbr; ++br) {
    for (uint32_t bc = 0; bc < nbc; ++bc) {
      uint32_t i = br * nbc + bc;
      if (mask != nullptr && mask[i] == 0) {
        out_coherence[i] = 0;
        vc[i] = 0;
        vs[i] = 0;
        if (out_raw != nullptr) out_raw[i] = 0;
        continue;
      }
      int64_t a = 2 * static_cast<int64_t>(t.sxy[i]);
      int64_t d = static_cast<int64_t>(t.sxx[i]) - t.syy[i];
      int64_t e = static_cast<int64_t>(t.sxx[i]) + t.syy[i];
      uint8_t coherence = 0;
      if (e > 0 && t.count[i] > static_cast<int32_t>(minimum_count)) {
        coherence = CoherenceOf(a, d, e);
        if (coherence < 128) {
          // Weak block: take the direction of the 3 x 3 neighbourhood instead.
          uint32_t r0 = br > 0 ? br - 1 : 0, r1 = br + 1 < nbr ? br + 1 : nbr - 1;
          uint32_t c0 = bc > 0 ? bc - 1 : 0, c1 = bc + 1 < nbc ? bc + 1 : nbc - 1;
          int64_t sxy = 0, sxx = 0, syy = 0, n = 0;
          for (uint32_t r = r0; r <= r1; ++r) {
            for (uint32_t c = c0; c <= c1; ++c) {
              sxy += t.sxy[r * nbc + c];
              sxx += t.sxx[r * nbc + c];
              syy += t.syy[r * nbc + c];
              ++n;
            }
          }
          sxy /= n;
          sxx /= n;
          syy /= n;
          a = 2 * sxy;
          d = sxx - syy;
          e = sxx + syy;
          coherence = CoherenceOf(a, d, e);
        }
      }
      out_coherence[i] = coherence;
      uint8_t doubled = kq_atan2_trunc_byte(static_cast<int32_t>(a), static_cast<int32_t>(d));
      if (out_raw != nullptr) out_raw[i] = doubled;
      uint32_t turned = (doubled + 128u) & 255u;
      vc[i] = static_cast<int16_t>(kq_cos_byte_q14(turned));
      vs[i] = static_cast<int16_t>(kq_sin_byte_q14(turned));
    }
  }

  // Two smoothing passes of the unit vectors: every block, then the blocks whose smoothed
  // coherence is still at most 95.
  if (blocks > 0) std::memcpy(q, out_coherence, blocks);
  const uint32_t thresholds[2] = {255, 95};
  for (int pass = 0; pass < 2 && status == KQ_STAGE_OK; ++pass) {
    status = kq_img_mean3x3_s16(vc, nbr, nbc, smooth_c);
    if (status == KQ_STAGE_OK) status = kq_img_mean3x3_s16(vs, nbr, nbc, smooth_s);
    if (status != KQ_STAGE_OK) break;
    for (uint32_t i = 0; i < blocks; ++i) {
      if (q[i] <= thresholds[pass]) {
        vc[i] = smooth_c[i];
        vs[i] = smooth_s[i];
      }
    }
    if (pass == 0) status = kq_img_mean3x3_u8(q, nbr, nbc, q);
  }
  if (status == KQ_STAGE_OK) {
    for (uint32_t i = 0; i < blocks; ++i) {
      out_orientation[i] =
          static_cast<uint8_t>((kq_atan2_trunc_byte(vs[i], vc[i]) >> 1) + 64);
    }
    status = kq_img_mean3x3_u8(out_coherence, nbr, nbc, out_coherence);
  }
  release_all();
  return status;
}

uint32_t kq_block_coherence(const uint8_t* image, uint32_t rows, uint32_t columns,
                            uint8_t* out_coherence, const uint8_t* mask, uint32_t nbr,
                            uint32_t nbc, uint32_t b, uint32_t pre_smooth) {
  uint32_t blocks = nbr * nbc;
  TensorMaps t;
  if (!ReserveTensor(blocks, &t)) return KQ_STAGE_OUT_OF_MEMORY;
  uint32_t status = kq_block_gradient_tensor(image, rows, columns, mask, nbr, nbc, b, t.sxy,
                                             t.sxx, t.syy, t.count, pre_smooth);
  if (status == KQ_STAGE_OK) {
    uint32_t minimum_count = MinimumCount(b);
    for (uint32_t i = 0; i < blocks; ++i) out_coherence[i] = BlockCoherence(t, i, minimum_count);
    status = kq_img_mean3x3_u8(out_coherence, nbr, nbc, out_coherence);
  }
  ReleaseTensor(&t);
  return status;
}

uint32_t kq_orientation_upsample(const uint8_t* orientation, uint32_t nbr, uint32_t nbc,
                                 uint32_t b, uint8_t* out_pixels, uint32_t rows,
                                 uint32_t columns) {
  uint32_t blocks = nbr * nbc;
  auto* doubled = static_cast<uint8_t*>(kq_malloc(blocks));
  if (doubled == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < blocks; ++i) {
    doubled[i] = static_cast<uint8_t>((orientation[i] - 64u) * 2u);
  }
  uint32_t status = kq_img_upsample_angles(doubled, nbr, nbc, b, out_pixels, rows, columns);
  kq_free(doubled);
  if (status != KQ_STAGE_OK) return status;
  // Back to half turns from 64: sixteen pixels at a time in byte lanes, then the rest.
  typedef uint8_t Bytes16 __attribute__((vector_size(16)));
  const size_t pixels = static_cast<size_t>(rows) * columns;
  size_t i = 0;
  for (; i + sizeof(Bytes16) <= pixels; i += sizeof(Bytes16)) {
    Bytes16 v;
    std::memcpy(&v, out_pixels + i, sizeof(v));
    v = (v >> 1) + 64;
    std::memcpy(out_pixels + i, &v, sizeof(v));
  }
  for (; i < pixels; ++i) out_pixels[i] = static_cast<uint8_t>((out_pixels[i] >> 1) + 64);
  return KQ_STAGE_OK;
}
