/*
 * Tests the reading of dates, times and durations from annotations and anchors, and the local-time
 * arithmetic built on them. Parsing tests are tables of text protos whose results are compared as
 * debug strings, so a field that is unset differs from one set to 0. Arithmetic tests run once per
 * time zone through a fixture that changes the process zone, with absl's civil time as the
 * reference. Log checks clear the records first and then count the matching ones. Some warnings
 * are written only on each 20th call, so those tests make 20 calls in a row.
 */
#include "actions/builder/quality/actions/builder/utils/time_utils.h"

#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <string>

#include <android/log_testing.h>

#include "absl/time/civil_time.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::google::protobuf::TextFormat;
using ::nlp_semantic_parsing::DateTimeAnnotation;

// Adds one per matching record however often the text occurs in it. The count covers everything
// since the last clear, so two warnings of the same test need texts that tell them apart.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

Anchor ParseAnchor(const std::string& text) {
  Anchor anchor;
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. After
  // a parse error the test goes on with what was read, but is marked as failed.
  EXPECT_TRUE(TextFormat::ParseFromString(text, &anchor)) << text;
  return anchor;
}

// Doesn't check the values, so tests can also build dates that don't exist, such as 31 April, to
// see how they are normalised.
orvun::ActionDate Date(int year, int month, int day) {
  orvun::ActionDate date;
  date.set_year(year);
  date.set_month(month);
  date.set_day(day);
  return date;
}

// Sets the three fields even when they are 0. Debug strings of the result therefore contain
// "second: 0", as the expected texts do.
orvun::ActionTime Time(int hour, int minute, int second) {
  orvun::ActionTime time;
  time.set_hour(hour);
  time.set_minute(minute);
  time.set_second(second);
  return time;
}

// Sets the process zone for one test and restores the previous one. Tests of this binary
// never run in parallel within the process.
class ZoneTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // environment changes.
    if (had_old_) old_ = old;
    setenv("TZ", GetParam(), 1);
    tzset();
    // Has to come after setenv, since absl takes the local zone from TZ. Read earlier, zone_ would
    // be the machine's zone and not the one under test.
    zone_ = absl::LocalTimeZone();
  }
  // A TZ that was unset is removed again and not set to an empty string, which the C library would
  // read differently. The final tzset makes the C library take up the restored value.
  void TearDown() override {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Turns wall time in the zone under test into an instant. Fields out of range are normalised by
  // absl, and a wall time skipped by a clock change gives the moment of the change.
  absl::Time Local(int year, int month, int day, int hour, int minute, int second) const {
    return absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, second), zone_);
  }
  // absl's view of the same zone that the C library uses after tzset. Expected values are computed
  // with it.
  absl::TimeZone zone_;

 private:
  // Tells an unset TZ apart from one that was set to an empty string; old_ alone is empty in both
  // cases.
  bool had_old_ = false;
  std::string old_;
};

// A row with result false may still expect a partly filled value, so value and result are checked
// separately.
struct TimeAnnotationCase {
  const char* text;
  bool result;
  const char* expected_value;  // the TimeOfDay's text form
  const char* expected_error;
};

TEST(FillTimeFromAnnotationTest, Table) {
  // Two or three parts are accepted and written from left to right until one is bad, so "7:60"
  // fails but leaves hour 7. Empty parts are skipped: ":15" sets only the minute, and "::" sets
  // nothing and fails without a message. 4294967303 is 2^32 + 7, which would pass as hour 7 if it
  // were cut to 32 bits.
  const TimeAnnotationCase kCases[] = {
      {"7:30", true, "local_time { hour: 7 minute: 30 }", ""},
      {"7", false, "", "Invalid time value: 7\n"},
      {"24:00", false, "", "Invalid hour value: 24\n"},
      {":15", true, "local_time { minute: 15 }", ""},
      {"7:30:15", true, "local_time { hour: 7 minute: 30 second: 15 }", ""},
      {"7:60", false, "local_time { hour: 7 }", "Invalid minute value: 60\n"},
      {"7:30:60", false, "local_time { hour: 7 minute: 30 }", "Invalid second value: 60\n"},
      {"4294967303:00", false, "", "Invalid hour value: 4294967303\n"},
      {"-1:00", false, "", "Invalid hour value: -1\n"},
      {"a:00", false, "", "Invalid hour value: a\n"},
      {"1:2:3:4", false, "", "Invalid time value: 1:2:3:4\n"},
      {"::", false, "", ""},
      {"", false, "", ""},
  };
  for (const TimeAnnotationCase& c : kCases) {
    SCOPED_TRACE(c.text);
    DateTimeAnnotation annotation;
    annotation.add_start_time(c.text);
    orvun::TimeOfDayArgument argument;
    // New for each row, so text from an earlier row can't get into the exact comparison.
    std::string error;
    EXPECT_EQ(FillTimeFromAnnotation(annotation, &argument, &error), c.result);
    orvun::TimeOfDayArgument::TimeOfDay expected;
    ASSERT_TRUE(TextFormat::ParseFromString(c.expected_value, &expected));
    EXPECT_EQ(argument.value().ShortDebugString(), expected.ShortDebugString());
    EXPECT_EQ(error, c.expected_error);
  }
  orvun::TimeOfDayArgument argument;
  std::string error;
  EXPECT_FALSE(FillTimeFromAnnotation(DateTimeAnnotation(), &argument, &error));
}

