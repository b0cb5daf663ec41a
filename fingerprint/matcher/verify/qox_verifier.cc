/*
 * Turns a pair of fingerprint templates into a vector of 16-bit comparison features. The core path
 * matches the minutiae of both, expands their spectral sections into blocks, aligns the first
 * block over the second and merges both results with quality figures; thin entry points choose
 * whether the fine grid is kept and whether a slot for an incoming alignment is required. The
 * histogram path needs no alignment and compares orientation and frequency distributions. In both,
 * the outputs are cleared before the arguments are checked, and the vector passes to the caller
 * only on success.
 */
#include "fingerprint/matcher/verify/qox_verifier.h"

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/extract/extraction_driver.h"
#include "fingerprint/matcher/extract/spectral_section.h"
#include "fingerprint/matcher/image/pipeline_math.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/minutiae_map.h"
#include "fingerprint/matcher/verify/qox_block.h"

namespace {

constexpr uint32_t kCardFormat = 2;
constexpr uint32_t kSpectralFormat = 66;
constexpr uint32_t kSideFormat = 83;
constexpr uint32_t kSideBytes = 4;
// 1 leading minutiae value, 8 further minutiae values, 1 normalised spectral score, 16 overlap
// statistics and 4 values derived from the two alignments and the image qualities.
constexpr uint8_t kFeatureCount = 30;
constexpr uint8_t kHistogramFeatureCount = 3;
constexpr uint32_t kMinQuality = 60;
constexpr uint32_t kMaxQuality = 100;

// Releases the incoming transform and clears the slot; every path starts with this.
void TakeHint(kq_transform** slot, int32_t* x, int32_t* y, uint8_t* angle) {
  *x = *y = 0;
  *angle = 0;
  // A null or empty slot leaves the zero hint: no shift and no turn.
  if (slot == nullptr || *slot == nullptr) return;
  int16_t hx = 0, hy = 0;
  kq_transform_get(*slot, &hx, &hy, angle, 500);
  *x = hx;
  *y = hy;
  kq_transform_release(*slot);
  *slot = nullptr;
}

// A decoded spectral block with its origin offsets.
struct DecodedBlock {
  // Owned by the struct and freed by its destructor on every return path. Hand the struct around
  // by pointer, as a copy would free the same bytes again.
  uint8_t* bytes = nullptr;
  uint16_t length = 0;
  // Block coordinates plus these offsets give image coordinates; the core adds or removes them
  // around the search.
  int32_t row_offset = 0;
  int32_t column_offset = 0;
  ~DecodedBlock() { kq_free(bytes); }
};

// True on success. The expander's row and column counts are dropped, since the search and the
// comparison take the grid size from the block itself.
bool Decode(const uint8_t* section, uint32_t length, uint32_t skip_fine, const uint8_t* side,
            DecodedBlock* out) {
  uint16_t rows = 0, columns = 0;
  return kq_spectral_section_expand(section, length, &out->bytes, &out->length, &out->row_offset,
                                    &out->column_offset, &rows, &columns, skip_fine, nullptr,
                                    side) == 0;
}

// Round(25 sqrt(m)) for the larger quality m, at least 60 and at most 100: 194 .. 250.
uint32_t QualityDivisor(uint32_t m) {
  if (m < kMinQuality) m = kMinQuality;
  if (m > kMaxQuality) m = kMaxQuality;
  // Quality 86 gives 232, the factor used on the score, and so leaves a score unchanged; a score
  // of 1000 becomes 1195 at quality 60 and 928 at 100.
  return kq_isqrt_round(625 * m);
}

// (c x - s y) >> 14 and (c y + s x) >> 14 of a byte angle.
void Turn(uint8_t angle, int32_t column, int32_t row, int32_t* out_x, int32_t* out_y) {
  // Sine and cosine carry 14 fraction bits, so the shift brings the products back to pixels. A
  // quarter turn (angle 64) takes (10, 0) to (0, 10).
  const int32_t c = kq_cos_q14(angle), s = kq_sin_q14(angle);
  *out_x = (c * column - s * row) >> 14;
  *out_y = (c * row + s * column) >> 14;
}

}  // namespace

