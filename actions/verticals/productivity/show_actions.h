// One-turn actions that open what the user already has: the clock app's alarm list
// (ShowAlarmAction), a list in the notes app (ShowListAction), and the reminder list or a
// search of reminders by subject, place or time (ShowReminderAction). None holds a
// dialog: each executes at once.
//
// Each action lives for one build call on the request's thread (see Action).
#ifndef ACTIONS_VERTICALS_PRODUCTIVITY_SHOW_ACTIONS_H_
#define ACTIONS_VERTICALS_PRODUCTIVITY_SHOW_ACTIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/builder/quality/actions/builder/action.h"
#include "actions/builder/quality/actions/builder/utils/provider_utils.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "nlp/semantic_parsing/proto/datetime.pb.h"
#include "quality/orvun/api/proto/client_query.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {

// The package of the notes app that keeps the lists.
inline constexpr char kNotesAppPackage[] = "com.zarnex.android.notara";

class ShowAlarmAction : public Action {
 public:
  static constexpr int32_t kProviderArgumentId = 1;

  ShowAlarmAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                  const orvun::ActionV2* previous_action);

  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

 private:
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};
};

class ShowListAction : public Action {
 public:
  static constexpr int32_t kListNameArgumentId = 1;
  static constexpr int32_t kListArgumentId = 2;
  static constexpr int32_t kProviderArgumentId = 3;

  // Copies the account's display e-mail from `params` (empty without params).
  ShowListAction(const orvun::ActionConverterParams* params, const Interpretation* interpretation,
                 const orvun::ActionV2* previous_action);

  // Always true; applies a planning SHOW parse once.
  bool FinalizeAction(std::string* debug) override;
  // Copies execute, expecting spoken response, follow-on and cancel.
  void AddFollowOnInteractionInfo(orvun::InteractionInfo* interaction_info) override;
  std::vector<orvun::UserIntent> GetUserIntents() override;
  orvun::ActionPrompts GetPrompts() override;
  std::vector<orvun::Argument> GetArguments() override;
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // The item arguments placed between the list name and the list; empty unless a
  // caller fills them.
  std::vector<orvun::Argument>* mutable_item_arguments() { return &item_arguments_; }
  const orvun::StringArgument& list_name() const { return list_name_; }
  bool expecting_spoken_response() const { return expecting_spoken_response_; }
  bool updated() const { return updated_; }

 private:
  void Initialize();
  void ApplyPlanning(const nlp_semantic_parsing::models::planning::Planning& planning);

  orvun::StringArgument list_name_;
  orvun::ListArgument list_;
  std::vector<orvun::Argument> item_arguments_;
  std::string account_;
  bool initialized_ = false;
  bool updated_ = false;
  bool expecting_spoken_response_ = false;
  // The app chooser under this action's own argument id and prompted feature (the media
  // helper's provider argument id is fixed at 100).
  utils::ProviderHelper provider_{kProviderArgumentId};
};

// The execution info that opens the notes app's search for a list: `action`, the
// search filter text and the account as intent extras.
orvun::ExecutionInfo FillSearchListExecutionInfo(const std::string& action,
                                                 const std::string& search_filter,
                                                 const std::string& account);

class ShowReminderAction : public Action {
 public:
  ShowReminderAction(const orvun::ActionConverterParams* params,
                     const Interpretation* interpretation, const orvun::ActionV2* previous_action);

  // Null without a planning parse, and for a first anchor with neither time nor
  // location that is not "next".
  std::unique_ptr<orvun::ActionV2> GetActionV2Impl(std::string* debug) override;

  // Which of the two answers the last GetActionV2Impl built: the canned reminder list, or
  // a client search of the reminders.
  bool built_reminder_list() const { return built_reminder_list_; }
  bool built_search_query() const { return built_search_query_; }

 private:
  bool built_reminder_list_ = false;
  bool built_search_query_ = false;
};

// The client's reminder search for a planning parse: its subject, and from the first
// anchor its place or its time window; at most 20 reminders per read.
orvun::ClientQuery BuildReminderSearchQuery(
    const nlp_semantic_parsing::models::planning::Planning& planning);
// The window of a range: from begin (unset fields 0) to end (23:59:59 without an hour).
void FillReminderSearchRangeFromRange(const nlp_semantic_parsing::datetime::Range& range,
                                      orvun::ReminderSearchParam* param);
// The window of one point: its date, and its minute (the minute + 1 is not carried into
// the hour, as the client expects) or, without an hour, the whole day.
void FillReminderSearchRangeFromDateTime(const nlp_semantic_parsing::datetime::AbsoluteDateTime& point,
                                         orvun::ReminderSearchParam* param);

}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_VERTICALS_PRODUCTIVITY_SHOW_ACTIONS_H_
