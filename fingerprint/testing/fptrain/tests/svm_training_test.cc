// The classifiers' training run: palm-like images, the training samples and libsvm's fit.
#include "fingerprint/testing/fptrain/svm_training.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fingerprint/testing/fptrain/training_images.h"

namespace fptrain {
namespace {

TEST(SvmTrainingTest, PalmLikeImagesAreSeeded) {
  for (const PalmLike kind : {PalmLike::kCreased, PalmLike::kCoarse}) {
    const std::vector<uint8_t> a = PalmLikeImage(kind, 7), b = PalmLikeImage(kind, 7), c = PalmLikeImage(kind, 8);
    ASSERT_EQ(a.size(), static_cast<size_t>(kTrainingSide * kTrainingSide));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int lo = 255, hi = 0;
    for (uint8_t p : a) {
      lo = std::min<int>(lo, p);
      hi = std::max<int>(hi, p);
    }
    EXPECT_GT(hi - lo, 60) << "a textured contact, not a flat one";
  }
}

TEST(SvmTrainingTest, SamplesPutTheFingersFirstAndAreScaled) {
  const SvmTrainingPlan plan = {0x5EED2150F0, 3, 2};
  for (const Classifier classifier : {Classifier::kFinger, Classifier::kPalm}) {
    const std::vector<SvmSample> samples = SvmTrainingSamples(classifier, plan);
    const size_t kinds = classifier == Classifier::kFinger ? 4 : 2;
    ASSERT_GE(samples.size(), 3 + kinds);
    ASSERT_LE(samples.size(), 3 + 2 * kinds);
    EXPECT_EQ(samples.front().label, 1.0);
    EXPECT_EQ(samples.back().label, -1.0);
    for (const SvmSample& s : samples) {
      EXPECT_EQ(s.scaled.size(), ClassifierTable(classifier).features);
      for (double v : s.scaled) EXPECT_TRUE(std::isfinite(v));
    }
    const std::vector<SvmSample> again = SvmTrainingSamples(classifier, plan);
    ASSERT_EQ(again.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(again[i].scaled, samples[i].scaled);
  }
}

TEST(SvmTrainingTest, TrainsWithinTheBoundAndRefusesOneClass) {
  const std::vector<SvmSample> samples = SvmTrainingSamples(Classifier::kPalm, {0x5EED2150F8, 8, 4});
  TrainedSvm trained;
  std::string error;
  ASSERT_TRUE(TrainSvm(Classifier::kPalm, samples, &trained, &error)) << error;
  const size_t l = trained.coefficients.size();
  EXPECT_EQ(static_cast<size_t>(trained.per_class[0] + trained.per_class[1]), l);
  EXPECT_EQ(trained.vectors.size(), l * 10);
  for (size_t j = 0; j < l; ++j) EXPECT_LE(std::fabs(trained.coefficients[j]), 5.0 + 1e-9);
  std::vector<double> stored;
  const kq_svm_table table = TableOf(Classifier::kPalm, trained, &stored);
  EXPECT_GE(SvmAccuracy(table, samples), 0.9) << "the fit separates its own samples";
  EXPECT_NE(SvmTableCrc32(table), SvmTableCrc32(kq_svm_palm_table));
  const std::string text = FormatSvmTable("palm", Classifier::kPalm, trained);
  EXPECT_NE(text.find("kq_svm_palm_table_crc32"), std::string::npos);

  std::vector<SvmSample> fingers_only;
  for (const SvmSample& s : samples) {
    if (s.label > 0) fingers_only.push_back(s);
  }
  EXPECT_FALSE(TrainSvm(Classifier::kPalm, fingers_only, &trained, &error));
  EXPECT_FALSE(TrainSvm(Classifier::kPalm, {}, &trained, &error));
}

}  // namespace
}  // namespace fptrain
