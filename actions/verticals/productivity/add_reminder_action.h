// quality::actions::AddReminderAction: a request to be reminded of something ("remind me to
// call mum tomorrow at six", "remind me to buy milk at the grocery store") as a reminder with
// a subject and a trigger (a date and time, or a place or a kind of store). It fills its six
// arguments from the planning parse, supplies the date and time defaults, and runs a short
// spoken dialog over follow-on turns: it asks for what is missing, asks for confirmation
// unless the request may save at once, and applies SET, SELECT, CONFIRM, CANCEL and YES_OR_NO
// deltas. After the ActionV2 is built, FinalizeDialogTurnIntent chooses the string-factory
// key and the prompt intent that tell the client what to say next.
//
// One action lives for one build call on the request's thread (see Action). The store
// category table is a process-wide constant built once, safe from any thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_ADD_REMINDER_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_ADD_REMINDER_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "quality/orvun/api/proto/server_info.pb.h"

namespace quality {
namespace actions {

class AddReminderAction : public Action {
 public:
  static constexpr int32_t kSubjectArgumentId = 1;
  static constexpr int32_t kTriggerGroupArgumentId = 2;
  static constexpr int32_t kDateArgumentId = 3;
  static constexpr int32_t kTimeArgumentId = 4;
  static constexpr int32_t kRecurrenceArgumentId = 5;
  static constexpr int32_t kLocationArgumentId = 6;

  // What the user changed on a saved reminder.
  enum UpdateKind {
    kNoUpdate = -1,
    kSubjectUpdated = 1,
    kDateUpdated = 3,
    kTimeUpdated = 4,
    kCategoryLocationUpdated = 6,
  };

  AddReminderAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                    const orvun::ActionV2* previous_action);
  ~AddReminderAction() override;

  // The turn's reminder parse: its deltas, else the parse as an implicit delta while a
  // spoken answer is expected. True when this turn has something to say or do.
  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  // The interaction flags once the ActionV2 is built: execute, expecting a spoken answer,
  // cancel and follow-on; then the prompt key and prompt intent of the turn, with the
  // prompted argument and field.
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;

  // The ADD_REMINDER ActionV2: its six arguments, the one user intent and the opt-in
  // requirement. Null for an implicit-action parse outside a voice-interaction request.
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;
  // Always all six arguments, ids 1 to 6, whatever they hold.
  std::vector<orvun::Argument> GetArguments() override;
  // The one user intent: the execution info the client saves (or deletes) the reminder
  // with, and the done, error, canceled and uncertain states.
  std::vector<orvun::UserIntent> GetUserIntents() override;

  // Chooses the string-factory key, conditions and prompt intent of this turn on the action
  // state. Returns the prompted argument id, or -1 when no argument is prompted.
  int32_t FinalizeDialogTurnIntent();

  // Fills the arguments once (and the location defaults every time). True when a parse or
  // an earlier ActionV2 changed them.
  bool EnsureInitialized(std::string* debug);

  bool HasSubject() const;
  bool HasTrigger() const;
  bool HasLocationTrigger() const;
  bool IsDateToday() const;
  bool IsDateTomorrow() const;
  bool IsReminderTimeInPast() const;

  const orvun::StringArgument& subject() const { return subject_; }
  const orvun::GroupArgument& trigger_group() const { return trigger_group_; }
  const orvun::DateArgument& date() const { return date_; }
  const orvun::TimeOfDayArgument& time() const { return time_; }
  const orvun::RecurrenceArgument& recurrence() const { return recurrence_; }
  const orvun::LocationArgument& location() const { return location_; }
  orvun::ReminderArgumentMetadata::ArgumentSource reminder_date_source() const {
    return client_data_.reminder_argument_metadata().reminder_date_source();
  }
  bool expecting_spoken_response() const { return expecting_spoken_response_; }
  bool no_confirmation_step() const { return no_confirmation_step_; }
  bool editing_saved_reminder() const { return editing_saved_reminder_; }
  const std::string& creation_result_id() const { return creation_result_id_; }
  int update_kind() const { return update_kind_; }
  int field_to_prompt() const { return field_to_prompt_; }
  bool prompt_for_field_to_change() const { return prompt_for_field_to_change_; }
  bool prompted_confirmation() const { return prompted_confirmation_; }
  bool confirmed() const { return confirmed_; }
  bool cancel_saved_reminder() const { return cancel_saved_reminder_; }
  bool mic_closed() const { return mic_closed_; }

