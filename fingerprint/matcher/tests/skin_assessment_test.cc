/*
 * Checks the skin assessment of fingerprint images from feature values up to the final scores, and
 * the linear model fitter on small made-up classes. Pixels held in a vector are wrapped as an
 * image with a chosen resolution, then go either through Features, which returns the raw feature
 * values, or through Assess, which returns status, quality, area, condition and the two scores.
 * Expected status codes are 0 for success, 1 for an unusable resolution, 2 for a missing argument
 * and 9 for a refused allocation. The synthetic prints use seeds apart from the fitter's, so the
 * separation test measures images it was not fitted on.
 */
#include "fingerprint/matcher/assess/skin_assessment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/image/segmentation.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/testing/fptrain/linear_model_fit.h"
#include "fingerprint/testing/fptrain/training_images.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

class SkinAssessmentTest : public MatcherTest {};

// Images come from library calls, so they must go back through the library's own delete function.
// A unique_ptr skips its deleter on null, so a failed creation needs no extra check here.
struct ImageDeleter {
  void operator()(kq_image* image) const { kq_image_delete(image); }
};
using ImagePtr = std::unique_ptr<kq_image, ImageDeleter>;
struct PropertiesDeleter {
  void operator()(kq_properties* p) const { kq_properties_delete(p); }
};

constexpr int kSide = fptrain::kTrainingSide;
// Seeds apart from the fitter's training seeds.
constexpr uint64_t kHeldOutSeed = 0xC0FFEE00;

// A column_dpi of 0 means "same as dpi", so a caller passing dpi 0 gets an image with 0 in both
// directions. The image is given the vector's raw pointer: callers declare the vector first, so it
// is destroyed after the image, and must not resize it in between.
ImagePtr Wrap(std::vector<uint8_t>* pixels, uint16_t rows, uint16_t columns, uint16_t dpi,
              uint16_t column_dpi = 0) {
  return ImagePtr(kq_image_wrap(rows, columns, dpi, column_dpi == 0 ? dpi : column_dpi, pixels->data(), 0));
}

// A failing status is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the test then runs on with whatever the zeroed struct holds.
std::vector<uint16_t> Features(const kq_image* image, kq_status* status = nullptr) {
  kq_skin_features f{};
  const kq_status s = kq_skin_features_compute(image, &f);
  if (status != nullptr) *status = s;
  EXPECT_EQ(s, KQ_STATUS_OK);
  return std::vector<uint16_t>(f.values, f.values + KQ_SKIN_FEATURE_COUNT);
}

struct Assessment {
  kq_status status;
  uint8_t quality, area, condition;
  uint16_t skin, artificial;
};

// Each call gets fresh properties, so no state carries over between assessments. The result starts
// zeroed because a refused call may write nothing, and the allocation test reads the fields
// afterwards. The properties pointer is passed on even when its creation failed, which then shows
// up as status 2.
Assessment Assess(const kq_image* image) {
  std::unique_ptr<kq_properties, PropertiesDeleter> properties(kq_properties_create());
  Assessment a{};
  a.status = kq_image_quality_and_skin(properties.get(), image, &a.quality, &a.area, &a.condition, &a.skin,
                                       &a.artificial);
  return a;
}

TEST_F(SkinAssessmentTest, RefusesMissingArgumentsAndUnequalResolutions) {
  std::vector<uint8_t> pixels(kSide * kSide, 128);
  ImagePtr image = Wrap(&pixels, kSide, kSide, 500);
  uint8_t q, a, c;
  uint16_t s, x;
  EXPECT_EQ(kq_image_quality_and_skin(nullptr, image.get(), &q, &a, &c, &s, &x), 2u);
  std::unique_ptr<kq_properties, PropertiesDeleter> properties(kq_properties_create());
  EXPECT_EQ(kq_image_quality_and_skin(properties.get(), nullptr, &q, &a, &c, &s, &x), 2u);
  kq_skin_features f;
  EXPECT_EQ(kq_skin_features_compute(nullptr, &f), 2u);
  // 500 against 508 is refused although 508 in both directions is accepted by the working
  // resolution test: the two directions must agree with each other.
  ImagePtr unequal = Wrap(&pixels, kSide, kSide, 500, 508);
  EXPECT_EQ(kq_skin_features_compute(unequal.get(), &f), 1u);
  // A marker value, so that an output overwritten on the error path would be noticed.
  q = 77;
  EXPECT_EQ(kq_image_quality_and_skin(properties.get(), unequal.get(), &q, &a, &c, &s, &x), 1u);
  EXPECT_EQ(q, 77);  // nothing written
  ImagePtr zero = Wrap(&pixels, kSide, kSide, 0);
  EXPECT_EQ(kq_skin_features_compute(zero.get(), &f), 1u);
}

