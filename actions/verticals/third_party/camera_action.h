// quality::actions::CameraAction: the shared body of the two actions that open the camera,
// TakePhotoAction and RecordVideoAction (their own headers). Both build either a plain
// intent action or, when the client asks for modular actions of outside apps, a modular
// action with the camera intent, the camera app argument and the app choice. The
// `CameraKind` record holds everything in which the two differ.
//
// One action per build request, on that request's thread. The hosts below are build
// settings and constant.
#ifndef ACTIONS_VERTICALS_THIRD_PARTY_CAMERA_ACTION_H_
#define ACTIONS_VERTICALS_THIRD_PARTY_CAMERA_ACTION_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/models/third_party_actions/third_party_action.pb.h"
#include "quality/orvun/api/proto/action_android_common.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {

// What the photo and the video action do differently.
struct CameraKind {
  bool photo;
  int action_type;
  const char* intent_action;
  int intent_type;
  const char* display_text;
  const char* placeholder_path;
  const char* app_install_needed_text;
  int execution_ve_ui_type;
  int modular_ve_ui_type;
  int argument_ve_ui_type;
  int title_message_id;
  int service_selection_title_message_id;
  const char* sticky_app_key;
  const char* argument_image_path;
};

// The capture's fields that both kinds share.
struct CameraCapture {
  const nlp_semantic_parsing::models::third_party_actions::CameraLocationMsg* location;
  const nlp_semantic_parsing::models::third_party_actions::CameraModeMsg* mode;
  bool open_only;
};

// Appends the extras of the camera location, mode, sub-mode and open-only flag, in this
// order.
void AddCameraExtras(const CameraCapture& capture, orvun::AndroidIntentExecutionInfo* intent);

// The interpretation's capture extension, or null.
template <typename Capture, typename ExtensionId>
const Capture* FindCapture(const Interpretation* interpretation, const ExtensionId& extension) {
  if (interpretation == nullptr || !interpretation->HasExtension(extension)) return nullptr;
  return &interpretation->GetExtension(extension);
}

// The shared fields of a photo or video capture; empty for a null capture.
template <typename Capture>
std::optional<CameraCapture> SharedCaptureFields(const Capture* capture) {
  if (capture == nullptr) return std::nullopt;
  return CameraCapture{capture->has_location() ? &capture->location() : nullptr,
                       capture->has_mode() ? &capture->mode() : nullptr, capture->open_only()};
}

class CameraAction : public Action {
 public:
  static constexpr int kProviderArgumentId = 1;

  // `capture` is empty when the interpretation does not carry the kind's extension; it
  // points into the interpretation, which outlives the action.
  CameraAction(const CameraKind& kind, std::optional<CameraCapture> capture,
               const orvun::ActionConverterParams* params, const Interpretation* interpretation,
               const orvun::ActionV2* previous_action);
  ~CameraAction() override;

  const std::string& app_package() const { return app_package_; }

 protected:
  // The finished ActionV2 (plain intent action, or modular with the client's switch).
  // `photo` is the photo capture for the photo kind, else null.
  std::unique_ptr<orvun::ActionV2> BuildActionV2(
      const nlp_semantic_parsing::models::third_party_actions::PhotoCapture* photo);
  bool has_capture() const { return capture_.has_value(); }
  const volumbrex::ActionInput& input() const;

 private:
  void BuildIntentAction(orvun::ActionV2* action) const;
  void BuildModularAction(const nlp_semantic_parsing::models::third_party_actions::PhotoCapture* photo,
                          orvun::ActionV2* action);

  const CameraKind& kind_;
  std::optional<CameraCapture> capture_;
  std::string app_package_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_THIRD_PARTY_CAMERA_ACTION_H_
