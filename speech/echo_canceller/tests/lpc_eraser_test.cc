/*
 * These tests drive the sub-band eraser one frame at a time and check when learned coefficients
 * start to act, how well they cancel, and how the fixed-point and float forms agree. The fixture
 * builds a data record, a solver and a state from one arena, and the tests then pass all three to
 * the step function together. The last two tests need no fixture: they call the exponent and frame
 * normalizing helpers on small arrays with results worked out by hand.
 */
#include "speech/echo_canceller/lpc_eraser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "speech/echo_canceller/echo_canceller_data.h"

namespace voxlet {
namespace {

// Make overwrites data_ and solver_, so a second call in one test redirects both to the new
// configuration. What earlier calls allocated stays in arena_ until TearDown, so older states and
// copied data records can still be used.
class SubbandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ArenaInitHeap(&arena_)); }
  void TearDown() override { ArenaRelease(&arena_); }

  // A sub-band of order `order` (max_lag order - 1) with F history frames.
  SubbandEraserState* Make(int32_t data_type, int16_t order, int32_t update_rate, int16_t history_ms,
                           int qr = 0) {
    SubbandEraserConfig config{};
    // Lags run from 0 to max_lag, so an order of 3 needs a max_lag of 2 to give the predictor its
    // three correlation values.
    config.cross_correlation_config.max_lag = order - 1;
    config.cross_correlation_config.forgetting_factor = 0.99f;
    config.predictor_order = order;
    config.update_rate = update_rate;
    config.prediction_coefficient_history_ms = history_ms;
    config.use_qr_factorization = qr;
    data_ = SubbandEraserDataAlloc(&config, 1024, 16000, data_type, nullptr, &arena_);
    if (data_ == nullptr) return nullptr;
    // The solver is set up apart from the data record, so its flag has to be kept equal to the one
    // in the config.
    solver_.use_qr_factorization = qr;
    if (qr != 0 && !QRFactorizationStateAlloc(order, &solver_.additional_state.qr, &arena_)) return nullptr;
    return SubbandEraserStateAlloc(data_, nullptr, &arena_);
  }

  Arena arena_;
  SubbandEraserData* data_ = nullptr;
  LinearSolverState solver_{};
};

// With R = 1 and M = 0.5 in every frame an order-1 predictor learns 0.5; the frame index
// at which the output first drops to 0 shows when the solved coefficients are used.
int FirstCancelledFrame(SubbandTest* test, SubbandEraserState* state, LinearSolverState* solver,
                        const SubbandEraserData* data, int frames) {
  // Frames count from 1, so a return value of 30 means that 29 frames passed through unchanged
  // before the first cancelled one.
  for (int t = 1; t <= frames; ++t) {
    ComplexFloat out;
    SubbandEraserFloatStep(&out, {1, 0}, {0.5f, 0}, data, state, solver);
    // The output is the mixed value minus the prediction, here 0.5 - 0.5 * 1. Until it drops to 0
    // the output must be the untouched 0.5, so a partly learned coefficient also fails the test.
    if (std::abs(out.re) < 1e-5f) return t;
    EXPECT_FLOAT_EQ(out.re, 0.5f) << t;
  }
  (void)test;
  return -1;
}

TEST_F(SubbandTest, FirstSolveOnTheTwentyNinthUpdateIsUsedNextFrame) {
  SubbandEraserState* state = Make(kEraserDataFloat, 1, 30, 0);
  ASSERT_NE(state, nullptr);
  // The solve comes after the output of its own frame, so coefficients from update 29 first show
  // in frame 30.
  EXPECT_EQ(FirstCancelledFrame(this, state, &solver_, data_, 200), 30);
}

TEST_F(SubbandTest, HistoryOfFourFramesDelaysTheCoefficients) {
  // 100 ms at 16 kHz over a hop of 1024: 4 frames. Solves on updates 29, 59, 89 and 119;
  // the first solve's row is used once the fourth solve has moved the head back to it.
  SubbandEraserState* state = Make(kEraserDataFloat, 1, 30, 100);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(data_->prediction_coefficient_history_frames, 4);
  // The fourth solve falls on update 119, and the row it uncovers is read one frame later, in
  // frame 120.
  EXPECT_EQ(FirstCancelledFrame(this, state, &solver_, data_, 400), 120);
}

