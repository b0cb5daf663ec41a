// Images and quality results. Every fingerprint image in the matcher is a kq_image: 8-bit
// grey pixels, row-major without padding, rows (height) before columns (width), with a
// resolution per axis, either owning a private copy of its pixels or wrapping a caller's
// buffer. An image may carry a second plane and a quality result. Reference-counted and
// single-threaded like every object of the library.
#ifndef FINGERPRINT_MATCHER_CORE_IMAGE_H_
#define FINGERPRINT_MATCHER_CORE_IMAGE_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"

struct kq_quality {
  int32_t refcount;
  uint8_t quality;
  uint16_t area;  // finger area, square millimetres
  uint8_t condition;
  void (*destructor)(kq_quality* self);
};

enum : uint32_t { KQ_IMAGE_STATE_CONSUMABLE = 2 };

struct kq_image {
  int32_t refcount;
  uint8_t* pixels;
  uint16_t rows;
  uint16_t columns;
  uint16_t row_resolution;
  uint16_t column_resolution;
  uint8_t* second_plane;
  uint32_t user_word;
  kq_quality* quality;
  uint16_t marker;
  uint8_t pixels_on_loan;
  uint32_t buffer_size;
  uint32_t wrapped;
  uint32_t state;
  kq_release_fn release_callback;
  void* release_context;
  void (*destructor)(kq_image* self);
};

// Deallocator handed to kq_image_release_pixels.
typedef void (*kq_deallocator)(void* block);

kq_image* kq_image_create(uint16_t rows, uint16_t columns, uint16_t row_resolution,
                          uint16_t column_resolution, const uint8_t* pixels, uint32_t user_word);
kq_image* kq_image_wrap(uint16_t rows, uint16_t columns, uint16_t row_resolution,
                        uint16_t column_resolution, uint8_t* pixels, uint32_t user_word);
kq_image* kq_image_retain(kq_image* img);
void kq_image_delete(kq_image* img);

uint16_t kq_image_get_rows(const kq_image* img);
uint16_t kq_image_get_columns(const kq_image* img);
uint32_t kq_image_get_pixel_count(const kq_image* img);
uint16_t kq_image_get_row_resolution(const kq_image* img);
uint16_t kq_image_get_column_resolution(const kq_image* img);
uint32_t kq_image_get_user_word(const kq_image* img);
uint8_t* kq_image_get_data(const kq_image* img);
uint8_t* kq_image_get_second_plane(const kq_image* img);
uint32_t kq_image_is_own_copy(const kq_image* img);

kq_status kq_image_set_second_plane(kq_image* img, const uint8_t* data);
void kq_image_set_quality(kq_image* img, kq_quality* quality);
kq_quality* kq_image_get_quality(const kq_image* img);

// Resampled copies; they need the general resize of the resampling kernels and are
// defined with them.
kq_image* kq_image_resample(const kq_image* img, uint16_t new_rows, uint16_t new_columns);
kq_image* kq_image_resample_to_resolution(const kq_image* img, uint16_t row_resolution,
                                          uint16_t column_resolution);
kq_image* kq_image_resample_with_resolution(const kq_image* img, uint16_t new_rows,
                                            uint16_t new_columns, uint16_t row_resolution,
                                            uint16_t column_resolution);
kq_image* kq_image_clone(const kq_image* img);

void kq_image_mark_consumable(kq_image* img);
uint32_t kq_image_is_consumable(const kq_image* img);
// Gives up the pixel buffer of a consumable image held once; 1 when it did.
uint32_t kq_image_release_pixels(kq_image* img, kq_deallocator deallocator);

kq_quality* kq_quality_create(uint8_t quality, uint16_t area, uint8_t condition);
kq_quality* kq_quality_retain(kq_quality* q);
void kq_quality_delete(kq_quality* q);
kq_quality* kq_quality_copy(const kq_quality* q);
uint8_t kq_quality_get_quality(const kq_quality* q);
uint16_t kq_quality_get_area(const kq_quality* q);
uint8_t kq_quality_get_condition(const kq_quality* q);

#endif  // FINGERPRINT_MATCHER_CORE_IMAGE_H_
