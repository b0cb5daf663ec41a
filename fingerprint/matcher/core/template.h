// Templates and extraction contexts: the two smallest reference-counted objects of the
// matcher. A template is an opaque, typed byte blob (extracted features, a packed
// multi-template, a tagged container); a context is a small value holder handed to
// extractors. Every object of the library follows the same rules: creation hands one
// reference to the caller; retain and release accept null; the last release runs the
// destructor kept in the object. Single-threaded: the counts are plain integers.
#ifndef FINGERPRINT_MATCHER_CORE_TEMPLATE_H_
#define FINGERPRINT_MATCHER_CORE_TEMPLATE_H_

#include <cstdint>

#include "fingerprint/matcher/core/status.h"

struct kq_image;

// Template type codes that the library's own code tests.
enum : uint32_t {
  KQ_TYPE_PACKED_MULTITEMPLATE = 80,  // "KRVT" record
  KQ_TYPE_CONTAINER = 84,             // tagged template container
};

typedef void (*kq_release_fn)(void* context);

struct kq_template {
  int32_t refcount;
  uint8_t* data;
  uint32_t size;
  uint32_t type;
  kq_image* attached_image;
  uint8_t data_not_owned;   // 1: the destructor does not free data
  uint32_t borrowed_view;   // 1: readers may keep references into data
  kq_release_fn release_callback;
  void* release_context;
  void (*destructor)(kq_template* self);
};

// New template with a private copy of size bytes of data; null on allocation failure.
kq_template* kq_template_create(uint32_t type, const void* data, uint32_t size);
// New template over data in place; copy_required 0 lets readers keep references into it.
// release_callback(release_context) runs once when the template is destroyed.
kq_template* kq_template_wrap(uint32_t type, const void* data, uint32_t size,
                              uint32_t copy_required, kq_release_fn release_callback,
                              void* release_context);
kq_template* kq_template_retain(kq_template* t);
void kq_template_delete(kq_template* t);
// kq_template_delete with the release-callback signature.
void kq_template_release_callback(void* t);

const uint8_t* kq_template_get_data(const kq_template* t);
uint32_t kq_template_get_size(const kq_template* t);
uint32_t kq_template_get_type(const kq_template* t);
// The format identifier: types 5, 4, 6, 73, 74 map to 2, 1, 3, 67, 67; others are their own.
uint32_t kq_format_id_of_type(uint32_t type);
uint32_t kq_template_get_format_id(const kq_template* t);
// New template with t's type and bytes and t's image attached; null on failure.
kq_template* kq_template_copy(const kq_template* t);
void kq_template_set_image(kq_template* t, kq_image* image);
kq_image* kq_template_get_image(const kq_template* t);
// 1 unless t is a borrowed view whose bytes readers may point into.
uint32_t kq_template_copy_required(const kq_template* t);

struct kq_context {
  int32_t refcount;
  uint32_t value;  // extractors read the low 8 bits
  kq_context* parent;
  uint32_t reserved;
  void (*destructor)(kq_context* self);  // null for static instances
};

kq_context* kq_context_create(uint32_t value, kq_context* parent);
kq_context* kq_context_retain(kq_context* ctx);
void kq_context_release(kq_context* ctx);
uint32_t kq_context_get_value(const kq_context* ctx);
// The process-wide default extraction context (a static instance).
kq_context* kq_context_default(void);

#endif  // FINGERPRINT_MATCHER_CORE_TEMPLATE_H_
