/*
 * Turns each keypoint into three 128-bit descriptors and compares descriptors by the number of
 * bits that differ. Each compute function first prepares one image-wide input (gradient maps, or a
 * padded copy that the pairs kind also smooths), then rotates a sampling pattern by every
 * keypoint's orientation and sets bits in its record. Packing gathers one kind of a set into a
 * contiguous aligned array; the distance function refuses arrays without that alignment, so
 * packing comes before matching. The method tables at the end tie these steps together for each
 * kind.
 */
#include "fingerprint/matcher/verify/descriptors.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/image/filter_kernels.h"
#include "fingerprint/matcher/toolbox/binary_image.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/descriptor_tables.h"

namespace {

constexpr uintptr_t kAlignment = 16;

// Q14 product divided by 16384, rounding half away from zero.
int32_t RoundQ14(int32_t v) { return v >= 0 ? (v + 8192) / 16384 : -((-v + 8192) / 16384); }

// Bits are numbered from the low end of each byte: k = 13 sets 0x20 in byte 1. It only turns bits
// on, so the 16 bytes must be cleared before a descriptor is built again.
void SetBit(uint8_t* descriptor, uint32_t k) {
  descriptor[k / 8] = static_cast<uint8_t>(descriptor[k / 8] | (1u << (k % 8)));
}

// A padded copy of the image with border pixels on every side, the border filled by the
// smooth ring extension; null when out of memory.
uint8_t* PaddedCopy(const uint8_t* pixels, uint32_t rows, uint32_t columns, uint32_t border,
                    uint32_t* out_rows, uint32_t* out_columns) {
  *out_rows = rows + 2 * border;
  *out_columns = columns + 2 * border;
  // Widened before the multiplication, so that two large 32-bit sides do not wrap where size_t has
  // 64 bits.
  size_t bytes = static_cast<size_t>(*out_rows) * *out_columns;
  uint8_t* padded = static_cast<uint8_t*>(kq_malloc(bytes));
  if (padded == nullptr) return nullptr;
  memset(padded, 0, bytes);
  kq_img_extend_smooth(pixels, rows, columns, *out_rows, *out_columns, border, border, padded);
  return padded;
}

template <int kKind>
uint32_t DescriptorSize() {
  return KQ_DESCRIPTOR_BYTES;
}

// The table's function pointers take no kind argument, so the template parameter fixes the row of
// descriptors[] at compile time; set and pack work the same way.
template <int kKind>
uint32_t GetDescriptor(const kq_vessa_keypoint* keypoint, uint8_t* destination) {
  memcpy(destination, keypoint->descriptors[kKind], KQ_DESCRIPTOR_BYTES);
  return KQ_STAGE_OK;
}

template <int kKind>
uint32_t SetDescriptor(const uint8_t* source, const void* /*unused*/,
                       kq_vessa_keypoint* keypoint) {
  memcpy(keypoint->descriptors[kKind], source, KQ_DESCRIPTOR_BYTES);
  return KQ_STAGE_OK;
}

template <int kKind>
uint32_t PackDescriptors(const kq_vessa_keypoints* set, uint8_t** out_block) {
  *out_block = nullptr;
  // One descriptor more than the set holds: reaching an aligned start skips at most 15 bytes, so
  // count * 16 bytes still fit behind it. An empty set gets a 16-byte block.
  size_t bytes = (static_cast<size_t>(set->count) + 1) * KQ_DESCRIPTOR_BYTES;
  uint8_t* block = static_cast<uint8_t*>(kq_malloc(bytes));
  if (block == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  uint8_t* array = const_cast<uint8_t*>(kq_descriptor_packed_array(block));
  for (uint32_t i = 0; i < set->count; ++i) {
    memcpy(array + static_cast<size_t>(i) * KQ_DESCRIPTOR_BYTES,
           set->keypoints[i].descriptors[kKind], KQ_DESCRIPTOR_BYTES);
  }
  *out_block = block;
  return KQ_STAGE_OK;
}

// Two 64-bit lanes (GCC generic vectors: SSE2 on x86, NEON on ARM): one descriptor, or the
// same half of two.
typedef uint64_t Halves __attribute__((vector_size(16)));

// memcpy accepts any address and keeps the load within the aliasing rules.
Halves LoadHalves(const uint8_t* p) {
  Halves v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Bits set in each 2-bit field, then in each nibble (at most 4).
Halves NibbleCounts(Halves v) {
  const uint64_t fives = 0x5555555555555555ull, threes = 0x3333333333333333ull;
  // A 2-bit field with bits a and b has the value 2a + b, so subtracting a leaves the count a + b:
  // 3 - 1 = 2.
  v -= (v >> 1) & fives;
  return (v & threes) + ((v >> 2) & threes);
}

// Hamming distances of the descriptor a to the descriptors b and b + 16 in lanes 0 and 1:
// the nibble counts of each descriptor's two halves are added (at most 8 a nibble), then the
// nibbles into bytes (at most 16) and the bytes of each lane into its low byte (at most 128).
Halves PairDistances(Halves a, const uint8_t* b) {
  const Halves first = NibbleCounts(a ^ LoadHalves(b));
  const Halves second = NibbleCounts(a ^ LoadHalves(b + KQ_DESCRIPTOR_BYTES));
  const uint64_t low_nibbles = 0x0F0F0F0F0F0F0F0Full;
  // Regroups by descriptor: lane 0 receives both halves of first, lane 1 both halves of second.
  Halves v = __builtin_shufflevector(first, second, 0, 2) +
             __builtin_shufflevector(first, second, 1, 3);
  v = (v & low_nibbles) + ((v >> 4) & low_nibbles);
  // Each step folds the upper part of a lane onto the lower. No partial sum exceeds 128, so no
  // byte carries into the next; the upper bytes end as leftovers that the final mask drops.
  v += v >> 8;
  v += v >> 16;
  v += v >> 32;
  return v & 0xFF;
}

// Compares one descriptor of a with count consecutive ones of b, two at a time. i, j and count are
// not checked against the arrays' sizes; a count of 0 or less writes nothing and still succeeds.
uint32_t HammingDistances(uint32_t i, uint32_t j, int32_t count, const uint8_t* a,
                          const uint8_t* b, uint8_t* output) {
  // OR-ing the addresses keeps a low bit set in either one, so a single remainder tests both.
  if ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) % kAlignment != 0) {
    return KQ_STAGE_UNALIGNED;
  }
  const Halves da = LoadHalves(a + static_cast<size_t>(i) * KQ_DESCRIPTOR_BYTES);
  const uint8_t* row = b + static_cast<size_t>(j) * KQ_DESCRIPTOR_BYTES;
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const Halves d = PairDistances(da, row + static_cast<size_t>(k) * KQ_DESCRIPTOR_BYTES);
    output[k] = static_cast<uint8_t>(d[0]);
    output[k + 1] = static_cast<uint8_t>(d[1]);
  }
  // PairDistances would read 16 bytes beyond the last descriptor, so the odd one is counted alone
  // by adding its own two halves.
  if (k < count) {  // the last descriptor of an odd row, paired with itself
    const uint8_t* last = row + static_cast<size_t>(k) * KQ_DESCRIPTOR_BYTES;
    const Halves first = NibbleCounts(da ^ LoadHalves(last));
    const uint64_t low_nibbles = 0x0F0F0F0F0F0F0F0Full;
    uint64_t v = first[0] + first[1];
    v = (v & low_nibbles) + ((v >> 4) & low_nibbles);
    // The multiplication sums all eight bytes into the top one; the total is at most 128 and
    // cannot overflow it.
    output[k] = static_cast<uint8_t>((v * 0x0101010101010101ull) >> 56);
  }
  return KQ_STAGE_OK;
}

