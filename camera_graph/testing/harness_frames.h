// Camera frames for the behaviour tests: the motion library's rendered world texture seen
// through a pan, optionally with a textured sprite, packed into BufferImages of 1, 3 or 4
// channels with any pixel stride.
#ifndef CAMERA_GRAPH_TESTING_HARNESS_FRAMES_H_
#define CAMERA_GRAPH_TESTING_HARNESS_FRAMES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_graph/testing/test_images.h"
#include "motion/tests/scene_renderer.h"

namespace mauk {
namespace tesk {
namespace testing {

class HarnessFrames {
 public:
  static constexpr int kWidth = motion_testing::SceneRenderer::kFrameWidth;
  static constexpr int kHeight = motion_testing::SceneRenderer::kFrameHeight;

  static const motion_testing::SceneRenderer& Scene() {
    static const auto* scene = new motion_testing::SceneRenderer(4343);
    return *scene;
  }

  // The grey frame that shows the world shifted by (dx, dy) pixels.
  static cv::Mat Pan(double dx, double dy) {
    return Scene().Render(motion_testing::SceneRenderer::CentredView(dx, dy));
  }

  // Pan with a sprite of side `side` centred at `centre`.
  static cv::Mat PanWithSprite(double dx, double dy, int side, const cv::Point2d& centre,
                               double angle = 0, double scale = 1,
                               const cv::Point& world_corner = {600, 900}) {
    cv::Mat frame = Pan(dx, dy);
    Scene().PasteSprite(world_corner, side, centre, angle, scale, &frame);
    return frame;
  }

  // Packs a grey frame as `num_channels` channels (grey copied into each colour channel,
  // 255 in a fourth) spaced `pixel_stride` bytes apart.
  static std::shared_ptr<BufferImage> Pack(const cv::Mat& grey, int num_channels = 1,
                                           int pixel_stride = 0) {
    if (pixel_stride == 0) pixel_stride = num_channels;
    std::vector<uint8_t> pixels(static_cast<size_t>(grey.rows) * grey.cols * pixel_stride, 255);
    for (int y = 0; y < grey.rows; ++y) {
      const uint8_t* row = grey.ptr<uint8_t>(y);
      uint8_t* out = pixels.data() + static_cast<size_t>(y) * grey.cols * pixel_stride;
      for (int x = 0; x < grey.cols; ++x) {
        for (int c = 0; c < std::min(num_channels, 3); ++c) out[x * pixel_stride + c] = row[x];
      }
    }
    return std::make_shared<BufferImage>(grey.cols, grey.rows, num_channels, pixel_stride,
                                         std::move(pixels));
  }
};

}  // namespace testing
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_HARNESS_FRAMES_H_
