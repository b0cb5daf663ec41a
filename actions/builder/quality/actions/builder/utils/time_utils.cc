/*
 * Turns the dates, times, durations and symbolic times of day in a parsed anchor into action
 * arguments, and does the local calendar arithmetic on them. An anchor holds either an annotation
 * (text fields and type numbers) or a subgrammar parse; the extractors look at the annotation
 * first and fill protobuf arguments, leaving absent parts unset where they can. Later steps take
 * those gaps from the current day or read them as zero. Calendar work passes through ToLocalTm and
 * FromLocalBreakdown, which share one year range and one handling of clock changes. Failure is
 * reported by a false return, with messages for malformed annotation text appended to the caller's
 * error string.
 */
#include "actions/builder/quality/actions/builder/utils/time_utils.h"

#include <time.h>

#include <cmath>
#include <limits>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "base/logging.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::nlp_semantic_parsing::DateTimeAnnotation;
using ::nlp_semantic_parsing::datetime::AbsoluteDateTime;
using ::nlp_semantic_parsing::datetime::DateTime;
using ::nlp_semantic_parsing::datetime::DateTimeProperty;
using TimeOfDay = ::orvun::TimeOfDayArgument::TimeOfDay;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

int64_t SaturatingMultiply(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) {
    // An overflowing product has two non-zero factors, so their signs alone tell which end it
    // passed: differing signs give the minimum, equal signs the maximum.
    return ((a < 0) != (b < 0)) ? kInt64Min : kInt64Max;
  }
  return product;
}

int64_t SaturatingSubtract(int64_t a, int64_t b) {
  int64_t difference;
  // A subtraction overflows upwards only when b is negative and downwards only when b is positive,
  // so the sign of b picks the limit.
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kInt64Max : kInt64Min;
  return difference;
}

