/*
 * Turns template bytes into a keypoint set and back. kq_vessa_read clears the set, picks a parser
 * by the version in the first two bytes and may then cut the result down to the strongest
 * keypoints. Both parsers check the length against the stored counts before they allocate, and
 * fill the set only when nothing can fail any more. A record does not store its class, which
 * follows from its position, so writer and parsers must agree on class order and record stride.
 */
#include "fingerprint/matcher/verify/vessa_template.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "fingerprint/matcher/verify/descriptors.h"

namespace {

constexpr uint32_t kHeaderBytes = 26;
constexpr uint32_t kStageInvalid = 3;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The bytes widen to int before the subtraction, so it cannot overflow. Equal strengths compare as
// 0, so which of them survive a cut is up to kq_shell_sort.
int StrongestFirst(const void* a, const void* b) {
  return static_cast<const kq_vessa_keypoint*>(b)->strength -
         static_cast<const kq_vessa_keypoint*>(a)->strength;
}

int ByClass(const void* a, const void* b) {
  return static_cast<const kq_vessa_keypoint*>(a)->keypoint_class -
         static_cast<const kq_vessa_keypoint*>(b)->keypoint_class;
}

void RecountClasses(kq_vessa_keypoints* set) {
  memset(set->class_counts, 0, sizeof(set->class_counts));
  for (uint32_t i = 0; i < set->count; ++i) {
    uint32_t c = set->keypoints[i].keypoint_class;
    if (c < 4) ++set->class_counts[c];
  }
}

kq_vessa_keypoint* AllocateRecords(uint32_t n) {
  void* records = kq_calloc(n, sizeof(kq_vessa_keypoint));
  return static_cast<kq_vessa_keypoint*>(records);
}

uint32_t ReadVersion4(const uint8_t* bytes, uint32_t length, kq_vessa_keypoints* set,
                      uint32_t drop_class_1) {
  if (length < kHeaderBytes) return kStageInvalid;
  const uint32_t mask = Be16(bytes + 2);
  if (mask == 0) return kStageInvalid;
  const kq_descriptor_methods* tables[3];
  const uint32_t kinds = kq_descriptor_select(mask, tables);
  // Two selected kinds give 4 + 2 * 16 = 36 bytes per record.
  const uint32_t stride = 4 + KQ_DESCRIPTOR_BYTES * kinds;
  const uint32_t counts[3] = {Be16(bytes + 8), Be16(bytes + 10), Be16(bytes + 12)};
  const uint64_t stored = uint64_t{counts[0]} + counts[1] + counts[2];
  // Class-1 records count here even when they are to be dropped, because the loop below still
  // steps over their bytes. Extra bytes after the records are accepted.
  if (uint64_t{length} < kHeaderBytes + stored * stride) return kStageInvalid;
  const uint32_t total = static_cast<uint32_t>(stored) - (drop_class_1 ? counts[0] : 0);
  // Also reached when only class-1 keypoints are stored and those are dropped; the allocation
  // below therefore never has size zero.
  if (total == 0) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  kq_vessa_keypoint* records = AllocateRecords(total);
  if (records == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  const uint8_t* p = bytes + kHeaderBytes;
  uint32_t n = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    // The pointer advances in the loop header, so the continue for a dropped record still moves
    // past its bytes.
    for (uint32_t i = 0; i < counts[c]; ++i, p += stride) {
      if (c == 0 && drop_class_1) continue;
      kq_vessa_keypoint* k = &records[n++];
      k->x = p[0];
      k->y = p[1];
      k->orientation = p[2];
      k->strength = p[3];
      k->keypoint_class = static_cast<uint8_t>(c + 1);
      // Descriptor blocks lie in the order in which kq_descriptor_select returns the tables;
      // kq_vessa_write relies on the same order.
      for (uint32_t t = 0; t < kinds; ++t) tables[t]->set(p + 4 + 16 * t, nullptr, k);
    }
  }
  set->descriptor_mask = mask;
  set->columns = static_cast<uint16_t>(Be16(bytes + 4));
  set->rows = static_cast<uint16_t>(Be16(bytes + 6));
  set->class_counts[1] = drop_class_1 ? 0 : counts[0];
  set->class_counts[2] = counts[1];
  set->class_counts[3] = counts[2];
  memcpy(set->projection, bytes + 14, KQ_PROJECTION_BINS);
  set->count = n;
  set->keypoints = records;
  return KQ_STAGE_OK;
}

// Versions 1 to 3: a P x Q bit pattern per keypoint (stored as the kind-0 descriptor), the
// image size after the records; the descriptor kind mask stays 0.
uint32_t ReadOlderVersion(uint32_t version, const uint8_t* bytes, uint32_t length,
                          kq_vessa_keypoints* set, uint32_t drop_class_1) {
  if (length < 8) return kStageInvalid;
  if (bytes[4] != 7) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  const uint32_t n_stored = Be16(bytes + 6);
  // Version 1 stores no class counts, so its keypoints are all taken as class 3.
  uint32_t counts[3] = {0, 0, n_stored};
  uint32_t offset = 8;
  if (version >= 2) {
    if (length < 14) return kStageInvalid;
    counts[0] = Be16(bytes + 8);
    counts[1] = Be16(bytes + 10);
    counts[2] = Be16(bytes + 12);
    // The class counts drive the copy loop, while n_stored sizes the buffer and the length check;
    // a mismatch would let the loop run past both.
    if (counts[0] + counts[1] + counts[2] != n_stored) return kStageInvalid;
    offset = version == 3 ? kHeaderBytes : 14;
  }
  const uint32_t bits = uint32_t{bytes[2]} * bytes[3];
  // The pattern must fit the 16-byte descriptor it is copied into. A 5 x 5 pattern has 25 bits,
  // hence 4 bytes and a stride of 10.
  if (bits > 128) return kStageInvalid;
  const uint32_t pattern_bytes = (bits + 7) / 8;
  const uint32_t stride = 6 + pattern_bytes;
  if (uint64_t{length} < uint64_t{offset} + uint64_t{n_stored} * stride + 4) {
    return kStageInvalid;
  }
  const uint32_t total = n_stored - (drop_class_1 ? counts[0] : 0);
  if (total == 0) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  kq_vessa_keypoint* records = AllocateRecords(total);
  if (records == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  const uint8_t* p = bytes + offset;
  uint32_t n = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t i = 0; i < counts[c]; ++i, p += stride) {
      if (c == 0 && drop_class_1) continue;
      kq_vessa_keypoint* k = &records[n++];
      k->x = static_cast<uint16_t>(Be16(p));
      k->y = static_cast<uint16_t>(Be16(p + 2));
      k->orientation = p[4];
      k->strength = p[5];
      k->keypoint_class = static_cast<uint8_t>(c + 1);
      memcpy(k->descriptors[0], p + 6, pattern_bytes);
    }
  }
  // kq_vessa_write refuses a zero mask, so a set read from these versions cannot be written back.
  set->descriptor_mask = 0;
  // The loop has stepped over the dropped records too, so p now stands at the image size, the 4
  // bytes added in the length check.
  set->columns = static_cast<uint16_t>(Be16(p));
  set->rows = static_cast<uint16_t>(Be16(p + 2));
  set->class_counts[1] = drop_class_1 ? 0 : counts[0];
  set->class_counts[2] = counts[1];
  set->class_counts[3] = counts[2];
  // Versions 1 and 2 carry no projection histogram; theirs keeps the zeros set by kq_vessa_read.
  if (version == 3) memcpy(set->projection, bytes + 14, KQ_PROJECTION_BINS);
  set->count = n;
  set->keypoints = records;
  return KQ_STAGE_OK;
}

}  // namespace

