/*
 * Checks a pyramid KLT point tracker against independent ground truth: a brute-force reduction for
 * the pyramid levels, and rendered views with a known point mapping for the tracking itself. The
 * tracker tests take a shared renderer and a base configuration from the fixture, fill a Points
 * bundle with start positions, wrap OpenCV frames as tracker images and read the results back from
 * the same bundle. Frame ids matter only where pyramid reuse is tested; elsewhere the frames carry
 * -1. The last tests cover limits: images too small for the requested levels, and arguments that
 * abort the process.
 */
#include "motion/klt_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "gtest/gtest.h"
#include "motion/tests/scene_renderer.h"

namespace video {
namespace stabilization {
namespace {

using motion_testing::SceneRenderer;
using Image = KltTracker::KltTrackerImage;

// Passes the row step in bytes separately from the width, because a view into a wider buffer has
// rows that do not follow each other directly.
Image Wrap(const cv::Mat& mat, int64_t id) {
  return Image(mat.cols, mat.rows, static_cast<int>(mat.step[0]), mat.ptr<uint8_t>(0), id);
}

// Reflects an index into [0, n) without repeating the edge sample.
int Reflect(int i, int n) {
  // Folds once only, so i may overshoot by at most n - 1. The reduction below reaches from -2 to n
  // + 1, which needs n of 3 or more. With n = 5, index -2 becomes 2 and index 6 becomes 2 * 5 - 2
  // - 6 = 2.
  if (i < 0) return -i;
  if (i >= n) return 2 * n - 2 - i;
  return i;
}

// The 1-4-6-4-1 reduction written directly in two dimensions.
cv::Mat ReferenceReduce(const cv::Mat& src) {
  // The weights sum to 16 per axis and so to 256 in two dimensions, which the shift by 8 below
  // divides out.
  const int kernel[5] = {1, 4, 6, 4, 1};
  // Odd sizes round up, so a 5 × 3 source gives a 3 × 2 result.
  cv::Mat out((src.rows + 1) / 2, (src.cols + 1) / 2, CV_8UC1);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      int sum = 0;
      for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
          // The kernel centre i = j = 2 falls on source pixel (2x, 2y), so each output pixel sits
          // on an even source position.
          sum += kernel[i] * kernel[j] *
                 src.at<uint8_t>(Reflect(2 * y - 2 + i, src.rows), Reflect(2 * x - 2 + j, src.cols));
        }
      }
      // Adding 128 rounds to nearest. The largest sum is 255 * 256 = 65280, and (65280 + 128) >> 8
      // is still 255, so the cast cannot wrap.
      out.at<uint8_t>(y, x) = static_cast<uint8_t>((sum + 128) >> 8);
    }
  }
  return out;
}

