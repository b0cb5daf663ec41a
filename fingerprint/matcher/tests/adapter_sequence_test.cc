// The adapter's sequence for each of the fourteen catalogue variants, on generator frames
// and through public operations only: create with no container, the variant's preprocessing
// and the quality estimate, an enrolment session with the default feedback table, finish,
// the KRVT bytes and their unpacking, verification of template and image probes at a FAR
// level, the dynamic update and its packing, and the classifiers, skin and fake scores on
// the same frames. Decisions are checked against the generator's ground truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/assess/fake_diff_score.h"
#include "fingerprint/matcher/assess/skin_assessment.h"
#include "fingerprint/matcher/assess/svm_classifiers.h"
#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/image/quality_estimate.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/testing/fptrain/training_crops.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
using AlgorithmPtr = std::unique_ptr<kq_algorithm, AlgorithmDeleter>;

constexpr uint64_t kFinger = 0x5EED7000;    // evaluation masters: the enrolled finger
constexpr uint64_t kStranger = 0x5EED7001;  // and one that is never enrolled
constexpr uint32_t kEnrolFrames = 6;
constexpr uint32_t kFarLevel = 6;  // 1/100

class AdapterSequenceTest : public MatcherTest {
 protected:
  void TearDown() override {
    alg_.reset();
    MatcherTest::TearDown();
  }

  // A frame as the adapter hands it over: the variant's preprocessing applied, then the
  // quality estimate attached.
  ImagePtr Frame(const fptrain::TrainingCrop& crop) {
    ImagePtr image(kq_image_create(static_cast<uint16_t>(crop.geometry.height),
                                   static_cast<uint16_t>(crop.geometry.width), 500, 500, crop.pixels.data(), 0));
    EXPECT_NE(image, nullptr);
    kq_preprocessor_list pre = kq_extractor_record_get_preprocessors(kq_algorithm_get_record(alg_.get(), 0));
    for (uint32_t i = 0; pre != nullptr && pre[i] != nullptr; ++i) {
      kq_image* out = nullptr;
      EXPECT_EQ(pre[i]->preprocess(kq_algorithm_get_properties(alg_.get()), image.get(), &out), KQ_STATUS_OK);
      if (out != nullptr && out != image.get()) image.reset(out);
    }
    kq_quality* quality = nullptr;
    EXPECT_EQ(kq_quality_estimate(kq_algorithm_get_properties(alg_.get()), image.get(), &quality), KQ_STATUS_OK);
    kq_quality_delete(quality);
    return image;
  }

  TemplatePtr Extract(kq_image* image) {
    kq_template* t = nullptr;
    EXPECT_EQ(kq_algorithm_extract_template(alg_.get(), image, nullptr, &t), KQ_STATUS_OK);
    return TemplatePtr(t);
  }

  uint32_t Decide(kq_template* packed, kq_template* probe) {
    uint32_t decision = 2;
    kq_transform* transform = nullptr;
    EXPECT_EQ(kq_algorithm_verify(alg_.get(), &packed, 1, probe, kFarLevel, &decision, &transform, nullptr, nullptr),
              KQ_STATUS_OK);
    kq_transform_release(transform);
    return decision;
  }

  AlgorithmPtr alg_;
};

