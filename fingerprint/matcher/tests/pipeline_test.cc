/*
 * Runs kq_pipeline_run on synthetic fingerprints and checks the results it leaves in the extract
 * context: minutiae, maps, cores and deltas, skeleton traces and status codes. NewSet builds the
 * context; a test then sets options and enables, runs the pipeline and reads the same context, so
 * the flags must be in place before the run. Match scores the minutiae against the generator's
 * ground truth, while FrameToMaster and AngleGap do the same job for the maps. Other tests cover
 * refused input, who frees the pixels, behaviour when allocations fail, and the built-in test
 * pattern with its template.
 */
#include "fingerprint/matcher/extract/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint/matcher/core/alloc.h"
#include "fingerprint/matcher/extract/test_pattern.h"
#include "fingerprint/matcher/image/card_minutiae.h"
#include "fingerprint/matcher/image/resample.h"
#include "fingerprint/matcher/tests/generator_print.h"
#include "fingerprint/matcher/tests/image_reference.h"
#include "fingerprint/matcher/tests/test_support.h"
#include "fingerprint/matcher/toolbox/numeric.h"
#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "testing/record_line.h"

namespace matcher_testing {
namespace {

class PipelineTest : public MatcherTest {};

using SetPtr = ExtractContextPtr;

// Writes to the new context without a null check, so it suits tests in which allocation succeeds;
// the allocation failure sweep creates its own context and tests it first. The cap of 255 minutiae
// can be lowered before the run.
SetPtr NewSet(uint32_t options) {
  SetPtr set(kq_extract_context_create());
  set->options = options;
  set->record.maximum_count = 255;
  return set;
}

TEST_F(PipelineTest, RefusesReducedAndHalfTogetherBeforeReservingAnything) {
  Plane image = RandomPlane(160, 160, 1);
  SetPtr set = NewSet(KQ_PIPELINE_REDUCED | KQ_PIPELINE_HALF);
  // The snapshot is taken after the context exists, so its own allocations do not count and an
  // equal total means that the refused run reserved nothing.
  kq_alloc_stats before;
  kq_alloc_get_stats(&before);
  EXPECT_EQ(kq_pipeline_run(image.data(), 160, 160, set.get()), 13u);
  kq_alloc_stats after;
  kq_alloc_get_stats(&after);
  EXPECT_EQ(after.allocations, before.allocations);
  // Owned pixels go on that path too.
  auto* owned = static_cast<uint8_t*>(kq_malloc(160 * 160));
  std::memcpy(owned, image.data(), image.size());
  set->options |= KQ_PIPELINE_OWN_PIXELS;
  // The refusal must still release the buffer, which is why the test does not free it after the
  // call.
  EXPECT_EQ(kq_pipeline_run(owned, 160, 160, set.get()), 13u);
}

TEST_F(PipelineTest, ImagesUnderThreeBlocksGive14) {
  // Blocks are 12 pixels wide, so three of them need 36 and 35 rows fall one short.
  Plane image = RandomPlane(35, 200, 2);
  SetPtr set = NewSet(0);
  EXPECT_EQ(kq_pipeline_run(image.data(), 35, 200, set.get()), 14u);
  SetPtr half = NewSet(KQ_PIPELINE_HALF);
  // At half scale 17 rows stand for 34 full-scale rows, again below 36.
  EXPECT_EQ(kq_pipeline_run(image.data(), 17, 200, half.get()), 14u);
}

// The hit count itself is not kept. Callers that pool several impressions recover it as recall *
// truth, for example 0.75 * 40 = 30, and divide the sums at the end, so an impression with many
// minutiae weighs more than one with few.
struct Scores {
  double precision = 0, recall = 0;
  uint32_t found = 0, truth = 0;
  // Hits whose type agrees with a typed truth, and typed truths hit, per type (ending,
  // bifurcation).
  uint32_t same_type = 0, typed_hits = 0;
  uint32_t truth_of_type[2] = {0, 0}, hits_of_type[2] = {0, 0};
};

// Matches found minutiae to the ground truth within distance px and, when angles is set,
// 22.5 degrees of undirected ridge direction.
Scores Match(const kq_minutiae_record& r, const std::vector<fpsynth::Minutia>& truth,
             double scale, double px, bool angles) {
  Scores s;
  s.found = r.count;
  s.truth = static_cast<uint32_t>(truth.size());
  // Marks truths already claimed. A found minutia takes the first free truth within range in list
  // order, not the nearest one, and a second detection of the same truth counts as a miss. Hits
  // therefore cannot exceed either count, and precision and recall stay within 0 to 1.
  std::vector<bool> used(truth.size());
  uint32_t hits = 0;
  for (uint32_t i = 0; i < r.count; ++i) {
    const kq_minutia& m = r.minutiae[i];
    // The record's angle has 256 steps to a full turn, so code 64 is a quarter turn, or -pi/2
    // here. The sign flips because image rows grow downward.
    const double theta = -m.angle * 2 * M_PI / 256;  // y down
    for (size_t k = 0; k < truth.size(); ++k) {
      if (used[k]) continue;
      // The scale brings truth coordinates to those of the record. Callers pass 1 even for the
      // half path, since its coordinates come back doubled.
      const double dx = m.x - truth[k].x * scale, dy = m.y - truth[k].y * scale;
      if (dx * dx + dy * dy > px * px) continue;
      // Ridge directions have no head or tail, so the gap is folded to at most a quarter turn: 175
      // and 5 degrees differ by 170, which becomes 10.
      double d = std::fmod(std::fabs(theta - truth[k].angle), M_PI);
      d = std::min(d, M_PI - d);
      if (angles && d > M_PI / 8) continue;
      used[k] = true;
      ++hits;
      // A truth of unknown type still counts as a hit but stays out of the type figures, so type
      // agreement is measured over typed_hits and not over all hits.
      if (truth[k].type != fpsynth::MinutiaType::kUnknown) {
        const bool ending = truth[k].type == fpsynth::MinutiaType::kEnding;
        ++s.typed_hits;
        ++s.hits_of_type[ending ? 0 : 1];
        s.same_type += m.type == (ending ? KQ_MINUTIA_ENDING : KQ_MINUTIA_BIFURCATION);
      }
      break;
    }
  }
  // Counts typed truths whether or not they were hit, which gives hits_of_type its denominators.
  for (const fpsynth::Minutia& t : truth) {
    if (t.type != fpsynth::MinutiaType::kUnknown) {
      ++s.truth_of_type[t.type == fpsynth::MinutiaType::kEnding ? 0 : 1];
    }
  }
  s.precision = r.count > 0 ? static_cast<double>(hits) / r.count : 0;
  s.recall = truth.empty() ? 0 : static_cast<double>(hits) / truth.size();
  return s;
}

// Both generator styles: phase prints, whose minutiae are exact, and grown prints, whose
// minutiae were found by the generator's own reference extractor (so an extractor tuned to
// the phase style's spiral points cannot pass for a good one).
TEST_F(PipelineTest, GeneratorImpressionsOnEveryPath) {
  struct Path {
    const char* name;
    uint32_t options;
  };
  const Path paths[] = {{"full", 0}, {"reduced", KQ_PIPELINE_REDUCED}, {"half", KQ_PIPELINE_HALF}};
  struct Style {
    const char* name;
    fpsynth::RidgeStyle style;
    std::vector<fpsynth::Impression> impressions;
  };
  Style styles[] = {{"phase", fpsynth::RidgeStyle::kPhase, {}},
                    {"grown", fpsynth::RidgeStyle::kGrown, {}}};
  const fpsynth::PrintClass classes[] = {fpsynth::PrintClass::kLeftLoop,
                                         fpsynth::PrintClass::kWhorl,
                                         fpsynth::PrintClass::kTentedArch};
  for (Style& style : styles) {
    // The seed also picks the print class through seed - 11, so the seed range and the class list
    // must keep the same length.
    for (uint64_t seed = 11; seed <= 13; ++seed) {
      style.impressions.push_back(MakePrint(seed, 160, 160, style.style, classes[seed - 11]));
    }
  }
  for (const auto& [style, path] : [&] {
         // Holds references to entries of the two local arrays, giving six runs of style and path.
         // The arrays outlive the loop and styles is not changed after this point, so the
         // references stay valid.
         std::vector<std::pair<const Style&, const Path&>> runs;
         for (const Style& st : styles) {
           for (const Path& pa : paths) runs.emplace_back(st, pa);
         }
         return runs;
       }()) {
    Scores total;
    double hits = 0, position_hits = 0;
    for (const fpsynth::Impression& imp : style.impressions) {
      // The position of the impression within its vector, worked out from its address and used to
      // label failures. It needs imp to be a reference to the element, not a copy.
      const size_t index = static_cast<size_t>(&imp - style.impressions.data());
      // Each path works on its own copy, so the impression is the same for the next path whatever
      // a run does with its buffer.
      Plane pixels = imp.pixels;
      uint32_t rows = 160, columns = 160;
      double scale = 1;
      if (path.options & KQ_PIPELINE_HALF) {
        Plane halved(80 * 80);
        // The half option expects an image that is already halved: the caller passes 80 x 80
        // pixels, while the record must still describe a 160 x 160 image.
        ASSERT_EQ(kq_img_smooth_halve(imp.pixels.data(), 160, 160, halved.data()), 0u);
        pixels = halved;
        rows = columns = 80;
        scale = 1;  // reported coordinates are doubled back
      }
      SetPtr set = NewSet(path.options);
      set->orientation_map.enable = 1;
      // The value 3 goes with the check of fine_map below; the test that reads the frequency map's
      // block_map sets 1 instead.
      set->frequency_map.enable = 3;
      set->cores.enable = 1;
      set->ridge_image.enable = 1;
      set->zonal_quality.enable = 1;
      ASSERT_EQ(kq_pipeline_run(pixels.data(), rows, columns, set.get()), 0u) << path.name;
      const kq_minutiae_record& r = set->record;
      EXPECT_GT(r.count, 0) << style.name << " " << path.name << " " << index;
      EXPECT_EQ(r.image_height, 160);
      EXPECT_EQ(r.image_width, 160);
      EXPECT_EQ(r.resolution, 197);
      for (uint32_t i = 0; i < r.count; ++i) {
        const kq_minutia& m = r.minutiae[i];
        EXPECT_GE(m.x, 0);
        EXPECT_GE(m.y, 0);
        EXPECT_LT(m.x, 160);
        EXPECT_LT(m.y, 160);
        EXPECT_TRUE(m.type == 1 || m.type == 2);
        EXPECT_GE(m.quality, 10);
        EXPECT_LE(m.quality, 99);
        EXPECT_LE(m.period_code, 13);
        // Half-scale positions are doubled before they are reported, so an odd coordinate would
        // mean that the doubling was missed.
        if (path.options & KQ_PIPELINE_HALF) {
          EXPECT_EQ(m.x % 2, 0);
          EXPECT_EQ(m.y % 2, 0);
        }
      }
      EXPECT_NE(set->orientation_map.block_map, nullptr);
      EXPECT_NE(set->frequency_map.fine_map, nullptr);
      ASSERT_NE(set->ridge_image.pixels, nullptr);
      // Unlike the record, the ridge image stays at the scale of the input: 80 rows on the half
      // path and 160 on the others.
      EXPECT_EQ(set->ridge_image.rows, rows);
      EXPECT_GT(set->image_quality, 0);
      EXPECT_GT(set->foreground_area, 0u);
      // Scoring twice, with and without the angle test, separates minutiae that were missed from
      // those found at the right place with the wrong direction.
      Scores s = Match(r, imp.minutiae, scale, 8, true);
      Scores p = Match(r, imp.minutiae, scale, 8, false);
      // Turns recall back into a hit count, so that the three impressions can be pooled before
      // dividing.
      hits += s.recall * s.truth;
      position_hits += p.recall * p.truth;
      total.found += s.found;
      total.truth += s.truth;
      total.same_type += s.same_type;
      total.typed_hits += s.typed_hits;
      for (int t = 0; t < 2; ++t) {
        total.truth_of_type[t] += s.truth_of_type[t];
        total.hits_of_type[t] += s.hits_of_type[t];
      }
      // A second run releases the first one's ridge image and maps.
      ASSERT_EQ(kq_pipeline_run(pixels.data(), rows, columns, set.get()), 0u);
    }
    const double precision = total.found ? hits / total.found : 0;
    const double recall = total.truth ? hits / total.truth : 0;
    base_testing::RecordLine(std::string(style.name) + "_" + path.name,
                "%s prints, %s: %u found, %u true; precision %.2f recall %.2f "
                "(position only: recall %.2f)\n",
                style.name, path.name, total.found, total.truth, precision, recall,
                total.truth ? position_hits / total.truth : 0.0);
    if (total.typed_hits > 0) {
      base_testing::RecordLine(std::string(style.name) + "_" + path.name + "_by_type",
                  "by type: endings %u of %u, bifurcations %u of %u; type "
                  "agrees on %u of %u hits\n",
                  total.hits_of_type[0], total.truth_of_type[0], total.hits_of_type[1],
                  total.truth_of_type[1], total.same_type, total.typed_hits);
    }
    EXPECT_GT(position_hits, 0) << style.name << " " << path.name;
    // Floors on the clean grown prints, well below what the full and reduced paths reach
    // (precision 0.90, recall above 0.8, types agreeing on 0.86 or more of the hits).
    if (style.style == fpsynth::RidgeStyle::kGrown && !(path.options & KQ_PIPELINE_HALF)) {
      EXPECT_GE(precision, 0.6) << path.name;
      EXPECT_GE(recall, 0.6) << path.name;
      EXPECT_GE(total.same_type, 0.7 * total.typed_hits) << path.name;
    }
  }
}

// Precision and recall on grown prints for every sensor geometry and path, as a report: two
// masters, two impressions of each per geometry. Every run must succeed and find minutiae on
// the larger frames.
TEST_F(PipelineTest, GrownImpressionsOnEverySensorGeometry) {
  // Made once and shared by all sensor sizes, as are the seeds below, so rows of the report differ
  // by frame size and not by finger.
  std::vector<fpsynth::MasterPrint> masters(2);
  for (size_t k = 0; k < masters.size(); ++k) {
    fpsynth::MasterOptions mo;
    mo.style = fpsynth::RidgeStyle::kGrown;
    mo.print_class = k == 0 ? fpsynth::PrintClass::kLeftLoop : fpsynth::PrintClass::kWhorl;
    std::string error;
    ASSERT_TRUE(fpsynth::MasterPrint::Make(mo, 400 + k, &masters[k], &error)) << error;
  }
  const uint32_t paths[] = {0, KQ_PIPELINE_REDUCED, KQ_PIPELINE_HALF};
  const char* names[] = {"full", "reduced", "half"};
  for (const fpsynth::SensorSize& size : fpsynth::kSensorSizes) {
    std::string line;
    for (int path = 0; path < 3; ++path) {
      Scores total;
      double hits = 0;
      for (size_t k = 0; k < masters.size(); ++k) {
        for (uint64_t i = 0; i < 2; ++i) {
          fpsynth::ImpressionOptions io;
          io.width = size.width;
          io.height = size.height;
          // The seeds for placement run from 410 to 413 and those for the impression from 420 to
          // 423, one of each per master and repeat. More repeats than two would make masters share
          // seeds.
          io.placement = fpsynth::RandomPlacement(masters[k], 0.3, 15, 410 + 2 * k + i);
          io.noise_sigma = 4;
          fpsynth::Impression imp;
          std::string error;
          ASSERT_TRUE(fpsynth::MakeImpression(masters[k], io, 420 + 2 * k + i, &imp, &error));
          Plane pixels = imp.pixels;
          uint32_t rows = size.height, columns = size.width;
          if (paths[path] & KQ_PIPELINE_HALF) {
            // Integer division drops the last row or column of an odd size. The halved buffer and
            // the run both use these rounded values.
            rows /= 2;
            columns /= 2;
            Plane halved(rows * columns);
            ASSERT_EQ(kq_img_smooth_halve(imp.pixels.data(), size.height, size.width,
                                          halved.data()),
                      0u);
            pixels = halved;
          }
          SetPtr set = NewSet(paths[path]);
          ASSERT_EQ(kq_pipeline_run(pixels.data(), rows, columns, set.get()), 0u)
              << size.width << "x" << size.height << " " << names[path];
          // The limit is on area, 9216 pixels, not on each side: a 64 x 144 frame would reach it
          // too. Smaller frames must still run without error but may yield no minutiae.
          if (size.width * size.height >= 96 * 96) {
            EXPECT_GT(set->record.count, 0) << size.width << "x" << size.height << " " << names[path];
          }
          const Scores s = Match(set->record, imp.minutiae, 1, 8, true);
          hits += s.recall * s.truth;
          total.found += s.found;
          total.truth += s.truth;
        }
      }
      char part[96];
      // The longest part, for the reduced path with two-decimal figures, takes 36 characters, well
      // inside the buffer.
      std::snprintf(part, sizeof part, "; %s precision %.2f recall %.2f", names[path],
                    total.found ? hits / total.found : 0.0, total.truth ? hits / total.truth : 0.0);
      line += part;
    }
    base_testing::RecordLine("grown_" + std::to_string(size.width) + "x" + std::to_string(size.height),
               "grown prints %dx%d%s\n", size.width, size.height, line.c_str());
  }
}

// Master point of a frame point of an impression made without elastic change.
void FrameToMaster(const fpsynth::Impression& imp, double u, double v, double* x, double* y) {
  const fpsynth::Placement& p = imp.placement;
  // Offsets are taken from the frame centre, because the rotation turns about it: in a 160 x 160
  // frame the point (80, 80) lands exactly on the placement centre for any rotation.
  const double fu = u - 0.5 * imp.width, fv = v - 0.5 * imp.height;
  *x = std::cos(p.rotation) * fu - std::sin(p.rotation) * fv + p.centre_x;
  *y = std::sin(p.rotation) * fu + std::cos(p.rotation) * fv + p.centre_y;
}

// Compares undirected directions in radians, and the inputs need no reduction first: 170 and -10
// degrees are 180 apart, which folds to 0. The result lies between 0 and pi/2.
double AngleGap(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), M_PI);
  return std::min(d, M_PI - d);
}