// As with times, expected_date may hold fields even when the result is false.
struct DateAnnotationCase {
  const char* text;
  bool result;
  const char* expected_date;
  const char* expected_error;
};

TEST(FillDateFromAnnotationTest, Table) {
  // A date needs exactly three parts, of which empty ones are skipped. Each number is checked by
  // itself and not against the month's length, so 2017/02/31 passes. A bad month keeps the year
  // already written, and a bad day keeps year and month. An empty text reports an error here,
  // while for times it fails silently.
  const DateAnnotationCase kCases[] = {
      {"/12/25", true, "month: 12 day: 25", ""},
      {"2017/13/01", false, "year: 2017", "Invalid month value: 13\n"},
      {"2017/02/31", true, "year: 2017 month: 2 day: 31", ""},
      {"2017/02", false, "", "Invalid date value: 2017/02\n"},
      {"-1/1/1", false, "", "Invalid year value: -1\n"},
      {"2017/0/1", false, "year: 2017", "Invalid month value: 0\n"},
      {"2017/1/-3", false, "year: 2017 month: 1", "Invalid day value: -3\n"},
      {"2017/1/4294967303", false, "year: 2017 month: 1", "Invalid day value: 4294967303\n"},
      {"//", false, "", ""},
      {"", false, "", "Invalid date value: \n"},
  };
  for (const DateAnnotationCase& c : kCases) {
    SCOPED_TRACE(c.text);
    DateTimeAnnotation annotation;
    annotation.add_start_date(c.text);
    orvun::DateArgument argument;
    std::string error;
    EXPECT_EQ(FillDateFromAnnotation(annotation, &argument, &error), c.result);
    orvun::ActionDate expected;
    ASSERT_TRUE(TextFormat::ParseFromString(c.expected_date, &expected));
    EXPECT_EQ(argument.date().ShortDebugString(), expected.ShortDebugString());
    // Both copies of the date agree.
    EXPECT_EQ(argument.value().date().ShortDebugString(), expected.ShortDebugString());
    EXPECT_EQ(error, c.expected_error);
  }
}

// Tries the places where an anchor can hold a time: a parsed range, an annotation and a parsed
// point. The one error string is passed to each extraction and is still empty at the end, so even
// the refused ones report no text.
TEST(ExtractTimeFromAnchorTest, SymbolicForms) {
  std::string error;
  // A parse range with night becomes evening at 18:00 with the evening label.
  orvun::TimeOfDayArgument from_parse;
  EXPECT_TRUE(ExtractTimeFromAnchor(
      ParseAnchor("time { time { range { symbolic_value: SYMBOLIC_NIGHT } } }"), false,
      &from_parse, &error));
  EXPECT_EQ(from_parse.value().symbolic_time(), orvun::EVENING);
  EXPECT_EQ(from_parse.value().local_time().ShortDebugString(), "hour: 18 minute: 0 second: 0");
  EXPECT_EQ(from_parse.value().label_l10n().id(),
            orvun::LocalizableMessage::REMINDER_EVENING_LABEL);

  // An annotation with night stays night, which cannot be resolved.
  platform_testing::ClearLogRecords();
  orvun::TimeOfDayArgument night;
  EXPECT_TRUE(ExtractTimeFromAnchor(
      ParseAnchor("time { time_annotation { time_type: NIGHT } }"), false, &night, &error));
  EXPECT_EQ(night.value().symbolic_time(), orvun::NIGHT);
  orvun::TimeOfDayArgument::TimeOfDay resolved;
  ResolveSymbolicTime(orvun::NIGHT, &resolved);
  // A symbolic time without a fixed hour leaves both the hour and the label unset, so a caller has
  // to check for the hour before using it.
  EXPECT_FALSE(resolved.local_time().has_hour());
  EXPECT_FALSE(resolved.has_label_l10n());
  // Logged on every 20th call: any 20 calls in a row write the line once, whatever ran
  // before.
  platform_testing::ClearLogRecords();
  for (int i = 0; i < 20; ++i) ResolveSymbolicTime(orvun::NIGHT, &resolved);
  EXPECT_EQ(LinesContaining("Unable to resolve symbolic time: NIGHT"), 1);

  // Rejected symbolic time: false and an empty argument.
  orvun::TimeOfDayArgument rejected;
  // Set beforehand so that the size check below shows a real clearing: refusing the time also
  // wipes fields that the call didn't write.
  rejected.set_date_argument_id(4);
  EXPECT_FALSE(ExtractTimeFromAnchor(
      ParseAnchor("time { time_annotation { time_type: MORNING start_time: '7:00' } }"), true,
      &rejected, &error));
  EXPECT_EQ(rejected.ByteSizeLong(), 0u);

  // Without a time the argument is untouched.
  orvun::TimeOfDayArgument untouched;
  untouched.mutable_value()->set_label("keep");
  EXPECT_FALSE(ExtractTimeFromAnchor(ParseAnchor("date { }"), false, &untouched, &error));
  EXPECT_EQ(untouched.value().label(), "keep");

  // A parse point gives its clock time; unset minute and second read as 0.
  orvun::TimeOfDayArgument point;
  EXPECT_TRUE(ExtractTimeFromAnchor(ParseAnchor("time { time { point { hour: 9 } } }"), false,
                                    &point, &error));
  EXPECT_EQ(point.value().local_time().ShortDebugString(), "hour: 9 minute: 0 second: 0");
  EXPECT_TRUE(error.empty());
}