kq_status kq_qox_features_core(kq_properties* properties, kq_template* first, kq_template* second,
                               uint16_t** vector_out, uint8_t* count_out,
                               kq_transform** transform_slot, uint32_t require_hint,
                               uint32_t ignore_fine_grid) {
  if (vector_out != nullptr) *vector_out = nullptr;
  if (count_out != nullptr) *count_out = 0;
  // 1. and 2.
  const uint32_t sensor = kq_setting_get_sensor_size(properties);
  const bool any_angle = kq_setting_get_360(properties) != 0;
  int32_t hint_x = 0, hint_y = 0;
  uint8_t hint_angle = 0;
  const bool had_slot = transform_slot != nullptr;
  // Taken before the argument checks, so the caller's transform is consumed and the slot is empty
  // even if the call fails later.
  TakeHint(transform_slot, &hint_x, &hint_y, &hint_angle);
  // Only a missing slot is refused; a slot that holds no transform passes and counts as the zero
  // hint.
  if (!had_slot && require_hint != 0) return KQ_STATUS_INVALID_ARGUMENT;
  // 3.
  if (sensor == 0) return KQ_STATUS_INVALID_ARGUMENT;
  if (vector_out == nullptr || count_out == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  // 4.
  const uint8_t *card1 = nullptr, *card2 = nullptr, *section1 = nullptr, *section2 = nullptr;
  uint32_t card1_length = 0, card2_length = 0, section1_length = 0, section2_length = 0;
  kq_status status = kq_template_get_format_data(first, kCardFormat, &card1, &card1_length);
  if (status == 0) status = kq_template_get_format_data(second, kCardFormat, &card2, &card2_length);
  if (status == 0) status = kq_template_get_format_data(first, kSpectralFormat, &section1, &section1_length);
  if (status == 0) status = kq_template_get_format_data(second, kSpectralFormat, &section2, &section2_length);
  if (status != 0) return status;
  const uint8_t *side1 = nullptr, *side2 = nullptr;
  uint32_t side1_length = 0, side2_length = 0;
  // The side record is optional: a failed lookup here is not an error and does not touch status.
  if (kq_template_get_format_data(first, kSideFormat, &side1, &side1_length) == 0) {
    kq_template_get_format_data(second, kSideFormat, &side2, &side2_length);
  }
  // Side records are used for both blocks or for neither, so that the two expansions stay
  // comparable.
  if (side1 == nullptr || side2 == nullptr || side1_length != kSideBytes || side2_length != kSideBytes) {
    side1 = side2 = nullptr;
  }
  // 5.
  uint16_t minutiae[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
  kq_minutiae_alignment matcher{};
  const uint8_t mode = static_cast<uint8_t>(KQ_MINUTIAE_MAP_FILL_RESULT | (any_angle ? 1 : 0));
  // Value 1 goes in preset to 10 and value 2 to 0. The later check accepts only 1 or 9 in value 2,
  // so the preset itself would end in KQ_STATUS_FAILED.
  const uint32_t matched = kq_minutiae_map_match(card1, card1_length, card2, card2_length, minutiae, 0,
                                                 nullptr, &matcher, mode);
  if (matched != 0) return kq_status_from_internal(matched);
  // Brings the matcher's shift to the pixel scale of the spectral alignment, so the two can be
  // subtracted later. Division truncates towards zero: 50 becomes 98 and -50 becomes -98.
  const int32_t matcher_x = matcher.x * 197 / 100, matcher_y = matcher.y * 197 / 100;
  // 6.
  DecodedBlock block1, block2;
  if (!Decode(section1, section1_length, ignore_fine_grid, side1, &block1) ||
      !Decode(section2, section2_length, ignore_fine_grid, side2, &block2)) {
    return KQ_STATUS_INVALID_DATA;
  }
  // 7.
  uint32_t flags = 0;
  int32_t start_x = hint_x, start_y = hint_y;
  uint8_t start_angle = hint_angle;
  bool from_matcher = false;
  // Sensors outside 4 to 9 rely on the minutiae alignment unless a full search is switched on;
  // with it, or for sensors 4 to 9, that alignment is used only when minutiae[4] is 8 or more.
  if (sensor < 4 || sensor > 9) {
    const bool full = kq_setting_get(properties, "qox.fsearch", 0) != 0 ||
                      kq_setting_get(properties, "kq.qox.spectral_fullsearch", 0) != 0;
    from_matcher = !full || minutiae[4] > 7;
  } else {
    from_matcher = minutiae[4] > 7;
  }
  if (from_matcher) {
    // The minutiae alignment replaces the hint here, even when a hint was required.
    start_x = matcher_x;
    start_y = matcher_y;
    start_angle = matcher.angle;
    flags = KQ_QOX_FROM_ALIGNMENT;
  } else {
    // A required hint is evaluated as the only alignment; otherwise the search is free to look for
    // its own.
    flags = require_hint != 0 ? uint32_t{KQ_QOX_FROM_ALIGNMENT} : 0u;
  }
  if (sensor != 1 && sensor != 2) flags |= KQ_QOX_NO_SAMPLING;
  if (kq_setting_get(properties, "kq.qox.spectral_increase_hr_search_range", 1) != 0) {
    flags |= KQ_QOX_WIDE_FINE;
  }
  if (any_angle) {
    // The square working size applies only to a free search, so this test must come after
    // FROM_ALIGNMENT has been settled.
    if ((sensor == 8 || sensor == 9) && (flags & KQ_QOX_FROM_ALIGNMENT) == 0) flags |= KQ_QOX_SQUARE;
    flags |= KQ_QOX_ALL_ANGLES;
  }
  // 0x18 is FILL_RESULT with RAW_SCORE, and 0x118 adds NARROW_PRIOR. FILL_RESULT is needed because
  // the statistics are copied into the vector below.
  flags |= kq_setting_get(properties, "kq.qox.spectral_low_latency", 0) != 0 ? 0x118u : 0x18u;
  // 8.
  const uint32_t work_size = kq_qox_work_size(block1.bytes, block1.length, block2.bytes, block2.length, flags);
  // The size depends on the flags, so they must not change between this sizing and the search.
  if (work_size == 0) return KQ_STATUS_FAILED;
  const size_t reserved = work_size;
  uint8_t* work = static_cast<uint8_t*>(kq_malloc(reserved));
  if (work == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  // 9.
  int32_t turned_x = 0, turned_y = 0;
  // The shift maps image points, while the search works on block points. With p = b + offset on
  // both sides, the block shift is the image shift plus the turned first offset minus the second
  // offset.
  Turn(start_angle, block1.column_offset, block1.row_offset, &turned_x, &turned_y);
  kq_qox_alignment alignment = {start_angle, start_x + turned_x - block2.column_offset,
                                start_y + turned_y - block2.row_offset};
  // 10.
  uint16_t spectral[KQ_QOX_RESULT_VALUES] = {0, 18, 0};
  // The alignment goes in as the start and is read back afterwards as the result.
  const uint32_t searched = kq_qox_search(work, reserved, block1.bytes, block1.length, block2.bytes,
                                          block2.length, 0, spectral, nullptr, &alignment, flags);
  kq_free(work);
  if (searched != 0) return searched;
  // 11.
  Turn(alignment.angle, block1.column_offset, block1.row_offset, &turned_x, &turned_y);
  // Undoes the conversion made before the search. The first offset had to be turned again because
  // the search may return another angle.
  const int32_t spectral_x = alignment.x - turned_x + block2.column_offset;
  const int32_t spectral_y = alignment.y - turned_y + block2.row_offset;
  // 12.
  uint16_t rows = 0, columns = 0;
  uint8_t quality2 = 0, quality1 = 0;
  status = kq_template_get_image_size(second, &rows, &columns, &quality2);
  if (status == 0) status = kq_template_get_image_size(first, &rows, &columns, &quality1);
  if (status != 0) return status;
  // The better of the two qualities drives both the score's divisor and vector[29].
  const uint32_t larger = quality1 > quality2 ? quality1 : quality2;
  const uint32_t normalised = uint32_t{spectral[0]} * 232 / QualityDivisor(larger);
  // 13.
  uint32_t distance = 0, angle_difference = 0;
  // The two alignments are compared only if both scores are nonzero; otherwise both differences
  // stay 0.
  if (normalised != 0 && minutiae[0] != 0) {
    const int64_t dx = matcher_x - spectral_x, dy = matcher_y - spectral_y;
    const uint64_t square = static_cast<uint64_t>(dx * dx + dy * dy);
    // The sum is capped at 32 bits before the root, so a huge gap saturates instead of wrapping to
    // a small distance.
    distance = kq_isqrt32_floor(square > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(square));
    // The byte difference wraps to the shorter way round: 250 against 4 gives 246, read as -10,
    // hence 10. The result lies in 0 to 128.
    const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(matcher.angle - alignment.angle));
    angle_difference = static_cast<uint32_t>(d < 0 ? -d : d);
  }
  // 14.
  if ((minutiae[2] & ~8u) != 1 || (spectral[2] & ~16u) != 1) return KQ_STATUS_FAILED;
  // 15.
  uint16_t* vector = static_cast<uint16_t*>(kq_calloc(kFeatureCount, sizeof(uint16_t)));
  if (vector == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  vector[0] = minutiae[0];
  // Skips values 1 and 2 of the result, the capacity and the status, so vector[1] is minutiae[3]
  // and vector[8] is minutiae[10].
  for (uint32_t i = 1; i <= 8; ++i) vector[i] = minutiae[i + 2];
  vector[9] = static_cast<uint16_t>(normalised > 65535 ? 65535 : normalised);
  // Same layout shift as for the minutiae: spectral[3] to spectral[18] land in vector[10] to
  // vector[25].
  for (uint32_t i = 10; i <= 25; ++i) vector[i] = spectral[i - 7];
  vector[26] = static_cast<uint16_t>(distance > 65535 ? 65535 : distance);
  vector[27] = static_cast<uint16_t>(angle_difference);
  vector[28] = static_cast<uint16_t>(quality1 > quality2 ? quality1 - quality2 : quality2 - quality1);
  // Eight times the root of the missing quality, rounded down: quality 75 gives the root of 1600,
  // which is 40. The comparison keeps the unsigned subtraction from wrapping above 100, and there
  // is no lower clamp at 60 here.
  vector[29] = static_cast<uint16_t>(larger < kMaxQuality ? kq_isqrt32_floor((kMaxQuality - larger) * 64) : 0);
  // 16.
  if (transform_slot != nullptr) {
    const int32_t dpi = static_cast<int32_t>(kq_setting_get(properties, "kq.extractor.dpi", 500));
    kq_transform* t = (flags & KQ_QOX_FROM_ALIGNMENT)
                          ? kq_transform_create(matcher_x, matcher_y, matcher.angle, dpi)
                          : kq_transform_create(spectral_x, spectral_y, alignment.angle, dpi);
    if (t == nullptr) {
      // The vector has not been handed out yet, so it is freed here; the outputs stay null and 0.
      kq_free(vector);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
    *transform_slot = t;
  }
  *vector_out = vector;
  *count_out = kFeatureCount;
  return KQ_STATUS_OK;
}

// Keeps the fine grid during expansion and treats the incoming transform as optional.
kq_status kq_qox_features_hr(kq_properties* properties, kq_template* first, kq_template* second,
                             uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot) {
  return kq_qox_features_core(properties, first, second, vector_out, count_out, transform_slot, 0, 0);
}

kq_status kq_qox_features(kq_properties* properties, kq_template* first, kq_template* second,
                          uint16_t** vector_out, uint8_t* count_out, kq_transform** transform_slot) {
  return kq_qox_features_core(properties, first, second, vector_out, count_out, transform_slot, 0, 1);
}

// Needs a transform slot and expands without the fine grid. The hint is the start only where the
// core does not prefer the minutiae alignment.
kq_status kq_qox_features_aligned(kq_properties* properties, kq_template* first,
                                  kq_template* second, uint16_t** vector_out, uint8_t* count_out,
                                  kq_transform** transform_slot) {
  return kq_qox_features_core(properties, first, second, vector_out, count_out, transform_slot, 1, 1);
}

// Three values: orientation similarity, frequency intersection and a closeness of the stored
// section lengths. No transform is produced, so a given one is released and the slot stays empty.
kq_status kq_qox_histogram_features(kq_properties* /*properties*/, kq_template* first,
                                    kq_template* second, uint16_t** vector_out,
                                    uint8_t* count_out, kq_transform** transform_slot) {
  // 1.
  if (transform_slot != nullptr && *transform_slot != nullptr) {
    kq_transform_release(*transform_slot);
    *transform_slot = nullptr;
  }
  if (vector_out != nullptr) *vector_out = nullptr;
  if (count_out != nullptr) *count_out = 0;
  if (vector_out == nullptr || count_out == nullptr || first == nullptr || second == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  // The zeros matter: the comparison leaves its outputs untouched when the first grid is empty,
  // and the third value is set only on the section path.
  uint32_t similarity = 0, intersection = 0, third = 0;
  uint32_t compared = 0;
  // Templates that are both already in the spectral format are compared as they stand; a mixed
  // pair goes through section lookup and expansion.
  if (kq_template_get_format_id(first) == kSpectralFormat && kq_template_get_format_id(second) == kSpectralFormat) {
    // 2.
    compared = kq_qox_compare(kq_template_get_data(first), kq_template_get_size(first),
                              kq_template_get_data(second), kq_template_get_size(second), &similarity,
                              &intersection);
  } else {
    // 3.
    const uint8_t *section1 = nullptr, *section2 = nullptr;
    uint32_t length1 = 0, length2 = 0;
    kq_status status = kq_template_get_format_data(first, kSpectralFormat, &section1, &length1);
    if (status == 0) status = kq_template_get_format_data(second, kSpectralFormat, &section2, &length2);
    if (status != 0) return status;
    DecodedBlock block1, block2;
    // The fine grid and side record are left out, as the histograms are taken without them.
    if (!Decode(section1, length1, 1, nullptr, &block1) || !Decode(section2, length2, 1, nullptr, &block2)) {
      return KQ_STATUS_INVALID_DATA;
    }
    compared = kq_qox_compare(block1.bytes, block1.length, block2.bytes, block2.length, &similarity,
                              &intersection);
    // Stored lengths are compared only when the expanded blocks are equally long; otherwise the
    // third value stays 0.
    if (block1.length == block2.length) {
      const uint32_t difference = length1 > length2 ? length1 - length2 : length2 - length1;
      // Sections of 1200 and 1050 bytes differ by 150 and give 150; equal lengths give the maximum
      // of 300.
      third = difference < 300 ? 300 - difference : 0;  // never wrapped below 0
    }
  }
  // 4.
  if (compared != 0) return kq_status_from_internal(compared);
  // 5.
  uint16_t* vector = static_cast<uint16_t*>(kq_calloc(kHistogramFeatureCount, sizeof(uint16_t)));
  if (vector == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  vector[0] = static_cast<uint16_t>(similarity);
  vector[1] = static_cast<uint16_t>(intersection);
  vector[2] = static_cast<uint16_t>(third);
  *vector_out = vector;
  *count_out = kHistogramFeatureCount;
  return KQ_STATUS_OK;
}