// Takes its argument by value because sorting reorders it. With an even count it returns the upper
// middle value, so 1, 2, 3, 4 gives 3. An empty list gives 0, which would look like a perfect
// error figure, so the test requires more than 100 samples before it compares medians.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The maps and singular points of grown prints against the generator's own fields: the
// orientation map (a doubled angle, the ridge direction being -code * pi / 256) against the
// zero-pole model, the frequency map (cycles per 1024 pixels) against the period map, and
// the cores and deltas against the model's singular points inside the frame.
TEST_F(PipelineTest, GrownPrintMapsAndSingularPointsAgainstTheGeneratorsModel) {
  const fpsynth::PrintClass classes[] = {fpsynth::PrintClass::kLeftLoop,
                                         fpsynth::PrintClass::kWhorl,
                                         fpsynth::PrintClass::kRightLoop,
                                         fpsynth::PrintClass::kTentedArch};
  std::vector<fpsynth::MasterPrint> masters;
  std::vector<fpsynth::Impression> impressions;
  for (uint64_t k = 0; k < 4; ++k) {
    fpsynth::MasterOptions mo;
    mo.style = fpsynth::RidgeStyle::kGrown;
    mo.print_class = classes[k];
    fpsynth::MasterPrint master;
    std::string error;
    ASSERT_TRUE(fpsynth::MasterPrint::Make(mo, 300 + k, &master, &error)) << error;
    fpsynth::ImpressionOptions io;
    io.width = io.height = 160;
    io.placement = fpsynth::RandomPlacement(master, 0.3, 12, 310 + k);
    io.noise_sigma = 4;
    fpsynth::Impression imp;
    ASSERT_TRUE(fpsynth::MakeImpression(master, io, 320 + k, &imp, &error)) << error;
    // Both vectors grow together, so index k pairs an impression with the master it was made from.
    masters.push_back(std::move(master));
    impressions.push_back(std::move(imp));
  }
  for (uint32_t options : {0u, static_cast<uint32_t>(KQ_PIPELINE_REDUCED)}) {
    std::vector<double> angle_errors, period_errors;
    uint32_t singular_truth = 0, singular_found = 0, singular_reported = 0, singular_true = 0;
    for (size_t k = 0; k < masters.size(); ++k) {
      const fpsynth::MasterPrint& master = masters[k];
      const fpsynth::Impression& imp = impressions[k];
      SetPtr set = NewSet(options);
      set->orientation_map.enable = 1;
      set->frequency_map.enable = 1;
      set->cores.enable = 1;
      set->deltas.enable = 1;
      Plane pixels = imp.pixels;
      ASSERT_EQ(kq_pipeline_run(pixels.data(), 160, 160, set.get()), 0u);
      const kq_block_map& angles = set->orientation_map;
      const kq_block_map& frequencies = set->frequency_map;
      ASSERT_NE(angles.block_map, nullptr);
      ASSERT_NE(frequencies.block_map, nullptr);
      const fpsynth::OrientationModel& model = *master.orientation_model();
      for (uint32_t r = 0; r < angles.rows; ++r) {
        for (uint32_t c = 0; c < angles.columns; ++c) {
          // Both maps are read with the orientation map's row length, which relies on the two
          // sharing one grid.
          const uint8_t f = frequencies.block_map[r * angles.columns + c];
          if (f == 0) continue;  // background or not measured
          // The cell centre in frame pixels. The offset is negative when the image was padded:
          // with cells of 12 and an offset of -4, the first cell is centred at 2.
          const double u = (c + 0.5) * angles.cell_size + angles.column_offset;
          const double v = (r + 0.5) * angles.cell_size + angles.row_offset;
          double x, y;
          FrameToMaster(imp, u, v, &x, &y);
          // Cells outside the finger area of the master have no truth to compare with.
          if (!master.InMask(x, y)) continue;
          const double code = angles.block_map[r * angles.columns + c];
          // Here 256 steps span half a turn, unlike the minutia angle, so code 64 means -45
          // degrees. The model answers in master coordinates; subtracting the placement rotation
          // brings its angle into the frame.
          angle_errors.push_back(
              AngleGap(-code * M_PI / 256, model.RidgeAngle(x, y) - imp.placement.rotation));
          // The error is relative to the true period: a code of 128 means 1024 / 128 = 8 pixels,
          // which against a true 10 gives 0.2. Cells with code 0 were skipped above, so the
          // division is defined. One entry is added per angle error, so both lists have the same
          // length.
          period_errors.push_back(std::fabs(1024.0 / f - master.Period(x, y)) /
                                  master.Period(x, y));
        }
      }
      // Singular points inside the frame, clear of its border by 16 pixels.
      const double c = std::cos(imp.placement.rotation), s = std::sin(imp.placement.rotation);
      // The inverse of FrameToMaster: it subtracts the placement centre, rotates the other way and
      // adds half the frame. It writes u and v even when it returns false.
      auto in_frame = [&](const fpsynth::SingularPoint& p, double* u, double* v) {
        const double dx = p.x - imp.placement.centre_x, dy = p.y - imp.placement.centre_y;
        *u = c * dx + s * dy + 0.5 * imp.width;
        *v = -s * dx + c * dy + 0.5 * imp.height;
        return *u >= 16 && *v >= 16 && *u < imp.width - 16 && *v < imp.height - 16;
      };
      // Pairs each truth list with the reported list of the same kind, so one loop serves both and
      // a core is not matched with a delta.
      struct Kind {
        const std::vector<fpsynth::SingularPoint>* truth;
        const kq_point_list* found;
      };
      for (const Kind& kind : {Kind{&model.cores(), &set->cores},
                               Kind{&model.deltas(), &set->deltas}}) {
        // The clamp keeps the loops below inside the fixed entries array even if count is larger
        // than its capacity.
        const uint32_t count = std::min<uint32_t>(kind.found->count, KQ_POINT_LIST_CAPACITY);
        std::vector<std::pair<double, double>> inside;
        for (const fpsynth::SingularPoint& p : *kind.truth) {
          double u, v;
          if (in_frame(p, &u, &v)) inside.emplace_back(u, v);
        }
        singular_truth += static_cast<uint32_t>(inside.size());
        // First pass, for recall: how many true points have a report nearby. Nothing is marked as
        // used, so one report lying between two true cores counts for both.
        for (const auto& t : inside) {
          for (uint32_t i = 0; i < count; ++i) {
            if (std::hypot(kind.found->entries[i].column - t.first,
                           kind.found->entries[i].row - t.second) <= 16) {
              ++singular_found;
              break;
            }
          }
        }
        // Second pass, for precision, asked from the reports' side. The two totals can differ: one
        // report near two true points adds 2 to singular_found but 1 to singular_true.
        for (uint32_t i = 0; i < count; ++i) {
          ++singular_reported;
          for (const auto& t : inside) {
            if (std::hypot(kind.found->entries[i].column - t.first,
                           kind.found->entries[i].row - t.second) <= 16) {
              ++singular_true;
              break;
            }
          }
        }
      }
    }
    // The share of blocks within 22.5 degrees. The divisor is at least 1 because the report line
    // is written before the sample count is asserted.
    const double within = static_cast<double>(std::count_if(
                              angle_errors.begin(), angle_errors.end(),
                              [](double e) { return e <= M_PI / 8; })) /
                          std::max<size_t>(1, angle_errors.size());
    base_testing::RecordLine(std::string("grown_fields_") + (options ? "reduced" : "full"),
                "grown prints, %s: orientation median error %.1f deg, %.2f within "
                "22.5 deg (%zu blocks); period median error %.1f%%; cores and deltas %u of %u "
                "found within 16 px, %u of %u reported are true\n",
                options ? "reduced" : "full", Median(angle_errors) * 180 / M_PI, within,
                angle_errors.size(), 100 * Median(period_errors), singular_found,
                singular_truth, singular_true, singular_reported);
    ASSERT_GT(angle_errors.size(), 100u);
    EXPECT_LT(Median(angle_errors), M_PI / 12);
    EXPECT_GT(within, 0.8);
    EXPECT_LT(Median(period_errors), 0.15);
    ASSERT_GT(singular_truth, 3u);
    // At least half of the true points must be found, written without division so that odd counts
    // round up: 5 true points need 3 found.
    EXPECT_GE(2 * singular_found, singular_truth);
  }
}