// MORNING, AFTERNOON and EVENING replace the clock time and add a label. TIME_UNSPECIFIED removes
// the clock time but still gets the all-day label. WEEKEND gets no label and keeps whatever hour
// was there.
TEST(ResolveSymbolicTimeTest, Table) {
  struct Case {
    orvun::SymbolicTime symbolic;
    const char* expected;
  } const kCases[] = {
      {orvun::MORNING,
       "local_time { hour: 8 minute: 0 second: 0 } symbolic_time: MORNING"
       " label_l10n { id: REMINDER_MORNING_LABEL }"},
      {orvun::AFTERNOON,
       "local_time { hour: 13 minute: 0 second: 0 } symbolic_time: AFTERNOON"
       " label_l10n { id: REMINDER_AFTERNOON_LABEL }"},
      {orvun::EVENING,
       "local_time { hour: 18 minute: 0 second: 0 } symbolic_time: EVENING"
       " label_l10n { id: REMINDER_EVENING_LABEL }"},
      {orvun::TIME_UNSPECIFIED,
       "symbolic_time: TIME_UNSPECIFIED label_l10n { id: REMINDER_ALL_DAY_LABEL }"},
      {orvun::WEEKEND, "local_time { minute: 0 second: 0 } symbolic_time: WEEKEND"},
  };
  for (const auto& c : kCases) {
    orvun::TimeOfDayArgument::TimeOfDay value;
    // A preset hour shows what happens to old content: 3 becomes 8 for MORNING, disappears for
    // TIME_UNSPECIFIED and stays 3 for WEEKEND.
    value.mutable_local_time()->set_hour(3);
    ResolveSymbolicTime(c.symbolic, &value);
    orvun::TimeOfDayArgument::TimeOfDay expected;
    ASSERT_TRUE(TextFormat::ParseFromString(c.expected, &expected));
    // The table leaves the hour out for this row, because it comes from the preset above and not
    // from the function.
    if (c.symbolic == orvun::WEEKEND) expected.mutable_local_time()->set_hour(3);
    EXPECT_EQ(value.ShortDebugString(), expected.ShortDebugString());
  }
}

// The date part of the anchor is one source, and the parse under the time is another. Fields are
// copied as far as they are known, so a May date without a year stays without one.
TEST(ExtractDateFromAnchorTest, SourcesAndInference) {
  std::string error;
  orvun::DateArgument argument;
  EXPECT_TRUE(ExtractDateFromAnchor(
      ParseAnchor("date { date { point { year: 2020 month: MARCH day: 4 } } }"), &argument,
      &error));
  EXPECT_EQ(argument.date().ShortDebugString(), "year: 2020 month: 3 day: 4");
  // A fully inferred date is not taken.
  orvun::DateArgument inferred;
  EXPECT_FALSE(ExtractDateFromAnchor(
      ParseAnchor("date { date { point { day: 4 properties { inferred_date_value: YEAR_MONTH_DAY }"
                  " } } }"),
      &inferred, &error));
  // The time's parse is the source without a date.
  orvun::DateArgument from_time;
  EXPECT_TRUE(ExtractDateFromAnchor(
      ParseAnchor("time { time { range { begin { month: MAY day: 2 } } } }"), &from_time, &error));
  EXPECT_EQ(from_time.value().date().ShortDebugString(), "month: 5 day: 2");
  orvun::DateArgument none;
  EXPECT_FALSE(ExtractDateFromAnchor(ParseAnchor("time { }"), &none, &error));
  EXPECT_FALSE(ExtractDateFromAnchor(ParseAnchor("date { raw_text: 'x' }"), &none, &error));
  // A value that the function wouldn't produce by accident, so the check after the call shows that
  // a failure leaves the output alone.
  int date_type = -1;
  EXPECT_FALSE(GetDateTypeFromAnchor(ParseAnchor("date { }"), &date_type));
  EXPECT_EQ(date_type, -1);
}

// Long units are fixed numbers of days: a month is 30, a quarter 90, a half year 182.5 and a year
// 365. Two quarters are therefore shorter than a half year. Units below a millisecond have the
// factor -1, so a quantity of 2 gives -2, and NIGHT has the factor 0.
TEST(DurationTest, UnitFactorsAgainstTranscription) {
  // Milliseconds per unit, transcribed separately from the table of units.
  const struct {
    const char* unit;
    double factor;
  } kFactors[] = {
      {"NO_UNIT", -1},           {"NANOSECOND", -1},       {"MICROSECOND", -1},
      {"MILLISECOND", 1},        {"SECOND", 1e3},          {"MINUTE", 6e4},
      {"HOUR", 3.6e6},           {"DAY", 8.64e7},          {"WEEK", 6.048e8},
      {"TEN_DAY", 8.64e8},       {"HALF_MONTH", 1.296e9},  {"MONTH", 2.592e9},
      {"QUARTER", 7.776e9},      {"HALF_YEAR", 1.5768e10}, {"YEAR", 3.1536e10},
      {"DECADE", 3.1536e11},     {"CENTURY", 3.1536e12},   {"MILLENNIUM", 3.1536e13},
      {"NIGHT", 0},
  };
  for (const auto& f : kFactors) {
    SCOPED_TRACE(f.unit);
    nlp_semantic_parsing::datetime::Duration duration;
    ASSERT_TRUE(TextFormat::ParseFromString(
        std::string("quantity { number: 2 unit: ") + f.unit + " }", &duration));
    EXPECT_EQ(DurationToMilliseconds(duration), static_cast<int64_t>(2 * f.factor));
  }
}

