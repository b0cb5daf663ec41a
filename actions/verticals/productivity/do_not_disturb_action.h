// quality::actions::DoNotDisturbAction: switches on do-not-disturb, optionally for the
// duration the user named, by opening the platform's voice-control do-not-disturb
// setting. No dialog; one build call on the request's thread (see Action).
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_DO_NOT_DISTURB_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_DO_NOT_DISTURB_ACTION_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {

class DoNotDisturbAction : public Action {
 public:
  DoNotDisturbAction(const orvun::ActionConverterParams* params,
                     const Interpretation* interpretation, const orvun::ActionV2* previous_action);

  // The settings intent with the enabled extra and, for a duration of a minute or more,
  // the minutes extra.
  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  // Null, with `debug` replaced by the reason, unless the offline status is SUPPORTED.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_DO_NOT_DISTURB_ACTION_H_
