#include "fingerprint/matcher/verify/qox_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/transform.h"
#include "fingerprint/matcher/extract/minutiae_extractor.h"
#include "fingerprint/matcher/templates/container.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/extract/spectral_section.h"
#include "fingerprint/matcher/verify/minutiae_map.h"
#include "fingerprint/matcher/verify/qox_block.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace matcher_testing {
namespace {

// Impression `index` of master `finger` (its own placement and noise), 160 x 160 at 500 dpi.
fpsynth::Impression Impression(uint64_t finger, uint64_t index) {
  fpsynth::MasterOptions mo;
  fpsynth::MasterPrint master;
  std::string error;
  EXPECT_TRUE(fpsynth::MasterPrint::Make(mo, 1000 + finger, &master, &error)) << error;
  fpsynth::ImpressionOptions io;
  io.placement = fpsynth::RandomPlacement(master, 0.2, 12, 7000 + 31 * finger + index);
  io.noise_sigma = 4;
  fpsynth::Impression imp;
  EXPECT_TRUE(fpsynth::MakeImpression(master, io, 9000 + 31 * finger + index, &imp, &error)) << error;
  return imp;
}

class QoxVerifierTest : public MatcherTest {
 protected:
  void SetUp() override {
    MatcherTest::SetUp();
    props_.reset(kq_properties_create());
    ASSERT_EQ(kq_setting_set_sensor_size(props_.get(), 6), 0u);
  }
  void TearDown() override {
    props_.reset();
    MatcherTest::TearDown();
  }

  // The type-74 request (a type-67 composite with the fine grid and the side record).
  TemplatePtr Extract(const fpsynth::Impression& imp) {
    ImagePtr image(kq_image_create(static_cast<uint16_t>(imp.height), static_cast<uint16_t>(imp.width), 500,
                                   500, imp.pixels.data(), 0));
    kq_template* out = nullptr;
    EXPECT_EQ(kq_minutiae_extract_std(props_.get(), image.get(), nullptr, 74, &out), 0u);
    return TemplatePtr(out);
  }

  struct Features {
    kq_status status = 99;
    std::vector<uint16_t> values;
    TransformPtr transform;
  };
  Features Run(kq_compute_features_fn fn, kq_template* a, kq_template* b, kq_transform* hint = nullptr,
               bool with_slot = true) {
    Features f;
    uint16_t* v = nullptr;
    uint8_t n = 0;
    kq_transform* slot = hint;
    f.status = fn(props_.get(), a, b, &v, &n, with_slot ? &slot : nullptr);
    if (v != nullptr) f.values.assign(v, v + n);
    kq_free(v);
    f.transform.reset(slot);
    return f;
  }

