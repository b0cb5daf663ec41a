// The staged verification frame end to end on generator impressions: score models and
// threshold tables built by the test with the calibration trainer, enrolled fingers packed
// as multi-templates, probe images extracted stage by stage inside the frame; and the
// 58-value combination with the keypoint value on the same impressions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/templates/multitemplate.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/verifier_methods.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "fingerprint/testing/fptrain/score_calibration.h"
#include "fingerprint/testing/fptrain/training_crops.h"

namespace matcher_testing {
namespace {

// The unique_ptr calls this only for a non-null pointer, so a failed create leaves nothing to
// delete.
struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
using AlgorithmPtr = std::unique_ptr<kq_algorithm, AlgorithmDeleter>;
struct ResultDeleter {
  void operator()(kq_verify_result* r) const { kq_verify_result_release(r); }
};
using ResultPtr = std::unique_ptr<kq_verify_result, ResultDeleter>;

// Walks the catalogue until the entry with a null name. An unknown name yields the entry at index
// KQ_VARIANT_COUNT instead of a null pointer, since the function returns a reference. Open uses
// the descriptor straight away, so names passed in must be in the catalogue.
const kq_variant_entry& Variant(const char* name) {
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    if (std::string(v->name) == name) return *v;
  }
  return kq_variant_catalogue[KQ_VARIANT_COUNT];
}

// Test-built models: the trainer's entries and thresholds in score models of our own.
struct TestModels {
  // Owns the entries and thresholds that the score models below point into, so it must stay alive
  // and unchanged for as long as models is used.
  fptrain::VariantCalibration calibration;
  std::vector<kq_score_model> models;
  std::vector<const kq_score_model*> list;

  // Trains first, then builds one score model for each calibrated model. It only appends, so it is
  // meant to run once on a fresh object. A failed calibration returns false before models or list
  // is touched.
  bool Build(const kq_variant_entry& variant, const fptrain::CalibrationPlan& plan, std::string* error) {
    if (!fptrain::CalibrateVariant(variant, plan, nullptr, &calibration, error)) return false;
    for (const fptrain::CalibratedModel& m : calibration.models) {
      // The pair, variant, value count and option come from the catalogue's model; only the
      // entries and thresholds are replaced by the trained ones.
      const kq_score_model& c = *m.catalogue_model;
      models.push_back({c.pair, c.variant, c.expected_count, nullptr, m.entries.data(), c.option, 0,
                        m.thresholds.data()});
    }
    // The addresses are taken in a second loop, after the last push_back, because growing the
    // vector would move the models and leave earlier pointers dangling.
    for (const kq_score_model& m : models) list.push_back(&m);
    // The list is handed to the frame as a bare pointer without a count, so a null entry marks its
    // end.
    list.push_back(nullptr);
    return true;
  }
};

class StagedVerifyTest : public MatcherTest {
 protected:
  // Training masters and the evaluation masters below are disjoint seed ranges.
  static constexpr uint64_t kTrainingSeed = 0x5EED4A00;
  static constexpr uint64_t kEvaluationSeed = 0x5EED4B00;

  void Open(const char* name) {
    variant_ = &Variant(name);
    alg_.reset(variant_->descriptor->create(nullptr));
    ASSERT_NE(alg_, nullptr);
    std::string error;
    ASSERT_TRUE(models_.Build(*variant_, {kTrainingSeed, 6, 3, 40, 0x5EED4AF0}, &error)) << error;
    // Touches like those the models are trained on: rendered at the variant's sensors.
    crops_ = fptrain::TrainingTouches(fptrain::SensorGeometries(*variant_), kEvaluationSeed, 3, 4);
    ASSERT_FALSE(crops_.empty());
    // Enrol and Crop both filter on this geometry, so enrolled impressions and probes come from
    // the same sensor size even when the variant has several.
    geometry_ = crops_.front().geometry;
  }

  // The algorithm is released before the base fixture's TearDown runs, rather than later with the
  // other members.
  void TearDown() override {
    alg_.reset();
    MatcherTest::TearDown();
  }

  ImagePtr ImageOf(const fptrain::TrainingCrop& crop) {
    return ImagePtr(kq_image_create(static_cast<uint16_t>(crop.geometry.height),
                                    static_cast<uint16_t>(crop.geometry.width), 500, 500, crop.pixels.data(), 0));
  }

