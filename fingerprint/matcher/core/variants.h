// The catalogue of ready-made algorithm variants: one entry per algorithm family and sensor
// geometry, each reached through a one-slot creation record. The creation functions differ
// only in data (a family record row, the extractor chain that row builds, the search options,
// configuration defaults and a score model list). The TA's adapter picks an entry by its
// sensor size code, calls its creation function with no container and adjusts the settings
// block of the result. All tables are constant; creation is single-threaded per container.
#ifndef FINGERPRINT_MATCHER_CORE_VARIANTS_H_
#define FINGERPRINT_MATCHER_CORE_VARIANTS_H_

#include <cstdint>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/properties.h"

typedef kq_algorithm* (*kq_algorithm_create_fn)(kq_properties* properties);

struct kq_algorithm_descriptor {
  kq_algorithm_create_fn create;
};

struct kq_variant_entry {
  const char* family;
  uint32_t size_code;  // what the adapter matches against its sensor
  const char* name;
  const kq_algorithm_descriptor* descriptor;
};

// Fourteen entries, closed by an all-zero entry.
extern const kq_variant_entry kq_variant_catalogue[15];
constexpr uint32_t KQ_VARIANT_COUNT = 14;

// Creation functions. Each takes the caller's container (which may be absent) and returns a
// new algorithm holding one reference, or null. A caller's container keeps the caller's
// reference and carries the defaults written during creation.
kq_algorithm* kq_algorithm_create_qoxsq_xs(kq_properties* properties);
kq_algorithm* kq_algorithm_create_ruqsq_xs(kq_properties* properties);
kq_algorithm* kq_algorithm_create_ruqsq_xs_speed(kq_properties* properties);
kq_algorithm* kq_algorithm_create_ruqsq_xxs(kq_properties* properties);
kq_algorithm* kq_algorithm_create_ruqsq_xxs_speed(kq_properties* properties);
kq_algorithm* kq_algorithm_create_ruq_rectangular_s(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_square_xs(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_square_xxs(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_rectangular_s(kq_properties* properties);
kq_algorithm* kq_algorithm_create_ruqsq_xs_velcora(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_square_xs_velcora(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_rectangular_s_velcora(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_56x64_velcora(kq_properties* properties);
kq_algorithm* kq_algorithm_create_vessa_64x80_velcora(kq_properties* properties);
kq_algorithm* kq_vessa_rectangular_create_with_models(kq_properties* properties,
                                                      kq_score_model_list models);

// Family workers. Rows beyond a family's table give null.
kq_algorithm* kq_qox_algorithm_create(kq_properties* properties, const kq_extractor_ops* extractor,
                                      uint32_t row, kq_score_model_list models);
kq_algorithm* kq_ruq_algorithm_create(kq_properties* properties, const kq_extractor_ops* extractor,
                                      uint32_t row, kq_score_model_list models);
kq_algorithm* kq_qox_algorithm_create_record(kq_properties* properties,
                                             const kq_extractor_ops* extractor, uint32_t row,
                                             kq_score_model_list models);
kq_algorithm* kq_ruq_algorithm_create_record(kq_properties* properties,
                                             const kq_extractor_ops* extractor, uint32_t row,
                                             kq_score_model_list models);
kq_algorithm* kq_vessa_algorithm_create_record(kq_properties* properties, uint32_t row,
                                               kq_score_model_list models);

// Chain builders of the qox rows; each returns a new chain or null (nothing left behind).
kq_extractor_chain* kq_qox_chain_two_a(kq_properties* properties, const kq_extractor_ops* extractor,
                                       uint32_t row);
kq_extractor_chain* kq_qox_chain_two_b(kq_properties* properties, const kq_extractor_ops* extractor,
                                       uint32_t row);
kq_extractor_chain* kq_qox_chain_three_low_latency(kq_properties* properties,
                                                   const kq_extractor_ops* extractor, uint32_t row);
kq_extractor_chain* kq_qox_chain_three(kq_properties* properties, const kq_extractor_ops* extractor,
                                       uint32_t row);

// The model lists the variants store, by variant name ("qoxsq_xs", "ruqsq_xs", ...); null
// for an unknown name.
kq_score_model_list kq_variant_model_list(const char* variant_name);
// CRC-32 of the trained entries and thresholds of all lists, as the calibration trainer
// wrote them (the lists in catalogue order, each model's entries then its thresholds).
extern const uint32_t kq_variant_models_crc32;

#endif  // FINGERPRINT_MATCHER_CORE_VARIANTS_H_
