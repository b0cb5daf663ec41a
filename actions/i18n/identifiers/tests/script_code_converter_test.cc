/*
 * Checks the numeric script codes against their four-letter texts, and the case handling of the
 * base class they build on. Code 0 serves both as the real "Zzzz" and as the answer to unknown
 * text, so the tests look at the status as well as the code. ModeConverter fills in the abstract
 * operations so that normalization and mappings can be tried without the script table.
 */
#include "actions/i18n/identifiers/script_code_converter.h"

#include <android/log_testing.h>

#include <string>

#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

const ScriptCodeConverter& Scripts() { return ScriptCodeConverter::GetInstance(); }

TEST(ScriptCodeConverterTest, TextsInAnyCase) {
  struct Case {
    std::string text;
    ScriptCode code;
    CodeStatus status;
  };
  const Case cases[] = {
      {"latn", 25, VALID_CODE},  {"LATN", 25, VALID_CODE}, {"lAtN", 25, VALID_CODE},
      {"Latn", 25, VALID_CODE},  {"hans", 73, VALID_CODE}, {"Qaai", 1, VALID_CODE},
      {"zanb", 177, VALID_CODE}, {"Zzzz", 0, VALID_CODE},  {"xyzw", 0, INVALID_CODE},
      {"la1n", 0, ILLFORMED_CODE}, {"lat", 0, ILLFORMED_CODE}, {"latin", 0, ILLFORMED_CODE},
      {"", 0, ILLFORMED_CODE},   {std::string("La\0n", 4), 0, ILLFORMED_CODE},
      {std::string(70000, 'a'), 0, ILLFORMED_CODE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scripts().FromOther(c.text), c.code) << c.text.substr(0, 8);
    EXPECT_EQ(Scripts().GetStatusFromOther(c.text), c.status) << c.text.substr(0, 8);
  }
}

TEST(ScriptCodeConverterTest, CodesToText) {
  EXPECT_EQ(Scripts().ToOther(25), "Latn");
  EXPECT_EQ(Scripts().ToOther(0), "Zzzz");
  EXPECT_EQ(Scripts().ToOther(177), "Zanb");
  // Codes outside the table, on either side, print as "Zzzz" instead of failing, but their status
  // is ill-formed. The last code in range is 177.
  EXPECT_EQ(Scripts().ToOther(500), "Zzzz");
  EXPECT_EQ(Scripts().ToOther(-3), "Zzzz");
  EXPECT_EQ(Scripts().GetStatus(177), VALID_CODE);
  EXPECT_EQ(Scripts().GetStatus(178), ILLFORMED_CODE);
  EXPECT_EQ(Scripts().GetStatus(-1), ILLFORMED_CODE);
  EXPECT_TRUE(Scripts().HasCode(100));
  EXPECT_FALSE(Scripts().HasCode(178));
}

TEST(ScriptCodeConverterTest, NonAsciiTextIsLoggedAndUnknown) {
  // Records from earlier tests would otherwise count towards the single one expected below.
  platform_testing::ClearLogRecords();
  EXPECT_EQ(Scripts().FromOther("L\xC3\xA1tn"), 0);
  EXPECT_EQ(Scripts().GetStatusFromOther("L\xC3\xA1tn"), ILLFORMED_CODE);
  const auto records = platform_testing::LogRecordsWithTag("native");
  // The test has to stop here when the count differs, since the next check reads the first record.
  ASSERT_EQ(records.size(), 1u);  // only the status path normalizes such text
  EXPECT_NE(records[0].text.find("Non-ASCII identifier code: \xC3"), std::string::npos);
}

// The abstract operations filled in, to reach the case modes ScriptCodeConverter does not use.
class ModeConverter : public CaseNormalizingStringConverter {
 public:
  explicit ModeConverter(int mode) : CaseNormalizingStringConverter(mode) {}
  CodeStatus GetStatusFromOther(const std::string&) const override { return VALID_CODE; }
  CodeStatus GetStatus(ScriptCode) const override { return VALID_CODE; }
  // The value differs from the codes mapped below, so a lookup that finds nothing cannot pass for
  // a hit.
  ScriptCode GetUnknown() const override { return -1; }
};

TEST(CaseNormalizingStringConverterTest, MappingsAreStoredNormalized) {
  ModeConverter upper(0);
  // The text is normalized before it is stored, so "abc" is kept and printed as "ABC", and lookups
  // in any case reach it.
  upper.AddMapping("abc", 5);
  EXPECT_TRUE(upper.HasOther("ABC"));
  EXPECT_EQ(upper.FromOther("aBc"), 5);
  EXPECT_EQ(upper.ToOther(5), "ABC");
  upper.AddMapping("ABC", 6);  // the same normalized text: replaces the earlier code
  EXPECT_EQ(upper.FromOther("abc"), 6);
  EXPECT_EQ(upper.FromOther(""), -1);
}

TEST(CaseNormalizingStringConverterTest, CaseModes) {
  struct Case {
    int mode;
    const char* text;
    const char* normalized;
  };
  // Mode 0 raises all letters, 1 raises the first and lowers the rest, 2 lowers all, and another
  // number such as 7 leaves the text alone. Mode 1 must also cope with empty text, which has no
  // first letter.
  const Case cases[] = {
      {0, "lAtN", "LATN"}, {1, "lAtN", "Latn"}, {2, "lAtN", "latn"}, {7, "lAtN", "lAtN"},
      {1, "", ""},         {0, "a-1_b", "A-1_B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModeConverter(c.mode).Normalize(c.text), c.normalized)
        << c.mode << " " << c.text;
  }
}

}  // namespace
}  // namespace i18n_identifiers