TEST_F(SubbandTest, UpdateRateOneSolvesEveryFrameEvenBelowTheThreshold) {
  SubbandEraserState* state = Make(kEraserDataFloat, 1, 1, 0);
  ASSERT_NE(state, nullptr);
  ComplexFloat out;
  SubbandEraserFloatStep(&out, {1, 0}, {0.5f, 0}, data_, state, &solver_);
  // No coefficients exist yet when the first output is formed, so the mixed value passes through.
  // The solve at the end of this step serves the next one.
  EXPECT_FLOAT_EQ(out.re, 0.5f);
  SubbandEraserFloatStep(&out, {1, 0}, {0.5f, 0}, data_, state, &solver_);
  EXPECT_NEAR(out.re, 0.0f, 1e-6f);
  // A zero reference fails the update test, but the solve still runs and the prediction
  // uses the reference history: 0 now, so the output is the mixed value.
  SubbandEraserFloatStep(&out, {0, 0}, {0.25f, 0.5f}, data_, state, &solver_);
  EXPECT_FLOAT_EQ(out.re, 0.25f);
  EXPECT_FLOAT_EQ(out.im, 0.5f);
}

TEST_F(SubbandTest, QrAndDirectSolversLearnTheSamePredictor) {
  // The fixed seed and the shared r give both solvers exactly the same input, so their errors can
  // be compared directly.
  std::mt19937 random(3);
  std::normal_distribution<float> normal;
  std::vector<ComplexFloat> r(400);
  for (ComplexFloat& v : r) v = {normal(random), normal(random)};
  std::vector<float> errors;
  for (int qr : {0, 1}) {
    SubbandEraserState* state = Make(kEraserDataFloat, 3, 10, 0, qr);
    ASSERT_NE(state, nullptr);
    // M(t) = 0.8 R(t) - 0.3i R(t - 2): an order-3 predictor removes it.
    float tail = 0;
    float tail_mixed = 0;
    for (size_t t = 0; t < r.size(); ++t) {
      // The two frames before the start count as silence, which matches a reference history that
      // begins at zero.
      const ComplexFloat older = t >= 2 ? r[t - 2] : ComplexFloat{0, 0};
      // Multiplying -0.3i by a + bi gives 0.3b - 0.3ai, hence the plus sign with older.im in the
      // real part and the minus sign with older.re in the imaginary part.
      const ComplexFloat m{0.8f * r[t].re + 0.3f * older.im, 0.8f * r[t].im - 0.3f * older.re};
      ComplexFloat out;
      SubbandEraserFloatStep(&out, r[t], m, data_, state, &solver_);
      // The first 300 frames are left for learning, and the error is measured over the last 100.
      if (t >= 300) {
        tail += out.re * out.re + out.im * out.im;
        tail_mixed += m.re * m.re + m.im * m.im;
      }
    }
    // Dividing by the mixed energy makes the limit relative: 1e-3 means that at most a thousandth
    // of the energy remains.
    errors.push_back(tail / tail_mixed);
  }
  EXPECT_LT(errors[0], 1e-3f);
  EXPECT_LT(errors[1], 1e-3f);
  EXPECT_NEAR(errors[0], errors[1], 1e-5f);
}

TEST_F(SubbandTest, FixedFormTracksTheFloatForm) {
  // One correlation state in each form over the same values; the fixed form's Q9 factor is
  // 506 / 512, so the float one uses exactly that.
  SubbandEraserState* fixed = Make(kEraserDataFixed, 3, 30, 0);
  ASSERT_NE(fixed, nullptr);
  // The next Make call replaces data_, so the fixed record is copied first. The copy is shallow
  // and relies on the arena keeping whatever it points to.
  SubbandEraserData fixed_data = *data_;
  SubbandEraserState* floating = Make(kEraserDataFloat, 3, 30, 0);
  ASSERT_NE(floating, nullptr);
  // The second number is the weight of the new frame, 1 - 506/512 = 6/512. It is set after the
  // state is allocated, which works because the update reads the factor from data_ on each call.
  data_->cross_correlation_data.forgetting_factor.floating = {506.0f / 512.0f, 6.0f / 512.0f};
  std::mt19937 random(4);
  // A deviation of 2^20 gives the fixed form large values, yet the int32 limit lies 2048
  // deviations away, so the casts below stay in range.
  std::normal_distribution<double> normal(0, 1 << 20);
  for (int t = 0; t < 300; ++t) {
    const ComplexInt32 x{static_cast<int32_t>(normal(random)), static_cast<int32_t>(normal(random))};
    const ComplexInt32 y{static_cast<int32_t>(normal(random)), static_cast<int32_t>(normal(random))};
    CrossCorrelationUpdateFixed(x, y, &fixed->cross_correlation_state, &fixed_data);
    CrossCorrelationUpdateFloat({static_cast<float>(x.re), static_cast<float>(x.im)},
                                {static_cast<float>(y.re), static_cast<float>(y.im)},
                                &floating->cross_correlation_state, data_);
  }
  const CrossCorrelationState& f = fixed->cross_correlation_state;
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    const ComplexFloat expected = floating->cross_correlation_state.cross_correlation_float[j];
    // A fixed value is its mantissa times two to the power of its lag's shift, and both parts of a
    // lag share that shift.
    const double re = std::ldexp(f.cross_correlation_fixed[j].re, f.cross_correlation_fixed_shift[j]);
    const double im = std::ldexp(f.cross_correlation_fixed[j].im, f.cross_correlation_fixed_shift[j]);
    // The tolerance follows the magnitude of the whole complex value, so a part that happens to
    // lie near zero is not held to one percent of itself.
    const double scale = std::hypot(expected.re, expected.im);
    EXPECT_NEAR(re, expected.re, 1e-2 * scale);
    EXPECT_NEAR(im, expected.im, 1e-2 * scale);
  }
  // Aligning keeps every value and gives all lags one exponent.
  std::vector<double> before;
  // f refers to the live state, so the values must be saved before the alignment rewrites
  // mantissas and shifts in place.
  for (int j = 0; j < 3; ++j) before.push_back(std::ldexp(f.cross_correlation_fixed[j].re, f.cross_correlation_fixed_shift[j]));
  CrossCorrelationAlignExponents(&fixed->cross_correlation_state);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(f.cross_correlation_fixed_shift[j], f.cross_correlation_fixed_shift[0]);
    // Raising an exponent drops low mantissa bits, so the tolerance includes one unit at the new
    // common exponent.
    EXPECT_NEAR(std::ldexp(f.cross_correlation_fixed[j].re, f.cross_correlation_fixed_shift[j]), before[j],
                1e-6 * std::abs(before[0]) + std::ldexp(1.0, f.cross_correlation_fixed_shift[j]));
  }
}

