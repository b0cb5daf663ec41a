// FormatPhoneNumberForRegion against the same libphonenumber calls made directly.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <future>
#include <string>

#include "actions/verticals/communication/communication_delta_util.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace quality {
namespace actions {
namespace communication {
namespace {

using ::i18n::phonenumbers::PhoneNumber;
using ::i18n::phonenumbers::PhoneNumberUtil;

// What the library gives for `text` in `region`: true with the original-format text when
// it parses and is possible.
bool LibraryFormat(const std::string& text, const std::string& region, std::string* out) {
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  if (util->ParseAndKeepRawInput(text, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR) {
    return false;
  }
  if (!util->IsPossibleNumber(number)) return false;
  util->FormatInOriginalFormat(number, region, out);
  return true;
}

struct Case {
  const char* text;
  const char* region;
  bool formats;
  const char* expected;  // also checked, so a library change shows as a failure here
};

TEST(FormatPhoneNumberForRegionTest, MatchesTheLibrary) {
  const Case kCases[] = {
      {"650 555 1234", "US", true, "(650) 555-1234"},
      {"6505550101", "US", true, "(650) 555-0101"},
      {"+1 650 555 1234", "US", true, "+1 650-555-1234"},
      {"+1 650 555 1234", "ZZ", true, "+1 650-555-1234"},
      {"+44 20 7946 0018", "US", true, "+44 20 7946 0018"},
      {"+49 30 123456", "", true, "+49 30 123456"},
      {"030 123456", "DE", true, "030 123456"},
      {"01 23 45 67 89", "FR", true, "01 23 45 67 89"},
      {"06 1234 5678", "IT", true, "06 1234 5678"},
      {"912 345 678", "ES", true, "912 34 56 78"},
      {"020 7946 0018", "GB", true, "020 7946 0018"},
      {"6505551234", "ZZ", false, ""},
      {"6505551234", "", false, ""},
      {"12", "US", false, ""},
      {"12345678901234567890", "US", false, ""},
      {"abc", "US", false, ""},
      {"", "US", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.text << " in " << c.region);
    std::string direct;
    const bool library = LibraryFormat(c.text, c.region, &direct);
    std::string ours;
    EXPECT_EQ(FormatPhoneNumberForRegion(c.text, c.region, &ours), library);
    EXPECT_EQ(ours, direct);
    EXPECT_EQ(library, c.formats);
    EXPECT_EQ(direct, c.expected);
  }
}

TEST(FormatPhoneNumberForRegionTest, OnlyThePartBeforeTheFirstPauseIsFormatted) {
  const struct {
    const char* text;
    const char* region;
    const char* number;  // the part the library formats
    const char* rest;    // appended without spaces
  } kCases[] = {
      {"650 555 1234,,5678", "US", "650 555 1234", ",,5678"},
      {"650 555 1234;1234#", "US", "650 555 1234", ";1234#"},
      {"650 555 1234 , 12 ; 3", "US", "650 555 1234 ", ",12;3"},
      {"030 123456,1", "DE", "030 123456", ",1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string direct;
    ASSERT_TRUE(LibraryFormat(c.number, c.region, &direct));
    std::string ours;
    ASSERT_TRUE(FormatPhoneNumberForRegion(c.text, c.region, &ours));
    EXPECT_EQ(ours, direct + c.rest);
  }
}

TEST(FormatPhoneNumberForRegionTest, FailuresKeepTheSpokenText) {
  for (const char* text : {",,5678", "12,,5678", "abc;1", "12345678901234567890,1"}) {
    SCOPED_TRACE(text);
    std::string out;
    EXPECT_FALSE(FormatPhoneNumberForRegion(text, "US", &out));
  }
  EXPECT_FALSE(FormatPhoneNumberForRegion("650 555 1234", "US", nullptr));
}

// A text longer than any phone number never reaches the library (whose parse takes time
// that grows with the square of the text's length) and is kept as spoken: the library
// would format some of these (a number padded with spaces or dashes), and on a mebibyte
// it would not return for hours. Each call runs under the hang guard.
TEST(FormatPhoneNumberForRegionTest, ATextLongerThanAnyNumberIsNotFormatted) {
  constexpr size_t kMebibyte = 1 << 20;
  const std::string padded = "650" + std::string(kMaxPhoneNumberTextLength, '-') + "5551234";
  const struct {
    const char* label;
    std::string text;
  } kCases[] = {
      {"one digit over the bound", std::string(kMaxPhoneNumberTextLength + 1, '5')},
      {"a number padded with dashes", padded},
      {"a number padded with spaces",
       "650 555 1234" + std::string(kMaxPhoneNumberTextLength, ' ')},
      {"a mebibyte of digits", std::string(kMebibyte, '5')},
      {"a mebibyte of digits with a country code", "+1 " + std::string(kMebibyte, '5')},
      {"a mebibyte of digits after a pause", "650 555 1234,," + std::string(kMebibyte, '5')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string out = "kept";
    std::future<bool> formatted = std::async(std::launch::async, [&] {
      return FormatPhoneNumberForRegion(c.text, "US", &out);
    });
    hang_guard::AwaitReady(formatted, std::string("formatting ") + c.label);
    EXPECT_FALSE(formatted.get());
    EXPECT_EQ(out, "kept");
  }
  // At the bound the library still sees the text.
  const std::string at_bound =
      "650 555 1234" + std::string(kMaxPhoneNumberTextLength - 12, ' ');
  std::string direct;
  ASSERT_TRUE(LibraryFormat(at_bound, "US", &direct));
  std::string ours;
  EXPECT_TRUE(FormatPhoneNumberForRegion(at_bound, "US", &ours));
  EXPECT_EQ(ours, direct);
}

}  // namespace
}  // namespace communication
}  // namespace actions
}  // namespace quality
