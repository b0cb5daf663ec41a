/*
 * Exercises the ridge map path end to end: choosing a working size, extracting a type-77 template,
 * comparing two such templates, and joining them with minutiae data in a type-84 container. One
 * synthetic 160 x 160 print feeds the tests, usually at 500 dpi. The comparison functions take
 * their alignment hint through a transform slot, which carries the final alignment back on success
 * and is empty after a failure. The last test drives both extractors through the algorithm object
 * instead of calling them directly.
 */
#include "fingerprint/matcher/verify/ridge_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/verify/verifier_methods.h"

namespace matcher_testing {
namespace {

// Holds the settings and the print that the tests share. Tests may change props_, since SetUp
// builds a new set for each one; TearDown releases it before the base class finishes, the reverse
// of the order in SetUp.
class RidgeFeaturesTest : public MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    props_.reset(kq_properties_create());
    ASSERT_EQ(kq_setting_set_sensor_size(props_.get(), 6), 0u);
    print_ = MakePrint(81, 160, 160);
  }
  void TearDown() override {
    props_.reset();
    MatcherTest::TearDown();
  }
  ImagePtr Image(uint16_t resolution) {
    return ImagePtr(kq_image_create(160, 160, resolution, resolution, print_.pixels.data(), 0));
  }
  // Uses EXPECT and not ASSERT because a fatal assertion needs a function that returns void. A
  // failed extraction therefore still returns, with whatever the extractor left in out.
  TemplatePtr Ridge() {
    ImagePtr image = Image(500);
    kq_template* out = nullptr;
    EXPECT_EQ(kq_ridgemap_extractor.extract(props_.get(), image.get(), nullptr, 77, &out), 0u);
    return TemplatePtr(out);
  }
  PropertiesPtr props_;
  fpsynth::Impression print_;
};

