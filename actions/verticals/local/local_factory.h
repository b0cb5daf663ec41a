// quality::actions::LocalActionFactory: the action factory of the local vertical. The
// builder finds it under the "map_settings_action" and "travel_action_needing_context"
// interpretation ids; it creates a QvtAction for the request's maps command. Registered at
// load; one factory object per lookup, used on the request's thread.
#ifndef ACTIONS_VERTICALS_LOCAL_LOCAL_FACTORY_H_
#define ACTIONS_VERTICALS_LOCAL_LOCAL_FACTORY_H_

#include <memory>

#include "actions/builder/quality/actions/builder/action.h"

namespace quality {
namespace actions {

class LocalActionFactory : public ActionFactory {
 public:
  // A QvtAction for a map-settings or travel-needing-context interpretation; null without
  // an interpretation, for any other, and for an alternate-routes request during a
  // prompted reroute (the reroute dialog answers it).
  std::unique_ptr<Action> CreateAction(const orvun::ActionConverterParams* params,
                                       const Interpretation* interpretation,
                                       const orvun::ActionV2* previous_action) override;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_LOCAL_LOCAL_FACTORY_H_
