// Ordering of a minutiae list: the stable insertion sort by a comparison, and the order
// codes of the extraction (low nibble key 1..5: column, row, direction, distance to a
// reference point, quality; high nibble 0x00 ascending, 0x10 descending). At most 255
// entries; no memory is used. Stateless; call from the library's command thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_ORDER_H_
#define FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_ORDER_H_

#include <cstdint>

#include "fingerprint/matcher/extract/minutiae_record.h"

// 1 when a comes strictly before b in ascending order.
typedef uint32_t (*kq_minutia_compare_fn)(const kq_minutia* a, const kq_minutia* b,
                                          const void* context);

// Stable sort of the record's count entries; ascending 1, descending 0.
void kq_minutiae_sort(kq_minutiae_record* list, uint8_t ascending,
                      kq_minutia_compare_fn compare, const void* context);
// Sorts by the order code; other codes leave the list unchanged.
void kq_minutiae_order(kq_minutiae_record* list, uint8_t order_code, int32_t reference_row,
                       int32_t reference_column);

#endif  // FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_ORDER_H_