  PropertiesPtr props_;
};

TEST_F(QoxVerifierTest, RefusesWhatItCannotCompare) {
  TemplatePtr a = Extract(Impression(1, 0));
  ASSERT_NE(a, nullptr);
  // The incoming transform goes on every path: the fixture's leak check sees it released.
  Features aligned = Run(kq_qox_features_aligned, a.get(), a.get(), nullptr, false);
  EXPECT_EQ(aligned.status, 2u);
  ASSERT_EQ(kq_setting_set_sensor_size(props_.get(), 0), 0u);
  Features no_sensor = Run(kq_qox_features, a.get(), a.get(), kq_transform_create_500(3, 4, 5));
  EXPECT_EQ(no_sensor.status, 2u);
  EXPECT_EQ(no_sensor.transform, nullptr);
  ASSERT_EQ(kq_setting_set_sensor_size(props_.get(), 6), 0u);
  TemplatePtr card_only = MakeTemplate(2, {0x7F, 0x2E, 0x03, 0xA1, 0x01, 0x90});
  Features missing = Run(kq_qox_features, a.get(), card_only.get(), kq_transform_create_500(1, 1, 1));
  EXPECT_NE(missing.status, 0u);
  EXPECT_TRUE(missing.values.empty());
  EXPECT_EQ(missing.transform, nullptr);
}

TEST_F(QoxVerifierTest, ATemplateAgainstItselfAlignsAtTheIdentity) {
  TemplatePtr a = Extract(Impression(2, 0));
  ASSERT_NE(a, nullptr);
  for (kq_compute_features_fn fn : {kq_qox_features_hr, kq_qox_features, kq_qox_features_aligned}) {
    Features f = Run(fn, a.get(), a.get(), kq_transform_create_500(0, 0, 0));
    ASSERT_EQ(f.status, 0u);
    ASSERT_EQ(f.values.size(), 30u);
    EXPECT_GT(f.values[0], 496);   // minutiae-map score
    EXPECT_GT(f.values[9], 1000);  // normalised spectral score
    EXPECT_EQ(f.values[26], 0);    // both alignments agree
    EXPECT_EQ(f.values[27], 0);
    EXPECT_EQ(f.values[28], 0);
    EXPECT_EQ(f.values[29], 80);  // qualities 0: isqrt(100 x 64)
    ASSERT_NE(f.transform, nullptr);
    int16_t x = 9, y = 9;
    uint8_t angle = 9;
    kq_transform_get(f.transform.get(), &x, &y, &angle, 500);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(angle, 0);
  }
}

TEST_F(QoxVerifierTest, MatesScoreAboveStrangers) {
  std::vector<TemplatePtr> first, second;
  for (uint64_t finger = 3; finger < 9; ++finger) {
    first.push_back(Extract(Impression(finger, 0)));
    second.push_back(Extract(Impression(finger, 1)));
    ASSERT_NE(first.back(), nullptr);
    ASSERT_NE(second.back(), nullptr);
  }
  // Sums of the minutiae-map score (feature 0) and the normalised spectral score (9).
  uint64_t mate_map = 0, stranger_map = 0, mate_spectral = 0, stranger_spectral = 0;
  uint32_t mate_count = 0, stranger_count = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    for (size_t j = 0; j < second.size(); ++j) {
      Features f = Run(kq_qox_features_hr, first[i].get(), second[j].get());
      ASSERT_EQ(f.status, 0u) << i << " " << j;
      ASSERT_EQ(f.values.size(), 30u);
      if (i == j) {
        mate_map += f.values[0];
        mate_spectral += f.values[9];
        ++mate_count;
      } else {
        stranger_map += f.values[0];
        stranger_spectral += f.values[9];
        ++stranger_count;
      }
    }
  }
  EXPECT_GT(mate_map / mate_count, 4 * (stranger_map / stranger_count + 1));
  EXPECT_GT(mate_spectral / mate_count, stranger_spectral / stranger_count);
}

TEST_F(QoxVerifierTest, TheHistogramVerifierComparesHistogramsOnly) {
  TemplatePtr a = Extract(Impression(10, 0));
  TemplatePtr b = Extract(Impression(10, 1));
  Features self = Run(kq_qox_histogram_features, a.get(), a.get(), kq_transform_create_500(5, 5, 5));
  ASSERT_EQ(self.status, 0u);
  ASSERT_EQ(self.values.size(), 3u);
  EXPECT_GT(self.values[0], 0);
  EXPECT_EQ(self.values[0], self.values[1]);  // every valid cell meets itself
  EXPECT_EQ(self.values[2], 300);
  EXPECT_EQ(self.transform, nullptr);
  Features other = Run(kq_qox_histogram_features, a.get(), b.get());
  ASSERT_EQ(other.status, 0u);
  EXPECT_LE(other.values[0], self.values[0] + 40);

  // Plain blocks of format 66 are compared as they are.
  const Bytes block = {0x5B, 0xDA, 2, 12, 0x01, 0xF4, 2, 1, 0, 0, 30, 80, 200, 90};
  TemplatePtr plain = MakeTemplate(66, block);
  Features direct = Run(kq_qox_histogram_features, plain.get(), plain.get());
  ASSERT_EQ(direct.status, 0u);
  EXPECT_EQ(direct.values, std::vector<uint16_t>({2, 2, 0}));
  TemplatePtr broken = MakeTemplate(66, Bytes(block.begin(), block.end() - 1));
  EXPECT_NE(Run(kq_qox_histogram_features, broken.get(), plain.get()).status, 0u);
}

