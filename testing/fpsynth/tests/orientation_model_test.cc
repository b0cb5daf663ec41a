// The zero-pole orientation model: the Poincare index of every core (+1/2) and delta (-1/2),
// of loops around several of them and of plain points (0), continuity of the line field off
// the singular points, the far field, the class layouts drawn from a seed and the refused
// models.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fpsynth/orientation_model.h"
#include "testing/fpsynth/rng.h"
#include "testing/fpsynth/tests/winding.h"

namespace fpsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 320;
constexpr int kHeight = 400;

// Difference of two line directions, wrapped into (-pi/2, pi/2].
double LineDifference(double a, double b) {
  double d = std::fmod(a - b, kPi);
  if (d > kPi / 2) d -= kPi;
  if (d <= -kPi / 2) d += kPi;
  return d;
}

// Poincare index of the field along a circle, walked in small steps: the total turn of the
// direction divided by 2*pi. Computed from sampled directions only, independent of the model.
double PoincareIndex(const OrientationModel& model, double x, double y, double radius) {
  return TurnsAround([&](double px, double py) { return model.RidgeAngle(px, py); }, x, y,
                     radius, 720, kPi);
}

double NearestSingularDistance(const OrientationModel& model, double x, double y) {
  double nearest = std::numeric_limits<double>::infinity();
  for (const SingularPoint& p : model.cores()) nearest = std::min(nearest, std::hypot(x - p.x, y - p.y));
  for (const SingularPoint& p : model.deltas()) nearest = std::min(nearest, std::hypot(x - p.x, y - p.y));
  return nearest;
}

OrientationModel ForClass(PrintClass print_class, uint64_t seed) {
  OrientationModel model;
  std::string error;
  EXPECT_TRUE(OrientationModel::ForClass(print_class, kWidth, kHeight, seed, &model, &error))
      << error;
  return model;
}

struct ClassCase {
  PrintClass print_class;
  size_t cores;
  size_t deltas;
};

const ClassCase kClasses[] = {
    {PrintClass::kArch, 0, 0},     {PrintClass::kTentedArch, 1, 1}, {PrintClass::kLeftLoop, 1, 1},
    {PrintClass::kRightLoop, 1, 1}, {PrintClass::kWhorl, 2, 2},
};

TEST(OrientationModelTest, EachCoreHasIndexHalfAndEachDeltaMinusHalf) {
  for (const ClassCase& c : kClasses) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(testing::Message() << "class " << static_cast<int>(c.print_class) << " seed "
                                      << seed);
      const OrientationModel model = ForClass(c.print_class, seed);
      ASSERT_EQ(model.cores().size(), c.cores);
      ASSERT_EQ(model.deltas().size(), c.deltas);
      for (const SingularPoint& p : model.cores())
        EXPECT_NEAR(PoincareIndex(model, p.x, p.y, 2.0), 0.5, 1e-9);
      for (const SingularPoint& p : model.deltas())
        EXPECT_NEAR(PoincareIndex(model, p.x, p.y, 2.0), -0.5, 1e-9);
      // Ordinary points carry no singularity.
      Rng rng(seed);
      for (int i = 0; i < 20; ++i) {
        const double x = rng.Uniform(0, kWidth), y = rng.Uniform(0, kHeight);
        if (NearestSingularDistance(model, x, y) < 6) continue;
        EXPECT_NEAR(PoincareIndex(model, x, y, 3.0), 0.0, 1e-9) << x << "," << y;
      }
      // A circle around the whole print encloses as many cores as deltas.
      EXPECT_NEAR(PoincareIndex(model, kWidth / 2.0, kHeight / 2.0, 2.0 * kHeight), 0.0, 1e-9);
    }
  }
}

TEST(OrientationModelTest, WhorlCentreHoldsIndexOne) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const OrientationModel model = ForClass(PrintClass::kWhorl, seed);
    const SingularPoint& a = model.cores()[0];
    const SingularPoint& b = model.cores()[1];
    const double radius = std::hypot(a.x - b.x, a.y - b.y);  // encloses both cores, no delta
    EXPECT_NEAR(PoincareIndex(model, (a.x + b.x) / 2, (a.y + b.y) / 2, radius), 1.0, 1e-9);
  }
}

TEST(OrientationModelTest, LineFieldIsContinuousOffTheSingularPoints) {
  for (const ClassCase& c : kClasses) {
    const OrientationModel model = ForClass(c.print_class, 3);
    double worst = 0;
    for (int y = 0; y < kHeight; y += 2) {
      for (int x = 0; x < kWidth; x += 2) {
        if (NearestSingularDistance(model, x, y) < 8) continue;
        const double here = model.RidgeAngle(x, y);
        ASSERT_GE(here, 0.0);
        ASSERT_LT(here, kPi);
        worst = std::max(worst, std::fabs(LineDifference(model.RidgeAngle(x + 1, y), here)));
        worst = std::max(worst, std::fabs(LineDifference(model.RidgeAngle(x, y + 1), here)));
      }
    }
    // Each singular point turns the field by at most 1/(2r) per pixel at distance r >= 8.
    EXPECT_LT(worst, 4 * 0.5 / 7.0) << "class " << static_cast<int>(c.print_class);
  }
}