// Kind 0: one 16 x 16 gradient sample grid along the keypoint's axes, 4 x 4 blocks of eight
// direction bins relative to the orientation, thresholded per bin.
void GradientDescriptor(kq_vessa_keypoints* set, kq_vessa_keypoint* keypoint,
                        const uint8_t* direction, const uint8_t* magnitude, uint32_t rows,
                        uint32_t columns) {
  const int32_t o = keypoint->orientation;
  const int32_t cosine = kq_cos_byte_q14(static_cast<uint32_t>(o));
  const int32_t sine = kq_sin_byte_q14(static_cast<uint32_t>(o));
  uint32_t bins[128] = {};
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t c = 0; c < 16; ++c) {
      // This is (c - 8) * cosine - (r - 8) * sine in Q14, with 8192 for rounding, so sample (8, 8)
      // falls on the keypoint and the unrotated grid spans offsets -8 to 7.
      int64_t column = keypoint->x + ((8192 + 8 * (sine - cosine) + c * cosine - r * sine) >> 14);
      int64_t row = keypoint->y + ((8192 - 8 * (cosine + sine) + c * sine + r * cosine) >> 14);
      if (column < 0 || row < 0 || column >= columns || row >= rows) continue;  // d = m = 0
      size_t at = static_cast<size_t>(row) * columns + static_cast<size_t>(column);
      uint32_t m = uint32_t{magnitude[at]} * kq_tables::kGradientWeight[r * 16 + c];
      if (m == 0) continue;
      // The mask wraps the difference into one turn: direction 10 against orientation 250 gives
      // -240 & 255 = 16, which is bin 0 at position 16 of 32.
      uint32_t e = static_cast<uint32_t>(direction[at] - o) & 255;
      uint32_t b = e / 32;
      uint32_t* block = bins + 8 * (4 * (r / 4) + c / 4);
      // The sample's own bin takes the full weight and the two adjacent bins share almost as much
      // again by position. At position 16 the previous bin gets 15/32 of m and the next 16/32; the
      // modulo joins bins 7 and 0.
      block[b] += m;
      block[(b + 7) % 8] += ((31 - e % 32) * m) >> 5;
      block[(b + 1) % 8] += ((e % 32) * m) >> 5;
    }
  }
  uint32_t largest = 0;
  for (uint32_t v : bins) largest = v > largest ? v : largest;
  // Start value of the weighted sum. A keypoint without any gradient keeps every value at 0 and
  // lands in bin 900000 / 150000 = 6, before the clamp below.
  int64_t projection = 900000;
  uint8_t* descriptor = keypoint->descriptors[0];
  for (uint32_t k = 0; k < 128; ++k) {
    uint64_t value = 0;
    if (largest > 0) {
      // 1275 is 5 * 255, so a bin with a fifth of the largest already saturates: 100 of 1000 gives
      // 127, and 200 of 1000 gives 255. Scaling by the largest bin cancels overall contrast.
      value = uint64_t{bins[k]} * 1275 / largest;
      if (value > 255) value = 255;
    }
    if (value >= kq_tables::kGradientThreshold[k]) SetBit(descriptor, k);
    projection += static_cast<int64_t>(value) * kq_tables::kProjectionWeight[k];
  }
  int64_t index = projection / 150000;
  if (index < 0) index = 0;
  if (index > KQ_PROJECTION_BINS - 1) index = KQ_PROJECTION_BINS - 1;
  // The set's histogram collects over all keypoints and stops at 255 instead of wrapping to 0.
  if (set->projection[index] != 255) ++set->projection[index];
}

