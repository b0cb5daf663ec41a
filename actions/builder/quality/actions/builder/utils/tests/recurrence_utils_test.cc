/*
 * Exercises the conversion of a parsed recurrence into the task recurrence, and the date searches
 * that supply a start date when the source gives none. Sources are written as text protos, and
 * "now" is passed in as a breakdown, so results don't depend on the day of the run. The converter
 * tests compare start dates, completed patterns and exact error texts. The search tests compare
 * the helpers with a plain day-by-day scan. One test replaces the process-wide log clock and puts
 * it back at its end.
 */
#include "actions/builder/quality/actions/builder/utils/recurrence_utils.h"

#include <cstdint>
#include <string>

#include <android/log_testing.h>

#include "actions/builder/testing/text_proto.h"
#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::google::protobuf::TextFormat;
using Recurrence = ::nlp_semantic_parsing::models::Recurrence;
using TelmarkRecurrence = ::telmark::tasks::Recurrence;

// FrequencyErrors compares the whole error text, and the text starts with this signature. It has
// to match character by character, so a change to the converter's name or parameters must be
// repeated here.
constexpr char kConvert[] =
    "bool quality::actions::utils::ConvertPlanningRecurrenceToTelmarkRecurrence(const "
    "nlp_semantic_parsing::models::Recurrence &, const base::Time::Breakdown &, "
    "telmark::tasks::Recurrence *, string *): ";

// Sets the date, hour and minute only. Noon is the default, so a case that cares about the time of
// day has to pass its own hour, as the "daily at 7" cases do.
base::Time::Breakdown Now(int year, int month, int day, int hour = 12, int minute = 0) {
  base::Time::Breakdown now;
  now.year = year;
  now.month = month;
  now.day = day;
  now.hour = hour;
  now.minute = minute;
  return now;
}

Recurrence Parse(const std::string& text) {
  return actions_testing::ParseTextProto<Recurrence>(text);
}

// Numbers are not padded, so expected dates read "2021-6-16" and not "2021-06-16". A start that
// was never written reads as "0-0-0" and fails the comparison.
std::string StartOf(const TelmarkRecurrence& recurrence) {
  const auto& start = recurrence.recurrence_start().start_date_time();
  return std::to_string(start.year()) + "-" + std::to_string(start.month()) + "-" +
         std::to_string(start.day());
}

// Counts log records, not occurrences: a record that holds the text twice adds one. Records stay
// until they are cleared, so a caller clears them before the calls it wants to count.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// One row of StartDates. The source is a text proto, and expected_start uses the unpadded form
// that StartOf gives.
struct StartCase {
  const char* name;
  const char* source;
  base::Time::Breakdown now;
  const char* expected_start;
};

