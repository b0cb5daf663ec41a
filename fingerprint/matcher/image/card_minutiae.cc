/*
 * Turns the minutiae object of a card template into working records and, when the caller's limit
 * is smaller than their number, picks which to keep. The tag lookup tries alternative paths, then
 * the reader unpacks the records into caller-supplied scratch and narrows them there in stages.
 * The pair distances are taken late, on the survivors only, and decide the final order, so the cut
 * to the limit is a plain truncation. A separate check compares the raw minutiae bytes with a
 * built-in template and uses none of the selection.
 */
#include "fingerprint/matcher/image/card_minutiae.h"

#include <cstring>

#include "fingerprint/matcher/extract/test_pattern.h"
#include "fingerprint/matcher/image/pipeline_math.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/toolbox/tlv.h"

namespace {

constexpr uint32_t kMalformed = 4;
constexpr uint8_t kDefaultQuality = 240;
constexpr uint8_t kQualityMagic[4] = {0x98, 0xEC, 0x15, 0xE1};
// Larger than any distance stored, so it serves both as the starting minimum and as the mark of a
// record without a partner.
constexpr uint8_t kNoPartner = 255;

// The order of the paths is their priority, as the first hit wins. A depth of 2 leaves the third
// tag of its row unused.
bool FindFirst(const uint8_t* bytes, size_t length, const uint16_t (*paths)[3],
               const uint32_t* depths, uint32_t n, kq_tlv_element* out) {
  for (uint32_t i = 0; i < n; ++i) {
    if (kq_tlv_find_path(bytes, length, paths[i], depths[i], out)) return true;
  }
  return false;
}

void InsertionSortBytes(uint8_t* values, uint32_t n) {
  for (uint32_t i = 1; i < n; ++i) {
    uint8_t v = values[i];
    uint32_t j = i;
    while (j > 0 && values[j - 1] > v) {
      values[j] = values[j - 1];
      --j;
    }
    values[j] = v;
  }
}

// Keeps the records for which keep(record) holds, in order; returns how many.
template <typename Keep>
uint32_t Filter(kq_card_minutia* records, uint32_t n, Keep keep) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The write index never passes the read index, so no unread record is overwritten.
    if (keep(records[i])) records[kept++] = records[i];
  }
  return kept;
}

}  // namespace

void kq_minutiae_pair_distances(const kq_card_minutia* m, uint32_t n, uint8_t* out) {
  for (uint32_t i = 0; i < n; ++i) out[i] = kNoPartner;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const int32_t dx = static_cast<int32_t>(m[i].c0) - m[j].c0;
      const int32_t dy = static_cast<int32_t>(m[i].c1) - m[j].c1;
      // A cheap box test first; the circle test below then limits partners to less than 20 apart.
      if (dx > 20 || dx < -20 || dy > 20 || dy < -20) continue;
      const int32_t d2 = dx * dx + dy * dy;
      if (d2 >= 400) continue;
      const uint32_t g = kq_angle_distance(m[i].angle, m[j].angle);
      const int32_t s = static_cast<int32_t>(kq_isqrt16(static_cast<uint32_t>(d2)));
      // Angles count 256 to the turn, so opposite is 128: above 114 means within 13 steps of
      // opposite, matching the 13 allowed for parallel pairs.
      if (g > 114) {
        // The direction from i to j when they face each other: the mean of i's direction and
        // j's turned back, two nearly equal angles (the mean of the two opposite directions
        // themselves would point across the line that joins them).
        const uint8_t facing = kq_angle_mean(m[i].angle, static_cast<uint8_t>(m[j].angle - 128));
        // Subtracts from the offset a step of length s along the facing direction, with the second
        // coordinate running against the sine. With dx = -10, dy = 0 and facing 0 the remainder is
        // 0, so the pair counts; a remainder of 5 or more means the two do not point along their
        // joining line.
        const int32_t ex = dx + ((s * kq_cos_q14(facing)) >> 14);
        const int32_t ey = dy - ((s * kq_sin_q14(facing)) >> 14);
        if (ex * ex + ey * ey < 25) {
          if (s < out[i]) out[i] = static_cast<uint8_t>(s);
          if (s < out[j]) out[j] = static_cast<uint8_t>(s);
        }
      } else if (g <= 13 && d2 <= 63) {
        // Parallel pairs rank behind facing ones: offsets 3 and 4 give s = 5 and store 25.
        const int32_t v = s + 20;
        if (v < out[i]) out[i] = static_cast<uint8_t>(v);
        if (v < out[j]) out[j] = static_cast<uint8_t>(v);
      }
    }
  }
}

