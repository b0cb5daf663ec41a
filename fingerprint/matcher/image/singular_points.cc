#include "fingerprint/matcher/image/singular_points.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/byte_lanes.h"
#include "fingerprint/matcher/toolbox/numeric.h"

namespace {

constexpr uint32_t kMinQuality = 40;
constexpr int32_t kWindow = 4;

// round(256 dy / sqrt(dx^2 + dy^2)) over dy, dx in -4..4 (dy down), 0 at the centre; its
// transpose is the same for dx.
constexpr int16_t kRadialY[9][9] = {
    {-181, -205, -229, -248, -256, -248, -229, -205, -181},
    {-154, -181, -213, -243, -256, -243, -213, -181, -154},
    {-114, -142, -181, -229, -256, -229, -181, -142, -114},
    {-62, -81, -114, -181, -256, -181, -114, -81, -62},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {62, 81, 114, 181, 256, 181, 114, 81, 62},
    {114, 142, 181, 229, 256, 229, 181, 142, 114},
    {154, 181, 213, 243, 256, 243, 213, 181, 154},
    {181, 205, 229, 248, 256, 248, 229, 205, 181}};

int32_t Wrapped(int32_t d) {
  if (d < -64) return d + 128;
  if (d > 64) return d - 128;
  return d;
}

uint8_t PoincareClass(int32_t sum) {
  if (sum >= 255 && sum <= 257) return KQ_POINT_WHORL;
  if (sum >= 127 && sum <= 129) return KQ_POINT_CORE;
  if (sum >= -129 && sum <= -127) return KQ_POINT_DELTA;
  if (sum >= -1 && sum <= 1) return KQ_POINT_REGULAR;
  return KQ_POINT_INCONSISTENT;
}

bool Singular(uint8_t kind) {
  return kind == KQ_POINT_CORE || kind == KQ_POINT_WHORL || kind == KQ_POINT_DELTA;
}

// Poincare sums of eight neighbouring pixels at once, in 16-bit lanes: the steps of any
// orientation bytes stay within -255..255 and eight wrapped steps within -1528..1528.
typedef kq_internal::WordLanes Lanes;
constexpr uint32_t kLanes = 8;

Lanes LoadLanes(const uint8_t* p) { return kq_internal::WidenBytes(p); }

// Wrapped of each lane; a comparison lane is -1 (all bits) where it holds.
Lanes WrappedLanes(Lanes d) { return d + ((d < -64) & 128) - ((d > 64) & 128); }

// The sums at columns x .. x + 7 of the row mid (up and down are the rows around it); reads
// columns x - 1 .. x + 8.
Lanes PoincareSums(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t x) {
  const Lanes nw = LoadLanes(up + x - 1), n = LoadLanes(up + x), ne = LoadLanes(up + x + 1);
  const Lanes e = LoadLanes(mid + x + 1), w = LoadLanes(mid + x - 1);
  const Lanes sw = LoadLanes(down + x - 1), s = LoadLanes(down + x), se = LoadLanes(down + x + 1);
  return WrappedLanes(n - nw) + WrappedLanes(ne - n) + WrappedLanes(e - ne) +
         WrappedLanes(se - e) + WrappedLanes(s - se) + WrappedLanes(sw - s) +
         WrappedLanes(w - sw) + WrappedLanes(nw - w);
}

// -1 in the lanes whose sum gives a singular class (whorl, core or delta), else 0.
Lanes SingularLanes(Lanes sum) {
  auto near = [sum](int16_t low, int16_t high) { return (sum >= low) & (sum <= high); };
  return near(255, 257) | near(127, 129) | near(-129, -127);
}

bool AnyLane(Lanes v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

uint8_t Direction(const uint8_t* orientation, uint32_t height, uint32_t width, uint32_t index,
                  uint8_t kind) {
  const int32_t r0 = static_cast<int32_t>(index / width);
  const int32_t c0 = static_cast<int32_t>(index % width);
  const bool delta = kind == KQ_POINT_DELTA;
  int64_t x = 0, y = 0, n = 0;
  for (int32_t dy = -kWindow; dy <= kWindow; ++dy) {
    for (int32_t dx = -kWindow; dx <= kWindow; ++dx) {
      if (dx == 0 && dy == 0) continue;
      int32_t r = r0 + dy, c = c0 + dx;
      if (r < 0 || c < 0 || r >= static_cast<int32_t>(height) ||
          c >= static_cast<int32_t>(width)) {
        continue;
      }
      uint32_t a = ((orientation[r * width + c] + 64u) * 2u) & 255u;
      int32_t co = static_cast<int16_t>(kq_cos_byte_q14(a)) >> 6;
      int32_t si = static_cast<int16_t>(kq_sin_byte_q14(a)) >> 6;
      int32_t radial_y = kRadialY[dy + kWindow][dx + kWindow];
      int32_t template_a = delta ? -radial_y : radial_y;
      int32_t template_b = -kRadialY[dx + kWindow][dy + kWindow];
      x += co * template_a + si * template_b;
      y += co * template_b - si * template_a;
      ++n;
    }
  }
  uint8_t d = kq_atan2_trunc_byte(static_cast<int32_t>(y / n), static_cast<int32_t>(x / n));
  if (delta) return static_cast<uint8_t>(d / 3 + 106);
  return static_cast<uint8_t>(d + 64);
}

}  // namespace

uint8_t kq_orientation_poincare(const uint8_t* orientation, uint32_t width, uint32_t index) {
  const int64_t w = width;
  const int64_t ring[9] = {-w - 1, -w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
  int32_t sum = 0;
  for (int k = 0; k < 8; ++k) {
    int32_t current = orientation[index + ring[k]];
    int32_t next = orientation[index + ring[k + 1]];
    sum += Wrapped(next - current);
  }
  return PoincareClass(sum);
}

uint32_t kq_singular_points_detect(const uint8_t* orientation, const uint8_t* quality,
                                   uint32_t height, uint32_t width,
                                   kq_singular_candidate* candidates, uint32_t* out_count,
                                   uint32_t maximum) {
  *out_count = 0;
  auto* previous = static_cast<uint8_t*>(kq_malloc(width));
  auto* current = static_cast<uint8_t*>(kq_malloc(width));
  if (kq_check_allocations(previous, current, nullptr, nullptr, nullptr, nullptr, nullptr, 2)) {
    return KQ_STAGE_OUT_OF_MEMORY;
  }
  if (width > 0) {
    std::memset(previous, 0, width);
    std::memset(current, 0, width);
  }
  uint32_t count = 0;
  // Only pixels of a singular class change the scan's state, so the row's sums are taken
  // eight at a time and only the columns of singular lanes are looked at one by one, in
  // column order. A candidate at column c makes c + 1 belong to the same point (skipped).
  for (uint32_t r = 1; r + 1 < height && count < maximum; ++r) {
    const uint8_t* up = orientation + static_cast<size_t>(r - 1) * width;
    const uint8_t* mid = up + width;
    const uint8_t* down = mid + width;
    uint32_t skipped = 0;  // a column skipped after the candidate left of it, 0 for none
    auto consider = [&](uint32_t c, uint8_t kind) {
      const uint32_t index = r * width + c;
      if (c == skipped || quality[index] <= kMinQuality || previous[c] != 0 ||
          count >= maximum) {
        return;
      }
      candidates[count].index = index;
      candidates[count].kind = kind;
      candidates[count].direction = Direction(orientation, height, width, index, kind);
      ++count;
      current[c - 1] = current[c] = current[c + 1] = 1;
      skipped = c + 1;
    };
    // The strip at x, from its column `from` on (the columns before it were looked at).
    auto strip = [&](uint32_t x, uint32_t from) {
      const Lanes sums = PoincareSums(up, mid, down, x);
      if (!AnyLane(SingularLanes(sums))) return;
      for (uint32_t k = from - x; k < kLanes; ++k) {
        const uint8_t kind = PoincareClass(sums[k]);
        if (Singular(kind)) consider(x + k, kind);
      }
    };
    uint32_t c = 1;
    for (; c + kLanes < width; c += kLanes) strip(c, c);
    if (c + 1 < width) {
      if (width > kLanes + 1) {
        strip(width - 1 - kLanes, c);  // the last strip, moved back to end at width - 2
      } else {
        for (; c + 1 < width; ++c) {
          const uint8_t kind = kq_orientation_poincare(orientation, width, r * width + c);
          if (Singular(kind)) consider(c, kind);
        }
      }
    }
    uint8_t* swap = previous;
    previous = current;
    current = swap;
    std::memset(current, 0, width);
  }
  // Best quality first; equal qualities keep their order.
  for (uint32_t i = 1; i < count; ++i) {
    kq_singular_candidate moving = candidates[i];
    uint32_t j = i;
    while (j > 0 && quality[candidates[j - 1].index] < quality[moving.index]) {
      candidates[j] = candidates[j - 1];
      --j;
    }
    candidates[j] = moving;
  }
  kq_free(previous);
  kq_free(current);
  *out_count = count;
  return KQ_STAGE_OK;
}

void kq_singular_points_to_lists(const kq_singular_candidate* candidates, uint32_t count,
                                 uint32_t width, kq_point_list* cores, kq_point_list* deltas) {
  if (cores != nullptr) cores->count = 0;
  if (deltas != nullptr) deltas->count = 0;
  if (width == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    const kq_singular_candidate& c = candidates[i];
    const bool delta = c.kind == KQ_POINT_DELTA;
    if (!delta && c.kind != KQ_POINT_CORE && c.kind != KQ_POINT_WHORL) continue;
    kq_point_list* list = delta ? deltas : cores;
    if (list == nullptr || list->count >= KQ_POINT_LIST_CAPACITY) continue;
    kq_singular_point& p = list->entries[list->count++];
    p.row = static_cast<uint16_t>(c.index / width);
    p.column = static_cast<uint16_t>(c.index % width);
    p.direction = c.direction;
    p.arms[0] = delta ? static_cast<uint8_t>(c.direction + 85) : 0;
    p.arms[1] = delta ? static_cast<uint8_t>(c.direction - 86) : 0;
    p.valid = 1;
  }
}