// Fractions are cut towards zero, so 1.9 gives 1 and -1.9 gives -1. Values too large for 64 bits
// stop at the limits, and NaN gives 0. Both need handling before the conversion, because C++
// leaves the cast of such a double to an integer undefined.
TEST(DurationTest, ConversionEdges) {
  const struct {
    double number;
    const char* unit;
    int64_t expected;
  } kCases[] = {
      {5, "MINUTE", 300000},
      {3, "NANOSECOND", -3},
      {1.9, "MILLISECOND", 1},
      {-1.9, "MILLISECOND", -1},
      {1e300, "YEAR", std::numeric_limits<int64_t>::max()},
      {-1e300, "YEAR", std::numeric_limits<int64_t>::min()},
      {std::nan(""), "SECOND", 0},
      {INFINITY, "NIGHT", 0},  // infinity times 0 is NaN
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    nlp_semantic_parsing::datetime::Duration duration;
    ASSERT_TRUE(TextFormat::ParseFromString(std::string("quantity { unit: ") + c.unit + " }",
                                            &duration));
    // Set directly, so that NaN and infinity reach the function without a detour through text.
    duration.mutable_quantity()->set_number(c.number);
    EXPECT_EQ(DurationToMilliseconds(duration), c.expected);
  }
  orvun::TimeDurationArgument argument;
  // The extraction from an anchor follows the same limits: 1e30 milliseconds becomes the largest
  // int64_t, and NaN becomes 0 but still counts as a duration that was found.
  Anchor anchor = ParseAnchor("time { duration { quantity { unit: MILLISECOND } } }");
  anchor.mutable_time()->mutable_duration()->mutable_quantity()->set_number(1e30);
  EXPECT_TRUE(ExtractDurationFromAnchor(anchor, &argument));
  EXPECT_EQ(argument.time_ms(), std::numeric_limits<int64_t>::max());
  anchor.mutable_time()->mutable_duration()->mutable_quantity()->set_number(std::nan(""));
  EXPECT_TRUE(ExtractDurationFromAnchor(anchor, &argument));
  EXPECT_EQ(argument.time_ms(), 0);
  // Five seconds are not taken by this function, although DurationToMilliseconds can convert them.
  // A false result here doesn't mean that the anchor has no duration.
  EXPECT_FALSE(ExtractDurationFromAnchor(
      ParseAnchor("time { duration { quantity { number: 5 unit: SECOND } } }"), &argument));
  EXPECT_FALSE(ExtractDurationFromAnchor(ParseAnchor("time { duration { } }"), &argument));
  EXPECT_TRUE(HasPositiveDuration(ParseAnchor("time { duration { quantity { number: 1 } } }")));
  EXPECT_FALSE(HasPositiveDuration(ParseAnchor("time { duration { quantity { number: 0 } } }")));
}

// The year decides first, then the month, then the day, so 1 March 2017 is later than 31 December
// 2016. The result is exactly -1, 0 or 1. The extreme values rule out comparing by subtraction,
// since INT32_MIN - INT32_MAX overflows.
TEST(CompareDatesTest, Table) {
  EXPECT_EQ(CompareDates(Date(2017, 3, 1), Date(2016, 12, 31)), 1);
  EXPECT_EQ(CompareDates(Date(2016, 12, 31), Date(2017, 3, 1)), -1);
  EXPECT_EQ(CompareDates(Date(2017, 3, 1), Date(2017, 3, 1)), 0);
  EXPECT_EQ(CompareDates(Date(2017, 3, 2), Date(2017, 3, 1)), 1);
  EXPECT_EQ(CompareDates(Date(INT32_MIN, 1, 1), Date(INT32_MAX, 1, 1)), -1);
  EXPECT_EQ(CompareDates(Date(2017, INT32_MAX, 1), Date(2017, INT32_MIN, 1)), 1);
}

