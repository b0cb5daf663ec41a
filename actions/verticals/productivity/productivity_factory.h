// quality::actions::PlanningFactory: the action factory of the productivity vertical. The
// builder finds it under the "planning" interpretation id and under the action types of
// the planning actions; it chooses the alarm, timer, reminder, calendar, note, list,
// do-not-disturb, show or clock action for the request, and lets an earlier action's type
// or a client-triggered initiation type take precedence over the parse. Stateless;
// registered at load; one factory object per lookup, used on the request's thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_PRODUCTIVITY_FACTORY_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_PRODUCTIVITY_FACTORY_H_

#include <cstdint>
#include <memory>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"

namespace quality {
namespace actions {

class PlanningFactory : public ActionFactory {
 public:
  // The action of the earlier ActionV2's type when one is given, else of the
  // client-triggered initiation type when one is set, else of the planning parse; null
  // when the chosen path has no action.
  std::unique_ptr<Action> CreateAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous_action) override;

  // The action rebuilt for `action_type` (an orvun.ActionType number, which may name no
  // declared value) without an interpretation; null for the types that have none.
  static std::unique_ptr<Action> CreateActionFromActionType(int32_t action_type,
                                                            const orvun::ActionConverterParams* params,
                                                            const orvun::ActionV2* previous_action);

  // The app chooser's selection record that the vertical builds at load, before the
  // factory registers: the display APP_SELECTION_SARNITH (760), no interaction (-1) and
  // APP_SELECTION_TTS (759) as each of four spoken prompts. Never destroyed.
  static const utils::PromptSpec& AppSelectionRecord();
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_PRODUCTIVITY_FACTORY_H_