// A base-10 int32 in [low, high]; overflow is refused ("4294967303" is not 7).
bool ParseBoundedInt32(absl::string_view text, int32_t low, int32_t high, int32_t* value) {
  int32_t parsed;
  // SimpleAtoi accepts surrounding whitespace but no other trailing text, and fails on an empty
  // string. On any failure *value keeps what it held.
  if (!absl::SimpleAtoi(text, &parsed)) return false;
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

void AppendErrorLine(absl::string_view prefix, absl::string_view text, std::string* error) {
  error->append(prefix.data(), prefix.size());
  error->append(text.data(), text.size());
  error->push_back('\n');
}

// Composes a breakdown of the given local fields, others zero (the library decides DST).
base::Time::Breakdown LocalFields(int64_t year, int32_t month, int32_t day, int32_t hour,
                                  int32_t minute, int32_t second) {
  base::Time::Breakdown breakdown;
  breakdown.year = year;
  breakdown.month = month;
  breakdown.day = day;
  breakdown.hour = hour;
  breakdown.minute = minute;
  breakdown.second = second;
  return breakdown;
}

const char* SymbolicTimeName(orvun::SymbolicTime symbolic_time) {
  // A number with no name in the enum gives an empty string here, which the log then shows as
  // UNKNOWN.
  const std::string& name = orvun::SymbolicTime_Name(symbolic_time);
  return name.empty() ? "UNKNOWN" : name.c_str();
}

// Maps the annotation's time type. Unlike the mapping from the parse below, type 4 stays NIGHT
// instead of being folded into EVENING.
orvun::SymbolicTime SymbolicTimeFromTimeType(int time_type) {
  switch (time_type) {
    case 1:
      return orvun::MORNING;
    case 2:
      return orvun::AFTERNOON;
    case 3:
      return orvun::EVENING;
    case 4:
      return orvun::NIGHT;
    default:
      return orvun::TIME_UNSPECIFIED;
  }
}

// The parser's symbolic value as the argument's: night becomes evening.
orvun::SymbolicTime SymbolicTimeFromSymbolicValue(int symbolic_value) {
  switch (symbolic_value) {
    case nlp_semantic_parsing::datetime::SYMBOLIC_MORNING:
      return orvun::MORNING;
    case nlp_semantic_parsing::datetime::SYMBOLIC_AFTERNOON:
      return orvun::AFTERNOON;
    case nlp_semantic_parsing::datetime::SYMBOLIC_EVENING:
    case nlp_semantic_parsing::datetime::SYMBOLIC_NIGHT:
      return orvun::EVENING;
    default:
      return orvun::TIME_UNSPECIFIED;
  }
}

// Sets the value's symbolic time from the anchor's annotation or parse.
bool FillSymbolicTime(const Anchor& anchor, TimeOfDay* value) {
  if (!anchor.has_time()) return false;
  const auto& time = anchor.time();
  if (time.has_time_annotation()) {
    // An annotation decides alone: when it lacks a time type, the parse is not consulted, even if
    // it has a symbolic range.
    if (!time.time_annotation().has_time_type()) return false;
    const orvun::SymbolicTime symbolic = SymbolicTimeFromTimeType(time.time_annotation().time_type());
    value->set_symbolic_time(symbolic);
    return symbolic != orvun::TIME_UNSPECIFIED;
  }
  if (time.has_time() && time.time().range_size() > 0 &&
      time.time().range(0).has_symbolic_value()) {
    value->set_symbolic_time(SymbolicTimeFromSymbolicValue(time.time().range(0).symbolic_value()));
    return true;
  }
  return false;
}

// The time of day from the parse (the subgrammar).
bool FillTimeFromDateTime(const DateTime& date_time, TimeOfDay* value) {
  AbsoluteDateTime copy;
  if (date_time.point_size() > 0) {
    // A point wins over a range, and just the first of either is used. If neither applies, the
    // copy stays empty and the field check below returns false.
    copy = date_time.point(0);
  } else if (date_time.range_size() > 0) {
    const auto& range = date_time.range(0);
    if (range.has_symbolic_value() && range.symbolic_value() < 5) {
      // A symbolic range is turned into a fixed hour, so its begin field is not read. This also
      // replaces the symbolic time that FillSymbolicTime may have stored already.
      ResolveSymbolicTime(SymbolicTimeFromSymbolicValue(range.symbolic_value()), value);
      return true;
    }
    if (range.has_begin()) copy = range.begin();
  }
  if (!copy.has_hour() && !copy.has_minute() && !copy.has_second()) return false;
  if (copy.has_hour()) {
    orvun::ActionTime* local = value->mutable_local_time();
    local->set_hour(copy.hour());
    // Minutes and seconds that the parse leaves out are written as their default 0, so an hour of
    // 15 alone becomes 15:00:00 with all three fields set.
    local->set_minute(copy.minute());
    local->set_second(copy.second());
  }
  return true;
}

// Writes one component (0 year, 1 month, 2 day) to both places a DateArgument keeps a date: its
// own date and the one inside its value. CalculateDurationMsFromAnchor reads the first, so writing
// just the value would lose the date there.
void SetDateComponent(int which, int32_t component, orvun::DateArgument* argument) {
  orvun::ActionDate* dates[] = {argument->mutable_date(),
                                argument->mutable_value()->mutable_date()};
  for (orvun::ActionDate* date : dates) {
    if (which == 0) date->set_year(component);
    if (which == 1) date->set_month(component);
    if (which == 2) date->set_day(component);
  }
}

bool FillDateFromDateTime(const Anchor& anchor, orvun::DateArgument* argument) {
  // Without a parsed date, the date may still come from the time's parse, since a point there can
  // carry year, month and day as well as the hour.
  const DateTime& source = anchor.date().has_date() ? anchor.date().date() : anchor.time().time();
  AbsoluteDateTime copy;
  if (source.point_size() > 0) {
    copy = source.point(0);
  } else if (source.range_size() > 0 && source.range(0).has_begin()) {
    copy = source.range(0).begin();
  }
  if (!copy.has_year() && !copy.has_month() && !copy.has_day()) return false;
  // A date whose year, month and day are all marked as inferred counts as no date. Callers then
  // treat the input as a bare time, which lets CalculateDurationMsFromTimeAndDate move a time
  // already past to the next day.
  if (copy.properties().inferred_date_value() == DateTimeProperty::YEAR_MONTH_DAY) return false;
  // The clear comes after both refusals, so a false return leaves the argument as it was.
  argument->clear_value();
  if (copy.has_year()) SetDateComponent(0, copy.year(), argument);
  if (copy.has_month()) SetDateComponent(1, static_cast<int32_t>(copy.month()), argument);
  if (copy.has_day()) SetDateComponent(2, copy.day(), argument);
  return true;
}

// Composes a local date-time (missing fields read as 0) and adds ms, in 64 bits.
bool AddMilliseconds(const orvun::ActionDate& date, const orvun::ActionTime& time, int64_t ms,
                     orvun::ActionDate* out_date, orvun::ActionTime* out_time) {
  absl::Time start;
  if (!FromLocalBreakdown(LocalFields(date.year(), date.month(), date.day(), time.hour(),
                                      time.minute(), time.second()),
                          &start)) {
    return false;
  }
  // The sum is made on the instant, not on the fields, so carries over midnight, month ends and
  // clock changes come from the conversion back. Both inputs have been read by now and the outputs
  // are written last, so an output may be the same object as its input, and a failure leaves the
  // outputs untouched.
  const base::Time::Breakdown result = ToLocalTm(start + absl::Milliseconds(ms));
  if (result.month == 0) return false;  // beyond the years a struct tm holds
  out_date->set_year(static_cast<int32_t>(result.year));
  out_date->set_month(result.month);
  out_date->set_day(result.day);
  out_time->set_hour(result.hour);
  out_time->set_minute(result.minute);
  out_time->set_second(result.second);
  return true;
}

// Unlike FromLocalBreakdown this checks no year range. absl::FromCivil gives a repeated local time
// its first occurrence, and a skipped one the instant of the change itself.
absl::Time LocalCivilTime(const orvun::ActionDate& date, const orvun::ActionTime& time) {
  return absl::FromCivil(absl::CivilSecond(date.year(), date.month(), date.day(), time.hour(),
                                           time.minute(), time.second()),
                         absl::LocalTimeZone());
}

}  // namespace