// Unusable parameters lead to a default and a warning and not to a failure: a time of 0 falls back
// to the clock, and an unknown zone falls back to UTC. GetCurrentHour is stricter and returns
// false for null parameters or an empty zone.
TEST(ParamsTest, CurrentTimeAndZoneFallbacks) {
  orvun::ActionConverterParams params;
  params.current_time_ms = 1500000000123;
  EXPECT_EQ(GetCurrentTime(&params), absl::FromUnixMillis(1500000000123));
  // The warnings are written on every 20th occurrence: any 20 in a row give one line,
  // whatever ran before.
  platform_testing::ClearLogRecords();
  params.current_time_ms = 0;
  for (int i = 0; i < 20; ++i) GetCurrentTime(&params);
  EXPECT_EQ(LinesContaining("Current time given by ActionConverterParams, \"0\" is not a valid "
                            "current time, defaulting to base::Now()"),
            1);
  // Null parameters are reported as -1, which keeps this line apart from the one for 0 above,
  // though the records aren't cleared in between.
  for (int i = 0; i < 20; ++i) GetCurrentTime(nullptr);
  EXPECT_EQ(LinesContaining("\"-1\" is not a valid current time"), 1);

  params.time_zone = "America/Los_Angeles";
  EXPECT_EQ(GetTimeZone(&params).name(), "America/Los_Angeles");
  params.time_zone = "Not/AZone";
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GetTimeZone(&params), absl::UTCTimeZone());
  EXPECT_EQ(LinesContaining("Time zone, \"Not/AZone\" is not a valid time zone, defaulting to UTC"),
            1);
  // This name selects the zone of the process and isn't looked up in the zone database.
  params.time_zone = "localtime";
  EXPECT_EQ(GetTimeZone(&params), absl::LocalTimeZone());

  int hour = -1;
  params.time_zone.clear();
  EXPECT_FALSE(GetCurrentHour(&params, &hour));
  EXPECT_FALSE(GetCurrentHour(nullptr, &hour));
  EXPECT_EQ(hour, -1);
}

// 28 March 2021 is the day on which Berlin moves its clocks forward, so offset and is_dst at noon
// differ there from the day before. Day 87 of the year is 31 + 28 + 28, and Sunday is 7, not 0.
TEST_P(ZoneTest, BreakdownRoundTripAndNormalisation) {
  const absl::Time t = Local(2021, 3, 28, 12, 34, 56) + absl::Milliseconds(789);
  const base::Time::Breakdown b = ToLocalTm(t);
  EXPECT_EQ(b.year, 2021);
  EXPECT_EQ(b.month, 3);
  EXPECT_EQ(b.day, 28);
  EXPECT_EQ(b.hour, 12);
  EXPECT_EQ(b.minute, 34);
  EXPECT_EQ(b.second, 56);
  EXPECT_EQ(b.weekday, 7);  // a Sunday
  EXPECT_EQ(b.yearday, 87);
  EXPECT_EQ(b.offset, zone_.At(t).offset);
  EXPECT_EQ(b.is_dst, zone_.At(t).is_dst);
  absl::Time back;
  ASSERT_TRUE(FromLocalBreakdown(b, &back));
  // The 789 milliseconds are lost on the way back, because composing works in whole seconds.
  EXPECT_EQ(back, absl::FromUnixSeconds(absl::ToUnixSeconds(t)));

  base::Time::Breakdown day32;
  day32.year = 2021;
  day32.month = 1;
  day32.day = 32;
  ASSERT_TRUE(FromLocalBreakdown(day32, &back));
  // Day 32 of January runs over into 1 February. The time fields were never set and read as
  // midnight.
  EXPECT_EQ(back, Local(2021, 2, 1, 0, 0, 0));

  // The last second before the epoch in this zone is a real time, not a failure.
  const base::Time::Breakdown before_epoch = ToLocalTm(absl::FromUnixSeconds(-1));
  // mktime reports an error as -1, which is also the correct answer for this instant, so its
  // return value alone can't decide.
  ASSERT_TRUE(FromLocalBreakdown(before_epoch, &back));
  EXPECT_EQ(back, absl::FromUnixSeconds(-1));

  // A year mktime cannot represent fails instead of answering 1969.
  base::Time::Breakdown huge = day32;
  // Widened before the shift, since 1 << 40 doesn't fit in an int.
  huge.year = int64_t{1} << 40;
  // A known value, so the last check shows that a failed call doesn't write to its output.
  back = absl::UnixEpoch();
  EXPECT_FALSE(FromLocalBreakdown(huge, &back));
  EXPECT_EQ(back, absl::UnixEpoch());
}

// Instants past the end of a 32-bit time_t (2038-01-19T03:14:07Z), as the phone's C library
// has, break down and compose like any other: the summer-time change of 2040 included.
TEST_P(ZoneTest, BreakdownAfter2038) {
  // The first instant lies around the end of a signed 32-bit count, and the third is 2^32 seconds
  // when the zone is UTC, where an unsigned count would start again at 0. 12 March 2040 is the day
  // after Los Angeles changes to summer time.
  for (const absl::Time t : {Local(2038, 1, 19, 12, 0, 0), Local(2040, 3, 12, 8, 30, 15),
                             Local(2106, 2, 7, 6, 28, 16), Local(9999, 12, 31, 23, 59, 59)}) {
    SCOPED_TRACE(absl::FormatTime(t, zone_));
    const base::Time::Breakdown b = ToLocalTm(t);
    const absl::CivilSecond expected = zone_.At(t).cs;
    EXPECT_EQ(b.year, expected.year());
    EXPECT_EQ(b.month, expected.month());
    EXPECT_EQ(b.day, expected.day());
    EXPECT_EQ(b.hour, expected.hour());
    EXPECT_EQ(b.minute, expected.minute());
    EXPECT_EQ(b.second, expected.second());
    EXPECT_EQ(b.offset, zone_.At(t).offset);
    absl::Time back;
    ASSERT_TRUE(FromLocalBreakdown(b, &back));
    EXPECT_EQ(back, t);
  }
  // A day added across the end of a 32-bit time_t.
  orvun::ActionDate out_date;
  orvun::ActionTime out_time;
  // 172800000 milliseconds still fit in an int, so the product is computed without overflow. The
  // start on 18 January lies before the limit of 2038 and the result on the 20th lies beyond it.
  ASSERT_TRUE(AddMillisecondsToDateTime(Date(2038, 1, 18), Time(12, 0, 0), 2 * 86400000,
                                        &out_date, &out_time));
  EXPECT_EQ(out_date.ShortDebugString(), "year: 2038 month: 1 day: 20");
  EXPECT_EQ(out_time.ShortDebugString(), "hour: 12 minute: 0 second: 0");
}