TEST_F(SkinAssessmentTest, UniformImageIsNotAssessed) {
  std::vector<uint8_t> pixels(kSide * kSide, 140);
  ImagePtr image = Wrap(&pixels, kSide, kSide, 500);
  const std::vector<uint16_t> f = Features(image.get());
  EXPECT_EQ(f[24], 0);
  for (int i = 3; i <= 19; ++i) {
    if (i == 8 || i == 10) continue;  // counts of blocks without maxima
    EXPECT_EQ(f[i], 0) << i;
  }
  EXPECT_EQ(f[8], 100);
  EXPECT_EQ(f[10], 100);
  // An image without ridges is no error: the status is 0 and the scores are 0. Callers have to
  // look at the quality to tell this from a real assessment.
  const Assessment a = Assess(image.get());
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(a.quality, 0);
  EXPECT_EQ(a.skin, 0);
  EXPECT_EQ(a.artificial, 0);
}

TEST_F(SkinAssessmentTest, AreaInSquareMillimetres) {
  // A replica of ridges covering the whole frame is foreground throughout:
  // ((250000 / 500) x 25600 / 4 / 97) / 500 = 65.
  std::vector<uint8_t> pixels = fptrain::NegativeImage(fptrain::Negative::kArtificial, 3);
  uint8_t quality, condition;
  uint32_t area;
  // Pins the foreground to the full frame first, so the area below rests on a known pixel count.
  // With truncation at each step: 500 x 25600 = 12800000, / 4 = 3200000, / 97 = 32989, / 500 = 65.
  ASSERT_EQ(kq_quality_analyse(pixels.data(), kSide, kSide, &quality, &area, &condition, 1), 0u);
  ASSERT_EQ(area, static_cast<uint32_t>(kSide * kSide));
  ImagePtr image = Wrap(&pixels, kSide, kSide, 500);
  EXPECT_EQ(Features(image.get())[1], 65);
  EXPECT_EQ(Assess(image.get()).area, 65);
}

TEST_F(SkinAssessmentTest, WorkingResolutions) {
  std::vector<uint8_t> print = fptrain::GeneratorPrint(kHeldOutSeed);
  ASSERT_FALSE(print.empty());
  ImagePtr at500 = Wrap(&print, kSide, kSide, 500);
  const std::vector<uint16_t> base = Features(at500.get());
  // 508 dpi is near enough: the same pixels, only the area's scale changes.
  ImagePtr at508 = Wrap(&print, kSide, kSide, 508);
  std::vector<uint16_t> near = Features(at508.get());
  for (uint32_t i = 0; i < KQ_SKIN_FEATURE_COUNT; ++i) {
    if (i != 1) {
      EXPECT_EQ(near[i], base[i]) << i;
    }
  }
  // Feature 1 is the area. The same number of pixels at a finer resolution covers less skin, so it
  // must drop while the other features stay equal.
  EXPECT_LT(near[1], base[1]);
  // 1000 dpi halves to 500; 700 dpi goes to 500 (neither 350 nor 1400 is near 500). Each is
  // analysed as its own 500 dpi resampled copy.
  for (uint16_t dpi : {1000, 700}) {
    const uint16_t side = static_cast<uint16_t>(kSide * dpi / 500);
    ImagePtr small = Wrap(&print, kSide, kSide, 500);
    ImagePtr large(kq_image_resample_to_resolution(small.get(), dpi, dpi));
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(large->rows, side);
    // The test does the resampling to 500 dpi itself, so equal features, area included, show that
    // the assessment works on the same copy. With a side of 160 the large image is 320 pixels wide
    // at 1000 dpi and 224 at 700.
    ImagePtr back(kq_image_resample_to_resolution(large.get(), 500, 500));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Features(large.get()), Features(back.get())) << dpi;
  }
}

