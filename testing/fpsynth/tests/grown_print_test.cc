// The generator's second style and the reference extractor: fixtures with known minutiae for
// the extractor, the extractor against the exact ground truth of phase prints, and grown
// prints against the orientation model they were grown along.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/fpsynth/impression.h"
#include "testing/fpsynth/master_print.h"
#include "testing/fpsynth/orientation_model.h"
#include "testing/fpsynth/reference_extractor.h"
#include "testing/fpsynth/ridge_growth.h"
#include "testing/fpsynth/tests/winding.h"
#include "testing/record_line.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Sample(int w, int h, const std::function<double(double, double)>& f) {
  std::vector<float> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = static_cast<float>(f(x, y));
  }
  return out;
}

const auto kEverywhere = [](double, double) { return true; };

// Horizontal ridges of period 9 with one spiral phase point of sign s at (x0, y0).
std::vector<Minutia> SpiralFixture(int sign, double x0, double y0) {
  const auto field = Sample(96, 96, [&](double x, double y) {
    return std::cos(2 * kPi * y / 9 + sign * std::atan2(y - y0, x - x0));
  });
  ReferenceOptions options;
  options.period = 9;
  options.edge_periods = 1.5;
  return ReferenceMinutiae(field, 96, 96, kEverywhere, options);
}

TEST(ReferenceExtractorTest, OneSpiralPointGivesOneMinutiaOfEachSign) {
  MinutiaType types[2];
  for (int sign : {1, -1}) {
    const std::vector<Minutia> found = SpiralFixture(sign, 47.3, 50.6);
    ASSERT_EQ(found.size(), 1u) << sign;
    EXPECT_NEAR(found[0].x, 47.3, 3.5) << sign;
    EXPECT_NEAR(found[0].y, 50.6, 3.5) << sign;
    EXPECT_EQ(found[0].polarity, 0);
    // Horizontal ridges: direction 0 (or pi).
    EXPECT_LT(std::min(found[0].angle, kPi - found[0].angle), 0.3) << sign;
    types[sign > 0] = found[0].type;
  }
  EXPECT_NE(types[0], MinutiaType::kUnknown);
  EXPECT_NE(types[1], MinutiaType::kUnknown);
  EXPECT_NE(types[0], types[1]) << "the two signs are an ending and a bifurcation";
}

TEST(ReferenceExtractorTest, PlainRidgesShortBreaksAndTheEdgeGiveNothing) {
  ReferenceOptions options;
  options.period = 9;
  // Straight ridges.
  const auto stripes = [](double, double y) { return std::cos(2 * kPi * y / 9); };
  EXPECT_TRUE(ReferenceMinutiae(Sample(96, 96, stripes), 96, 96, kEverywhere, options).empty());
  // A ridge (dark where cos < 0, around y = 45 + 4.5) broken over 3 pixels: two endings closer
  // than 0.6 periods, dropped together.
  const auto short_break = [&](double x, double y) {
    if (std::fabs(y - 49.5) < 2.5 && std::fabs(x - 48) < 1.5) return 1.0;
    return stripes(x, y);
  };
  EXPECT_TRUE(
      ReferenceMinutiae(Sample(96, 96, short_break), 96, 96, kEverywhere, options).empty());
  // The same ridge cut over 24 pixels: two endings, both kept, near the two ends of the cut.
  const auto long_cut = [&](double x, double y) {
    if (std::fabs(y - 49.5) < 2.5 && std::fabs(x - 48) < 12) return 1.0;
    return stripes(x, y);
  };
  std::vector<Minutia> found =
      ReferenceMinutiae(Sample(96, 96, long_cut), 96, 96, kEverywhere, options);
  ASSERT_EQ(found.size(), 2u);
  for (const Minutia& m : found) {
    EXPECT_EQ(m.type, MinutiaType::kEnding);
    EXPECT_NEAR(m.y, 49.5, 1.5);
    EXPECT_NEAR(std::fabs(m.x - 48), 12, 2.5);
  }
  // A spur: a 3-pixel stub off the side of a ridge gives a junction and an ending 3 pixels
  // apart; both are dropped.
  const auto spur = [&](double x, double y) {
    if (std::fabs(x - 48) < 1 && y > 51 && y < 55) return -1.0;
    return stripes(x, y);
  };
  EXPECT_TRUE(ReferenceMinutiae(Sample(96, 96, spur), 96, 96, kEverywhere, options).empty());
  // A spiral point closer to the finger's edge than 1.5 periods is dropped.
  const auto disc = [](double x, double y) { return std::hypot(x - 48, y - 48) < 30; };
  const auto near_edge = Sample(96, 96, [](double x, double y) {
    return std::cos(2 * kPi * y / 9 + std::atan2(y - 48, x - 70));
  });
  EXPECT_TRUE(ReferenceMinutiae(near_edge, 96, 96, disc, options).empty());
  // Unusable input.
  EXPECT_TRUE(ReferenceMinutiae({}, 96, 96, kEverywhere, options).empty());
  EXPECT_TRUE(ReferenceSkeleton(Sample(8, 8, stripes), 9, 8, kEverywhere).empty());
}

