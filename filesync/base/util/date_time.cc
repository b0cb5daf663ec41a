#include "filesync/base/util/date_time.h"

#include "base/logging.h"

namespace util {
namespace {

// The name the parse failures are logged under.
constexpr char kLogSourceName[] = "dadaruzeve/clients/cpp/util/date_time";

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
  CivilDate date;
  date.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  date.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` decimal digits at `text[*pos]` (digits only: no blank, no sign) into
// `*value` and checks it against [low, high].
bool ReadFixedDigits(const std::string& text, size_t* pos, int count, int low, int high,
                     int* value) {
  if (text.size() < *pos + count) return false;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[*pos + i];
    if (!IsDigit(c)) return false;
    result = result * 10 + (c - '0');
  }
  if (result < low || result > high) return false;
  *pos += count;
  *value = result;
  return true;
}

bool ReadChar(const std::string& text, size_t* pos, char expected) {
  if (*pos >= text.size() || text[*pos] != expected) return false;
  ++*pos;
  return true;
}

// Parses `text`; false when it is not a well-formed RFC 3339 instant. The fields are read
// here at their fixed widths rather than with strptime, which also accepts blanks and
// fields shorter than their width, neither of which an RFC 3339 text has.
bool ParseRfc3339(const std::string& text, int64_t* out_seconds, int32_t* out_microseconds) {
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!ReadFixedDigits(text, &pos, 4, 0, 9999, &year) || !ReadChar(text, &pos, '-') ||
      !ReadFixedDigits(text, &pos, 2, 1, 12, &month) || !ReadChar(text, &pos, '-') ||
      !ReadFixedDigits(text, &pos, 2, 1, 31, &day) || !ReadChar(text, &pos, 'T') ||
      !ReadFixedDigits(text, &pos, 2, 0, 23, &hour) || !ReadChar(text, &pos, ':') ||
      !ReadFixedDigits(text, &pos, 2, 0, 59, &minute) || !ReadChar(text, &pos, ':') ||
      !ReadFixedDigits(text, &pos, 2, 0, 60, &second)) {
    return false;
  }

  // Fraction: one to six digits, scaled to microseconds.
  int32_t microseconds = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (pos >= text.size() || !IsDigit(text[pos])) return false;
    int32_t scale = 1000000;
    int32_t digits = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      scale /= 10;
      if (scale == 0) return false;
      digits = digits * 10 + (text[pos] - '0');
      ++pos;
    }
    microseconds = digits * scale;
  }

  // Days are normalised as timegm does (the 31st of a 30-day month is the 1st of the next).
  int64_t seconds =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (pos >= text.size()) return false;
  const char zone = text[pos];
  if (zone == '+' || zone == '-') {
    ++pos;
    int zone_hours, zone_minutes;
    if (text.size() - pos != 5 || !ReadFixedDigits(text, &pos, 2, 0, 23, &zone_hours) ||
        !ReadChar(text, &pos, ':') || !ReadFixedDigits(text, &pos, 2, 0, 59, &zone_minutes)) {
      return false;
    }
    const int64_t offset = (zone_hours * 60 + zone_minutes) * 60;
    seconds += zone == '-' ? offset : -offset;
  } else if (zone != 'Z' || pos + 1 != text.size()) {
    return false;
  }

  *out_seconds = seconds;
  *out_microseconds = microseconds;
  return true;
}

// Appends `value` in decimal, zero-padded to `width` digits (a minus sign first when
// negative, as printf's "%0*lld" does).
void AppendPadded(int64_t value, int width, std::string* out) {
  char digits[24];
  int count = 0;
  // Work on the negative magnitude so that INT64_MIN needs no special case.
  int64_t rest = value < 0 ? value : -value;
  do {
    digits[count++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) {
    out->push_back('-');
    --width;
  }
  for (int i = count; i < width; ++i) out->push_back('0');
  while (count > 0) out->push_back(digits[--count]);
}

// "YYYY-MM-DDTHH:MM:SS", the fraction (".mmm" or ".uuuuuu" for `fraction_digits` 3 or 6,
// none for 0) and "Z", for any int64 second count.
std::string FormatUtc(int64_t seconds, int64_t fraction, int fraction_digits) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  std::string text;
  text.reserve(32);
  AppendPadded(date.year, 4, &text);
  text.push_back('-');
  AppendPadded(date.month, 2, &text);
  text.push_back('-');
  AppendPadded(date.day, 2, &text);
  text.push_back('T');
  AppendPadded(second_of_day / 3600, 2, &text);
  text.push_back(':');
  AppendPadded(second_of_day / 60 % 60, 2, &text);
  text.push_back(':');
  AppendPadded(second_of_day % 60, 2, &text);
  if (fraction_digits > 0) {
    text.push_back('.');
    AppendPadded(fraction, fraction_digits, &text);
  }
  text.push_back('Z');
  return text;
}

}  // namespace

DateTime::DateTime() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  seconds_ = static_cast<int64_t>(now.tv_sec);
  microseconds_ = static_cast<int32_t>(now.tv_usec);
}

DateTime::DateTime(const struct timeval& time)
    : seconds_(static_cast<int64_t>(time.tv_sec)),
      microseconds_(static_cast<int32_t>(time.tv_usec)) {}

DateTime::DateTime(int64_t seconds, int32_t microseconds)
    : seconds_(seconds), microseconds_(microseconds) {}

DateTime::DateTime(const std::string& text) {
  if (ParseRfc3339(text, &seconds_, &microseconds_)) return;
  base_logging::LogMessage(kLogSourceName, __LINE__, base_logging::ERROR).stream()
      << "Invalid date [" << text << "]";
  seconds_ = -1;
  microseconds_ = 0;
  valid_ = false;
}

std::string DateTime::ToString() const {
  if (microseconds_ % 1000 == 0) return FormatUtc(seconds_, microseconds_ / 1000, 3);
  return FormatUtc(seconds_, microseconds_, 6);
}

std::string FormatUtcSeconds(int64_t seconds) { return FormatUtc(seconds, 0, 0); }

}  // namespace util
