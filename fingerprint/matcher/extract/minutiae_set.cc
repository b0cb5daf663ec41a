#include "fingerprint/matcher/extract/minutiae_set.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"

namespace {

constexpr int32_t kCardRange = 492;

void ReleaseMap(kq_block_map* map) {
  kq_free(map->block_map);
  map->block_map = nullptr;
  kq_free(map->fine_map);
  map->fine_map = nullptr;
}

// Keeps the cells from row cy and column cx on; a crop past the map's own rows or columns
// leaves none of them (8-bit counts would wrap to a map larger than the buffer). The old map
// stays when the copy cannot be made (the shift of the minutiae is done all the same).
void CropMap(kq_block_map* map, uint32_t cx, uint32_t cy) {
  if (map->rows == 0 || map->block_map == nullptr) return;
  const uint32_t rows = map->rows > cy ? map->rows - cy : 0;
  const uint32_t columns = map->columns > cx ? map->columns - cx : 0;
  auto* cropped = static_cast<uint8_t*>(kq_malloc(rows * columns));
  if (cropped == nullptr) return;
  for (uint32_t r = 0; r < rows; ++r) {
    std::memcpy(cropped + r * columns, map->block_map + (r + cy) * map->columns + cx, columns);
  }
  kq_free(map->block_map);
  map->block_map = cropped;
  map->rows = static_cast<uint8_t>(rows);
  map->columns = static_cast<uint8_t>(columns);
}

// A point that the shift would put at a negative coordinate is kept at 0 and marked invalid:
// the records hold positions as unsigned fields, so a negative one would be written as a
// far-away position.
void ShiftPoints(kq_point_list* list, int32_t sx, int32_t sy) {
  for (uint32_t i = 0; i < list->count && i < KQ_POINT_LIST_CAPACITY; ++i) {
    kq_singular_point& p = list->entries[i];
    const int32_t column = static_cast<int32_t>(p.column) - sx;
    const int32_t row = static_cast<int32_t>(p.row) - sy;
    if (column < 0 || row < 0) p.valid = 0;
    p.column = static_cast<uint16_t>(column < 0 ? 0 : column);
    p.row = static_cast<uint16_t>(row < 0 ? 0 : row);
  }
}

}  // namespace

kq_extract_context* kq_extract_context_create(void) {
  return static_cast<kq_extract_context*>(kq_calloc(1, sizeof(kq_extract_context)));
}

void kq_extract_context_release(kq_extract_context* set) {
  if (set == nullptr) return;
  kq_free(set->zonal_quality.cells);
  set->zonal_quality.cells = nullptr;
  ReleaseMap(&set->orientation_map);
  ReleaseMap(&set->frequency_map);
  kq_free(set->ridge_image.pixels);
  set->ridge_image.pixels = nullptr;
  // Entries the extraction driver has not taken yet.
  for (kq_trace_feature& entry : set->trace_features) {
    kq_free(entry.bytes);
    entry = kq_trace_feature{0, nullptr};
  }
  kq_free(set);
}

void kq_extract_fit_card_range(kq_extract_context* set) {
  kq_minutiae_record& r = set->record;
  if (r.count == 0) return;
  if (r.image_height <= kCardRange && r.image_width <= kCardRange) return;
  int32_t min_x = r.minutiae[0].x, max_x = min_x, min_y = r.minutiae[0].y, max_y = min_y;
  for (uint32_t i = 1; i < r.count; ++i) {
    const kq_minutia& m = r.minutiae[i];
    if (m.x < min_x) min_x = m.x;
    if (m.x > max_x) max_x = m.x;
    if (m.y < min_y) min_y = m.y;
    if (m.y > max_y) max_y = m.y;
  }
  if (max_x <= kCardRange && max_y <= kCardRange) return;
  if (max_x - min_x > kCardRange || max_y - min_y > kCardRange) return;
  const int32_t g = set->orientation_map.rows > 0 ? set->orientation_map.cell_size : 1;
  // A map without a cell size gives no shift step (and would divide by zero).
  if (g == 0) return;
  int32_t cx = (max_x - kCardRange) / g + 1, cy = (max_y - kCardRange) / g + 1;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  const int32_t sx = static_cast<int16_t>(g * cx), sy = static_cast<int16_t>(g * cy);
  // Minutiae the shift would put at a negative coordinate are dropped: the record formats
  // and the card form store unsigned positions, where a negative one becomes a wrong one.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r.count; ++i) {
    const int32_t x = r.minutiae[i].x - sx, y = r.minutiae[i].y - sy;
    if (x < 0 || y < 0) continue;
    r.minutiae[kept] = r.minutiae[i];
    r.minutiae[kept].x = static_cast<int16_t>(x);
    r.minutiae[kept].y = static_cast<int16_t>(y);
    ++kept;
  }
  r.count = static_cast<uint8_t>(kept);
  ShiftPoints(&set->cores, sx, sy);
  ShiftPoints(&set->deltas, sx, sy);
  CropMap(&set->orientation_map, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
  CropMap(&set->frequency_map, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy));
  r.image_height = static_cast<uint16_t>(r.image_height - sy);
  r.image_width = static_cast<uint16_t>(r.image_width - sx);
}