MasterPrint MakeMaster(RidgeStyle style, PrintClass print_class, uint64_t seed) {
  MasterOptions options;
  options.style = style;
  options.print_class = print_class;
  MasterPrint master;
  std::string error;
  EXPECT_TRUE(MasterPrint::Make(options, seed, &master, &error)) << error;
  return master;
}

std::vector<float> FieldOf(const MasterPrint& m) {
  return Sample(m.width(), m.height(), [&](double x, double y) { return m.RidgeValue(x, y); });
}

// The extractor finds the exact minutiae of phase prints (spiral points clear of the edge).
TEST(ReferenceExtractorTest, FindsThePhasePrintsExactMinutiae) {
  size_t truth = 0, hits = 0, found_total = 0;
  for (uint64_t seed = 40; seed < 44; ++seed) {
    const MasterPrint master = MakeMaster(RidgeStyle::kPhase, PrintClass::kArch, seed);
    ReferenceOptions options;
    options.period = 9.5;
    const auto inside = [&](double x, double y) { return master.InMask(x, y); };
    const std::vector<Minutia> found =
        ReferenceMinutiae(FieldOf(master), master.width(), master.height(), inside, options);
    found_total += found.size();
    for (const Minutia& t : master.minutiae()) {
      bool clear = true;
      for (int k = 0; k < 16 && clear; ++k) {
        const double a = 2 * kPi * k / 16, r = 1.5 * 9.5 + 3;
        clear = master.InMask(t.x + r * std::cos(a), t.y + r * std::sin(a));
      }
      if (!clear) continue;
      ++truth;
      for (const Minutia& f : found) {
        if (std::hypot(f.x - t.x, f.y - t.y) <= 6) {
          ++hits;
          break;
        }
      }
    }
  }
  base_testing::RecordLine("phase_prints", "phase prints: %zu of %zu exact minutiae found, %zu found\n", hits,
              truth, found_total);
  ASSERT_GT(truth, 40u);
  EXPECT_GE(static_cast<double>(hits) / truth, 0.85) << hits << " of " << truth;
  EXPECT_GE(static_cast<double>(hits) / found_total, 0.75) << hits << " of " << found_total;
}

// Ridge direction of the grown field itself, from its structure tensor over a window.
double MeasuredAngle(const MasterPrint& m, double cx, double cy, double r) {
  double sxx = 0, syy = 0, sxy = 0;
  for (double y = cy - r; y <= cy + r; y += 1) {
    for (double x = cx - r; x <= cx + r; x += 1) {
      const double gx = m.RidgeValue(x + 0.5, y) - m.RidgeValue(x - 0.5, y);
      const double gy = m.RidgeValue(x, y + 0.5) - m.RidgeValue(x, y - 0.5);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  double a = std::fmod(0.5 * std::atan2(2 * sxy, sxx - syy) + kPi / 2, kPi);
  return a < 0 ? a + kPi : a;
}

double AngleGap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), kPi);
  return std::min(d, kPi - d);
}

bool FarFromSingularPoints(const OrientationModel& model, double x, double y, double r) {
  for (const auto* points : {&model.cores(), &model.deltas()}) {
    for (const SingularPoint& p : *points) {
      if (std::hypot(x - p.x, y - p.y) < r) return false;
    }
  }
  return true;
}

