#include "fingerprint/matcher/toolbox/numeric.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/numeric_tables.h"

using kq_tables::kAtan24;
using kq_tables::kAtanByte;
using kq_tables::kSinQ14;
using kq_tables::kSinQ14Fine;
using kq_tables::kSinQ31;

namespace {

constexpr uint32_t kTurn24 = 1u << 24;
constexpr uint32_t kQuarter24 = 1u << 22;
constexpr int32_t kRadQuarter = 102943;
constexpr int32_t kRadTurn = 411774;

// Sixteen tables of the slicing-by-16 CRC, built at compile time.
struct CrcTables {
  uint32_t t[16][256];
};

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 16; ++k) {
      uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

const uint32_t kShellGaps[] = {1391376, 463792, 198768, 86961, 33936, 13776, 4592, 1968,
                               861,     336,    112,    48,    21,    7,     3,     1};

// floor(sqrt(x)), one bit of the root per two bits of x from the top set pair down. No
// quotient: the target has no divide instruction, and the roots run per gradient sample
// and per minutia pair.
inline uint32_t FloorRoot(uint32_t x) {
  if (x < 2) return x;
  uint32_t bit = 1u << ((31 - static_cast<uint32_t>(__builtin_clz(x))) & ~1u);
  uint32_t root = 0;
  while (bit != 0) {
    const uint32_t trial = root + bit;
    const uint32_t take = 0u - static_cast<uint32_t>(x >= trial);
    x -= trial & take;
    root = (root >> 1) + (bit & take);
    bit >>= 2;
  }
  return root;
}

uint32_t AbsU32(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

}  // namespace

uint8_t kq_atan_ratio_byte(int32_t q) {
  if (q < 0) {
    uint32_t positive = kq_atan_ratio_byte(q == INT32_MIN ? INT32_MAX : -q);
    return static_cast<uint8_t>(256 - positive);
  }
  if (q <= 128) return kAtanByte[q];
  return static_cast<uint8_t>(64 - kAtanByte[16384 / q]);
}

uint8_t kq_atan2_trunc_byte(int32_t y, int32_t x) {
  if (x == 0) return y > 0 ? 64 : (y < 0 ? 192 : 0);
  const uint32_t ax = AbsU32(x);
  const uint32_t ay = AbsU32(y);
  const bool flat = ay <= ax;
  const uint32_t small = flat ? ay : ax;
  const uint32_t large = flat ? ax : ay;
  // The ratio index never passes 128, so it reads the table directly: 128 small / large is
  // at most 128 as small <= large; from 2^24 up the divisor L = large >> 7 is at least 2^17
  // and large < 128 L + 128, so small / L < 129. Below 2^24, 128 small fits 32 bits.
  const uint32_t q = small < (1u << 24) ? small * 128 / large : small / (large >> 7);
  uint32_t a = kAtanByte[q];
  if (!flat) a = 64 - a;
  if (x < 0) a = 128 - a;
  if (y < 0) a = 256 - a;
  return static_cast<uint8_t>(a & 255);
}

int32_t kq_sin_byte_q14(uint32_t a) {
  a &= 255;
  uint32_t idx = a & 63;
  switch (a >> 6) {
    case 0: return kSinQ14[idx];
    case 1: return kSinQ14[64 - idx];
    case 2: return -kSinQ14[idx];
    default: return -kSinQ14[64 - idx];
  }
}

int32_t kq_cos_byte_q14(uint32_t a) { return kq_sin_byte_q14(a + 64); }

int32_t kq_sin16_q14(uint32_t a) {
  uint32_t v = (a + 32) & 0xFFFF;
  uint32_t r = v & 0x3FFF;
  uint32_t quadrant = v >> 14;
  uint32_t folded = (quadrant & 1) ? 16384 - r : r;
  uint32_t idx = folded >> 6;
  if (idx > 255) idx = 255;
  int32_t value = kSinQ14Fine[idx];
  return quadrant >= 2 ? -value : value;
}

int32_t kq_cos16_q14(uint32_t a) { return kq_sin16_q14(16384u - a); }

int32_t kq_sin_rad_q14(int32_t r) {
  bool negative = r < 0;
  int64_t v = (r < 0 ? -static_cast<int64_t>(r) : r) % kRadTurn;
  int64_t folded;
  if (v < kRadQuarter) {
    folded = v;
  } else if (v < 2 * kRadQuarter) {
    folded = 2 * kRadQuarter - v;
  } else if (v < 3 * kRadQuarter) {
    folded = v - 2 * kRadQuarter;
    negative = !negative;
  } else {
    folded = kRadTurn - v;
    negative = !negative;
  }
  int64_t idx = (folded * 255 + 128) / kRadQuarter;
  if (idx > 256) idx = 256;
  int32_t value = kSinQ14Fine[idx];
  return negative ? -value : value;
}

int32_t kq_cos_rad_q14(int32_t r) {
  return kq_sin_rad_q14(static_cast<int32_t>(static_cast<int64_t>(kRadQuarter) - r));
}

int32_t kq_sin24_q31(uint32_t a) {
  uint32_t v = a & (kTurn24 - 1);
  uint32_t quadrant = v >> 22;
  uint32_t r = v & (kQuarter24 - 1);
  uint32_t folded = (quadrant & 1) ? kQuarter24 - r : r;
  uint32_t i = folded >> 14;
  uint32_t f = folded & 16383;
  int64_t value = kSinQ31[i];
  if (i < 256) value += (static_cast<int64_t>(kSinQ31[i + 1]) - kSinQ31[i]) * f / 16383;
  return static_cast<int32_t>(quadrant >= 2 ? -value : value);
}

int32_t kq_cos24_q31(uint32_t a) { return kq_sin24_q31(a + kQuarter24); }

uint32_t kq_atan2_24(int32_t y, int32_t x) {
  if (x == 0 && y == 0) return 0;
  uint64_t ax = AbsU32(x);
  uint64_t ay = AbsU32(y);
  bool steep = ay > ax;
  uint64_t small = steep ? ax : ay;
  uint64_t large = steep ? ay : ax;
  while (small > (1u << 22)) {
    small >>= 1;
    large >>= 1;
  }
  uint64_t scaled = small * 256;
  uint32_t i = static_cast<uint32_t>(scaled / large);
  uint64_t rest = scaled % large;
  int64_t octant = kAtan24[i];
  if (i < 256) octant += (static_cast<int64_t>(kAtan24[i + 1]) - kAtan24[i]) * static_cast<int64_t>(rest) / static_cast<int64_t>(large);
  int64_t angle = steep ? static_cast<int64_t>(kQuarter24) - octant : octant;
  if (x < 0) angle = 2 * static_cast<int64_t>(kQuarter24) - angle;
  if (y < 0) angle = -angle;
  return static_cast<uint32_t>(angle) & (kTurn24 - 1);
}

uint32_t kq_angle_distance_byte(uint32_t a, uint32_t b) {
  uint32_t d = a > b ? a - b : b - a;
  d &= 255;
  return d < 256 - d ? d : 256 - d;
}

uint32_t kq_angle_mean_byte(uint32_t a, uint32_t b) {
  uint32_t d = a > b ? a - b : b - a;
  if (d < 128) return (a + b) >> 1;
  return (((a + b) >> 1) - 128) & 255;
}

uint32_t kq_isqrt_q14(uint32_t x) { return FloorRoot(x >> 14); }

uint32_t kq_isqrt_round(uint32_t x) {
  // floor(sqrt(16 x)) rounded to a quarter: round(sqrt(x)), halves upwards (there are none).
  // At or above 2^30 the defined 17-step root saw only the low 34 bits of 16 x, that is
  // 16 (x mod 2^30); the mask keeps that result. With t = floor(sqrt(m)), floor(sqrt(16 m))
  // is 4 t + k for the largest k in 0..3 with (4 t + k)^2 <= 16 m, found without a 64-bit
  // quotient (the phone has no instruction for one).
  const uint32_t m = x & ((1u << 30) - 1);
  const uint64_t sixteen_m = static_cast<uint64_t>(m) * 16;
  uint32_t r = 4 * FloorRoot(m);
  while (static_cast<uint64_t>(r + 1) * (r + 1) <= sixteen_m) ++r;
  return (r + 2) >> 2;
}

uint32_t kq_isqrt16(uint32_t x) {
  if (x < 16384) return (FloorRoot(x * 4) + 1) >> 1;
  return FloorRoot(x);
}

uint32_t kq_isqrt32_floor(uint32_t x) { return FloorRoot(x); }

uint32_t kq_log2_floor(uint32_t x) {
  // The top set bit; 0 for 0 as for 1.
  return 31 - static_cast<uint32_t>(__builtin_clz(x | 1));
}

void kq_shell_sort(void* base, uint32_t count, uint32_t element_size, kq_compare_fn compare) {
  if (base == nullptr || count < 2 || element_size == 0) return;
  uint8_t* bytes = static_cast<uint8_t*>(base);
  bool by_words = element_size % 4 == 0 && reinterpret_cast<uintptr_t>(base) % 4 == 0;
  for (uint32_t gap : kShellGaps) {
    if (gap >= count) continue;
    for (uint32_t i = gap; i < count; ++i) {
      for (uint32_t j = i; j >= gap; j -= gap) {
        uint8_t* a = bytes + static_cast<size_t>(j - gap) * element_size;
        uint8_t* b = bytes + static_cast<size_t>(j) * element_size;
        if (compare(a, b) <= 0) break;
        if (by_words) {
          for (uint32_t k = 0; k < element_size; k += 4) {
            uint32_t wa, wb;
            std::memcpy(&wa, a + k, 4);
            std::memcpy(&wb, b + k, 4);
            std::memcpy(a + k, &wb, 4);
            std::memcpy(b + k, &wa, 4);
          }
        } else {
          for (uint32_t k = 0; k < element_size; ++k) {
            uint8_t t = a[k];
            a[k] = b[k];
            b[k] = t;
          }
        }
      }
    }
  }
}

void kq_pair_list_push_back(kq_pair_list* list, void* value, uintptr_t extra) {
  if (list == nullptr) return;
  kq_pair_node* node = static_cast<kq_pair_node*>(kq_calloc(1, sizeof(kq_pair_node)));
  if (node == nullptr) return;
  node->value = value;
  node->extra = extra;
  node->previous = list->last;
  if (list->last != nullptr) list->last->next = node; else list->first = node;
  list->last = node;
  list->count += 1;
}

namespace {

void* TakeNode(kq_pair_list* list, kq_pair_node* node, uintptr_t* out_extra) {
  if (node == nullptr) return nullptr;
  if (node->previous != nullptr) node->previous->next = node->next; else list->first = node->next;
  if (node->next != nullptr) node->next->previous = node->previous; else list->last = node->previous;
  list->count -= 1;
  void* value = node->value;
  if (out_extra != nullptr) *out_extra = node->extra;
  kq_free(node);
  return value;
}

}  // namespace

void* kq_pair_list_pop_front(kq_pair_list* list, uintptr_t* out_extra) {
  return list != nullptr ? TakeNode(list, list->first, out_extra) : nullptr;
}

void* kq_pair_list_pop_back(kq_pair_list* list, uintptr_t* out_extra) {
  return list != nullptr ? TakeNode(list, list->last, out_extra) : nullptr;
}

void* kq_pair_list_peek_back(const kq_pair_list* list, uintptr_t* out_extra) {
  if (list == nullptr || list->last == nullptr) return nullptr;
  if (out_extra != nullptr) *out_extra = list->last->extra;
  return list->last->value;
}

namespace {

// One 16-byte step of the slicing-by-16 CRC on a little-endian host.
inline uint32_t CrcStep16(uint32_t crc, const uint8_t* p) {
  uint32_t w[4];
  std::memcpy(w, p, 16);
  w[0] ^= crc;
  return kCrc.t[15][w[0] & 0xFF] ^ kCrc.t[14][(w[0] >> 8) & 0xFF] ^ kCrc.t[13][(w[0] >> 16) & 0xFF] ^
         kCrc.t[12][w[0] >> 24] ^ kCrc.t[11][w[1] & 0xFF] ^ kCrc.t[10][(w[1] >> 8) & 0xFF] ^
         kCrc.t[9][(w[1] >> 16) & 0xFF] ^ kCrc.t[8][w[1] >> 24] ^ kCrc.t[7][w[2] & 0xFF] ^
         kCrc.t[6][(w[2] >> 8) & 0xFF] ^ kCrc.t[5][(w[2] >> 16) & 0xFF] ^ kCrc.t[4][w[2] >> 24] ^
         kCrc.t[3][w[3] & 0xFF] ^ kCrc.t[2][(w[3] >> 8) & 0xFF] ^ kCrc.t[1][(w[3] >> 16) & 0xFF] ^
         kCrc.t[0][w[3] >> 24];
}

// The raw CRC register after `length` more bytes.
uint32_t CrcRun(uint32_t crc, const uint8_t* p, size_t length) {
  for (; length >= 16; p += 16, length -= 16) crc = CrcStep16(crc, p);
  while (length-- > 0) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Polynomials over GF(2) modulo the CRC polynomial, bit-reflected: bit 31 is x^0.
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// x^(8 * 2^k) modulo the polynomial, k = 0..47.
struct ByteShiftTable {
  uint32_t power[48];
};

constexpr ByteShiftTable MakeByteShifts() {
  ByteShiftTable table{};
  table.power[0] = 1u << 23;  // x^8
  for (int k = 1; k < 48; ++k) table.power[k] = MultiplyModP(table.power[k - 1], table.power[k - 1]);
  return table;
}

constexpr ByteShiftTable kByteShifts = MakeByteShifts();

// The register that `crc` becomes after `bytes` zero bytes: crc x^(8 bytes) mod P.
uint32_t CrcShift(uint32_t crc, uint64_t bytes) {
  uint32_t factor = 1u << 31;
  for (int k = 0; bytes != 0 && k < 48; ++k, bytes >>= 1) {
    if (bytes & 1) factor = MultiplyModP(factor, kByteShifts.power[k]);
  }
  return MultiplyModP(crc, factor);
}

// Below this, one lane is faster than combining three.
constexpr size_t kThreeLaneMinimum = 1024;

}  // namespace

uint32_t kq_crc32(const void* data, size_t length) {
  if (data == nullptr || length == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (length < kThreeLaneMinimum) return CrcRun(0xFFFFFFFFu, p, length) ^ 0xFFFFFFFFu;
  // Three independent lanes over three parts keep the table loads busy; the register is
  // linear in the data, so the lanes combine by shifting the earlier ones past the later
  // parts.
  const size_t part = (length / 3) & ~static_cast<size_t>(15);
  const uint8_t* b = p + part;
  const uint8_t* c = p + 2 * part;
  uint32_t ra = 0xFFFFFFFFu, rb = 0, rc = 0;
  for (size_t i = 0; i < part; i += 16) {
    ra = CrcStep16(ra, p + i);
    rb = CrcStep16(rb, b + i);
    rc = CrcStep16(rc, c + i);
  }
  rc = CrcRun(rc, c + part, length - 3 * part);
  const uint32_t crc = CrcShift(CrcShift(ra, part) ^ rb, length - 2 * part) ^ rc;
  return crc ^ 0xFFFFFFFFu;
}

void kq_no_op_hook(uintptr_t word) { (void)word; }
void kq_no_op_hook_2(uintptr_t word) { (void)word; }

namespace {

// The model score sums terms of up to 80 bits and scales the sum by 4096 before dividing, so
// it needs 128-bit integers. The compiler's 128-bit type does not exist on 32-bit ARM, the
// product's target, so the few operations the score needs are written out on two 64-bit
// words in two's complement.
struct Wide {
  uint64_t hi = 0;
  uint64_t lo = 0;
};

Wide WideFromInt64(int64_t v) {
  Wide w;
  w.lo = static_cast<uint64_t>(v);
  w.hi = v < 0 ? ~uint64_t{0} : 0;
  return w;
}

bool WideIsNegative(const Wide& w) { return (w.hi >> 63) != 0; }

Wide WideAdd(const Wide& a, const Wide& b) {
  Wide r;
  r.lo = a.lo + b.lo;
  r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
  return r;
}

Wide WideNegate(const Wide& a) {
  Wide r;
  r.lo = ~a.lo + 1;
  r.hi = ~a.hi + (r.lo == 0 ? 1 : 0);
  return r;
}

// |a|, as an unsigned 128-bit value.
Wide WideMagnitude(const Wide& a) { return WideIsNegative(a) ? WideNegate(a) : a; }

// q * m for an unsigned 64-bit q and a 32-bit m, exactly.
Wide WideMultiply(uint64_t q, uint32_t m) {
  const uint64_t low = (q & 0xFFFFFFFFu) * m;
  const uint64_t high = (q >> 32) * m;
  Wide r;
  r.lo = low + (high << 32);
  r.hi = (high >> 32) + (r.lo < low ? 1 : 0);
  return r;
}

// Unsigned n / d, truncated. A divisor below 2^32 takes four 64-by-32 steps; a larger one
// falls back to shifting and subtracting.
Wide WideDivide(const Wide& n, uint64_t d) {
  Wide q;
  if (d <= 0xFFFFFFFFu) {
    const uint64_t limbs[4] = {n.hi >> 32, n.hi & 0xFFFFFFFFu, n.lo >> 32, n.lo & 0xFFFFFFFFu};
    uint64_t quotient[4];
    uint64_t rem = 0;
    for (int i = 0; i < 4; ++i) {
      const uint64_t cur = (rem << 32) | limbs[i];
      quotient[i] = cur / d;
      rem = cur % d;
    }
    q.hi = (quotient[0] << 32) | quotient[1];
    q.lo = (quotient[2] << 32) | quotient[3];
    return q;
  }
  Wide rem;
  for (int bit = 127; bit >= 0; --bit) {
    rem.hi = (rem.hi << 1) | (rem.lo >> 63);
    rem.lo = (rem.lo << 1) | ((bit >= 64 ? n.hi >> (bit - 64) : n.lo >> bit) & 1);
    if (rem.hi != 0 || rem.lo >= d) {
      const uint64_t before = rem.lo;
      rem.lo -= d;
      if (rem.lo > before) --rem.hi;
      if (bit >= 64) {
        q.hi |= uint64_t{1} << (bit - 64);
      } else {
        q.lo |= uint64_t{1} << bit;
      }
    }
  }
  return q;
}

// n / d truncated toward zero, as C++ divides; d is never zero.
Wide WideDivideSigned(const Wide& n, int64_t d) {
  const uint64_t d_magnitude = d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  const Wide magnitude = WideDivide(WideMagnitude(n), d_magnitude);
  return WideIsNegative(n) != (d < 0) ? WideNegate(magnitude) : magnitude;
}

Wide WideShiftLeft(const Wide& a, int bits) {
  Wide r;
  r.hi = (a.hi << bits) | (a.lo >> (64 - bits));
  r.lo = a.lo << bits;
  return r;
}

}  // namespace

uint16_t kq_model_score(const uint16_t* features, const kq_model_entry* linear_model,
                        const kq_model_entry* quadratic_model, uint32_t count, uint32_t options,
                        int64_t offset) {
  if ((linear_model == nullptr) == (quadratic_model == nullptr)) return 0;
  if (count == 0 || features == nullptr) return 0;
  const kq_model_entry* model = linear_model != nullptr ? linear_model : quadratic_model;
  bool quadratic = quadratic_model != nullptr;
  Wide accumulator;
  int64_t weight_sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const kq_model_entry& e = model[i];
    uint32_t f = features[i];
    if (f < e.low) f = e.low;
    if (f > e.high) f = e.high;
    int64_t v = static_cast<int64_t>(f) * 65536;
    int64_t centre = e.centre;
    // Both lie below 2^32, so d does, d * weight fits 48 bits and d * d fits 64.
    uint64_t d = static_cast<uint64_t>(v > centre ? v - centre : centre - v);
    if (e.divisor != 0) {
      const int64_t t1 = static_cast<int64_t>(d) * e.weight / static_cast<int64_t>(e.divisor);
      accumulator = WideAdd(accumulator, WideFromInt64(v < centre ? -t1 : t1));
    }
    weight_sum += options != 0 && e.weight < 0 ? -static_cast<int64_t>(e.weight) : e.weight;
    if (quadratic) {
      if (e.divisor != 0) {
        // (d * d / divisor) * weight2 / divisor, truncated toward zero as a whole.
        const uint64_t q = d * d / e.divisor;
        const uint32_t weight2_magnitude =
            static_cast<uint32_t>(e.weight2 < 0 ? -static_cast<int32_t>(e.weight2) : e.weight2);
        const Wide term = WideDivide(WideMultiply(q, weight2_magnitude), e.divisor);
        accumulator = WideAdd(accumulator, e.weight2 < 0 ? WideNegate(term) : term);
      }
      weight_sum += options != 0 && e.weight2 < 0 ? -static_cast<int64_t>(e.weight2) : e.weight2;
    }
  }
  if ((options & ~2u) != 0) weight_sum /= 8;
  // Every model of the library has a non-zero weight sum; a zero one gives no evidence.
  if (weight_sum == 0) return 0;
  const Wide score =
      WideAdd(WideDivideSigned(WideShiftLeft(accumulator, 12), weight_sum), WideFromInt64(offset));
  if (WideIsNegative(score)) return 0;
  if (score.hi != 0 || score.lo > 65535) return 65535;
  return static_cast<uint16_t>(score.lo);
}

uint16_t kq_model_score_default(const uint16_t* features, const kq_model_entry* linear_model,
                                const kq_model_entry* quadratic_model, uint32_t count,
                                uint32_t options) {
  if (linear_model == nullptr && quadratic_model == nullptr) return 0;
  return kq_model_score(features, linear_model, quadratic_model, count, options, 4096);
}
