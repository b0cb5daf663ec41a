// The enrolment protocol on generator impressions: 16 crops per finger through an
// enrolment session, probes from unseen placements, then the dynamic update with the
// accepted probes. On a later, fresh probe set the false rejections must not rise after the
// update and the multi-template keeps within its capacity and packed size.
// Strangers are accepted no more often than the FAR level allows, within binomial bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/templates/enrol_session.h"
#include "fingerprint/matcher/templates/mt_manager.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/testing/fptrain/training_crops.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

// Lets std::unique_ptr release an algorithm through the library's own delete function.
struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};

// The finger index is added to this seed and the stranger index to the next one. The two ranges
// stay apart while the counts are below 256, so no stranger shares a master with an enrolled
// finger.
constexpr uint64_t kFingers = 0x5EED7100;   // evaluation masters
constexpr uint64_t kStrangers = 0x5EED7200;  // four masters never enrolled
constexpr uint32_t kStrangerCount = 4;
constexpr uint32_t kFingerCount = 3;
constexpr uint32_t kEnrolCrops = 16;
constexpr uint32_t kUpdateProbes = 8;   // impressions 16..23
constexpr uint32_t kFreshProbes = 8;    // impressions 24..31
constexpr uint32_t kFarLevel = 6;

class EnrolProtocolTest : public MatcherTest {
 protected:
  void TearDown() override {
    // The algorithm is released before the base class tears down; left to the member's destructor,
    // it would outlive that step.
    alg_.reset();
    MatcherTest::TearDown();
  }

  ImagePtr ImageOf(const fptrain::TrainingCrop& c) {
    // Height comes before width in this call, and swapping them would compile without complaint.
    return ImagePtr(kq_image_create(static_cast<uint16_t>(c.geometry.height), static_cast<uint16_t>(c.geometry.width),
                                    500, 500, c.pixels.data(), 0));
  }

  TemplatePtr Extract(const fptrain::TrainingCrop& c) {
    ImagePtr image = ImageOf(c);
    // Starting from null means a failed extraction that sets nothing yields an empty pointer,
    // which the callers assert against.
    kq_template* t = nullptr;
    EXPECT_EQ(kq_algorithm_extract_template(alg_.get(), image.get(), nullptr, &t), KQ_STATUS_OK);
    return TemplatePtr(t);
  }

  // Verifies the probe against a gallery of one multi-template. Run compares the result with 0 and
  // 1 and also sums it, so it relies on the decision being one of these two.
  uint32_t Accepts(kq_template* packed, kq_template* probe) {
    uint32_t decision = 0;
    EXPECT_EQ(kq_algorithm_verify(alg_.get(), &packed, 1, probe, kFarLevel, &decision, nullptr, nullptr, nullptr),
              KQ_STATUS_OK);
    return decision;
  }

