// Recurrence utilities of the action builder: turn the recurrence that the semantic parser
// attaches to a planning anchor (every Monday, on the 15th of each month, every year on
// 29 February) into the task recurrence of an action's RecurrenceArgument, and compute the
// first date on which such a recurrence fires.
//
// Date arithmetic is done on calendar days (abseil's CivilDay) without time zones.
// Weekdays are numbered Monday 1 to Sunday 7 (modulo 7: 7 and 0 are Sunday), months
// January 1 to December 12.
//
// Errors are appended to the caller's error string when one is given (null keeps them
// silent; the results are the same). Free functions without state; the only shared state
// is the rate limit of the occurrence-count warning. Any thread.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_RECURRENCE_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_RECURRENCE_UTILS_H_

#include <cstdint>
#include <string>

#include "absl/time/civil_time.h"
#include "actions/builder/base/time.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "nlp/semantic_parsing/proto/model_recurrence.pb.h"
#include "quality/orvun/api/proto/action_date_time.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"
#include "telmark/tasks/recurrence.pb.h"

namespace quality {
namespace actions {
namespace utils {

// Fills the argument's recurrence from the anchor's date recurrence (with `time`, when
// given, as the daily time of day) or else its time recurrence; nothing without either.
void FillRecurrenceFromAnchor(const nlp_semantic_parsing::models::planning::Anchor& anchor,
                              const base::Time::Breakdown& now, const orvun::ActionTime* time,
                              orvun::RecurrenceArgument* argument, std::string* error);

// False only for an unknown frequency (no start date is computed then).
bool ConvertPlanningRecurrenceToTelmarkRecurrence(
    const nlp_semantic_parsing::models::Recurrence& in, const base::Time::Breakdown& now,
    telmark::tasks::Recurrence* out, std::string* error);

// The first date after now on which `recurrence` fires (year, month and day of `start`).
void FillStartDateFromRecurrence(const telmark::tasks::Recurrence& recurrence,
                                 base::Time::Breakdown now, telmark::tasks::DateTime* start);

bool GetStartDateFromRecurrenceArgument(const orvun::RecurrenceArgument& argument,
                                        orvun::DateArgument* date);

// Gives an incomplete weekly, monthly or yearly pattern a default from tomorrow. True when
// a weekly or monthly pattern was completed.
bool CompletePatternFromTomorrow(const base::Time::Breakdown& now,
                                 nlp_semantic_parsing::models::Recurrence* recurrence);

// The three searches are bounded; when their bound finds no day they answer the day
// after `from`.
//
// The n-th (clamped to 1 to 4) `weekday` of from's month or the next, strictly after from.
absl::CivilDay GetNthWeekdayInMonth(int weekday, absl::CivilDay from, int n);
// The next `month`/`day` strictly after from that exists unchanged, within 8 years.
absl::CivilDay GetNextDayInMonth(int32_t month, int32_t day, absl::CivilDay from);
// `day` of from's month when still ahead and existing, else of the first of the next 4
// months that has it.
absl::CivilDay GetNextMonthDay(absl::CivilDay from, int32_t day);
// The earliest day strictly after from on one of the pattern's weekdays; from itself for a
// pattern without weekdays.
absl::CivilDay GetNextWeekdayInPattern(const telmark::tasks::Recurrence::WeeklyPattern& pattern,
                                       absl::CivilDay from);

void ConvertMonthlyPattern(const nlp_semantic_parsing::models::Recurrence::MonthlyPattern& in,
                           telmark::tasks::Recurrence::MonthlyPattern* out, std::string* error);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_RECURRENCE_UTILS_H_