TEST_F(AdapterSequenceTest, EveryVariantEnrolsVerifiesAndUpdates) {
  int variants = 0, genuine_accepted = 0, genuine_probes = 0;
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v, ++variants) {
    SCOPED_TRACE(v->name);
    alg_.reset(v->descriptor->create(nullptr));
    ASSERT_NE(alg_, nullptr);
    std::vector<fptrain::TrainingCrop> finger = fptrain::TrainingCrops(*v, kFinger, 1, kEnrolFrames + 2);
    std::vector<fptrain::TrainingCrop> stranger = fptrain::TrainingCrops(*v, kStranger, 1, 2);
    ASSERT_FALSE(finger.empty());
    const fptrain::Geometry geometry = finger.front().geometry;
    auto at = [&](std::vector<fptrain::TrainingCrop>& crops, uint32_t impression) -> fptrain::TrainingCrop& {
      for (fptrain::TrainingCrop& c : crops) {
        if (c.impression == impression && c.geometry == geometry) return c;
      }
      return crops.front();
    };

    // Enrolment.
    ImagePtr reference = Frame(at(finger, 0));
    kq_enrol_session* session = kq_enrol_session_create(alg_.get(), nullptr, &kq_feedback_ops_default, reference.get());
    ASSERT_NE(session, nullptr);
    uint8_t progress = 0, last_progress = 0;
    for (uint32_t i = 0; i < kEnrolFrames; ++i) {
      ImagePtr image = Frame(at(finger, i));
      const kq_status status = kq_enrol_add_image(session, image.get(), nullptr, &progress);
      EXPECT_TRUE(status == KQ_STATUS_OK || status == KQ_STATUS_LIMIT_REACHED) << status;
      EXPECT_GE(progress, last_progress) << "progress never falls";
      last_progress = progress;
    }
    EXPECT_GE(kq_enrol_accepted(session), 1u);
    kq_template* finished = nullptr;
    ASSERT_EQ(kq_enrol_finish(alg_.get(), session, &finished), KQ_STATUS_OK);
    kq_enrol_session_delete(session);
    TemplatePtr packed(finished);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(kq_template_get_format_id(packed.get()), static_cast<uint32_t>(KQ_TYPE_PACKED_MULTITEMPLATE));

    // The stored KRVT bytes come back as the same multi-template.
    TemplatePtr stored(kq_template_create(kq_template_get_type(packed.get()), kq_template_get_data(packed.get()),
                                          kq_template_get_size(packed.get())));
    kq_mt_manager* manager = kq_mt_manager_unpack(stored.get());
    ASSERT_NE(manager, nullptr);
    EXPECT_GE(kq_mt_count_main(manager), 1u);
    kq_mt_manager_release(manager);

    // Verification against the ground truth.
    ImagePtr probe_image = Frame(at(finger, kEnrolFrames));
    TemplatePtr probe = Extract(probe_image.get());
    ASSERT_NE(probe, nullptr);
    genuine_accepted += Decide(stored.get(), probe.get()) == 1;
    ++genuine_probes;
    for (uint32_t i = 0; i < 2; ++i) {
      ImagePtr other = Frame(at(stranger, i));
      TemplatePtr impostor = Extract(other.get());
      ASSERT_NE(impostor, nullptr);
      EXPECT_EQ(Decide(stored.get(), impostor.get()), 0u) << "a stranger is never accepted";
    }
    ImagePtr second_image = Frame(at(finger, kEnrolFrames + 1));
    kq_template* candidates[] = {stored.get()};
    uint32_t decision = 2;
    kq_template* extracted = nullptr;
    ASSERT_EQ(kq_algorithm_verify_image(alg_.get(), candidates, 1, second_image.get(), kFarLevel, &decision, nullptr,
                                        nullptr, nullptr, &extracted),
              KQ_STATUS_OK);
    TemplatePtr image_probe(extracted);
    genuine_accepted += decision == 1;
    ++genuine_probes;

    // Dynamic update with the accepted probe, then packing again.
    kq_template* probes[] = {probe.get()};
    kq_template* updated = nullptr;
    ASSERT_EQ(kq_algorithm_update_multitemplate(alg_.get(), stored.get(), probes, 1, &updated), KQ_STATUS_OK);
    TemplatePtr updated_ptr(updated);
    ASSERT_NE(updated_ptr, nullptr);
    kq_mt_manager* again = kq_mt_manager_unpack(updated_ptr.get());
    ASSERT_NE(again, nullptr);
    kq_mt_manager_release(again);

    // The classifiers, skin and fake scores on the same frames.
    const fptrain::TrainingCrop& raw = at(finger, 0);
    double label = 0;
    EXPECT_EQ(kq_svm_predict_finger(raw.pixels.data(), geometry.width, geometry.height, &label), 0);
    EXPECT_TRUE(label == 1.0 || label == -1.0);
    std::vector<uint8_t> copy = raw.pixels;
    label = 0;
    EXPECT_EQ(kq_svm_predict_palm(copy.data(), geometry.width, geometry.height, &label), 0);
    EXPECT_TRUE(label == 1.0 || label == -1.0);
    uint8_t quality = 0, area = 0, condition = 0;
    uint16_t skin = 0, artificial = 0;
    EXPECT_EQ(kq_image_quality_and_skin(kq_algorithm_get_properties(alg_.get()), reference.get(), &quality, &area,
                                        &condition, &skin, &artificial),
              KQ_STATUS_OK);
    const uint32_t same = kq_fake_diff_score(raw.pixels.data(), raw.pixels.data(), raw.pixels.data(), geometry.width,
                                             geometry.height);
    const uint32_t moved = kq_fake_diff_score(at(finger, 0).pixels.data(), at(finger, 1).pixels.data(),
                                              at(finger, 2).pixels.data(), geometry.width, geometry.height);
    EXPECT_GE(same, moved) << "identical frames differ least";
    alg_.reset();
  }
  base_testing::RecordLine("genuine_accepted", "%d of %d genuine probes accepted at FAR level %u\n", genuine_accepted, genuine_probes, kFarLevel);
  EXPECT_EQ(variants, 14);
  EXPECT_GE(genuine_accepted, genuine_probes * 2 / 3) << genuine_accepted << " of " << genuine_probes;
}

}  // namespace
}  // namespace matcher_testing
