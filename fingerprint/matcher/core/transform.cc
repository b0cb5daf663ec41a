/*
 * Builds, combines and applies rigid transforms in fixed point. New transforms all come from
 * kq_transform_create_raw, which reduces the angle and derives sine and cosine from it, so the
 * three fields agree. Combining operations leave their inputs unchanged and return a new object
 * with one reference, or null when allocation fails. The histogram splitter at the end uses none
 * of this and works only on its table.
 */
#include "fingerprint/matcher/core/transform.h"

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr int64_t kTurn = int64_t{1} << 24;

// rnd(n / d): halves go away from zero; d > 0.
int64_t RoundDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// Products are formed in 64 bits and results clamped, so translations beyond the design
// range (1024 pixels) saturate instead of overflowing 32-bit arithmetic.
int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int16_t Clamp16(int64_t v) {
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(v);
}

void DestroyTransform(kq_transform* t) { kq_free(t); }

}  // namespace

kq_transform* kq_transform_create_raw(int32_t tx, int32_t ty, int64_t angle) {
  kq_transform* t = static_cast<kq_transform*>(kq_calloc(1, sizeof(kq_transform)));
  if (t == nullptr) return nullptr;
  // The remainder of a negative angle is negative, so a turn is added before the second remainder:
  // -65536 becomes 16711680.
  uint32_t reduced = static_cast<uint32_t>(((angle % kTurn) + kTurn) % kTurn);
  t->refcount = 1;
  t->tx = tx;
  t->ty = ty;
  t->angle = reduced;
  // Dropping 18 of 31 fraction bits leaves 13, so 8192 stands for 1.0.
  t->s = kq_sin24_q31(reduced) >> 18;
  t->c = kq_cos24_q31(reduced) >> 18;
  t->destructor = DestroyTransform;
  return t;
}

// At 500 dpi, x = 10 becomes 10 * 128000 / 500 = 2560 units, and angle byte 64 becomes 4194304, a
// quarter turn. A dpi below 1 gives null, which also rules out a division by zero.
kq_transform* kq_transform_create(int32_t x, int32_t y, uint32_t angle_byte, int32_t dpi) {
  if (dpi < 1) return nullptr;
  return kq_transform_create_raw(Clamp32(RoundDiv(int64_t{x} * 128000, dpi)),
                                 Clamp32(RoundDiv(int64_t{y} * 128000, dpi)),
                                 int64_t{angle_byte & 255} * 65536);
}

kq_transform* kq_transform_create_500(int32_t x, int32_t y, uint32_t angle_byte) {
  return kq_transform_create(x, y, angle_byte, 500);
}

kq_transform* kq_transform_retain(kq_transform* t) {
  if (t != nullptr) t->refcount += 1;
  return t;
}

void kq_transform_release(kq_transform* t) {
  if (t == nullptr) return;
  if (--t->refcount == 0) t->destructor(t);
}

kq_transform* kq_transform_copy(const kq_transform* t) {
  if (t == nullptr) return kq_transform_create_raw(0, 0, 0);
  return kq_transform_create_raw(t->tx, t->ty, t->angle);
}

int16_t kq_transform_get_x(const kq_transform* t) { return Clamp16(RoundDiv(t->tx, 256)); }
int16_t kq_transform_get_y(const kq_transform* t) { return Clamp16(RoundDiv(t->ty, 256)); }

uint8_t kq_transform_get_angle(const kq_transform* t) {
  // The mask wraps the top half step: an angle of 16744448 rounds to 256 and comes back as 0.
  return static_cast<uint8_t>(RoundDiv(t->angle, 65536) & 255);
}

void kq_transform_get(const kq_transform* t, int16_t* out_x, int16_t* out_y, uint8_t* out_angle,
                      int32_t dpi) {
  if (out_x != nullptr) *out_x = Clamp16(RoundDiv(int64_t{t->tx} * dpi, 128000));
  if (out_y != nullptr) *out_y = Clamp16(RoundDiv(int64_t{t->ty} * dpi, 128000));
  if (out_angle != nullptr) *out_angle = kq_transform_get_angle(t);
}

