/*
 * Puts the maps-command factory into the registry and decides which interpretations get an action.
 * Registration happens during static initialization, so nothing has to call it. CreateAction first
 * holds back alternate-route requests during a prompted reroute, then requires one of the two
 * extensions that QvtAction can read.
 */
#include "actions/verticals/local/local_factory.h"

#include "actions/verticals/local/qvt_action.h"
#include "base/callback.h"
#include "nlp/semantic_parsing/models/local/local.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::local::MapSettingsAction;
using ::nlp_semantic_parsing::local::TravelActionNeedingContext;

constexpr char kFile[] = "quality/actions/verticals/local/local_factory";

ActionFactory* NewLocalActionFactory() { return new LocalActionFactory(); }

using FactoryRegistration = util_registration::ObjectRegistration<ActionFactory, ActionFactoryCreator>;
using FactoryAlias = util_registration::AliasRegistration<ActionFactory, ActionFactoryCreator>;

// Stands before kAliases because objects in one source file are initialized in order, so the name
// is registered before the aliases refer to it. The callback is permanent because it may run more
// than once.
const FactoryRegistration kRegistration(
    "LocalActionFactory", kFile,
    std::unique_ptr<ActionFactoryCreator>(NewPermanentResultCallback(&NewLocalActionFactory)));
const FactoryAlias kAliases[] = {
    {"interp_id_map_settings_action", "LocalActionFactory", kFile},
    {"interp_id_travel_action_needing_context", "LocalActionFactory", kFile},
};

// Either sign is enough, the client's initiation type or the previous action's type; a null or
// missing source counts as 0.
bool IsPromptedReroute(const orvun::ActionConverterParams* params,
                       const orvun::ActionV2* previous_action) {
  const int32_t initiation =
      params != nullptr
          ? params->action_flow_state().client_triggered_action().initiation_type()
          : 0;
  const int32_t previous = previous_action != nullptr && previous_action->has_metadata() &&
                                   previous_action->metadata().has_action_type()
                               ? previous_action->metadata().action_type()
                               : 0;
  return initiation == orvun::QVT_PROMPTED_REROUTE || previous == orvun::QVT_PROMPTED_REROUTE;
}

}  // namespace

std::unique_ptr<Action> LocalActionFactory::CreateAction(const orvun::ActionConverterParams* params,
                                                         const Interpretation* interpretation,
                                                         const orvun::ActionV2* previous_action) {
  if (interpretation == nullptr) return nullptr;
  if (IsPromptedReroute(params, previous_action)) {
    // An absent extension reads as the default message, without a state, so a travel
    // interpretation passes on to the next check.
    const MapSettingsAction& settings =
        interpretation->GetExtension(MapSettingsAction::map_settings_action);
    if (settings.has_state() && settings.state().alternate_routes()) return nullptr;
  }
  if (!interpretation->HasExtension(MapSettingsAction::map_settings_action) &&
      !interpretation->HasExtension(TravelActionNeedingContext::travel_action_needing_context)) {
    return nullptr;
  }
  // An interpretation that yields no command still gets an object; its GetActionV2Impl then
  // returns null.
  return std::make_unique<QvtAction>(params, interpretation, nullptr);
}

}  // namespace actions
}  // namespace quality