TEST(GrownPrintTest, RidgesFollowTheOrientationModelAndItsSingularPoints) {
  const PrintClass classes[] = {PrintClass::kArch, PrintClass::kTentedArch,
                                PrintClass::kLeftLoop, PrintClass::kRightLoop,
                                PrintClass::kWhorl};
  for (size_t c = 0; c < 5; ++c) {
    const MasterPrint master = MakeMaster(RidgeStyle::kGrown, classes[c], 70 + c);
    ASSERT_EQ(master.style(), RidgeStyle::kGrown);
    const OrientationModel* model = master.orientation_model();
    ASSERT_NE(model, nullptr);
    // Along the model's direction, away from the singular points and the edge.
    int checked = 0, agreeing = 0;
    for (double y = 20; y < master.height() - 20; y += 13) {
      for (double x = 20; x < master.width() - 20; x += 13) {
        if (!master.InMask(x - 20, y) || !master.InMask(x + 20, y) ||
            !master.InMask(x, y - 20) || !master.InMask(x, y + 20) ||
            !FarFromSingularPoints(*model, x, y, 30)) {
          continue;
        }
        ++checked;
        agreeing += AngleGap(MeasuredAngle(master, x, y, 6), model->RidgeAngle(x, y)) < 0.26;
      }
    }
    ASSERT_GT(checked, 100) << c;
    EXPECT_GT(agreeing, checked * 0.9) << "class " << c << ": " << agreeing << " of " << checked;
    // The grown ridges turn by +1/2 around every core and -1/2 around every delta.
    const auto measured = [&](double x, double y) { return MeasuredAngle(master, x, y, 5); };
    for (const SingularPoint& p : model->cores()) {
      EXPECT_NEAR(TurnsAround(measured, p.x, p.y, 16, 48, kPi), 0.5, 0.1) << c;
    }
    for (const SingularPoint& p : model->deltas()) {
      if (!master.InMask(p.x, p.y + 24)) continue;  // a delta near the edge
      EXPECT_NEAR(TurnsAround(measured, p.x, p.y, 16, 48, kPi), -0.5, 0.1) << c;
    }
  }
}

TEST(GrownPrintTest, MinutiaeAreFoundAndTheFieldIsDeterministic) {
  const MasterPrint a = MakeMaster(RidgeStyle::kGrown, PrintClass::kLeftLoop, 91);
  const MasterPrint b = MakeMaster(RidgeStyle::kGrown, PrintClass::kLeftLoop, 91);
  const MasterPrint other = MakeMaster(RidgeStyle::kGrown, PrintClass::kLeftLoop, 92);
  EXPECT_EQ(FieldOf(a), FieldOf(b));
  EXPECT_NE(FieldOf(a), FieldOf(other));
  ASSERT_EQ(a.minutiae().size(), b.minutiae().size());
  size_t endings = 0, bifurcations = 0;
  for (const Minutia& m : a.minutiae()) {
    EXPECT_TRUE(a.InMask(m.x, m.y));
    EXPECT_EQ(m.polarity, 0);
    // On a ridge pixel of the skeleton, so on the dark side of the field.
    EXPECT_LT(a.RidgeValue(m.x, m.y), 0.5);
    endings += m.type == MinutiaType::kEnding;
    bifurcations += m.type == MinutiaType::kBifurcation;
  }
  EXPECT_EQ(endings + bifurcations, a.minutiae().size());
  EXPECT_GT(endings, 3u);
  EXPECT_GT(bifurcations, 3u);
  EXPECT_LT(a.minutiae().size(), 150u);
  // The rendered print is dark on ridges and light in valleys, 255 off the finger.
  EXPECT_EQ(a.Intensity(0, 0), 255.0);
  const std::vector<uint8_t> skeleton = ReferenceSkeleton(
      FieldOf(a), a.width(), a.height(), [&](double x, double y) { return a.InMask(x, y); });
  // One pixel wide: no 2 x 2 square of skeleton pixels.
  size_t on = 0;
  for (int y = 0; y + 1 < a.height(); ++y) {
    for (int x = 0; x + 1 < a.width(); ++x) {
      const size_t i = static_cast<size_t>(y) * a.width() + x;
      on += skeleton[i];
      EXPECT_FALSE(skeleton[i] && skeleton[i + 1] && skeleton[i + a.width()] &&
                   skeleton[i + a.width() + 1])
          << x << ", " << y;
    }
  }
  EXPECT_GT(on, 1000u);
}

