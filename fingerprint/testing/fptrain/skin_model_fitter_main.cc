// Fits the two 25-feature models of the skin assessment on seeded synthetic images and prints
// the model source file (fingerprint/matcher/assess/skin_models.cc) on stdout; the class
// means of the fitted scores go to stderr. Usage: fptrain_skin_models [prints] [negatives
// per kind]. The seeds are fixed below, so a run reproduces the checked-in tables.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/skin_assessment.h"
#include "fingerprint/matcher/core/image.h"
#include "fingerprint/testing/fptrain/linear_model_fit.h"
#include "fingerprint/testing/fptrain/training_images.h"

namespace {

constexpr uint64_t kPrintSeedBase = 0x5EED0100;
constexpr uint64_t kNegativeSeedBase = 0x5EED0200;

bool Features(std::vector<uint8_t> pixels, fptrain::FeatureVector* out) {
  if (pixels.empty()) return false;
  kq_image* image = kq_image_wrap(fptrain::kTrainingSide, fptrain::kTrainingSide, 500, 500, pixels.data(), 0);
  if (image == nullptr) return false;
  kq_skin_features f;
  const kq_status status = kq_skin_features_compute(image, &f);
  kq_image_delete(image);
  if (status != KQ_STATUS_OK) return false;
  out->assign(f.values, f.values + KQ_SKIN_FEATURE_COUNT);
  return true;
}

double MeanScore(const std::vector<kq_model_entry>& model, const std::vector<fptrain::FeatureVector>& set) {
  double sum = 0;
  for (const fptrain::FeatureVector& v : set) {
    sum += kq_model_score_default(v.data(), model.data(), nullptr, KQ_SKIN_FEATURE_COUNT, KQ_SKIN_MODEL_OPTIONS);
  }
  return set.empty() ? 0 : sum / set.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int prints = argc > 1 ? std::atoi(argv[1]) : 48;
  const int per_kind = argc > 2 ? std::atoi(argv[2]) : 12;
  std::vector<fptrain::FeatureVector> skin, not_skin, artificial;
  fptrain::FeatureVector v;
  for (int i = 0; i < prints; ++i) {
    if (Features(fptrain::GeneratorPrint(kPrintSeedBase + 16 * i), &v)) skin.push_back(v);
  }
  const fptrain::Negative kinds[] = {fptrain::Negative::kFlat, fptrain::Negative::kNoise,
                                     fptrain::Negative::kPartialContact, fptrain::Negative::kWaterMarks,
                                     fptrain::Negative::kArtificial};
  for (int k = 0; k < 5; ++k) {
    for (int i = 0; i < per_kind; ++i) {
      if (!Features(fptrain::NegativeImage(kinds[k], kNegativeSeedBase + 64 * k + i), &v)) continue;
      not_skin.push_back(v);
      if (kinds[k] == fptrain::Negative::kArtificial) artificial.push_back(v);
    }
  }
  std::string error;
  std::vector<kq_model_entry> skin_model, artificial_model;
  // Skin (model B): prints near 0 (skin 10000), negatives well above 8000 (skin 1).
  if (!fptrain::FitLinearModel(skin, not_skin, {-1.0, 1.5}, &skin_model, &error) ||
      // Artificial (model A): replicas near 0 (artificial 10000), prints above 15000 (1).
      !fptrain::FitLinearModel(artificial, skin, {-1.0, 3.0}, &artificial_model, &error)) {
    std::fprintf(stderr, "fptrain_skin_models: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "skin model: prints %.0f, negatives %.0f; artificial model: replicas %.0f, prints %.0f\n",
               MeanScore(skin_model, skin), MeanScore(skin_model, not_skin),
               MeanScore(artificial_model, artificial), MeanScore(artificial_model, skin));
  std::printf(
      "// The two trained models of the skin assessment, written by fptrain_skin_models\n"
      "// (fingerprint/testing/fptrain) from %d generator prints (seeds 0x%llX + 16 i) and %d\n"
      "// negatives of each kind (seeds 0x%llX + 64 kind + i). Do not edit by hand: rerun the fitter.\n"
      "#include \"fingerprint/matcher/assess/skin_assessment.h\"\n\n"
      "const kq_model_entry kq_skin_model_artificial[KQ_SKIN_FEATURE_COUNT] = {\n%s};\n\n"
      "const kq_model_entry kq_skin_model_skin[KQ_SKIN_FEATURE_COUNT] = {\n%s};\n",
      prints, static_cast<unsigned long long>(kPrintSeedBase), per_kind,
      static_cast<unsigned long long>(kNegativeSeedBase), fptrain::FormatModel(artificial_model).c_str(),
      fptrain::FormatModel(skin_model).c_str());
  return 0;
}