// Converts with truncation towards zero, so 2.9 gives 2 and -2.9 gives -2. The range tests must
// come before the cast, because casting a double that does not fit in an int64_t is undefined
// behaviour in C++.
int64_t SaturatingDoubleToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (value >= 9223372036854775808.0) return kInt64Max;
  // The bound itself, -2^63, is a valid int64_t, hence the strict comparison here against the
  // inclusive one above.
  if (value < -9223372036854775808.0) return kInt64Min;
  return static_cast<int64_t>(value);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // Addition overflows only when both operands have the same sign, so the sign of b is enough to
  // choose the limit.
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? kInt64Min : kInt64Max;
  return sum;
}

// A null params or a time of zero or less falls back to the system clock.
// CalculateDurationMsFromTimeAndDate and GetCurrentHour read current_time_ms directly and so do
// not get this fallback.
absl::Time GetCurrentTime(const orvun::ActionConverterParams* params) {
  if (params != nullptr && params->current_time_ms > 0) {
    return absl::FromUnixMillis(params->current_time_ms);
  }
  LOG_EVERY_N(WARNING, 20) << "Current time given by ActionConverterParams, \""
                           << (params == nullptr ? int64_t{-1} : params->current_time_ms)
                           << "\" is not a valid current time, defaulting to base::Now()";
  return absl::Now();
}

// Falls back to UTC for null params and for an empty or unknown name. The conversions below use
// absl::LocalTimeZone() directly, so the zone returned here has no effect on them.
absl::TimeZone GetTimeZone(const orvun::ActionConverterParams* params) {
  const std::string name = params == nullptr ? std::string() : params->time_zone;
  if (name == "localtime") return absl::LocalTimeZone();
  absl::TimeZone zone;
  if (!name.empty() && absl::LoadTimeZone(name, &zone)) return zone;
  LOG_EVERY_N(WARNING, 20) << "Time zone, \"" << name
                           << "\" is not a valid time zone, defaulting to UTC";
  return absl::UTCTimeZone();
}

// The local calendar is read through abseil's time zones, whose instants and civil fields
// are 64-bit: the C library's time_t, and with it localtime_r and mktime, ends in January
// 2038 on the phone's 32-bit ARM. The year range is the C library's where time_t is 64
// bits (a year that struct tm holds), so both builds answer alike.
namespace {

bool YearFitsStructTm(int64_t year) {
  // Holds for years from -2147481748 to 2147485547. The subtraction is done in 64 bits, so years
  // near the ends of the int range are compared without wrapping.
  const int64_t tm_year = year - 1900;
  return tm_year >= std::numeric_limits<int>::min() && tm_year <= std::numeric_limits<int>::max();
}

}  // namespace

// Breaks an instant down into local fields, dropping any fraction of a second. A failure returns
// the untouched breakdown, whose month of 0 no real date has; callers that can meet such a time
// test for that month.
base::Time::Breakdown ToLocalTm(absl::Time t) {
  base::Time::Breakdown breakdown;
  const int64_t seconds = absl::ToUnixSeconds(t);
  const absl::TimeZone::CivilInfo local =
      absl::LocalTimeZone().At(absl::FromUnixSeconds(seconds));
  // The infinite times are tested on t itself, because the conversion to whole seconds and back
  // loses the mark of infinity.
  if (t == absl::InfiniteFuture() || t == absl::InfinitePast() ||
      !YearFitsStructTm(local.cs.year())) {
    LOG(ERROR) << "Cannot break down the time " << seconds << " into local fields";
    return breakdown;
  }
  breakdown.year = local.cs.year();
  breakdown.month = local.cs.month();
  breakdown.day = local.cs.day();
  breakdown.hour = local.cs.hour();
  breakdown.minute = local.cs.minute();
  breakdown.second = local.cs.second();
  // abseil counts weekdays from Monday 0.
  breakdown.weekday = static_cast<int32_t>(absl::GetWeekday(local.cs)) + 1;
  breakdown.yearday = absl::GetYearDay(absl::CivilDay(local.cs));
  breakdown.offset = local.offset;
  breakdown.is_dst = local.is_dst;
  // Points into the zone's data, which abseil keeps for the life of the process.
  breakdown.zone_abbr = local.zone_abbr;
  return breakdown;
}

