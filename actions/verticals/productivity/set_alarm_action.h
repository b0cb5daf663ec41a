// quality::actions::SetAlarmAction: a request to be woken ("set an alarm at seven on
// weekdays") as a modular ActionV2 whose user intent fires the clock app's SET_ALARM
// intent. It keeps three arguments (time, label, recurrence), refuses a time in the past
// or 24 hours or more ahead, accepts weekly or daily recurrence only, and runs a small
// dialog over follow-on turns: it asks for a missing time or for the days of a repeating
// alarm, applies SET and CANCEL deltas and the answer to "which clock app?". After the
// ActionV2 is built, FinalizeAction chooses the string-factory key that tells the client
// what to say.
//
// One action lives for one build call on the request's thread (see Action).
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_SET_ALARM_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_SET_ALARM_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class SetAlarmAction : public Action {
 public:
  static constexpr int32_t kTimeArgumentId = 1;
  static constexpr int32_t kLabelArgumentId = 2;
  static constexpr int32_t kRecurrenceArgumentId = 3;
  static constexpr int32_t kProviderArgumentId = 4;
  static constexpr int32_t kDateArgumentId = 5;

  // What the last validation of the alarm's time or recurrence found.
  enum TimeStatus {
    kUnset = 0,
    kSet = 1,
    kBeyond24Hours = 2,
    kInPast = 3,
    kRecurrenceUnsupportedOnDevice = 4,
    kRecurrenceTypeUnsupported = 5,
  };

  static constexpr char kPromptedTimeFeature[] = "SetAlarm-Prompted-Time";
  static constexpr char kPromptedRecurrenceFeature[] = "SetAlarm-Prompted-Recurrence";
  static constexpr char kPromptedProviderFeature[] = "SetAlarm-Prompted-Provider";

  SetAlarmAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                 const orvun::ActionV2* previous_action);
  ~SetAlarmAction() override;

  // A follow-on turn: the app choice, else the alarm parse's deltas or the parse itself
  // as an implicit delta. True when the action was updated and stays the active one.
  bool ApplyParsesWithDialogState(const dialog_manager::DialogState& dialog_state,
                                  const nlp_semantic_parsing::AnalyzerResponse& response,
                                  std::string* debug) override;
  // Chooses the prompt key and the prompted argument once the ActionV2 is built.
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // Fills the arguments once, from the planning parse or the previous ActionV2.
  bool InitializeArguments(std::string* debug);

  // Appends the argument prompt that asks for the time or the recurrence again, with the
  // texts of what the last validation found (missing, in the past, beyond 24 hours, or a
  // recurrence the device or the alarm cannot take); eyes-free turns get the spoken
  // variant of the missing-time text.
  void AddTimeOrRecurrencePrompt(bool eyes_free, orvun::ActionPrompts* prompts) const;

  int time_status() const { return time_status_; }
  bool recurrence_needs_days() const { return recurrence_needs_days_; }
  bool recurrence_supported() const { return recurrence_supported_; }
  bool expecting_spoken_response() const { return expecting_spoken_response_; }
  bool updated() const { return updated_; }
  const orvun::TimeOfDayArgument& time_argument() const { return time_; }
  const orvun::StringArgument& label_argument() const { return label_; }
  const orvun::RecurrenceArgument& recurrence_argument() const { return recurrence_; }
  const dialog_manager::DialogTurnIntent& dialog_turn_intent() const { return *dialog_turn_intent_; }

 private:
  using Anchor = nlp_semantic_parsing::models::planning::Anchor;
  using Planning = nlp_semantic_parsing::models::planning::Planning;

  bool ApplyPlanning(const Planning& planning, std::string* debug);
  int ApplyRecurrence(const Anchor& anchor, std::string* debug);
  void SetWeeklyRecurrence(const nlp_semantic_parsing::models::Recurrence& parsed,
                           std::string* debug);
  void SetDailyRecurrence();
  int ValidateAlarmTime(const Anchor& anchor) const;
  bool ExtractAlarmTime(const Anchor& anchor, std::string* debug);
  bool ApplyLabel(const Planning& planning);
  bool InitializeFromActionV2(const orvun::ActionV2& previous, std::string* debug);
  void UpdateFlags();
  void FinalizeDialogTurnIntent();
  bool HasWeekdays() const;
  bool IsEyesFree() const;
  bool AppSelectionByVoice() const;

  void FillSetAlarmExecutionInfo(bool skip_ui, orvun::ExecutionInfo* info) const;
  void FillSetAlarmLabel(orvun::ExecutionInfo* info) const;
  void AddAlarmExtras(bool skip_ui, orvun::AndroidIntentExecutionInfo* intent) const;
  void AddSetAlarmExecutionInfosPerPackage(orvun::UserIntent* user_intent) const;

  orvun::TimeOfDayArgument time_;
  orvun::StringArgument label_;
  orvun::RecurrenceArgument recurrence_;
  orvun::DateArgument date_;
  bool recurrence_supported_ = false;
  bool updated_ = false;
  int time_status_ = kUnset;
  bool recurrence_needs_days_ = false;
  bool expecting_spoken_response_ = false;
  std::unique_ptr<dialog_manager::DialogTurnIntent> dialog_turn_intent_;
  std::unique_ptr<dialog_manager::DialogTurnIntent> previous_dialog_turn_intent_;
  bool initialized_ = false;
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};
  nlp_semantic_parsing::models::planning::Medium medium_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_SET_ALARM_ACTION_H_