// Kind 2: a 22 x 22 bilinear patch along the keypoint's axes; every inner cell is coded by
// which of its four neighbours three cells away are brighter, and a descriptor bit says a
// code bin of a 4 x 4 block occurs more than once.
void TextureDescriptor(kq_vessa_keypoint* keypoint, const uint8_t* padded, uint32_t rows,
                       uint32_t columns) {
  static const uint8_t kCodeBin[16] = {0, 1, 1, 2, 3, 4, 2, 5, 3, 6, 4, 7, 6, 7, 5, 0};
  // Reduces Q14 to Q7 with rounding, so 16384 becomes 128 and the patch coordinates below count in
  // 1/128 pixel.
  const int32_t c7 = (kq_cos_byte_q14(keypoint->orientation) + 64) >> 7;
  const int32_t s7 = (kq_sin_byte_q14(keypoint->orientation) + 64) >> 7;
  uint8_t patch[22][22];
  for (int32_t r = 0; r < 22; ++r) {
    for (int32_t c = 0; c < 22; ++c) {
      // The 16 moves the keypoint into the padded image. A patch corner lies about 15.6 pixels
      // from the centre (11 * sqrt 2), which that border covers for a keypoint inside the image.
      int64_t x = (int64_t{keypoint->x} + 16) * 128 + (c - 11) * c7 - (r - 11) * s7;
      int64_t y = (int64_t{keypoint->y} + 16) * 128 + (c - 11) * s7 + (r - 11) * c7;
      int64_t ix = x >> 7, iy = y >> 7;
      uint32_t fx = static_cast<uint32_t>(x & 127), fy = static_cast<uint32_t>(y & 127);
      // The interpolation also reads the pixel to the right and the row below, hence the + 1. A
      // cell off the padded image takes a flat mid grey.
      if (ix < 0 || iy < 0 || ix + 1 >= columns || iy + 1 >= rows) {
        patch[r][c] = 128;
        continue;
      }
      const uint8_t* p = padded + static_cast<size_t>(iy) * columns + static_cast<size_t>(ix);
      // The four weights add up to 128 * 128 = 16384, so the shift by 14 restores the pixel scale
      // and 8192 rounds it.
      uint32_t sum = p[0] * (128 - fx) * (128 - fy) + p[1] * fx * (128 - fy) +
                     p[columns] * (128 - fx) * fy + p[columns + 1] * fx * fy;
      patch[r][c] = static_cast<uint8_t>((sum + 8192) >> 14);
    }
  }
  uint8_t counts[128] = {};
  // Rows and columns 3 to 18 are the 16 x 16 cells whose neighbours three away still lie in the 22
  // x 22 patch.
  for (int32_t r = 3; r <= 18; ++r) {
    for (int32_t c = 3; c <= 18; ++c) {
      uint8_t v = patch[r][c];
      // Only strictly brighter neighbours count, so a flat area gives code 0.
      uint32_t code = (patch[r - 3][c] > v ? 8u : 0u) | (patch[r][c - 3] > v ? 4u : 0u) |
                      (patch[r + 3][c] > v ? 2u : 0u) | (patch[r][c + 3] > v ? 1u : 0u);
      uint32_t block = 4 * ((r - 3) / 4) + (c - 3) / 4;
      ++counts[8 * block + kCodeBin[code]];
    }
  }
  uint8_t* descriptor = keypoint->descriptors[2];
  memset(descriptor, 0, KQ_DESCRIPTOR_BYTES);
  for (uint32_t k = 0; k < 128; ++k) {
    if (counts[k] > 1) SetBit(descriptor, k);
  }
}

}  // namespace