// Composes an instant from local fields, the reverse of ToLocalTm. It returns false for a year out
// of range or an infinite result, and *out is written only on success. Breakdowns made by
// LocalFields leave is_dst unset, so they always take the reading with the offset before a change.
bool FromLocalBreakdown(const base::Time::Breakdown& breakdown, absl::Time* out) {
  if (!YearFitsStructTm(breakdown.year)) return false;
  // The civil fields normalise out-of-range values as mktime does: month 0 is December of
  // the year before, day 32 of January is the 1st of February. The day of the year, the
  // weekday, the offset and the abbreviation are ignored, as mktime ignores them.
  const absl::CivilSecond civil(breakdown.year, breakdown.month, breakdown.day, breakdown.hour,
                                breakdown.minute, breakdown.second);
  // Normalising can carry the year past the limit after the first check: month 13 of the last
  // allowed year, 2147485547, becomes January 2147485548 and is refused.
  if (!YearFitsStructTm(civil.year())) return false;
  const absl::TimeZone zone = absl::LocalTimeZone();
  const absl::TimeZone::TimeInfo info = zone.At(civil);
  // A local time that a change of offset repeats is read as daylight-saving time when the
  // breakdown says so, else as its first occurrence; one that a change skips is read with
  // the offset before the change unless daylight saving is asked for (02:30 on the night
  // clocks go forward is 03:30, or 01:30 standard time with is_dst).
  absl::Time composed = info.pre;
  if (info.kind == absl::TimeZone::TimeInfo::REPEATED) {
    // The first occurrence is normally the daylight-saving one already, so the second is taken
    // only in a zone where the order is the other way round.
    if (breakdown.is_dst && !zone.At(info.pre).is_dst && zone.At(info.post).is_dst) {
      composed = info.post;
    }
  } else if (info.kind == absl::TimeZone::TimeInfo::SKIPPED) {
    if (breakdown.is_dst && zone.At(info.trans).is_dst) composed = info.post;
  }
  if (composed == absl::InfiniteFuture() || composed == absl::InfinitePast()) return false;
  *out = composed;
  return true;
}

// Stores the symbolic time together with a fixed hour and a label: 08:00 for morning, 13:00 for
// afternoon, 18:00 for evening. Minute and second are set to 0 first, so values left from an
// earlier fill do not survive.
void ResolveSymbolicTime(orvun::SymbolicTime symbolic_time, TimeOfDay* time_of_day) {
  time_of_day->set_symbolic_time(symbolic_time);
  orvun::ActionTime* local = time_of_day->mutable_local_time();
  local->set_minute(0);
  local->set_second(0);
  switch (symbolic_time) {
    case orvun::MORNING:
      local->set_hour(8);
      time_of_day->mutable_label_l10n()->set_id(orvun::LocalizableMessage::REMINDER_MORNING_LABEL);
      return;
    case orvun::AFTERNOON:
      local->set_hour(13);
      time_of_day->mutable_label_l10n()->set_id(
          orvun::LocalizableMessage::REMINDER_AFTERNOON_LABEL);
      return;
    case orvun::EVENING:
      local->set_hour(18);
      time_of_day->mutable_label_l10n()->set_id(orvun::LocalizableMessage::REMINDER_EVENING_LABEL);
      return;
    case orvun::TIME_UNSPECIFIED:
      // An unspecified time means the whole day, so the local time created above is removed again;
      // otherwise has_local_time would report midnight as a chosen time.
      time_of_day->clear_local_time();
      time_of_day->mutable_label_l10n()->set_id(orvun::LocalizableMessage::REMINDER_ALL_DAY_LABEL);
      return;
    default:
      LOG_EVERY_N(WARNING, 20) << "Unable to resolve symbolic time: "
                               << SymbolicTimeName(symbolic_time);
      return;
  }
}

// Fills the argument with a symbolic time, a local time or both, and returns true if either was
// found. A true result can therefore come without a local_time, as with an annotation that has a
// time type but no start time; reading local_time() then gives the default fields. The argument is
// left alone when the anchor holds neither kind of time.
bool ExtractTimeFromAnchor(const Anchor& anchor, bool reject_symbolic,
                           orvun::TimeOfDayArgument* argument, std::string* error) {
  VLOG(3) << "[ExtractTimeFromAnchor] Anchor: " << anchor.ShortDebugString();
  const auto& time = anchor.time();
  if (!time.has_time_annotation() && !time.has_time()) {
    VLOG(3) << "[ExtractTimeFromAnchor] Anchor doesn't have the time.";
    return false;
  }
  argument->clear_value();
  const bool has_symbolic = FillSymbolicTime(anchor, argument->mutable_value());
  VLOG(3) << "[ExtractTimeFromAnchor] has_symbolic_time: " << (has_symbolic ? 1 : 0);
  if (has_symbolic && reject_symbolic) {
    // Clears the whole argument, not just its value, so a rejected symbolic time leaves nothing
    // behind for the caller to read.
    argument->Clear();
    return false;
  }
  bool has_local = false;
  if (time.has_time_annotation()) {
    VLOG(3) << "[ExtractTimeFromAnchor] Filling DateTime from annotation.";
    has_local = FillTimeFromAnnotation(time.time_annotation(), argument, error);
  } else {
    VLOG(3) << "[ExtractTimeFromAnchor] Filling DateTime from subgrammar.";
    has_local = FillTimeFromDateTime(time.time(), argument->mutable_value());
  }
  VLOG(3) << "[ExtractTimeFromAnchor] has_local_time: " << (has_local ? 1 : 0);
  return has_local || has_symbolic;
}

