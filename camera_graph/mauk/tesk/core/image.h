// Camera images and the image provider. The host pushes an Image through an
// ImageProviderBehavior; the push fires an ImageEvent up the component tree, and every
// ImageProviderListener that accepts the image's role gets OnImageAvailable on the pushing
// thread. Pixels are not exposed directly: a consumer asks the image to deliver them to an
// ImageCallback, which sees an ImageCallData valid only during the call.
#ifndef CAMERA_GRAPH_MAUK_TESK_CORE_IMAGE_H_
#define CAMERA_GRAPH_MAUK_TESK_CORE_IMAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera_graph/mauk/tesk/core/behavior.h"
#include "camera_graph/mauk/tesk/core/event.h"
#include "camera_graph/mauk/tesk/core/listener.h"

namespace mauk {
namespace tesk {

struct ImageCallData {
  int32_t width = 0;
  int32_t height = 0;
  int32_t num_channels = 0;
  int32_t pixel_stride = 0;
  int32_t row_stride = 0;
  const uint8_t* buffer = nullptr;  // not owned; valid during the call only
  // Bytes readable from `buffer`; -1 when the caller did not say (native callers that own
  // the pixels). The Java binding always fills it from the direct buffer's capacity.
  int64_t buffer_capacity = -1;
};

class ImageCallback {
 public:
  virtual ~ImageCallback() = default;
  virtual void Call(const ImageCallData& data) = 0;
  virtual void OnError(const std::string& /*message*/) {}
};

class ImageCallbackFunction : public ImageCallback {
 public:
  ImageCallbackFunction(std::function<void(const ImageCallData&)> call,
                        std::function<void(const std::string&)> on_error)
      : call_(std::move(call)), on_error_(std::move(on_error)) {}

  void Call(const ImageCallData& data) override {
    if (call_) call_(data);
  }
  void OnError(const std::string& message) override {
    if (on_error_) on_error_(message);
  }

 private:
  std::function<void(const ImageCallData&)> call_;
  std::function<void(const std::string&)> on_error_;
};

// A camera frame. Ids come from a process-wide counter that starts at 1.
class Image {
 public:
  Image();
  explicit Image(int64_t timestamp_ms);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image() = default;

  static const char* DefaultRole();
  // The next image gets id 1 again.
  static void ResetId();

  virtual const char* GetRole() const { return DefaultRole(); }
  // Hands the pixels to `callback` (Call) or reports why it cannot (OnError).
  virtual bool DeliverImageTo(const std::shared_ptr<ImageCallback>& callback) = 0;

  int32_t GetId() const { return id_; }
  int64_t GetTimestampMs() const { return timestamp_ms_; }
  bool HasTimestampMs() const { return timestamp_ms_ >= 0; }

 private:
  const int32_t id_;
  const int64_t timestamp_ms_;
};

class ImageEvent : public Event {
 public:
  explicit ImageEvent(std::shared_ptr<Image> image) : image_(std::move(image)) {}
  static const char* GetStaticRole();
  const char* GetRole() const override { return GetStaticRole(); }
  const std::shared_ptr<Image>& image() const { return image_; }

 private:
  std::shared_ptr<Image> image_;
};

class ImageProviderBehavior : public Behavior {
 public:
  static const char* GetStaticRole();
  static std::shared_ptr<ImageProviderBehavior> FindFor(Component* component);
  const char* GetRole() const override { return GetStaticRole(); }

  // Fires an ImageEvent for `image`; returns after every accepting listener has run. An
  // empty pointer is ignored (WARNING).
  void Push(const std::shared_ptr<Image>& image);
};

class ImageProviderListener : public Listener {
 public:
  // Accepts the plain image role.
  ImageProviderListener();
  // Accepts the roles between the "," separators, as they stand (no trimming, empty ones
  // kept).
  explicit ImageProviderListener(const std::string& image_roles);

  bool WantsEvent(const Event& event) override;
  // Hands the image to OnImageAvailable; never consumes the event.
  bool OnEvent(Component* source, Behavior* sender, const Event& event) override;
  virtual void OnImageAvailable(const std::shared_ptr<Image>& image) = 0;

  const std::vector<std::string>& image_roles() const { return image_roles_; }

 private:
  std::vector<std::string> image_roles_;
};

}  // namespace tesk
}  // namespace mauk

#endif  // CAMERA_GRAPH_MAUK_TESK_CORE_IMAGE_H_