// Follows the order in which a duration is found: a bare time means its next occurrence, a date
// fixes the day, and through the anchor a positive duration comes first. Times are read in the
// process zone, because the zone in the parameters only has to be non-empty.
TEST_P(ZoneTest, DurationFromTimeAndDate) {
  orvun::ActionConverterParams params;
  params.time_zone = "UTC";  // only tested for emptiness
  // The extra half second must not show in the results: the expected values below count from
  // 10:00:00 exactly.
  params.current_time_ms = absl::ToUnixMillis(Local(2020, 2, 29, 10, 0, 0)) + 500;
  int64_t ms = 0;
  // 09:00 has passed: tomorrow at 09:00.
  const orvun::ActionTime nine = Time(9, 0, 0);
  ASSERT_TRUE(CalculateDurationMsFromTimeAndDate(&nine, nullptr, &params, &ms));
  // The step to tomorrow is a fixed 86400 seconds. At 10:00, a time of 9:00 is 86400 - 3600 =
  // 82800 seconds away, which gives 82800000 milliseconds.
  EXPECT_EQ(ms, (absl::ToUnixSeconds(Local(2020, 2, 29, 9, 0, 0)) + 86400 -
                 absl::ToUnixSeconds(Local(2020, 2, 29, 10, 0, 0))) *
                    1000);
  // A date in the past: negative.
  const orvun::ActionDate past = Date(2019, 2, 28);
  // With an explicit date a passed time isn't moved to tomorrow, so the result may be negative and
  // callers have to expect that.
  ASSERT_TRUE(CalculateDurationMsFromTimeAndDate(&nine, &past, &params, &ms));
  EXPECT_EQ(ms, (absl::ToUnixSeconds(Local(2019, 2, 28, 9, 0, 0)) -
                 absl::ToUnixSeconds(Local(2020, 2, 29, 10, 0, 0))) *
                    1000);
  EXPECT_LT(ms, 0);
  // A date without a year is this year's.
  orvun::ActionDate christmas;
  christmas.set_month(12);
  christmas.set_day(25);
  // A null time stands for midnight at the start of the given date.
  ASSERT_TRUE(CalculateDurationMsFromTimeAndDate(nullptr, &christmas, &params, &ms));
  EXPECT_EQ(ms, (absl::ToUnixSeconds(Local(2020, 12, 25, 0, 0, 0)) -
                 absl::ToUnixSeconds(Local(2020, 2, 29, 10, 0, 0))) *
                    1000);
  EXPECT_FALSE(CalculateDurationMsFromTimeAndDate(nullptr, nullptr, &params, &ms));
  EXPECT_FALSE(CalculateDurationMsFromTimeAndDate(&nine, nullptr, nullptr, &ms));

  // Through the anchor: a positive duration wins, then the time and date.
  std::string error;
  ASSERT_TRUE(CalculateDurationMsFromAnchor(
      ParseAnchor("time { duration { quantity { number: 2 unit: MINUTE } } }"), &params, &ms,
      &error));
  EXPECT_EQ(ms, 120000);
  ASSERT_TRUE(CalculateDurationMsFromAnchor(
      ParseAnchor("time { time_annotation { start_time: '11:30' } }"), &params, &ms, &error));
  EXPECT_EQ(ms, 90 * 60 * 1000);
  params.time_zone.clear();
  // The same anchor succeeded just before; the empty zone alone makes it fail.
  EXPECT_FALSE(CalculateDurationMsFromAnchor(
      ParseAnchor("time { time_annotation { start_time: '11:30' } }"), &params, &ms, &error));

  int hour = 0;
  params.time_zone = "x";
  ASSERT_TRUE(GetCurrentHour(&params, &hour));
  // The zone "x" doesn't exist, yet the hour is right, because only the process zone is used for
  // it.
  EXPECT_EQ(hour, 10);

  orvun::TimeDurationArgument duration;
  duration.set_time_ms(90 * 60 * 1000);
  orvun::TimeOfDayArgument time_of_day;
  ASSERT_TRUE(ConvertTimeDurationToTimeOfDay(&params, duration, &time_of_day));
  EXPECT_EQ(time_of_day.value().local_time().ShortDebugString(), "hour: 11 minute: 30 second: 0");
}

