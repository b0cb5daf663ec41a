// Contract of the ridge tracer (whole-ridge features of the extraction pipeline): follows
// the lines of a skeleton from their ends and clean bifurcations and leaves a four-byte
// curvature summary (option flag 0x4000) and up to 57 lists of directional samples (flag
// 0x8000) in the minutiae set. The pipeline calls it on the ridge skeleton (margin 0, slot
// offset 0) and, with flag 0x8000, on the valley skeleton (margin 4, slot offset 28).
// Single-threaded, like the whole library.
#ifndef FINGERPRINT_MATCHER_EXTRACT_RIDGE_TRACING_H_
#define FINGERPRINT_MATCHER_EXTRACT_RIDGE_TRACING_H_

#include <cstdint>

#include "fingerprint/matcher/extract/minutiae_set.h"

// What the pipeline records for the tracer.
struct kq_trace_descriptor {
  uint32_t rows;           // working rows R
  uint32_t columns;        // working columns C
  uint32_t resolution;     // 197
  uint32_t input_rows;
  uint32_t input_columns;
  uint8_t quality;
  uint32_t area;
};

// Flags read from the set's option word.
constexpr uint32_t KQ_TRACE_HALF_SCALE = 0x1000;
constexpr uint32_t KQ_TRACE_WANT_SUMMARY = 0x4000;
constexpr uint32_t KQ_TRACE_WANT_FEATURES = 0x8000;

// Class codes of the sample lists (a second skeleton adds 28 to the slot).
constexpr uint32_t KQ_TRACE_CLASS_COUNT = 28;

// Traces the skeleton (R x C bytes of the descriptor, 0 = on) and writes the summary (flag
// 0x4000) and the feature entries slot_offset + code (flag 0x8000) into the set. An entry the
// run writes replaces (and frees) what the slot held. 0, or 9 when a record cannot be
// reserved (partial lists released, entries stored before stay). The skeleton's used and
// rejected pixels are marked 255.
uint32_t kq_trace_ridges(const kq_trace_descriptor* descriptor, uint8_t* skeleton,
                         const uint8_t* mask, uint32_t b, uint32_t margin,
                         kq_extract_context* set, uint32_t slot_offset);

#endif  // FINGERPRINT_MATCHER_EXTRACT_RIDGE_TRACING_H_
