// Test-only feature lists with known camera motion: features spread over a frame move by a
// true model (any point mapping, so rolling-shutter motions can vary by row), with seeded
// Gaussian noise, and a share of outliers that ride on a moving sprite. Also the RMS error of
// an estimated mapping against the truth over a 10 × 10 grid of points. Callable from any
// thread; every list depends only on its options and seed.
#ifndef MOTION_TESTING_SYNTHETIC_FLOW_H_
#define MOTION_TESTING_SYNTHETIC_FLOW_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "motion/motion_models.h"
#include "motion/proto/region_flow.pb.h"

namespace motion_testing {

using PointMapping =
    std::function<video::stabilization::Vector2_f(const video::stabilization::Vector2_f&)>;

struct SyntheticFlowOptions {
  int num_features = 240;
  float outlier_fraction = 0.3f;
  float noise_sigma = 0.25f;  // pixels, per coordinate
  int width = 640;
  int height = 480;
  uint32_t seed = 1;
  // The sprite: a 160 × 120 block at a seeded place moving by this translation on top of
  // the camera motion.
  float sprite_dx = 23.0f;
  float sprite_dy = -17.0f;
  int first_track_id = 0;
};

// Features with the true flow of `truth`; outliers (the first outlier_fraction of them) lie
// on the sprite. Every feature has weight 1 and its own track id.
inline video::stabilization::RegionFlowFeatureList MakeFeatureList(
    const PointMapping& truth, const SyntheticFlowOptions& options) {
  using video::stabilization::Vector2_f;
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<float> ux(0.0f, options.width - 1.0f);
  std::uniform_real_distribution<float> uy(0.0f, options.height - 1.0f);
  std::normal_distribution<float> noise(0.0f, options.noise_sigma);
  std::uniform_real_distribution<float> sprite_x(0.0f, options.width - 160.0f);
  std::uniform_real_distribution<float> sprite_y(0.0f, options.height - 120.0f);
  const float sx = sprite_x(random);
  const float sy = sprite_y(random);
  std::uniform_real_distribution<float> in_x(sx, sx + 160.0f);
  std::uniform_real_distribution<float> in_y(sy, sy + 120.0f);
  video::stabilization::RegionFlowFeatureList list;
  list.set_frame_width(options.width);
  list.set_frame_height(options.height);
  const int outliers = static_cast<int>(options.num_features * options.outlier_fraction);
  for (int i = 0; i < options.num_features; ++i) {
    const bool outlier = i < outliers;
    const Vector2_f p = outlier ? Vector2_f{in_x(random), in_y(random)}
                                : Vector2_f{ux(random), uy(random)};
    Vector2_f q = truth(p);
    if (outlier) {
      q.x += options.sprite_dx;
      q.y += options.sprite_dy;
    }
    video::stabilization::RegionFlowFeature* f = list.add_feature();
    f->set_x(p.x);
    f->set_y(p.y);
    f->set_dx(q.x - p.x + noise(random));
    f->set_dy(q.y - p.y + noise(random));
    f->set_irls_weight(1.0f);
    f->set_track_id(options.first_track_id + i);
  }
  return list;
}

// RMS distance of estimate(p) and truth(p) over a 10 × 10 grid spanning the frame.
inline double GridRmsError(const PointMapping& estimate, const PointMapping& truth, int width,
                           int height) {
  double sum = 0;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const video::stabilization::Vector2_f p{(j + 0.5f) * width / 10, (i + 0.5f) * height / 10};
      const auto a = estimate(p);
      const auto b = truth(p);
      sum += (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
    }
  }
  return std::sqrt(sum / 100);
}

}  // namespace motion_testing

#endif  // MOTION_TESTING_SYNTHETIC_FLOW_H_
