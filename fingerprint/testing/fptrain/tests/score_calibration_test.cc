// The score-model and threshold stage of the calibration trainer: quantiles and the tail fit
// on hand-made trials, the frame's fusion in the trials, a small run on one variant and its
// determinism.
#include "fingerprint/testing/fptrain/score_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace fptrain {
namespace {

double FarOf(uint32_t level) { return std::exp2(-kq_far_level_table[level] / 2048.0); }

TEST(ScoreCalibrationTest, QuantilesWhereTrialsSufficeAndTheTailBeyond) {
  std::vector<uint16_t> uniform(10000);
  for (uint16_t i = 0; i < 10000; ++i) uniform[i] = i;
  std::vector<std::vector<uint16_t>> rows(KQ_THRESHOLD_ROWS, uniform);
  rows[6].assign(100, 7);  // a flat row: its tail has no spread
  CalibratedModel model;
  ThresholdsFromTrials(rows, &model);
  ASSERT_EQ(model.thresholds.size(), kThresholdCells);
  EXPECT_EQ(model.trials[0], 10000u);
  EXPECT_EQ(model.thresholds[0], 0) << "FAR 1 accepts everything";
  EXPECT_EQ(model.thresholds[1], 4999) << "half the trials lie above";
  EXPECT_EQ(model.thresholds[3], 8999) << "FAR 1/10";
  for (uint32_t level = 0; level < KQ_THRESHOLD_COLUMNS; ++level) {
    const bool enough = 10000 * FarOf(level) >= 30;
    EXPECT_EQ((model.extrapolated[0] >> level) & 1u, enough ? 0u : 1u) << level;
    if (enough) {
      const uint16_t t = model.thresholds[level];
      const double above = std::count_if(uniform.begin(), uniform.end(), [&](uint16_t s) { return s > t; });
      EXPECT_LE(above, FarOf(level) * 10000) << level;
    }
    if (level > 0) {
      EXPECT_GE(model.thresholds[level], model.thresholds[level - 1]);
    }
  }
  EXPECT_GT(model.thresholds[27], 9999) << "the tail fit reaches beyond the largest trial";
  EXPECT_LE(model.thresholds[27], 0xFFFE) << "0xFFFF would mean undefined";
  EXPECT_EQ(model.extrapolated[6], (1u << KQ_THRESHOLD_COLUMNS) - 4) << "100 trials: levels 0 and 1 are measured";
  EXPECT_GE(model.thresholds[6 * KQ_THRESHOLD_COLUMNS + 1], 7);
  EXPECT_NE(model.thresholds[kThresholdCells - 1], 0) << "the frame refuses a zero deepest cell";
}

TEST(ScoreCalibrationTest, TrialsFuseDistinctScoresAsTheFrameDoes) {
  const std::vector<std::vector<uint16_t>> probes = {{100, 900, 500, 300}, {}, {50}};
  // One template: the trial is the score drawn.
  for (uint16_t s : FusedTrials(probes, {}, 1, 20, 5)) EXPECT_TRUE(s == 100 || s == 900 || s == 500 || s == 300 || s == 50);
  // As many templates as scores: every trial takes all of them, whatever the seed.
  const std::vector<uint16_t> all = FusedTrials({probes[0]}, {}, 4, 3, 9);
  ASSERT_EQ(all.size(), 3u);
  uint16_t top[KQ_TOP_LIST] = {900, 500};
  for (uint16_t s : all) EXPECT_EQ(s, kq_score_fuse(top, 4));
  // More templates than scores: the fusion still weighs by the bucket's count.
  uint16_t single[KQ_TOP_LIST] = {50};
  EXPECT_EQ(FusedTrials({probes[2]}, {}, 8, 1, 1)[0], kq_score_fuse(single, 8));
  EXPECT_EQ(FusedTrials(probes, {}, 2, 50, 77), FusedTrials(probes, {}, 2, 50, 77));
  EXPECT_NE(FusedTrials(probes, {}, 2, 50, 77), FusedTrials(probes, {}, 2, 50, 78));
  EXPECT_EQ(FusedTrials(probes, {}, 2, 50, 77).size(), 100u) << "empty lists give no trial";
  // A bucket larger than the list takes the rest from the fill: here its 1000 must be drawn.
  const std::vector<uint16_t> fill = {1000};
  const std::vector<uint16_t> filled = FusedTrials({probes[2]}, {&fill}, 2, 3, 4);
  uint16_t with_fill[KQ_TOP_LIST] = {1000, 50};
  for (uint16_t s : filled) EXPECT_EQ(s, kq_score_fuse(with_fill, 2));
}

const kq_variant_entry& Variant(const char* name) {
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    if (std::string(v->name) == name) return *v;
  }
  return kq_variant_catalogue[KQ_VARIANT_COUNT];
}