// The days on which one of the zones under test changes its offset (Berlin, Los Angeles,
// Lord Howe's half hour); on each, a duration within the day follows the wall clock.
TEST_P(ZoneTest, DurationsOnShiftDays) {
  const absl::CivilDay kShiftDays[] = {
      absl::CivilDay(2021, 3, 14), absl::CivilDay(2021, 3, 28), absl::CivilDay(2021, 4, 4),
      absl::CivilDay(2021, 10, 3), absl::CivilDay(2021, 10, 31), absl::CivilDay(2021, 11, 7)};
  for (const absl::CivilDay day : kShiftDays) {
    SCOPED_TRACE(day);
    orvun::ActionConverterParams params;
    params.time_zone = "UTC";
    // 0:30 is before these zones change their clocks and 23:00 is after, so the duration spans the
    // change. It is normally 22.5 hours, but 21.5 in Berlin on 28 March and 23.5 there on 31
    // October.
    const absl::Time now = Local(day.year(), day.month(), day.day(), 0, 30, 0);
    params.current_time_ms = absl::ToUnixMillis(now);
    const orvun::ActionTime late = Time(23, 0, 0);
    int64_t ms = 0;
    ASSERT_TRUE(CalculateDurationMsFromTimeAndDate(&late, nullptr, &params, &ms));
    EXPECT_EQ(ms, (Local(day.year(), day.month(), day.day(), 23, 0, 0) - now) /
                      absl::Milliseconds(1));
    // Noon plus a day is the next civil day, whatever the shift.
    orvun::ActionDate out;
    AddDaysToDate(Date(day.year(), day.month(), day.day()), 1, &out);
    const absl::CivilDay next = day + 1;
    EXPECT_EQ(out.ShortDebugString(),
              Date(next.year(), next.month(), next.day()).ShortDebugString());
  }
}

// Checks when a symbolic time that has passed gets a new point later in the day. A false result
// must leave the time and the debug text as they were.
TEST_P(ZoneTest, ResetSymbolicTimePoint) {
  const struct {
    orvun::SymbolicTime symbolic;
    int now_hour, now_minute;
    int value_hour;
    bool result;
    const char* expected_time;
    const char* message;
  } kCases[] = {
      {orvun::MORNING, 10, 50, 8, true, "hour: 11 minute: 30 second: 0",
       "Reset time point for morning.\n"},
      {orvun::MORNING, 11, 5, 8, false, "", ""},
      {orvun::MORNING, 8, 0, 12, false, "", ""},
      {orvun::AFTERNOON, 13, 0, 13, true, "hour: 15 minute: 30 second: 0",
       "Reset time point for afternoon.\n"},
      // A point on the full hour moves to its :30; one past :30 to the next hour.
      {orvun::AFTERNOON, 14, 0, 13, true, "hour: 16 minute: 30 second: 0",
       "Reset time point for afternoon.\n"},
      {orvun::AFTERNOON, 13, 20, 13, true, "hour: 16 minute: 0 second: 0",
       "Reset time point for afternoon.\n"},
      {orvun::EVENING, 18, 0, 18, true, "hour: 21 minute: 30 second: 0",
       "Reset time point for evening.\n"},
      {orvun::NIGHT, 18, 0, 0, false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.symbolic << " " << c.now_hour << ":" << c.now_minute);
    const absl::Time now = Local(2021, 6, 15, c.now_hour, c.now_minute, 0);
    orvun::TimeOfDayArgument argument;
    // Fills in minute, second and label as the real callers would see them. The hour is then
    // replaced by the row's own, so this order matters.
    ResolveSymbolicTime(c.symbolic, argument.mutable_value());
    argument.mutable_value()->mutable_local_time()->set_hour(c.value_hour);
    // Taken before the call, as the expected text for rows in which nothing may change.
    const std::string before = argument.value().local_time().ShortDebugString();
    std::string debug;
    // The current time goes in twice, as local fields and as an instant. Both must describe the
    // same moment, so both come from now.
    EXPECT_EQ(ResetSymbolicTimePoint(ToLocalTm(now), now, &argument, &debug), c.result);
    EXPECT_EQ(argument.value().local_time().ShortDebugString(),
              c.result ? c.expected_time : before);
    EXPECT_EQ(debug, c.message);
  }
}

// Compares day steps with absl's civil days, which know no clock changes. A step of one day must
// reach the next calendar day even when that day has 23 or 25 hours.
TEST_P(ZoneTest, DayArithmeticAgainstCivilTime) {
  // Every day of 2020 and 2021 (DST changes, 29 February, month ends) plus offsets.
  const int kOffsets[] = {-366, -31, -1, 0, 1, 7, 30, 365, 1461};
  for (absl::CivilDay day(2020, 1, 1); day < absl::CivilDay(2022, 1, 1); ++day) {
    for (int offset : kOffsets) {
      orvun::ActionDate out;
      AddDaysToDate(Date(day.year(), day.month(), day.day()), offset, &out);
      const absl::CivilDay expected = day + offset;
      // ASSERT ends the test at the first wrong date; with 731 days and nine offsets, EXPECT could
      // print thousands of failures.
      ASSERT_EQ(out.ShortDebugString(),
                Date(expected.year(), expected.month(), expected.day()).ShortDebugString())
          << day << " + " << offset;
    }
    // One day ahead in local wall time is 24 hours less the day's shift.
    const absl::CivilDay next = day + 1;
    // In Berlin, noon on 27 March 2021 to noon on the 28th is 23 hours, so 82800000 milliseconds
    // and not 86400000.
    const int64_t expected_ms =
        (Local(next.year(), next.month(), next.day(), 12, 0, 0) -
         Local(day.year(), day.month(), day.day(), 12, 0, 0)) /
        absl::Milliseconds(1);
    ASSERT_EQ(GetDifferenceInMilliseconds(Date(day.year(), day.month(), day.day()), Time(12, 0, 0),
                                          Date(next.year(), next.month(), next.day()),
                                          Time(12, 0, 0)),
              expected_ms);
  }
  // The monthly 31st and 29 February: normalised by the civil day.
  orvun::ActionDate out;
  // An offset of 0 still passes through the normalisation, so a date that doesn't exist comes back
  // as a real one.
  AddDaysToDate(Date(2021, 2, 29), 0, &out);
  EXPECT_EQ(out.ShortDebugString(), "year: 2021 month: 3 day: 1");
  AddDaysToDate(Date(2020, 2, 29), 366, &out);
  EXPECT_EQ(out.ShortDebugString(), "year: 2021 month: 3 day: 1");
  AddDaysToDate(Date(2021, 4, 31), 0, &out);
  EXPECT_EQ(out.ShortDebugString(), "year: 2021 month: 5 day: 1");
}

