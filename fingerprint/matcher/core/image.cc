/*
 * Creates, shares and frees reference-counted images and their quality results. An image either
 * owns copies of its planes or borrows the caller's buffers, and that choice, made at creation,
 * decides how planes are attached, freed and given up. Each record starts with a count of one and
 * carries a destructor that runs when the last reference is deleted. Pixels can leave before that,
 * but only once the image is marked consumable and while a single reference remains.
 */
#include "fingerprint/matcher/core/image.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"

namespace {

// On a loan neither plane is freed here, since both pointers belong to the caller; the release
// callback is what tells the lender. The quality result only loses this image's reference and
// lives on if others hold one.
void DestroyImage(kq_image* img) {
  if (img->release_callback != nullptr) img->release_callback(img->release_context);
  if (img->pixels_on_loan == 0) {
    kq_free(img->pixels);
    kq_free(img->second_plane);
  }
  kq_quality_delete(img->quality);
  kq_free(img);
}

void DestroyQuality(kq_quality* q) { kq_free(q); }

// Zeroed memory gives the remaining fields their start values: no planes, no quality, no callback,
// not on loan and not consumable.
kq_image* NewImageRecord(uint16_t rows, uint16_t columns, uint16_t row_resolution,
                         uint16_t column_resolution, uint32_t user_word) {
  kq_image* img = static_cast<kq_image*>(kq_calloc(1, sizeof(kq_image)));
  if (img == nullptr) return nullptr;
  img->refcount = 1;
  img->rows = rows;
  img->columns = columns;
  img->row_resolution = row_resolution;
  img->column_resolution = column_resolution;
  img->user_word = user_word;
  img->marker = 0xFFFF;
  // The cast keeps the product unsigned: 65535 * 65535 = 4294836225 fits in uint32_t but would
  // overflow the int that two uint16_t operands are promoted to.
  img->buffer_size = static_cast<uint32_t>(rows) * columns;
  img->destructor = DestroyImage;
  return img;
}

}  // namespace