TEST_F(SkinAssessmentTest, ScoreMappings) {
  // The expected values fit straight lines with a floor of 1. Skin falls from 10000 at 1500 to the
  // floor at 8000: for 7500, 6000 x 10000 / 6500 truncates to 9230, leaving 770. Artificial falls
  // from 10000 at 0 to the floor at 15000: for 8000, 8000 x 10000 / 15000 truncates to 5333,
  // leaving 4667. The largest 16-bit model value must stay at the floor and not wrap.
  struct Case {
    uint16_t model;
    uint16_t skin;
    uint16_t artificial;
  } cases[] = {{0, 10000, 10000}, {1500, 10000, 9000}, {7500, 770, 5000}, {8000, 1, 4667},
               {15000, 1, 1},     {65535, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(kq_skin_score_from_model(c.model), c.skin) << c.model;
    EXPECT_EQ(kq_artificial_score_from_model(c.model), c.artificial) << c.model;
  }
}

// Held-out synthetic images: prints against the negatives the fitter saw in kind (but not
// these seeds). Only synthetic separation is claimed.
TEST_F(SkinAssessmentTest, SeparatesHeldOutSyntheticImages) {
  double print_skin = 0, print_artificial = 0;
  int prints = 0;
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> pixels = fptrain::GeneratorPrint(kHeldOutSeed + 32 * i);
    ImagePtr image = Wrap(&pixels, kSide, kSide, 500);
    const Assessment a = Assess(image.get());
    ASSERT_EQ(a.status, 0u);
    // Without this, a print that was not assessed would add 0 to the artificial sum and help the
    // upper bound below to pass.
    EXPECT_GT(a.quality, 0);
    print_skin += a.skin;
    print_artificial += a.artificial;
    ++prints;
  }
  print_skin /= prints;
  print_artificial /= prints;
  base_testing::RecordLine("held_out", "held-out prints: mean skin %.0f, mean artificial %.0f\n", print_skin, print_artificial);
  // The bounds apply to means over the set, so a single print may land on the wrong side of 5000.
  EXPECT_GT(print_skin, 5000);
  EXPECT_LT(print_artificial, 5000);
  const struct {
    fptrain::Negative kind;
    const char* name;
  } kinds[] = {{fptrain::Negative::kFlat, "flat"},
               {fptrain::Negative::kNoise, "noise"},
               {fptrain::Negative::kPartialContact, "partial contact"},
               {fptrain::Negative::kWaterMarks, "water marks"},
               {fptrain::Negative::kArtificial, "artificial"}};
  for (const auto& k : kinds) {
    double skin = 0, artificial = 0;
    for (int i = 0; i < 6; ++i) {
      // These seeds start at offset 1000, beyond the largest print offset of 224, so the two sets
      // share none. Quality is not checked here: a negative that is not assessed scores 0 for
      // skin, which counts as rejected.
      std::vector<uint8_t> pixels = fptrain::NegativeImage(k.kind, kHeldOutSeed + 1000 + 16 * i);
      ImagePtr image = Wrap(&pixels, kSide, kSide, 500);
      const Assessment a = Assess(image.get());
      ASSERT_EQ(a.status, 0u);
      skin += a.skin;
      artificial += a.artificial;
    }
    base_testing::RecordLine(k.name, "%s: mean skin %.0f, mean artificial %.0f\n", k.name, skin / 6, artificial / 6);
    // Replicas carry ridge texture, so the skin model alone does not reject them; the
    // artificial-material score is what flags them.
    if (k.kind == fptrain::Negative::kArtificial) {
      EXPECT_GT(artificial / 6, 5000);
    } else {
      EXPECT_LT(skin / 6, 5000) << k.name;
    }
  }
}

TEST_F(SkinAssessmentTest, EveryAllocationFailureGivesNine) {
  std::vector<uint8_t> print = fptrain::GeneratorPrint(kHeldOutSeed + 7);
  ImagePtr small = Wrap(&print, kSide, kSide, 500);
  // A 1000 dpi image makes the assessment resample first, so the refused allocations include those
  // of the resampling.
  ImagePtr large(kq_image_resample_to_resolution(small.get(), 1000, 1000));
  ASSERT_NE(large, nullptr);
  uint32_t failures = 0;
  ForEachAllocationFailure([&] {
    const Assessment a = Assess(large.get());
    if (kq_alloc_failure_hit()) {
      // The properties object itself may be the one refused (2). The quality analysis's
      // signal test reads a refused buffer as "no ridge contrast": then the image is simply
      // not assessed. A refused scratch of the condition leaves the condition 0 and the rest
      // assessed. Anything else must be 9.
      const bool not_assessed = a.status == 0 && a.quality == 0 && a.skin == 0 && a.artificial == 0;
      const bool without_condition = a.status == 0 && a.condition == 0 && a.quality > 0;
      EXPECT_TRUE(a.status == 2u || a.status == 9u || not_assessed || without_condition)
          << a.status;
      if (a.status == 9u) ++failures;
    } else {
      EXPECT_EQ(a.status, 0u);
    }
  });
  // Requires at least one run to end in 9; otherwise the tolerated outcomes above could account
  // for all the refusals.
  EXPECT_GT(failures, 0u);
}