const uint8_t* kq_descriptor_packed_array(const uint8_t* block) {
  // The outer remainder turns a skip of 16 into 0 for an address already aligned; an address
  // ending in 4 skips 12.
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  return block + ((kAlignment - address % kAlignment) % kAlignment);
}

// Fills out_tables from the front without gaps: mask 0x5 stores gradient and texture and returns
// 2. Entries past the count are not written.
uint32_t kq_descriptor_select(uint32_t mask, const kq_descriptor_methods* out_tables[3]) {
  static const kq_descriptor_methods* const kByKind[KQ_DESCRIPTOR_KINDS] = {
      &kq_descriptor_methods_gradient, &kq_descriptor_methods_pairs,
      &kq_descriptor_methods_texture};
  uint32_t count = 0;
  for (uint32_t kind = 0; kind < KQ_DESCRIPTOR_KINDS; ++kind) {
    if ((mask >> kind) & 1) out_tables[count++] = kByKind[kind];
  }
  return count;
}

uint32_t kq_desc_gradient_maps(const uint8_t* pixels, uint32_t rows, uint32_t columns,
                               uint8_t** out_direction, uint8_t** out_magnitude) {
  *out_direction = nullptr;
  *out_magnitude = nullptr;
  size_t n = static_cast<size_t>(rows) * columns;
  // An empty image still requests one byte, so a null result can only mean a failed allocation.
  int8_t* gx = static_cast<int8_t*>(kq_calloc(n ? n : 1, 1));
  int8_t* gy = static_cast<int8_t*>(kq_calloc(n ? n : 1, 1));
  uint8_t* direction = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  uint8_t* magnitude = static_cast<uint8_t*>(kq_malloc(n ? n : 1));
  if (kq_check_allocations(gx, gy, direction, magnitude, nullptr, nullptr, nullptr, 4) != 0) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  kq_sobel3x3(pixels, rows, columns, gx, gy);
  for (size_t i = 0; i < n; ++i) {
    int32_t x = gx[i], y = gy[i];
    direction[i] = kq_atan2_trunc_byte(y, x);
    // Gradients are signed bytes, so the sum is at most 2 * 128 * 128 = 32768 and its root, 181,
    // fits a byte.
    magnitude[i] = static_cast<uint8_t>(kq_isqrt16(static_cast<uint32_t>(x * x + y * y)));
  }
  kq_free(gx);
  kq_free(gy);
  *out_direction = direction;
  *out_magnitude = magnitude;
  return KQ_STAGE_OK;
}

uint32_t kq_desc_gradient_compute(kq_vessa_keypoints* set, const uint8_t* pixels,
                                  uint32_t rows, uint32_t columns) {
  uint8_t* direction = nullptr;
  uint8_t* magnitude = nullptr;
  uint32_t status = kq_desc_gradient_maps(pixels, rows, columns, &direction, &magnitude);
  if (status != KQ_STAGE_OK) return status;
  for (uint32_t i = 0; i < set->count; ++i) {
    kq_vessa_keypoint* keypoint = &set->keypoints[i];
    // GradientDescriptor only sets bits, so those of an earlier run must go first.
    memset(keypoint->descriptors[0], 0, KQ_DESCRIPTOR_BYTES);
    GradientDescriptor(set, keypoint, direction, magnitude, rows, columns);
  }
  kq_free(direction);
  kq_free(magnitude);
  return KQ_STAGE_OK;
}