// Reads the first start_time as H:M or H:M:S. An empty part is skipped, so "9:" sets only the
// hour, and ":" sets nothing and returns false without a message. "24:00" fails with "Invalid hour
// value: 24". Parts are stored as they are read, so those before a bad one remain set. The error
// pointer must be valid, as malformed text is appended to it.
bool FillTimeFromAnnotation(const DateTimeAnnotation& annotation,
                            orvun::TimeOfDayArgument* argument, std::string* error) {
  if (annotation.start_time_size() == 0 || annotation.start_time(0).empty()) return false;
  const std::string& text = annotation.start_time(0);
  const std::vector<absl::string_view> fields = absl::StrSplit(text, ':');
  // Accepting only two or three parts also keeps the index into kRules within its three entries.
  if (fields.size() != 2 && fields.size() != 3) {
    AppendErrorLine("Invalid time value: ", text, error);
    return false;
  }
  struct FieldRule {
    int32_t high;
    const char* message;
  };
  static constexpr FieldRule kRules[] = {{23, "Invalid hour value: "},
                                         {59, "Invalid minute value: "},
                                         {59, "Invalid second value: "}};
  bool any_set = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    int32_t value = 0;
    if (!ParseBoundedInt32(fields[i], 0, kRules[i].high, &value)) {
      AppendErrorLine(kRules[i].message, fields[i], error);
      return false;
    }
    // The local time is created only once a part has parsed, so text with no usable part leaves it
    // unset.
    orvun::ActionTime* local = argument->mutable_value()->mutable_local_time();
    if (i == 0) local->set_hour(value);
    if (i == 1) local->set_minute(value);
    if (i == 2) local->set_second(value);
    any_set = true;
  }
  return any_set;
}

// Reads the first start_date as Y/M/D, where each part may be empty but both slashes are required.
// "/12/25" sets month 12 and day 25 and leaves the year unset, so that a later step can take it
// from the current date. Text with another number of parts leaves the argument unchanged.
bool FillDateFromAnnotation(const DateTimeAnnotation& annotation, orvun::DateArgument* argument,
                            std::string* error) {
  if (annotation.start_date_size() == 0) return false;
  const std::string& text = annotation.start_date(0);
  const std::vector<absl::string_view> fields = absl::StrSplit(text, '/');
  if (fields.size() != 3) {
    AppendErrorLine("Invalid date value: ", text, error);
    return false;
  }
  argument->clear_value();
  struct FieldRule {
    int32_t low;
    int32_t high;
    const char* message;
  };
  // Only the month has a real upper bound. A day too large for its month passes here and is
  // carried over when the date is composed, so 31 April becomes 1 May.
  static constexpr FieldRule kRules[] = {
      {0, std::numeric_limits<int32_t>::max(), "Invalid year value: "},
      {1, 12, "Invalid month value: "},
      {0, std::numeric_limits<int32_t>::max(), "Invalid day value: "}};
  bool any_set = false;
  for (int i = 0; i < 3; ++i) {
    if (fields[i].empty()) continue;
    int32_t value = 0;
    if (!ParseBoundedInt32(fields[i], kRules[i].low, kRules[i].high, &value)) {
      AppendErrorLine(kRules[i].message, fields[i], error);
      return false;
    }
    SetDateComponent(i, value, argument);
    any_set = true;
  }
  return any_set;
}

bool ExtractDateFromAnchor(const Anchor& anchor, orvun::DateArgument* argument,
                           std::string* error) {
  VLOG(3) << "[ExtractDateFromAnchor]";
  if (!anchor.has_date() && !anchor.time().has_time()) {
    VLOG(3) << "[ExtractDateFromAnchor] Anchor doesn't have the date.";
    return false;
  }
  if (anchor.date().has_date_annotation()) {
    VLOG(3) << "[ExtractDateFromAnchor] Filling DateTime from annotation.";
    // The annotation's answer is final: if its text is missing or malformed, the parse is not
    // tried.
    return FillDateFromAnnotation(anchor.date().date_annotation(), argument, error);
  }
  // Reached with a false result when the anchor has a date message that holds neither an
  // annotation nor a parse, and the time has no parse either.
  if (!anchor.date().has_date() && !anchor.time().has_time()) {
    VLOG(3) << "[ExtractDateFromAnchor] No date or date_annotation field.";
    return false;
  }
  VLOG(3) << "[ExtractDateFromAnchor] Filling DateTime from subgrammar.";
  return FillDateFromDateTime(anchor, argument);
}

bool ExtractDurationFromAnchor(const Anchor& anchor, orvun::TimeDurationArgument* argument) {
  VLOG(3) << "[ExtractDurationFromAnchor] Anchor: " << anchor.ShortDebugString();
  if (!anchor.has_time()) {
    VLOG(3) << "[ExtractDurationFromAnchor] Anchor doesn't have the time.";
    return false;
  }
  const auto& time = anchor.time();
  if (!time.has_duration() || !time.duration().has_quantity() ||
      !time.duration().quantity().has_number()) {
    VLOG(3) << "[ExtractDurationFromAnchor] Anchor doesn't have the duration number.";
    return false;
  }
  const auto& quantity = time.duration().quantity();
  // The number is taken as it stands, so any unit other than milliseconds is refused here and not
  // converted; DurationToMilliseconds is the function that scales units.
  if (!quantity.has_unit() || quantity.unit() != nlp_semantic_parsing::datetime::MILLISECOND) {
    VLOG(3) << "[ExtractDurationFromAnchor] Anchor duration unit isn't milliseconds";
    return false;
  }
  VLOG(3) << "[ExtractDurationFromAnchor] has time_ms: " << quantity.number();
  argument->set_time_ms(SaturatingDoubleToInt64(quantity.number()));
  return true;
}