// At 508 dpi the size is kept. With the setting at 650, 150 x 200 would scale to 195 x 260 but is
// raised to 204 x 272, the same factor of 1.36 on both axes. The reported resolution follows the
// real size, 500 * 1.36 = 680, and not the requested 650.
TEST_F(RidgeFeaturesTest, ChoosesTheWorkingSize) {
  int32_t r1 = 0, r2 = 0, s1 = 0, s2 = 0;
  ASSERT_EQ(kq_ridgemap_working_size(props_.get(), 508, 508, 160, 160, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(r2, 508);
  EXPECT_EQ(s1, 160);
  ASSERT_EQ(kq_setting_set(props_.get(), "kq.extractor.dpi", 650), 0u);
  ASSERT_EQ(kq_ridgemap_working_size(props_.get(), 500, 500, 150, 200, &r1, &r2, &s1, &s2), 0u);
  EXPECT_EQ(s1, 204);
  EXPECT_EQ(s2, 272);
  EXPECT_EQ(r1, 680);
  EXPECT_EQ(r2, 680);
}

TEST_F(RidgeFeaturesTest, ExtractsType77AtTheWorkingResolution) {
  TemplatePtr t = Ridge();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kq_template_get_type(t.get()), 77u);
  kq_ridgemap* map = nullptr;
  ASSERT_EQ(kq_ridgemap_decode(kq_template_get_data(t.get()), kq_template_get_size(t.get()), &map), 0u);
  // One map row stands for step image rows: 160 / 4 = 40.
  EXPECT_EQ(map->rows, 40);
  EXPECT_EQ(map->step, 4);
  kq_ridgemap_delete(map);

  ASSERT_EQ(kq_setting_set(props_.get(), "kq.extractor.dpi", 650), 0u);
  ImagePtr image = Image(500);
  kq_template* out = nullptr;
  ASSERT_EQ(kq_ridgemap_extract_template(props_.get(), image.get(), nullptr, 77, &out), 0u);
  // Takes ownership before out is used again; the raw pointer stays valid for the decode below,
  // and the later calls can overwrite it without losing this template.
  TemplatePtr resampled(out);
  ASSERT_EQ(kq_ridgemap_decode(kq_template_get_data(out), kq_template_get_size(out), &map), 0u);
  EXPECT_EQ(map->rows, 216 / 4);  // 160 at 500 dpi is 208 at 650, rounded up to 216
  kq_ridgemap_delete(map);

  // Type 77 is the one this extractor accepts; another type is refused and out is cleared. An
  // image without a resolution is refused too, since no working size can be derived from it.
  EXPECT_EQ(kq_ridgemap_extract_template(props_.get(), image.get(), nullptr, 67, &out), 1u);
  EXPECT_EQ(out, nullptr);
  ImagePtr no_resolution(kq_image_create(160, 160, 0, 0, print_.pixels.data(), 0));
  EXPECT_EQ(kq_ridgemap_extract_template(props_.get(), no_resolution.get(), nullptr, 77, &out), 1u);
}

struct FeatureRun {
  kq_status status = 99;
  std::vector<uint16_t> values;
  TransformPtr transform;
};

// Runs one comparison and gathers its results under owning types. The hint passes to this
// function: the callee sees it through the slot and may replace or clear it, and what is left
// there afterwards goes to the returned transform. The values are copied before kq_free releases
// the callee's array. Without a slot the callee gets a null pointer in its place.
FeatureRun Features(kq_compute_features_fn fn, kq_properties* props, kq_template* a, kq_template* b,
             kq_transform* hint, bool with_slot = true) {
  FeatureRun r;
  uint16_t* v = nullptr;
  uint8_t n = 0;
  kq_transform* slot = hint;
  r.status = fn(props, a, b, &v, &n, with_slot ? &slot : nullptr);
  if (v != nullptr) r.values.assign(v, v + n);
  kq_free(v);
  r.transform.reset(slot);
  return r;
}

TEST_F(RidgeFeaturesTest, ComparesTwoRidgeMaps) {
  TemplatePtr t = Ridge();
  // Comparing a map with itself from a zero hint must keep the zero alignment in both functions,
  // the searching one included. The 9s show that the getter really wrote its zeros.
  for (kq_compute_features_fn fn : {kq_ridge_features, kq_ridge_features_b}) {
    FeatureRun self = Features(fn, props_.get(), t.get(), t.get(), kq_transform_create_500(0, 0, 0));
    ASSERT_EQ(self.status, 0u);
    ASSERT_EQ(self.values.size(), 27u);
    EXPECT_EQ(self.values[2], 441);
    ASSERT_NE(self.transform, nullptr);
    int16_t x = 9, y = 9;
    uint8_t angle = 9;
    kq_transform_get(self.transform.get(), &x, &y, &angle, 500);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(angle, 0);
  }
  // Without search the alignment stays where it was given (up to the conversions).
  FeatureRun fixed = Features(kq_ridge_features_b, props_.get(), t.get(), t.get(), kq_transform_create_500(6, -4, 3));
  ASSERT_EQ(fixed.status, 0u);
  int16_t x = 0, y = 0;
  uint8_t angle = 0;
  kq_transform_get(fixed.transform.get(), &x, &y, &angle, 500);
  EXPECT_LE(std::abs(x - 6), 1);
  EXPECT_LE(std::abs(y + 4), 1);
  // The angle is a byte that wraps at 256, so the difference is read as a signed byte: an angle of
  // 2 against 3 gives -1, not 255.
  EXPECT_LE(std::abs(static_cast<int8_t>(angle - 3)), 1);

  // No hint, or no format 77: refused, and the slot is left empty.
  EXPECT_EQ(Features(kq_ridge_features, props_.get(), t.get(), t.get(), nullptr).status, 1u);
  EXPECT_EQ(Features(kq_ridge_features, props_.get(), t.get(), t.get(), nullptr, false).status, 1u);
  TemplatePtr other = MakeTemplate(2, {1, 2, 3});
  // A hint is supplied here, so the failure comes from the second template, and the empty slot
  // shows that the hint was not left behind.
  FeatureRun missing = Features(kq_ridge_features, props_.get(), t.get(), other.get(), kq_transform_create_500(1, 1, 1));
  EXPECT_NE(missing.status, 0u);
  EXPECT_EQ(missing.transform, nullptr);
  // Tests the status rather than the failure flag: a round that succeeds in spite of a failed
  // allocation is accepted, but one that reports an error must leave no transform.
  ForEachAllocationFailure([&] {
    FeatureRun r = Features(kq_ridge_features, props_.get(), t.get(), t.get(), kq_transform_create_500(0, 0, 0));
    if (r.status != 0) {
      EXPECT_EQ(r.transform, nullptr);
    }
  });
}

// The library's combined verifier on real feature operations: 30 spectral and 27 ridge-map
// values from containers of a type-67 composite and a type-77 ridge map.
TEST_F(RidgeFeaturesTest, TheCombinedVerifierGives57Values) {
  ImagePtr image = Image(500);
  kq_template* composite = nullptr;
  ASSERT_EQ(kq_minutiae_extract_std(props_.get(), image.get(), nullptr, 74, &composite), 0u);
  TemplatePtr minutiae(composite);
  TemplatePtr ridge = Ridge();
  // The merged container is a template of its own, so all three are released separately.
  TemplatePtr container(kq_template_merge(minutiae.get(), ridge.get()));
  ASSERT_EQ(kq_template_get_type(container.get()), 84u);
  // No hint is given, which kq_ridge_features alone refuses. The combined verifier has to find the
  // alignment itself, and it hands it back in the slot.
  FeatureRun combined = Features(kq_qox_ridge_features, props_.get(), container.get(), container.get(), nullptr);
  ASSERT_EQ(combined.status, 0u);
  EXPECT_EQ(combined.values.size(), 57u);
  EXPECT_NE(combined.transform, nullptr);
}

}  // namespace
}  // namespace matcher_testing