  // The pointer starts as null, so an extraction that fails without writing it gives an empty
  // TemplatePtr. EXPECT is used because a fatal assertion cannot appear in a function that returns
  // a value.
  TemplatePtr Extract(const fptrain::TrainingCrop& crop) {
    ImagePtr image = ImageOf(crop);
    kq_template* t = nullptr;
    EXPECT_EQ(kq_algorithm_extract_template(alg_.get(), image.get(), nullptr, &t), KQ_STATUS_OK);
    return TemplatePtr(t);
  }

  // Impressions 0..2 of the master at the first geometry, packed as one multi-template.
  TemplatePtr Enrol(uint64_t master) {
    kq_mt_manager* manager = kq_mt_manager_create(255);
    for (const fptrain::TrainingCrop& c : crops_) {
      // Impression 3 is kept out of the enrolment, so that it can serve as a probe the finger has
      // not seen.
      if (c.master_seed != master || c.impression > 2 || !(c.geometry == geometry_)) continue;
      TemplatePtr t = Extract(c);
      EXPECT_NE(t, nullptr);
      if (t != nullptr) {
        EXPECT_EQ(kq_multitemplate_add_auto(manager->mt, t.get(), nullptr), 0u);
      }
    }
    // Packing has to come before the release, because the manager holds the multi-template being
    // packed.
    TemplatePtr packed(kq_mt_manager_pack(manager, 0));
    kq_mt_manager_release(manager);
    return packed;
  }

  // Returns a reference into crops_, valid while that vector is unchanged. A missing crop is
  // recorded as a failure and the first crop stands in, which exists because Open requires crops_
  // to be non-empty.
  const fptrain::TrainingCrop& Crop(uint64_t master, uint32_t impression) {
    for (const fptrain::TrainingCrop& c : crops_) {
      if (c.master_seed == master && c.impression == impression && c.geometry == geometry_) return c;
    }
    ADD_FAILURE() << "no crop";
    return crops_.front();
  }

  // The result is created for exactly as many fingers as are passed. It is returned even when the
  // status check fails, so callers can still read its fields.
  ResultPtr Verify(const std::vector<kq_template*>& fingers, const fptrain::TrainingCrop& probe, uint32_t level) {
    ResultPtr result(kq_verify_result_create(static_cast<uint32_t>(fingers.size())));
    ImagePtr image = ImageOf(probe);
    EXPECT_EQ(kq_verify_staged(fingers.data(), static_cast<uint32_t>(fingers.size()), kq_algorithm_get_chain(alg_.get()),
                               kq_algorithm_get_properties(alg_.get()), nullptr, image.get(), level, result.get(),
                               models_.list.data(), kq_algorithm_get_settings(alg_.get())),
              KQ_STATUS_OK);
    return result;
  }

  void GenuineAcceptedImpostorRejected() {
    const uint64_t masters[] = {kEvaluationSeed, kEvaluationSeed + 1, kEvaluationSeed + 2};
    std::vector<TemplatePtr> packed;
    std::vector<kq_template*> fingers;
    for (uint64_t m : masters) {
      packed.push_back(Enrol(m));
      ASSERT_NE(packed.back(), nullptr);
      // The raw pointers stay valid while packed grows, since moving a unique_ptr does not move
      // its template. Index f in fingers belongs to masters[f].
      fingers.push_back(packed.back().get());
    }
    // FAR level 6 is 1/100 here; the probes are unseen impressions (index 3).
    int accepted = 0;
    for (int f = 0; f < 3; ++f) {
      ResultPtr genuine = Verify({fingers[f]}, Crop(masters[f], 3), 6);
      // A single miss is tolerated here and counted; the total is judged after the loop.
      if (genuine->decision == 1) {
        ++accepted;
        // One finger was passed, so its index is 0 whichever master f stands for.
        EXPECT_EQ(genuine->matched_finger_index, 0);
        EXPECT_GT(genuine->level, kq_far_level_table[6]);
        EXPECT_NE(genuine->probe_template, nullptr) << "the frame extracted the probe";
      }
      // The same probe against the two other fingers only.
      std::vector<kq_template*> others;
      // For f = 1 this leaves fingers 0 and 2, so any acceptance of the probe would be a false
      // one.
      for (int g = 0; g < 3; ++g) {
        if (g != f) others.push_back(fingers[g]);
      }
      ResultPtr impostor = Verify(others, Crop(masters[f], 3), 6);
      EXPECT_EQ(impostor->decision, 0u) << "finger " << f;
      // Holds for each finger, including one whose genuine probe was not accepted.
      EXPECT_LT(impostor->level, genuine->level);
    }
    EXPECT_GE(accepted, 2) << "unseen impressions of enrolled fingers pass at FAR 1/100";
    // All three fingers enrolled: the right one is found.
    ResultPtr all = Verify(fingers, Crop(masters[1], 3), 6);
    // The loop above allows one genuine miss in three, so the index is checked only on acceptance.
    // Finger 1 was packed from masters[1].
    if (all->decision == 1) {
      EXPECT_EQ(all->matched_finger_index, 1);
    }
  }

