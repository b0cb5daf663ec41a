// quality::actions::CommunicationActionFactory: the action factory of the communication
// vertical. The builder finds it by the interpretation id of a parse or by the action type
// of a follow-on request; it chooses the call, redial, voicemail, message, message-search,
// notification, navigate-to-contact or offline navigation action. Registered at load; one
// factory object per lookup, used on the request's thread; it holds no state.
#ifndef ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_FACTORY_H_
#define ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_FACTORY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {

class CommunicationActionFactory : public ActionFactory {
 public:
  // Empty, or one action: the candidate of the first interpretation, replaced by the
  // action of the previous action's type or of a device-triggered initiation type.
  std::vector<std::unique_ptr<Action>> CreateActions(
      const orvun::ActionConverterParams* params,
      const nlp_semantic_parsing::InterpretationList* interpretations,
      const orvun::ActionV2* previous_action) override;

  // The action of a follow-on or device-triggered type; null for a type without one.
  static std::unique_ptr<Action> CreateActionForType(int32_t type,
                                                     const orvun::ActionConverterParams* params,
                                                     const orvun::ActionV2* previous_action);
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_COMMUNICATION_COMMUNICATION_FACTORY_H_
