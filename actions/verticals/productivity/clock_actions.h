// The clock app's one-intent actions: stop, reset, resume or show a timer or the
// stopwatch by firing one intent of the clock app, and the intent setters of the
// leapmat builder that these and the cancel-alarm action share.
//
// Each action lives for one build call on the request's thread (see Action). The
// subclasses only name their intent action and the ve_ui_type of their modular action;
// LeapmatProductivityAction builds the whole ActionV2 through the leapmat builder.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_CLOCK_ACTIONS_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_CLOCK_ACTIONS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/leapmat_action_v2_builder.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {

// Resets the builder's primary intent, engages it and returns it (never null).
orvun::AndroidIntentExecutionInfo* EmplaceLeapmatIntent(LeapmatActionV2Builder* builder);
// Engages a fresh primary intent and swaps `intent` into it.
void SetLeapmatIntent(LeapmatActionV2Builder* builder, orvun::AndroidIntentExecutionInfo* intent);
// Engages a fresh primary intent that carries only `action`.
void SetLeapmatIntentAction(LeapmatActionV2Builder* builder, const std::string& action);

}  // namespace utils

// The package of the clock app that the clock intents address.
inline constexpr char kClockAppPackage[] = "com.zarnex.android.deskclock";

// A productivity action built entirely by the leapmat builder from one clock-app intent.
// Never a follow-on: it is constructed without a previous ActionV2.
class LeapmatProductivityAction : public Action {
 public:
  LeapmatProductivityAction(const orvun::ActionConverterParams* params,
                            const Interpretation* interpretation);

  // Slot 15: the clock-app intent with slot 17's action and slot 18's ve_ui_type.
  std::unique_ptr<utils::LeapmatActionV2Builder> GetLeapmatActionV2Builder() override;

  // Slot 17: the intent action the clock app is asked to perform.
  virtual std::string GetIntentAction() const = 0;
  // Slot 18: the ve_ui_type of the built modular action.
  virtual int32_t GetModularActionVeUiType() const = 0;
};

#define ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ClassName)                            \
  class ClassName : public LeapmatProductivityAction {                                 \
   public:                                                                             \
    ClassName(const orvun::ActionConverterParams* params,                              \
              const Interpretation* interpretation);                                   \
    std::string GetIntentAction() const override;                                      \
    int32_t GetModularActionVeUiType() const override;                                 \
  }

ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(StopTimerAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(StopStopwatchAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ResetTimerAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ResetStopwatchAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ResumeStopwatchAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ResumeTimerAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ShowStopwatchAction);
ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION(ShowTimerAction);

#undef ACTIONS_PRODUCTIVITY_DECLARE_CLOCK_ACTION

// The clock action that a planning parse asks for: the row of (intent, modality) of the
// timer and stopwatch table, or null when none matches (also without a planning parse).
// The caller owns the result.
std::unique_ptr<Action> CreateClockAction(const orvun::ActionConverterParams* params,
                                          const Interpretation* interpretation);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_CLOCK_ACTIONS_H_