  const kq_variant_entry* variant_ = nullptr;
  AlgorithmPtr alg_;
  TestModels models_;
  std::vector<fptrain::TrainingCrop> crops_;
  fptrain::Geometry geometry_ = {0, 0};
};

TEST_F(StagedVerifyTest, SpectralAndRidgeStagesAgainstPackedFingers) {
  Open("ruqsq_xs");
  GenuineAcceptedImpostorRejected();
}

TEST_F(StagedVerifyTest, KeypointFirstStagesAgainstPackedFingers) {
  Open("vessa_square_xs");
  GenuineAcceptedImpostorRejected();
}

// The 58 values: the spectral 30, the ridge-map 27 and the keypoint value, on impressions.
TEST_F(StagedVerifyTest, FiftyEightValuesCarryTheKeypointValue) {
  Open("vessa_square_xs");
  TemplatePtr a = Extract(Crop(kEvaluationSeed, 0)), b = Extract(Crop(kEvaluationSeed, 1));
  TemplatePtr other = Extract(Crop(kEvaluationSeed + 1, 0));
  ASSERT_TRUE(a && b && other);
  kq_properties* properties = kq_algorithm_get_properties(alg_.get());
  // Copies the values into a vector and frees the returned array with kq_free. If the call fails
  // and writes neither output, the vector is empty and the size assertions below catch it.
  auto values = [&](const kq_verifier_methods& pair, kq_template* x, kq_template* y) {
    uint16_t* v = nullptr;
    uint8_t count = 0;
    EXPECT_EQ(pair.compute_features(properties, x, y, &v, &count, nullptr), KQ_STATUS_OK);
    std::vector<uint16_t> out(v, v + count);
    kq_free(v);
    return out;
  };
  // Both pairs must put the keypoint value last: the other 30 + 27 = 57 values fill indices 0 to
  // 56, which leaves index 57.
  for (const kq_verifier_methods* pair : {&kq_methods_keypoint_spectral_ridge, &kq_methods_spectral_ridge_keypoint}) {
    const std::vector<uint16_t> genuine = values(*pair, a.get(), b.get());
    const std::vector<uint16_t> impostor = values(*pair, a.get(), other.get());
    ASSERT_EQ(genuine.size(), 58u);
    ASSERT_EQ(impostor.size(), 58u);
    EXPECT_GT(genuine[57], impostor[57]) << "the keypoint value of a mate is higher";
  }
  // The trained 58-value model ranks the mate first.
  const kq_score_model* model58 = nullptr;
  // There is no break, so if several models expect 58 values the last one is used.
  for (const kq_score_model& m : models_.models) {
    if (m.expected_count == 58) model58 = &m;
  }
  ASSERT_NE(model58, nullptr);
  uint16_t genuine_score = 0, impostor_score = 0;
  // The pair is taken from the model itself, so the features are computed in the order the model
  // was trained on.
  ASSERT_EQ(kq_verifier_score_pair(properties, model58->pair, model58, a.get(), b.get(), &genuine_score, nullptr),
            KQ_STATUS_OK);
  ASSERT_EQ(kq_verifier_score_pair(properties, model58->pair, model58, a.get(), other.get(), &impostor_score, nullptr),
            KQ_STATUS_OK);
  EXPECT_GT(genuine_score, impostor_score);
}

}  // namespace
}  // namespace matcher_testing
