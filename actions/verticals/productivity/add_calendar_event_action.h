// quality::actions::AddCalendarEventAction: a request to put an event in the calendar
// ("add a meeting tomorrow at ten") as an event with a title, a start date and time, an
// end time (a duration) and, when the client enables it, a place. It fills its arguments
// from the planning parse and runs a spoken dialog over follow-on turns: it asks for the
// date and time, the start time, the title, the end time and a confirmation, and applies
// SET, SELECT, CONFIRM, CANCEL and YES_OR_NO deltas. The client app saves the event from
// the execution info; the platform calendar's insert intent is the edit path.
//
// One action lives for one build call on the request's thread (see Action). The am-marker
// pattern is a process-wide constant compiled once, safe from any thread.
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_ADD_CALENDAR_EVENT_ACTION_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_ADD_CALENDAR_EVENT_ACTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "quality/dialog_manager/proto/dialog_turn_intent.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

class AddCalendarEventAction : public Action {
 public:
  static constexpr int32_t kDateArgumentId = 1;
  static constexpr int32_t kStartTimeArgumentId = 2;
  static constexpr int32_t kDurationArgumentId = 3;
  static constexpr int32_t kTitleArgumentId = 4;
  static constexpr int32_t kProviderArgumentId = 5;
  static constexpr int32_t kLocationArgumentId = 6;
  static constexpr int64_t kHourMs = 3600000;

  AddCalendarEventAction(const orvun::ActionConverterParams* params,
                         const Interpretation* interpretation,
                         const orvun::ActionV2* previous_action);
  ~AddCalendarEventAction() override;

  // The turn's event parse: its deltas, else the parse as an implicit delta while a
  // spoken answer is expected; an unproductive answer to a prompt counts a reprompt.
  bool ApplyParses(const nlp_semantic_parsing::AnalyzerResponse& response,
                   std::string* debug) override;
  // The prompted argument and field of the turn, the flags, and the dialog turn intent
  // handed to the string-factory input.
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // Chooses the prompt or assertion of the turn; runs once, a second call is logged.
  void FinalizeDialogTurnIntent(std::string* debug);

  const orvun::DateArgument& start_date() const { return start_date_; }
  const orvun::TimeOfDayArgument& start_time() const { return start_time_; }
  const orvun::TimeDurationArgument& duration() const { return duration_; }
  const orvun::StringArgument& title() const { return title_; }
  const orvun::StringArgument& location() const { return location_; }
  const std::string& account() const { return account_; }
  const dialog_manager::DialogTurnIntent& dialog_turn_intent() const { return *dti_; }
  bool expecting_spoken_response() const { return expecting_spoken_response_; }
  bool declined() const { return declined_; }
  int field_to_prompt() const { return field_to_prompt_; }
  bool IsStartDateSet() const;
  bool IsTitleSet() const;

 private:
  using Planning = nlp_semantic_parsing::models::planning::Planning;

  void Initialize(std::string* debug);
  bool FillModularArgumentsFromInterp(const Planning& planning, std::string* debug);
  bool SetEndTime(const orvun::TimeOfDayArgument& end_time, const orvun::DateArgument& end_date);
  void SetDateFromTime();
  void SetDefaultDuration();
  void UpdatePromptingFlag();
  bool InitializeFromActionV2(const orvun::ActionV2& action);
  bool HandleFollowOnParse(const nlp_semantic_parsing::AnalyzerResponse& response,
                           std::string* debug);
  bool ApplyPlanningParse(const Planning& planning, std::string* debug);
  void WriteFlags(orvun::InteractionInfo* interaction_info) const;
  bool HasStartTime() const;
  // The open-calendar entry of the edit path and the done, error and uncertain states.
  orvun::ExecutionInfo OpenCalendarInfo() const;
  void AddProberIntent(orvun::ExecutionInfo* info) const;

  orvun::DateArgument start_date_;
  orvun::TimeOfDayArgument start_time_;
  orvun::TimeDurationArgument duration_;
  orvun::StringArgument title_;
  orvun::StringArgument location_;
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};

  std::string account_;
  absl::Time now_;
  bool end_time_enabled_ = false;
  bool location_enabled_ = false;
  bool updated_ = false;
  bool declined_ = false;
  int field_to_prompt_ = -1;
  bool dti_finalized_ = false;
  bool previous_cancelled_ = false;
  bool previous_executed_ = false;
  bool expecting_spoken_response_ = false;
  std::unique_ptr<dialog_manager::DialogTurnIntent> dti_;
  std::unique_ptr<dialog_manager::DialogTurnIntent> previous_dti_;
};

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_ADD_CALENDAR_EVENT_ACTION_H_