namespace matcher_testing {
namespace {

// The extraction chain of a minutiae-and-ridge-map variant: one type-84 container whose
// type-67 entry carries the card (format 2), the spectral section (66) and the side record
// (83), with the ridge map (77) beside it.
TEST_F(RidgeFeaturesTest, TheAlgorithmExtractsOneContainerThroughBothExtractors) {
  // The chain and its two records are handed to the algorithm, and at the end the test deletes the
  // algorithm alone.
  kq_extractor_chain* chain = kq_extractor_chain_create();
  ASSERT_NE(chain, nullptr);
  kq_extractor_chain_append(chain, kq_extractor_record_create(&kq_minutiae_extractor_std, 74, 74, nullptr,
                                                              nullptr, nullptr, 0, 0));
  kq_extractor_chain_append(chain, kq_extractor_record_create(&kq_ridgemap_extractor, 77, 77, nullptr, nullptr,
                                                              nullptr, 0, 0));
  // Option 0 switches the 360-degree search on, which the side record needs.
  const uint32_t on[] = {0};
  kq_algorithm* alg = kq_algorithm_create(props_.get(), chain, 84, 5, 6, on, 1, nullptr, 0, nullptr);
  ASSERT_NE(alg, nullptr);
  ImagePtr image = Image(500);
  kq_template* out = nullptr;
  ASSERT_EQ(kq_algorithm_extract_template(alg, image.get(), nullptr, &out), 0u);
  TemplatePtr container(out);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(kq_template_get_type(container.get()), 84u);
  EXPECT_EQ(kq_container_has(container.get(), 67), 1u);
  EXPECT_EQ(kq_container_has(container.get(), 77), 1u);
  // Formats 2, 66 and 83 sit inside the nested type-67 entry while 77 lies beside it, so the
  // lookup on the outer container has to reach both levels.
  for (uint32_t format : {2u, 66u, 83u, 77u}) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kq_template_get_format_data(container.get(), format, &data, &length), 0u) << format;
    EXPECT_GT(length, 0u) << format;
  }
  kq_algorithm_delete(alg);
}

}  // namespace
}  // namespace matcher_testing
