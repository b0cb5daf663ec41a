/*
 * Maps a timer or stopwatch parse to an action that fires one clock-app intent. Constant rows hold
 * what sets the actions apart, and a macro stamps out each subclass from its row, so the
 * subclasses share one build method in LeapmatProductivityAction. CreateClockAction scans a table
 * that pairs rows with creator functions, and the action it returns reads the same row again when
 * it is built. The intent setters at the top are shared helpers that replace whatever primary
 * intent a builder holds.
 */
#include "actions/verticals/productivity/clock_actions.h"

#include <utility>

#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"

namespace quality {
namespace actions {
namespace utils {

// The pointer aims into the builder, so it is good only until the primary intent is replaced or
// the builder is destroyed.
orvun::AndroidIntentExecutionInfo* EmplaceLeapmatIntent(LeapmatActionV2Builder* builder) {
  builder->primary_intent.reset();
  return &builder->primary_intent.emplace();
}

// Swaps rather than assigns: the caller's message ends up with the contents of the fresh, empty
// intent and no longer has its old values.
void SetLeapmatIntent(LeapmatActionV2Builder* builder, orvun::AndroidIntentExecutionInfo* intent) {
  EmplaceLeapmatIntent(builder)->Swap(intent);
}

void SetLeapmatIntentAction(LeapmatActionV2Builder* builder, const std::string& action) {
  EmplaceLeapmatIntent(builder)->set_action(action);
}

}  // namespace utils

namespace {

using ::nlp_semantic_parsing::models::planning::Planning;

// One row of the clock table: the planning intent and modalities that select the action,
// its action type, intent action and modular ve_ui_type.
struct ClockRow {
  Planning::PlanIntent intent;
  Planning::PlanModality modality;
  Planning::PlanModality other_modality;  // a second modality that selects it, or itself
  orvun::ActionType action_type;
  const char* intent_action;
  int32_t ve_ui_type;
};

// Both stop rows accept two modalities: a TIMER parse with STOP or with DELETE gives STOP_TIMER
// and fires PAUSE_TIMER.
constexpr ClockRow kStopTimer = {Planning::TIMER, Planning::STOP, Planning::DELETE,
                                 orvun::STOP_TIMER, "com.android.deskclock.action.PAUSE_TIMER",
                                 17104};
constexpr ClockRow kStopStopwatch = {Planning::STOPWATCH, Planning::STOP, Planning::DELETE,
                                     orvun::STOP_STOPWATCH,
                                     "com.android.deskclock.action.PAUSE_STOPWATCH", 17093};
// With a single modality the column is repeated, so Matches needs no special case for an absent
// one.
constexpr ClockRow kResetTimer = {Planning::TIMER, Planning::RESET, Planning::RESET,
                                  orvun::RESET_TIMER, "com.android.deskclock.action.RESET_TIMER",
                                  20584};
constexpr ClockRow kResetStopwatch = {Planning::STOPWATCH, Planning::RESET, Planning::RESET,
                                      orvun::RESET_STOPWATCH,
                                      "com.android.deskclock.action.RESET_STOPWATCH", 20585};
constexpr ClockRow kResumeStopwatch = {Planning::STOPWATCH, Planning::RESUME, Planning::RESUME,
                                       orvun::RESUME_STOPWATCH,
                                       "com.android.deskclock.action.START_STOPWATCH", 20616};
constexpr ClockRow kResumeTimer = {Planning::TIMER, Planning::RESUME, Planning::RESUME,
                                   orvun::RESUME_TIMER, "com.android.deskclock.action.START_TIMER",
                                   20617};
constexpr ClockRow kShowStopwatch = {Planning::STOPWATCH, Planning::SHOW, Planning::SHOW,
                                     orvun::SHOW_STOPWATCH,
                                     "com.android.deskclock.action.SHOW_STOPWATCH", 20614};
constexpr ClockRow kShowTimer = {Planning::TIMER, Planning::SHOW, Planning::SHOW,
                                 orvun::SHOW_TIMER, "com.android.deskclock.action.SHOW_TIMERS",
                                 20615};

// The intent must agree and either modality will do. No two rows share an intent and modality, so
// at most one row matches a parse.
bool Matches(const ClockRow& row, const Planning& planning) {
  return planning.intent() == row.intent &&
         (planning.modality() == row.modality || planning.modality() == row.other_modality);
}

}  // namespace

LeapmatProductivityAction::LeapmatProductivityAction(const orvun::ActionConverterParams* params,
                                                     const Interpretation* interpretation)
    : Action(params, interpretation, nullptr) {}

std::unique_ptr<utils::LeapmatActionV2Builder>
LeapmatProductivityAction::GetLeapmatActionV2Builder() {
  // Makes no check of the parse; CreateClockAction has already matched it to a row. The two
  // virtual calls reach the subclass because the object is fully constructed by now.
  orvun::AndroidIntentExecutionInfo intent;
  intent.set_action(GetIntentAction());
  intent.mutable_pkg()->set_string_value(kClockAppPackage);
  // action_type() was set by the subclass constructor, whose body runs after the constructor of
  // this class.
  auto builder = std::make_unique<utils::LeapmatActionV2Builder>(action_type());
  utils::SetLeapmatIntent(builder.get(), &intent);
  builder->ve_ui_type = GetModularActionVeUiType();
  return builder;
}

// The row given here must be the one paired with the class in kClockCreators; otherwise a parse
// would be matched by one row and built from another.
#define ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ClassName, row)                           \
  ClassName::ClassName(const orvun::ActionConverterParams* params,                         \
                       const Interpretation* interpretation)                               \
      : LeapmatProductivityAction(params, interpretation) {                                \
    set_action_type(row.action_type);                                                      \
  }                                                                                        \
  std::string ClassName::GetIntentAction() const { return row.intent_action; }             \
  int32_t ClassName::GetModularActionVeUiType() const { return row.ve_ui_type; }

ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(StopTimerAction, kStopTimer)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(StopStopwatchAction, kStopStopwatch)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ResetTimerAction, kResetTimer)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ResetStopwatchAction, kResetStopwatch)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ResumeStopwatchAction, kResumeStopwatch)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ResumeTimerAction, kResumeTimer)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ShowStopwatchAction, kShowStopwatch)
ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION(ShowTimerAction, kShowTimer)

