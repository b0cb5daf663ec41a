// The minutiae extraction driver: the one entry below the minutiae extractors. It checks
// the extraction arguments, prepares a minutiae set with the requested options, runs the
// feature-extraction pipeline on an 8-bit image and writes the result as an ISO or ANSI
// minutiae record, a compact card or a composite template, or hands out the set itself.
// Also the query of the image size a template records. Single-threaded like the library.
#ifndef FINGERPRINT_MATCHER_EXTRACT_EXTRACTION_DRIVER_H_
#define FINGERPRINT_MATCHER_EXTRACT_EXTRACTION_DRIVER_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"

// Option flags of kq_extract_minutiae (stored as the set's option word).
enum : uint16_t {
  KQ_EXTRACT_CORES = 0x0002,
  KQ_EXTRACT_DELTAS = 0x0004,
  KQ_EXTRACT_QUALITY_GRID = 0x0008,
  KQ_EXTRACT_ORIENTATION_MAP = 0x0010,
  KQ_EXTRACT_FREQUENCY_MAP = 0x0020,
  KQ_EXTRACT_CARD_QUALITY = 0x0040,
  KQ_EXTRACT_FINE_MAPS = 0x0080,
  KQ_EXTRACT_RIDGE_IMAGE = 0x0100,
  KQ_EXTRACT_IMAGE_RECORD = 0x0200,
  KQ_EXTRACT_SECOND_WRITER = 0x0400,  // ISO 2011 instead of 2005, ANSI 030 instead of 2004
  KQ_EXTRACT_REDUCED = 0x0800,
  KQ_EXTRACT_HALF = 0x1000,
  KQ_EXTRACT_OWN_PIXELS = 0x2000,
  KQ_EXTRACT_TRACE_SUMMARY = 0x4000,
  KQ_EXTRACT_TRACE_FEATURES = 0x8000,
};

// Output types of kq_extract_minutiae.
enum : uint8_t {
  KQ_EXTRACT_OUTPUT_ISO = 1,
  KQ_EXTRACT_OUTPUT_CARD = 2,
  KQ_EXTRACT_OUTPUT_ANSI = 3,
  KQ_EXTRACT_OUTPUT_COMPOSITE = 4,
  KQ_EXTRACT_OUTPUT_SET = 8,
};

// The size reported for output type 8 (the minutiae set handed out).
constexpr uint32_t KQ_EXTRACT_SET_SIZE = 2724;
// The capture-product identifier written into the extracted records: the library maker's
// registered vendor identifier and a product type of its own.
constexpr uint32_t KQ_EXTRACT_CAPTURE_PRODUCT = 0x0B1A0001;

// Extracts minutiae from height x width pixels. finger_position 0..10; impression_type
// 0, 1, 2, 3, 8 or 29; reserved is not read; the result keeps at most maximum minutiae in
// order_code's order (low nibble 1..5 the key, high nibble 0x00 ascending, 0x10
// descending) and needs at least minimum. Output types: 1 ISO record, 2 compact card (a
// composite when the orientation and frequency map flags are both set), 3 ANSI record, 4
// composite of card and maps, 8 the kq_extract_context itself (size 2724; release it with
// kq_extract_context_release); others give no output. Other outputs are released with
// kq_extract_free. Under KQ_EXTRACT_OWN_PIXELS the pixels (from kq_malloc) belong to the
// call and are released exactly once on every path.
// Returns an internal stage code: 0; 5 for the built-in test pattern; 9 out of memory; 14
// invalid argument; 24 fewer than minimum minutiae; or a status of the pipeline or a
// writer. On every non-zero status *out is null and *out_size 0.
uint32_t kq_extract_minutiae(uint8_t* pixels, uint16_t height, uint16_t width,
                             uint8_t finger_position, uint8_t impression_type, uint32_t reserved,
                             uint8_t minimum, uint8_t maximum, uint8_t order_code, uint16_t flags,
                             uint8_t output_type, uint8_t** out, uint32_t* out_size);

// Releases an output of kq_extract_minutiae (not of type 8); null accepted. Returns 0.
uint32_t kq_extract_free(uint8_t* output);

// The image size recorded in a composite template (or in the format-67 part of a tagged
// container): first and second dimension and the extra byte of its image size record.
// The outputs start as 192, 192 and 0. Returns 0; the status of finding the part or of
// splitting the composite; 5 with zero outputs when the image size record is missing,
// shorter than 5 bytes or not of version 1.
kq_status kq_template_get_image_size(const kq_template* t, uint16_t* out_first,
                                     uint16_t* out_second, uint8_t* out_extra);

#endif  // FINGERPRINT_MATCHER_EXTRACT_EXTRACTION_DRIVER_H_
