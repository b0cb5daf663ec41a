#include "actions/builder/quality/actions/builder/utils/recurrence_utils.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "actions/builder/quality/actions/builder/utils/time_utils.h"
#include "base/logging.h"

// The schemas mark the millisecond bounds and the last-day and last-week flags deprecated;
// the conversion still carries them over for older clients.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Recurrence = ::nlp_semantic_parsing::models::Recurrence;
using TelmarkRecurrence = ::telmark::tasks::Recurrence;

constexpr char kConvertSignature[] =
    "bool quality::actions::utils::ConvertPlanningRecurrenceToTelmarkRecurrence(const "
    "nlp_semantic_parsing::models::Recurrence &, const base::Time::Breakdown &, "
    "telmark::tasks::Recurrence *, string *)";
constexpr char kWeekdaySignature[] =
    "bool quality::actions::utils::(anonymous namespace)::ConvertToTelmarkRecurrenceWeekday(const "
    "Recurrence::Weekday &, telmark::tasks::Recurrence::Weekday *, string *)";
constexpr char kMonthSignature[] =
    "bool quality::actions::utils::(anonymous namespace)::ConvertToTelmarkRecurrenceMonth(const "
    "Recurrence::Month &, telmark::tasks::Recurrence::Month *, string *)";

constexpr int kMaxOccurrences = 1000;

void AppendError(const char* signature, absl::string_view message, std::string* error) {
  if (error == nullptr) return;
  absl::StrAppend(error, signature, ": ", message, "\n\n");
}

// Monday 1 ... Sunday 7 of a calendar day.
int WeekdayNumber(absl::CivilDay day) {
  return static_cast<int>(absl::GetWeekday(day)) + 1;  // abseil counts Monday as 0
}

// The civil day of the fields when it exists without rolling into another month or day.
bool ExistingDay(int64_t year, int64_t month, int64_t day, absl::CivilDay* out) {
  const absl::CivilDay civil(year, month, day);
  if (civil.year() != year || civil.month() != month || civil.day() != day) return false;
  *out = civil;
  return true;
}

// The next day strictly after `from` on `weekday` (modulo 7), 1 to 7 days ahead.
absl::CivilDay NextWeekdayAfter(absl::CivilDay from, int weekday) {
  const int ahead = ((weekday - WeekdayNumber(from)) % 7 + 7) % 7;
  return from + (ahead == 0 ? 7 : ahead);
}

absl::CivilDay Today(const base::Time::Breakdown& now) {
  return absl::CivilDay(now.year, now.month, now.day);
}

bool ConvertToTelmarkRecurrenceWeekday(const Recurrence::Weekday& in,
                                       TelmarkRecurrence::Weekday* out, std::string* error) {
  if (in < 1 || in > 7 || !TelmarkRecurrence::Weekday_IsValid(in)) {
    AppendError(kWeekdaySignature,
                absl::StrCat("Unsupported Recurrence Weekday in anchor: ",
                             Recurrence::Weekday_Name(in)),
                error);
    return false;
  }
  *out = static_cast<TelmarkRecurrence::Weekday>(in);
  return true;
}

bool ConvertToTelmarkRecurrenceMonth(const Recurrence::Month& in, TelmarkRecurrence::Month* out,
                                     std::string* error) {
  if (in < 1 || in > 12 || !TelmarkRecurrence::Month_IsValid(in)) {
    AppendError(kMonthSignature,
                absl::StrCat("Unsupported Recurrence Month in anchor: ", Recurrence::Month_Name(in)),
                error);
    return false;
  }
  *out = static_cast<TelmarkRecurrence::Month>(in);
  return true;
}

bool IsMonthDay(int32_t day) { return day >= 1 && day <= 31; }
bool IsWeekNumber(int32_t number) { return number >= 1 && number <= 4; }

bool IsCompleteMonthlyPattern(const Recurrence::MonthlyPattern& pattern) {
  const bool first_day_valid = pattern.month_day_size() > 0 && IsMonthDay(pattern.month_day(0));
  if (first_day_valid && !pattern.has_week_day()) return true;
  return pattern.has_week_day() && IsWeekNumber(pattern.week_day_number()) &&
         (pattern.month_day_size() == 0 || first_day_valid);
}