TEST(ScoreCalibrationTest, SmallRunSeparatesGenuineFromImpostorPairsAndRepeats) {
  const CalibrationPlan plan = {0x5EED40F0, 4, 2, 20, 0x5EED4FF0};
  VariantCalibration first, second;
  std::string error;
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs"), plan, nullptr, &first, &error)) << error;
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs"), plan, nullptr, &second, &error)) << error;
  EXPECT_EQ(CalibrationCrc32({first}), CalibrationCrc32({second})) << "same seeds, same tables";
  EXPECT_EQ(first.templates, 8u);
  ASSERT_EQ(first.models.size(), 2u);
  for (const CalibratedModel& m : first.models) {
    SCOPED_TRACE(m.catalogue_model->expected_count);
    EXPECT_EQ(m.entries.size(), m.catalogue_model->expected_count);
    EXPECT_EQ(m.genuine_pairs, 8u) << "4 masters, 2 impressions, both orders";
    EXPECT_EQ(m.impostor_pairs, 48u);
    EXPECT_GT(m.genuine_mean_score, 2 * m.impostor_mean_score);
    for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
      for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) {
        EXPECT_GE(m.thresholds[row * KQ_THRESHOLD_COLUMNS + j], m.thresholds[row * KQ_THRESHOLD_COLUMNS + j - 1]);
      }
    }
  }
  VariantCalibration copy;
  ASSERT_TRUE(DeserializeCalibration(SerializeCalibration(first), &copy));
  EXPECT_EQ(CalibrationCrc32({copy}), CalibrationCrc32({first}));
  EXPECT_EQ(copy.models[1].catalogue_model, first.models[1].catalogue_model);
  std::vector<uint8_t> cut = SerializeCalibration(first);
  cut.pop_back();
  EXPECT_FALSE(DeserializeCalibration(cut, &copy));

  // A shared model keeps the given entries and trains only its thresholds.
  SharedEntries shared = {30, "kRuqsqXs30Entries", first.models[0].entries};
  VariantCalibration velcora;
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs_velcora"), plan, &shared, &velcora, &error)) << error;
  ASSERT_FALSE(velcora.models.empty());
  EXPECT_EQ(velcora.models[0].shared_entries, "kRuqsqXs30Entries");
  const std::string source = FormatModelSource({first, velcora}, plan, "test");
  EXPECT_NE(source.find("const kq_model_entry kRuqsqXs30Entries[30]"), std::string::npos);
  EXPECT_EQ(source.find("kRuqsqXsVelcora30Entries"), std::string::npos) << "no second copy of shared entries";
  EXPECT_NE(source.find("{\"ruqsq_xs_velcora\", kRuqsqXsVelcora}"), std::string::npos);
}

// The catalogue's lists hold trained tables: every cell defined, rows that never fall, the
// frame's deepest-cell rule met, and the numbers the trainer wrote (frozen CRC).
TEST(ScoreCalibrationTest, CatalogueHoldsTheTrainedTables) {
  EXPECT_EQ(CatalogueModelsCrc32(), kq_variant_models_crc32);
  int lists = 0;
  for (const kq_variant_entry* v = kq_variant_catalogue; v->name != nullptr; ++v) {
    kq_score_model_list list = kq_variant_model_list(v->name);
    if (list == nullptr) continue;
    ++lists;
    for (uint32_t m = 0; list[m] != nullptr; ++m) {
      SCOPED_TRACE(std::string(v->name) + " " + std::to_string(list[m]->expected_count));
      ASSERT_NE(list[m]->model_ref_2, nullptr);
      const uint16_t* t = list[m]->thresholds;
      EXPECT_NE(t[kThresholdCells - 1], 0);
      for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
        for (uint32_t j = 0; j < KQ_THRESHOLD_COLUMNS; ++j) {
          EXPECT_NE(t[row * KQ_THRESHOLD_COLUMNS + j], 0xFFFF);
          if (j > 0) {
            EXPECT_GE(t[row * KQ_THRESHOLD_COLUMNS + j], t[row * KQ_THRESHOLD_COLUMNS + j - 1]);
          }
        }
      }
    }
  }
  EXPECT_EQ(lists, 12);
}

}  // namespace
}  // namespace fptrain