TEST_F(PipelineTest, OwnedPixelsAreFreedAndTracingRunsByFlag) {
  fpsynth::Impression imp = MakePrint(21, 160, 160);
  // The run takes over this buffer and releases it, so it comes from kq_malloc and the test does
  // not free it. Memory held by a vector would be released a second time by the vector.
  auto* owned = static_cast<uint8_t*>(kq_malloc(imp.pixels.size()));
  std::memcpy(owned, imp.pixels.data(), imp.pixels.size());
  // Features: both skeletons leave entries, the valley's from slot 28 on.
  SetPtr set = NewSet(KQ_PIPELINE_OWN_PIXELS | KQ_PIPELINE_TRACE_FEATURES);
  ASSERT_EQ(kq_pipeline_run(owned, 160, 160, set.get()), 0u);
  uint32_t ridge_entries = 0, valley_entries = 0;
  // Slots 0 to 27 belong to the ridge skeleton and 28 to 55 to the valley skeleton; any slot from
  // 56 on must stay empty.
  for (uint32_t slot = 0; slot < KQ_TRACE_FEATURE_SLOTS; ++slot) {
    const kq_trace_feature& entry = set->trace_features[slot];
    EXPECT_EQ(entry.length % 3, 0u);
    // A slot has bytes exactly when its length is not zero, so either one tells whether it is in
    // use.
    EXPECT_EQ(entry.length == 0, entry.bytes == nullptr) << slot;
    if (entry.length == 0) continue;
    EXPECT_LT(slot, 56u);
    (slot < 28 ? ridge_entries : valley_entries) += 1;
  }
  EXPECT_GT(ridge_entries, 0u);
  EXPECT_GT(valley_entries, 0u);
  // Without 0x4000 the summary is not written.
  EXPECT_EQ(std::memcmp(set->tracing_summary, "\0\0\0\0", 4), 0);
  // Summary only: no entry, and a summary other than the empty one on a real print.
  SetPtr summary = NewSet(KQ_PIPELINE_TRACE_SUMMARY);
  ASSERT_EQ(kq_pipeline_run(imp.pixels.data(), 160, 160, summary.get()), 0u);
  for (const kq_trace_feature& entry : summary->trace_features) EXPECT_EQ(entry.length, 0u);
  const uint8_t empty[4] = {0, 0x80, 0, 0xFF};
  EXPECT_NE(std::memcmp(summary->tracing_summary, empty, 4), 0);
  // A second run on the same set replaces the entries (nothing leaks: the fixture counts).
  set->options = KQ_PIPELINE_TRACE_FEATURES;
  // The new options leave out the ownership flag, because these pixels belong to the impression's
  // vector, which frees them itself.
  ASSERT_EQ(kq_pipeline_run(imp.pixels.data(), 160, 160, set.get()), 0u);
}