// Whether a yearly pattern with at least one month keeps its (completed) inner pattern.
bool CompleteYearlyPattern(absl::CivilDay tomorrow, Recurrence::YearlyPattern* pattern) {
  if (!pattern->has_monthly_pattern()) {
    pattern->mutable_monthly_pattern()->add_month_day(1);
    return true;
  }
  Recurrence::MonthlyPattern* monthly = pattern->mutable_monthly_pattern();
  if (monthly->month_day_size() > 0) {
    const int32_t month = pattern->year_month(0);
    const int32_t day = monthly->month_day(0);
    absl::CivilDay unused;
    return ExistingDay(tomorrow.year(), month, day, &unused) || (month == 2 && day == 29);
  }
  if (!monthly->has_week_day()) {
    monthly->add_month_day(1);
    return true;
  }
  return IsWeekNumber(monthly->week_day_number());
}

}  // namespace

void FillRecurrenceFromAnchor(const nlp_semantic_parsing::models::planning::Anchor& anchor,
                              const base::Time::Breakdown& now, const orvun::ActionTime* time,
                              orvun::RecurrenceArgument* argument, std::string* error) {
  const Recurrence* source = nullptr;
  if (anchor.date().has_date_recurrence()) {
    source = &anchor.date().date_recurrence();
    if (time != nullptr) {
      auto* time_of_day =
          argument->mutable_recurrence()->mutable_daily_pattern()->mutable_time_of_day();
      time_of_day->set_hour(time->hour());
      time_of_day->set_minute(time->minute());
      time_of_day->set_second(time->second());
    }
  } else if (anchor.time().has_time_recurrence()) {
    source = &anchor.time().time_recurrence();
  } else {
    return;
  }
  ConvertPlanningRecurrenceToTelmarkRecurrence(*source, now, argument->mutable_recurrence(),
                                               error);
}

bool ConvertPlanningRecurrenceToTelmarkRecurrence(const Recurrence& in,
                                                  const base::Time::Breakdown& now,
                                                  TelmarkRecurrence* out, std::string* error) {
  // The time utilities always append; a null error string keeps their lines here.
  std::string discarded;
  std::string* parse_error = error != nullptr ? error : &discarded;

  Recurrence copy = in;
  CompletePatternFromTomorrow(now, &copy);
  out->set_every(copy.frequency_modifier_case() == Recurrence::kEvery ? copy.every() : 1);

  if (copy.has_recurrence_start()) {
    auto* start = out->mutable_recurrence_start();
    if (copy.recurrence_start().has_start_millis()) {
      start->set_start_millis(copy.recurrence_start().start_millis());
    }
    if (copy.recurrence_start().has_start_date_time()) {
      const auto& annotation = copy.recurrence_start().start_date_time();
      orvun::DateArgument date;
      orvun::TimeOfDayArgument time;
      FillDateFromAnnotation(annotation, &date, parse_error);
      FillTimeFromAnnotation(annotation, &time, parse_error);
      auto* date_time = start->mutable_start_date_time();
      date_time->set_year(date.date().year());
      date_time->set_month(date.date().month());
      date_time->set_day(date.date().day());
      const orvun::ActionTime& local = time.value().local_time();
      date_time->mutable_time()->set_hour(local.hour());
      date_time->mutable_time()->set_minute(local.minute());
      date_time->mutable_time()->set_second(local.second());
    }
  }

  if (copy.has_recurrence_end()) {
    auto* end = out->mutable_recurrence_end();
    if (copy.recurrence_end().has_end_millis()) {
      end->set_end_millis(copy.recurrence_end().end_millis());
    }
    if (copy.recurrence_end().has_num_occurrences()) {
      if (copy.recurrence_end().num_occurrences() <= kMaxOccurrences) {
        end->set_num_occurrences(copy.recurrence_end().num_occurrences());
      } else {
        LOG_EVERY_N_SEC(WARNING, 60)
            << "Recurrence number of occurrences has a hard limit of 1000: "
            << copy.ShortDebugString();
      }
    }
  }

  if (!copy.has_frequency()) {
    AppendError(kConvertSignature,
                absl::StrCat("Recurrence no frequency specified.", copy.ShortDebugString()),
                error);
  } else {
    if (copy.has_daily_pattern()) {
      auto* daily = out->mutable_daily_pattern();
      if (copy.daily_pattern().has_time_of_day()) {
        orvun::TimeOfDayArgument time;
        FillTimeFromAnnotation(copy.daily_pattern().time_of_day(), &time, parse_error);
        const orvun::ActionTime& local = time.value().local_time();
        daily->mutable_time_of_day()->set_hour(local.hour());
        daily->mutable_time_of_day()->set_minute(local.minute());
        daily->mutable_time_of_day()->set_second(local.second());
      }
    }
    switch (copy.frequency()) {
      case Recurrence::DAILY:
        out->set_frequency(TelmarkRecurrence::DAILY);
        break;
      case Recurrence::WEEKLY:
        out->set_frequency(TelmarkRecurrence::WEEKLY);
        if (copy.has_weekly_pattern()) {
          auto* weekly = out->mutable_weekly_pattern();
          for (int value : copy.weekly_pattern().week_day()) {
            TelmarkRecurrence::Weekday weekday;
            if (ConvertToTelmarkRecurrenceWeekday(static_cast<Recurrence::Weekday>(value),
                                                  &weekday, error)) {
              weekly->add_week_day(weekday);
            }
          }
        }
        break;
      case Recurrence::MONTHLY:
        out->set_frequency(TelmarkRecurrence::MONTHLY);
        if (copy.has_monthly_pattern()) {
          ConvertMonthlyPattern(copy.monthly_pattern(), out->mutable_monthly_pattern(), error);
        }
        break;
      case Recurrence::YEARLY:
        out->set_frequency(TelmarkRecurrence::YEARLY);
        if (copy.has_yearly_pattern()) {
          auto* yearly = out->mutable_yearly_pattern();
          if (copy.yearly_pattern().has_monthly_pattern()) {
            ConvertMonthlyPattern(copy.yearly_pattern().monthly_pattern(),
                                  yearly->mutable_monthly_pattern(), error);
          }
          for (int value : copy.yearly_pattern().year_month()) {
            TelmarkRecurrence::Month month;
            if (ConvertToTelmarkRecurrenceMonth(static_cast<Recurrence::Month>(value), &month,
                                                error)) {
              yearly->add_year_month(month);
            }
          }
        }
        break;
      default:
        AppendError(kConvertSignature,
                    absl::StrCat("Invalid frequency for recurrence: ",
                                 static_cast<int>(copy.frequency())),
                    error);
        return false;
    }
  }

  if (!out->has_recurrence_start()) {
    FillStartDateFromRecurrence(*out, now,
                                out->mutable_recurrence_start()->mutable_start_date_time());
  }
  return true;
}

