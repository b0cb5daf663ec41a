#include "actions/verticals/productivity/productivity_factory.h"

#include "actions/verticals/productivity/add_calendar_event_action.h"
#include "actions/verticals/productivity/add_reminder_action.h"
#include "actions/verticals/productivity/cancel_alarm_action.h"
#include "actions/verticals/productivity/clock_actions.h"
#include "actions/verticals/productivity/create_list_action.h"
#include "actions/verticals/productivity/do_not_disturb_action.h"
#include "actions/verticals/productivity/self_note_action.h"
#include "actions/verticals/productivity/set_alarm_action.h"
#include "actions/verticals/productivity/set_timer_action.h"
#include "actions/verticals/productivity/show_actions.h"
#include "base/callback.h"
#include "base/logging.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/actions/proto/action_flow_state.pb.h"
#include "quality/orvun/api/proto/localization.pb.h"
#include "quality/conversational/discourse/device_triggered_action.pb.h"

namespace quality {
namespace actions {
namespace {

using ::nlp_semantic_parsing::models::planning::Planning;

constexpr char kFile[] = "quality/actions/verticals/productivity/productivity_factory";
constexpr char kName[] = "PlanningFactory";

ActionFactory* NewPlanningFactory() { return new PlanningFactory(); }

const utils::PromptSpec* const kAppSelectionRecord = [] {
  auto* record = new utils::PromptSpec();
  record->display_message_id = ::orvun::LocalizableMessage::APP_SELECTION_SARNITH;
  record->interaction = -1;
  record->vocalized_message_ids.assign(4, ::orvun::LocalizableMessage::APP_SELECTION_TTS);
  return record;
}();

using FactoryRegistration = util_registration::ObjectRegistration<ActionFactory, ActionFactoryCreator>;
using FactoryAlias = util_registration::AliasRegistration<ActionFactory, ActionFactoryCreator>;

const FactoryRegistration kRegistration(
    kName, kFile,
    std::unique_ptr<ActionFactoryCreator>(NewPermanentResultCallback(&NewPlanningFactory)));
const FactoryAlias kAliases[] = {
    {"interp_id_planning", kName, kFile},
    {"action_type_ADD_CALENDAR_EVENT", kName, kFile},
    {"action_type_DISABLE_ALARM", kName, kFile},
    {"action_type_CREATE_LIST", kName, kFile},
    {"action_type_DELETE_ALARM", kName, kFile},
    {"action_type_DO_NOT_DISTURB", kName, kFile},
    {"action_type_RESUME_TIMER", kName, kFile},
    {"action_type_SELF_NOTE", kName, kFile},
    {"action_type_SET_ALARM", kName, kFile},
    {"action_type_SET_TIMER", kName, kFile},
    {"action_type_STOP_TIMER", kName, kFile},
    {"action_type_SHOW_ALARM", kName, kFile},
    {"action_type_SHOW_LIST", kName, kFile},
    {"action_type_SNOOZE_ALARM", kName, kFile},
    {"action_type_ADD_REMINDER", kName, kFile},
    {"action_type_START_STOPWATCH", kName, kFile},
    {"action_type_DELETE_LIST", kName, kFile},
    {"action_type_SHOW_NOTES", kName, kFile},
};

bool IsCreate(Planning::PlanModality modality) {
  return modality == Planning::AMBIGUOUS || modality == Planning::CREATE;
}

// The action of the parse's (intent, modality) row, else the clock chooser's.
std::unique_ptr<Action> CreateFromInterpretation(const orvun::ActionConverterParams* params,
                                                 const Interpretation* interpretation) {
  if (interpretation == nullptr) return nullptr;
  if (!interpretation->HasExtension(Planning::planning)) {
    return CreateClockAction(params, interpretation);
  }
  const Planning& planning = interpretation->GetExtension(Planning::planning);
  Planning::PlanIntent intent = planning.intent();
  const Planning::PlanModality modality = planning.modality();
  const bool create = IsCreate(modality);
  if (intent == Planning::TIMER && create) {
    const bool timers =
        params != nullptr && params->action_input().android_native_action_status().set_timer_status() ==
                                 volumbrex::AndroidNativeActionStatus::SUPPORTED;
    if (!timers) intent = Planning::ALARM;
  }
  switch (intent) {
    case Planning::ALARM:
      if (create) return std::make_unique<SetAlarmAction>(params, interpretation, nullptr);
      if (modality == Planning::DISABLE) {
        return std::make_unique<CancelAlarmAction>(params, interpretation, nullptr);
      }
      if (modality == Planning::SHOW) {
        return std::make_unique<ShowAlarmAction>(params, interpretation, nullptr);
      }
      break;
    case Planning::TIMER:
      if (create) return std::make_unique<SetTimerAction>(params, interpretation, nullptr);
      break;
    case Planning::REMINDER:
      if (create) return std::make_unique<AddReminderAction>(params, interpretation, nullptr);
      if (modality == Planning::SHOW) {
        return std::make_unique<ShowReminderAction>(params, interpretation, nullptr);
      }
      break;
    case Planning::EVENT:
      if (create) return std::make_unique<AddCalendarEventAction>(params, interpretation, nullptr);
      break;
    case Planning::NOTE:
      if (create) return std::make_unique<SelfNoteAction>(params, interpretation, nullptr);
      break;
    case Planning::LIST:
      if (modality == Planning::CREATE || modality == Planning::MODIFY) {
        return std::make_unique<CreateListAction>(params, interpretation, nullptr);
      }
      if (modality == Planning::SHOW) {
        return std::make_unique<ShowListAction>(params, interpretation, nullptr);
      }
      break;
    case Planning::DO_NOT_DISTURB:
      return std::make_unique<DoNotDisturbAction>(params, interpretation, nullptr);
    default:
      // The intents without a row of their own: UNKNOWN, STOPWATCH, EXPERIMENTAL and
      // MORNING_BRIEF.
      VLOG(2) << "Unsupported PlanIntent: " << Planning::PlanIntent_Name(intent);
      break;
  }
  return CreateClockAction(params, interpretation);
}

}  // namespace

const utils::PromptSpec& PlanningFactory::AppSelectionRecord() { return *kAppSelectionRecord; }

std::unique_ptr<Action> PlanningFactory::CreateAction(const orvun::ActionConverterParams* params,
                                                      const Interpretation* interpretation,
                                                      const orvun::ActionV2* previous_action) {
  std::unique_ptr<Action> from_interpretation = CreateFromInterpretation(params, interpretation);
  if (previous_action != nullptr) {
    return CreateActionFromActionType(previous_action->metadata().action_type(), params,
                                      previous_action);
  }
  if (params != nullptr && params->action_flow_state().has_client_triggered_action() &&
      params->action_flow_state().client_triggered_action().has_initiation_type()) {
    return CreateActionFromActionType(
        params->action_flow_state().client_triggered_action().initiation_type(), params, nullptr);
  }
  return from_interpretation;
}

std::unique_ptr<Action> PlanningFactory::CreateActionFromActionType(
    int32_t action_type, const orvun::ActionConverterParams* params,
    const orvun::ActionV2* previous_action) {
  switch (action_type) {
    case orvun::SELF_NOTE:
      return std::make_unique<SelfNoteAction>(params, nullptr, previous_action);
    case orvun::SET_ALARM:
      return std::make_unique<SetAlarmAction>(params, nullptr, previous_action);
    case orvun::ADD_CALENDAR_EVENT:
      return std::make_unique<AddCalendarEventAction>(params, nullptr, previous_action);
    case orvun::ADD_REMINDER:
      return std::make_unique<AddReminderAction>(params, nullptr, previous_action);
    case orvun::SET_TIMER:
      return std::make_unique<SetTimerAction>(params, nullptr, previous_action);
    case orvun::CREATE_LIST:
      return std::make_unique<CreateListAction>(params, nullptr, previous_action);
    case orvun::SHOW_LIST:
      return std::make_unique<ShowListAction>(params, nullptr, previous_action);
    case orvun::SHOW_REMINDER:
      return std::make_unique<ShowReminderAction>(params, nullptr, previous_action);
    default:
      break;
  }
  // A number outside the enum is logged as a number, never cast to an undeclared value.
  if (orvun::ActionType_IsValid(action_type)) {
    VLOG(2) << "Unsupported action type: "
            << orvun::ActionType_Name(static_cast<orvun::ActionType>(action_type));
  } else {
    VLOG(2) << "Unsupported action type: " << action_type;
  }
  return nullptr;
}

}  // namespace actions
}  // namespace quality