TEST(OrientationModelTest, DirectionsAroundALoneCoreAndDelta) {
  std::string error;
  OrientationModel core, delta;
  ASSERT_TRUE(OrientationModel::Make({{0, 0}}, {}, 0.0, &core, &error)) << error;
  ASSERT_TRUE(OrientationModel::Make({}, {{0, 0}}, 0.0, &delta, &error)) << error;
  struct Case {
    double x, y, core_angle, delta_angle;
  };
  // Going once round a core turns the ridges half a turn forwards; round a delta, backwards.
  const Case cases[] = {
      {1, 0, 0, 0},
      {0, 1, kPi / 4, 3 * kPi / 4},
      {-1, 0.0, kPi / 2, kPi / 2},
      {0, -1, 3 * kPi / 4, kPi / 4},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LineDifference(core.RidgeAngle(c.x, c.y), c.core_angle), 0, 1e-12) << c.x << "," << c.y;
    EXPECT_NEAR(LineDifference(delta.RidgeAngle(c.x, c.y), c.delta_angle), 0, 1e-12) << c.x << "," << c.y;
  }
}

TEST(OrientationModelTest, FarFieldOfABalancedPrintIsTheBaseAngle) {
  for (const ClassCase& c : kClasses) {
    const OrientationModel model = ForClass(c.print_class, 5);
    for (double t : {0.3, 1.7, 4.0}) {
      const double far = 1e7;
      EXPECT_NEAR(LineDifference(model.RidgeAngle(far * std::cos(t), far * std::sin(t)),
                                 model.base_angle()),
                  0, 1e-4);
    }
  }
}

TEST(OrientationModelTest, ClassLayoutsFollowTheSeed) {
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    const OrientationModel left = ForClass(PrintClass::kLeftLoop, seed);
    const OrientationModel right = ForClass(PrintClass::kRightLoop, seed);
    // Deltas lie below their core, on the side away from the loop.
    EXPECT_GT(left.deltas()[0].x, left.cores()[0].x);
    EXPECT_LT(right.deltas()[0].x, right.cores()[0].x);
    for (const OrientationModel* m : {&left, &right}) EXPECT_GT(m->deltas()[0].y, m->cores()[0].y);
    const OrientationModel whorl = ForClass(PrintClass::kWhorl, seed);
    EXPECT_LT(whorl.deltas()[0].x, whorl.cores()[0].x);
    EXPECT_GT(whorl.deltas()[1].x, whorl.cores()[0].x);
    for (const OrientationModel* m : {&left, &right, &whorl}) {
      for (const SingularPoint& p : m->cores()) {
        EXPECT_GT(p.x, 0);
        EXPECT_LT(p.x, kWidth);
        EXPECT_GT(p.y, 0);
        EXPECT_LT(p.y, kHeight);
      }
      for (const SingularPoint& p : m->deltas()) {
        EXPECT_GT(p.x, 0);
        EXPECT_LT(p.x, kWidth);
        EXPECT_LT(p.y, kHeight);
      }
    }
  }
  // The same seed gives the same model; another seed moves it.
  const OrientationModel a = ForClass(PrintClass::kWhorl, 42);
  const OrientationModel b = ForClass(PrintClass::kWhorl, 42);
  const OrientationModel c = ForClass(PrintClass::kWhorl, 43);
  EXPECT_EQ(a.base_angle(), b.base_angle());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.cores()[i].x, b.cores()[i].x);
    EXPECT_EQ(a.deltas()[i].y, b.deltas()[i].y);
  }
  EXPECT_NE(a.cores()[0].x, c.cores()[0].x);
}

TEST(OrientationModelTest, RefusesUnusableModels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<SingularPoint> cores, deltas;
    double base;
  };
  const Case cases[] = {
      {"three cores", {{10, 10}, {20, 20}, {30, 30}}, {}, 0},
      {"three deltas", {}, {{10, 10}, {20, 20}, {30, 30}}, 0},
      {"core not finite", {{nan, 10}}, {}, 0},
      {"delta not finite", {}, {{10, inf}}, 0},
      {"base not finite", {}, {}, nan},
      {"core on delta", {{10, 10}}, {{10.5, 10}}, 0},
      {"two cores together", {{10, 10}, {10, 10.2}}, {}, 0},
  };
  std::string error;
  OrientationModel model;
  ASSERT_TRUE(OrientationModel::Make({{1, 2}}, {{50, 60}}, 0.25, &model, &error)) << error;
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(OrientationModel::Make(c.cores, c.deltas, c.base, &model, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A refused model leaves the previous one as it was.
    EXPECT_EQ(model.base_angle(), 0.25) << c.name;
    EXPECT_EQ(model.cores().size(), 1u) << c.name;
  }
  for (int size : {0, 31, -5}) {
    error.clear();
    EXPECT_FALSE(OrientationModel::ForClass(PrintClass::kLeftLoop, size, 400, 1, &model, &error));
    EXPECT_FALSE(OrientationModel::ForClass(PrintClass::kLeftLoop, 400, size, 1, &model, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace fpsynth