uint32_t kq_card_read_minutiae(const uint8_t* bytes, size_t length, uint32_t limit,
                               uint8_t* scratch, kq_card_minutia* out, uint8_t* out_count,
                               uint8_t* out_has_quality) {
  static const uint16_t kMinutiaePaths[4][3] = {
      {0x7F2E, 0x81, 0}, {0x7F2E, 0xA1, 0x81}, {0x7F2E, 0x90, 0}, {0x7F2E, 0xA1, 0x90}};
  static const uint32_t kMinutiaeDepths[4] = {2, 3, 2, 3};
  static const uint16_t kQualityPaths[2][3] = {{0x7F2E, 0x82, 0}, {0x7F2E, 0xA2, 0x82}};
  static const uint32_t kQualityDepths[2] = {2, 3};
  if (bytes == nullptr) return kMalformed;
  kq_tlv_element minutiae{};
  if (!FindFirst(bytes, length, kMinutiaePaths, kMinutiaeDepths, 4, &minutiae)) {
    return kMalformed;
  }
  // Three bytes per minutia, so 96 bytes give 32.
  const uint32_t stated = (minutiae.length / 3) & 255;
  kq_tlv_element quality{};
  bool has_quality = false;
  // An object that is too short or lacks the leading four bytes is ignored, not rejected. Once
  // they match, the length must be exact (36 for 32 minutiae), which also bounds the per-record
  // reads below.
  if (FindFirst(bytes, length, kQualityPaths, kQualityDepths, 2, &quality) &&
      quality.length > 3 && std::memcmp(quality.value, kQualityMagic, 4) == 0) {
    if (quality.length != stated + 4) return kMalformed;
    has_quality = true;
  }
  uint32_t n = stated < KQ_CARD_MAX_MINUTIAE ? stated : KQ_CARD_MAX_MINUTIAE;
  // Scratch holds 128 four-byte records, then two arrays of 128 bytes: 512 + 128 + 128 = 768.
  auto* records = reinterpret_cast<kq_card_minutia*>(scratch);
  uint8_t* sorted = scratch + sizeof(kq_card_minutia) * KQ_CARD_MAX_MINUTIAE;
  uint8_t* distances = sorted + KQ_CARD_MAX_MINUTIAE;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* v = minutiae.value + 3 * i;
    // Scales 64ths of a turn to 256ths; the cast discards the top two bits of the byte.
    records[i] = {v[0], v[1], static_cast<uint8_t>(v[2] * 4),
                  has_quality ? quality.value[4 + i] : kDefaultQuality};
  }
  // A template that already fits passes through unchanged, duplicates included. The later stages
  // test again because this one may have removed enough.
  if (n > limit) {
    // Duplicates: each record removes the first later one at the same place.
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = i + 1; j < n; ++j) {
        if (records[j].c0 != records[i].c0 || records[j].c1 != records[i].c1) continue;
        std::memmove(records + j, records + j + 1, sizeof(kq_card_minutia) * (n - j - 1));
        --n;
        break;
      }
    }
  }
  if (n > limit) {
    // The central window of the first coordinate, and a band of the second above its low
    // end.
    for (uint32_t i = 0; i < n; ++i) sorted[i] = records[i].c0;
    InsertionSortBytes(sorted, n);
    // Skips a sixteenth of the values at each end so that outliers do not shift the middle: with n
    // = 64 it averages sorted[4] and sorted[59].
    const uint32_t mid = (sorted[n - 1 - n / 16] + sorted[n / 16]) >> 1;
    // The window reaches 75 to each side, clamped to 0..255: mid = 100 gives 25..175.
    const uint32_t lo = mid <= 74 ? 0 : mid - 75;
    const uint32_t hi = mid > 180 ? 255 : mid + 75;
    uint32_t inside = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (records[i].c0 >= lo && records[i].c0 <= hi) sorted[inside++] = records[i].c1;
    }
    InsertionSortBytes(sorted, inside);
    // The position is clamped to the records inside the window: past them lie no values of
    // this template.
    const uint32_t at = n / 32 < inside ? n / 32 : (inside > 0 ? inside - 1 : 0);
    // Taking a low rank instead of the minimum ignores a few stray values: n = 96 picks the fourth
    // lowest. Records below y0 still pass the filter, which only caps the upper side.
    const uint32_t y0 = inside > 0 ? sorted[at] : 0;
    n = Filter(records, n, [&](const kq_card_minutia& r) {
      return r.c0 >= lo && r.c0 <= hi && r.c1 <= y0 + 180;
    });
    kq_minutiae_pair_distances(records, n, distances);
    // Records without a close partner first, keeping their order.
    uint32_t lonely = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (distances[i] != kNoPartner) continue;
      // Both arrays must shift together, since distances[i] describes records[i].
      kq_card_minutia r = records[i];
      std::memmove(records + lonely + 1, records + lonely, sizeof(kq_card_minutia) * (i - lonely));
      std::memmove(distances + lonely + 1, distances + lonely, i - lonely);
      records[lonely] = r;
      distances[lonely] = kNoPartner;
      ++lonely;
    }
    // With more lonely records than the limit, the cut falls among them and the order of the rest
    // does not matter.
    if (limit >= lonely) {
      // The rest by distance, the farthest partners first.
      for (uint32_t i = lonely + 1; i < n; ++i) {
        kq_card_minutia r = records[i];
        uint8_t d = distances[i];
        uint32_t j = i;
        // The strict comparison keeps equal distances in their earlier order.
        while (j > lonely && distances[j - 1] < d) {
          records[j] = records[j - 1];
          distances[j] = distances[j - 1];
          --j;
        }
        records[j] = r;
        distances[j] = d;
      }
    }
    // The window filter may already have left fewer than limit, so n is only ever lowered here.
    if (n > limit) n = limit;
  }
  std::memcpy(out, records, sizeof(kq_card_minutia) * n);
  *out_count = static_cast<uint8_t>(n);
  *out_has_quality = has_quality ? 1 : 0;
  return 0;
}

uint32_t kq_card_is_test_template(const uint8_t* bytes, size_t length) {
  static const uint16_t kPaths[2][3] = {{0x7F2E, 0xA1, 0x90}, {0x7F2E, 0x81, 0}};
  static const uint32_t kDepths[2] = {3, 2};
  if (bytes == nullptr) return 0;
  kq_tlv_element minutiae{};
  if (!FindFirst(bytes, length, kPaths, kDepths, 2, &minutiae)) return 0;
  // A different count settles the answer before any bytes are compared.
  if (((minutiae.length / 3) & 255) != KQ_TEST_TEMPLATE_MINUTIAE) return 0;
  return std::memcmp(minutiae.value, kq_test_template_minutiae,
                     sizeof(kq_test_template_minutiae)) == 0
             ? 1
             : 0;
}