  // Runs the whole protocol for one variant. Each finger's 32 impressions are split by index: 0 to
  // 15 enrol, 16 to 23 update and 24 to 31 measure, so no measured impression has influenced the
  // templates.
  void Run(const char* name) {
    // The catalogue ends with an entry whose name is null, so an unknown name stops there and
    // fails the assertion.
    const kq_variant_entry* v = kq_variant_catalogue;
    while (v->name != nullptr && std::string(v->name) != name) ++v;
    ASSERT_NE(v->name, nullptr);
    alg_.reset(v->descriptor->create(nullptr));
    ASSERT_NE(alg_, nullptr);
    const kq_algorithm_settings settings = *kq_algorithm_get_settings(alg_.get());
    // Touches at the first of the variant's sensors, as its models are trained on them.
    const fptrain::Geometry geometry = fptrain::SensorGeometries(*v).front();
    auto crops_of = [&](uint64_t master, uint32_t count) {
      return fptrain::TrainingTouches({geometry}, master, 1, count);
    };
    std::vector<fptrain::TrainingCrop> stranger;
    for (uint32_t k = 0; k < kStrangerCount; ++k) {
      for (fptrain::TrainingCrop& c : crops_of(kStrangers + k, 4)) stranger.push_back(std::move(c));
    }
    uint32_t stranger_checks = 0;
    uint32_t rejected_before = 0, rejected_after = 0, fresh = 0, stranger_accepts = 0;
    for (uint32_t f = 0; f < kFingerCount; ++f) {
      const std::vector<fptrain::TrainingCrop> crops = crops_of(kFingers + f, kEnrolCrops + kUpdateProbes + kFreshProbes);
      ASSERT_EQ(crops.size(), kEnrolCrops + kUpdateProbes + kFreshProbes);
      ImagePtr reference = ImageOf(crops[0]);
      // The first crop serves as the session's reference image and is also added below as the
      // first enrolment image.
      kq_enrol_session* session = kq_enrol_session_create(alg_.get(), nullptr, &kq_feedback_ops_default, reference.get());
      ASSERT_NE(session, nullptr);
      for (uint32_t i = 0; i < kEnrolCrops; ++i) {
        ImagePtr image = ImageOf(crops[i]);
        uint8_t progress = 0;
        const kq_status s = kq_enrol_add_image(session, image.get(), nullptr, &progress);
        // A session may report its limit before all 16 crops are in, which is a valid outcome
        // here.
        EXPECT_TRUE(s == KQ_STATUS_OK || s == KQ_STATUS_LIMIT_REACHED) << s;
      }
      kq_template* out = nullptr;
      ASSERT_EQ(kq_enrol_finish(alg_.get(), session, &out), KQ_STATUS_OK);
      // Finishing does not release the session, so it is deleted separately once the template is
      // out.
      kq_enrol_session_delete(session);
      TemplatePtr enrolled(out);
      ASSERT_NE(enrolled, nullptr);

      // The dynamic update with every accepted probe of the unseen placements.
      TemplatePtr updated(kq_template_copy(enrolled.get()));
      // Updates go to a copy, which keeps the plain enrolment unchanged for the comparison later.
      // Each probe is verified against the latest state, so an earlier update can decide whether a
      // later probe is accepted.
      for (uint32_t i = kEnrolCrops; i < kEnrolCrops + kUpdateProbes; ++i) {
        TemplatePtr probe = Extract(crops[i]);
        ASSERT_NE(probe, nullptr);
        if (Accepts(updated.get(), probe.get()) != 1) continue;
        kq_template* probes[] = {probe.get()};
        kq_template* next = nullptr;
        ASSERT_EQ(kq_algorithm_update_multitemplate(alg_.get(), updated.get(), probes, 1, &next), KQ_STATUS_OK);
        // An update may succeed without producing a new template, in which case the current one
        // stays in use.
        if (next != nullptr) updated.reset(next);
        kq_mt_manager* manager = kq_mt_manager_unpack(updated.get());
        ASSERT_NE(manager, nullptr);
        EXPECT_LE(kq_mt_count_main(manager), settings.capacity) << "the capacity holds";
        kq_mt_manager_release(manager);
        // A max_size of 0 means the variant sets no size limit.
        if (settings.max_size != 0) {
          EXPECT_LE(kq_template_get_size(updated.get()), settings.max_size);
        }
      }
      // A later, fresh probe set against the enrolment and the updated multi-template.
      for (uint32_t i = kEnrolCrops + kUpdateProbes; i < crops.size(); ++i) {
        TemplatePtr probe = Extract(crops[i]);
        ASSERT_NE(probe, nullptr);
        ++fresh;
        // Both templates see the same probes, so the two counts differ only through the updates.
        rejected_before += Accepts(enrolled.get(), probe.get()) == 0;
        rejected_after += Accepts(updated.get(), probe.get()) == 0;
      }
      for (const fptrain::TrainingCrop& c : stranger) {
        TemplatePtr probe = Extract(c);
        ASSERT_NE(probe, nullptr);
        // Strangers are tried against the updated template, where a wrongly absorbed probe would
        // show.
        stranger_accepts += Accepts(updated.get(), probe.get());
        ++stranger_checks;
      }
    }
    base_testing::RecordLine(std::string(name) + "_frr", "%s %dx%d: FRR at FAR level %u on %u fresh probes: %u before the update, %u after\n", name,
                geometry.width, geometry.height, kFarLevel, fresh, rejected_before, rejected_after);
    // The totals over all fingers are compared, so one probe may be lost where another is gained.
    EXPECT_LE(rejected_after, rejected_before) << "the update never costs genuine acceptances";
    EXPECT_LT(rejected_before, fresh) << "the enrolment accepts some fresh probes";
    // FAR 1/100 nominal: at most three binomial deviations above it.
    const double far = 0.01, bound = far + 3 * std::sqrt(far * (1 - far) / stranger_checks);
    base_testing::RecordLine(std::string(name) + "_strangers", "%s: %u of %u stranger probes accepted\n", name, stranger_accepts, stranger_checks);
    // With 3 fingers and 16 stranger probes each there are 48 checks, and the bound is about
    // 0.053: two acceptances (0.042) pass and three (0.063) fail.
    EXPECT_LE(static_cast<double>(stranger_accepts) / stranger_checks, bound);
  }

  // Set by Run before any image is extracted or verified; Extract and Accepts use it without
  // checking.
  std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg_;
};

TEST_F(EnrolProtocolTest, SpectralAndRidgeFamily) { Run("ruqsq_xs"); }
TEST_F(EnrolProtocolTest, KeypointFamily) { Run("vessa_square_xs"); }

}  // namespace
}  // namespace matcher_testing
