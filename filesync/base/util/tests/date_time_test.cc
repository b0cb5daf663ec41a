/*
 * Checks DateTime and FormatUtcSeconds against fixed instants: parsing, formatting, rejection of
 * malformed texts, and the limits of 64-bit seconds. The parsing tests also read the platform's
 * captured log, because a rejected text must leave exactly one error record and an accepted one
 * none. That log is shared state, so it is cleared before each fixture test and again before each
 * malformed text. Both tables run in loops that name the current case in a failure.
 */
#include "filesync/base/util/date_time.h"

#include <android/log_testing.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace util {
namespace {

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }

  // Joins the text of all captured records, so one comparison with the empty string shows that
  // nothing was logged.
  static std::string LoggedText() {
    std::string all;
    for (const auto& record : platform_testing::LogRecords()) all += record.text;
    return all;
  }
};

// The formatted text may differ from the input: the zone is applied, and the fraction comes out
// with three or six digits.
struct ValidCase {
  const char* text;
  int64_t seconds;
  int32_t microseconds;
  const char* formatted;
};

TEST_F(DateTimeTest, ParsesAndFormatsValidTexts) {
  // An offset is subtracted to reach UTC: +01:30 takes 5400 seconds from 1493901296 and gives
  // 1493895896, while -02:15 adds 8100. Before the epoch the microseconds still count forward, so
  // half a second before it is -1 and 500000. The cases around 2147483648, 4294967296 and
  // -2147483649 lie at or past the ends of 32-bit ranges, where a narrower type would wrap.
  const ValidCase kCases[] = {
      {"2017-05-04T12:34:56Z", 1493901296, 0, "2017-05-04T12:34:56.000Z"},
      {"2017-05-04T12:34:56.5+01:30", 1493895896, 500000, "2017-05-04T11:04:56.500Z"},
      {"2017-05-04T12:34:56.789Z", 1493901296, 789000, "2017-05-04T12:34:56.789Z"},
      {"2017-05-04T12:34:56.123Z", 1493901296, 123000, "2017-05-04T12:34:56.123Z"},
      {"2017-05-04T12:34:56.123456Z", 1493901296, 123456, "2017-05-04T12:34:56.123456Z"},
      {"2017-05-04T12:34:56.000001Z", 1493901296, 1, "2017-05-04T12:34:56.000001Z"},
      {"2017-05-04T12:34:56-02:15", 1493901296 + 8100, 0, "2017-05-04T14:49:56.000Z"},
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00.000Z"},
      // The instant one second before the epoch is a real instant, not a failure.
      {"1969-12-31T23:59:59Z", -1, 0, "1969-12-31T23:59:59.000Z"},
      {"1969-12-31T23:59:59.5Z", -1, 500000, "1969-12-31T23:59:59.500Z"},
      {"1900-02-28T00:00:00Z", -2203977600, 0, "1900-02-28T00:00:00.000Z"},
      {"2000-02-29T23:59:59Z", 951868799, 0, "2000-02-29T23:59:59.000Z"},
      {"2038-01-19T03:14:07Z", 2147483647, 0, "2038-01-19T03:14:07.000Z"},
      {"2038-01-19T03:14:08.25Z", 2147483648, 250000, "2038-01-19T03:14:08.250Z"},
      {"2106-02-07T06:28:16Z", 4294967296, 0, "2106-02-07T06:28:16.000Z"},
      {"1901-12-13T20:45:51Z", -2147483649, 0, "1901-12-13T20:45:51.000Z"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, "9999-12-31T23:59:59.000Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00.000Z"},
      // Normalised like timegm: the 31st of April is the 1st of May.
      {"2017-04-31T00:00:00Z", 1493596800, 0, "2017-05-01T00:00:00.000Z"},
  };
  for (const ValidCase& c : kCases) {
    SCOPED_TRACE(c.text);
    const DateTime parsed{std::string(c.text)};
    EXPECT_TRUE(parsed.is_valid());
    EXPECT_EQ(parsed.seconds(), c.seconds);
    EXPECT_EQ(parsed.microseconds(), c.microseconds);
    EXPECT_EQ(parsed.ToString(), c.formatted);
  }
  // Checked once for the whole table, since nothing clears the log inside the loop.
  EXPECT_EQ(LoggedText(), "");
}

