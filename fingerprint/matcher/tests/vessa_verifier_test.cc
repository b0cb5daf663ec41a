// Keypoint verifier entries: hints in and out, the configured parameter set, the pair entry,
// lookups, end-to-end extraction and verification, and allocation failure.
#include <random>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/properties.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/vessa_extractor.h"
#include "fingerprint/matcher/verify/vessa_template.h"
#include "fingerprint/matcher/verify/vessa_verifier.h"

namespace {

using matcher_testing::Bytes;
using matcher_testing::ForEachAllocationFailure;
using matcher_testing::ImagePtr;
using matcher_testing::MakeTemplate;
using matcher_testing::MatcherTest;
using matcher_testing::PropertiesPtr;
using matcher_testing::TemplatePtr;
using matcher_testing::TransformPtr;

// A print-like image: blobs of random size on a smooth background, shifted by (dx, dy).
std::vector<uint8_t> Blobs(uint32_t n, uint32_t seed, int dx, int dy) {
  // The generator is drawn from in the same order whatever dx and dy are, so one seed gives the
  // same 40 blobs and the shift acts only while drawing. With n = 96 a blob's first row and column
  // fall between -10 and 105, so blobs can cross the border or lie outside it, and a shift can
  // bring such parts into view.
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(n * n, 190);
  for (int b = 0; b < 40; ++b) {
    int cx = static_cast<int>(rng() % (n + 20)) - 10, cy = static_cast<int>(rng() % (n + 20)) - 10;
    int w = 3 + static_cast<int>(rng() % 5), h = 3 + static_cast<int>(rng() % 5);
    uint8_t v = static_cast<uint8_t>(30 + rng() % 60);
    for (int r = cy; r < cy + h; ++r)
      for (int c = cx; c < cx + w; ++c) {
        int rr = r + dy, cc = c + dx;
        // Clipping comes after the shift, and a later blob overwrites an earlier one in the same
        // order for each shift.
        if (rr >= 0 && cc >= 0 && rr < static_cast<int>(n) && cc < static_cast<int>(n))
          image[rr * n + cc] = v;
      }
  }
  return image;
}

// Holds three templates made with one property set: b_ shows the blobs of a_ moved by (5, -3), the
// placement the hint test expects back, while other_ comes from another seed and serves as the
// print that does not match.
class VessaVerifierTest : public MatcherTest {
 protected:
  TemplatePtr Extract(const std::vector<uint8_t>& pixels, uint32_t n) {
    ImagePtr image(kq_image_create(static_cast<uint16_t>(n), static_cast<uint16_t>(n), 500, 500,
                                   pixels.data(), 0));
    kq_template* t = nullptr;
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value; a
    // failed extraction is recorded and the body runs on.
    EXPECT_EQ(kq_vessa_extract(props_.get(), image.get(), nullptr, 0, &t), 0u);
    EXPECT_NE(t, nullptr);
    return TemplatePtr(t);
  }
  void SetUp() override {
    MatcherTest::SetUp();
    props_.reset(kq_properties_create());
    // Must precede the extractions, which read props_. With 6 the set asks for descriptor kinds 1
    // and 2, where a fresh set gives kind 1 alone; the failure test builds on that difference.
    ASSERT_EQ(kq_setting_set(props_.get(), "kq.vessa.verify.descriptors", 6), 0u);
    a_ = Extract(Blobs(96, 1, 0, 0), 96);
    b_ = Extract(Blobs(96, 1, 5, -3), 96);
    other_ = Extract(Blobs(96, 2, 0, 0), 96);
  }
  void TearDown() override {
    // Left to themselves the members would live until the fixture is destroyed, which is after
    // MatcherTest::TearDown has run.
    a_.reset();
    b_.reset();
    other_.reset();
    props_.reset();
    MatcherTest::TearDown();
  }
  PropertiesPtr props_;
  TemplatePtr a_, b_, other_;
};

TEST_F(VessaVerifierTest, FeaturesWithoutASlotMatchFromTheIdentity) {
  uint16_t* v = nullptr;
  uint8_t n = 0;
  ASSERT_EQ(kq_vessa_features(props_.get(), a_.get(), b_.get(), &v, &n, nullptr), 0u);
  ASSERT_EQ(n, 1);
  // Copied out before the free, because v is reused for the second comparison.
  const uint16_t same = v[0];
  kq_free(v);
  ASSERT_EQ(kq_vessa_features(props_.get(), a_.get(), other_.get(), &v, &n, nullptr), 0u);
  const uint16_t different = v[0];
  kq_free(v);
  // The gap is wide on purpose of the formula: if the other print scores 20, the shifted one needs
  // at least 51.
  EXPECT_GT(same, 2 * different + 10) << same << " vs " << different;
}

TEST_F(VessaVerifierTest, HintGoesInAndTheFoundAlignmentComesOut) {
  for (auto entry : {kq_vessa_features, kq_vessa_features_fixed, kq_vessa_features_wide,
                     kq_vessa_descriptor_features}) {
    // Each round needs a new hint, since the entry takes ownership of the one in the slot and
    // leaves its own object there.
    kq_transform* slot = kq_transform_create(0, 0, 0, 500);
    uint16_t* v = nullptr;
    uint8_t n = 0;
    ASSERT_EQ(entry(props_.get(), a_.get(), b_.get(), &v, &n, &slot), 0u);
    EXPECT_EQ(n, 1);
    ASSERT_NE(slot, nullptr);
    // The hint was released (the heap check and LSan see it) and replaced by the result.
    EXPECT_EQ(kq_transform_get_x(slot), 5);
    EXPECT_EQ(kq_transform_get_y(slot), -3);
    kq_transform_release(slot);
    kq_free(v);
  }
}

TEST_F(VessaVerifierTest, DescriptorEntryNeedsAHint) {
  TemplatePtr wrong = MakeTemplate(77, {1, 2, 3});
  uint16_t marker = 0;
  // A non-null marker makes any write to v visible, including a write of null, which a null start
  // value would hide.
  uint16_t* v = &marker;
  uint8_t n = 7;
  kq_transform* slot = nullptr;
  EXPECT_EQ(kq_vessa_descriptor_features(props_.get(), wrong.get(), wrong.get(), &v, &n, &slot), 1u);
  EXPECT_EQ(v, &marker);  // nothing touched
  EXPECT_EQ(n, 7);
  // Here both templates are good, so the missing slot alone accounts for the status 1.
  EXPECT_EQ(kq_vessa_descriptor_features(props_.get(), a_.get(), b_.get(), &v, &n, nullptr), 1u);
}

TEST_F(VessaVerifierTest, FailuresReleaseTheHintAndClearOutputs) {
  TemplatePtr wrong = MakeTemplate(77, {1, 2, 3});
  for (auto entry : {kq_vessa_features, kq_vessa_descriptor_features, kq_vessa_pair_features}) {
    kq_transform* slot = kq_transform_create(1, 1, 0, 500);
    uint16_t* v = nullptr;
    // Starts at 3 so that the reset to 0 can be seen.
    uint8_t n = 3;
    EXPECT_NE(entry(props_.get(), a_.get(), wrong.get(), &v, &n, &slot), 0u);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(n, 0);
  }
  // Kinds 1 and 2 asked of templates made with kind 1 only: the kernel's 13, mapped to 1.
  PropertiesPtr kind1(kq_properties_create());
  ImagePtr image(kq_image_create(96, 96, 500, 500, Blobs(96, 1, 0, 0).data(), 0));
  kq_template* t = nullptr;
  ASSERT_EQ(kq_vessa_extract(kind1.get(), image.get(), nullptr, 0, &t), 0u);
  TemplatePtr only_kind1(t);
  uint16_t* v = nullptr;
  uint8_t n = 0;
  EXPECT_EQ(kq_vessa_features(props_.get(), only_kind1.get(), a_.get(), &v, &n, nullptr), 1u);
  // The same two templates pass once the property set asks for kind 1 alone, which pins the
  // failure above on the requested kinds.
  EXPECT_EQ(kq_vessa_features(kind1.get(), only_kind1.get(), a_.get(), &v, &n, nullptr), 0u);
  kq_free(v);
}

TEST_F(VessaVerifierTest, PairEntryGivesTwoValuesAndNoTransform) {
  kq_transform* slot = kq_transform_create(4, 4, 10, 500);
  uint16_t* v = nullptr;
  uint8_t n = 0;
  ASSERT_EQ(kq_vessa_pair_features(props_.get(), a_.get(), a_.get(), &v, &n, &slot), 0u);
  EXPECT_EQ(slot, nullptr);
  ASSERT_EQ(n, 2);
  // The expected score is read from the template itself, so it follows the extractor if the
  // keypoint count changes.
  kq_vessa_keypoints set;
  ASSERT_EQ(kq_vessa_read(a_->data, a_->size, &set, 0, 0), 0u);
  EXPECT_EQ(v[0], set.count);  // identical templates intersect fully at shift 0
  kq_vessa_keypoints_clear(&set);
  kq_free(v);
}

// Each allocation of an entry fails in turn: the entry reports it (9), never a success
// without the placement it owes a caller who gave a transform slot.
TEST_F(VessaVerifierTest, AllocationFailureReleasesEverything) {
  for (auto entry : {kq_vessa_features, kq_vessa_descriptor_features, kq_vessa_pair_features}) {
    ForEachAllocationFailure([&] {
      kq_transform* slot = kq_transform_create(0, 0, 0, 500);
      const bool hint_missing = slot == nullptr;  // the test's own allocation failed
      uint16_t* v = nullptr;
      uint8_t n = 0;
      kq_status status = entry(props_.get(), a_.get(), b_.get(), &v, &n, &slot);
      if (hint_missing) {
        // Creating the hint used up the injected failure, so the entry itself runs with working
        // allocations: the descriptor entry refuses the empty slot with 1, the other two do
        // without a hint and succeed.
        EXPECT_EQ(status, entry == kq_vessa_descriptor_features ? 1u : 0u);
      } else if (kq_alloc_failure_hit()) {
        EXPECT_EQ(status, 9u);
      } else {
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(slot != nullptr, entry != kq_vessa_pair_features) << "the placement found";
      }
      // Holds in each of the branches above: a value buffer is handed over exactly when the status
      // is 0.
      EXPECT_EQ(status == 0, v != nullptr);
      kq_transform_release(slot);
      kq_free(v);
    });
  }
}

}  // namespace
