// The CI quality report: each verifier of three variants on a few evaluation masters (seeds
// disjoint from every training range), written to "fp_matcher_quality.txt" in this test's
// build directory (FP_MATCHER_QUALITY_REPORT, set by the build), never into the source tree. With 6 masters of 3 impressions there are 18 genuine and 135 impostor pairs, so
// the FRR at levels 14 and 15 is taken at the top impostor; fptrain_quality_report is the
// large run. It asserts only what any working verifier shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/testing/fptrain/quality_report.h"

namespace matcher_testing {
namespace {

using QualityReportTest = MatcherTest;

TEST_F(QualityReportTest, EachVerifierSeparatesMatesFromStrangers) {
  const fptrain::QualityPlan plan = {0x5EED8000, 6, 3};
  const char* variants[] = {"qoxsq_xs", "ruqsq_xs", "vessa_square_xs"};
  std::string report;
  for (const char* name : variants) {
    const kq_variant_entry* variant = kq_variant_catalogue;
    while (variant->name != nullptr && std::string(variant->name) != name) ++variant;
    ASSERT_NE(variant->name, nullptr);
    const fptrain::Geometry geometry = fptrain::PresetGeometries(variant->size_code).front();
    kq_score_model_list list = kq_variant_model_list(name);
    for (const fptrain::VerifierScores& s : fptrain::CollectScores(*variant, geometry, plan)) {
      SCOPED_TRACE(std::string(name) + " " + s.name);
      const bool trained = s.verifier == fptrain::Verifier::kTrainedModel;
      const fptrain::QualityFigures f = fptrain::Measure(s, trained ? list[s.model_index]->thresholds : nullptr);
      report += fptrain::DescribeQuality(*variant, geometry, s, f);
      ASSERT_EQ(s.genuine.size(), 18u);
      ASSERT_EQ(s.impostor.size(), 135u);
      if (s.failed == s.genuine.size() + s.impostor.size()) continue;  // the chain lacks this verifier's data
      if (trained || s.verifier == fptrain::Verifier::kMinutiaeMap) {
        EXPECT_LT(f.eer, 0.35);
        EXPECT_GT(f.d_prime, 0.5);
      }
      for (const fptrain::LevelCheck& c : f.far_checks) {
        EXPECT_LE(c.observed, c.nominal + c.bound) << "level " << c.level;
      }
    }
  }
  RecordProperty("report", report);  // in the XML report and the file, not printed
  std::FILE* out = std::fopen(FP_MATCHER_QUALITY_REPORT, "w");
  ASSERT_NE(out, nullptr);
  std::fputs(report.c_str(), out);
  std::fclose(out);
}

}  // namespace
}  // namespace matcher_testing