// Results may cross the end of a day, a month or a year, and 29 February 2020 lies in the first
// step. Where only a time of day is returned, the change of date is lost.
TEST_P(ZoneTest, MillisecondArithmetic) {
  orvun::ActionDate out_date;
  orvun::ActionTime out_time;
  ASSERT_TRUE(AddMillisecondsToDateTime(Date(2020, 2, 28), Time(23, 59, 30), 60000, &out_date,
                                        &out_time));
  EXPECT_EQ(out_date.ShortDebugString(), "year: 2020 month: 2 day: 29");
  EXPECT_EQ(out_time.ShortDebugString(), "hour: 0 minute: 0 second: 30");
  ASSERT_TRUE(AddMillisecondsToDateTime(Date(2021, 12, 31), Time(23, 0, 0), 3600000, &out_date,
                                        &out_time));
  EXPECT_EQ(out_date.ShortDebugString(), "year: 2022 month: 1 day: 1");

  // INT32_MIN milliseconds is about 24.86 days back; negating it in 32 bits would overflow.
  orvun::TimeOfDayArgument argument;
  // Subtracting a negative amount moves forward, here by 24 days 20:31:23.648. From 12:00 that
  // ends at 8:31:23, and only this time of day is returned.
  ASSERT_TRUE(SubtractMillisecondsFromTimeOfDay(Time(12, 0, 0), INT32_MIN, &argument));
  // The subtraction takes a time without a date, so the expected value needs a day to count from,
  // here 27 August 2014. Widening to 64 bits before the minus sign keeps the negation from
  // overflowing.
  const base::Time::Breakdown expected =
      ToLocalTm(Local(2014, 8, 27, 12, 0, 0) + absl::Milliseconds(-int64_t{INT32_MIN}));
  EXPECT_EQ(argument.value().local_time().ShortDebugString(),
            Time(expected.hour, expected.minute, expected.second).ShortDebugString());
  ASSERT_TRUE(SubtractMillisecondsFromTimeOfDay(Time(0, 10, 0), 15 * 60 * 1000, &argument));
  // Ten past midnight less 15 minutes wraps to the previous evening, with nothing in the result to
  // say so.
  EXPECT_EQ(argument.value().local_time().ShortDebugString(), "hour: 23 minute: 55 second: 0");

  orvun::TimeOfDayArgument::TimeOfDay value;
  *value.mutable_local_time() = Time(9, 0, 0);
  EXPECT_TRUE(IsTimeOfDayBeforeNow(value, Local(2021, 7, 1, 9, 0, 1)));
  // The comparison is strict: a time equal to now is not before it. FillMissingDate below treats
  // the same equality as passed.
  EXPECT_FALSE(IsTimeOfDayBeforeNow(value, Local(2021, 7, 1, 9, 0, 0)));
}

// Today is the last day of the year, so moving a passed time to tomorrow has to change day, month
// and year together.
TEST_P(ZoneTest, FillMissingDate) {
  const absl::Time now = Local(2021, 12, 31, 10, 0, 0);
  const orvun::ActionTime passed = Time(10, 0, 0);  // equal counts as passed
  orvun::ActionDate date;
  FillMissingDate(now, &passed, &date);
  EXPECT_EQ(date.ShortDebugString(), "year: 2022 month: 1 day: 1");
  const orvun::ActionTime later = Time(11, 0, 0);
  orvun::ActionDate today;
  FillMissingDate(now, &later, &today);
  EXPECT_EQ(today.ShortDebugString(), "year: 2021 month: 12 day: 31");
  orvun::ActionDate partial;
  partial.set_day(5);
  FillMissingDate(now, &passed, &partial);
  // A date with some field set is only completed from today's year and month. It isn't moved
  // forward, though 5 December has already gone by.
  EXPECT_EQ(partial.ShortDebugString(), "year: 2021 month: 12 day: 5");
  platform_testing::ClearLogRecords();
  FillMissingDate(now, &passed, nullptr);
  // A null date is logged and the call returns, so callers get no result to check.
  EXPECT_EQ(LinesContaining("Found unexpected null date."), 1);
}

// The zones cover changes of one hour at different dates in Europe and America, a change of only
// half an hour on Lord Howe, and UTC as the case without changes.
INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         testing::Values("Europe/Berlin", "America/Los_Angeles",
                                         "Australia/Lord_Howe", "UTC"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "Europe/Berlin" becomes "Europe_Berlin".
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
