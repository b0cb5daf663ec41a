// quality::actions::MediaActionFactory: the action factory of the media vertical. The
// builder finds it under the "media_action" interpretation id and the media action types of
// a follow-on request; it chooses the media-control, open-app or media action for the
// request. Registered at load; one factory object per lookup, used on the request's thread.
#ifndef ACTIONS_VERTICALS_MEDIA_MEDIA_FACTORY_H_
#define ACTIONS_VERTICALS_MEDIA_MEDIA_FACTORY_H_

#include <memory>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {

class MediaActionFactory : public ActionFactory {
 public:
  // Empty, or one action.
  std::vector<std::unique_ptr<Action>> CreateActions(
      const orvun::ActionConverterParams* params,
      const nlp_semantic_parsing::InterpretationList* interpretations,
      const orvun::ActionV2* previous_action) override;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_MEDIA_MEDIA_FACTORY_H_