// The minutiae-map matcher's result and alignment (rescaled to 500-dpi pixels) on the two
// templates' format-2 sections, computed apart from the verifier.
struct MatcherRun {
  uint16_t result[KQ_MINUTIAE_MAP_RESULT_VALUES] = {0, 10, 0};
  int32_t x = 0, y = 0;
  uint8_t angle = 0;
};
MatcherRun RunMatcher(kq_template* a, kq_template* b) {
  const uint8_t *card_a = nullptr, *card_b = nullptr;
  uint32_t length_a = 0, length_b = 0;
  EXPECT_EQ(kq_template_get_format_data(a, 2, &card_a, &length_a), 0u);
  EXPECT_EQ(kq_template_get_format_data(b, 2, &card_b, &length_b), 0u);
  MatcherRun m;
  kq_minutiae_alignment alignment{};
  EXPECT_EQ(kq_minutiae_map_match(card_a, length_a, card_b, length_b, m.result, 0, nullptr, &alignment,
                                  KQ_MINUTIAE_MAP_FILL_RESULT | KQ_MINUTIAE_MAP_ALL_ROTATIONS),
            0u);
  m.x = alignment.x * 197 / 100;
  m.y = alignment.y * 197 / 100;
  m.angle = alignment.angle;
  return m;
}

