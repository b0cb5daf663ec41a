// The verification frame and match search: decides whether a probe matches one of the
// candidate multi-templates. The comparison runs in stages, one per extractor record of
// the algorithm's chain; each stage compares the surviving enrolled templates with the
// probe through the record's verifier pairs, fuses the best scores of each finger, turns
// them into a match level (2048 per halving of the false-acceptance rate), accepts as soon
// as a level beats the target, rejects fingers early and prunes each finger's templates
// before the next stage. The match search is the same machinery over one list of
// templates without a decision; kq_mt_verify scores one multi-template with one pair.
// Everything but the result record lives inside one call. Single-threaded.
#ifndef FINGERPRINT_MATCHER_VERIFY_VERIFY_FRAME_H_
#define FINGERPRINT_MATCHER_VERIFY_VERIFY_FRAME_H_

#include <cstdint>

#include "fingerprint/matcher/core/image.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/core/template.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/verify/verifier_methods.h"

struct kq_extractor_chain;
struct kq_algorithm_settings;

constexpr uint32_t KQ_FAR_LEVELS = 29;        // 0 to 28
constexpr uint16_t KQ_LEVEL_NO_TARGET = 63277;
constexpr uint16_t KQ_LEVEL_MAX = 63276;
constexpr uint32_t KQ_TOP_LIST = 20;
constexpr uint32_t KQ_STAT_STAGES = 6;
constexpr uint32_t KQ_FORCED_FEATURES = 128;

// Match level of each FAR level: floor(2048 log2(1 / FAR)).
extern const uint16_t kq_far_level_table[KQ_FAR_LEVELS];

// A null-terminated list of score models.
typedef const kq_score_model* const* kq_score_model_list;

const kq_score_model* kq_score_model_find(kq_score_model_list list, const kq_verifier_methods* pair,
                                          uint16_t variant);

struct kq_verify_stage_stats {
  uint32_t comparisons;
  uint16_t best_fused;
  uint32_t not_improving;
  int32_t reject_index;  // -1 when never passed
};

struct kq_verify_result {
  int32_t refcount;
  uint32_t far_level;
  uint16_t early_reject;
  uint16_t spare;
  uint32_t far_index;
  uint16_t level;
  uint16_t forced_best_score;
  uint32_t decision;
  kq_transform* transform;
  kq_template* probe_template;
  kq_image* probe_image;
  int32_t overlap_percent;  // -1 when not computed
  uint16_t probe_width;
  uint16_t probe_height;
  uint16_t forced_features[KQ_FORCED_FEATURES];
  uint32_t forced_feature_count;
  uint32_t stage;
  int32_t matched_entry_id;
  int32_t matched_entry_index;
  int32_t matched_finger_index;
  uint32_t cleared[10];
  uint32_t candidate_count;
  kq_verify_stage_stats* stats;  // candidate_count x KQ_STAT_STAGES
};

kq_verify_result* kq_verify_result_create(uint32_t count);
void kq_verify_result_release(kq_verify_result* result);

// Best score, vector and count of a kq_mt_verify run.
struct kq_mt_verify_record {
  uint16_t score;
  uint32_t valid;
  uint32_t count;
  uint16_t values[255];
};

struct kq_match_result {
  uint16_t score;
  uint32_t decision;
  kq_transform* transform;  // one reference
  uint32_t index;
};

void kq_top20_insert(uint16_t* list, uint16_t score);
uint16_t kq_score_fuse(const uint16_t* list, uint32_t template_count);
kq_status kq_far_decide(void* context, uint16_t score, uint32_t template_count, uint32_t far_level,
                        const uint16_t* thresholds, uint32_t* out_flag, uint16_t* out_threshold);
uint16_t kq_score_to_level(uint16_t score, uint32_t template_count, const uint16_t* thresholds);

kq_status kq_verifier_score_pair(kq_properties* properties, const kq_verifier_methods* pair,
                                 const kq_score_model* model, kq_template* enrolled,
                                 kq_template* probe, uint16_t* out_score,
                                 kq_transform** out_transform);
kq_status kq_verifier_linear_score(void* context, const uint16_t* vector, uint8_t count,
                                   const kq_score_model* model, uint16_t* out_score);

kq_status kq_mt_verify(kq_mt_manager* manager, const kq_verifier_methods* pair,
                       kq_properties* properties, kq_template* probe, uint32_t far_level,
                       kq_mt_verify_record* out_record, uint32_t* out_decision,
                       kq_transform** out_transform, int32_t* out_entry_index,
                       const kq_score_model* model);
kq_status kq_mt_verify_packed(kq_template* packed, const kq_verifier_methods* pair,
                              kq_properties* properties, kq_template* probe, uint32_t far_level,
                              kq_mt_verify_record* out_record, uint32_t* out_decision,
                              kq_transform** out_transform, int32_t* out_entry_index,
                              const kq_score_model* model);

// Where a chain lets more of a finger's templates reach a comparing stage than the stage's
// score model was trained for (kq_score_model::carried_templates).
constexpr uint32_t KQ_CARRIED_ALL_TEMPLATES = 255;  // no limit: every template of a finger
struct kq_carried_templates_misfit {
  uint32_t stage;    // index of the stage's record in the chain
  uint32_t carried;  // the most templates of a finger that reach it, or KQ_CARRIED_ALL_TEMPLATES
  uint32_t trained;  // the model's carried_templates
};

// OK when every comparing stage of the chain meets no more of a finger's templates than its
// model (found as the staged verification finds it) was trained for. Otherwise NOT_SUPPORTED,
// the first stage that meets more in *misfit (when given), and that reason logged through
// fp_log under `caller`. The staged verification refuses such a chain, and the variant
// creation refuses to build an algorithm with one.
kq_status kq_verify_check_carried_templates(const kq_extractor_chain* chain, const kq_properties* properties,
                                            kq_score_model_list models, const char* caller,
                                            kq_carried_templates_misfit* misfit);

// The staged verification: 0 or a status, the result record filled. NOT_SUPPORTED, before
// anything is compared or recorded, when the chain lets more of a finger's templates reach
// a stage than the stage's model was trained for (kq_verify_check_carried_templates, which
// logs the reason).
kq_status kq_verify_staged(kq_template* const* candidates, uint32_t count,
                           const kq_extractor_chain* chain, kq_properties* properties,
                           kq_template* probe_template, kq_image* probe_image, uint32_t far_level,
                           kq_verify_result* result, kq_score_model_list models,
                           const kq_algorithm_settings* settings);

// The match search of enrolment and of the dynamic update: each template's own score and a
// decision at template count 1, best first. It takes a chain that carries more templates into
// a stage than the stage's model was trained for: a decision reads only the one-template row
// of the model's thresholds, which that training leaves as on every template
// (kq_score_model::carried_templates).
kq_status kq_match_search(kq_template* const* templates, uint8_t count,
                          const kq_extractor_chain* chain, kq_properties* properties,
                          kq_template* probe, uint32_t far_level, uint8_t* in_out_result_count,
                          kq_match_result* results, kq_score_model_list models);

#endif  // FINGERPRINT_MATCHER_VERIFY_VERIFY_FRAME_H_