TEST(ConvertRecurrenceTest, StartDates) {
  // A computed start lies after today, except for a daily time still to come: 7:00 is today at
  // 6:30 but tomorrow at 7:30. Dates that a month lacks are passed over: the 31st after 31 January
  // is 31 March, and 29 February after March 2096 is in 2104, since 2100 is no leap year. Patterns
  // that can't be met, such as 31 April, and the last Friday (-1) fall back to the next day.
  const StartCase kCases[] = {
      {"daily at 7 built at 6:30", "frequency: DAILY daily_pattern { time_of_day { start_time: '7:00' } }",
       Now(2021, 6, 16, 6, 30), "2021-6-16"},
      {"daily at 7 built at 7:30", "frequency: DAILY daily_pattern { time_of_day { start_time: '7:00' } }",
       Now(2021, 6, 16, 7, 30), "2021-6-17"},
      {"daily without time", "frequency: DAILY", Now(2021, 12, 31), "2022-1-1"},
      {"Monday built on a Monday", "frequency: WEEKLY weekly_pattern { week_day: MONDAY }",
       Now(2021, 6, 14), "2021-6-21"},
      {"Tuesday and Friday built on Wednesday",
       "frequency: WEEKLY weekly_pattern { week_day: TUESDAY week_day: FRIDAY }",
       Now(2021, 6, 16), "2021-6-18"},
      {"weekly without days built on Friday", "frequency: WEEKLY", Now(2021, 6, 18), "2021-6-19"},
      {"the 31st built on 31 January", "frequency: MONTHLY monthly_pattern { month_day: 31 }",
       Now(2021, 1, 31), "2021-3-31"},
      {"the last Friday", "frequency: MONTHLY monthly_pattern { week_day: FRIDAY week_day_number: -1 }",
       Now(2021, 6, 16), "2021-6-17"},
      {"the second Friday, passed this month",
       "frequency: MONTHLY monthly_pattern { week_day: FRIDAY week_day_number: 2 }",
       Now(2021, 6, 16), "2021-7-9"},
      {"the first Monday in December",
       "frequency: MONTHLY monthly_pattern { week_day: MONDAY week_day_number: 1 }",
       Now(2021, 12, 7), "2022-1-3"},
      {"29 February in a common year",
       "frequency: YEARLY yearly_pattern { year_month: FEBRUARY monthly_pattern { month_day: 29 } }",
       Now(2021, 6, 16), "2024-2-29"},
      {"29 February across 2100", "frequency: YEARLY yearly_pattern { year_month: FEBRUARY "
       "monthly_pattern { month_day: 29 } }",
       Now(2096, 3, 1), "2104-2-29"},
      {"31 April", "frequency: YEARLY yearly_pattern { year_month: APRIL monthly_pattern { month_day: 31 } }",
       Now(2021, 6, 16), "2021-6-17"},
      {"a huge month day", "frequency: YEARLY yearly_pattern { year_month: APRIL "
       "monthly_pattern { month_day: 2147483647 } }",
       Now(2021, 6, 16), "2021-6-17"},
      {"yearly without a day", "frequency: YEARLY yearly_pattern { year_month: MARCH }",
       Now(2021, 6, 16), "2022-3-1"},
      {"yearly without pattern", "frequency: YEARLY", Now(2021, 12, 31), "2022-1-1"},
  };
  for (const StartCase& c : kCases) {
    // Names the row in a failure message, because the checks below report the same source line for
    // each row.
    SCOPED_TRACE(c.name);
    TelmarkRecurrence out;
    std::string error;
    EXPECT_TRUE(ConvertPlanningRecurrenceToTelmarkRecurrence(Parse(c.source), c.now, &out, &error));
    EXPECT_EQ(StartOf(out), c.expected_start);
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.every(), 1);
    // A computed start carries a date only. Even where the daily pattern says 7:00, the time stays
    // in the pattern and is not copied to the start.
    EXPECT_FALSE(out.recurrence_start().start_date_time().has_time());
  }
}

TEST(ConvertRecurrenceTest, CompletedPatternsReachTheTarget) {
  // A weekly recurrence without days takes the weekday of its computed start: built on Friday 18
  // June 2021, it starts on the 19th, a Saturday, and repeats on Saturdays.
  TelmarkRecurrence weekly;
  ConvertPlanningRecurrenceToTelmarkRecurrence(Parse("frequency: WEEKLY"), Now(2021, 6, 18),
                                               &weekly, nullptr);
  ASSERT_EQ(weekly.weekly_pattern().week_day_size(), 1);
  EXPECT_EQ(weekly.weekly_pattern().week_day(0), TelmarkRecurrence::SATURDAY);

  TelmarkRecurrence monthly;
  ConvertPlanningRecurrenceToTelmarkRecurrence(
      Parse("frequency: MONTHLY monthly_pattern { week_day: FRIDAY week_day_number: -1 }"),
      Now(2021, 6, 16), &monthly, nullptr);
  // The fallback start of 17 June replaces the weekday rule altogether. The exact text shows that
  // neither week_day nor week_day_number is left beside month_day.
  EXPECT_EQ(monthly.monthly_pattern().ShortDebugString(), "month_day: 17");

  TelmarkRecurrence yearly;
  ConvertPlanningRecurrenceToTelmarkRecurrence(
      Parse("frequency: YEARLY yearly_pattern { year_month: APRIL monthly_pattern { month_day: 31 } }"),
      Now(2021, 6, 16), &yearly, nullptr);
  // Month and day are both rewritten from the start date, 17 June. Had APRIL stayed, the pattern
  // and the start would contradict each other.
  EXPECT_EQ(yearly.yearly_pattern().ShortDebugString(),
            "monthly_pattern { month_day: 17 } year_month: JUNE");

  // The source is never changed.
  const Recurrence source = Parse("frequency: WEEKLY");
  TelmarkRecurrence out;
  ConvertPlanningRecurrenceToTelmarkRecurrence(source, Now(2021, 6, 18), &out, nullptr);
  EXPECT_FALSE(source.has_weekly_pattern());
}