  // The knowledge-graph id of a store category; null for UNKNOWN or a category without one.
  static const std::string* CategoryId(int category);

 private:
  using Planning = nlp_semantic_parsing::models::planning::Planning;
  using PlanningDelta = nlp_semantic_parsing::models::planning::PlanningDelta;
  using Anchor = nlp_semantic_parsing::models::planning::Anchor;

  // Kinds of EnsureTriggerGroup: 0 selects the time group, the others only ensure it.
  enum TriggerKind { kTimeTrigger = 0, kLocationTrigger = 1, kCategoryTrigger = 2, kSomeday = 3 };

  void InitLocationDefaults();
  bool InitializeFromActionV2(const orvun::ActionV2& action);
  bool ApplyPlanning(const Planning& planning, std::string* debug);
  void ApplyTimeOrDateAnchor(const Anchor& anchor, std::string* debug);
  void EnsureTriggerGroup(TriggerKind kind);
  void MaybeSetCategoryLocation(const Planning& planning, std::string* debug);
  bool GetUsersCurrentTime(absl::Time* now, std::string* debug) const;
  void SetTimeFromDuration(const Anchor& anchor);
  void SetDefaultDates();
  void SetDefaultTimes();
  void UpdateFlags();
  bool HandleFollowOnPlanningParseDeltas(const Planning& planning, std::string* debug);
  bool HandleCorePlanningParse(const Planning& planning, std::string* debug);
  bool HandleSetDelta(const Planning& planning, std::string* debug);
  bool HandleSelectDelta(const Planning& planning, std::string* debug);
  bool HandleConfirmDelta(const PlanningDelta& delta, std::string* debug);
  bool HandleCancelDelta(const PlanningDelta& delta, std::string* debug);
  bool HandleYesOrNoDelta(const PlanningDelta& delta, std::string* debug);
  void SetReminderDateSource(orvun::ReminderArgumentMetadata::ArgumentSource source);
  bool IsSupportedStatus(int status) const;
  // A small screen (WEKU_AKVO, WEKU_AKVO_TOLMAR_OS, WEKU_ANDROID_TABLET).
  bool IsCompactSurface() const;
  // EYES_FREE, EYES_FREE_NAVIGATING, CAR or AT_HOME.
  bool IsEyesFree() const;
  int tts_modality() const;
  // The done prompt of a new or changed reminder.
  void FillDonePrompt(bool compact, orvun::UserIntent* intent) const;
  // The spoken done text without a confirmation step.
  void FillNoConfirmationDoneText(orvun::FormattedValue* value) const;
  // The edit, delete and view buttons of the done card without a confirmation step.
  void AddButtons(const orvun::ExecutionInfo& main, const orvun::ExecutionInfo& view,
                  orvun::ModalState* modal_state) const;

  orvun::StringArgument subject_;
  orvun::GroupArgument trigger_group_;
  orvun::DateArgument date_;
  orvun::TimeOfDayArgument time_;
  orvun::RecurrenceArgument recurrence_;
  orvun::LocationArgument location_;
  orvun::ClientCirculatedData client_data_;

  bool expecting_spoken_response_ = false;
  bool no_confirmation_step_ = false;
  bool editing_saved_reminder_ = false;
  std::string creation_result_id_;
  int update_kind_ = kNoUpdate;
  int field_to_prompt_ = 0;
  bool prompt_for_field_to_change_ = false;
  bool prompted_confirmation_ = false;
  bool confirmed_ = false;
  bool cancel_saved_reminder_ = false;
  bool mic_closed_ = false;
  bool initialized_ = false;
  bool delete_button_ = false;
  bool edit_button_ = false;
  bool view_button_ = false;
  bool magic_mic_ = false;
  bool alertless_ = false;
  bool smartlists_category_ = false;
  bool smartlists_category_extension_ = false;
  bool post_execution_tts_ = false;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_ADD_REMINDER_ACTION_H_