TEST_F(DateTimeTest, RejectsMalformedTextsWithOneLogLine) {
  // The cases with a sign or a space inside a field matter because scanf-style number parsing
  // would accept "+5", " 4" or "-1" there. Day 32 is refused although the 31st of April is
  // accepted above: a day may run past its month but not past 31.
  const char* const kCases[] = {
      "",
      "2017-05-04",
      "2017-05-04T12:34:56",           // no zone
      "2017-05-04T12:34:56z",          // lower-case zone
      "2017-05-04T12:34:56Zx",         // text after the zone
      "2017-05-04T12:34:56.Z",         // '.' without digits
      "2017-05-04T12:34:56.1234567Z",  // seven fraction digits
      "2017-05-04T12:34:56+1:30",      // zone of four characters
      "2017-05-04T12:34:56+01:300",
      "2017-05-04T12:34:56+24:00",
      "2017-05-04T12:34:56+10:60",
      "2017-05-04T12:34:56+-1:30",  // a sign inside the zone hours
      "2017-05-04T12:34:56+01:-3",
      "2017-05-04T12:34:56+ 1:30",
      "2017-+5-04T12:34:56Z",  // a sign inside the month
      "2017-05- 4T12:34:56Z",
      "2017-05-04T-1:34:56Z",
      "17-05-04T12:34:56Z",  // two-digit year
      "2017-13-04T12:34:56Z",
      "2017-00-04T12:34:56Z",
      "2017-05-32T12:34:56Z",
      "2017-05-04T24:00:00Z",
      "2017-05-04 12:34:56Z",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    // Without this the records of earlier texts would add up and the count of one below would fail
    // from the second case on.
    platform_testing::ClearLogRecords();
    // The braces are needed: with parentheses this line would declare a function taking a
    // parameter named text.
    const DateTime parsed{std::string(text)};
    EXPECT_FALSE(parsed.is_valid());
    EXPECT_EQ(parsed.seconds(), -1);
    EXPECT_EQ(parsed.microseconds(), 0);
    const auto records = platform_testing::LogRecords();
    // Must be an ASSERT, because the lines below index the first record. A failure ends the test,
    // so later texts are not tried.
    ASSERT_EQ(records.size(), 1u);
    // "<source base name>:<line> <message>", at ERROR.
    EXPECT_EQ(records[0].text.rfind("date_time:", 0), 0u) << records[0].text;
    // The record's start and end are compared separately, which leaves the source line number
    // between them free to change. The min keeps the start of substr in range when the record is
    // shorter than the expected ending; the size difference would otherwise wrap.
    const std::string message = std::string(" Invalid date [") + text + "]\n";
    EXPECT_EQ(records[0].text.substr(records[0].text.size() -
                                     std::min(records[0].text.size(), message.size())),
              message);
    EXPECT_EQ(records[0].priority, 6);  // ANDROID_LOG_ERROR
  }
}

TEST_F(DateTimeTest, FormatsFromTimeval) {
  struct timeval tv = {1493901296, 123456};
  EXPECT_EQ(DateTime(tv).ToString(), "2017-05-04T12:34:56.123456Z");
  // 123000 is a whole number of milliseconds, so the fraction shrinks from six digits to three.
  tv.tv_usec = 123000;
  EXPECT_EQ(DateTime(tv).ToString(), "2017-05-04T12:34:56.123Z");
}

TEST_F(DateTimeTest, FormatsExtremeInstantsWithoutOverflow) {
  // At either int64 limit, moving the seconds further outward by even one overflows. The years
  // also show that %04d is a minimum width: longer years are not cut, and a negative year keeps
  // its sign.
  const struct {
    int64_t seconds;
    int32_t microseconds;
    const char* formatted;
  } kCases[] = {
      {std::numeric_limits<int64_t>::max(), 0, "292277026596-12-04T15:30:07.000Z"},
      {std::numeric_limits<int64_t>::min(), 0, "-292277022657-01-27T08:29:52.000Z"},
      {253402300800, 0, "10000-01-01T00:00:00.000Z"},  // the first second of year 10000
      // Either side of the end of a 32-bit time_t: the seconds are never held in one.
      {2147483647, 999999, "2038-01-19T03:14:07.999999Z"},
      {2147483648, 250000, "2038-01-19T03:14:08.250Z"},
      {-2147483649, 0, "1901-12-13T20:45:51.000Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.formatted);
    const DateTime time(c.seconds, c.microseconds);
    EXPECT_TRUE(time.is_valid());
    EXPECT_EQ(time.seconds(), c.seconds);
    EXPECT_EQ(time.microseconds(), c.microseconds);
    EXPECT_EQ(time.ToString(), c.formatted);
  }
}

TEST_F(DateTimeTest, DefaultIsNow) {
  // Between two readings of the system clock, however long this thread was held up.
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  const DateTime now;
  gettimeofday(&after, nullptr);
  EXPECT_TRUE(now.is_valid());
  // Both bounds allow equality, since all three readings can fall within the same second.
  EXPECT_GE(now.seconds(), before.tv_sec);
  EXPECT_LE(now.seconds(), after.tv_sec);
}

}  // namespace
}  // namespace util

namespace util {
namespace {

TEST(FormatUtcSecondsTest, FormatsWholeSeconds) {
  EXPECT_EQ(FormatUtcSeconds(1500000000), "2017-07-14T02:40:00Z");
  EXPECT_EQ(FormatUtcSeconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUtcSeconds(-1), "1969-12-31T23:59:59Z");
  // Needs division that rounds down: -86401 is day -2 plus 86399 seconds, the last second of 30
  // December. Rounding toward zero would give day -1 and a remainder of -1.
  EXPECT_EQ(FormatUtcSeconds(-86401), "1969-12-30T23:59:59Z");
}

}  // namespace
}  // namespace util
