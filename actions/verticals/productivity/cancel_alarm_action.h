// quality::actions::CancelAlarmAction: dismisses a ringing alarm through one clock
// intent built by the leapmat builder. Only an alarm parse with modality DISABLE builds
// anything. One build call on the request's thread (see Action).
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_CANCEL_ALARM_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_CANCEL_ALARM_ACTION_H_

#include <memory>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/leapmat_action_v2_builder.h"

namespace quality {
namespace actions {

class CancelAlarmAction : public Action {
 public:
  CancelAlarmAction(const orvun::ActionConverterParams* params,
                    const Interpretation* interpretation, const orvun::ActionV2* previous_action);

  // Null unless the interpretation is a planning parse of intent ALARM, modality DISABLE.
  std::unique_ptr<utils::LeapmatActionV2Builder> GetLeapmatActionV2Builder() override;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_CANCEL_ALARM_ACTION_H_
