#include "actions/verticals/third_party/take_photo_action.h"

#include <optional>

#include "base/callback.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::third_party_actions::PhotoCapture;
using Message = orvun::LocalizableMessage;

constexpr char kTakePhotoFile[] = "quality/actions/verticals/third_party/take_photo_action";

const CameraKind kPhoto = {
    /*photo=*/true,
    orvun::INTENT_ACTION_PHOTO,
    "android.media.action.STILL_IMAGE_CAMERA",
    orvun::IntentAction::PHOTO_CAPTURE,
    "Take a picture",
    "/actions/ic_placeholder_photo.png",
    "Try one of these great camera apps.",
    /*execution_ve_ui_type=*/7308,
    /*modular_ve_ui_type=*/7307,
    /*argument_ve_ui_type=*/7985,
    Message::TAKE_PHOTO_CONFIRM_SARNITH,
    Message::TAKE_PHOTO_SERVICE_SELECTION_TITLE,
    "TakePicture",
    "/actions/ic_placeholder_photo_modular_action.png",
};

Action* NewTakePhotoAction(const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new TakePhotoAction(params, interpretation, previous);
}

const util_registration::ObjectRegistration<Action, ActionCreator> kTakePhotoRegistration(
    "TakePhotoAction", kTakePhotoFile,
    std::unique_ptr<ActionCreator>(NewPermanentResultCallback(&NewTakePhotoAction)));
const util_registration::AliasRegistration<Action, ActionCreator> kTakePhotoAlias("photo_capture",
                                                                         "TakePhotoAction", kTakePhotoFile);

}  // namespace

TakePhotoAction::TakePhotoAction(const orvun::ActionConverterParams* params,
                                 const Interpretation* interpretation,
                                 const orvun::ActionV2* previous_action)
    : CameraAction(kPhoto, SharedCaptureFields(FindCapture<PhotoCapture>(interpretation, PhotoCapture::photo_capture)), params, interpretation,
                   previous_action),
      photo_(FindCapture<PhotoCapture>(interpretation, PhotoCapture::photo_capture)) {}

TakePhotoAction::~TakePhotoAction() = default;

std::unique_ptr<orvun::ActionV2> TakePhotoAction::GetActionV2Impl(std::string* debug) {
  if (photo_ == nullptr) {
    if (debug != nullptr) debug->append("TakePhotoAction does not have semantic parsing.");
    return nullptr;
  }
  return BuildActionV2(photo_);
}

}  // namespace actions
}  // namespace quality