// Multiplies the quantity by its unit's factor, so 1.5 HOUR gives 5400000. The product is formed
// as a double and saturated afterwards, so a huge quantity ends at the int64_t limit instead of
// overflowing. The table must stay in the order of the Unit enum. A factor of -1, also used for
// units outside the table, gives the negated quantity, and NIGHT gives 0.
int64_t DurationToMilliseconds(const nlp_semantic_parsing::datetime::Duration& duration) {
  // Milliseconds per unit, indexed by the Unit enum (0 to 18).
  static constexpr int64_t kFactors[] = {
      -1,                  // NO_UNIT
      -1,                  // NANOSECOND
      -1,                  // MICROSECOND
      1,                   // MILLISECOND
      1000,                // SECOND
      60000,               // MINUTE
      3600000,             // HOUR
      86400000,            // DAY
      604800000,           // WEEK
      864000000,           // TEN_DAY
      1296000000,          // HALF_MONTH
      2592000000,          // MONTH
      7776000000,          // QUARTER
      15768000000,         // HALF_YEAR
      31536000000,         // YEAR
      315360000000,        // DECADE
      3153600000000,       // CENTURY
      31536000000000,      // MILLENNIUM
      0,                   // NIGHT
  };
  const int unit = duration.quantity().unit();
  const int64_t factor =
      (unit >= 0 && unit < static_cast<int>(sizeof(kFactors) / sizeof(kFactors[0])))
          ? kFactors[unit]
          : -1;
  return SaturatingDoubleToInt64(duration.quantity().number() * static_cast<double>(factor));
}

// A quantity of zero, a negative one and NaN all give false, since NaN compares false with
// everything.
bool HasPositiveDuration(const Anchor& anchor) {
  return anchor.time().has_duration() && anchor.time().duration().quantity().number() > 0;
}

// Gives the milliseconds from now until the anchor's moment. A positive duration answers directly
// and needs no params; otherwise the time and date are extracted and measured against the current
// time. Both extractors may append to error, and either one may fail as long as the other finds
// something.
bool CalculateDurationMsFromAnchor(const Anchor& anchor,
                                   const orvun::ActionConverterParams* params, int64_t* ms,
                                   std::string* error) {
  VLOG(3) << "[CalculateDurationMsFromAnchor] Anchor: " << anchor.ShortDebugString();
  if (HasPositiveDuration(anchor)) {
    *ms = DurationToMilliseconds(anchor.time().duration());
    VLOG(3) << "[CalculateDurationMsFromAnchor] Duration: " << *ms;
    return true;
  }
  if (params == nullptr || params->time_zone.empty()) {
    VLOG(3) << "[CalculateDurationMsFromAnchor] ActionConverterParams "
            << "has an empty time zone.";
    return false;
  }
  orvun::TimeOfDayArgument time_argument;
  orvun::DateArgument date_argument;
  const bool has_time = ExtractTimeFromAnchor(anchor, false, &time_argument, error);
  const bool has_date = ExtractDateFromAnchor(anchor, &date_argument, error);
  // A part that was not found is passed as null and not as an empty message, because a null date
  // is what allows a past time to move to the next day. The pointers refer to the two local
  // arguments, which outlive the call.
  return CalculateDurationMsFromTimeAndDate(
      has_time ? &time_argument.value().local_time() : nullptr,
      has_date ? &date_argument.date() : nullptr, params, ms);
}

// Gives the time from now to the given local date and time, in whole seconds expressed as
// milliseconds. A missing time means midnight. With a date, a moment already past gives a negative
// result; only a bare time is moved on by a day.
bool CalculateDurationMsFromTimeAndDate(const orvun::ActionTime* time,
                                        const orvun::ActionDate* date,
                                        const orvun::ActionConverterParams* params,
                                        int64_t* ms) {
  if (time == nullptr && date == nullptr) {
    VLOG(3) << "[CalculateDurationMsFromTimeAndDate] No time or date found.";
    return false;
  }
  if (params == nullptr) return false;
  const int64_t now_ms = params->current_time_ms;
  // An int64_t of milliseconds reaches about 292 million years either side of 1970, well inside
  // the year range, so the breakdown needs no month check here.
  const base::Time::Breakdown now = ToLocalTm(absl::FromUnixMillis(now_ms));
  // Each date field the date does not set comes from today, so "25 December" without a
  // year means this year, not year 0.
  const int64_t year = date != nullptr && date->has_year() ? date->year() : now.year;
  const int32_t month = date != nullptr && date->has_month() ? date->month() : now.month;
  const int32_t day = date != nullptr && date->has_day() ? date->day() : now.day;
  absl::Time composed;
  if (!FromLocalBreakdown(LocalFields(year, month, day, time ? time->hour() : 0,
                                      time ? time->minute() : 0, time ? time->second() : 0),
                          &composed)) {
    return false;
  }
  int64_t action = absl::ToUnixSeconds(composed);
  // At 15:00 a bare 14:00 is an hour in the past, so a day is added and the result is 23 hours,
  // 82800000 ms. The comparison is in milliseconds, so a time equal to the current second but
  // behind its fraction also counts as past.
  if (date == nullptr && SaturatingMultiply(action, 1000) < now_ms) action += 86400;
  *ms = SaturatingMultiply(SaturatingSubtract(action, now_ms / 1000), 1000);
  LOG(INFO) << "[CalculateDurationMsFromTimeAndDate] action_time: " << action;
  LOG(INFO) << "[CalculateDurationMsFromTimeAndDate] now: " << now_ms;
  LOG(INFO) << "[CalculateDurationMsFromTimeAndDate] duration: " << *ms;
  return true;
}

