#include "camera_graph/mauk/tesk/core/image.h"

#include <atomic>
#include <cstring>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "camera_graph/mauk/tesk/core/component.h"

namespace mauk {
namespace tesk {
namespace {

std::atomic<int32_t> next_image_id{1};

constexpr char kImageRole[] = "image";
constexpr char kImageEventRole[] = "ImageEvent";
constexpr char kImageProviderRole[] = "ImageProviderBehavior";

}  // namespace

Image::Image() : Image(-1) {}

Image::Image(int64_t timestamp_ms)
    : id_(next_image_id.fetch_add(1)), timestamp_ms_(timestamp_ms) {}

const char* Image::DefaultRole() { return kImageRole; }

void Image::ResetId() { next_image_id.store(1); }

const char* ImageEvent::GetStaticRole() { return kImageEventRole; }

const char* ImageProviderBehavior::GetStaticRole() { return kImageProviderRole; }

std::shared_ptr<ImageProviderBehavior> ImageProviderBehavior::FindFor(Component* component) {
  if (component == nullptr) return nullptr;
  return std::static_pointer_cast<ImageProviderBehavior>(
      component->FindBehavior(kImageProviderRole));
}

void ImageProviderBehavior::Push(const std::shared_ptr<Image>& image) {
  if (image == nullptr) {
    LOG(WARNING) << "ImageProviderBehavior::Push: empty image ignored";
    return;
  }
  FireEvent(std::make_shared<ImageEvent>(image));
}

ImageProviderListener::ImageProviderListener() : image_roles_{kImageRole} {}

ImageProviderListener::ImageProviderListener(const std::string& image_roles)
    : image_roles_(absl::StrSplit(image_roles, ',')) {}

bool ImageProviderListener::WantsEvent(const Event& event) {
  if (std::strcmp(event.GetRole(), kImageEventRole) != 0) return false;
  // The role text is what identifies the event; the cast only guards against a foreign
  // class that borrows the role.
  const auto* image_event = dynamic_cast<const ImageEvent*>(&event);
  if (image_event == nullptr || image_event->image() == nullptr) return false;
  const auto& image = image_event->image();
  const std::string role = image->GetRole();
  for (const std::string& accepted : image_roles_) {
    if (accepted == role) return true;
  }
  return false;
}

bool ImageProviderListener::OnEvent(Component* /*source*/, Behavior* /*sender*/,
                                    const Event& event) {
  const auto* image_event = dynamic_cast<const ImageEvent*>(&event);
  if (image_event != nullptr && image_event->image() != nullptr) {
    OnImageAvailable(image_event->image());
  }
  return false;
}

}  // namespace tesk
}  // namespace mauk
