// Images for tests: one that delivers a buffer it owns (synchronously, from the calling
// thread) and can be told to fail or to never call back.
#ifndef CAMERA_GRAPH_TESTING_TEST_IMAGES_H_
#define CAMERA_GRAPH_TESTING_TEST_IMAGES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera_graph/mauk/tesk/core/image.h"

namespace mauk {
namespace tesk {
namespace testing {

class BufferImage : public Image {
 public:
  enum class Mode { kDeliver, kError, kSilent };

  BufferImage(int width, int height, int num_channels, int pixel_stride,
              std::vector<uint8_t> pixels, std::string role = Image::DefaultRole())
      : width_(width),
        height_(height),
        num_channels_(num_channels),
        pixel_stride_(pixel_stride),
        pixels_(std::move(pixels)),
        role_(std::move(role)) {}

  // An image of another role that carries no pixels.
  explicit BufferImage(std::string role) : BufferImage(0, 0, 0, 0, {}, std::move(role)) {}

  const char* GetRole() const override { return role_.c_str(); }

  bool DeliverImageTo(const std::shared_ptr<ImageCallback>& callback) override {
    ++deliveries;
    switch (mode) {
      case Mode::kError:
        callback->OnError("camera buffer gone");
        return false;
      case Mode::kSilent:
        return false;
      case Mode::kDeliver:
        break;
    }
    ImageCallData data;
    data.width = width_;
    data.height = height_;
    data.num_channels = num_channels_;
    data.pixel_stride = pixel_stride_;
    data.row_stride = width_ * pixel_stride_;
    data.buffer = pixels_.data();
    data.buffer_capacity = stated_capacity;
    callback->Call(data);
    return true;
  }

  const uint8_t* pixel_data() const { return pixels_.data(); }

  // The capacity handed with the pixels; -1 states none, as native callers do.
  int64_t stated_capacity = -1;

  Mode mode = Mode::kDeliver;
  int deliveries = 0;

 private:
  int width_, height_, num_channels_, pixel_stride_;
  std::vector<uint8_t> pixels_;
  std::string role_;
};

}  // namespace testing
}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_TESTING_TEST_IMAGES_H_
