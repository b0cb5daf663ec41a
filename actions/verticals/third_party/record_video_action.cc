#include "actions/verticals/third_party/record_video_action.h"

#include <optional>

#include "base/callback.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::third_party_actions::VideoCapture;
using Message = orvun::LocalizableMessage;

constexpr char kRecordVideoFile[] = "quality/actions/verticals/third_party/record_video_action";

const CameraKind kVideo = {
    /*photo=*/false,
    orvun::INTENT_ACTION_VIDEO,
    "android.media.action.VIDEO_CAMERA",
    orvun::IntentAction::VIDEO_CAPTURE,
    "Record a video",
    "/actions/ic_placeholder_video.png",
    "Try one of these great video recording apps.",
    /*execution_ve_ui_type=*/7310,
    /*modular_ve_ui_type=*/7309,
    /*argument_ve_ui_type=*/7986,
    Message::RECORD_VIDEO_CONFIRM_SARNITH,
    Message::RECORD_VIDEO_SERVICE_SELECTION_TITLE,
    "RecordVideo",
    "/actions/ic_placeholder_video_modular_action.png",
};

Action* NewRecordVideoAction(const orvun::ActionConverterParams* params,
                           const Interpretation* interpretation, const orvun::ActionV2* previous) {
  return new RecordVideoAction(params, interpretation, previous);
}

const util_registration::ObjectRegistration<Action, ActionCreator> kRecordVideoRegistration(
    "RecordVideoAction", kRecordVideoFile,
    std::unique_ptr<ActionCreator>(NewPermanentResultCallback(&NewRecordVideoAction)));
const util_registration::AliasRegistration<Action, ActionCreator> kRecordVideoAlias("video_capture",
                                                                         "RecordVideoAction", kRecordVideoFile);

}  // namespace

RecordVideoAction::RecordVideoAction(const orvun::ActionConverterParams* params,
                                 const Interpretation* interpretation,
                                 const orvun::ActionV2* previous_action)
    : CameraAction(kVideo, SharedCaptureFields(FindCapture<VideoCapture>(interpretation, VideoCapture::video_capture)), params, interpretation,
                   previous_action),
      video_(FindCapture<VideoCapture>(interpretation, VideoCapture::video_capture)) {}

RecordVideoAction::~RecordVideoAction() = default;

std::unique_ptr<orvun::ActionV2> RecordVideoAction::GetActionV2Impl(std::string* debug) {
  const auto refuse = [debug](const char* reason) {
    if (debug != nullptr) debug->append(reason);
    return nullptr;
  };
  if (action_converter_params() == nullptr) return refuse("The ActionConverterParams is null.");
  if (video_ == nullptr) return refuse("RecordVideoAction does not have semantic parsing.");
  if (video_->has_app() && app_package().empty()) {
    return refuse("RecordVideoAction did not resolve the app, suppressing.");
  }
  if (input().android_native_action_status().video_capture_status() !=
      volumbrex::AndroidNativeActionStatus::SUPPORTED) {
    return refuse("RecordVideoAction does not support android native action.");
  }
  std::unique_ptr<orvun::ActionV2> action = BuildActionV2(nullptr);
  action->set_eligible_for_no_results_ui(false);
  return action;
}

}  // namespace actions
}  // namespace quality