TEST_F(PipelineTest, MaximumCountKeepsTheBestQualities) {
  fpsynth::Impression imp = MakePrint(12, 160, 160);
  SetPtr all = NewSet(0);
  ASSERT_EQ(kq_pipeline_run(imp.pixels.data(), 160, 160, all.get()), 0u);
  ASSERT_GT(all->record.count, 3);
  SetPtr few = NewSet(0);
  // The same image and options as the first run; the cap is the one difference, so the kept
  // minutiae can be judged against the full list.
  few->record.maximum_count = 3;
  ASSERT_EQ(kq_pipeline_run(imp.pixels.data(), 160, 160, few.get()), 0u);
  ASSERT_EQ(few->record.count, 3);
  std::vector<int> qualities;
  for (uint32_t i = 0; i < all->record.count; ++i) qualities.push_back(all->record.minutiae[i].quality);
  // Sorting through reverse iterators puts the best quality first, so qualities[2] is the third
  // best. Comparing with that value leaves ties open: with 90, 80, 70, 70 either of the last two
  // may be kept.
  std::sort(qualities.rbegin(), qualities.rend());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_GE(few->record.minutiae[i].quality, qualities[2]);
}

TEST_F(PipelineTest, LargeImagesArePaddedAndCropped) {
  // 1200 x 700: the columns are padded to 708, the rows cropped to 1116 around the centre.
  fpsynth::MasterOptions mo;
  mo.width = 700;
  mo.height = 1200;
  fpsynth::MasterPrint master;
  std::string error;
  ASSERT_TRUE(fpsynth::MasterPrint::Make(mo, 5, &master, &error)) << error;
  Plane image(700 * 1200);
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 700; ++x) {
      // Clamped to 0..255 before the cast, since a value outside that range would wrap to an
      // unrelated grey level.
      image[y * 700 + x] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, master.Intensity(x, y)))));
    }
  }
  SetPtr set = NewSet(0);
  set->orientation_map.enable = 1;
  ASSERT_EQ(kq_pipeline_run(image.data(), 1200, 700, set.get()), 0u);
  // The map covers the padded and cropped frame in whole 12-pixel blocks: 93 rows and 59 columns.
  // The record below keeps the size that was passed in.
  EXPECT_EQ(set->orientation_map.rows, 1116 / 12);
  EXPECT_EQ(set->orientation_map.columns, 708 / 12);
  EXPECT_EQ(set->record.image_height, 1200);
  EXPECT_EQ(set->record.image_width, 700);
  // The 8 padding columns are split evenly, 4 on each side, so the first map column starts 4
  // pixels left of the image.
  EXPECT_EQ(set->orientation_map.column_offset, -4);
  // Minutiae are reported in the coordinates of the image passed in, so the row limit is 1200 and
  // not the cropped 1116.
  for (uint32_t i = 0; i < set->record.count; ++i) {
    EXPECT_LT(set->record.minutiae[i].y, 1200);
    EXPECT_LT(set->record.minutiae[i].x, 700);
  }
}

