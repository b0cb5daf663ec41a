// BuildPuntCard: the card that replaces an action the client cannot run (the type is
// disabled for the device, country, language or app version), explaining why and, where
// it can, offering an alternative such as updating or opening the app.
//
// Free function over messages; the reason tables are built once on first use and are
// read-only afterwards, so any thread may call it.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_PUNT_CARD_PUNT_CARD_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_PUNT_CARD_PUNT_CARD_H_

#include <memory>
#include <string>

#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "quality/actions/proto/punt_info.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {

// Leaves a card or null in `result`. `punt_info` is the caller's own punt info (may hold
// null) and is taken over: the slot is emptied. `built_action` is the action that was
// built; `debug` (may be null) gets the sentences the build log shows.
void BuildPuntCard(std::unique_ptr<orvun::ActionV2>* result,
                   std::unique_ptr<quality::actions::PuntInfo>* punt_info,
                   const orvun::ActionConverterParams& params, const orvun::ActionV2& built_action,
                   std::string* debug);

// The position of a reason in the priority list (0 is the most important); 18 for a
// reason that is not listed.
int PuntReasonPriority(int reason);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_COMMON_PUNT_CARD_PUNT_CARD_H_
