// quality::actions::SetUpMyDeviceAction: answers a request to set up a nearby device by
// opening the system's smart-device discovery screen. Registered at load as
// "SetUpMyDeviceAction" (alias "bootstrap_nearby_device"); one object per build request,
// on the request's thread.
#ifndef ACTIONS_VERTICALS_DEVICE_DEVICE_BOOTSTRAP_H_
#define ACTIONS_VERTICALS_DEVICE_DEVICE_BOOTSTRAP_H_

#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/proto/device.pb.h"

namespace quality {
namespace actions {

class SetUpMyDeviceAction : public Action {
 public:
  // Keeps the interpretation's bootstrap_nearby_device parse unless its intent is
  // SIGN_ME_IN; with it the action type is SET_UP_MY_DEVICE_ACTION.
  SetUpMyDeviceAction(const orvun::ActionConverterParams* params,
                      const Interpretation* interpretation, const orvun::ActionV2* previous_action);

  // Slot 15: the one-step builder that opens the discovery screen; null (with a line in
  // the build log) without the parse.
  std::unique_ptr<utils::LeapmatActionV2Builder> GetLeapmatActionV2Builder() override;

  // The log text of a request without the parse (debug text from the base slot is not
  // reachable through slot 15, so the last one is kept here).
  const std::string& log() const { return log_; }

 private:
  const nlp_semantic_parsing::models::device::BootstrapNearbyDevice* bootstrap_ = nullptr;
  std::string log_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_DEVICE_DEVICE_BOOTSTRAP_H_
