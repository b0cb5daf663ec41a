/*
 * Fills a cache of feature vectors for one pair. Of looks a table up and calls Compute on a miss;
 * ModelScore takes its vector from Of. Compute hands the spectral table the member slot so that
 * its alignment stays behind, and the combined table goes back through Of for the spectral part,
 * which fills that slot first whatever order callers ask in.
 */
#include "fingerprint/testing/fptrain/pair_features.h"

#include "fingerprint/matcher/core/alloc.h"

namespace fptrain {

PairFeatures::PairFeatures(kq_properties* properties, kq_template* enrolled, kq_template* probe)
    : properties_(properties), enrolled_(enrolled), probe_(probe) {}

PairFeatures::~PairFeatures() { kq_transform_release(spectral_alignment_); }

const PairVector& PairFeatures::Of(const kq_verifier_methods* table) {
  auto found = vectors_.find(table);
  if (found != vectors_.end()) return found->second;
  PairVector v = Compute(table);
  // A failed vector is stored too, so a failing table is not tried again. Map nodes do not move,
  // so references already handed out survive later insertions.
  return vectors_.emplace(table, std::move(v)).first->second;
}

kq_status PairFeatures::ModelScore(const kq_score_model& model, uint16_t* score) {
  *score = 0;
  if (model.pair == nullptr || model.pair->compute_features == nullptr) return KQ_STATUS_FAILED;
  const PairVector& v = Of(model.pair);
  if (v.status != KQ_STATUS_OK) return v.status;
  if (v.values.size() != model.expected_count || (model.model_ref_1 == nullptr && model.model_ref_2 == nullptr)) {
    return KQ_STATUS_FAILED;
  }
  if (model.pair->compute_score == nullptr) return KQ_STATUS_FAILED;
  return model.pair->compute_score(properties_, enrolled_, probe_, v.values.data(),
                                   static_cast<uint8_t>(v.values.size()), &model, score);
}

PairVector PairFeatures::Run(const kq_verifier_methods* table, kq_transform** slot) {
  PairVector out;
  uint16_t* vector = nullptr;
  uint8_t count = 0;
  out.status = table->compute_features(properties_, enrolled_, probe_, &vector, &count, slot);
  if (out.status == KQ_STATUS_OK && vector != nullptr) out.values.assign(vector, vector + count);
  // The values are copied out first; the buffer is released on failure as well.
  kq_free(vector);
  return out;
}

PairVector PairFeatures::Compute(const kq_verifier_methods* table) {
  if (table == nullptr || table->compute_features == nullptr) return PairVector();
  if (table == &kq_methods_spectral) {
    // An empty slot gives the same vector as none and hands back the alignment.
    return Run(table, &spectral_alignment_);
  }
  if (table != &kq_methods_spectral_ridge) return Run(table, nullptr);
  // Spectral, then ridge map A from the spectral alignment: 30 + 27 values.
  const PairVector& spectral = Of(&kq_methods_spectral);
  if (spectral.status != KQ_STATUS_OK) return spectral;
  // Run gets the slot by address and could change it, so the ridge step works on a copy and the
  // member keeps the spectral result.
  kq_transform* alignment = kq_transform_copy(spectral_alignment_);
  PairVector out;
  // A null copy is an error only if there was an alignment to copy.
  if (spectral_alignment_ != nullptr && alignment == nullptr) {
    out.status = KQ_STATUS_OUT_OF_MEMORY;
    return out;
  }
  PairVector ridge = Run(&kq_methods_ridge_a, &alignment);
  kq_transform_release(alignment);
  out.status = ridge.status;
  if (out.status == KQ_STATUS_OK && spectral.values.size() + ridge.values.size() != 57) out.status = KQ_STATUS_FAILED;
  if (out.status == KQ_STATUS_OK) {
    out.values = spectral.values;
    out.values.insert(out.values.end(), ridge.values.begin(), ridge.values.end());
  }
  return out;
}

}  // namespace fptrain
