// The chain of extractor records of an algorithm: each record names an extractor, its
// image preprocessors, the verifier pairs that compare its templates and its verify
// limits; the chain keeps them in stage order. The algorithm object extracts through it
// and the staged verification and match search walk it stage by stage. Records and
// chains are owned by whoever creates them (the chain frees its records); single-threaded.
#ifndef FINGERPRINT_MATCHER_CORE_EXTRACTOR_CHAIN_H_
#define FINGERPRINT_MATCHER_CORE_EXTRACTOR_CHAIN_H_

#include <cstdint>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/verify/verifier_types.h"

typedef kq_status (*kq_extract_fn)(kq_properties* properties, kq_image* image, kq_context* context,
                                   uint32_t template_type, kq_template** out_template);
typedef kq_status (*kq_working_size_fn)(kq_properties* properties, int32_t resolution_1,
                                        int32_t resolution_2, int32_t size_1, int32_t size_2,
                                        int32_t* out_resolution_1, int32_t* out_resolution_2,
                                        int32_t* out_size_1, int32_t* out_size_2);

struct kq_extractor_ops {
  kq_extract_fn extract;
  kq_working_size_fn working_size;
};

typedef kq_status (*kq_preprocess_fn)(kq_properties* properties, kq_image* image, kq_image** out_image);

struct kq_preprocessor {
  kq_preprocess_fn preprocess;
};

// Null-terminated array of preprocessors.
typedef const kq_preprocessor* const* kq_preprocessor_list;

// Flag bits of an extractor record that the library reads.
constexpr uint16_t KQ_RECORD_FLAG_SEARCH_STOP = 1;     // the match search stops before it
constexpr uint16_t KQ_RECORD_FLAG_FREE_VECTOR = 2;     // vectors do not carry to the next stage
constexpr uint16_t KQ_RECORD_FLAG_SKIP_COMPARE = 4;    // the stage compares nothing

struct kq_extractor_record {
  kq_extractor_record* next;
  kq_extractor_record* previous;
  const kq_verifier_methods* verifier_a;
  const kq_verifier_methods* verifier_b;
  uint8_t template_limit;
  uint32_t parameter_1;
  uint32_t parameter_2;
  uint32_t reject_far;
  uint8_t min_templates;  // 255: no verify limits
  uint16_t flags;
  const kq_extractor_ops* extractor;
  uint32_t template_type;
  uint32_t second_type;
  kq_preprocessor_list preprocessors;
};

struct kq_extractor_chain {
  kq_extractor_record* first;
  kq_extractor_record* last;
  uint32_t count;
};

// One record's extraction step on image: merges the record's template into *in_out.
kq_status kq_extractor_record_extract(const kq_extractor_record* record, const kq_extractor_chain* chain,
                                      kq_properties* properties, kq_image* image, kq_context* context,
                                      kq_template** in_out);

kq_extractor_record* kq_extractor_record_create(const kq_extractor_ops* extractor, uint32_t template_type,
                                                uint32_t second_type, kq_preprocessor_list preprocessors,
                                                const kq_verifier_methods* verifier_a,
                                                const kq_verifier_methods* verifier_b,
                                                uint32_t parameter_1, uint32_t parameter_2);
void kq_extractor_record_destroy(kq_extractor_record* record);
void kq_extractor_record_set_template_limit(kq_extractor_record* record, uint8_t limit);
uint8_t kq_extractor_record_get_template_limit(const kq_extractor_record* record);
uint32_t kq_extractor_record_get_template_type(const kq_extractor_record* record);
kq_preprocessor_list kq_extractor_record_get_preprocessors(const kq_extractor_record* record);
const kq_verifier_methods* kq_extractor_record_get_verifier_a(const kq_extractor_record* record);
const kq_verifier_methods* kq_extractor_record_get_verifier_b(const kq_extractor_record* record);
uint32_t kq_extractor_record_get_parameter_1(const kq_extractor_record* record);
uint32_t kq_extractor_record_get_parameter_2(const kq_extractor_record* record);
const kq_extractor_ops* kq_extractor_record_get_extractor(const kq_extractor_record* record);
void kq_extractor_record_add_flags(kq_extractor_record* record, uint16_t bits);
uint16_t kq_extractor_record_get_flags(const kq_extractor_record* record);
uint32_t kq_extractor_record_is_bit1_clear(const kq_extractor_record* record);
void kq_extractor_record_set_verify_limits(kq_extractor_record* record, uint32_t reject_far,
                                           uint8_t min_templates);
uint32_t kq_extractor_record_get_verify_limits(const kq_extractor_record* record,
                                               uint32_t* out_reject_far, uint8_t* out_min_templates);
kq_extractor_record* kq_extractor_record_next(const kq_extractor_record* record);

kq_extractor_chain* kq_extractor_chain_create(void);
void kq_extractor_chain_append(kq_extractor_chain* chain, kq_extractor_record* record);
kq_extractor_record* kq_extractor_chain_first(const kq_extractor_chain* chain);
kq_extractor_record* kq_extractor_chain_last(const kq_extractor_chain* chain);
uint32_t kq_extractor_chain_count(const kq_extractor_chain* chain);
void kq_extractor_chain_destroy(kq_extractor_chain* chain);

#endif  // FINGERPRINT_MATCHER_CORE_EXTRACTOR_CHAIN_H_
