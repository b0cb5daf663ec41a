// The in-memory minutiae record: what the extraction pipeline fills and the record writers
// and readers of the FMR family exchange. Plain data; the owner decides the thread.
#ifndef FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_RECORD_H_
#define FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_RECORD_H_

#include <cstdint>

constexpr uint32_t KQ_MAX_MINUTIAE = 255;

enum : uint8_t {
  KQ_MINUTIA_ENDING = 1,
  KQ_MINUTIA_BIFURCATION = 2,
};

struct kq_minutia {
  int16_t y;            // row, pixels
  int16_t x;            // column, pixels
  uint8_t angle;        // 1/256 turn, mathematically with y up
  uint8_t type;         // KQ_MINUTIA_ENDING, KQ_MINUTIA_BIFURCATION (2 bits in records)
  uint8_t quality;      // 0..100
  uint8_t period_code;  // ridge period in 500 dpi pixels minus 5 (readers set 5)
};

struct kq_minutiae_record {
  // The extraction driver's pair of words: not read or written by the record formats.
  uint32_t maximum_count;
  uint32_t order_code;
  kq_minutia minutiae[KQ_MAX_MINUTIAE];
  uint8_t count;
  uint16_t image_height;
  uint16_t image_width;
  uint16_t resolution;  // pixels per centimetre, 197 at 500 dpi
  uint32_t product_id;
  uint8_t finger_position;
  uint8_t impression_type;  // low 4 bits
  uint8_t finger_quality;
};

#endif  // FINGERPRINT_MATCHER_EXTRACT_MINUTIAE_RECORD_H_