void kq_vessa_keypoints_clear(kq_vessa_keypoints* set) {
  kq_free(set->keypoints);
  memset(set, 0, sizeof(*set));
}

// Works in two passes: the first counts and checks the records, the second fills a buffer of
// exactly that size. Both must skip the same records, those with a class outside 1 to 3. The
// outputs stay null and 0 on failure.
uint32_t kq_vessa_write(const kq_vessa_keypoints* set, uint8_t** out_bytes,
                        uint32_t* out_length) {
  *out_bytes = nullptr;
  *out_length = 0;
  const kq_descriptor_methods* tables[3];
  const uint32_t kinds = kq_descriptor_select(set->descriptor_mask, tables);
  if (set->descriptor_mask == 0 || kinds == 0) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  uint32_t counts[4] = {};
  for (uint32_t i = 0; i < set->count; ++i) {
    const kq_vessa_keypoint& k = set->keypoints[i];
    if (k.keypoint_class < 1 || k.keypoint_class > 3) continue;
    // One byte per coordinate: a keypoint at 256 or beyond would be stored wrapped.
    if (k.x > 255 || k.y > 255) return KQ_STAGE_UNSUPPORTED_RESOLUTION;
    ++counts[k.keypoint_class];
  }
  if (counts[1] > 0xFFFF || counts[2] > 0xFFFF || counts[3] > 0xFFFF) {
    return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  }
  const uint32_t stride = 4 + KQ_DESCRIPTOR_BYTES * kinds;
  const uint32_t written = counts[1] + counts[2] + counts[3];
  const uint32_t length = kHeaderBytes + written * stride;
  uint8_t* bytes = static_cast<uint8_t*>(kq_malloc(length));
  if (bytes == nullptr) return KQ_STAGE_OUT_OF_MEMORY;
  PutBe16(bytes, 4);
  PutBe16(bytes + 2, set->descriptor_mask);
  PutBe16(bytes + 4, set->columns);
  PutBe16(bytes + 6, set->rows);
  PutBe16(bytes + 8, counts[1]);
  PutBe16(bytes + 10, counts[2]);
  PutBe16(bytes + 12, counts[3]);
  memcpy(bytes + 14, set->projection, KQ_PROJECTION_BINS);
  uint8_t* p = bytes + kHeaderBytes;
  // One sweep per class groups the output whatever the order of the set.
  for (uint32_t c = 1; c <= 3; ++c) {
    for (uint32_t i = 0; i < set->count; ++i) {
      const kq_vessa_keypoint& k = set->keypoints[i];
      if (k.keypoint_class != c) continue;
      p[0] = static_cast<uint8_t>(k.x);
      p[1] = static_cast<uint8_t>(k.y);
      p[2] = k.orientation;
      p[3] = k.strength;
      for (uint32_t t = 0; t < kinds; ++t) tables[t]->get(&k, p + 4 + 16 * t);
      p += stride;
    }
  }
  *out_bytes = bytes;
  *out_length = length;
  return KQ_STAGE_OK;
}

