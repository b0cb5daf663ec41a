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

#include "fingerprint/matcher/core/algorithm_settings.h"
#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/status.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"

struct kq_enrol_island;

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

#endif  // FINGERPRINT_MATCHER_CORE_ALGORITHM_H_