// A kept finger is the print a fresh Make gives, handed out again when asked again.
TEST(GrownPrintTest, KeptFingerIsTheFreshlyMadeOne) {
  constexpr uint64_t kSeed = 4601;
  MasterPrint fresh;
  std::string error;
  ASSERT_TRUE(MasterPrint::Make(FingerOptions(kSeed), kSeed, &fresh, &error)) << error;
  const std::shared_ptr<const MasterPrint> first = FingerMaster(kSeed);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FieldOf(*first), FieldOf(fresh));
  ASSERT_EQ(first->minutiae().size(), fresh.minutiae().size());
  for (size_t i = 0; i < fresh.minutiae().size(); ++i) {
    EXPECT_EQ(first->minutiae()[i].x, fresh.minutiae()[i].x);
    EXPECT_EQ(first->minutiae()[i].type, fresh.minutiae()[i].type);
  }
  const std::shared_ptr<const MasterPrint> stranger = FingerMaster(kSeed + 1);
  ASSERT_NE(stranger, nullptr);
  EXPECT_NE(FieldOf(*stranger), FieldOf(fresh));
  EXPECT_EQ(FingerMaster(kSeed), first) << "asked again, the same print is handed out";
  EXPECT_EQ(FingerMaster(kSeed + 1), stranger);
}