TEST(KltReduceLevelTest, BitExactAgainstBruteForceOverOddAndEvenSizes) {
  cv::RNG rng(11);
  for (const cv::Size size : {cv::Size(5, 3), cv::Size(3, 3), cv::Size(4, 4), cv::Size(6, 5),
                              cv::Size(7, 8), cv::Size(33, 20), cv::Size(64, 47)}) {
    // A view into a wider buffer, so the source stride differs from its width.
    cv::Mat big(size.height, size.width + 9, CV_8UC1);
    // The upper bound is exclusive for integers, so the values span 0 to 255. The columns outside
    // the view are random too, which makes a read past its left or right edge likely to show up as
    // a mismatch.
    rng.fill(big, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat src = big(cv::Rect(3, 0, size.width, size.height));
    const cv::Mat expected = ReferenceReduce(src);
    cv::Mat got(expected.rows, expected.cols, CV_8UC1, cv::Scalar(0));
    // One 16-bit entry per source column is the working space handed to ReduceLevel.
    std::vector<uint16_t> scratch(size.width);
    KltTracker::ReduceLevel(Wrap(src, -1), scratch.data(), got.ptr<uint8_t>(0),
                            static_cast<int>(got.step[0]));
    // The infinity norm is the largest absolute pixel difference, so 0 means that all pixels match
    // exactly.
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << size;
    if (size == cv::Size(5, 3)) {
      EXPECT_EQ(got.size(), cv::Size(3, 2));
    }
  }
}

// Supplies the rendered scene, a base configuration and the point buffers. The helpers are static
// and return fresh configurations and points, so a test can change its own without affecting the
// next.
class KltTrackerTest : public testing::Test {
 protected:
  static const SceneRenderer& Scene() {
    // Built on first use and deliberately never deleted, so the tests share one scene and no
    // destructor runs at exit.
    static const SceneRenderer* scene = new SceneRenderer(2024);
    return *scene;
  }

  static KltTracker::Config DefaultConfig() {
    KltTracker::Config config;
    config.max_iterations = 20;
    config.min_eig_threshold = 1e-4f;
    config.stop_epsilon = 0.01f;
    config.num_pyramid_levels = 3;
    return config;
  }

  struct Points {
    // Sizes all six lists alike and zero-fills them. The tracker aborts when the output lists
    // differ in length from the inputs, so they must stay in step.
    explicit Points(size_t n) : prev_x(n), prev_y(n), next_x(n), next_y(n), status(n), min_eig(n) {}
    std::vector<float> prev_x, prev_y, next_x, next_y;
    std::vector<uint8_t> status;
    std::vector<float> min_eig;
  };

  static void Track(KltTracker* tracker, const Image& a, const Image& b, Points* p) {
    tracker->TrackPoints(a, b, p->prev_x, p->prev_y, &p->next_x, &p->next_y, &p->status,
                         &p->min_eig);
  }

  // A grid of points well inside the frame.
  static Points GridPoints() {
    // Starts empty and grows only the inputs; the outputs are sized afterwards. 16 rows (40 to
    // 415) times 23 columns (40 to 590) give 368 points, and the fractions 0.3 and 0.6 keep them
    // off whole pixels.
    Points points(0);
    for (int y = 40; y < 440; y += 25) {
      for (int x = 40; x < 600; x += 25) {
        points.prev_x.push_back(x + 0.3f);
        points.prev_y.push_back(y + 0.6f);
      }
    }
    const size_t n = points.prev_x.size();
    points.next_x.resize(n);
    points.next_y.resize(n);
    points.status.resize(n);
    points.min_eig.resize(n);
    return points;
  }
};

TEST_F(KltTrackerTest, TracksKnownSubPixelTranslationsAndHomographies) {
  const cv::Matx33d view_1 = SceneRenderer::CentredView(0, 0);
  // 2° about the frame centre.
  const double cx = SceneRenderer::kFrameWidth / 2.0, cy = SceneRenderer::kFrameHeight / 2.0;
  const double cos_a = std::cos(0.035), sin_a = std::sin(0.035);
  // The third column makes the frame centre a fixed point: for (cx, cy) the rotated terms cancel
  // and x comes out as cx again.
  const cv::Matx33d small_rotation(cos_a, -sin_a, cx - cos_a * cx + sin_a * cy, sin_a, cos_a,
                                   cy - sin_a * cx - cos_a * cy, 0, 0, 1);
  // The last row makes the divisor depend on position: at (600, 440) it is 1 + 0.006 - 0.00352 =
  // 1.00248, so the displacement varies across the frame.
  const cv::Matx33d perspective(1.01, 0.005, -4, -0.004, 1.0, 2.5, 1e-5, -8e-6, 1);
  const std::vector<cv::Matx33d> views_2 = {
      SceneRenderer::CentredView(0.25, -0.5), SceneRenderer::CentredView(3.7, 2.2),
      SceneRenderer::CentredView(-9.4, 6.1), small_rotation * view_1, perspective * view_1};
  const cv::Mat frame_1 = Scene().Render(view_1);
  for (size_t v = 0; v < views_2.size(); ++v) {
    const cv::Mat frame_2 = Scene().Render(views_2[v]);
    KltTracker tracker(DefaultConfig());
    Points points = GridPoints();
    Track(&tracker, Wrap(frame_1, -1), Wrap(frame_2, -1), &points);
    std::vector<double> errors;
    for (size_t i = 0; i < points.prev_x.size(); ++i) {
      // Lost points are left out of the error statistics; the count check below limits how many
      // there may be.
      if (!points.status[i]) continue;
      const cv::Point2d truth = SceneRenderer::MapBetweenViews(
          view_1, views_2[v], {points.prev_x[i], points.prev_y[i]});
      errors.push_back(std::hypot(points.next_x[i] - truth.x, points.next_y[i] - truth.y));
    }
    // With 368 points at least 332 must be tracked. An assertion is used because the percentile
    // lookups below would index an empty list if nothing were tracked.
    ASSERT_GT(errors.size(), points.prev_x.size() * 9 / 10) << "view " << v;
    std::sort(errors.begin(), errors.end());
    // Judges the median and the 90th percentile instead of the maximum, so a few bad matches do
    // not fail the view.
    EXPECT_LT(errors[errors.size() / 2], 0.1) << "view " << v;
    EXPECT_LT(errors[errors.size() * 9 / 10], 0.3) << "view " << v;
  }
}

TEST_F(KltTrackerTest, IdenticalFramesConvergeAtOnceAndInitialFlowIsUsed) {
  const cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
  KltTracker tracker(DefaultConfig());
  Points points = GridPoints();
  Track(&tracker, Wrap(frame, -1), Wrap(frame, -1), &points);
  for (size_t i = 0; i < points.prev_x.size(); ++i) {
    if (points.min_eig[i] < DefaultConfig().min_eig_threshold) continue;  // untextured
    EXPECT_EQ(points.status[i], 1);
    // Exact float equality: identical frames must not shift a point by even a rounding error.
    EXPECT_EQ(points.next_x[i], points.prev_x[i]);
    EXPECT_EQ(points.next_y[i], points.prev_y[i]);
    EXPECT_GT(points.min_eig[i], 0);
  }

  // A 30-pixel shift is found from a good initial guess on one level.
  const cv::Mat shifted = Scene().Render(SceneRenderer::CentredView(30.4, 0));
  KltTracker::Config config = DefaultConfig();
  // Makes next_x and next_y inputs as well, holding the starting guess for each point.
  config.use_initial_flow = true;
  config.num_pyramid_levels = 1;
  KltTracker guided(config);
  Points guess = GridPoints();
  for (size_t i = 0; i < guess.prev_x.size(); ++i) {
    // The guess is off by 0.4 pixels, a distance that a single level can close.
    guess.next_x[i] = guess.prev_x[i] + 30;
    guess.next_y[i] = guess.prev_y[i];
  }
  Track(&guided, Wrap(frame, -1), Wrap(shifted, -1), &guess);
  int tracked = 0;
  for (size_t i = 0; i < guess.prev_x.size(); ++i) {
    if (!guess.status[i]) continue;
    ++tracked;
    // The tolerance of 0.25 is below the guess's error of 0.4, so returning the guess unchanged
    // would fail.
    EXPECT_NEAR(guess.next_x[i], guess.prev_x[i] + 30.4f, 0.25f);
  }
  EXPECT_GT(tracked, static_cast<int>(guess.prev_x.size()) * 8 / 10);
}

TEST_F(KltTrackerTest, MarginsUniformImagesAndBadPoints) {
  const cv::Mat frame = Scene().Render(SceneRenderer::CentredView(0, 0));
  KltTracker::Config config = DefaultConfig();
  config.num_pyramid_levels = 1;
  KltTracker tracker(config);
  Points points(5);
  // 7.9 and 8.0 straddle the margin, 100 is an ordinary point, and the last two are not finite and
  // must be rejected without disturbing the others.
  const float xs[5] = {7.9f, 8.0f, 100, NAN, INFINITY};
  for (int i = 0; i < 5; ++i) {
    points.prev_x[i] = xs[i];
    points.prev_y[i] = 100;
    // The marker -1 differs from the 0 expected for the point at 7.9, so that 0 shows the tracker
    // writes min_eig even for a rejected point.
    points.min_eig[i] = -1;
  }
  Track(&tracker, Wrap(frame, -1), Wrap(frame, -1), &points);
  EXPECT_EQ(points.status[0], 0);
  EXPECT_EQ(points.min_eig[0], 0);
  EXPECT_NE(points.min_eig[1], 0);  // x = 8 is processed
  EXPECT_EQ(points.status[2], 1);
  EXPECT_EQ(points.status[3], 0);
  EXPECT_EQ(points.status[4], 0);

  const cv::Mat uniform(480, 640, CV_8UC1, cv::Scalar(90));
  Points flat(1);
  flat.prev_x[0] = 300;
  flat.prev_y[0] = 200;
  // A constant image has no gradient, so the smaller eigenvalue is 0 and falls below the 1e-4
  // threshold.
  Track(&tracker, Wrap(uniform, -1), Wrap(uniform, -1), &flat);
  EXPECT_EQ(flat.status[0], 0);
  EXPECT_EQ(flat.min_eig[0], 0);
}

TEST_F(KltTrackerTest, NoConvergenceWithinTheIterationsStillMovesThePoint) {
  const cv::Mat a = Scene().Render(SceneRenderer::CentredView(0, 0));
  const cv::Mat b = Scene().Render(SceneRenderer::CentredView(1.5, 0));
  KltTracker::Config config = DefaultConfig();
  config.num_pyramid_levels = 1;
  config.max_iterations = 1;
  config.stop_epsilon = 0;  // no step is ever short enough
  KltTracker tracker(config);
  Points points = GridPoints();
  Track(&tracker, Wrap(a, -1), Wrap(b, -1), &points);
  int moved = 0;
  for (size_t i = 0; i < points.prev_x.size(); ++i) {
    // Status reports convergence here, so a point can have status 0 and still carry an updated
    // position.
    EXPECT_EQ(points.status[i], 0);
    if (points.next_x[i] != points.prev_x[i]) ++moved;
  }
  EXPECT_GT(moved, static_cast<int>(points.prev_x.size()) / 2);
}

TEST_F(KltTrackerTest, PyramidOfTheNewerFrameIsReusedByItsId) {
  const cv::Mat a = Scene().Render(SceneRenderer::CentredView(0, 0));
  const cv::Mat b = Scene().Render(SceneRenderer::CentredView(1, 0));
  const cv::Mat c = Scene().Render(SceneRenderer::CentredView(2, 0));
  KltTracker tracker(DefaultConfig());  // 3 levels: 2 reductions per frame
  Points points = GridPoints();
  // The second image of one call becomes the first of the next, the usual pattern for a video
  // stream. levels_reduced() is a running total, so the expectations below add up over the calls.
  Track(&tracker, Wrap(a, 1), Wrap(b, 2), &points);
  EXPECT_EQ(tracker.levels_reduced(), 4);
  Track(&tracker, Wrap(b, 2), Wrap(c, 3), &points);
  EXPECT_EQ(tracker.levels_reduced(), 6);  // B was reduced once
  // Without an id the frames are reduced again.
  Track(&tracker, Wrap(c, 0), Wrap(a, -1), &points);
  // Ids 0 and -1 both count as no id: 2 frames times 2 reductions bring the total from 6 to 10.
  EXPECT_EQ(tracker.levels_reduced(), 10);
  // A changed level count re-lays out the pyramid and recomputes it, even for a known id.
  Track(&tracker, Wrap(a, 5), Wrap(b, 6), &points);
  const int64_t before = tracker.levels_reduced();
  tracker.mutable_config()->num_pyramid_levels = 4;
  Track(&tracker, Wrap(b, 6), Wrap(c, 7), &points);
  // 4 levels mean 3 reductions per frame. B would be reusable by its id 6, but its pyramid has the
  // old level count, so both frames are reduced: 2 * 3 = 6.
  EXPECT_EQ(tracker.levels_reduced(), before + 6);
  int tracked = 0;
  // Status is 0 or 1, so the sum is the number of tracked points.
  for (uint8_t s : points.status) tracked += s;
  EXPECT_GT(tracked, static_cast<int>(points.status.size()) * 9 / 10);
}

TEST_F(KltTrackerTest, TinyImagesNeverBuildLevelsTooSmallToReduce) {
  // 20 × 12 with 6 levels would need reductions of 3 × 2 and smaller.
  cv::Mat tiny(12, 20, CV_8UC1);
  cv::RNG(3).fill(tiny, cv::RNG::UNIFORM, 0, 256);
  KltTracker::Config config = DefaultConfig();
  config.num_pyramid_levels = 6;
  // Asking for too many levels is not an error: construction succeeds and the level count is cut
  // to what the image allows.
  KltTracker tracker(config);
  Points points(1);
  points.prev_x[0] = 10;
  points.prev_y[0] = 6;
  Track(&tracker, Wrap(tiny, -1), Wrap(tiny, -1), &points);
  EXPECT_EQ(points.status[0], 0);  // inside no margin of a 20 × 12 frame
  // 20×12 → 10×6 → 5×3 → 3×2, which is too small to reduce further: 3 levels per frame.
  EXPECT_EQ(tracker.levels_reduced(), 2 * 3);
}

TEST_F(KltTrackerTest, FatalArguments) {
  KltTracker::Config config = DefaultConfig();
  config.num_pyramid_levels = 0;
  // EXPECT_DEATH runs its statement in a child process, so the objects of this process stay usable
  // for the checks that follow.
  EXPECT_DEATH(KltTracker tracker(config), "config_.num_pyramid_levels > 0");
  const cv::Mat frame(64, 64, CV_8UC1, cv::Scalar(0));
  KltTracker tracker(DefaultConfig());
  Points points(2);
  // The space after the name in the pattern ties the match to the null check on the pointer, not
  // to the later check on status->size().
  EXPECT_DEATH(tracker.TrackPoints(Wrap(frame, -1), Wrap(frame, -1), points.prev_x, points.prev_y,
                                   &points.next_x, &points.next_y, nullptr, &points.min_eig),
               "Check failed: status ");
  EXPECT_DEATH(tracker.TrackPoints(Wrap(frame, -1), Wrap(frame, -1), points.prev_x, points.prev_y,
                                   &points.next_x, &points.next_y, &points.status, nullptr),
               "Check failed: min_eig ");
  std::vector<uint8_t> short_status(1);
  // The patterns are regular expressions, so the parentheses of the checked expression are
  // escaped.
  EXPECT_DEATH(tracker.TrackPoints(Wrap(frame, -1), Wrap(frame, -1), points.prev_x, points.prev_y,
                                   &points.next_x, &points.next_y, &short_status, &points.min_eig),
               "status->size\\(\\) == prev_points_x.size\\(\\)");
  // min_eig is written per point and never resized: a short list is refused, not overrun.
  std::vector<float> short_min_eig(1);
  EXPECT_DEATH(tracker.TrackPoints(Wrap(frame, -1), Wrap(frame, -1), points.prev_x, points.prev_y,
                                   &points.next_x, &points.next_y, &points.status, &short_min_eig),
               "min_eig->size\\(\\) == prev_points_x.size\\(\\)");
  std::vector<float> short_next(1);
  EXPECT_DEATH(tracker.TrackPoints(Wrap(frame, -1), Wrap(frame, -1), points.prev_x, points.prev_y,
                                   &short_next, &points.next_y, &points.status, &points.min_eig),
               "prev_points_x.size\\(\\) == \\(\\*next_points_x\\).size\\(\\)");
}

}  // namespace
}  // namespace stabilization
}  // namespace video