TEST(LinearModelFit, MapsClassMeansToTheirTargets) {
  // Feature 0 separates (10 vs 30), feature 1 is constant, feature 2 separates reversed.
  std::vector<fptrain::FeatureVector> a, b;
  for (int i = 0; i < 20; ++i) {
    a.push_back({static_cast<uint16_t>(9 + i % 3), 7, static_cast<uint16_t>(50 + i % 2)});
    b.push_back({static_cast<uint16_t>(29 + i % 3), 7, static_cast<uint16_t>(20 + i % 2)});
  }
  std::vector<kq_model_entry> model;
  std::string error;
  ASSERT_TRUE(fptrain::FitLinearModel(a, b, {-1.0, 1.0}, &model, &error)) << error;
  ASSERT_EQ(model.size(), 3u);
  // Feature 1 is 7 in both classes and cannot tell them apart, so it must carry no weight.
  EXPECT_EQ(model[1].weight, 0);
  EXPECT_GT(model[0].weight, 0);
  // Feature 2 is higher in class a, which has the lower target, so its weight has to be negative.
  EXPECT_LT(model[2].weight, 0);
  auto score = [&](const fptrain::FeatureVector& v) {
    return kq_model_score_default(v.data(), model.data(), nullptr, 3, KQ_SKIN_MODEL_OPTIONS);
  };
  const fptrain::FeatureVector mean_a = {10, 7, 50}, mean_b = {30, 7, 20};
  // The sample means of class a are 9.95 and 50.5, not exactly 10 and 50; the tolerance of 200
  // covers this and the rounding to integer weights.
  EXPECT_NEAR(score(mean_a), 0, 200);     // 4096 (1 + z_a)
  EXPECT_NEAR(score(mean_b), 8192, 200);  // 4096 (1 + z_b)
}

TEST(LinearModelFit, SquaredSeparationWeighsEachFeatureByHowWellItSeparates) {
  // Feature 0 separates the classes well (100 vs 120, spread 5: four spreads apart), feature
  // 1 barely (200 vs 205, spread 20: a quarter of one). One spread of feature 1 must move the
  // score far less than one spread of feature 0: weighing the two alike lets the weak
  // feature's noise carry strangers up to the scores of the same finger.
  std::vector<fptrain::FeatureVector> a, b;
  for (int i = 0; i < 100; ++i) {
    // The two signs run through all four combinations, 25 samples each, so the features are
    // uncorrelated within a class and each one's weight reflects its own separation.
    const int strong = i % 2 == 0 ? -5 : 5, weak = (i / 2) % 2 == 0 ? -20 : 20;
    a.push_back({static_cast<uint16_t>(100 + strong), static_cast<uint16_t>(200 + weak)});
    b.push_back({static_cast<uint16_t>(120 + strong), static_cast<uint16_t>(205 + weak)});
  }
  std::vector<kq_model_entry> model;
  std::string error;
  ASSERT_TRUE(fptrain::FitLinearModel(a, b, {-1.0, 1.0, true}, &model, &error)) << error;
  for (const uint32_t options : {1u, 2u}) {
    auto score = [&](uint16_t f0, uint16_t f1) {
      const uint16_t v[2] = {f0, f1};
      return static_cast<int>(kq_model_score_default(v, model.data(), nullptr, 2, options));
    };
    // Both steps start from the same point and move one feature by one spread: 5 for feature 0, 20
    // for feature 1.
    const int base = score(115, 205);
    const int strong_step = score(120, 205) - base;
    const int weak_step = score(115, 225) - base;
    EXPECT_GT(strong_step, 0) << options;
    EXPECT_GE(weak_step, 0) << options;
    // Four times the weak step must still be below the strong one. Equal weight per spread would
    // make the two steps about the same and fail here.
    EXPECT_LT(weak_step * 4, strong_step) << options << ": one spread of each moves the score by " << strong_step
                                          << " and " << weak_step;
  }
}

TEST(LinearModelFit, RefusesUnusableClasses) {
  std::vector<kq_model_entry> model;
  std::string error;
  const std::vector<fptrain::FeatureVector> one = {{1, 2}}, same = {{1, 2}, {1, 2}};
  // The refusals in turn: an empty class, feature vectors of different lengths, and classes with
  // identical values. In the last call the values do differ, but the first class has the higher
  // target.
  EXPECT_FALSE(fptrain::FitLinearModel({}, one, {}, &model, &error));
  EXPECT_FALSE(fptrain::FitLinearModel(one, {{1, 2, 3}}, {}, &model, &error));
  EXPECT_FALSE(fptrain::FitLinearModel(one, same, {}, &model, &error));
  EXPECT_EQ(error, "no feature separates the classes");
  EXPECT_FALSE(fptrain::FitLinearModel(one, {{5, 9}}, {1.0, -1.0}, &model, &error));
}

}  // namespace
}  // namespace matcher_testing