// A kept print is the one a fresh Make gives for the options asked for: options that differ
// from the kept ones in any one field get a print of their own, asked for right after the kept
// one (a key that left the field out would hand the kept print out again).
TEST(GrownPrintTest, SharedMasterKeepsEachOptionsApart) {
  constexpr uint64_t kSeed = 4711;
  // A print by what it renders: its size, resolution, style and minutiae, and its grey values.
  const auto render = [](const MasterPrint& m) {
    std::vector<double> out = {double(m.width()), double(m.height()), double(m.dpi()),
                               double(static_cast<int>(m.style()))};
    for (const Minutia& q : m.minutiae()) out.insert(out.end(), {q.x, q.y, q.angle});
    for (int y = 0; y < m.height(); y += 3) {
      for (int x = 0; x < m.width(); x += 3) out.push_back(m.Intensity(x, y));
    }
    return out;
  };
  MasterOptions phase;
  phase.width = 96;
  phase.height = 112;
  phase.min_minutiae = 4;  // as many as the small print has room for
  phase.max_minutiae = 8;
  MasterOptions grown = phase;
  grown.style = RidgeStyle::kGrown;
  struct Case {
    const char* field;
    MasterOptions kept;
    std::function<void(MasterOptions*)> change;
  };
  const Case cases[] = {
      {"width", phase, [](MasterOptions* o) { o->width = 104; }},
      {"height", phase, [](MasterOptions* o) { o->height = 120; }},
      {"dpi", phase, [](MasterOptions* o) { o->dpi = 500; }},
      {"has_core", phase, [](MasterOptions* o) { o->has_core = false; }},
      {"min_minutiae", phase, [](MasterOptions* o) { o->min_minutiae = 2; }},
      {"max_minutiae", phase, [](MasterOptions* o) { o->max_minutiae = 6; }},
      {"amplitude", phase, [](MasterOptions* o) { o->amplitude = 80; }},
      {"style", phase, [](MasterOptions* o) { o->style = RidgeStyle::kGrown; }},
      {"print_class", grown, [](MasterOptions* o) { o->print_class = PrintClass::kWhorl; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    MasterOptions changed = c.kept;
    c.change(&changed);
    std::string error;
    MasterPrint kept_fresh, changed_fresh;
    ASSERT_TRUE(MasterPrint::Make(c.kept, kSeed, &kept_fresh, &error)) << error;
    ASSERT_TRUE(MasterPrint::Make(changed, kSeed, &changed_fresh, &error)) << error;
    ASSERT_NE(render(kept_fresh), render(changed_fresh)) << "the field changes the print";
    const std::shared_ptr<const MasterPrint> kept = SharedMaster(c.kept, kSeed);
    const std::shared_ptr<const MasterPrint> other = SharedMaster(changed, kSeed);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(render(*kept), render(kept_fresh));
    EXPECT_EQ(render(*other), render(changed_fresh));
    EXPECT_EQ(SharedMaster(c.kept, kSeed), kept) << "asked again, the kept print is handed out";
  }
}

// The fingers of the population carry minutiae as densely as real prints do: commonly 0.2 to
// 0.5 per square millimetre. Per finger over the whole print (the 508 dpi master: 20 pixels
// to the millimetre) and over its central 10 x 10 mm, where the sensors' windows lie.
TEST(GrownPrintTest, FingersCarryMinutiaeAsDenselyAsRealPrints) {
  constexpr double kPixelsPerMm = 508 / 25.4;
  constexpr uint64_t kFirst = 501, kFingers = 10;
  double sum = 0;
  for (uint64_t seed = kFirst; seed < kFirst + kFingers; ++seed) {
    const std::shared_ptr<const MasterPrint> m = FingerMaster(seed);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->dpi(), 508);
    double pixels = 0;
    for (int y = 0; y < m->height(); ++y) {
      for (int x = 0; x < m->width(); ++x) pixels += m->InMask(x, y);
    }
    const double half = 5 * kPixelsPerMm, cx = 0.5 * m->width(), cy = 0.5 * m->height();
    size_t central = 0;
    for (const Minutia& q : m->minutiae()) {
      central += std::fabs(q.x - cx) < half && std::fabs(q.y - cy) < half;
    }
    const double whole = m->minutiae().size() / (pixels / (kPixelsPerMm * kPixelsPerMm));
    const double middle = central / 100.0;
    base_testing::RecordLine("minutia_density", "finger %llu: %.3f minutiae/mm2 over the print, %.3f centrally\n",
                             static_cast<unsigned long long>(seed), whole, middle);
    EXPECT_GE(whole, 0.15) << seed;
    EXPECT_LE(whole, 0.6) << seed;
    EXPECT_GE(middle, 0.15) << seed;
    EXPECT_LE(middle, 0.8) << seed;
    sum += whole;
  }
  EXPECT_GE(sum / kFingers, 0.2);
  EXPECT_LE(sum / kFingers, 0.5);
}

TEST(GrownPrintTest, ImpressionsCarryTheTypedMinutiae) {
  const MasterPrint master = MakeMaster(RidgeStyle::kGrown, PrintClass::kWhorl, 93);
  ImpressionOptions options;
  options.placement = RandomPlacement(master, 0.3, 10, 5);
  Impression imp;
  std::string error;
  ASSERT_TRUE(MakeImpression(master, options, 6, &imp, &error)) << error;
  ASSERT_GT(imp.minutiae.size(), 5u);
  for (const Minutia& m : imp.minutiae) EXPECT_NE(m.type, MinutiaType::kUnknown);
  // Ridges dark, valleys light: both ends of the grey range are used.
  int dark = 0, light = 0;
  for (uint8_t p : imp.pixels) {
    dark += p < 64;
    light += p > 192 && p < 255;
  }
  EXPECT_GT(dark, 2000);
  EXPECT_GT(light, 2000);
}

TEST(GrownPrintTest, GrowthRefusesUnusableFields) {
  GrowthFields fields;
  fields.width = 64;
  fields.height = 64;
  GrowthOptions options;
  EXPECT_TRUE(GrowRidges(fields, options, 1).empty()) << "no field functions";
  fields.angle = [](double, double) { return 0.0; };
  fields.period = [](double, double) { return 9.0; };
  fields.inside = kEverywhere;
  options.max_period = 5;
  EXPECT_TRUE(GrowRidges(fields, options, 1).empty()) << "empty period range";
  options = GrowthOptions();
  fields.width = 0;
  EXPECT_TRUE(GrowRidges(fields, options, 1).empty());
  fields.width = 64;
  const std::vector<float> grown = GrowRidges(fields, options, 1);
  ASSERT_EQ(grown.size(), 64u * 64u);
  // Horizontal ridges: the field changes far more down the columns than along the rows.
  double along = 0, across = 0;
  for (int y = 8; y < 56; ++y) {
    for (int x = 8; x < 56; ++x) {
      along += std::fabs(grown[y * 64 + x + 2] - grown[y * 64 + x]);
      across += std::fabs(grown[(y + 2) * 64 + x] - grown[y * 64 + x]);
    }
  }
  EXPECT_GT(across, 4 * along);
}

}  // namespace
}  // namespace fpsynth