// Adds the duration to the current time and keeps only the time of day, so two hours from 23:00
// gives 01:00 with no sign that the day changed. Other fields already in the argument's value are
// kept.
bool ConvertTimeDurationToTimeOfDay(const orvun::ActionConverterParams* params,
                                    const orvun::TimeDurationArgument& duration,
                                    orvun::TimeOfDayArgument* time_of_day) {
  const absl::Time t = GetCurrentTime(params) + absl::Milliseconds(duration.time_ms());
  const base::Time::Breakdown b = ToLocalTm(t);
  if (b.month == 0) return false;  // beyond the years a struct tm holds
  orvun::ActionTime* local = time_of_day->mutable_value()->mutable_local_time();
  local->set_hour(b.hour);
  local->set_minute(b.minute);
  local->set_second(b.second);
  LOG(INFO) << "[ConvertTimeDurationToTimeOfDay] H:M:S = " << b.hour << ":" << b.minute << ":"
            << b.second;
  return true;
}

// Moves a symbolic time to a point halfway between now and the end of its period, rounded to the
// half hour. For afternoon at 14:00 the end is 18:00, the midpoint 16:00 and the result 16:30. The
// breakdown must be that of the same now, as it supplies the day on which the period ends. On a
// false return neither the argument nor debug_text is changed.
bool ResetSymbolicTimePoint(const base::Time::Breakdown& now_breakdown, absl::Time now,
                            orvun::TimeOfDayArgument* argument, std::string* debug_text) {
  const TimeOfDay& value = argument->value();
  if (!value.has_symbolic_time()) return false;
  int32_t limit_hour = 0;
  int32_t end_hour = 0;
  int32_t day_offset = 0;
  const char* message = nullptr;
  switch (value.symbolic_time()) {
    case orvun::MORNING:
      limit_hour = 11;
      end_hour = 12;
      message = "Reset time point for morning.\n";
      break;
    case orvun::AFTERNOON:
      limit_hour = 17;
      end_hour = 18;
      message = "Reset time point for afternoon.\n";
      break;
    case orvun::EVENING:
      limit_hour = 23;
      // Evening ends at midnight, expressed as hour 0 of the next day. On the last day of a month
      // the day number runs past the month's end, and FromLocalBreakdown carries it into the next
      // month.
      end_hour = 0;
      day_offset = 1;
      message = "Reset time point for evening.\n";
      break;
    default:
      return false;
  }
  // A value whose hour lies beyond the period's last hour is kept as it is.
  if (value.local_time().hour() > limit_hour) return false;
  absl::Time end;
  if (!FromLocalBreakdown(LocalFields(now_breakdown.year, now_breakdown.month,
                                      now_breakdown.day + day_offset, end_hour, 0, 0),
                          &end)) {
    return false;
  }
  const absl::Duration half = (end - now) / 2;
  // Leaves the value alone when less than an hour of the period remains, which includes a period
  // already over, where half is negative. At 17:10 the afternoon has 50 minutes left, half is 25
  // minutes, and nothing changes.
  if (half < absl::Seconds(1800)) return false;
  const base::Time::Breakdown point = ToLocalTm(now + half);
  orvun::ActionTime* local = argument->mutable_value()->mutable_local_time();
  // Rounded up to the half hour: past :30 to the next full hour, else to :30.
  if (point.minute > 30) {
    // The midpoint lies at least 30 minutes before the end, so in the evening it is 23:30 at the
    // latest. That takes the other branch, and the hour written here does not reach 24.
    local->set_hour(point.hour + 1);
    local->set_minute(0);
  } else {
    local->set_hour(point.hour);
    local->set_minute(30);
  }
  local->set_second(0);
  debug_text->append(message);
  return true;
}

bool GetDateTypeFromAnchor(const Anchor& anchor, int* date_type) {
  if (!anchor.date().has_date_annotation() || !anchor.date().date_annotation().has_date_type()) {
    return false;
  }
  *date_type = anchor.date().date_annotation().date_type();
  return true;
}

// Returns false for null params or an empty zone name. The name is only tested for presence; the
// hour itself is read in the process's local zone.
bool GetCurrentHour(const orvun::ActionConverterParams* params, int* hour) {
  if (params == nullptr || params->time_zone.empty()) return false;
  *hour = ToLocalTm(absl::FromUnixMillis(params->current_time_ms)).hour;
  return true;
}