TEST_F(PipelineTest, EveryAllocationFailureReleasesEverything) {
  // Every failure ends the run with 9 (the conditioning stage's working memory too), and the
  // fixture checks that nothing leaks: on the full, reduced and half paths, with the traced
  // ridge features, and on a print wide enough to be cropped.
  const uint32_t kTraces = KQ_PIPELINE_TRACE_SUMMARY | KQ_PIPELINE_TRACE_FEATURES;
  struct Case {
    uint32_t options;
    int width;
    int height;
  } cases[] = {{0, 96, 96},       {KQ_PIPELINE_REDUCED, 96, 96}, {KQ_PIPELINE_HALF, 96, 96},
               {kTraces, 96, 96}, {KQ_PIPELINE_HALF | kTraces, 96, 96}, {0, 850, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + ", " + std::to_string(c.width) + " x " + std::to_string(c.height));
    // Made once outside the swept function, so every repeat gets the same pixels.
    const fpsynth::Impression imp = MakePrint(31, c.width, c.height);
    const uint32_t options = c.options;
    uint32_t swallowed = 0, failed = 0;
    ForEachAllocationFailure(
        [&] {
          SetPtr set(kq_extract_context_create());
          // A failure in the test's own allocations, here or for the pixel copy, ends the attempt
          // early and counts as neither swallowed nor failed.
          if (set == nullptr) return;
          set->options = options | KQ_PIPELINE_OWN_PIXELS;
          set->record.maximum_count = 255;
          set->orientation_map.enable = 1;
          set->frequency_map.enable = 3;
          set->ridge_image.enable = 1;
          set->cores.enable = 1;
          set->zonal_quality.enable = 1;
          auto* owned = static_cast<uint8_t*>(kq_malloc(imp.pixels.size()));
          if (owned == nullptr) return;
          std::memcpy(owned, imp.pixels.data(), imp.pixels.size());
          // Rows come before columns, so height is passed first. From this call on the pixels
          // belong to the pipeline, whatever status it returns.
          uint32_t s = kq_pipeline_run(owned, c.height, c.width, set.get());
          // With no failure injected the run must succeed. Otherwise a status of 0 means that the
          // pipeline hid a failed allocation, and the total of such runs must be zero.
          if (!kq_alloc_failure_hit()) {
            EXPECT_EQ(s, 0u);
          } else if (s == 0) {
            ++swallowed;
          } else {
            EXPECT_EQ(s, 9u);
            ++failed;
          }
        },
        Sweep::kSampledUnderEmulator);
    EXPECT_EQ(swallowed, 0u);
    // Sets a minimum number of failing runs, so a sweep that hardly reaches the pipeline's
    // allocations does not pass.
    EXPECT_GT(failed, SweptFailures(30, Sweep::kSampledUnderEmulator));
  }
}

