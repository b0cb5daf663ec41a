/*
 * Turns a planning parse that disables an alarm into a builder holding one Android dismiss intent.
 * The constructor accepts any interpretation; the check waits until the build call, which returns
 * null on a mismatch.
 */
#include "actions/verticals/productivity/cancel_alarm_action.h"

#include "actions/verticals/productivity/clock_actions.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

using ::nlp_semantic_parsing::models::planning::Planning;

CancelAlarmAction::CancelAlarmAction(const orvun::ActionConverterParams* params,
                                     const Interpretation* interpretation,
                                     const orvun::ActionV2* previous_action)
    : Action(params, interpretation, previous_action) {
  set_action_type(orvun::DISABLE_ALARM);
}

std::unique_ptr<utils::LeapmatActionV2Builder> CancelAlarmAction::GetLeapmatActionV2Builder() {
  const Interpretation* parse = interpretation();
  // The null test must come first, since HasExtension is called through the pointer.
  if (parse == nullptr || !parse->HasExtension(Planning::planning)) return nullptr;
  const Planning& planning = parse->GetExtension(Planning::planning);
  if (planning.intent() != Planning::ALARM || planning.modality() != Planning::DISABLE) {
    return nullptr;
  }
  orvun::AndroidIntentExecutionInfo intent;
  // Unlike the timer and stopwatch intents, this one names no package.
  intent.set_action("android.intent.action.DISMISS_ALARM");
  intent.set_expect_external_app_ui(false);
  auto builder = std::make_unique<utils::LeapmatActionV2Builder>(orvun::DISABLE_ALARM);
  // Swaps the local intent into the builder, leaving it empty here.
  utils::SetLeapmatIntent(builder.get(), &intent);
  builder->ve_ui_type = 17479;
  return builder;
}

}  // namespace actions
}  // namespace quality
