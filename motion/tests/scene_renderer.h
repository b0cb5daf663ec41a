// Test-only scene for the motion library: a seeded 2048 × 2048 grey world texture (blurred
// uniform noise with bright and dark shapes) seen by a 640 × 480 camera through known
// homographies, so that trackers and estimators can be checked against exact ground truth.
#ifndef MOTION_TESTS_SCENE_RENDERER_H_
#define MOTION_TESTS_SCENE_RENDERER_H_

#include <opencv2/core.hpp>

namespace motion_testing {

class SceneRenderer {
 public:
  static constexpr int kWorldSize = 2048;
  static constexpr int kFrameWidth = 640;
  static constexpr int kFrameHeight = 480;

  explicit SceneRenderer(uint64_t seed);

  const cv::Mat& world() const { return world_; }

  // The camera frame (CV_8UC1) of `world_to_frame` (3 × 3, CV_64F): frame pixel p shows
  // world point world_to_frame⁻¹ · p.
  cv::Mat Render(const cv::Matx33d& world_to_frame) const;

  // A view of the world's middle: translation so that the frame looks at the world centre,
  // shifted by (dx, dy) frame pixels.
  static cv::Matx33d CentredView(double dx, double dy);

  // A textured sprite: the world's square patch of side `side` at `world_corner`, drawn
  // into `frame` centred at `centre` (frame pixels), rotated by `angle` radians and scaled
  // by `scale`; the box of the sprite in that frame is therefore known exactly.
  void PasteSprite(const cv::Point& world_corner, int side, const cv::Point2d& centre,
                   double angle, double scale, cv::Mat* frame) const;

  // Where frame-1 point p appears in frame 2.
  static cv::Point2d MapBetweenViews(const cv::Matx33d& view_1, const cv::Matx33d& view_2,
                                     const cv::Point2d& p);

 private:
  cv::Mat world_;
};

}  // namespace motion_testing

#endif  // MOTION_TESTS_SCENE_RENDERER_H_
