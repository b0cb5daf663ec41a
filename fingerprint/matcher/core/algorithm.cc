/*
 * Binds a property store, an extractor chain and a set of settings into one reference-counted
 * algorithm object, and runs extraction, multi-template update and verification through it. The
 * object registers itself in its property store, which accepts one algorithm at a time, and
 * unregisters when the last reference goes. The public verify calls pass through RunVerify to the
 * object's verify pointer; candidates are first brought to packed form, and the outcome is
 * gathered in a result object. What callers receive is copied or retained from that result before
 * it is released.
 */
#include "fingerprint/matcher/core/algorithm.h"

#include <cstring>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/ta_services.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/templates/enrol_island.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/templates/mt_update.h"

namespace {

// The position in this table is the option number that callers pass and the index into
// option_value and option_settable. Reordering it would silently change which option a number
// selects.
const char* const kOptionKeys[3] = {"kq.algorithm.360", "kq.qox.spectral_fullsearch",
                                    "kq.qox.spectral_increase_hr_search_range"};

// Runs when the last reference is dropped. It takes back everything creation put into the property
// store, which may belong to a caller and outlive the algorithm. Removing KQ_PROP_ALGORITHM is
// what lets another algorithm be created on that store. A failed creation also ends here, with a
// null chain.
void DestroyAlgorithm(kq_algorithm* alg) {
  kq_extractor_chain_destroy(alg->chain);
  kq_properties* props = alg->properties;
  kq_setting_remove(props, "kq.algorithm.sensor_size");
  kq_setting_remove(props, "kq.algorithm.sensor_type");
  kq_setting_remove(props, "kq.qox.spectral_fullsearch");
  kq_setting_remove(props, "kq.qox.spectral_increase_hr_search_range");
  kq_setting_remove(props, "kq.algorithm.360");
  kq_properties_remove(props, KQ_PROP_ALGORITHM);
  // Drops the reference that creation retained; it comes last among the store calls because each
  // of them still needs the store.
  kq_properties_delete(props);
  kq_free(alg);
}

// Turns library feedback codes into the event of the enrolment session attached to the properties.
// Without a session the code is ignored and still reported as success. An unlisted code leaves the
// event as it was, so a later listed code overwrites an earlier one.
kq_status LibraryFeedback(kq_properties* properties, uint32_t code, void* context) {
  (void)context;
  fp_enrol_session* adapter = fp_algo_get_feedback_property(properties);
  if (adapter == nullptr) return KQ_STATUS_OK;
  switch (code) {
    case 0x1008:
      fp_log("        UI feedback: Do not move finger too much");
      adapter->event = 0;
      break;
    case 0x1007:
      fp_log("        UI feedback: Move finger more!");
      adapter->event = 1;
      break;
    case 0xF001:
      fp_log("        UI feedback: dumplicated template");
      adapter->event = 1;
      break;
    default:
      break;
  }
  return KQ_STATUS_OK;
}

// The callback takes ownership of the report, so it must free it even though it does not read it.
uint32_t LibraryIslandReport(kq_properties* properties, kq_enrol_island* report, uint32_t island_count) {
  (void)properties;
  kq_enrol_island_report_free(report, island_count);
  return 0;
}

// Unlike the island report, the picture is neither kept nor released here.
kq_status LibraryCoveragePicture(kq_properties* properties, kq_image* picture) {
  (void)properties;
  (void)picture;
  return KQ_STATUS_OK;
}

uint32_t LibraryUnusedSlot(kq_properties* properties) {
  (void)properties;
  return 1;
}

kq_status LibraryProgress(kq_properties* properties, uint32_t accepted, uint32_t required) {
  (void)properties;
  (void)accepted;
  (void)required;
  return 1;
}

// Drops one reference for each of the first count entries, then frees the array. After a partial
// build, count must be the number of entries filled so far.
void ReleaseTemplates(kq_template** templates, uint32_t count) {
  if (templates == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) kq_template_delete(templates[i]);
  kq_free(templates);
}

// Makes every candidate a packed multi-template: packed ones are kept, any other template
// is wrapped into a one-entry multi-template through the dynamic update.
kq_status PrepareCandidates(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                            kq_template*** out_prepared) {
  // Both callers have ruled out a count of 0 by this point. On success the caller owns the array
  // and one reference per entry, and gives them back through ReleaseTemplates.
  kq_template** prepared = static_cast<kq_template**>(kq_calloc(count, sizeof(kq_template*)));
  if (prepared == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  const kq_algorithm_settings& s = alg->settings;
  for (uint32_t i = 0; i < count; ++i) {
    if (kq_template_get_format_id(candidates[i]) == KQ_TYPE_PACKED_MULTITEMPLATE) {
      // Retaining gives this slot a reference of its own, just like a newly packed template, so
      // the release needs no distinction between the two kinds.
      prepared[i] = kq_template_retain(candidates[i]);
      continue;
    }
    // Each candidate gets its own manager, so templates are not merged with one another and slot i
    // still stands for candidate i. The matched finger index relies on that.
    kq_mt_manager* manager = kq_mt_manager_create(s.capacity);
    if (manager == nullptr) {
      ReleaseTemplates(prepared, i);
      return KQ_STATUS_OUT_OF_MEMORY;
    }
    kq_mt_manager_set_max_size(manager, s.max_size);
    const kq_mt_group group = {s.secondary_type, s.secondary_count};
    kq_status status = kq_mt_manager_set_groups(manager, &group, 1);
    // The two link settings become bits 0 and 1. With the default settings, where only link_flag_b
    // is set, the value is 2.
    uint32_t flags = (s.link_flag_a != 0 ? 1 : 0) | (s.link_flag_b != 0 ? 2 : 0);
    kq_template* single[1] = {candidates[i]};
    if (status == KQ_STATUS_OK) {
      status = kq_mt_update(manager, alg->chain, single, 1, alg->properties, flags, nullptr, alg->model_list);
    }
    if (status == KQ_STATUS_OK) {
      prepared[i] = kq_mt_manager_pack(manager, s.result_option);
      if (prepared[i] == nullptr) status = KQ_STATUS_OUT_OF_MEMORY;
    }
    // Released on success and failure alike; the packed template is used after this point and must
    // not depend on the manager.
    kq_mt_manager_release(manager);
    if (status != KQ_STATUS_OK) {
      // Slot i holds nothing on any failure path, so releasing the first i entries covers all that
      // was built.
      ReleaseTemplates(prepared, i);
      return status;
    }
  }
  *out_prepared = prepared;
  return KQ_STATUS_OK;
}

}  // namespace

// The entries are matched to the members of kq_feedback_ops by position, so their order must
// follow that type.
const kq_feedback_ops kq_feedback_ops_default = {LibraryFeedback, LibraryIslandReport,
                                                 LibraryCoveragePicture, LibraryUnusedSlot,
                                                 LibraryProgress};

// Zeroes the whole block before setting the few defaults that are not zero, so link_flag_a,
// max_size and the verification hook start out as 0. A null pointer is passed straight back as
// null.
kq_algorithm_settings* kq_algorithm_default_settings(kq_algorithm_settings* out) {
  if (out == nullptr) return nullptr;
  std::memset(out, 0, sizeof(*out));
  out->capacity = 96;
  out->sample_count = 32;
  out->link_flag_b = 1;
  return out;
}

// Creates an algorithm on the given property store, or on a new private one when properties is
// null. On success the algorithm takes over the chain and destroys it with itself; on failure the
// result is null and the chain stays with the caller. A store that already carries an algorithm is
// refused.
kq_algorithm* kq_algorithm_create(kq_properties* properties, kq_extractor_chain* chain,
                                  uint32_t template_type, uint32_t sensor_type, uint32_t sensor_size,
                                  const uint32_t* options_on, uint32_t options_on_count,
                                  const uint32_t* options_settable, uint32_t options_settable_count,
                                  const kq_algorithm_settings* settings) {
  // Stays null when the caller supplies the store. The cleanup calls below pass it on regardless,
  // so kq_properties_delete has to accept null.
  kq_properties* temporary = nullptr;
  kq_properties* props = properties;
  if (props == nullptr) {
    temporary = kq_properties_create();
    if (temporary == nullptr) return nullptr;
    props = temporary;
  }
  if (kq_properties_get(props, KQ_PROP_ALGORITHM) != nullptr) {
    kq_properties_delete(temporary);
    return nullptr;
  }
  kq_algorithm* alg = static_cast<kq_algorithm*>(kq_calloc(1, sizeof(kq_algorithm)));
  if (alg == nullptr) {
    kq_properties_delete(temporary);
    return nullptr;
  }
  kq_properties_set(props, alg, KQ_PROP_ALGORITHM, nullptr);
  // Success of the registration is judged by reading the entry back, as the call above has its
  // result ignored.
  if (kq_properties_get(props, KQ_PROP_ALGORITHM) != alg) {
    // A plain free is right here: the reference count and destructor are not yet set, so
    // kq_algorithm_delete could not be used.
    kq_free(alg);
    kq_properties_delete(temporary);
    return nullptr;
  }
  alg->refcount = 1;
  // The algorithm holds a reference of its own. When the store is private, dropping the temporary
  // one further down leaves this as the reference that keeps it alive.
  alg->properties = kq_properties_retain(props);
  alg->chain = chain;
  alg->template_type = template_type;
  alg->sensor_type = sensor_type;
  alg->sensor_size = sensor_size;
  alg->destructor = DestroyAlgorithm;
  // From here the first failure is carried in status and skips the remaining store writes, while
  // the fields of the object are still filled in. That leaves the object complete enough for the
  // normal destructor.
  kq_status status = kq_setting_set_sensor_type(props, sensor_type);
  if (status == KQ_STATUS_OK) status = kq_setting_set_sensor_size(props, sensor_size);
  for (uint32_t i = 0; i < options_on_count && options_on != nullptr; ++i) {
    // Option numbers of 3 and above are ignored without an error: the list {0, 5} switches on
    // option 0 only.
    if (options_on[i] < 3) alg->option_value[options_on[i]] = 1;
  }
  for (uint32_t i = 0; i < options_settable_count && options_settable != nullptr; ++i) {
    if (options_settable[i] < 3) alg->option_settable[options_settable[i]] = 1;
  }
  // The options are written even when they are off, so the store holds an explicit 0 rather than
  // no entry.
  if (status == KQ_STATUS_OK) status = kq_setting_set(props, kOptionKeys[1], alg->option_value[1]);
  if (status == KQ_STATUS_OK) status = kq_setting_set(props, kOptionKeys[2], alg->option_value[2]);
  if (status == KQ_STATUS_OK) status = kq_setting_set(props, kOptionKeys[0], alg->option_value[0]);
  if (settings != nullptr) {
    alg->settings = *settings;
  } else {
    kq_algorithm_default_settings(&alg->settings);
  }
  // The hook is a code pointer: it never comes from a block the caller filled.
  alg->settings.verification_hook = nullptr;
  // RunVerify calls through this pointer, so replacing it redirects the template, image and score
  // variants of verify together.
  alg->verify = kq_algorithm_verify_candidates;
  alg->verify_forced = kq_algorithm_verify_forced_link;
  kq_properties_delete(temporary);
  if (status != KQ_STATUS_OK) {
    alg->chain = nullptr;  // the caller keeps its chain when creation fails
    kq_algorithm_delete(alg);
    return nullptr;
  }
  return alg;
}

kq_algorithm* kq_algorithm_retain(kq_algorithm* alg) {
  if (alg != nullptr) alg->refcount += 1;
  return alg;
}

// Drops one reference and destroys the object through its stored destructor when none is left.
// Null is allowed.
void kq_algorithm_delete(kq_algorithm* alg) {
  if (alg == nullptr) return;
  if (--alg->refcount == 0) alg->destructor(alg);
}

void kq_algorithm_set_verification_hook(kq_algorithm* alg, kq_verification_hook hook) {
  if (alg != nullptr) alg->settings.verification_hook = hook;
}

kq_properties* kq_algorithm_get_properties(const kq_algorithm* alg) { return alg != nullptr ? alg->properties : nullptr; }
kq_extractor_chain* kq_algorithm_get_chain(const kq_algorithm* alg) { return alg != nullptr ? alg->chain : nullptr; }
uint32_t kq_algorithm_get_template_type(const kq_algorithm* alg) { return alg != nullptr ? alg->template_type : 0; }
// Hands out the algorithm's own settings, not a copy. The pointer is valid only while the
// algorithm lives, and a change made through it applies from the next verification.
kq_algorithm_settings* kq_algorithm_get_settings(kq_algorithm* alg) { return alg != nullptr ? &alg->settings : nullptr; }
void kq_algorithm_set_model_list(kq_algorithm* alg, kq_score_model_list models) {
  if (alg != nullptr) alg->model_list = models;
}
kq_score_model_list kq_algorithm_get_model_list(const kq_algorithm* alg) { return alg != nullptr ? alg->model_list : nullptr; }
void* kq_algorithm_get_background(const kq_algorithm* alg) { return alg != nullptr ? alg->background : nullptr; }

// Finds a record by walking the chain from its first link. With a count of 3, indexes 0 to 2 are
// accepted; a negative index, one past the end or a missing chain gives null. The walk also stops
// at a null link, in case the list is shorter than its count.
kq_extractor_record* kq_algorithm_get_record(const kq_algorithm* alg, int32_t index) {
  if (alg == nullptr || alg->chain == nullptr || index < 0 || static_cast<uint32_t>(index) >= alg->chain->count) {
    return nullptr;
  }
  kq_extractor_record* r = alg->chain->first;
  for (int32_t i = 0; r != nullptr && i < index; ++i) r = r->next;
  return r;
}

// Clears the output before extracting, so that the chain starts without a template. The _ex form
// instead passes on whatever the caller's pointer already holds.
kq_status kq_algorithm_extract_template(kq_algorithm* alg, kq_image* image, kq_context* context,
                                        kq_template** out_template) {
  if (out_template != nullptr) *out_template = nullptr;
  return kq_algorithm_extract_template_ex(alg, image, context, out_template);
}

kq_status kq_algorithm_extract_template_ex(kq_algorithm* alg, kq_image* image, kq_context* context,
                                           kq_template** out_template) {
  // A missing image counts as success and is tested before the other arguments. Callers must
  // therefore check the template as well as the status.
  if (image == nullptr) return KQ_STATUS_OK;
  if (out_template == nullptr || alg == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  if (context == nullptr) context = kq_context_default();
  if (alg->chain == nullptr || alg->chain->first == nullptr) return KQ_STATUS_FAILED;
  // The records run in chain order and share one output pointer, so each sees what the earlier
  // ones left there. The first failure ends the run and leaves the output as it stands, for the
  // caller to deal with.
  for (kq_extractor_record* r = alg->chain->first; r != nullptr; r = r->next) {
    kq_status status = kq_extractor_record_extract(r, alg->chain, alg->properties, image, context, out_template);
    if (status != KQ_STATUS_OK) return status;
  }
  return KQ_STATUS_OK;
}

// Unpacks the multi-template, offers it the probes and packs the outcome as a new template. The
// output stays null when nothing changed, so success with a null output means the old template is
// still current. A new template belongs to the caller.
kq_status kq_algorithm_update_multitemplate(kq_algorithm* alg, kq_template* packed,
                                            kq_template* const* probes, uint32_t probe_count,
                                            kq_template** out_updated) {
  if (out_updated != nullptr) *out_updated = nullptr;
  if (alg == nullptr || packed == nullptr || out_updated == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_status why = KQ_STATUS_OK;
  kq_mt_manager* manager = kq_mt_manager_unpack_with_status(packed, &why);
  // Running out of memory is kept apart from bad input; any other reason for a failed unpack is
  // reported as invalid data.
  if (manager == nullptr) return why == KQ_STATUS_OUT_OF_MEMORY ? KQ_STATUS_OUT_OF_MEMORY : KQ_STATUS_INVALID_DATA;
  kq_mt_manager_configure_selector(alg->properties, manager, 0);
  uint32_t changed = 0;
  kq_status status = kq_mt_update(manager, alg->chain, probes, probe_count, alg->properties,
                                  alg->settings.link_flag_a, &changed, alg->model_list);
  if (status == KQ_STATUS_OK && changed != 0) {
    *out_updated = kq_mt_manager_pack(manager, 0);
    if (*out_updated == nullptr) status = KQ_STATUS_OUT_OF_MEMORY;
  }
  kq_mt_manager_release(manager);
  return status;
}

kq_status kq_algorithm_verify_candidates(kq_algorithm* alg, kq_template* const* candidates,
                                         uint32_t count, kq_template* probe_template,
                                         kq_image* probe_image, uint32_t far_level,
                                         kq_verify_result* result) {
  // Exactly one of the probe template and the probe image must be given. The two null tests are
  // equal both when neither is present and when both are, so each of those cases is rejected.
  if (alg == nullptr || candidates == nullptr || result == nullptr || count == 0 ||
      (probe_template == nullptr) == (probe_image == nullptr)) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  kq_template** prepared = nullptr;
  kq_status status = PrepareCandidates(alg, candidates, count, &prepared);
  if (status != KQ_STATUS_OK) return status;
  status = kq_verify_staged(prepared, count, alg->chain, alg->properties, probe_template, probe_image,
                            far_level, result, alg->model_list, &alg->settings);
  // The prepared references are dropped whatever the verification returned; the caller's own
  // candidates keep theirs.
  ReleaseTemplates(prepared, count);
  return status;
}

// Compares the probe with each candidate through a single verifier link and model taken from the
// settings, instead of the staged verification. The best match is gathered in result, which the
// caller supplies and may have filled already. Only the probe template is used.
kq_status kq_algorithm_verify_forced_link(kq_algorithm* alg, kq_template* const* candidates,
                                          uint32_t count, kq_template* probe_template,
                                          kq_image* probe_image, uint32_t far_level,
                                          kq_verify_result* result) {
  (void)probe_image;
  if (alg == nullptr || result == nullptr || (candidates == nullptr && count != 0)) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  uint32_t records = kq_extractor_chain_count(alg->chain);
  // The default is the last record: 3 records give index 2. For an empty chain the subtraction
  // wraps and the cast gives -1, which the record lookup rejects, so the call ends as failed.
  int32_t index = static_cast<int32_t>(kq_setting_get(alg->properties, "kq.verifier.force_raw_link", records - 1));
  const kq_extractor_record* record = kq_algorithm_get_record(alg, index);
  const kq_verifier_methods* pair = record != nullptr ? record->verifier_b : nullptr;
  uint16_t variant = static_cast<uint16_t>(kq_setting_get(alg->properties, "kq.verifier.force_model_variant", 0));
  const kq_score_model* model = pair != nullptr ? kq_score_model_find(alg->model_list, pair, variant) : nullptr;
  if (model == nullptr) return KQ_STATUS_FAILED;
  // The link and model are resolved before this test, so a call with no candidates and no probe
  // tells whether the forced link is available.
  if (count == 0) return KQ_STATUS_OK;
  if (probe_template == nullptr) return KQ_STATUS_INVALID_ARGUMENT;
  kq_template** prepared = nullptr;
  kq_status status = PrepareCandidates(alg, candidates, count, &prepared);
  if (status != KQ_STATUS_OK) return KQ_STATUS_OUT_OF_MEMORY;
  kq_mt_verify_record* record_out = static_cast<kq_mt_verify_record*>(kq_calloc(1, sizeof(kq_mt_verify_record)));
  if (record_out == nullptr) {
    ReleaseTemplates(prepared, count);
    return KQ_STATUS_OUT_OF_MEMORY;
  }
  for (uint32_t i = 0; i < count && status == KQ_STATUS_OK; ++i) {
    uint32_t decision = 0;
    // Reset for each candidate, so a match that yields no transform or entry cannot inherit those
    // of the previous one.
    kq_transform* transform = nullptr;
    int32_t entry_index = -1;
    status = kq_mt_verify_packed(prepared[i], pair, alg->properties, probe_template, far_level, record_out,
                                 &decision, &transform, &entry_index, model);
    if (status != KQ_STATUS_OK) {
      kq_transform_release(transform);
      break;
    }
    // An equal score also replaces the best, so the last of several ties wins: scores 40, 55 and
    // 55 select candidate 2.
    if (record_out->score >= result->forced_best_score) {
      // The copy is made before any field of the result changes. If it fails, the earlier best
      // match remains whole.
      kq_template* probe_copy = kq_template_copy(probe_template);
      if (probe_copy == nullptr) {
        kq_transform_release(transform);
        status = KQ_STATUS_OUT_OF_MEMORY;
        break;
      }
      result->forced_best_score = record_out->score;
      kq_transform_release(result->transform);
      result->transform = transform;
      // The result now owns this reference. Clearing the local pointer keeps the release at the
      // end of the pass from dropping it.
      transform = nullptr;
      // The feature count is capped at the size of the result's array, which keeps the copy within
      // bounds.
      uint32_t n = record_out->count < KQ_FORCED_FEATURES ? record_out->count : KQ_FORCED_FEATURES;
      std::memcpy(result->forced_features, record_out->values, n * sizeof(uint16_t));
      result->forced_feature_count = n;
      result->matched_finger_index = static_cast<int32_t>(i);
      result->matched_entry_index = entry_index;
      // A negative entry index would become a huge unsigned number, so the id is looked up for
      // entry 0 instead, while matched_entry_index keeps the negative value.
      result->matched_entry_id = kq_mt_packed_entry_id(prepared[i], static_cast<uint32_t>(entry_index < 0 ? 0 : entry_index));
      kq_template_delete(result->probe_template);
      // The result takes over the copy, after the one from an earlier best match has been dropped.
      result->probe_template = probe_copy;
    }
    kq_transform_release(transform);
  }
  kq_free(record_out);
  ReleaseTemplates(prepared, count);
  return status;
}

namespace {

// Allocates a result sized for the candidates and fills it through the object's verify pointer.
// The caller gets it only on success and must release it; on failure it is released here and the
// output pointer is left alone. The algorithm must already have been checked for null.
kq_status RunVerify(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                    kq_template* probe_template, kq_image* probe_image, uint32_t far_level,
                    kq_verify_result** out_result) {
  kq_verify_result* result = kq_verify_result_create(count);
  if (result == nullptr) return KQ_STATUS_OUT_OF_MEMORY;
  kq_status status = alg->verify(alg, candidates, count, probe_template, probe_image, far_level, result);
  if (status != KQ_STATUS_OK) {
    kq_verify_result_release(result);
    return status;
  }
  *out_result = result;
  return KQ_STATUS_OK;
}

}  // namespace

// Verifies a probe template and hands out the decision with the optional details. Null may be
// passed for any detail that is not wanted. Rejected arguments leave the outputs untouched, while
// a later failure leaves them at 0, null or -1.
kq_status kq_algorithm_verify(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                              kq_template* probe, uint32_t far_level, uint32_t* out_decision,
                              kq_transform** out_transform, int32_t* out_candidate_index,
                              int32_t* out_entry_index) {
  if (alg == nullptr || candidates == nullptr || count == 0 || probe == nullptr || out_decision == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  *out_decision = 0;
  if (out_transform != nullptr) *out_transform = nullptr;
  if (out_candidate_index != nullptr) *out_candidate_index = -1;
  if (out_entry_index != nullptr) *out_entry_index = -1;
  kq_verify_result* result = nullptr;
  kq_status status = RunVerify(alg, candidates, count, probe, nullptr, far_level, &result);
  if (status != KQ_STATUS_OK) return status;
  *out_decision = result->decision;
  // The result drops its own reference below, so the caller needs one of its own and must release
  // it later.
  if (out_transform != nullptr) *out_transform = kq_transform_retain(result->transform);
  if (out_candidate_index != nullptr) *out_candidate_index = result->matched_finger_index;
  if (out_entry_index != nullptr) *out_entry_index = result->matched_entry_index;
  kq_verify_result_release(result);
  return KQ_STATUS_OK;
}

kq_status kq_algorithm_verify_image(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                                    kq_image* probe, uint32_t far_level, uint32_t* out_decision,
                                    kq_transform** out_transform, int32_t* out_candidate_index,
                                    int32_t* out_entry_index, kq_template** out_probe_template) {
  if (alg == nullptr || candidates == nullptr || count == 0 || probe == nullptr || out_decision == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  *out_decision = 0;
  if (out_transform != nullptr) *out_transform = nullptr;
  if (out_candidate_index != nullptr) *out_candidate_index = -1;
  if (out_entry_index != nullptr) *out_entry_index = -1;
  if (out_probe_template != nullptr) *out_probe_template = nullptr;
  kq_verify_result* result = nullptr;
  // The probe goes in as an image with a null template, which meets the rule that exactly one of
  // them is given.
  kq_status status = RunVerify(alg, candidates, count, nullptr, probe, far_level, &result);
  if (status != KQ_STATUS_OK) return status;
  *out_decision = result->decision;
  if (out_transform != nullptr) *out_transform = kq_transform_retain(result->transform);
  if (out_candidate_index != nullptr) *out_candidate_index = result->matched_finger_index;
  if (out_entry_index != nullptr) *out_entry_index = result->matched_entry_index;
  // Handing out the probe's template lets the caller go on to use it, for instance for an update,
  // without extracting the image again. It must be retained before the result goes.
  if (out_probe_template != nullptr) *out_probe_template = kq_template_retain(result->probe_template);
  kq_verify_result_release(result);
  return KQ_STATUS_OK;
}

// Runs the same verification at a fixed far_level of 28 and returns the level reached instead of a
// decision. The output is 0 when verification fails.
kq_status kq_algorithm_verify_score(kq_algorithm* alg, kq_template* const* candidates, uint32_t count,
                                    kq_template* probe, uint16_t* out_level) {
  if (alg == nullptr || candidates == nullptr || count == 0 || probe == nullptr || out_level == nullptr) {
    return KQ_STATUS_INVALID_ARGUMENT;
  }
  *out_level = 0;
  kq_verify_result* result = nullptr;
  kq_status status = RunVerify(alg, candidates, count, probe, nullptr, 28, &result);
  if (status != KQ_STATUS_OK) return status;
  *out_level = result->level;
  kq_verify_result_release(result);
  return KQ_STATUS_OK;
}

// Changes an option after creation, provided it was listed as settable then. The range test must
// come first because the number indexes the tables. The value is kept both in the object and in
// the property store under the matching key.
kq_status kq_algorithm_set_search_option(kq_algorithm* alg, uint32_t option, uint32_t value) {
  if (alg == nullptr || option > 2) return KQ_STATUS_INVALID_ARGUMENT;
  if (alg->option_settable[option] == 0) return KQ_STATUS_NOT_SUPPORTED;
  alg->option_value[option] = value;
  return kq_setting_set(alg->properties, kOptionKeys[option], value);
}