#undef ACTIONS_PRODUCTIVITY_DEFINE_CLOCK_ACTION

namespace {

// Gives the subclass constructors one function signature, which the table needs because C++ cannot
// take the address of a constructor.
template <typename ClockAction>
std::unique_ptr<Action> MakeClockAction(const orvun::ActionConverterParams* params,
                                        const Interpretation* interpretation) {
  return std::make_unique<ClockAction>(params, interpretation);
}

struct ClockCreator {
  const ClockRow* row;
  std::unique_ptr<Action> (*create)(const orvun::ActionConverterParams*, const Interpretation*);
};

// A new clock action needs an entry here besides its row, its declaration and its definition;
// without the entry CreateClockAction cannot return it.
constexpr ClockCreator kClockCreators[] = {
    {&kStopTimer, &MakeClockAction<StopTimerAction>},
    {&kStopStopwatch, &MakeClockAction<StopStopwatchAction>},
    {&kResetTimer, &MakeClockAction<ResetTimerAction>},
    {&kResetStopwatch, &MakeClockAction<ResetStopwatchAction>},
    {&kResumeStopwatch, &MakeClockAction<ResumeStopwatchAction>},
    {&kResumeTimer, &MakeClockAction<ResumeTimerAction>},
    {&kShowStopwatch, &MakeClockAction<ShowStopwatchAction>},
    {&kShowTimer, &MakeClockAction<ShowTimerAction>},
};

}  // namespace

std::unique_ptr<Action> CreateClockAction(const orvun::ActionConverterParams* params,
                                          const Interpretation* interpretation) {
  if (interpretation == nullptr || !interpretation->HasExtension(Planning::planning)) {
    return nullptr;
  }
  const Planning& planning = interpretation->GetExtension(Planning::planning);
  // For example, STOPWATCH with SHOW passes over six rows and returns a ShowStopwatchAction from
  // the seventh.
  for (const ClockCreator& creator : kClockCreators) {
    if (Matches(*creator.row, planning)) return creator.create(params, interpretation);
  }
  return nullptr;
}

}  // namespace actions
}  // namespace quality