// A start given by the source is copied, not computed, and its text is split into numbers:
// '2021/07/04' becomes year 2021, month 7, day 4. An occurrence count of exactly 1000 still
// passes; 1001 is dropped, as the next test shows.
TEST(ConvertRecurrenceTest, EveryStartAndEnd) {
  TelmarkRecurrence out;
  std::string error;
  ASSERT_TRUE(ConvertPlanningRecurrenceToTelmarkRecurrence(
      Parse("frequency: DAILY every: 3"
            " recurrence_start { start_millis: 77 start_date_time { start_date: '2021/07/04'"
            " start_time: '9:15' } }"
            " recurrence_end { end_millis: 99 num_occurrences: 1000 }"),
      Now(2021, 6, 16), &out, &error));
  EXPECT_EQ(out.every(), 3);
  EXPECT_EQ(out.recurrence_start().ShortDebugString(),
            "start_date_time { year: 2021 month: 7 day: 4 time { hour: 9 minute: 15 second: 0 } }"
            " start_millis: 77");
  EXPECT_EQ(out.recurrence_end().ShortDebugString(), "end_millis: 99 num_occurrences: 1000");
  EXPECT_EQ(error, "");

  // num_instances_in_frequency gives every = 1; unparsed start parts are 0; the time
  // utilities' errors reach the error string.
  TelmarkRecurrence instances;
  error.clear();
  ASSERT_TRUE(ConvertPlanningRecurrenceToTelmarkRecurrence(
      Parse("frequency: DAILY num_instances_in_frequency: 4"
            " recurrence_start { start_date_time { start_time: '25:00' } }"),
      Now(2021, 6, 16), &instances, &error));
  EXPECT_EQ(instances.every(), 1);
  // The hour 25 is refused, but the time is still written with zeros and the conversion still
  // returns true. A true result therefore doesn't mean that the start parsed; only the error text
  // tells.
  EXPECT_EQ(instances.recurrence_start().start_date_time().ShortDebugString(),
            "year: 0 month: 0 day: 0 time { hour: 0 minute: 0 second: 0 }");
  EXPECT_EQ(error, "Invalid hour value: 25\n");
}

TEST(ConvertRecurrenceTest, OccurrenceLimitWarnsOncePerMinute) {
  // Static, so that the lambda below can read it without a capture and later steps can move the
  // clock by changing it.
  static int64_t fake_nanos = 0;
  // Far beyond any time an earlier line of this site may have stored.
  fake_nanos = int64_t{1} << 62;
  base_logging::SetLogClockForTesting([] { return fake_nanos; });
  platform_testing::ClearLogRecords();
  const Recurrence source = Parse("frequency: DAILY recurrence_end { num_occurrences: 1001 }");
  // The clock stands still during the three conversions, so they fall in the same minute and
  // together may write one line.
  for (int i = 0; i < 3; ++i) {
    TelmarkRecurrence out;
    ConvertPlanningRecurrenceToTelmarkRecurrence(source, Now(2021, 6, 16), &out, nullptr);
    EXPECT_TRUE(out.has_recurrence_end());
    // Above the limit the count is left out, not cut to 1000. The end message itself is still
    // present, but without a count.
    EXPECT_FALSE(out.recurrence_end().has_num_occurrences());
  }
  const std::string warning = "Recurrence number of occurrences has a hard limit of 1000: ";
  EXPECT_EQ(LinesContaining(warning), 1);
  // One second more than a minute, so the next warning is due again. The start value of about
  // 4.6e18 leaves room for this in an int64_t.
  fake_nanos += int64_t{61} * 1000000000;
  TelmarkRecurrence out;
  ConvertPlanningRecurrenceToTelmarkRecurrence(source, Now(2021, 6, 16), &out, nullptr);
  EXPECT_EQ(LinesContaining(warning), 2);
  // The fake clock would otherwise stay in force for later tests. The checks above are EXPECTs,
  // which don't leave the function, so this line is reached even when one fails.
  base_logging::SetLogClockForTesting(nullptr);
}

