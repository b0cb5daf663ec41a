#include "motion/tests/scene_renderer.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace motion_testing {

SceneRenderer::SceneRenderer(uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat noise(kWorldSize, kWorldSize, CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, world_, cv::Size(0, 0), 1.5);
  for (int i = 0; i < 300; ++i) {
    // One draw per statement: the order of a call's arguments is the compiler's, and the
    // scene must be the same whichever compiler built it.
    const int centre_y = rng.uniform(0, kWorldSize);
    const int centre_x = rng.uniform(0, kWorldSize);
    const cv::Point centre(centre_x, centre_y);
    const int grey = rng.uniform(0, 2) == 0 ? rng.uniform(0, 60) : rng.uniform(190, 256);
    if (i % 2 == 0) {
      cv::circle(world_, centre, rng.uniform(4, 30), cv::Scalar(grey), cv::FILLED, cv::LINE_AA);
    } else {
      const int height = rng.uniform(4, 40);
      const int width = rng.uniform(4, 40);
      const cv::Point size(width, height);
      cv::rectangle(world_, centre, centre + size, cv::Scalar(grey), cv::FILLED);
    }
  }
  // Softens the shapes' edges so that sub-pixel motion changes the sampled values smoothly.
  cv::GaussianBlur(world_, world_, cv::Size(0, 0), 0.8);
}

cv::Mat SceneRenderer::Render(const cv::Matx33d& world_to_frame) const {
  cv::Mat frame;
  cv::warpPerspective(world_, frame, cv::Mat(world_to_frame), cv::Size(kFrameWidth, kFrameHeight),
                      cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return frame;
}

cv::Matx33d SceneRenderer::CentredView(double dx, double dy) {
  return cv::Matx33d(1, 0, kFrameWidth / 2.0 - kWorldSize / 2.0 + dx, 0, 1,
                     kFrameHeight / 2.0 - kWorldSize / 2.0 + dy, 0, 0, 1);
}

void SceneRenderer::PasteSprite(const cv::Point& world_corner, int side,
                                const cv::Point2d& centre, double angle, double scale,
                                cv::Mat* frame) const {
  // Inverted patch for contrast against the background texture.
  const cv::Mat patch = 255 - world_(cv::Rect(world_corner.x, world_corner.y, side, side));
  const double c = std::cos(angle) * scale;
  const double s = std::sin(angle) * scale;
  const double half = side / 2.0;
  // Patch point (u, v) → centre + R·S·((u, v) − half).
  const cv::Matx23d to_frame(c, -s, centre.x - c * half + s * half, s, c,
                             centre.y - s * half - c * half);
  cv::Mat warped, mask;
  cv::warpAffine(patch, warped, cv::Mat(to_frame), frame->size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT);
  cv::warpAffine(cv::Mat(side, side, CV_8UC1, cv::Scalar(255)), mask, cv::Mat(to_frame),
                 frame->size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
  warped.copyTo(*frame, mask);
}

cv::Point2d SceneRenderer::MapBetweenViews(const cv::Matx33d& view_1, const cv::Matx33d& view_2,
                                           const cv::Point2d& p) {
  const cv::Vec3d q = view_2 * view_1.inv() * cv::Vec3d(p.x, p.y, 1);
  return {q[0] / q[2], q[1] / q[2]};
}

}  // namespace motion_testing
