// The algorithm object: what the TA holds for the matcher it selected. It binds a
// property container to a chain of extractor records (each naming an extractor, its image
// preprocessors and the verifier pairs that compare its templates) and carries the
// settings block read by the enrolment and multi-template code. Its public operations are
// the library's entry points for extraction, multi-template update and verification; each
// is a short frame that checks arguments and hands over to the chain, the multi-template
// manager or the verification frame. Also the feedback table that the TA gives to an
// enrolment session, with the library's own implementation. Reference-counted;
// single-threaded.
#ifndef FINGERPRINT_MATCHER_CORE_ALGORITHM_H_
#define FINGERPRINT_MATCHER_CORE_ALGORITHM_H_

#include <cstdint>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"

struct kq_enrol_island;

// Called by the staged verification after every comparison when set; a non-zero answer
// ends the search with that status.
typedef kq_status (*kq_verification_hook)(void);

struct kq_algorithm_settings {
  uint8_t capacity;         // multi-template capacity
  uint8_t secondary_count;  // secondary template count
  uint16_t unused;          // the two bytes after the first two fields, always 0
  uint32_t secondary_type;
  uint32_t result_option;
  uint32_t link_flag_a;
  uint32_t max_size;        // maximum multi-template size
  uint32_t sample_count;    // enrolment samples (low 8 bits)
  uint32_t duplicates_allowed;
  uint32_t link_flag_b;
  uint32_t tuning[3];
  // Never copied from another block, stored bytes or configuration: set only through
  // kq_algorithm_set_verification_hook.
  kq_verification_hook verification_hook;
};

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

struct kq_algorithm;
typedef kq_status (*kq_verify_method)(kq_algorithm* alg, kq_template* const* candidates,
                                      uint32_t count, kq_template* probe_template,
                                      kq_image* probe_image, uint32_t far_level,
                                      kq_verify_result* result);

struct kq_algorithm {
  int32_t refcount;
  kq_properties* properties;
  kq_extractor_chain* chain;
  uint32_t template_type;
  uint32_t sensor_type;
  uint32_t sensor_size;
  uint32_t option_value[3];
  uint32_t option_settable[3];
  kq_algorithm_settings settings;
  kq_score_model_list model_list;
  void* background;
  kq_verify_method verify;
  kq_verify_method verify_forced;
  void (*destructor)(kq_algorithm* self);
};

// The five-slot feedback table of an enrolment session.
struct kq_feedback_ops {
  kq_status (*feedback)(kq_properties* properties, uint32_t code, void* context);
  uint32_t (*island_report)(kq_properties* properties, kq_enrol_island* report, uint32_t island_count);
  kq_status (*coverage_picture)(kq_properties* properties, kq_image* picture);
  uint32_t (*unused_slot)(kq_properties* properties);
  kq_status (*progress)(kq_properties* properties, uint32_t accepted, uint32_t required);
};

extern const kq_feedback_ops kq_feedback_ops_default;

kq_algorithm* kq_algorithm_create(kq_properties* properties, kq_extractor_chain* chain,
                                  uint32_t template_type, uint32_t sensor_type, uint32_t sensor_size,
                                  const uint32_t* options_on, uint32_t options_on_count,
                                  const uint32_t* options_settable, uint32_t options_settable_count,
                                  const kq_algorithm_settings* settings);
kq_algorithm* kq_algorithm_retain(kq_algorithm* alg);
void kq_algorithm_delete(kq_algorithm* alg);
kq_algorithm_settings* kq_algorithm_default_settings(kq_algorithm_settings* out);
void kq_algorithm_set_verification_hook(kq_algorithm* alg, kq_verification_hook hook);

kq_properties* kq_algorithm_get_properties(const kq_algorithm* alg);
kq_extractor_chain* kq_algorithm_get_chain(const kq_algorithm* alg);
uint32_t kq_algorithm_get_template_type(const kq_algorithm* alg);
kq_algorithm_settings* kq_algorithm_get_settings(kq_algorithm* alg);
void kq_algorithm_set_model_list(kq_algorithm* alg, kq_score_model_list models);
kq_score_model_list kq_algorithm_get_model_list(const kq_algorithm* alg);
void* kq_algorithm_get_background(const kq_algorithm* alg);
kq_extractor_record* kq_algorithm_get_record(const kq_algorithm* alg, int32_t index);

kq_status kq_algorithm_extract_template(kq_algorithm* alg, kq_image* image, kq_context* context,
                                        kq_template** out_template);
kq_status kq_algorithm_extract_template_ex(kq_algorithm* alg, kq_image* image, kq_context* context,
                                           kq_template** out_template);
kq_status kq_algorithm_update_multitemplate(kq_algorithm* alg, kq_template* packed,
                                            kq_template* const* probes, uint32_t probe_count,
                                            kq_template** out_updated);
kq_status kq_algorithm_verify(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                              kq_template* probe, uint32_t far_level, uint32_t* out_decision,
                              kq_transform** out_transform, int32_t* out_candidate_index,
                              int32_t* out_entry_index);
kq_status kq_algorithm_verify_image(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                                    kq_image* probe, uint32_t far_level, uint32_t* out_decision,
                                    kq_transform** out_transform, int32_t* out_candidate_index,
                                    int32_t* out_entry_index, kq_template** out_probe_template);
kq_status kq_algorithm_verify_score(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                                    kq_template* probe, uint16_t* out_level);
kq_status kq_algorithm_set_search_option(kq_algorithm* alg, uint32_t option, uint32_t value);

kq_status kq_algorithm_verify_candidates(kq_algorithm* alg, kq_template* const* candidates,
                                         uint32_t count, kq_template* probe_template,
                                         kq_image* probe_image, uint32_t far_level,
                                         kq_verify_result* result);
kq_status kq_algorithm_verify_forced_link(kq_algorithm* alg, kq_template* const* candidates,
                                          uint32_t count, kq_template* probe_template,
                                          kq_image* probe_image, uint32_t far_level,
                                          kq_verify_result* result);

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

#endif  // FINGERPRINT_MATCHER_CORE_ALGORITHM_H_