uint32_t kq_vessa_read(const uint8_t* bytes, uint32_t length, kq_vessa_keypoints* set,
                       uint32_t drop_class_1, uint32_t maximum_count) {
  // This overwrites the record pointer without freeing it, so a set that still owns records must
  // go through kq_vessa_keypoints_clear first.
  memset(set, 0, sizeof(*set));
  if (bytes == nullptr || length == 0) return KQ_STAGE_IMAGE_TOO_SMALL;
  if (length < 2) return kStageInvalid;
  const uint32_t version = Be16(bytes);
  uint32_t status;
  if (version == 4) {
    status = ReadVersion4(bytes, length, set, drop_class_1);
  } else if (version >= 1 && version <= 3) {
    status = ReadOlderVersion(version, bytes, length, set, drop_class_1);
  } else {
    return KQ_STAGE_UNSUPPORTED_RESOLUTION;
  }
  if (status != KQ_STAGE_OK) return status;
  // With 100 keypoints and a maximum of 75, the 25 weakest end up behind the new count; they stay
  // allocated until the set is cleared. The second sort restores the class grouping that the sort
  // by strength broke, and the class counts must be redone because they still describe all 100.
  if (maximum_count > 0 && maximum_count < set->count) {
    kq_shell_sort(set->keypoints, set->count, sizeof(kq_vessa_keypoint), StrongestFirst);
    set->count = maximum_count;
    kq_shell_sort(set->keypoints, set->count, sizeof(kq_vessa_keypoint), ByClass);
    RecountClasses(set);
  }
  return KQ_STAGE_OK;
}
