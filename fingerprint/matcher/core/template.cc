/*
 * Creates, shares and destroys templates and contexts through plain reference counts, each object
 * carrying the destructor that its last release calls. A template either owns a private copy of
 * its bytes or points at the caller's, and data_not_owned tells the destructor which it is. Images
 * and parent contexts are held by reference and dropped with their holder. The two static contexts
 * have no destructor; retain and release test for that, so their counts stay untouched.
 */
#include "fingerprint/matcher/core/template.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/image.h"

namespace {

struct FormatPair {
  uint32_t type;
  uint32_t format;
};

const FormatPair kFormatPairs[] = {{5, 2}, {4, 1}, {6, 3}, {73, 67}, {74, 67}};

// For a wrapped template the callback is the one place where the bytes can be given back, since
// kq_free is skipped when data_not_owned is 1.
void DestroyTemplate(kq_template* t) {
  if (t->release_callback != nullptr) t->release_callback(t->release_context);
  if (t->data_not_owned == 0) kq_free(t->data);
  kq_image_delete(t->attached_image);
  kq_free(t);
}

void DestroyContext(kq_context* ctx);

// The two static, all-zero contexts: the default extraction option and the stand-in
// parent released on destruction of a context without one.
kq_context g_default_context = {0, 0, nullptr, 0, nullptr};
kq_context g_default_parent = {0, 0, nullptr, 0, nullptr};

void DestroyContext(kq_context* ctx) {
  kq_context_release(ctx->parent != nullptr ? ctx->parent : &g_default_parent);
  kq_free(ctx);
}

}  // namespace

kq_template* kq_template_create(uint32_t type, const void* data, uint32_t size) {
  kq_template* t = static_cast<kq_template*>(kq_calloc(1, sizeof(kq_template)));
  uint8_t* bytes = static_cast<uint8_t*>(kq_malloc(size));
  // Both allocations are made before one joint check, which frees whichever succeeded, so a
  // failure leaks nothing.
  if (kq_check_allocations(t, bytes, nullptr, nullptr, nullptr, nullptr, nullptr, 2) != 0) {
    return nullptr;
  }
  // With size 0 data is never read and may be null.
  if (size != 0) std::memcpy(bytes, data, size);
  t->refcount = 1;
  t->data = bytes;
  t->size = size;
  t->type = type;
  t->destructor = DestroyTemplate;
  return t;
}

// On allocation failure the callback is not run, so the caller still has to release the data
// itself.
kq_template* kq_template_wrap(uint32_t type, const void* data, uint32_t size,
                              uint32_t copy_required, kq_release_fn release_callback,
                              void* release_context) {
  kq_template* t = static_cast<kq_template*>(kq_calloc(1, sizeof(kq_template)));
  if (t == nullptr) return nullptr;
  t->refcount = 1;
  t->data = static_cast<uint8_t*>(const_cast<void*>(data));
  t->size = size;
  t->type = type;
  t->data_not_owned = 1;
  t->borrowed_view = copy_required == 0 ? 1 : 0;
  t->release_callback = release_callback;
  t->release_context = release_context;
  t->destructor = DestroyTemplate;
  return t;
}

kq_template* kq_template_retain(kq_template* t) {
  if (t != nullptr) t->refcount += 1;
  return t;
}

void kq_template_delete(kq_template* t) {
  if (t == nullptr) return;
  if (--t->refcount == 0) t->destructor(t);
}

void kq_template_release_callback(void* t) { kq_template_delete(static_cast<kq_template*>(t)); }

const uint8_t* kq_template_get_data(const kq_template* t) { return t != nullptr ? t->data : nullptr; }
uint32_t kq_template_get_size(const kq_template* t) { return t != nullptr ? t->size : 0; }
uint32_t kq_template_get_type(const kq_template* t) { return t != nullptr ? t->type : 0; }

uint32_t kq_format_id_of_type(uint32_t type) {
  for (const FormatPair& pair : kFormatPairs) {
    if (pair.type == type) return pair.format;
  }
  return type;
}

uint32_t kq_template_get_format_id(const kq_template* t) {
  return t != nullptr ? kq_format_id_of_type(t->type) : 0;
}

// The bytes are duplicated even when t is a wrapped view, so the copy can outlive the original
// buffer; the image is shared by reference.
kq_template* kq_template_copy(const kq_template* t) {
  if (t == nullptr) return nullptr;
  kq_template* copy = kq_template_create(t->type, t->data, t->size);
  if (copy != nullptr) kq_template_set_image(copy, t->attached_image);
  return copy;
}

// Retains the new image before dropping the old one; setting the image already attached changes no
// count.
void kq_template_set_image(kq_template* t, kq_image* image) {
  if (t == nullptr || t->attached_image == image) return;
  kq_image* old = t->attached_image;
  t->attached_image = kq_image_retain(image);
  kq_image_delete(old);
}

kq_image* kq_template_get_image(const kq_template* t) {
  return t != nullptr ? t->attached_image : nullptr;
}

uint32_t kq_template_copy_required(const kq_template* t) {
  return t != nullptr && t->borrowed_view == 1 ? 0 : 1;
}

kq_context* kq_context_create(uint32_t value, kq_context* parent) {
  kq_context* ctx = static_cast<kq_context*>(kq_calloc(1, sizeof(kq_context)));
  if (ctx == nullptr) return nullptr;
  ctx->refcount = 1;
  ctx->value = value;
  // Reached only once the allocation has succeeded, so a failed creation leaves the parent's count
  // alone.
  ctx->parent = kq_context_retain(parent);
  ctx->destructor = DestroyContext;
  return ctx;
}

kq_context* kq_context_retain(kq_context* ctx) {
  if (ctx != nullptr && ctx->destructor != nullptr) ctx->refcount += 1;
  return ctx;
}

void kq_context_release(kq_context* ctx) {
  if (ctx == nullptr || ctx->destructor == nullptr) return;
  if (--ctx->refcount == 0) ctx->destructor(ctx);
}

uint32_t kq_context_get_value(const kq_context* ctx) { return ctx != nullptr ? ctx->value : 0; }

kq_context* kq_context_default(void) { return &g_default_context; }