TEST_F(PipelineTest, TestPatternAndItsTemplate) {
  EXPECT_EQ(kq_test_pattern[0], 0x63);
  for (uint8_t v : kq_test_pattern) EXPECT_TRUE(v == 0x63 || v == 0x62 || v == 0x01);
  // The built-in template belongs to this drawing: frozen.
  EXPECT_EQ(kq_crc32(kq_test_pattern, sizeof(kq_test_pattern)), 0xEC184AD9u);
  Plane copy(kq_test_pattern, kq_test_pattern + 256);
  EXPECT_EQ(kq_pipeline_is_test_pattern(copy.data(), 16, 16), 1u);
  // The same bytes with one column fewer are refused, so the size is part of the test and not just
  // the content.
  EXPECT_EQ(kq_pipeline_is_test_pattern(copy.data(), 16, 15), 0u);
  // Changes one bit of the last pixel, so a comparison that stopped early would still accept the
  // image.
  copy[255] ^= 1;
  EXPECT_EQ(kq_pipeline_is_test_pattern(copy.data(), 16, 16), 0u);
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  kq_pipeline_test_template(&bytes, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(kq_card_is_test_template(bytes, size), 1u);
  EXPECT_EQ(bytes[0], 0x7F);
  EXPECT_EQ(bytes[1], 0x2E);
  // The whole record: 7F2E { A1 { 90 (32 compact minutiae of column, row, angle) } }.
  Bytes want = {0x7F, 0x2E, 0x64, 0xA1, 0x62, 0x90, 0x60};
  // The three lengths above depend on the row count: 32 * 3 is 96 (0x60), a tag and length make 98
  // (0x62), and another pair makes 100 (0x64). With the outer tag and length the record has 103
  // bytes. Adding or removing a row means changing all three.
  const uint8_t minutiae[32][3] = {
      {76, 76, 48},   {78, 77, 43},   {78, 80, 37},   {76, 82, 32},  {72, 83, 27},
      {67, 81, 21},   {64, 76, 16},   {64, 69, 11},   {68, 62, 5},   {76, 58, 0},
      {86, 59, 59},   {95, 65, 53},   {101, 76, 48},  {99, 89, 43},  {90, 101, 37},
      {76, 107, 32},  {60, 104, 27},  {46, 93, 21},   {40, 76, 16},  {43, 57, 11},
      {56, 41, 5},    {76, 34, 0},    {98, 37, 59},   {117, 53, 53}, {125, 76, 48},
      {120, 102, 43}, {103, 122, 37}, {76, 131, 32},  {48, 125, 27}, {25, 106, 21},
      {15, 76, 16},   {22, 45, 11}};
  for (const auto& m : minutiae) want.insert(want.end(), m, m + 3);
  EXPECT_EQ(Bytes(bytes, bytes + size), want);
  // The caller owns the returned template and must release it with kq_free.
  kq_free(bytes);
  // A null pointer after the call means that no template was made. When there is one it has to be
  // freed in each round, or the leak check would blame the template code.
  ForEachAllocationFailure([&] {
    uint8_t* out = nullptr;
    uint32_t n = 0;
    kq_pipeline_test_template(&out, &n);
    if (out != nullptr) kq_free(out);
  });
}

}  // namespace
}  // namespace matcher_testing
