// The feature vectors of one template pair, each computed at most once, for evaluation runs
// that read several verifiers off the same pair: every verifier that reads a method table's
// vector shares it. The spectral-then-ridge-map vector (kq_methods_spectral_ridge) is put
// together from the spectral vector and the ridge-map vector on the spectral alignment, as
// the combined verifier puts it together, so the spectral search runs once for the
// minutiae-map score, the spectral value, the ridge-map feature and the models over either
// table. Every other table's vector comes from the library's own compute_features. Values
// are those of calling the tables one by one. Test and evaluation tooling only; one object
// per pair, on the thread that owns the library context.
#ifndef FINGERPRINT_TESTING_FPTRAIN_PAIR_FEATURES_H_
#define FINGERPRINT_TESTING_FPTRAIN_PAIR_FEATURES_H_

#include <cstdint>
#include <map>
#include <vector>

#include "fingerprint/matcher/verify/verifier_methods.h"

namespace fptrain {

struct PairVector {
  kq_status status = KQ_STATUS_FAILED;
  std::vector<uint16_t> values;  // empty unless status is KQ_STATUS_OK
};

class PairFeatures {
 public:
  // `enrolled` and `probe` stay owned by the caller and must outlive this object.
  PairFeatures(kq_properties* properties, kq_template* enrolled, kq_template* probe);
  ~PairFeatures();
  PairFeatures(const PairFeatures&) = delete;
  PairFeatures& operator=(const PairFeatures&) = delete;

  // The vector of `table` for this pair (computed on first use).
  const PairVector& Of(const kq_verifier_methods* table);

  // The score of `model` on its pair's vector, as kq_verifier_score_pair gives it.
  kq_status ModelScore(const kq_score_model& model, uint16_t* score);

 private:
  PairVector Compute(const kq_verifier_methods* table);
  PairVector Run(const kq_verifier_methods* table, kq_transform** slot);

  kq_properties* properties_;
  kq_template* enrolled_;
  kq_template* probe_;
  kq_transform* spectral_alignment_ = nullptr;  // from the spectral vector, when it succeeded
  std::map<const kq_verifier_methods*, PairVector> vectors_;
};

}  // namespace fptrain

#endif  // FINGERPRINT_TESTING_FPTRAIN_PAIR_FEATURES_H_