// Without a search (bit 0 of the flags) the statistics are taken at the start alignment and
// the transform returned is the minutiae-map alignment, whichever the start was: the aligned
// entry starts from the caller's hint when the matcher found 7 pairs or fewer, a sensor
// outside 4 to 9 without full search starts from the matcher, and so does any sensor when
// the matcher found more than 7.
TEST_F(QoxVerifierTest, WithoutASearchTheMinutiaeMapAlignmentComesBack) {
  const struct {
    uint64_t finger_a, finger_b;
    bool few_pairs;
    uint32_t sensor;
    kq_compute_features_fn fn;
  } cases[] = {
      {13, 15, true, 6, kq_qox_features_aligned},
      {13, 15, true, 1, kq_qox_features},
      {13, 15, true, 2, kq_qox_features_hr},
      {12, 12, false, 6, kq_qox_features},
      {12, 12, false, 9, kq_qox_features_hr},
  };
  for (const auto& c : cases) {
    TemplatePtr a = Extract(Impression(c.finger_a, 0));
    TemplatePtr b = Extract(Impression(c.finger_b, 1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const MatcherRun m = RunMatcher(a.get(), b.get());
    ASSERT_EQ(m.result[4] <= 7, c.few_pairs) << m.result[4];
    ASSERT_NE(m.x, 0);  // an alignment apart from the identity and from the hint
    ASSERT_EQ(kq_setting_set_sensor_size(props_.get(), c.sensor), 0u);
    Features f = Run(c.fn, a.get(), b.get(), kq_transform_create_500(40, -25, 20));
    ASSERT_EQ(f.status, 0u) << c.sensor;
    ASSERT_EQ(f.values.size(), 30u);
    EXPECT_EQ(f.values[0], m.result[0]);
    for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(f.values[i], m.result[i + 2]) << i;
    ASSERT_NE(f.transform, nullptr);
    int16_t x = 0, y = 0;
    uint8_t angle = 0;
    kq_transform_get(f.transform.get(), &x, &y, &angle, 500);
    EXPECT_EQ(x, m.x) << c.sensor;
    EXPECT_EQ(y, m.y) << c.sensor;
    EXPECT_EQ(angle, m.angle) << c.sensor;
  }
}

// Features 9 to 25 are the spectral kernel's, run here apart on the decoded blocks at the
// start alignment (a template against itself: the matcher's identity, no search): value 0
// normalised by 232 / 194 (qualities below 60 count as 60; these are 0), then values 3 to 18.
TEST_F(QoxVerifierTest, TheSpectralValuesAreTheKernelsAtTheStartAlignment) {
  TemplatePtr a = Extract(Impression(2, 0));
  ASSERT_NE(a, nullptr);
  const MatcherRun m = RunMatcher(a.get(), a.get());
  ASSERT_GT(m.result[4], 7);
  ASSERT_EQ(m.x, 0);
  ASSERT_EQ(m.y, 0);
  ASSERT_EQ(m.angle, 0);
  const uint8_t *section = nullptr, *side = nullptr;
  uint32_t section_length = 0, side_length = 0;
  ASSERT_EQ(kq_template_get_format_data(a.get(), 66, &section, &section_length), 0u);
  ASSERT_EQ(kq_template_get_format_data(a.get(), 83, &side, &side_length), 0u);
  ASSERT_EQ(side_length, 4u);
  for (const auto& entry : {std::make_pair(kq_qox_features_aligned, 1u), std::make_pair(kq_qox_features_hr, 0u)}) {
    uint8_t* block = nullptr;
    uint16_t length = 0, rows = 0, columns = 0;
    int32_t row_offset = 0, column_offset = 0;
    ASSERT_EQ(kq_spectral_section_expand(section, section_length, &block, &length, &row_offset, &column_offset,
                                         &rows, &columns, entry.second, nullptr, side),
              0u);
    // Sensor 6, any rotation, full refinement range, no search: 0x1 | 0x4 | 0x18 | 0x20 | 0x40.
    const uint32_t flags = KQ_QOX_FROM_ALIGNMENT | KQ_QOX_ALL_ANGLES | KQ_QOX_FILL_RESULT | KQ_QOX_RAW_SCORE |
                           KQ_QOX_WIDE_FINE | KQ_QOX_NO_SAMPLING;
    std::vector<uint8_t> work(kq_qox_work_size(block, length, block, length, flags));
    ASSERT_GT(work.size(), 1u);
    uint16_t result[KQ_QOX_RESULT_VALUES] = {0, 18, 0};
    kq_qox_alignment start = {0, 0, 0};  // the same origin offsets cancel
    ASSERT_EQ(kq_qox_search(work.data(), work.size(), block, length, block, length, 0, result, nullptr, &start,
                            flags),
              0u);
    kq_free(block);
    Features f = Run(entry.first, a.get(), a.get(), kq_transform_create_500(0, 0, 0));
    ASSERT_EQ(f.status, 0u);
    ASSERT_EQ(f.values.size(), 30u);
    EXPECT_EQ(f.values[9], uint32_t{result[0]} * 232 / 194);
    for (uint32_t i = 10; i <= 25; ++i) EXPECT_EQ(f.values[i], result[i - 7]) << i;
  }
}

// The third histogram value compares the coded section lengths when the decoded blocks are
// alike: 300 less the difference, and 0 (not a wrapped value) once they differ by 300 or
// more, as a section with the fine grid's trailer does against one without.
TEST_F(QoxVerifierTest, TheHistogramLengthValueStopsAtZero) {
  const fpsynth::Impression imp = Impression(10, 0);
  ImagePtr image(kq_image_create(static_cast<uint16_t>(imp.height), static_cast<uint16_t>(imp.width), 500, 500,
                                 imp.pixels.data(), 0));
  kq_template* plain_out = nullptr;
  ASSERT_EQ(kq_minutiae_extract_std(props_.get(), image.get(), nullptr, 67, &plain_out), 0u);
  TemplatePtr plain(plain_out);
  TemplatePtr fine = Extract(imp);
  const uint8_t *a = nullptr, *b = nullptr;
  uint32_t length_a = 0, length_b = 0;
  ASSERT_EQ(kq_template_get_format_data(plain.get(), 66, &a, &length_a), 0u);
  ASSERT_EQ(kq_template_get_format_data(fine.get(), 66, &b, &length_b), 0u);
  ASSERT_GE(length_b, length_a + 300);
  Features same = Run(kq_qox_histogram_features, plain.get(), plain.get());
  ASSERT_EQ(same.status, 0u);
  EXPECT_EQ(same.values[2], 300);
  Features apart = Run(kq_qox_histogram_features, plain.get(), fine.get());
  ASSERT_EQ(apart.status, 0u);
  ASSERT_EQ(apart.values.size(), 3u);
  EXPECT_EQ(apart.values[0], same.values[0]);  // the same cells
  EXPECT_EQ(apart.values[2], 0);
}

TEST_F(QoxVerifierTest, ReleasesEverythingWhenMemoryRunsOut) {
  TemplatePtr a = Extract(Impression(11, 0));
  TemplatePtr b = Extract(Impression(11, 1));
  ForEachAllocationFailure([&] {
    uint16_t* v = nullptr;
    uint8_t n = 0;
    kq_transform* slot = nullptr;
    const kq_status status = kq_qox_features_hr(props_.get(), a.get(), b.get(), &v, &n, &slot);
    if (status != 0) {
      EXPECT_EQ(v, nullptr);
      EXPECT_EQ(slot, nullptr);
    } else {
      EXPECT_EQ(n, 30);
    }
    kq_free(v);
    kq_transform_release(slot);
  });
}

}  // namespace
}  // namespace matcher_testing