uint32_t kq_desc_pairs_compute(kq_vessa_keypoints* set, const uint8_t* pixels, uint32_t rows,
                               uint32_t columns) {
  uint32_t padded_rows = 0, padded_columns = 0;
  uint8_t* padded = PaddedCopy(pixels, rows, columns, 8, &padded_rows, &padded_columns);
  if (padded == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  // Smoothing after padding lets the border take part, and makes each comparison below depend on a
  // small neighbourhood rather than on single noisy pixels.
  for (int pass = 0; pass < 3; ++pass) {
    uint32_t status = kq_img_binomial3x3_u8(padded, padded_rows, padded_columns, padded);
    if (status != KQ_STAGE_OK) {
      kq_free(padded);
      return status;
    }
  }
  for (uint32_t i = 0; i < set->count; ++i) {
    kq_vessa_keypoint* keypoint = &set->keypoints[i];
    const int32_t cosine = kq_cos_byte_q14(keypoint->orientation);
    const int32_t sine = kq_sin_byte_q14(keypoint->orientation);
    uint8_t* descriptor = keypoint->descriptors[1];
    memset(descriptor, 0, KQ_DESCRIPTOR_BYTES);
    for (uint32_t k = 0; k < 128; ++k) {
      const int8_t* pair = kq_tables::kPairPattern + 4 * k;
      // Each bit owns four pattern values, two (x, y) offsets that are rotated by the orientation;
      // the 8 is the padding border.
      int64_t px = int64_t{keypoint->x} + 8 + RoundQ14(pair[0] * cosine - pair[1] * sine);
      int64_t py = int64_t{keypoint->y} + 8 + RoundQ14(pair[0] * sine + pair[1] * cosine);
      int64_t qx = int64_t{keypoint->x} + 8 + RoundQ14(pair[2] * cosine - pair[3] * sine);
      int64_t qy = int64_t{keypoint->y} + 8 + RoundQ14(pair[2] * sine + pair[3] * cosine);
      // A pair with either point off the padded image leaves its bit 0.
      if (px < 0 || py < 0 || qx < 0 || qy < 0 || px >= padded_columns ||
          qx >= padded_columns || py >= padded_rows || qy >= padded_rows) {
        continue;
      }
      uint8_t p = padded[static_cast<size_t>(py) * padded_columns + static_cast<size_t>(px)];
      uint8_t q = padded[static_cast<size_t>(qy) * padded_columns + static_cast<size_t>(qx)];
      // Equal brightness sets the bit, so flat areas give ones.
      if (p <= q) SetBit(descriptor, k);
    }
  }
  kq_free(padded);
  return KQ_STAGE_OK;
}

uint32_t kq_desc_texture_compute(kq_vessa_keypoints* set, const uint8_t* pixels,
                                 uint32_t rows, uint32_t columns) {
  uint32_t padded_rows = 0, padded_columns = 0;
  uint8_t* padded = PaddedCopy(pixels, rows, columns, 16, &padded_rows, &padded_columns);
  if (padded == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < set->count; ++i) {
    TextureDescriptor(&set->keypoints[i], padded, padded_rows, padded_columns);
  }
  kq_free(padded);
  return KQ_STAGE_OK;
}

// Entries follow the member order of kq_descriptor_methods. The template index must equal the
// descriptors[] row that the compute function writes, or get, set and pack would move another
// kind's bytes.
const kq_descriptor_methods kq_descriptor_methods_gradient = {
    kq_desc_gradient_compute, DescriptorSize<0>,  GetDescriptor<0>,
    SetDescriptor<0>,         HammingDistances,   PackDescriptors<0>};
const kq_descriptor_methods kq_descriptor_methods_pairs = {
    kq_desc_pairs_compute, DescriptorSize<1>, GetDescriptor<1>,
    SetDescriptor<1>,      HammingDistances,  PackDescriptors<1>};
const kq_descriptor_methods kq_descriptor_methods_texture = {
    kq_desc_texture_compute, DescriptorSize<2>, GetDescriptor<2>,
    SetDescriptor<2>,        HammingDistances,  PackDescriptors<2>};
