// quality::actions::RecordVideoAction: opens the camera to record a video, for an
// interpretation that carries the "video_capture" extension. Registered at load under its
// class name with the alias "video_capture"; the builder creates one per build request.
#ifndef ACTIONS_VERTICALS_THIRD_PARTY_RECORD_VIDEO_ACTION_H_
#define ACTIONS_VERTICALS_THIRD_PARTY_RECORD_VIDEO_ACTION_H_

#include <memory>
#include <string>

#include "actions/verticals/third_party/camera_action.h"

namespace quality {
namespace actions {

class RecordVideoAction : public CameraAction {
 public:
  RecordVideoAction(const orvun::ActionConverterParams* params,
                    const Interpretation* interpretation, const orvun::ActionV2* previous_action);
  ~RecordVideoAction() override;

  // Null, with the reason in `debug`, without params, without the capture, for a capture
  // naming an app, or when video capture is not supported by the client.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

 private:
  const nlp_semantic_parsing::models::third_party_actions::VideoCapture* video_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_THIRD_PARTY_RECORD_VIDEO_ACTION_H_