void FillStartDateFromRecurrence(const TelmarkRecurrence& recurrence, base::Time::Breakdown now,
                                 telmark::tasks::DateTime* start) {
  const absl::CivilDay today = Today(now);
  absl::CivilDay base = today;
  if (recurrence.has_daily_pattern() && recurrence.daily_pattern().has_time_of_day()) {
    const auto& time_of_day = recurrence.daily_pattern().time_of_day();
    const int64_t now_seconds = int64_t{now.hour} * 3600 + int64_t{now.minute} * 60 + now.second;
    const int64_t fire_seconds = int64_t{time_of_day.hour()} * 3600 +
                                 int64_t{time_of_day.minute()} * 60 + time_of_day.second();
    // Today's occurrence is still to come.
    if (now_seconds < fire_seconds) base = today - 1;
  }
  absl::CivilDay first = base + 1;
  switch (recurrence.frequency()) {
    case TelmarkRecurrence::WEEKLY:
      first = GetNextWeekdayInPattern(recurrence.weekly_pattern(), base);
      break;
    case TelmarkRecurrence::MONTHLY: {
      const auto& monthly = recurrence.monthly_pattern();
      first = monthly.month_day_size() > 0
                  ? GetNextMonthDay(base, monthly.month_day(0))
                  : GetNthWeekdayInMonth(monthly.week_day(), base, monthly.week_day_number());
      break;
    }
    case TelmarkRecurrence::YEARLY: {
      const auto& yearly = recurrence.yearly_pattern();
      if (yearly.year_month_size() > 0 && yearly.monthly_pattern().month_day_size() > 0) {
        first = GetNextDayInMonth(yearly.year_month(0), yearly.monthly_pattern().month_day(0),
                                  base);
      }
      break;
    }
    default:
      break;
  }
  start->set_year(static_cast<int32_t>(first.year()));
  start->set_month(first.month());
  start->set_day(first.day());
}

bool GetStartDateFromRecurrenceArgument(const orvun::RecurrenceArgument& argument,
                                        orvun::DateArgument* date) {
  if (!argument.has_recurrence() || !argument.recurrence().has_recurrence_start() ||
      !argument.recurrence().recurrence_start().has_start_date_time()) {
    return false;
  }
  const auto& start = argument.recurrence().recurrence_start().start_date_time();
  for (orvun::ActionDate* out : {date->mutable_date(), date->mutable_value()->mutable_date()}) {
    out->set_year(start.year());
    out->set_month(start.month());
    out->set_day(start.day());
  }
  return true;
}

