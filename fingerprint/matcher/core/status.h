// Status codes of the matcher: every public operation returns one of these as an unsigned
// 32-bit value. The image, extraction and matching stages report internal stage codes
// instead, which kq_status_from_internal translates before they leave the library.
#ifndef FINGERPRINT_MATCHER_CORE_STATUS_H_
#define FINGERPRINT_MATCHER_CORE_STATUS_H_

#include <cstdint>

typedef uint32_t kq_status;

enum : uint32_t {
  KQ_STATUS_OK = 0,
  KQ_STATUS_NOT_SUPPORTED = 1,     // wrong kind of object, bad resolution, full list, a
                                   // template limit beyond what a score model was trained for
  KQ_STATUS_INVALID_ARGUMENT = 2,  // missing pointer or count, reserved or duplicate id
  KQ_STATUS_INVALID_DATA = 3,      // stored bytes that fail a check
  KQ_STATUS_STAGE_WORKSPACE = 4,   // a stage's workspace was too small
  KQ_STATUS_STAGE_ENCODING = 5,    // a stage met malformed encoded data
  KQ_STATUS_NOT_FOUND = 6,         // no entry with that id or tag
  KQ_STATUS_STAGE_ARGUMENT = 7,    // a stage refused its arguments
  KQ_STATUS_STAGE_OVERFLOW = 8,    // a stage ran past one of its limits
  KQ_STATUS_OUT_OF_MEMORY = 9,
  KQ_STATUS_STAGE_RESOLUTION = 13,  // a stage does not support the resolution
  KQ_STATUS_STAGE_RANGE = 14,       // a stage's value lies outside its supported bands
  KQ_STATUS_FAILED = 17,            // no result could be produced
  KQ_STATUS_NO_MODEL = 18,          // a score rule found no scoring model
  KQ_STATUS_LIMIT_REACHED = 19,     // a multi-template is empty or over its size limit
};

// Internal stage codes that the library's own stages produce.
enum : uint32_t {
  KQ_STAGE_OK = 0,
  KQ_STAGE_WORKSPACE_TOO_SMALL = 1,
  KQ_STAGE_MALFORMED = 5,
  KQ_STAGE_BAD_ARGUMENT = 7,
  KQ_STAGE_OUT_OF_MEMORY = 9,
  KQ_STAGE_UNSUPPORTED_RESOLUTION = 13,
  KQ_STAGE_IMAGE_TOO_SMALL = 14,
};

// Translates an internal stage code (0 to 32; larger codes give 17) into a status.
kq_status kq_status_from_internal(uint32_t code);

// Checks a group of fresh allocations of which the first n (0 to 7) are required: 0 when
// all required ones are non-null; otherwise frees every non-null one of the seven with
// kq_free and returns 9.
kq_status kq_check_allocations(void* p0, void* p1, void* p2, void* p3, void* p4, void* p5,
                               void* p6, uint32_t n);

// Product identity: a constant ten-character code and the revision "R8H09".
const char* kq_get_product_number(void);
const char* kq_get_product_revision(void);

#endif  // FINGERPRINT_MATCHER_CORE_STATUS_H_
