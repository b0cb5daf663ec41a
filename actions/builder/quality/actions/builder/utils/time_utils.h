// Time utilities of the action builder: turn the time expressions of a semantic parse
// (the planning model's Anchor with its Time, Date and Duration) into the time-of-day,
// date and duration arguments of an action, and do the calendar arithmetic that the
// productivity actions and the recurrence utilities need.
//
// Zones. All calendar arithmetic here (breaking an instant into fields, composing fields
// into an instant) runs in the process's local zone: abseil's local zone, which follows TZ,
// with 64-bit instants and years whatever the C library's time_t is (on the phone's 32-bit
// ARM it ends in January 2038). The request's own time zone name
// (ActionConverterParams::time_zone) is only returned by GetTimeZone and tested for
// emptiness; it does not steer the arithmetic, even when it differs from the process zone.
// Zone data comes from the system's zoneinfo files.
//
// Threads: free functions without state of their own, called on the request's thread.
// The only shared state is the plain counters of the rate-limited warnings. The local zone
// follows the process's TZ, which callers must not change concurrently.
//
// Errors: functions that take an error string append one line per refused input to it
// (the caller must pass one); missing inputs give false and write nothing.
#ifndef ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_TIME_UTILS_H_
#define ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_TIME_UTILS_H_

#include <cstdint>
#include <string>

#include "absl/time/time.h"
#include "actions/builder/base/time.h"
#include "actions/builder/quality/orvun/ulvane/action_converter_params.h"
#include "nlp/semantic_parsing/models/planning/planning.pb.h"
#include "nlp/semantic_parsing/proto/datetime.pb.h"
#include "nlp/semantic_parsing/proto/datetime_annotation.pb.h"
#include "quality/orvun/api/proto/action_date_time.pb.h"
#include "quality/orvun/api/proto/modular_action.pb.h"

namespace quality {
namespace actions {
namespace utils {

using Anchor = ::nlp_semantic_parsing::models::planning::Anchor;

// The params' current time when it is above 0 ms, else the system clock (with a warning
// on the 1st and every 20th such call).
absl::Time GetCurrentTime(const orvun::ActionConverterParams* params);
// The params' zone ("localtime" is the process zone), else UTC with a warning.
absl::TimeZone GetTimeZone(const orvun::ActionConverterParams* params);

// The local fields of `t`, truncated to whole seconds. A time beyond the years a struct tm
// holds (or an infinite one) gives an all-zero breakdown and an ERROR line.
base::Time::Breakdown ToLocalTm(absl::Time t);
// Composes local fields into an instant, normalising out-of-range fields as mktime does (day
// 32 is the 1st of the next month). A local time that a change of offset repeats or skips
// is read as daylight-saving time where is_dst says so, else with the offset before the
// change. False, with *out untouched, for a year beyond what a struct tm holds.
bool FromLocalBreakdown(const base::Time::Breakdown& breakdown, absl::Time* out);

bool ExtractTimeFromAnchor(const Anchor& anchor, bool reject_symbolic,
                           orvun::TimeOfDayArgument* argument, std::string* error);
bool FillTimeFromAnnotation(const nlp_semantic_parsing::DateTimeAnnotation& annotation,
                            orvun::TimeOfDayArgument* argument, std::string* error);
bool FillDateFromAnnotation(const nlp_semantic_parsing::DateTimeAnnotation& annotation,
                            orvun::DateArgument* argument, std::string* error);
bool ExtractDateFromAnchor(const Anchor& anchor, orvun::DateArgument* argument,
                           std::string* error);
bool ExtractDurationFromAnchor(const Anchor& anchor, orvun::TimeDurationArgument* argument);

// Milliseconds from the params' current time to the anchor's duration or time and date.
bool CalculateDurationMsFromAnchor(const Anchor& anchor,
                                   const orvun::ActionConverterParams* params, int64_t* ms,
                                   std::string* error);
// Milliseconds from the params' raw current time to the given time and date (whole
// seconds). A time without a date that has passed today is taken as tomorrow. Date fields
// that are not set come from today. False without either, without params, or when the
// date-time cannot be composed.
bool CalculateDurationMsFromTimeAndDate(const orvun::ActionTime* time,
                                        const orvun::ActionDate* date,
                                        const orvun::ActionConverterParams* params,
                                        int64_t* ms);
// Now plus the duration as the argument's local time of day. False (argument untouched)
// only when that instant cannot be broken down.
bool ConvertTimeDurationToTimeOfDay(const orvun::ActionConverterParams* params,
                                    const orvun::TimeDurationArgument& duration,
                                    orvun::TimeOfDayArgument* time_of_day);

// The clock time and label of a period (morning 8:00, afternoon 13:00, evening 18:00,
// unspecified: all day without a clock time); night and weekend stay unresolved.
void ResolveSymbolicTime(orvun::SymbolicTime symbolic_time,
                         orvun::TimeOfDayArgument::TimeOfDay* time_of_day);
// Moves a symbolic morning, afternoon or evening to the half hour after the midpoint
// between now and the period's end, when more than an hour of the period is left.
bool ResetSymbolicTimePoint(const base::Time::Breakdown& now_breakdown, absl::Time now,
                            orvun::TimeOfDayArgument* argument, std::string* debug_text);

bool GetDateTypeFromAnchor(const Anchor& anchor, int* date_type);
bool HasPositiveDuration(const Anchor& anchor);
// A double truncated toward zero into int64, saturating at both ends; NaN gives 0.
int64_t SaturatingDoubleToInt64(double value);
// a + b, saturating at both ends of int64.
int64_t SaturatingAdd(int64_t a, int64_t b);
// number × the unit's milliseconds, truncated toward zero and saturated to int64; NaN is 0.
int64_t DurationToMilliseconds(const nlp_semantic_parsing::datetime::Duration& duration);
bool GetCurrentHour(const orvun::ActionConverterParams* params, int* hour);
bool IsTimeOfDayBeforeNow(const orvun::TimeOfDayArgument::TimeOfDay& time_of_day,
                          absl::Time now);
void FillMissingDate(absl::Time now, const orvun::ActionTime* time, orvun::ActionDate* date);
// Date-time plus `ms`; outputs untouched (and false) when it cannot be composed.
bool AddMillisecondsToDateTime(const orvun::ActionDate& date, const orvun::ActionTime& time,
                               int32_t ms, orvun::ActionDate* out_date,
                               orvun::ActionTime* out_time);
bool SubtractMillisecondsFromTimeOfDay(const orvun::ActionTime& time, int32_t ms,
                                       orvun::TimeOfDayArgument* argument);
int64_t GetDifferenceInMilliseconds(const orvun::ActionDate& date1,
                                    const orvun::ActionTime& time1,
                                    const orvun::ActionDate& date2,
                                    const orvun::ActionTime& time2);
int CompareDates(const orvun::ActionDate& a, const orvun::ActionDate& b);
void AddDaysToDate(const orvun::ActionDate& date, int32_t days, orvun::ActionDate* out);

}  // namespace utils
}  // namespace actions
}  // namespace quality

#endif  // ACTIONS_BUILDER_QUALITY_ACTIONS_BUILDER_UTILS_TIME_UTILS_H_