// Separates two cases: an unknown frequency fails and leaves the start unset, while a missing one
// reports an error text but still succeeds with the next day as start.
TEST(ConvertRecurrenceTest, FrequencyErrors) {
  TelmarkRecurrence unknown;
  std::string error;
  EXPECT_FALSE(ConvertPlanningRecurrenceToTelmarkRecurrence(Parse("frequency: UNKNOWN"),
                                                            Now(2021, 6, 16), &unknown, &error));
  // The message shows the enum's number, here 4 for UNKNOWN, not its name.
  EXPECT_EQ(error, std::string(kConvert) + "Invalid frequency for recurrence: 4\n\n");
  EXPECT_FALSE(unknown.has_recurrence_start());
  // A null error string changes nothing but the silence.
  TelmarkRecurrence silent;
  EXPECT_FALSE(ConvertPlanningRecurrenceToTelmarkRecurrence(Parse("frequency: UNKNOWN"),
                                                            Now(2021, 6, 16), &silent, nullptr));

  TelmarkRecurrence missing;
  // Still holds the message of the first call, which would spoil the exact comparison below.
  error.clear();
  EXPECT_TRUE(ConvertPlanningRecurrenceToTelmarkRecurrence(Parse("every: 2"), Now(2021, 6, 16),
                                                           &missing, &error));
  EXPECT_EQ(error, std::string(kConvert) + "Recurrence no frequency specified." +
                       Parse("every: 2").ShortDebugString() + "\n\n");
  EXPECT_FALSE(missing.has_frequency());
  EXPECT_EQ(StartOf(missing), "2021-6-17");
}

// The pattern is copied without a range check: the days 40 and -2 and the week number 9 arrive
// unchanged and without an error. Code that reads a converted pattern must cope with such values.
TEST(ConvertMonthlyPatternTest, CopiesFields) {
  Recurrence::MonthlyPattern in;
  ASSERT_TRUE(TextFormat::ParseFromString(
      "month_day: 40 month_day: -2 week_day: SUNDAY week_day_number: 9", &in));
  TelmarkRecurrence::MonthlyPattern out;
  std::string error;
  ConvertMonthlyPattern(in, &out, &error);
  EXPECT_EQ(out.ShortDebugString(), "month_day: 40 month_day: -2 week_day: SUNDAY week_day_number: 9");
  EXPECT_EQ(error, "");
}

// Compares with a scan over 14 months of start days, 29 February 2020 included. The result is
// strictly later than the start day, and n is clamped to 1..4, so -1 acts as 1 and 5 as 4. The
// converter treats -1 differently: StartDates expects the next day there.
TEST(SearchTest, NthWeekdayAgainstBruteForce) {
  for (absl::CivilDay from(2020, 1, 1); from < absl::CivilDay(2021, 3, 1); ++from) {
    for (int weekday = 1; weekday <= 7; ++weekday) {
      for (int n : {-1, 0, 1, 2, 3, 4, 5}) {
        const int clamped = n < 1 ? 1 : (n > 4 ? 4 : n);
        absl::CivilDay expected = from;
        // Needs no end condition: days 1 to 28 hold each weekday four times, so with n clamped to
        // 4 a match turns up in the next month at the latest.
        for (absl::CivilDay d = from + 1;; ++d) {
          // absl numbers Monday as 0, hence the + 1 for 1 = Monday to 7 = Sunday. Days 1 to 7 give
          // 0 in the division and 8 to 14 give 1, so the quotient is the occurrence minus one.
          if (static_cast<int>(absl::GetWeekday(d)) + 1 == weekday &&
              (d.day() - 1) / 7 == clamped - 1) {
            expected = d;
            break;
          }
        }
        ASSERT_EQ(GetNthWeekdayInMonth(weekday, from, n), expected)
            << from << " weekday " << weekday << " n " << n;
      }
    }
  }
  // 0 counts as Sunday like 7.
  EXPECT_EQ(GetNthWeekdayInMonth(0, absl::CivilDay(2021, 6, 1), 1),
            GetNthWeekdayInMonth(7, absl::CivilDay(2021, 6, 1), 1));
}

