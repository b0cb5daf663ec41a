// quality::actions::TakePhotoAction: opens the camera to take a picture, for an
// interpretation that carries the "photo_capture" extension. Registered at load under its
// class name with the alias "photo_capture"; the builder creates one per build request.
#ifndef ACTIONS_VERTICALS_THIRD_PARTY_TAKE_PHOTO_ACTION_H_
#define ACTIONS_VERTICALS_THIRD_PARTY_TAKE_PHOTO_ACTION_H_

#include <memory>
#include <string>

#include "actions/verticals/third_party/camera_action.h"

namespace quality {
namespace actions {

class TakePhotoAction : public CameraAction {
 public:
  TakePhotoAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                  const orvun::ActionV2* previous_action);
  ~TakePhotoAction() override;

  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

 private:
  const nlp_semantic_parsing::models::third_party_actions::PhotoCapture* photo_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_THIRD_PARTY_TAKE_PHOTO_ACTION_H_