TEST_F(SubbandTest, FixedFormOfAnotherOrderNeverPredicts) {
  SubbandEraserState* state = Make(kEraserDataFixed, 2, 3, 0);
  ASSERT_NE(state, nullptr);
  for (int t = 0; t < 20; ++t) {
    ComplexInt32 out;
    // The mixed value changes with t, so an output left over from an earlier frame would not pass
    // as the current one.
    const ComplexInt32 m{1000 + t, -t};
    SubbandEraserFixedStep(&out, {1 << 16, 0}, m, data_, state);
    EXPECT_EQ(out.re, m.re);
    EXPECT_EQ(out.im, m.im);
  }
}

TEST(AlignExponentsTest, BringsEveryLagToTheLargestExponent) {
  ComplexInt32 mantissas[3] = {{1 << 20, -(1 << 20)}, {1 << 10, 0}, {64, 64}};
  int8_t exponents[3] = {2, -3, 5};
  // The state only points at the arrays on the stack, so the alignment writes its results straight
  // into mantissas and exponents.
  CrossCorrelationState state{};
  state.cross_correlation_fixed = mantissas;
  state.cross_correlation_fixed_shift = exponents;
  state.dimension = 3;
  state.eraser_data_type = kEraserDataFixed;
  CrossCorrelationAlignExponents(&state);
  // Going from exponent 2 to 5 takes a right shift by 3, so 1048576 becomes 131072. The negative
  // part divides evenly as well, so rounding plays no role here.
  EXPECT_EQ(mantissas[0].re, (1 << 20) >> 3);
  EXPECT_EQ(mantissas[0].im, -(1 << 20) >> 3);
  // 1024 with exponent -3 is first 1024 >> 3 = 128 at exponent 0, then 128 >> 5 = 4 at exponent 5.
  EXPECT_EQ(mantissas[1].re, ((1 << 10) >> 3) >> 5);  // negative exponent first becomes 0
  EXPECT_EQ(mantissas[2].re, 64);
  for (int8_t e : exponents) EXPECT_EQ(e, 5);
}

TEST(NormalizeFixedFrameTest, ShiftsTheLargestMagnitudeJustBelow15Bits) {
  struct Case {
    std::vector<int16_t> values;
    int16_t shift;
    std::vector<int16_t> shifted;
  };
  // The shift is the largest that keeps every value within int16. For 300, 6 gives 19200 while 7
  // would give 38400. All zeros report 15, and -32768 already fills the range, so its shift is 0.
  const std::vector<Case> cases = {
      {{0, 0}, 15, {0, 0}},
      {{1, -1}, 14, {16384, -16384}},
      {{300, -20}, 6, {19200, -1280}},
      {{16384, 3}, 0, {16384, 3}},
      {{-32768, 5}, 0, {-32768, 5}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.values[0]);
    // The function shifts its buffer in place, so it works on a copy and the table stays constant.
    std::vector<int16_t> values = test.values;
    EXPECT_EQ(NormalizeFixedFrame(values.data(), static_cast<int32_t>(values.size())), test.shift);
    EXPECT_EQ(values, test.shifted);
  }
}

}  // namespace
}  // namespace voxlet