// a's translation is multiplied by 8192 to match the Q13 products, so each sum is rounded only
// once. The angle sum may pass a full turn; kq_transform_create_raw reduces it.
kq_transform* kq_transform_compose(const kq_transform* a, const kq_transform* b) {
  int64_t tx = RoundDiv(int64_t{b->tx} * a->c - int64_t{b->ty} * a->s + int64_t{a->tx} * 8192, 8192);
  int64_t ty = RoundDiv(int64_t{b->ty} * a->c + int64_t{b->tx} * a->s + int64_t{a->ty} * 8192, 8192);
  return kq_transform_create_raw(Clamp32(tx), Clamp32(ty), int64_t{a->angle} + b->angle);
}

kq_transform* kq_transform_compose_rev(const kq_transform* a, const kq_transform* b) {
  return kq_transform_compose(b, a);
}

// The translation is turned back by the transposed rotation and negated. For angle 0 the
// difference is a whole turn, which reduces to 0.
kq_transform* kq_transform_inverse(const kq_transform* a) {
  int64_t tx = RoundDiv(-int64_t{a->c} * a->tx - int64_t{a->s} * a->ty, 8192);
  int64_t ty = RoundDiv(int64_t{a->s} * a->tx - int64_t{a->c} * a->ty, 8192);
  return kq_transform_create_raw(Clamp32(tx), Clamp32(ty), kTurn - a->angle);
}

kq_transform* kq_transform_relative(const kq_transform* a, const kq_transform* b) {
  kq_transform* inverse = kq_transform_inverse(b);
  if (inverse == nullptr) return nullptr;
  kq_transform* result = kq_transform_compose(a, inverse);
  kq_transform_release(inverse);
  return result;
}

void kq_transform_apply(const kq_transform* t, int32_t x, int32_t y, int16_t* out_x, int16_t* out_y) {
  int64_t X = int64_t{x} * 256;
  int64_t Y = int64_t{y} * 256;
  // X carries 8 fraction bits and c 13, hence the divisor 2^21; tx already has the 8 and needs
  // only the factor 8192.
  if (out_x != nullptr) *out_x = Clamp16(RoundDiv(t->c * X - t->s * Y + int64_t{t->tx} * 8192, 1 << 21));
  if (out_y != nullptr) *out_y = Clamp16(RoundDiv(t->s * X + t->c * Y + int64_t{t->ty} * 8192, 1 << 21));
}

void kq_transform_apply_inverse(const kq_transform* t, int32_t x, int32_t y, int16_t* out_x,
                                int16_t* out_y) {
  int64_t X = int64_t{x} * 256;
  int64_t Y = int64_t{y} * 256;
  // Widened first, because s * t->ty would otherwise be multiplied in 32 bits.
  int64_t s = t->s;
  int64_t c = t->c;
  if (out_x != nullptr) *out_x = Clamp16(RoundDiv(c * X + s * Y - (s * t->ty + c * t->tx), 1 << 21));
  if (out_y != nullptr) *out_y = Clamp16(RoundDiv(c * Y - s * X + (s * t->tx - c * t->ty), 1 << 21));
}

uint32_t kq_transform_within(const kq_transform* t, uint32_t max_distance, uint32_t max_angle) {
  uint32_t a = kq_transform_get_angle(t);
  // Angles above 127 count the short way round: 250 is a magnitude of 6.
  uint32_t magnitude = a > 127 ? 256 - a : a;
  if (magnitude > max_angle) return 0;
  int64_t x = kq_transform_get_x(t);
  int64_t y = kq_transform_get_y(t);
  return x * x + y * y <= int64_t{max_distance} * max_distance ? 1 : 0;
}

// Sets bit "level" in the codes above the mean, then recurses on lo to m and loops on m + 1 to hi
// with the next lower bit. From level 7 with a mean of 100, codes 101 to 255 gain 128. Bit 2 is
// the last one written, so the codes are multiples of 4.
void kq_mean_split_codes(uint32_t* table, uint32_t level, uint32_t lo, uint32_t hi) {
  const uint32_t* counts = table;
  const uint32_t* sums = table + 256;
  uint32_t* codes = table + 512;
  lo &= 255;
  hi &= 255;
  for (;;) {
    // Equal cumulative counts mean nothing lies in levels lo + 1 to hi; returning here avoids a
    // division by zero.
    if (counts[hi] == counts[lo]) return;
    uint32_t m = (sums[hi] - sums[lo]) / (counts[hi] - counts[lo]);
    if (m > 255) m = 255;
    for (uint32_t k = m + 1; k <= hi; ++k) codes[k] |= 1u << level;
    level -= 1;
    if (level <= 1) return;
    kq_mean_split_codes(table, level, lo, m);
    lo = (m + 1) & 255;
  }
}
