/*
 * Keeps a doubly linked list of extractor records in append order and runs one record at a time
 * against an image. The caller carries a single template through the records by way of in_out: a
 * record either leaves it alone or replaces it with a merge of the old template and the newly
 * extracted one. Each record also stores the verifier pairs, flags and limits that other code
 * reads back through the accessors. Records should be appended before extraction starts, because a
 * record looks at its successors to decide whether the image's pixels must survive its own run.
 */
#include "fingerprint/matcher/core/extractor_chain.h"

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/templates/container.h"

namespace {

// The search starts at the successor, so the record's own extractor does not count, and the last
// record in a chain always gets false.
bool LaterRecordExtracts(const kq_extractor_record* record) {
  for (const kq_extractor_record* r = record->next; r != nullptr; r = r->next) {
    if (r->extractor != nullptr) return true;
  }
  return false;
}

}  // namespace

// On success in_out holds the template to pass to the next record. If the extractor fails, in_out
// is untouched and the caller still owns the earlier template; if the merge fails, in_out becomes
// null because the earlier template has already been deleted.
kq_status kq_extractor_record_extract(const kq_extractor_record* record, const kq_extractor_chain* chain,
                                      kq_properties* properties, kq_image* image, kq_context* context,
                                      kq_template** in_out) {
  (void)chain;
  if (image == nullptr) return KQ_STATUS_OK;
  kq_template* current = *in_out;
  // A record without an extractor can only reuse what earlier records produced, so it is an error
  // when it comes first and no template was passed in.
  if (record->extractor == nullptr) return current == nullptr ? KQ_STATUS_INVALID_ARGUMENT : KQ_STATUS_OK;
  if (current != nullptr && kq_template_has_format(current, record->template_type) != 0) return KQ_STATUS_OK;
  kq_image* working = image;
  bool held = false;
  // The list ends with a null entry; a null list and an empty one both mean that the extractor
  // gets the caller's image directly.
  if (record->preprocessors != nullptr && record->preprocessors[0] != nullptr) {
    // The loop deletes its input after every stage, so it starts from a separate image object and
    // not from the caller's.
    working = kq_image_wrap(image->rows, image->columns, image->row_resolution, image->column_resolution,
                            image->pixels, image->user_word);
    if (working == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    for (kq_preprocessor_list p = record->preprocessors; *p != nullptr; ++p) {
      kq_image* out = nullptr;
      kq_status status = (*p)->preprocess(properties, working, &out);
      // Deleted before the status is looked at, so a failing stage does not leak its input. With
      // two preprocessors, the wrapper and the first output are gone by the end and only the
      // second output reaches the extractor.
      kq_image_delete(working);
      working = out;
      if (status != KQ_STATUS_OK || working == nullptr) break;
    }
    if (working == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
    held = true;
  } else if (kq_image_is_consumable(image) != 0 && LaterRecordExtracts(record)) {
    // A later extractor still needs the pixels: the extra reference makes
    // kq_image_release_pixels refuse.
    kq_image_retain(image);
    held = true;
  }
  kq_template* made = nullptr;
  kq_status status = record->extractor->extract(properties, working, context, record->template_type, &made);
  if (status != KQ_STATUS_OK) {
    kq_template_delete(made);
    if (held) kq_image_delete(working);
    return status;
  }
  // For the first extracting record current is null, so the merge has only the new template to
  // work from. Both inputs are deleted afterwards, whatever the result.
  kq_template* merged = kq_template_merge(current, made);
  kq_template_delete(current);
  kq_template_delete(made);
  *in_out = merged;
  if (held) kq_image_delete(working);
  return merged != nullptr ? KQ_STATUS_OK : KQ_STATUS_FAILED;
}

kq_extractor_record* kq_extractor_record_create(const kq_extractor_ops* extractor, uint32_t template_type,
                                                uint32_t second_type, kq_preprocessor_list preprocessors,
                                                const kq_verifier_methods* verifier_a,
                                                const kq_verifier_methods* verifier_b,
                                                uint32_t parameter_1, uint32_t parameter_2) {
  // Zero fill leaves the links null, the flags clear and reject_far 0. The extractor, preprocessor
  // list and verifiers are kept as plain pointers, so they must outlive the record.
  kq_extractor_record* r = static_cast<kq_extractor_record*>(kq_calloc(1, sizeof(kq_extractor_record)));
  if (r == nullptr) return nullptr;
  r->extractor = extractor;
  r->template_type = template_type;
  r->second_type = second_type;
  r->preprocessors = preprocessors;
  r->verifier_a = verifier_a;
  r->verifier_b = verifier_b;
  r->parameter_1 = parameter_1;
  r->parameter_2 = parameter_2;
  r->template_limit = 255;
  // 255 marks the verify limits as not set; kq_extractor_record_get_verify_limits tests for it.
  r->min_templates = 255;
  return r;
}

// For a record that was never appended: it does not unlink, and kq_extractor_chain_destroy frees
// the appended ones.
void kq_extractor_record_destroy(kq_extractor_record* record) { kq_free(record); }
void kq_extractor_record_set_template_limit(kq_extractor_record* record, uint8_t limit) {
  if (record != nullptr) record->template_limit = limit;
}
uint8_t kq_extractor_record_get_template_limit(const kq_extractor_record* record) {
  return record != nullptr ? record->template_limit : 0;
}
uint32_t kq_extractor_record_get_template_type(const kq_extractor_record* record) { return record->template_type; }
kq_preprocessor_list kq_extractor_record_get_preprocessors(const kq_extractor_record* record) {
  return record->preprocessors;
}
const kq_verifier_methods* kq_extractor_record_get_verifier_a(const kq_extractor_record* record) {
  return record->verifier_a;
}
const kq_verifier_methods* kq_extractor_record_get_verifier_b(const kq_extractor_record* record) {
  return record->verifier_b;
}
uint32_t kq_extractor_record_get_parameter_1(const kq_extractor_record* record) { return record->parameter_1; }
uint32_t kq_extractor_record_get_parameter_2(const kq_extractor_record* record) { return record->parameter_2; }
const kq_extractor_ops* kq_extractor_record_get_extractor(const kq_extractor_record* record) {
  return record->extractor;
}
void kq_extractor_record_add_flags(kq_extractor_record* record, uint16_t bits) { record->flags |= bits; }
uint16_t kq_extractor_record_get_flags(const kq_extractor_record* record) { return record->flags; }
uint32_t kq_extractor_record_is_bit1_clear(const kq_extractor_record* record) {
  return (record->flags & 2) == 0 ? 1 : 0;
}
void kq_extractor_record_set_verify_limits(kq_extractor_record* record, uint32_t reject_far,
                                           uint8_t min_templates) {
  record->reject_far = reject_far;
  record->min_templates = min_templates;
}
// Returns 1 with the stored pair, or 0 when none is set. Limits of (5, 3) read back as 5 and 3,
// but (5, 255) counts as unset and reports reject_far as 0. Either output pointer may be null.
uint32_t kq_extractor_record_get_verify_limits(const kq_extractor_record* record,
                                               uint32_t* out_reject_far, uint8_t* out_min_templates) {
  if (record->min_templates == 255) {
    if (out_reject_far != nullptr) *out_reject_far = 0;
    if (out_min_templates != nullptr) *out_min_templates = 255;
    return 0;
  }
  if (out_reject_far != nullptr) *out_reject_far = record->reject_far;
  if (out_min_templates != nullptr) *out_min_templates = record->min_templates;
  return 1;
}
kq_extractor_record* kq_extractor_record_next(const kq_extractor_record* record) {
  return record != nullptr ? record->next : nullptr;
}

kq_extractor_chain* kq_extractor_chain_create(void) {
  return static_cast<kq_extractor_chain*>(kq_calloc(1, sizeof(kq_extractor_chain)));
}

// The chain owns the record from here on. A record must not be appended twice, since resetting its
// links would cut off whatever followed it. When either argument is null nothing happens, and the
// record stays with the caller.
void kq_extractor_chain_append(kq_extractor_chain* chain, kq_extractor_record* record) {
  if (chain == nullptr || record == nullptr) return;
  record->next = nullptr;
  record->previous = chain->last;
  if (chain->last != nullptr) chain->last->next = record; else chain->first = record;
  chain->last = record;
  chain->count += 1;
}

kq_extractor_record* kq_extractor_chain_first(const kq_extractor_chain* chain) {
  return chain != nullptr ? chain->first : nullptr;
}
kq_extractor_record* kq_extractor_chain_last(const kq_extractor_chain* chain) {
  return chain != nullptr ? chain->last : nullptr;
}
uint32_t kq_extractor_chain_count(const kq_extractor_chain* chain) { return chain != nullptr ? chain->count : 0; }

void kq_extractor_chain_destroy(kq_extractor_chain* chain) {
  if (chain == nullptr) return;
  kq_extractor_record* r = chain->first;
  while (r != nullptr) {
    // The link is read first because the record is gone after kq_free.
    kq_extractor_record* next = r->next;
    kq_free(r);
    r = next;
  }
  kq_free(chain);
}
