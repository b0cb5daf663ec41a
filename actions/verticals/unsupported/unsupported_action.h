// The explanation card of an action that cannot run on this client: the app needs an
// update, or the action is not available on this device or in this country. Free
// functions; any thread (the log lines are rate-limited per call site).
#ifndef ACTIONS_VERTICALS_UNSUPPORTED_UNSUPPORTED_ACTION_H_
#define ACTIONS_VERTICALS_UNSUPPORTED_UNSUPPORTED_ACTION_H_

#include <memory>

#include "quality/orvun/api/proto/action_v2.pb.h"
#include "volumbrex/rpc/action-params.pb.h"

namespace quality {
namespace actions {

// The card for an unsupported status of the action input's native status, or null when
// none is to be shown (supported, disabled, an outdated version on the latest version,
// and any other status).
std::unique_ptr<orvun::ActionV2> CreateUnsupportedActionV2(const volumbrex::ActionInput& input,
                                                           int status);

// A punt ActionV2 with the explanation and, unless it is NONE, the spoken message; null
// when the explanation is NONE.
std::unique_ptr<orvun::ActionV2> BuildUnsupportedActionV2(int explanation_message_id,
                                                          int spoken_message_id);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_UNSUPPORTED_UNSUPPORTED_ACTION_H_
