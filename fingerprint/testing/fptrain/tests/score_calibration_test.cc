// The score-model and threshold stage of the calibration trainer: quantiles and the tail fit
// on hand-made trials, the frame's fusion in the trials, a small run on one variant and its
// determinism.
#include "fingerprint/testing/fptrain/score_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/properties.h"

namespace fptrain {
namespace {

double FarOf(uint32_t level) { return std::exp2(-kq_far_level_table[level] / 2048.0); }

// The thresholds of n trials drawn at even steps of a law, in every row; `quantile` gives the
// score that a share u of the law exceeds.
::testing::AssertionResult ThresholdsOfLaw(const std::function<double(double)>& quantile, size_t n,
                                           CalibratedModel* model) {
  std::vector<uint16_t> trials(n);
  for (size_t i = 0; i < n; ++i) trials[i] = static_cast<uint16_t>(std::lround(quantile((i + 0.5) / n)));
  std::string error;
  if (!ThresholdsFromTrials({KQ_THRESHOLD_ROWS, trials}, kHighestModelScore, model, &error)) {
    return ::testing::AssertionFailure() << error;
  }
  return ::testing::AssertionSuccess();
}

TEST(ScoreCalibrationTest, QuantilesWhereTrialsSufficeAndTheTailBeyond) {
  std::vector<uint16_t> uniform(10000);
  for (uint16_t i = 0; i < 10000; ++i) uniform[i] = i;
  std::vector<std::vector<uint16_t>> rows(KQ_THRESHOLD_ROWS, uniform);
  rows[6].assign(100, 7);  // a flat row: its tail has no spread
  CalibratedModel model;
  std::string error;
  ASSERT_TRUE(ThresholdsFromTrials(rows, kHighestModelScore, &model, &error)) << error;
  ASSERT_EQ(model.thresholds.size(), kThresholdCells);
  EXPECT_EQ(model.trials[0], 10000u);
  EXPECT_EQ(model.thresholds[0], 0) << "FAR 1 accepts everything";
  // Measured levels sit two binomial standard deviations and 2.5% inside the nominal count: at
  // FAR 1/2, 4775 of the 10000 trials lie above (5000 less 2 x 50 and 125); at 1/10, 915 (1000
  // less 2 x 30 and 25).
  EXPECT_EQ(model.thresholds[1], 5224);
  EXPECT_EQ(model.thresholds[3], 9084);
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

// Levels beyond the trials come from the deepest trials' tail: 40,000 trials drawn at even
// steps of a known law whose top tenth (the bulk's shoulder) falls off three times more
// slowly than its top hundredth. Where the deep tail is exponential from the hundredth on, the
// thresholds follow it closely, not the shoulder's slope (thousands of score units too high:
// genuine touches rejected for nothing). Where it turns heavier beyond the thousandth (a few
// look-alike strangers), they follow the heavier part and never let more than the level's rate
// through.
// Trials from several ranges of masters: where the ranges agree, the binomial margin holds
// the levels as for one population; where they disagree, each measured level keeps the pooled
// count two standard deviations of the count's spread between the ranges inside the nominal
// count, at the lowest threshold that does.
TEST(ScoreCalibrationTest, RangesThatDisagreeWidenTheMargin) {
  constexpr size_t kRanges = 6, kPerRange = 10000;
  struct Case {
    const char* name;
    int shift;  // range r's scores lie r x shift higher
  };
  const Case cases[] = {{"ranges agree", 0}, {"ranges disagree", 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> pooled;
    std::vector<std::vector<uint16_t>> ranges(kRanges);
    std::vector<size_t> ends;
    for (size_t r = 0; r < kRanges; ++r) {
      for (size_t i = 0; i < kPerRange; ++i) ranges[r].push_back(static_cast<uint16_t>(i + r * c.shift));
      pooled.insert(pooled.end(), ranges[r].begin(), ranges[r].end());
      ends.push_back(pooled.size());
    }
    const std::vector<std::vector<uint16_t>> rows(KQ_THRESHOLD_ROWS, pooled);
    const std::vector<std::vector<size_t>> row_ends(KQ_THRESHOLD_ROWS, ends);
    CalibratedModel with_ranges, without;
    std::string error;
    ASSERT_TRUE(ThresholdsFromTrials(rows, kHighestModelScore, &with_ranges, &error, &row_ends)) << error;
    ASSERT_TRUE(ThresholdsFromTrials(rows, kHighestModelScore, &without, &error)) << error;
    // The pooled count above t and twice its standard deviation between the ranges.
    const auto count_and_margin = [&](double t) {
      double above = 0, counts[kRanges];
      for (size_t r = 0; r < kRanges; ++r) {
        counts[r] = static_cast<double>(std::count_if(ranges[r].begin(), ranges[r].end(), [&](uint16_t v) { return v > t; }));
        above += counts[r];
      }
      double sum = 0;
      for (size_t r = 0; r < kRanges; ++r) sum += std::pow(counts[r] - above / kRanges, 2);
      return std::make_pair(above, 2 * std::sqrt(kRanges / (kRanges - 1.0) * sum));
    };
    const double n = kRanges * kPerRange;
    bool wider = false;
    for (uint32_t level = 1; level < KQ_THRESHOLD_COLUMNS && n * FarOf(level) >= 30; ++level) {
      SCOPED_TRACE(level);
      const uint16_t t = with_ranges.thresholds[level];
      EXPECT_GE(t, without.thresholds[level]) << "the binomial margin still holds";
      if (c.shift == 0) {
        EXPECT_EQ(t, without.thresholds[level]);
        continue;
      }
      const auto at = count_and_margin(t);
      EXPECT_LE(at.first + at.second, FarOf(level) * n);
      if (t > without.thresholds[level]) {
        wider = true;
        // The next lower score of the trials no longer holds the level.
        uint16_t lower = 0;
        for (uint16_t v : pooled) {
          if (v < t) lower = std::max(lower, v);
        }
        const auto below = count_and_margin(lower);
        EXPECT_GT(below.first + below.second, FarOf(level) * n) << "threshold " << t << ", next lower " << lower;
      }
    }
    EXPECT_EQ(wider, c.shift != 0);
  }
}

// The deepest trials of a pool of ranges are a few look-alike pairs of masters: when one
// range holds all of them, another population of masters may hold more, and the tail beyond
// the trials starts higher than when every range holds its share.
TEST(ScoreCalibrationTest, LookAlikesInOneRangeRaiseTheTail) {
  constexpr size_t kRanges = 6, kPerRange = 10000, kLookAlikes = 42;
  const auto thresholds = [&](bool in_one_range, bool with_ranges, CalibratedModel* model) {
    std::vector<uint16_t> pooled;
    std::vector<size_t> ends;
    for (size_t r = 0; r < kRanges; ++r) {
      std::vector<uint16_t> range(kPerRange);
      for (size_t i = 0; i < kPerRange; ++i) range[i] = static_cast<uint16_t>(i);
      // The look-alikes (scores 12000, 12010, ...) replace the lowest trials: all in range 0,
      // or every sixth one in each range.
      size_t k = 0;
      for (size_t j = 0; j < kLookAlikes; ++j) {
        if (in_one_range ? r == 0 : j % kRanges == r) range[k++] = static_cast<uint16_t>(12000 + 10 * j);
      }
      pooled.insert(pooled.end(), range.begin(), range.end());
      ends.push_back(pooled.size());
    }
    const std::vector<std::vector<size_t>> row_ends(KQ_THRESHOLD_ROWS, ends);
    std::string error;
    return ThresholdsFromTrials({KQ_THRESHOLD_ROWS, pooled}, kHighestModelScore, model, &error,
                                with_ranges ? &row_ends : nullptr);
  };
  CalibratedModel spread, spread_pooled, one, one_pooled;
  ASSERT_TRUE(thresholds(false, true, &spread));
  ASSERT_TRUE(thresholds(false, false, &spread_pooled));
  ASSERT_TRUE(thresholds(true, true, &one));
  ASSERT_TRUE(thresholds(true, false, &one_pooled));
  EXPECT_EQ(one_pooled.thresholds, spread_pooled.thresholds) << "the same trials, pooled";
  bool higher = false;
  for (uint32_t level = 0; level < KQ_THRESHOLD_COLUMNS; ++level) {
    SCOPED_TRACE(level);
    if (((one.extrapolated[0] >> level) & 1u) == 0) continue;
    // Look-alikes in every range: the binomial anchor holds, as for one population.
    EXPECT_EQ(spread.thresholds[level], spread_pooled.thresholds[level]);
    EXPECT_GE(one.thresholds[level], one_pooled.thresholds[level]);
    higher = higher || one.thresholds[level] > one_pooled.thresholds[level];
  }
  EXPECT_TRUE(higher) << "look-alikes of one range raise the extrapolated levels";
}

// A row whose draws missed the look-alike strangers that the 1-template row holds: each
// extrapolated cell keeps at least the share of the row with fewer templates that the
// frame's fusion gives a stranger holding those templates ((10 + w') / (10 + w), w the weight
// of the second-best score: 1 for 2 to 8 templates, 2 for 16, 4 for 32, 5 for 64), while the
// measured cells stay the row's own.
TEST(ScoreCalibrationTest, ARowThatMissedTheLookAlikesKeepsItsNeighboursShare) {
  constexpr size_t kTrials = 40000, kLookAlikes = 40;
  std::vector<uint16_t> plain(kTrials);
  for (size_t i = 0; i < kTrials; ++i) plain[i] = static_cast<uint16_t>(8000 + (i * 7919) % 9000);
  std::vector<uint16_t> with_look_alikes = plain;
  for (size_t j = 0; j < kLookAlikes; ++j) with_look_alikes[j] = static_cast<uint16_t>(21000 + 100 * j);
  std::vector<std::vector<uint16_t>> rows(KQ_THRESHOLD_ROWS, plain);
  rows[0] = with_look_alikes;
  CalibratedModel model, own;
  std::string error;
  ASSERT_TRUE(ThresholdsFromTrials(rows, kHighestModelScore, &model, &error)) << error;
  ASSERT_TRUE(ThresholdsFromTrials({KQ_THRESHOLD_ROWS, plain}, kHighestModelScore, &own, &error)) << error;
  const double kShareOfFewer[KQ_THRESHOLD_ROWS] = {0, 10.0 / 11, 1, 1, 11.0 / 12, 12.0 / 14, 14.0 / 15};
  for (uint32_t row = 1; row < KQ_THRESHOLD_ROWS; ++row) {
    SCOPED_TRACE(row);
    bool raised = false;
    for (uint32_t level = 0; level < KQ_THRESHOLD_COLUMNS; ++level) {
      SCOPED_TRACE(level);
      const size_t cell = row * KQ_THRESHOLD_COLUMNS + level;
      if (((model.extrapolated[row] >> level) & 1u) == 0) {
        EXPECT_EQ(model.thresholds[cell], own.thresholds[cell]) << "a measured cell is the row's own";
        continue;
      }
      const double floor = kShareOfFewer[row] * model.thresholds[cell - KQ_THRESHOLD_COLUMNS];
      EXPECT_GE(model.thresholds[cell] + 1.0, floor) << "below what the row with fewer templates shows";
      EXPECT_GE(model.thresholds[cell], own.thresholds[cell]);
      raised = raised || model.thresholds[cell] > own.thresholds[cell];
    }
    EXPECT_TRUE(raised) << "the look-alikes of the 1-template row raise this row's tail";
  }
}

TEST(ScoreCalibrationTest, TheTailFollowsTheDeepestTrials) {
  struct Law {
    const char* name;
    double scale;         // of the exponential tail beyond the top hundredth
    double deeper_scale;  // beyond the top thousandth
  };
  const Law kLaws[] = {{"exponential", 1000, 1000}, {"heavier beyond the thousandth", 500, 1000}};
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    // The score that a share u of the trials exceeds.
    auto quantile = [&](double u) {
      if (u >= 0.01) return 20000 - 3000 * std::log(u / 0.01);
      if (u >= 0.001) return 20000 + law.scale * std::log(0.01 / u);
      return 20000 + law.scale * std::log(10.0) + law.deeper_scale * std::log(0.001 / u);
    };
    const size_t n = 40000;
    CalibratedModel model;
    ASSERT_TRUE(ThresholdsOfLaw(quantile, n, &model));
    for (uint32_t level = 10; level < KQ_THRESHOLD_COLUMNS; ++level) {
      SCOPED_TRACE(level);
      ASSERT_EQ((model.extrapolated[0] >> level) & 1u, 1u);
      const double truth = quantile(FarOf(level));
      if (truth >= 0xFFFE) break;
      const double t = model.thresholds[level];
      // At most a tenth above the level's rate (the estimate's own error on 40 trials).
      EXPECT_GE(t, truth - law.deeper_scale * std::log(1.1)) << "more strangers pass than the level's rate";
      // Levels that the trials still reach keep their count's margin.
      if (FarOf(level) * n < 1) {
        EXPECT_LE(t, truth + 0.1 * (truth - 20000)) << "far above what the rate needs";
      }
    }
  }
}

// The tail's form beyond the trials, on laws whose quantiles are known: 42,480 and 509,760
// trials (a training run's count per row for one range of masters and for twelve) drawn at
// even steps of a normal law, an exponential one and a
// normal bulk with a two-hundredth of higher, wider scores (look-alike strangers: a heavier
// tail that takes over within the trials' last decade). Every extrapolated level must hold
// its rate (its threshold at or above the law's quantile) without rejecting far more than it
// needs (at most ten times below its rate): a constant step per decade overshoots the normal
// law by more than that at the deep levels, and a normal curve through the top hundredth lets
// the mixture's strangers through.
TEST(ScoreCalibrationTest, ExtrapolatedLevelsHoldTheirRateOnKnownTails) {
  // P(S > s) of a normal law.
  auto normal = [](double mean, double sd) {
    return [=](double s) { return 0.5 * std::erfc((s - mean) / (sd * std::sqrt(2.0))); };
  };
  struct Law {
    const char* name;
    std::function<double(double)> survival;
  };
  const auto bulk = normal(8000, 2000), look_alikes = normal(12000, 2500);
  const Law kLaws[] = {
      {"normal", bulk},
      {"exponential", [](double s) { return std::min(1.0, std::exp(-(s - 8000) / 1000)); }},
      {"normal with a heavier two-hundredth", [=](double s) { return 0.995 * bulk(s) + 0.005 * look_alikes(s); }},
  };
  for (const Law& law : kLaws) {
    SCOPED_TRACE(law.name);
    // The score that a share u of the law exceeds.
    auto quantile = [&](double u) {
      double low = 0, high = 1e6;
      for (int i = 0; i < 64; ++i) {
        const double mid = (low + high) / 2;
        (law.survival(mid) > u ? low : high) = mid;
      }
      return low;
    };
    // With twelve ranges' trials only the rate is checked: the deep levels' margins grow with
    // the count there (the anchor's binomial one), and a tail that bends like a normal one
    // must not pass for a tail with an end.
    for (const size_t n : {42480, 509760}) {
      SCOPED_TRACE(n);
      CalibratedModel model;
      ASSERT_TRUE(ThresholdsOfLaw(quantile, n, &model));
      for (uint32_t level = 0; level < KQ_THRESHOLD_COLUMNS; ++level) {
        if (((model.extrapolated[0] >> level) & 1u) == 0) continue;
        SCOPED_TRACE(level);
        const double far = FarOf(level);
        if (quantile(far / 10) >= 0xFFFE) break;
        const double t = model.thresholds[level];
        EXPECT_GE(t, quantile(far) - 2) << "more strangers pass than the level's rate";
        // Down to level 21, the deepest a chip set asks for: beyond it a heavier tail's
        // exponential guard may hold more than a decade in hand.
        if (level <= 21 && n == 42480) {
          EXPECT_LE(t, quantile(far / 10)) << "ten times fewer strangers pass than the level needs";
        }
      }
    }
  }
}

// A score of bounded terms whose tail ends: a normal bulk whose top hundredth falls off as a
// generalized Pareto law, in 509,760 trials (a training run's count per row) from 12 ranges
// of masters. Where every range ends alike (shape -1/4, 3000 above the hundredth's score),
// the extrapolated levels hold their rate and lie near the end, not where a normal curve
// through the top hundredth puts them (up to 1250 beyond the end at level 21: genuine
// touches rejected for nothing). Where every other range ends much later (shape -0.05), the
// levels hold the rate of the pooled law, which those ranges carry at the deep levels.
TEST(ScoreCalibrationTest, ATailWithAnEndIsFollowedToItsEnd) {
  constexpr double kHundredth = 12652.7;  // the normal law's 1/100 quantile: 8000 + 2000 x 2.3263
  constexpr double kScale = 750;
  const auto bulk = [](double u) {
    double low = 0, high = 40000;  // by bisection; scores are unsigned
    for (int i = 0; i < 60; ++i) {
      const double mid = (low + high) / 2;
      (0.5 * std::erfc((mid - 8000) / (2000 * std::sqrt(2.0))) > u ? low : high) = mid;
    }
    return low;
  };
  // The share of a range's law above s beyond the hundredth, and its quantile.
  const auto share_above = [&](double s, double shape) {
    const double t = 1 + shape * (s - kHundredth) / kScale;
    return t <= 0 ? 0.0 : 0.01 * std::pow(t, -1 / shape);
  };
  const auto quantile = [&](double u, double shape) {
    return u >= 0.01 ? bulk(u) : kHundredth + kScale / shape * (std::pow(u / 0.01, -shape) - 1);
  };
  struct Case {
    const char* name;
    double shape, other_shape;  // of the even and the odd ranges
  };
  const Case kCases[] = {{"every range ends alike", -0.25, -0.25}, {"every other range ends later", -0.4, -0.05}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    constexpr size_t kRanges = 12, kPerRange = 42480;
    std::vector<uint16_t> pooled;
    std::vector<size_t> ends;
    for (size_t r = 0; r < kRanges; ++r) {
      const double shape = r % 2 == 0 ? c.shape : c.other_shape;
      for (size_t i = 0; i < kPerRange; ++i) {
        pooled.push_back(static_cast<uint16_t>(std::lround(quantile((i + 0.5) / kPerRange, shape))));
      }
      ends.push_back(pooled.size());
    }
    const std::vector<std::vector<size_t>> row_ends(KQ_THRESHOLD_ROWS, ends);
    CalibratedModel model;
    std::string error;
    ASSERT_TRUE(ThresholdsFromTrials({KQ_THRESHOLD_ROWS, pooled}, kHighestModelScore, &model, &error, &row_ends))
        << error;
    // The pooled law's quantile beyond the hundredth: the mean of the two laws' shares.
    const auto pooled_quantile = [&](double u) {
      double low = kHundredth, high = 60000;
      for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        ((share_above(mid, c.shape) + share_above(mid, c.other_shape)) / 2 > u ? low : high) = mid;
      }
      return low;
    };
    const double end = kHundredth - kScale / c.shape;
    for (uint32_t level = 0; level <= 21; ++level) {
      if (((model.extrapolated[0] >> level) & 1u) == 0) continue;
      SCOPED_TRACE(level);
      const double t = model.thresholds[level];
      EXPECT_GE(t, pooled_quantile(FarOf(level)) - 2) << "more strangers pass than the level's rate";
      if (c.shape == c.other_shape) {
        EXPECT_LE(t, end + 0.05 * (end - kHundredth)) << "far beyond the law's end";
      }
    }
  }
}

// One table serves every geometry of a variant: each cell holds what the geometry whose
// impostors score highest there needs, so that neither lets more than its share through.
TEST(ScoreCalibrationTest, EveryGeometryHoldsItsLevelsInTheSharedTable) {
  std::vector<uint16_t> low(10000), high(10000);
  for (uint16_t i = 0; i < 10000; ++i) {
    low[i] = i;
    high[i] = static_cast<uint16_t>(i < 9000 ? i / 2 : 2 * i);  // lower bulk, higher tail
  }
  const std::vector<std::vector<uint16_t>> low_rows(KQ_THRESHOLD_ROWS, low), high_rows(KQ_THRESHOLD_ROWS, high);
  CalibratedModel merged, only_low, only_high;
  std::string error;
  ASSERT_TRUE(ThresholdsOverGeometries({low_rows, high_rows}, kHighestModelScore, &merged, &error)) << error;
  ASSERT_TRUE(ThresholdsFromTrials(low_rows, kHighestModelScore, &only_low, &error)) << error;
  ASSERT_TRUE(ThresholdsFromTrials(high_rows, kHighestModelScore, &only_high, &error)) << error;
  for (uint32_t cell = 0; cell < kThresholdCells; ++cell) {
    EXPECT_EQ(merged.thresholds[cell], std::max(only_low.thresholds[cell], only_high.thresholds[cell])) << cell;
  }
  EXPECT_EQ(merged.thresholds[1], only_low.thresholds[1]) << "at FAR 1/2 the first geometry needs more";
  EXPECT_EQ(merged.thresholds[3], only_high.thresholds[3]) << "at FAR 1/10 the second one's tail does";
  for (const std::vector<uint16_t>* trials : {&low, &high}) {
    for (uint32_t level = 1; level < KQ_THRESHOLD_COLUMNS && 10000 * FarOf(level) >= 30; ++level) {
      const uint16_t t = merged.thresholds[level];
      EXPECT_LE(std::count_if(trials->begin(), trials->end(), [t](uint16_t s) { return s > t; }),
                FarOf(level) * 10000)
          << level;
    }
  }
}

// The highest score of a model is that of its most favourable vector: checked against every
// vector of a small box, for signed weights (whose sum may be negative), absolute weights
// with the sum divided by 8, and absolute weights unscaled.
TEST(ScoreCalibrationTest, HighestModelScoreIsTheBestScoreOverAllVectors) {
  const struct {
    uint32_t option;
    std::vector<kq_model_entry> entries;
  } kCases[] = {
      {1, {{0, 6, 2u << 16, 1u << 16, 40, 0}, {1, 5, 3u << 16, 2u << 16, -25, 0}, {0, 4, 1u << 16, 1u << 16, 0, 0}}},
      {0, {{0, 6, 2u << 16, 1u << 16, 10, 0}, {1, 5, 3u << 16, 2u << 16, -25, 0}, {0, 4, 1u << 16, 3u << 16, 7, 0}}},
      {2, {{0, 6, 5u << 15, 3u << 15, 3, 0}, {2, 5, 3u << 16, 1u << 16, -9, 0}, {0, 4, 0u, 1u << 16, 11, 0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.option);
    uint16_t best = 0;
    uint16_t v[3];
    for (v[0] = 0; v[0] <= 6; ++v[0]) {
      for (v[1] = 0; v[1] <= 6; ++v[1]) {
        for (v[2] = 0; v[2] <= 6; ++v[2]) {
          best = std::max(best, kq_model_score_default(v, nullptr, c.entries.data(), 3, c.option));
        }
      }
    }
    EXPECT_EQ(HighestModelScore(c.entries, c.option), best);
  }
  std::vector<kq_model_entry> quadratic = kCases[0].entries;
  quadratic[1].weight2 = 3;
  EXPECT_EQ(HighestModelScore(quadratic, 1), 0xFFFF) << "quadratic terms are not bounded";
}

// Impostor and genuine pairs of three features whose values spread well beyond the genuine
// side, and one impostor pair in a hundred at the top of every feature (pairs of prints too
// small to tell apart). Two units on the genuine side of each centre let such a pair reach
// 65535, which no threshold rejects.
struct SaturatingPopulation {
  std::vector<FeatureVector> impostor, genuine;
};

SaturatingPopulation MakeSaturatingPopulation() {
  SaturatingPopulation p;
  for (uint32_t i = 0; i < 20000; ++i) {
    FeatureVector v(3);
    for (uint32_t k = 0; k < 3; ++k) v[k] = static_cast<uint16_t>(100 + 100 * ((i + k) % 3) + (i * 7 + k * 13) % 50);
    if (i % 100 == 0) v.assign(3, 1000);
    p.impostor.push_back(v);
  }
  for (uint32_t i = 0; i < 2000; ++i) {
    FeatureVector v(3);
    for (uint32_t k = 0; k < 3; ++k) v[k] = static_cast<uint16_t>(300 + 100 * ((i + 2 * k) % 3) + (i * 11 + k) % 50);
    p.genuine.push_back(v);
  }
  return p;
}

// Features 0 and 1 carry the same evidence (one value twice), feature 2 as much again of its
// own: the fitted model gives the repeated evidence the say of one feature, so one spread of
// feature 2 moves the score as far as one spread of features 0 and 1 together.
TEST(ScoreCalibrationTest, RepeatedEvidenceCountsOnce) {
  std::vector<FeatureVector> impostor, genuine;
  for (uint32_t i = 0; i < 4000; ++i) {
    const auto x = static_cast<uint16_t>(100 + (i * 37) % 41), y = static_cast<uint16_t>(100 + (i * 53) % 41);
    impostor.push_back({x, x, y});
    genuine.push_back({static_cast<uint16_t>(x + 60), static_cast<uint16_t>(x + 60), static_cast<uint16_t>(y + 60)});
  }
  std::vector<kq_model_entry> entries;
  std::string error;
  ASSERT_TRUE(FitScoreModel(impostor, genuine, 1, false, &entries, &error)) << error;
  auto score = [&](uint16_t a, uint16_t b, uint16_t c) {
    const uint16_t v[3] = {a, b, c};
    return static_cast<double>(kq_model_score_default(v, nullptr, entries.data(), 3, 1));
  };
  const double base = score(150, 150, 150);
  const double repeated = score(162, 162, 150) - base, own = score(150, 150, 162) - base;
  ASSERT_GT(own, 0);
  EXPECT_NEAR(repeated / own, 1.0, 0.2) << "one spread of the repeated feature moves the score by " << repeated
                                        << ", one of the other by " << own;
}

// Feature 0 mostly repeats feature 1's spread with a small gap of its own: the discriminant
// subtracts it from feature 1, a weight against feature 0's own gap. That is kept for a model
// used only under its own option; for entries another list shares under signed weights every
// weight stays on its feature's side and the score stays below the ceiling under signed
// weights too.
TEST(ScoreCalibrationTest, OnlySharedEntriesKeepTheirWeightsOnTheirFeaturesSides) {
  std::vector<FeatureVector> impostor, genuine;
  for (uint32_t i = 0; i < 4000; ++i) {
    const uint32_t x = (i * 37) % 200, e0 = (i * 53) % 20, e1 = (i * 71) % 20;
    impostor.push_back({static_cast<uint16_t>(100 + x + e0), static_cast<uint16_t>(100 + x + e1)});
    genuine.push_back({static_cast<uint16_t>(120 + x + e0), static_cast<uint16_t>(220 + x + e1)});
  }
  struct Case {
    bool shared;
    bool weight_against_gap;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.shared ? "shared under signed weights" : "own option only");
    std::vector<kq_model_entry> entries;
    std::string error;
    ASSERT_TRUE(FitScoreModel(impostor, genuine, 1, c.shared, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_GT(entries[1].weight, 0);
    EXPECT_EQ(entries[0].weight < 0, c.weight_against_gap) << "feature 0's weight " << entries[0].weight;
    EXPECT_LE(HighestModelScore(entries, 1), kHighestModelScore);
    if (c.shared) {
      EXPECT_LE(HighestModelScore(entries, 0), kHighestModelScore);
    }
  }
}

// Which fits keep their weights on their features' sides: the shared model by its list's
// exact name and count, the family's models by their names' beginning and their count.
TEST(ScoreCalibrationTest, SignedFitsAreTheSharedModelAndTheFamilys) {
  CalibrationPlan plan;
  plan.signed_shared_list = "ruqsq_xs";
  plan.signed_shared_count = 30;
  plan.signed_family = "vessa";
  plan.signed_family_count = 58;
  const struct {
    const char* variant;
    uint16_t count;
    bool keeps;
  } kCases[] = {
      {"ruqsq_xs", 30, true},           {"ruqsq_xs", 57, false},           {"ruqsq_xs_velcora", 30, false},
      {"ruqsq_xxs", 30, false},         {"vessa_square_xxs", 58, true},    {"vessa_rectangular_s", 58, true},
      {"vessa_64x80_velcora", 58, true}, {"vessa_square_xxs", 1, false},    {"qoxsq_xs", 30, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KeepsSigns(plan, c.variant, c.count), c.keeps) << c.variant << " " << c.count;
  }
  plan.signed_family = nullptr;
  EXPECT_FALSE(KeepsSigns(plan, "vessa_square_xxs", 58));
  EXPECT_TRUE(KeepsSigns(plan, "ruqsq_xs", 30));
}

// Genuine pairs a hundred times rarer than impostor pairs, as in training: the clamps must
// leave the genuine class its whole range, so that a strong genuine pair (near the class's
// top) scores above a typical one instead of both being cut to the same value.
TEST(ScoreCalibrationTest, ClampsLeaveTheRareGenuineClassItsRange) {
  std::vector<FeatureVector> impostor, genuine;
  for (uint32_t i = 0; i < 40000; ++i) {
    impostor.push_back({static_cast<uint16_t>(i % 100), static_cast<uint16_t>(50 + (i * 7) % 100)});
  }
  for (uint32_t i = 0; i < 400; ++i) {
    genuine.push_back({static_cast<uint16_t>(300 + i % 100), static_cast<uint16_t>(350 + (i * 3) % 100)});
  }
  std::vector<kq_model_entry> entries;
  std::string error;
  ASSERT_TRUE(FitScoreModel(impostor, genuine, 1, false, &entries, &error)) << error;
  auto score = [&](uint16_t f0, uint16_t f1) {
    const uint16_t v[2] = {f0, f1};
    return static_cast<int>(kq_model_score_default(v, nullptr, entries.data(), 2, 1));
  };
  int best_impostor = 0;
  for (const FeatureVector& v : impostor) best_impostor = std::max(best_impostor, score(v[0], v[1]));
  const int typical = score(350, 400), strong = score(390, 440);
  EXPECT_GT(typical, best_impostor + 16384);
  EXPECT_GT(strong, typical + 4096) << "a strong genuine pair scores " << strong << ", a typical one " << typical;
}

TEST(ScoreCalibrationTest, ModelsStayBelowTheCeilingAndTablesHoldEveryLevel) {
  const SaturatingPopulation p = MakeSaturatingPopulation();
  std::vector<kq_model_entry> entries;
  std::string error;
  ASSERT_TRUE(FitScoreModel(p.impostor, p.genuine, 1, false, &entries, &error)) << error;
  const uint16_t highest = HighestModelScore(entries, 1);
  EXPECT_LE(highest, kHighestModelScore);
  std::vector<uint16_t> impostor;
  double genuine_mean = 0, impostor_mean = 0;
  for (const FeatureVector& v : p.impostor) {
    impostor.push_back(kq_model_score_default(v.data(), nullptr, entries.data(), 3, 1));
    impostor_mean += impostor.back();
  }
  for (const FeatureVector& v : p.genuine) genuine_mean += kq_model_score_default(v.data(), nullptr, entries.data(), 3, 1);
  genuine_mean /= static_cast<double>(p.genuine.size());
  impostor_mean /= static_cast<double>(p.impostor.size());
  EXPECT_GT(genuine_mean, impostor_mean + 16384) << "the clamps still leave the classes apart";
  const uint16_t top = *std::max_element(impostor.begin(), impostor.end());
  EXPECT_LE(top, highest);
  EXPECT_EQ(std::count(impostor.begin(), impostor.end(), top), 200) << "the top pairs share the highest score";

  CalibratedModel model;
  const std::vector<std::vector<uint16_t>> rows(KQ_THRESHOLD_ROWS, impostor);
  ASSERT_TRUE(ThresholdsFromTrials(rows, highest, &model, &error)) << error;
  const double n = static_cast<double>(impostor.size());
  for (uint32_t level = 1; level < KQ_THRESHOLD_COLUMNS; ++level) {
    SCOPED_TRACE(level);
    const uint16_t t = model.thresholds[level];
    // Every level, measured or extrapolated, lets at most FAR x trials of its own trials pass.
    const auto above = std::count_if(impostor.begin(), impostor.end(), [t](uint16_t s) { return s > t; });
    EXPECT_LE(above, std::floor(FarOf(level) * n));
    // Where fewer than the top pairs may pass (the measured count less its two standard
    // deviations), the level rejects every score of the model, and the frame's decision and
    // its level search both say so for the highest score.
    const double expected = FarOf(level) * n;
    const bool closed = std::floor(expected - 2 * std::sqrt(expected * (1 - FarOf(level))) - 0.025 * expected) < 200;
    EXPECT_EQ((model.closed[0] >> level) & 1u, closed ? 1u : 0u);
    if (!closed) continue;
    EXPECT_GT(t, highest);
    uint32_t flag = 1;
    ASSERT_EQ(kq_far_decide(nullptr, highest, 1, level, model.thresholds.data(), &flag, nullptr), KQ_STATUS_OK);
    EXPECT_EQ(flag, 0u);
    EXPECT_LE(kq_score_to_level(highest, 1, model.thresholds.data()), kq_far_level_table[level]);
  }
  VariantCalibration calibration;
  calibration.models.push_back(model);
  VariantCalibration copy;
  ASSERT_TRUE(DeserializeCalibration(SerializeCalibration(calibration), &copy));
  EXPECT_EQ(copy.models[0].highest_score, highest);
  EXPECT_EQ(copy.models[0].closed[3], model.closed[3]);
}

// A model that reaches the top of the score range cannot hold a level whose trials or tail
// need a threshold there: the builder says which, and a model one below the top closes it.
TEST(ScoreCalibrationTest, LevelsThatCannotBeHeldAreReported) {
  std::vector<uint16_t> trials(20000, 100);
  for (size_t i = 0; i < trials.size(); i += 100) trials[i] = 65535;
  const struct {
    uint16_t highest;
    uint16_t trial_top;
    bool held;
  } kCases[] = {{0xFFFF, 0xFFFF, false}, {0xFFFE, 0xFFFE, false}, {0xFFFD, 0xFFFD, true}, {40000, 40000, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.highest);
    std::vector<uint16_t> t = trials;
    std::replace(t.begin(), t.end(), uint16_t{65535}, c.trial_top);
    CalibratedModel model;
    std::string error;
    EXPECT_EQ(ThresholdsFromTrials({KQ_THRESHOLD_ROWS, t}, c.highest, &model, &error), c.held);
    if (c.held) {
      EXPECT_TRUE(error.empty());
      EXPECT_EQ(model.closed[0] & (1u << 15), 1u << 15);
      continue;
    }
    // Level 6 (1/100) may let 200 of the 20000 trials through less two standard deviations and
    // 2.5%: 166, fewer than the 200 at the top.
    EXPECT_NE(error.find("1 templates: level 6"), std::string::npos) << error;
    EXPECT_EQ(model.thresholds[15], 0xFFFE) << "the table is still filled";
    EXPECT_EQ(model.closed[0], 0u);
  }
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

// The final stage of a staged search compares only the templates that the earlier stage's
// model scored highest. Each case takes every template of its list (and of its fill), so that
// the set carried is known: the trial is the fusion of the final scores of those alone, at the
// trial's template count, whatever the final scores of the templates left behind.
TEST(ScoreCalibrationTest, CarriedTrialsFuseTheTemplatesTheEarlierModelScoresHighest) {
  struct Case {
    const char* name;
    std::vector<uint16_t> scores, earlier;       // one stranger's templates
    std::vector<uint16_t> fill, earlier_fill;    // the probe's other strangers'
    uint32_t templates, carried;
    std::vector<uint16_t> kept;                  // final scores of the carried templates
  };
  const Case cases[] = {
      {"the earlier order, not the final one, chooses", {100, 900, 500, 300}, {40, 10, 30, 20}, {}, {}, 4, 2, {100, 500}},
      {"three of four", {100, 900, 500, 300}, {40, 10, 30, 20}, {}, {}, 4, 3, {100, 500, 300}},
      {"a single survivor fuses as one of many", {100, 900}, {7, 3}, {}, {}, 2, 1, {100}},
      {"the search's six of eight, earlier order reversed",
       {100, 200, 300, 400, 500, 600, 700, 800}, {8, 7, 6, 5, 4, 3, 2, 1}, {}, {}, 8, 6, {100, 200, 300, 400, 500, 600}},
      {"sixteen templates weigh the second score as sixteen do",
       {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600},
       {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {}, {}, 16, 6, {100, 200, 300, 400, 500, 600}},
      {"a template without an earlier score is carried last", {900, 200, 300}, {0, 5, 6}, {}, {}, 3, 2, {200, 300}},
      {"the fill keeps its own earlier scores", {50}, {1}, {1000, 800}, {9, 0}, 3, 2, {1000, 50}},
      {"fill chosen over the stranger's own", {700, 600}, {1, 2}, {100, 200}, {8, 9}, 4, 2, {100, 200}},
      {"no more templates than carried: all of them", {100, 900, 500, 300}, {40, 10, 30, 20}, {}, {}, 4, 6,
       {100, 900, 500, 300}},
      {"a bucket beyond the list and the carried count", {300, 200}, {1, 2}, {}, {}, 8, 6, {300, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.scores.size(), c.earlier.size());
    ASSERT_EQ(c.fill.size(), c.earlier_fill.size());
    uint16_t top[KQ_TOP_LIST] = {};
    for (uint16_t s : c.kept) kq_top20_insert(top, s);
    const uint16_t expected = kq_score_fuse(top, c.templates);
    CarriedTemplates carried;
    carried.count = c.carried;
    carried.lists = {&c.earlier};
    if (!c.fill.empty()) carried.fills = {&c.earlier_fill};
    std::vector<const std::vector<uint16_t>*> fills;
    if (!c.fill.empty()) fills = {&c.fill};
    for (uint64_t seed : {1u, 2u, 3u}) {
      const std::vector<uint16_t> fused = FusedTrials({c.scores}, fills, c.templates, 5, seed, &carried);
      ASSERT_EQ(fused.size(), 5u);
      for (uint16_t s : fused) EXPECT_EQ(s, expected) << "seed " << seed;
    }
  }

  // Each list is carried by its own earlier scores.
  const std::vector<uint16_t> first = {900, 100}, second = {900, 100};
  const std::vector<uint16_t> first_earlier = {1, 2}, second_earlier = {2, 1};
  CarriedTemplates both;
  both.count = 1;
  both.lists = {&first_earlier, &second_earlier};
  uint16_t low[KQ_TOP_LIST] = {100}, high[KQ_TOP_LIST] = {900};
  EXPECT_EQ(FusedTrials({first, second}, {}, 2, 1, 4, &both),
            (std::vector<uint16_t>{kq_score_fuse(low, 2), kq_score_fuse(high, 2)}));
}

// Carrying draws the same sets as scoring all templates: where the earlier scores rank the
// templates as the final ones do, the best two are carried and every trial is the same. Ties
// among the earlier scores are broken by the draw, not by the final scores.
TEST(ScoreCalibrationTest, CarriedTrialsDrawTheSameSetsAndBreakTiesByTheDraw) {
  std::vector<uint16_t> scores, fill;
  for (uint16_t i = 0; i < 10; ++i) scores.push_back(static_cast<uint16_t>(1000 + 37 * ((i * 7) % 10)));
  for (uint16_t i = 0; i < 12; ++i) fill.push_back(static_cast<uint16_t>(500 + 53 * ((i * 5) % 12)));
  const std::vector<uint16_t>& earlier = scores;  // the same order as the final scores
  const std::vector<uint16_t>& earlier_fill = fill;
  for (uint32_t templates : {1u, 2u, 4u, 8u, 16u}) {
    for (uint32_t count : {2u, 6u}) {
      SCOPED_TRACE(testing::Message() << templates << " templates, " << count << " carried");
      CarriedTemplates carried{count, {&earlier}, {&earlier_fill}};
      EXPECT_EQ(FusedTrials({scores}, {&fill}, templates, 40, 11, &carried), FusedTrials({scores}, {&fill}, templates, 40, 11));
    }
  }
  CarriedTemplates none{0, {&earlier}, {&earlier_fill}};
  EXPECT_EQ(FusedTrials({scores}, {&fill}, 8, 40, 11, &none), FusedTrials({scores}, {&fill}, 8, 40, 11))
      << "a count of 0 carries every template";
  // Earlier scores that rank the templates the other way round change the trials, unless a
  // list or its fill lacks them.
  std::vector<uint16_t> reversed, reversed_fill;
  for (uint16_t s : scores) reversed.push_back(static_cast<uint16_t>(65535 - s));
  for (uint16_t s : fill) reversed_fill.push_back(static_cast<uint16_t>(65535 - s));
  const CarriedTemplates usable{2, {&reversed}, {&reversed_fill}};
  EXPECT_NE(FusedTrials({scores}, {&fill}, 8, 40, 11, &usable), FusedTrials({scores}, {&fill}, 8, 40, 11));
  const std::vector<uint16_t> shorter(reversed.begin(), reversed.end() - 1);
  const CarriedTemplates unusable[] = {{2, {}, {}}, {2, {&shorter}, {&reversed_fill}}, {2, {&reversed}, {}}};
  for (const CarriedTemplates& u : unusable) {
    EXPECT_EQ(FusedTrials({scores}, {&fill}, 8, 40, 11, &u), FusedTrials({scores}, {&fill}, 8, 40, 11))
        << "without an earlier score beside every score, every template is scored";
  }

  // 900 and the first 100 tie at the earlier stage; the 100 that scored 9 there is always carried.
  const std::vector<uint16_t> tied = {900, 100, 100}, tied_earlier = {5, 5, 9};
  CarriedTemplates two{2, {&tied_earlier}, {}};
  uint16_t with_900[KQ_TOP_LIST] = {900, 100}, without[KQ_TOP_LIST] = {100, 100};
  std::map<uint16_t, int> seen;
  for (uint16_t s : FusedTrials({tied}, {}, 3, 200, 23, &two)) ++seen[s];
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_GT(seen[kq_score_fuse(with_900, 3)], 50);
  EXPECT_GT(seen[kq_score_fuse(without, 3)], 50);
}

// The model whose stage chooses the templates of a later model's stage, and how many it
// carries: the limit of the record after the last one that compares before the model's own;
// records that skip comparing prune nothing.
TEST(ScoreCalibrationTest, CarryingModelIsTheLastComparingStageBefore) {
  const kq_score_model light = {&kq_methods_keypoint_fixed, 0, 1, nullptr, nullptr, 1, 0, nullptr};
  const kq_score_model final_stage = {&kq_methods_keypoint_spectral_ridge, 0, 58, nullptr, nullptr, 1, 0, nullptr};
  const kq_score_model* const list[] = {&light, &final_stage, nullptr};
  struct Record {
    const kq_verifier_methods* pair;
    uint8_t limit;
    uint16_t flags;
  };
  struct Case {
    const char* name;
    std::vector<Record> chain;
    uint32_t model;
    bool found;
    uint32_t carrying, count;
  };
  const uint16_t skip = KQ_RECORD_FLAG_SKIP_COMPARE | KQ_RECORD_FLAG_FREE_VECTOR;
  const Case cases[] = {
      {"next stage", {{&kq_methods_keypoint_fixed, 32, 0}, {&kq_methods_keypoint_spectral_ridge, 6, 0}}, 1, true, 0, 6},
      {"the limit of the record after the comparing one, across skipped records",
       {{&kq_methods_keypoint_pair, 255, 2},
        {&kq_methods_keypoint_fixed, 32, 2},
        {&kq_methods_spectral, 9, skip},
        {&kq_methods_ridge_a, 4, skip},
        {&kq_methods_keypoint_spectral_ridge, 6, 0}},
       1, true, 0, 9},
      {"an earlier stage without a model of the list",
       {{&kq_methods_keypoint_pair, 255, 2}, {&kq_methods_keypoint_fixed, 32, 2}}, 0, false, 0, 0},
      {"the first stage carries all", {{&kq_methods_keypoint_fixed, 32, 0}}, 0, false, 0, 0},
      {"a compared stage between", {{&kq_methods_keypoint_fixed, 32, 0}, {&kq_methods_spectral, 8, 0},
                                    {&kq_methods_keypoint_spectral_ridge, 6, 0}}, 1, false, 0, 0},
      {"no stage of the model", {{&kq_methods_keypoint_fixed, 32, 0}, {&kq_methods_spectral, 8, 0}}, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<kq_extractor_chain, void (*)(kq_extractor_chain*)> chain(kq_extractor_chain_create(),
                                                                             kq_extractor_chain_destroy);
    ASSERT_NE(chain, nullptr);
    for (const Record& r : c.chain) {
      kq_extractor_record* record = kq_extractor_record_create(nullptr, 0, 0, nullptr, r.pair, r.pair, 0, 0);
      ASSERT_NE(record, nullptr);
      kq_extractor_record_set_template_limit(record, r.limit);
      kq_extractor_record_add_flags(record, r.flags);
      kq_extractor_chain_append(chain.get(), record);
    }
    uint32_t carrying = 99, count = 99;
    ASSERT_EQ(CarryingModel(chain.get(), list, c.model, &carrying, &count), c.found);
    if (!c.found) continue;
    EXPECT_EQ(carrying, c.carrying);
    EXPECT_EQ(count, c.count);
  }

  // The catalogue's vessa_square_xxs: its light stage carries kq.vessa.verify.max_templates (6
  // by default, or fewer) of a finger's templates into the final stage.
  for (uint32_t limit : {0u, 4u}) {
    SCOPED_TRACE(limit);
    std::unique_ptr<kq_properties, void (*)(kq_properties*)> props(kq_properties_create(), kq_properties_delete);
    ASSERT_NE(props, nullptr);
    if (limit != 0) {
      ASSERT_EQ(kq_setting_set(props.get(), "kq.vessa.verify.max_templates", limit), KQ_STATUS_OK);
    }
    std::unique_ptr<kq_algorithm, void (*)(kq_algorithm*)> alg(Variant("vessa_square_xxs").descriptor->create(props.get()),
                                                               kq_algorithm_delete);
    ASSERT_NE(alg, nullptr);
    kq_score_model_list models = kq_algorithm_get_model_list(alg.get());
    ASSERT_NE(models, nullptr);
    ASSERT_EQ(models[1]->expected_count, 58);
    uint32_t carrying = 99, count = 99;
    ASSERT_TRUE(CarryingModel(kq_algorithm_get_chain(alg.get()), models, 1, &carrying, &count));
    EXPECT_EQ(carrying, 0u);
    EXPECT_EQ(models[0]->expected_count, 1);
    EXPECT_EQ(count, limit == 0 ? 6u : limit);
    // The final model holds the count its trials carried, the chain's default; an algorithm
    // whose chain carries more is not created.
    EXPECT_EQ(models[1]->carried_templates, 6u);
    EXPECT_EQ(models[0]->carried_templates, 0u);
    EXPECT_FALSE(CarryingModel(kq_algorithm_get_chain(alg.get()), models, 0, &carrying, &count))
        << "the light stage's predecessor scores with a pair that has no model in the list";
  }
}

// A list's fill is its probe's scores against the range's other strangers, and each keeps
// its own earlier-stage score; where another stranger holds a score of the same value, one of
// that value goes, and the score that stays keeps its own earlier score.
TEST(ScoreCalibrationTest, ProbeFillsKeepEachScoreBesideItsEarlierScore) {
  RangeTrials::ModelLists at;
  at.lists = {{10, 20}, {30, 20}, {40}, {50}};
  at.carrying_scores = {{1, 2}, {3, 4}, {5}, {6}};
  at.probe = {0, 0, 0, 1};
  at.geometry = {0, 0, 0, 0};
  struct Case {
    std::vector<uint16_t> fill, earlier;
  };
  const Case expected[] = {
      {{30, 20, 40}, {3, 4, 5}},  // the first stranger's
      {{10, 20, 40}, {1, 4, 5}},  // its own 20 stays, the first stranger's goes
      {{10, 20, 30, 20}, {1, 2, 3, 4}},
      {{}, {}},  // the only stranger of probe 1
  };
  std::vector<std::vector<uint16_t>> fills, earlier;
  ProbeFills(at, true, &fills, &earlier);
  ASSERT_EQ(fills.size(), 4u);
  ASSERT_EQ(earlier.size(), 4u);
  for (size_t l = 0; l < 4; ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(fills[l], expected[l].fill);
    EXPECT_EQ(earlier[l], expected[l].earlier);
  }
  std::vector<std::vector<uint16_t>> plain, none;
  ProbeFills(at, false, &plain, &none);
  EXPECT_EQ(plain, fills) << "the fills do not depend on the earlier scores";
  EXPECT_EQ(none, std::vector<std::vector<uint16_t>>(4)) << "no earlier scores asked for";
}

// Each cell takes the lower of two tables, and with it that table's marks for the cell.
TEST(ScoreCalibrationTest, LowerCellsTakesTheLowerTableCellByCell) {
  CalibratedModel model, other;
  model.thresholds.assign(kThresholdCells, 0);
  other.thresholds.assign(kThresholdCells, 0);
  for (uint32_t cell = 0; cell < kThresholdCells; ++cell) {
    model.thresholds[cell] = static_cast<uint16_t>(1000 + 10 * cell);
    other.thresholds[cell] = static_cast<uint16_t>(cell % 2 == 0 ? 900 + 10 * cell : 1100 + 10 * cell);
  }
  model.extrapolated[2] = 0xF0u;
  other.extrapolated[2] = 0x0Fu;
  other.closed[2] = 0x4u;
  model.closed[3] = 0x2u;
  const std::vector<uint16_t> before = model.thresholds;
  LowerCells(other, &model);
  for (uint32_t cell = 0; cell < kThresholdCells; ++cell) {
    EXPECT_EQ(model.thresholds[cell], std::min(before[cell], other.thresholds[cell])) << "cell " << cell;
  }
  // Row 2 starts at cell 56, an even cell: its even columns come from `other`.
  EXPECT_EQ(model.extrapolated[2], (0xF0u & 0xAAAAAAAAu) | (0x0Fu & 0x55555555u));
  EXPECT_EQ(model.closed[2], 0x4u);
  EXPECT_EQ(model.closed[3], 0x2u) << "an odd column stays the model's";
}

// A small run of the keypoint list whose final stage scores only the six templates its light
// stage scores highest: the light model and the rows of up to four templates are those of the
// run on all templates; the rows beyond six draw on the same trials, each keeping a subset of
// its set, so they never need more; the source says how the final model's trials were made.
TEST(ScoreCalibrationTest, CarriedTemplatesChangeOnlyTheRowsBeyondTheCarriedCount) {
  CalibrationPlan plan = {0x5EED40F0, 4, 2, 20, 0x5EED4FF0};
  plan.enrolled_touches = 12;
  plan.signed_family = "vessa";
  plan.signed_family_count = 58;
  VariantCalibration all, carried;
  std::string error;
  ASSERT_TRUE(CalibrateVariant(Variant("vessa_square_xxs"), plan, nullptr, &all, &error)) << error;
  plan.carried_templates = true;
  ASSERT_TRUE(CalibrateVariant(Variant("vessa_square_xxs"), plan, nullptr, &carried, &error)) << error;
  ASSERT_EQ(all.models.size(), 2u);
  ASSERT_EQ(carried.models.size(), 2u);
  EXPECT_EQ(carried.models[0].thresholds, all.models[0].thresholds) << "the light stage carries all";
  EXPECT_EQ(carried.models[0].carried_templates, 0u);
  const CalibratedModel& a = all.models[1];
  const CalibratedModel& c = carried.models[1];
  EXPECT_EQ(a.carried_templates, 0u);
  EXPECT_EQ(c.carried_templates, 6u);
  EXPECT_EQ(c.carrying_model, 0u);
  for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) EXPECT_EQ(c.trials[row], a.trials[row]) << "row " << row;
  for (uint32_t row = 0; row < 3; ++row) {  // 1, 2 and 4 templates
    for (uint32_t j = 0; j < KQ_THRESHOLD_COLUMNS; ++j) {
      const uint32_t cell = row * KQ_THRESHOLD_COLUMNS + j;
      EXPECT_EQ(c.thresholds[cell], a.thresholds[cell]) << "row " << row << " level " << j;
    }
  }
  // 8 templates and more: the same sets, six of each carried, so no cell needs more than on
  // all templates; two of eight templates left behind lower the measured levels.
  for (uint32_t row = 3; row < KQ_THRESHOLD_ROWS; ++row) {
    for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) {
      const uint32_t cell = row * KQ_THRESHOLD_COLUMNS + j;
      EXPECT_LE(c.thresholds[cell], a.thresholds[cell]) << "row " << row << " level " << j;
      if (j > 1) {
        EXPECT_GE(c.thresholds[cell], c.thresholds[cell - 1]) << "row " << row << " level " << j;
      }
    }
  }
  // Each row beyond six templates, those that draw on the probe's other strangers too, holds
  // lower cells where its trials measure the level.
  for (uint32_t row = 3; row < KQ_THRESHOLD_ROWS; ++row) {
    uint64_t sum_all = 0, sum_carried = 0;
    for (uint32_t j = 1; j < KQ_THRESHOLD_COLUMNS; ++j) {
      const uint32_t cell = row * KQ_THRESHOLD_COLUMNS + j;
      if ((a.extrapolated[row] & (1u << j)) != 0) continue;
      sum_all += a.thresholds[cell];
      sum_carried += c.thresholds[cell];
    }
    EXPECT_LT(sum_carried, sum_all) << "row " << row;
  }
  const std::string source = FormatModelSource({carried}, plan, "test");
  EXPECT_NE(source.find("// Its trials keep the 6 templates of each that the 1-value model scores highest, those\n"
                        "// the search carries into this model's stage, fused at the trial's template count; each\n"
                        "// cell at most the one of the same trials fused from all of their templates.\n"
                        "const kq_model_entry kVessaSquareXxs58Entries[58]"),
            std::string::npos)
      << source.substr(0, 4000);
  EXPECT_NE(source.find("kVessaSquareXxs58Entries, 1, 6, kVessaSquareXxs58Thresholds};"), std::string::npos)
      << "the model holds its carried count";
  const std::string all_source = FormatModelSource({all}, plan, "test");
  EXPECT_EQ(all_source.find("Its trials keep"), std::string::npos);
  EXPECT_NE(all_source.find("kVessaSquareXxs58Entries, 1, 0, kVessaSquareXxs58Thresholds};"), std::string::npos);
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
  EXPECT_EQ(copy.calibration_ranges, first.calibration_ranges);
  EXPECT_EQ(copy.models[1].catalogue_model, first.models[1].catalogue_model);
  std::vector<uint8_t> cut = SerializeCalibration(first);
  cut.pop_back();
  EXPECT_FALSE(DeserializeCalibration(cut, &copy));

  // A shared model keeps the given entries and trains only its thresholds, under its own
  // option: the catalogue's entries stay well below the ceiling with signed weights, while
  // entries whose signed weight sum is -1 give scores at 0 or 65535, where the levels need
  // more; the trainer refuses to write such a table.
  SharedEntries unfit = {30, "kRuqsqXs30Entries", first.models[0].entries};
  int32_t others = 0;
  for (size_t i = 1; i < unfit.entries.size(); ++i) {
    // Small enough that the first weight can undo them all in 16 bits.
    unfit.entries[i].weight = static_cast<int16_t>(unfit.entries[i].weight / 256);
    others += unfit.entries[i].weight;
  }
  unfit.entries[0].weight = static_cast<int16_t>(-others - 1);
  VariantCalibration velcora;
  EXPECT_FALSE(CalibrateVariant(Variant("ruqsq_xs_velcora"), plan, &unfit, &velcora, &error));
  EXPECT_NE(error.find("ruqsq_xs_velcora 30-value model: a level cannot be held"), std::string::npos) << error;
  const kq_score_model& catalogue = *kq_variant_model_list("ruqsq_xs")[0];
  SharedEntries shared = {30, "kRuqsqXs30Entries",
                          {catalogue.model_ref_2, catalogue.model_ref_2 + catalogue.expected_count}};
  velcora = VariantCalibration();
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs_velcora"), plan, &shared, &velcora, &error)) << error;
  EXPECT_LE(velcora.models[0].highest_score, kHighestModelScore);
  ASSERT_FALSE(velcora.models.empty());
  EXPECT_EQ(velcora.models[0].shared_entries, "kRuqsqXs30Entries");
  const std::string source = FormatModelSource({first, velcora}, plan, "test");
  EXPECT_NE(source.find("const kq_model_entry kRuqsqXs30Entries[30]"), std::string::npos);
  EXPECT_EQ(source.find("kRuqsqXsVelcora30Entries"), std::string::npos) << "no second copy of shared entries";
  EXPECT_NE(source.find("{\"ruqsq_xs_velcora\", kRuqsqXsVelcora}"), std::string::npos);
}

// Touches enrolled beyond the fitted ones only stand in the threshold trials: the models are
// fitted on the same pairs as without them, while the strangers' own later touches fill the
// buckets that before took other strangers' templates.
TEST(ScoreCalibrationTest, EnrolledTouchesFeedOnlyTheTrials) {
  CalibrationPlan plan = {0x5EED40F0, 4, 2, 20, 0x5EED4FF0};
  VariantCalibration fitted_only, enrolled;
  std::string error;
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs"), plan, nullptr, &fitted_only, &error)) << error;
  plan.enrolled_touches = 4;
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs"), plan, nullptr, &enrolled, &error)) << error;
  EXPECT_EQ(enrolled.templates, 8u) << "4 masters, their 2 fitted touches: the later touches are the calibration's";
  ASSERT_EQ(enrolled.models.size(), fitted_only.models.size());
  for (size_t m = 0; m < enrolled.models.size(); ++m) {
    const CalibratedModel& a = fitted_only.models[m];
    const CalibratedModel& b = enrolled.models[m];
    SCOPED_TRACE(b.catalogue_model->expected_count);
    EXPECT_EQ(b.genuine_pairs, a.genuine_pairs);
    EXPECT_EQ(b.impostor_pairs, a.impostor_pairs);
    ASSERT_EQ(b.entries.size(), a.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
      EXPECT_EQ(std::memcmp(&a.entries[i], &b.entries[i], sizeof(kq_model_entry)), 0) << "entry " << i;
    }
    EXPECT_EQ(b.impostor_mean_score, a.impostor_mean_score);
    EXPECT_NE(b.thresholds, a.thresholds) << "the trials draw on the strangers' later touches";
  }
}

// The thresholds are calibrated on masters the fit never saw: trials of the fitted masters
// would pass the very impostors the fit learnt to separate and so read too few of them. The
// fitted entries do not depend on the calibration masters, while the thresholds move with
// them; several ranges pool their trials, each range compared within itself (so the trial
// count is the ranges' sum); a calibration span that shares a master with the fit's is
// refused.
TEST(ScoreCalibrationTest, ThresholdsComeFromMastersTheFitNeverSaw) {
  CalibrationPlan plan = {0x5EED40F0, 4, 2, 20, 0x5EED4FF0};
  plan.enrolled_touches = 3;
  std::string error;
  VariantCalibration reference;
  plan.calibration_first_seed = 0x5EED4200;
  ASSERT_TRUE(CalibrateVariant(Variant("ruqsq_xs"), plan, nullptr, &reference, &error)) << error;
  EXPECT_EQ(CalibrationFirstSeed(CalibrationPlan{0x5EED40F0, 4}), 0x5EED40F4u) << "by default the range after the fit's";
  struct Case {
    uint64_t calibration_first_seed;
    uint32_t ranges;
    bool accepted;
  };
  const Case cases[] = {
      {0, 1, true},            // 0x5EED40F4.., right after the fitted masters
      {0x5EED41FC, 0, true},   // another range; 0 ranges counts as one
      {0x5EED40EC, 1, true},   // just below: 0x5EED40EC..0x5EED40EF
      {0x5EED40F0, 1, false},  // the fitted masters themselves
      {0x5EED40F3, 1, false},  // shares the last fitted master
      {0x5EED40ED, 1, false},  // shares the first fitted master
      {0x5EED41FC, 2, true},   // 0x5EED41FC..0x5EED4203: the range above and the reference's pooled
      {0x5EED40EC, 2, false},  // the second range is the fit's
      {0x5EED40E6, 3, false},  // 0x5EED40E6..0x5EED40F1: the last range shares two fitted masters
  };
  std::map<uint64_t, VariantCalibration> alone = {{0x5EED4200, reference}};
  VariantCalibration pooled;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.calibration_first_seed << " x" << c.ranges);
    plan.calibration_first_seed = c.calibration_first_seed;
    plan.calibration_ranges = c.ranges;
    VariantCalibration calibration;
    error.clear();
    const bool ok = CalibrateVariant(Variant("ruqsq_xs"), plan, nullptr, &calibration, &error);
    ASSERT_EQ(ok, c.accepted) << error;
    if (!ok) {
      EXPECT_NE(error.find("ruqsq_xs: the calibration masters overlap the fitted ones"), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(calibration.models.size(), reference.models.size());
    EXPECT_EQ(calibration.calibration_ranges, CalibrationRanges(plan));
    if (c.ranges == 2) pooled = calibration;
    // The ranges alone, from the single-range cases above.
    std::vector<VariantCalibration> singles;
    if (c.ranges <= 1) {
      singles.push_back(reference);
      alone[CalibrationFirstSeed(plan)] = calibration;
    } else {
      for (uint32_t r = 0; r < c.ranges; ++r) {
        const auto at = alone.find(c.calibration_first_seed + r * plan.masters);
        ASSERT_NE(at, alone.end()) << "range " << r << " has no single-range case";
        singles.push_back(at->second);
      }
    }
    for (size_t m = 0; m < reference.models.size(); ++m) {
      const CalibratedModel& a = reference.models[m];
      const CalibratedModel& b = calibration.models[m];
      SCOPED_TRACE(b.catalogue_model->expected_count);
      ASSERT_EQ(b.entries.size(), a.entries.size());
      for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a.entries[i], &b.entries[i], sizeof(kq_model_entry)), 0) << "entry " << i;
      }
      EXPECT_EQ(b.impostor_mean_score, a.impostor_mean_score) << "the fit's own pairs";
      for (uint32_t row = 0; row < KQ_THRESHOLD_ROWS; ++row) {
        uint32_t sum = 0;
        for (const VariantCalibration& single : singles) sum += single.models[m].trials[row];
        EXPECT_EQ(b.trials[row], sum) << "row " << row;
      }
      EXPECT_NE(b.thresholds, a.thresholds) << "the trials are the calibration masters'";
      for (const VariantCalibration& single : singles) {
        EXPECT_NE(b.thresholds, single.models[m].thresholds) << "every range's trials count";
      }
    }
  }

  // A list calibrated on more ranges than the run's others says so and where they are.
  ASSERT_EQ(pooled.calibration_ranges, 2u);
  plan.calibration_first_seed = 0x5EED41FC;
  plan.calibration_ranges = 1;
  const std::string line = "// Thresholds from 2 ranges of 4 masters: 0x5EED41FC to 0x5EED4203.\n";
  EXPECT_NE(FormatModelSource({pooled}, plan, "test").find("// ruqsq_xs: 8 templates (0 extractions failed).\n" + line),
            std::string::npos);
  plan.calibration_ranges = 2;
  EXPECT_EQ(FormatModelSource({pooled}, plan, "test").find(line), std::string::npos) << "the run's own count";
}

// The catalogue's lists hold trained tables: models whose highest score every closed level
// rejects, every cell defined, rows that never fall, the frame's deepest-cell rule met, and
// the numbers the trainer wrote (frozen CRC).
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
      const std::vector<kq_model_entry> entries(list[m]->model_ref_2, list[m]->model_ref_2 + list[m]->expected_count);
      const uint16_t highest = HighestModelScore(entries, list[m]->option);
      EXPECT_LE(highest, kHighestModelScore) << "a score no threshold rejects";
      const uint16_t* t = list[m]->thresholds;
      EXPECT_NE(t[kThresholdCells - 1], 0);
      for (uint32_t cell = 0; cell < kThresholdCells; ++cell) {
        EXPECT_NE(t[cell], highest) << "a closed level lies above the highest score";
      }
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
