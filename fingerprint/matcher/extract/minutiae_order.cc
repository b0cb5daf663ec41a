/*
 * Sorts a minutiae list in place by one of five keys, picked by a code byte. The low nibble
 * indexes a table of comparison functions and the high nibble sets the direction; both choices go,
 * with the reference point as context, into one insertion sort. Only the distance comparison reads
 * that context.
 */
#include "fingerprint/matcher/extract/minutiae_order.h"

namespace {

struct Point {
  int64_t row;
  int64_t column;
};

uint32_t ByColumn(const kq_minutia* a, const kq_minutia* b, const void*) {
  return a->x < b->x || (a->x == b->x && a->y < b->y);
}
uint32_t ByRow(const kq_minutia* a, const kq_minutia* b, const void*) {
  return a->y < b->y || (a->y == b->y && a->x < b->x);
}
uint32_t ByDirection(const kq_minutia* a, const kq_minutia* b, const void*) {
  return a->angle < b->angle;
}
int64_t SquaredDistance(const kq_minutia* m, const Point* p) {
  const int64_t dr = m->y - p->row, dc = m->x - p->column;
  return dr * dr + dc * dc;
}
uint32_t ByDistance(const kq_minutia* a, const kq_minutia* b, const void* context) {
  const auto* p = static_cast<const Point*>(context);
  return SquaredDistance(a, p) < SquaredDistance(b, p);
}
uint32_t ByQuality(const kq_minutia* a, const kq_minutia* b, const void*) {
  return a->quality < b->quality;
}

}  // namespace

void kq_minutiae_sort(kq_minutiae_record* list, uint8_t ascending,
                      kq_minutia_compare_fn compare, const void* context) {
  const uint32_t count = list->count;
  for (uint32_t i = 1; i < count; ++i) {
    const kq_minutia moving = list->minutiae[i];
    uint32_t j = i;
    // Both directions test for strictly before, with the arguments swapped for descending, so
    // equal entries never pass each other and ties keep their input order. Negating the ascending
    // result instead would reverse them.
    while (j > 0 && (ascending ? compare(&moving, &list->minutiae[j - 1], context)
                               : compare(&list->minutiae[j - 1], &moving, context))) {
      list->minutiae[j] = list->minutiae[j - 1];
      --j;
    }
    list->minutiae[j] = moving;
  }
}

void kq_minutiae_order(kq_minutiae_record* list, uint8_t order_code, int32_t reference_row,
                       int32_t reference_column) {
  const uint32_t direction = order_code & 0xF0;
  if (direction != 0x00 && direction != 0x10) return;
  const kq_minutia_compare_fn keys[5] = {ByColumn, ByRow, ByDirection, ByDistance, ByQuality};
  // Code 0x15 gives direction 0x10 and key 5, so ByQuality sorts from high to low.
  const uint32_t key = order_code & 0x0F;
  if (key < 1 || key > 5) return;
  const Point reference = {reference_row, reference_column};
  kq_minutiae_sort(list, direction == 0x00 ? 1 : 0, keys[key - 1], &reference);
}
