// The alignment every stage of a real chain finds between two touches of one generated
// finger, placed with known turns and a shift: each algorithm the trusted application's
// chip sets use, at that chip's sensor size, stage by stage as the staged verification runs
// them (a candidate's alignment slot carried from one stage into the next).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/algorithm.h"
#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/core/extractor_chain.h"
#include "fingerprint/matcher/core/variants.h"
#include "fingerprint/matcher/verify/verify_frame.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"

namespace {

struct Chip {
  const char* algorithm;
  int width;
  int height;
};

// The chip sets' algorithms at their sensors' sizes.
constexpr Chip kChips[] = {
    {"ruqsq_xs", 88, 112},          {"qoxsq_xs", 88, 112},       {"vessa_rectangular_s", 64, 150},
    {"ruq_rectangular_s", 64, 150}, {"vessa_square_xxs", 56, 64}, {"ruqsq_xxs", 56, 64},
    {"vessa_square_xxs", 64, 80},   {"qoxsq_xs", 64, 80},
};

constexpr double kTurns[] = {0, 0.05, -0.05, 0.12, -0.12, 0.25, -0.25, 0.4, -0.4};  // radians
constexpr uint64_t kFingers[] = {7001, 7018};
constexpr double kShiftX = 5, kShiftY = -4;  // pixels of the master print between the touches
constexpr double kBytesPerRadian = 128 / M_PI;

struct AlgorithmDeleter {
  void operator()(kq_algorithm* a) const { kq_algorithm_delete(a); }
};
struct TemplateDeleter {
  void operator()(kq_template* t) const { kq_template_delete(t); }
};
using TemplatePtr = std::unique_ptr<kq_template, TemplateDeleter>;

const kq_algorithm_descriptor* Find(const char* name) {
  for (uint32_t i = 0; i < KQ_VARIANT_COUNT; ++i) {
    if (std::strcmp(kq_variant_catalogue[i].name, name) == 0) return kq_variant_catalogue[i].descriptor;
  }
  return nullptr;
}

// What one stage returned for one pair of touches.
struct StageResult {
  double angle_error = 0;  // 1/256 turn
  double shift_error = 0;  // pixels
  double turn = 0;         // the generator's turn, radians
  int spectral_score = -1;  // feature 9 of a 30-value spectral vector, -1 for other stages
};

class RotationRecoveryTest : public ::testing::TestWithParam<Chip> {
 protected:
  // Every stage's results, indexed by stage, over all fingers and turns.
  std::vector<std::vector<StageResult>> Run() {
    const Chip& chip = GetParam();
    const kq_algorithm_descriptor* descriptor = Find(chip.algorithm);
    EXPECT_NE(descriptor, nullptr);
    std::vector<std::vector<StageResult>> stages;
    if (descriptor == nullptr) return stages;
    std::unique_ptr<kq_algorithm, AlgorithmDeleter> alg(descriptor->create(nullptr));
    EXPECT_NE(alg, nullptr);
    if (alg == nullptr) return stages;
    kq_properties* properties = kq_algorithm_get_properties(alg.get());
    for (const uint64_t seed : kFingers) {
      // The same fingers for every chip: grown once in a process that runs several chips.
      const std::shared_ptr<const fpsynth::MasterPrint> kept = fpsynth::FingerMaster(seed);
      EXPECT_NE(kept, nullptr);
      if (kept == nullptr) continue;
      const fpsynth::MasterPrint& master = *kept;
      std::string error;
      const fpsynth::Placement base = fpsynth::RandomPlacement(master, 0, 0, seed);
      auto touch = [&](double turn, double dx, double dy, uint64_t impression_seed, fpsynth::Impression* out) {
        fpsynth::ImpressionOptions options;
        options.width = chip.width;
        options.height = chip.height;
        options.placement = base;
        options.placement.rotation += turn;
        options.placement.centre_x += dx;
        options.placement.centre_y += dy;
        options.noise_sigma = 3;
        EXPECT_TRUE(fpsynth::MakeImpression(master, options, impression_seed, out, &error)) << error;
      };
      auto extract = [&](const fpsynth::Impression& impression) {
        kq_image* image = kq_image_create(static_cast<uint16_t>(chip.height), static_cast<uint16_t>(chip.width), 500,
                                          500, impression.pixels.data(), 0);
        kq_template* t = nullptr;
        EXPECT_EQ(kq_algorithm_extract_template(alg.get(), image, nullptr, &t), KQ_STATUS_OK);
        kq_image_delete(image);
        return TemplatePtr(t);
      };
      fpsynth::Impression first;
      touch(0, 0, 0, seed * 3 + 1, &first);
      TemplatePtr enrolled = extract(first);
      for (const double turn : kTurns) {
        SCOPED_TRACE(testing::Message() << "finger " << seed << ", turn " << turn);
        fpsynth::Impression second;
        touch(turn, kShiftX, kShiftY, seed * 3 + 2, &second);
        TemplatePtr probe = extract(second);
        if (enrolled == nullptr || probe == nullptr) continue;
        const fpsynth::RigidTransform truth = fpsynth::RelativeTransform(first, second);
        kq_transform* carried = nullptr;
        size_t stage = 0;
        for (kq_extractor_record* r = kq_algorithm_get_chain(alg.get())->first; r != nullptr; r = r->next, ++stage) {
          kq_transform* slot = carried;
          carried = nullptr;
          uint16_t* vector = nullptr;
          uint8_t count = 0;
          const kq_status status =
              r->verifier_a->compute_features(properties, enrolled.get(), probe.get(), &vector, &count, &slot);
          EXPECT_EQ(status, KQ_STATUS_OK) << "stage " << stage;
          if (stages.size() <= stage) stages.resize(stage + 1);
          if (status == KQ_STATUS_OK && slot != nullptr) {
            int16_t x = 0, y = 0;
            uint8_t angle = 0;
            kq_transform_get(slot, &x, &y, &angle, 500);
            StageResult result;
            const double found = static_cast<int8_t>(angle);
            result.angle_error = std::fabs(found - truth.rotation * kBytesPerRadian);
            result.shift_error = std::hypot(x - truth.tx, y - truth.ty);
            result.turn = turn;
            if (count == 30) result.spectral_score = vector[9];
            stages[stage].push_back(result);
          }
          kq_free(vector);
          carried = slot;
        }
        kq_transform_release(carried);
      }
    }
    return stages;
  }
};

// The turn each stage reports agrees with the one the generator made, to the resolution the
// stages work at: minutiae angles of the compact card records in 1/64 turn (averaged over the
// matched pairs), the spectral search's last angle steps of 3/512 turn over cells of 8 to 12
// pixels, the ridge map's and the keypoints' refinements finer still. A stage that lost or
// mirrored the turn misses by about twice the turn: 20 to 33 steps at 0.25 and 0.4 radians.
TEST_P(RotationRecoveryTest, EveryStageReportsTheTurnBetweenTheTouches) {
  const std::vector<std::vector<StageResult>> stages = Run();
  ASSERT_FALSE(stages.empty());
  for (size_t stage = 0; stage < stages.size(); ++stage) {
    const std::vector<StageResult>& results = stages[stage];
    if (results.empty()) continue;  // a stage without an alignment (the histograms, the pair count)
    SCOPED_TRACE(testing::Message() << "stage " << stage);
    EXPECT_EQ(results.size(), std::size(kFingers) * std::size(kTurns));
    double sum = 0, shift_sum = 0, wide_squares = 0;
    int wide = 0;
    for (const StageResult& r : results) {
      sum += r.angle_error;
      shift_sum += r.shift_error;
      if (std::fabs(r.turn) >= 0.25) {
        wide_squares += r.angle_error * r.angle_error;
        ++wide;
      }
    }
    const double n = static_cast<double>(results.size());
    EXPECT_LE(sum / n, 3.0) << "mean angle error, 1/256 turn";
    ASSERT_GT(wide, 0);
    EXPECT_LE(std::sqrt(wide_squares / wide), 4.0) << "RMS angle error at turns of 0.25 and 0.4 radians";
    EXPECT_LE(shift_sum / n, 6.0) << "mean placement error, pixels";
  }
}

// Where the minutiae-map matcher's alignment is trusted (enough matched minutiae), the
// spectral statistics are taken at that alignment without a search: the maps must then be
// laid over each other by that turn, so the agreement of two touches of one finger does not
// fall with the turn between them.
TEST_P(RotationRecoveryTest, SpectralAgreementHoldsAtTheMatcherTurn) {
  const std::vector<std::vector<StageResult>> stages = Run();
  for (const std::vector<StageResult>& results : stages) {
    double straight = 0, turned = 0;
    int straight_count = 0, turned_count = 0;
    for (const StageResult& r : results) {
      if (r.spectral_score < 0) continue;
      if (r.turn == 0) {
        straight += r.spectral_score;
        ++straight_count;
      } else if (std::fabs(r.turn) >= 0.25) {
        turned += r.spectral_score;
        ++turned_count;
      }
    }
    if (straight_count == 0 || turned_count == 0) continue;
    EXPECT_GE(turned / turned_count, 0.5 * straight / straight_count)
        << "mean normalised spectral score at turns of 0.25 and 0.4 radians against the straight touches";
  }
}

INSTANTIATE_TEST_SUITE_P(ChipSets, RotationRecoveryTest, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<Chip>& info) {
                           return std::string(info.param.algorithm) + "_" + std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

}  // namespace