bool CompletePatternFromTomorrow(const base::Time::Breakdown& now, Recurrence* recurrence) {
  const absl::CivilDay tomorrow = Today(now) + 1;
  switch (recurrence->frequency()) {
    case Recurrence::WEEKLY:
      if (recurrence->weekly_pattern().week_day_size() > 0) return false;
      recurrence->mutable_weekly_pattern()->add_week_day(
          static_cast<Recurrence::Weekday>(WeekdayNumber(tomorrow)));
      return true;
    case Recurrence::MONTHLY:
      if (recurrence->has_monthly_pattern() &&
          IsCompleteMonthlyPattern(recurrence->monthly_pattern())) {
        return false;
      }
      recurrence->mutable_monthly_pattern()->Clear();
      recurrence->mutable_monthly_pattern()->add_month_day(tomorrow.day());
      return true;
    case Recurrence::YEARLY: {
      if (recurrence->has_yearly_pattern() && recurrence->yearly_pattern().year_month_size() > 0 &&
          CompleteYearlyPattern(tomorrow, recurrence->mutable_yearly_pattern())) {
        return false;
      }
      Recurrence::YearlyPattern* yearly = recurrence->mutable_yearly_pattern();
      yearly->Clear();
      yearly->add_year_month(static_cast<Recurrence::Month>(tomorrow.month()));
      yearly->mutable_monthly_pattern()->add_month_day(tomorrow.day());
      return false;
    }
    default:
      return false;
  }
}

absl::CivilDay GetNthWeekdayInMonth(int weekday, absl::CivilDay from, int n) {
  n = std::min(std::max(n, 1), 4);
  const absl::CivilMonth from_month(from);
  for (absl::CivilMonth month = from_month; month <= from_month + 1; ++month) {
    const absl::CivilDay first_of_month(month);
    // The occurrence strictly before the 1st plus a week: the first on or after the 1st.
    const absl::CivilDay first = NextWeekdayAfter(first_of_month - 1, weekday);
    const absl::CivilDay nth = first + 7 * (n - 1);
    if (nth > from) return nth;
  }
  return from + 1;
}

absl::CivilDay GetNextDayInMonth(int32_t month, int32_t day, absl::CivilDay from) {
  absl::CivilDay found;
  if (ExistingDay(from.year(), month, day, &found) && found > from) return found;
  for (int64_t year = from.year() + 1; year <= from.year() + 8; ++year) {
    if (ExistingDay(year, month, day, &found)) return found;
  }
  return from + 1;
}

absl::CivilDay GetNextMonthDay(absl::CivilDay from, int32_t day) {
  const absl::CivilMonth from_month(from);
  absl::CivilDay found;
  if (from.day() < day && ExistingDay(from.year(), from.month(), day, &found)) return found;
  for (int ahead = 1; ahead <= 4; ++ahead) {
    const absl::CivilMonth month = from_month + ahead;
    if (ExistingDay(month.year(), month.month(), day, &found)) return found;
  }
  return from + 1;
}

absl::CivilDay GetNextWeekdayInPattern(const TelmarkRecurrence::WeeklyPattern& pattern,
                                       absl::CivilDay from) {
  if (pattern.week_day_size() == 0) return from;
  absl::CivilDay earliest = from + 8;
  for (int weekday : pattern.week_day()) {
    earliest = std::min(earliest, NextWeekdayAfter(from, weekday));
  }
  return earliest;
}

void ConvertMonthlyPattern(const Recurrence::MonthlyPattern& in,
                           TelmarkRecurrence::MonthlyPattern* out, std::string* error) {
  for (int32_t day : in.month_day()) out->add_month_day(day);
  if (in.has_last_day()) out->set_last_day(in.last_day());
  if (in.has_week_day_number()) out->set_week_day_number(in.week_day_number());
  if (in.has_last_week()) out->set_last_week(in.last_week());
  if (in.has_week_day()) {
    TelmarkRecurrence::Weekday weekday;
    if (ConvertToTelmarkRecurrenceWeekday(in.week_day(), &weekday, error)) {
      out->set_week_day(weekday);
    }
  }
}

}  // namespace utils
}  // namespace actions
}  // namespace quality

#pragma GCC diagnostic pop
