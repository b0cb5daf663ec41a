// quality::actions::ActionBuilder: turns a semantic interpretation into actions, or
// re-creates the action of a previous turn from its ActionV2, through the action and
// factory registries. It holds no state; any number may run at once on any threads.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_ACTION_BUILDER_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_ACTION_BUILDER_H_

#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {

class ActionBuilder {
 public:
  ActionBuilder() = default;
  virtual ~ActionBuilder();

  // Actions registered directly for the first interpretation's ids; when there are
  // none, the actions of the factories registered under "interp_id_" + id, in id order.
  // A direct action whose class is missing or whose creator gives null empties the
  // whole result.
  virtual std::vector<std::unique_ptr<Action>> BuildActions(
      const orvun::ActionConverterParams* params,
      const nlp_semantic_parsing::InterpretationList* interpretations);
  // The first action of the factory registered under "action_type_" + the previous
  // action's type name, or null.
  virtual std::unique_ptr<Action> CreateActionFromActionV2(
      const orvun::ActionConverterParams* params, const orvun::ActionV2& previous_action);

  // The factory under "action_type_" + `action_type_name` when that name is not empty,
  // else under "interp_id_" + `interpretation_id`; null when there is none.
  static std::unique_ptr<ActionFactory> GetActionFactory(const std::string& interpretation_id,
                                                         const std::string& action_type_name);
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_ACTION_BUILDER_H_