TEST(SearchTest, NextMonthDayAgainstBruteForce) {
  for (absl::CivilDay from(2020, 1, 1); from < absl::CivilDay(2021, 3, 1); ++from) {
    for (int day = 1; day <= 31; ++day) {
      absl::CivilDay expected = from + 1;
      // 200 days are ample: even the 31st is never missing for more than one month in a row, so
      // the scan finds a match for each day from 1 to 31.
      for (absl::CivilDay d = from + 1; d < from + 200; ++d) {
        if (d.day() == day) {
          expected = d;
          break;
        }
      }
      ASSERT_EQ(GetNextMonthDay(from, day), expected) << from << " day " << day;
    }
  }
}

// Days and months that can't occur give the next day, extreme 32-bit values included. Today
// doesn't count as a match: asked on 16 June 2021 for 16 June, the search answers with 2022.
TEST(SearchTest, BoundsGiveTheNextDay) {
  const absl::CivilDay from(2021, 6, 16);
  EXPECT_EQ(GetNextMonthDay(from, 32), from + 1);
  EXPECT_EQ(GetNextMonthDay(from, INT32_MAX), from + 1);
  EXPECT_EQ(GetNextMonthDay(from, 0), from + 1);
  EXPECT_EQ(GetNextDayInMonth(2, 30, from), from + 1);
  EXPECT_EQ(GetNextDayInMonth(1, INT32_MAX, from), from + 1);
  EXPECT_EQ(GetNextDayInMonth(INT32_MIN, 1, from), from + 1);
  EXPECT_EQ(GetNextDayInMonth(6, 16, from), absl::CivilDay(2022, 6, 16));
  EXPECT_EQ(GetNextDayInMonth(6, 17, from), absl::CivilDay(2021, 6, 17));
  TelmarkRecurrence::WeeklyPattern none;
  // Unlike the other searches, an empty weekly pattern returns the start day itself and not the
  // day after.
  EXPECT_EQ(GetNextWeekdayInPattern(none, from), from);
}

// The recurrence on the date wins over the one on the time. For a daily recurrence the separate
// time is put into the daily pattern before the start is found: 7:00 is still ahead at 6:30, so
// the start is today.
TEST(FillRecurrenceFromAnchorTest, SourcesAndStartDate) {
  nlp_semantic_parsing::models::planning::Anchor anchor;
  ASSERT_TRUE(TextFormat::ParseFromString(
      "date { date_recurrence { frequency: DAILY } }"
      " time { time_recurrence { frequency: WEEKLY } }",
      &anchor));
  orvun::ActionTime time;
  time.set_hour(7);
  time.set_minute(0);
  time.set_second(0);
  orvun::RecurrenceArgument argument;
  FillRecurrenceFromAnchor(anchor, Now(2021, 6, 16, 6, 30), &time, &argument, nullptr);
  EXPECT_EQ(argument.recurrence().frequency(), TelmarkRecurrence::DAILY);
  EXPECT_EQ(argument.recurrence().daily_pattern().ShortDebugString(),
            "time_of_day { hour: 7 minute: 0 second: 0 }");
  EXPECT_EQ(StartOf(argument.recurrence()), "2021-6-16");
  orvun::DateArgument date;
  ASSERT_TRUE(GetStartDateFromRecurrenceArgument(argument, &date));
  EXPECT_EQ(date.date().ShortDebugString(), "year: 2021 month: 6 day: 16");
  EXPECT_EQ(date.value().date().ShortDebugString(), "year: 2021 month: 6 day: 16");

  anchor.mutable_date()->clear_date_recurrence();
  orvun::RecurrenceArgument from_time;
  FillRecurrenceFromAnchor(anchor, Now(2021, 6, 16), &time, &from_time, nullptr);
  EXPECT_EQ(from_time.recurrence().frequency(), TelmarkRecurrence::WEEKLY);
  // The same time is passed in here, but a weekly recurrence gets no daily pattern from it.
  EXPECT_FALSE(from_time.recurrence().has_daily_pattern());

  orvun::RecurrenceArgument nothing;
  FillRecurrenceFromAnchor(nlp_semantic_parsing::models::planning::Anchor(), Now(2021, 6, 16),
                           &time, &nothing, nullptr);
  // With no recurrence in the anchor the argument stays empty, and the lookup of a start date then
  // fails without writing to its output.
  EXPECT_FALSE(nothing.has_recurrence());
  orvun::DateArgument untouched;
  EXPECT_FALSE(GetStartDateFromRecurrenceArgument(nothing, &untouched));
  EXPECT_FALSE(untouched.has_date());
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