kq_image* kq_image_create(uint16_t rows, uint16_t columns, uint16_t row_resolution,
                          uint16_t column_resolution, const uint8_t* pixels, uint32_t user_word) {
  kq_image* img = NewImageRecord(rows, columns, row_resolution, column_resolution, user_word);
  uint32_t count = static_cast<uint32_t>(rows) * columns;
  uint8_t* copy = static_cast<uint8_t*>(kq_malloc(count));
  // Freeing the record as a plain block is enough on failure, because it holds no pixels or
  // quality yet.
  if (kq_check_allocations(img, copy, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) {
    return nullptr;
  }
  if (pixels != nullptr) {
    std::memcpy(copy, pixels, count);
  } else {
    std::memset(copy, 0xFF, count);
  }
  img->pixels = copy;
  return img;
}

kq_image* kq_image_wrap(uint16_t rows, uint16_t columns, uint16_t row_resolution,
                        uint16_t column_resolution, uint8_t* pixels, uint32_t user_word) {
  kq_image* img = NewImageRecord(rows, columns, row_resolution, column_resolution, user_word);
  if (img == nullptr) return nullptr;
  img->pixels = pixels;
  // Both marks are needed: pixels_on_loan keeps the destructor off the planes, and wrapped makes
  // kq_image_set_second_plane store the pointer instead of a copy.
  img->pixels_on_loan = 1;
  img->wrapped = 1;
  return img;
}

kq_image* kq_image_retain(kq_image* img) {
  if (img != nullptr) img->refcount += 1;
  return img;
}

void kq_image_delete(kq_image* img) {
  if (img == nullptr) return;
  if (--img->refcount == 0) img->destructor(img);
}

uint16_t kq_image_get_rows(const kq_image* img) { return img->rows; }
uint16_t kq_image_get_columns(const kq_image* img) { return img->columns; }
uint32_t kq_image_get_pixel_count(const kq_image* img) {
  return static_cast<uint32_t>(img->rows) * img->columns;
}
uint16_t kq_image_get_row_resolution(const kq_image* img) { return img->row_resolution; }
uint16_t kq_image_get_column_resolution(const kq_image* img) { return img->column_resolution; }
uint32_t kq_image_get_user_word(const kq_image* img) { return img->user_word; }
uint8_t* kq_image_get_data(const kq_image* img) { return img->pixels; }
uint8_t* kq_image_get_second_plane(const kq_image* img) { return img->second_plane; }
uint32_t kq_image_is_own_copy(const kq_image* img) { return img->wrapped == 0 ? 1 : 0; }

// An owning image copies rows * columns bytes from data, or fills the plane with 0xFF when data is
// null. A wrapping image keeps the pointer itself, so that buffer must stay valid while the image
// uses it.
kq_status kq_image_set_second_plane(kq_image* img, const uint8_t* data) {
  if (img == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (img->wrapped != 0) {
    img->second_plane = const_cast<uint8_t*>(data);
    return KQ_STATUS_OK;
  }
  uint32_t count = kq_image_get_pixel_count(img);
  uint8_t* plane = static_cast<uint8_t*>(kq_malloc(count));
  // The old plane is still attached at this point, so running out of memory leaves the image as it
  // was.
  if (plane == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_free(img->second_plane);
  if (data != nullptr) {
    std::memcpy(plane, data, count);
  } else {
    std::memset(plane, 0xFF, count);
  }
  img->second_plane = plane;
  return KQ_STATUS_OK;
}

void kq_image_set_quality(kq_image* img, kq_quality* quality) {
  if (img == nullptr) return;
  kq_quality* old = img->quality;
  // Retaining before dropping the old result matters when both are the same object: a count of 1
  // goes to 2 and back to 1, where the other order would destroy it first.
  img->quality = kq_quality_retain(quality);
  kq_quality_delete(old);
}

kq_quality* kq_image_get_quality(const kq_image* img) {
  return img != nullptr ? img->quality : nullptr;
}

// The clone owns its planes even when the source wraps a buffer. The consumable state and the
// release callback are not carried over.
kq_image* kq_image_clone(const kq_image* img) {
  if (img == nullptr) return nullptr;
  kq_image* clone = kq_image_create(img->rows, img->columns, img->row_resolution,
                                    img->column_resolution, img->pixels, img->user_word);
  if (clone == nullptr) return nullptr;
  clone->marker = img->marker;
  if (img->second_plane != nullptr &&
      kq_image_set_second_plane(clone, img->second_plane) != KQ_STATUS_OK) {
    kq_image_delete(clone);
    return nullptr;
  }
  if (img->quality != nullptr) {
    kq_quality* copy = kq_quality_copy(img->quality);
    if (copy == nullptr) {
      kq_image_delete(clone);
      return nullptr;
    }
    kq_image_set_quality(clone, copy);
    // The clone holds its own reference by now, so dropping the one from creation leaves a count
    // of 1.
    kq_quality_delete(copy);
  }
  return clone;
}

void kq_image_mark_consumable(kq_image* img) {
  if (img != nullptr) img->state = KQ_IMAGE_STATE_CONSUMABLE;
}

uint32_t kq_image_is_consumable(const kq_image* img) {
  return img != nullptr && img->state == KQ_IMAGE_STATE_CONSUMABLE ? 1 : 0;
}

// With a null deallocator the memory is released at once. Otherwise nothing is freed here: the
// caller takes over the block and must have fetched its pointer beforehand, because pixels becomes
// null. That null also makes a second call return 0.
uint32_t kq_image_release_pixels(kq_image* img, kq_deallocator deallocator) {
  if (img == nullptr || img->refcount != 1 || img->state != KQ_IMAGE_STATE_CONSUMABLE ||
      img->pixels == nullptr) {
    return 0;
  }
  bool owned = img->pixels_on_loan == 0;
  if (deallocator == nullptr) {
    if (owned) {
      kq_free(img->pixels);
    } else if (img->release_callback != nullptr) {
      kq_release_fn callback = img->release_callback;
      // Cleared first so that DestroyImage cannot run the callback again.
      img->release_callback = nullptr;
      callback(img->release_context);
    } else {
      return 0;
    }
    img->pixels = nullptr;
    return 1;
  }
  if (owned) {
    // The library's heap is kq_malloc/kq_free (alloc.h): its blocks cannot go to free().
    if (deallocator != kq_free) return 0;
  } else {
    // A loan can be handed over only when its callback amounts to this deallocator applied to the
    // pixel pointer; the caller's own call then takes the callback's place.
    if (img->release_callback != deallocator || img->release_context != img->pixels) return 0;
    img->release_callback = nullptr;
  }
  img->pixels = nullptr;
  return 1;
}

kq_quality* kq_quality_create(uint8_t quality, uint16_t area, uint8_t condition) {
  kq_quality* q = static_cast<kq_quality*>(kq_calloc(1, sizeof(kq_quality)));
  if (q == nullptr) return nullptr;
  q->refcount = 1;
  q->quality = quality;
  q->area = area;
  q->condition = condition;
  q->destructor = DestroyQuality;
  return q;
}

kq_quality* kq_quality_retain(kq_quality* q) {
  if (q != nullptr) q->refcount += 1;
  return q;
}

void kq_quality_delete(kq_quality* q) {
  if (q == nullptr) return;
  if (--q->refcount == 0) q->destructor(q);
}

kq_quality* kq_quality_copy(const kq_quality* q) {
  if (q == nullptr) return nullptr;
  return kq_quality_create(q->quality, q->area, q->condition);
}

uint8_t kq_quality_get_quality(const kq_quality* q) { return q->quality; }
uint16_t kq_quality_get_area(const kq_quality* q) { return q->area; }
uint8_t kq_quality_get_condition(const kq_quality* q) { return q->condition; }