// Places the time on the local day of now and compares strictly, so the exact current instant is
// not before now. Missing fields read as 0, and a time that cannot be composed gives false.
bool IsTimeOfDayBeforeNow(const TimeOfDay& time_of_day, absl::Time now) {
  const base::Time::Breakdown today = ToLocalTm(now);
  absl::Time composed;
  if (!FromLocalBreakdown(LocalFields(today.year, today.month, today.day,
                                      time_of_day.local_time().hour(),
                                      time_of_day.local_time().minute(),
                                      time_of_day.local_time().second()),
                          &composed)) {
    return false;
  }
  return composed < now;
}

// Fills only the fields the date lacks. With a time given and a wholly empty date, a time that has
// been reached today moves the date to tomorrow; a partly set date takes its gaps from today
// without that step.
void FillMissingDate(absl::Time now, const orvun::ActionTime* time, orvun::ActionDate* date) {
  if (date == nullptr) {
    LOG(ERROR) << "Found unexpected null date.";
    return;
  }
  base::Time::Breakdown fields = ToLocalTm(now);
  if (time != nullptr && !date->has_year() && !date->has_month() && !date->has_day()) {
    absl::Time at_time;
    if (FromLocalBreakdown(LocalFields(fields.year, fields.month, fields.day, time->hour(),
                                       time->minute(), time->second()),
                           &at_time) &&
        at_time <= now) {
      absl::Time next_day;
      // Composing day + 1 and breaking it down again settles month and year ends: at 15:00 on 31
      // January a time of 14:00 gives day 32, which becomes 1 February. If this fails, today's
      // fields stay in use.
      if (FromLocalBreakdown(LocalFields(fields.year, fields.month, fields.day + 1, 0, 0, 0),
                             &next_day)) {
        fields = ToLocalTm(next_day);
      }
    }
  }
  if (!date->has_year()) date->set_year(static_cast<int32_t>(fields.year));
  if (!date->has_month()) date->set_month(fields.month);
  if (!date->has_day()) date->set_day(fields.day);
}

bool AddMillisecondsToDateTime(const orvun::ActionDate& date, const orvun::ActionTime& time,
                               int32_t ms, orvun::ActionDate* out_date,
                               orvun::ActionTime* out_time) {
  return AddMilliseconds(date, time, ms, out_date, out_time);
}

// Subtracts on a fixed date, which gives the arithmetic a day to borrow from, and then drops the
// date. The time thus wraps around midnight: 00:10 less 20 minutes is 23:50. A negative ms moves
// the time forward.
bool SubtractMillisecondsFromTimeOfDay(const orvun::ActionTime& time, int32_t ms,
                                       orvun::TimeOfDayArgument* argument) {
  orvun::ActionDate fixed_date;
  fixed_date.set_year(2014);
  fixed_date.set_month(8);
  fixed_date.set_day(27);
  orvun::ActionDate unused_date;
  orvun::ActionTime result;
  // Negated in 64 bits, so INT32_MIN stays exact.
  if (!AddMilliseconds(fixed_date, time, -int64_t{ms}, &unused_date, &result)) return false;
  *argument->mutable_value()->mutable_local_time() = result;
  return true;
}

int64_t GetDifferenceInMilliseconds(const orvun::ActionDate& date1,
                                    const orvun::ActionTime& time1,
                                    const orvun::ActionDate& date2,
                                    const orvun::ActionTime& time2) {
  // The result is positive when the second moment is later. It measures elapsed time and not the
  // difference between clock readings, so noon to noon across a night when clocks go forward an
  // hour is 23 hours.
  return (LocalCivilTime(date2, time2) - LocalCivilTime(date1, time1)) / absl::Milliseconds(1);
}

int CompareDates(const orvun::ActionDate& a, const orvun::ActionDate& b) {
  // The fields are widened before subtracting, because the difference of two int32 values can
  // overflow int32. They are compared as stored, unset ones as 0, so 31 April sorts before 1 May
  // although both would compose to the same day.
  const int64_t differences[] = {int64_t{a.year()} - b.year(), int64_t{a.month()} - b.month(),
                                 int64_t{a.day()} - b.day()};
  for (int64_t difference : differences) {
    if (difference != 0) return difference < 0 ? -1 : 1;
  }
  return 0;
}

// Counts in steps of 24 hours from local noon. A clock change of an hour shifts the result to
// 11:00 or 13:00, still on the intended day, whereas steps from midnight could land on the day
// before. Negative days go backwards, and 30 January plus 3 days is 2 February in a common year.
// The date is read before out is written, so both may be the same object.
void AddDaysToDate(const orvun::ActionDate& date, int32_t days, orvun::ActionDate* out) {
  const absl::TimeZone zone = absl::LocalTimeZone();
  const absl::Time noon =
      absl::FromCivil(absl::CivilSecond(date.year(), date.month(), date.day(), 12, 0, 0), zone);
  const absl::CivilDay day = absl::ToCivilDay(noon + absl::Hours(24) * days, zone);
  out->set_year(static_cast<int32_t>(day.year()));
  out->set_month(day.month());
  out->set_day(day.day());
}

}  // namespace utils
}  // namespace actions
}  // namespace quality
