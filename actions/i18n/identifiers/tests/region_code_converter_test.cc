/*
 * Checks region codes on the way from text to code and back to canonical text, together with the
 * status of each side. Text that names no region becomes the same code as "ZZ", so only the status
 * of the text tells a bad input from a real "ZZ". All tests read one shared instance, and the last
 * one confirms that racing threads get that same instance.
 */
#include "actions/i18n/identifiers/region_code_converter.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

const CanonicalRegionConverter& Regions() { return CanonicalRegionConverter::GetInstance(); }

TEST(CanonicalRegionConverterTest, TextsInAnyCaseGiveTheCanonicalCode) {
  struct Case {
    std::string text;
    std::string canonical;
  };
  const Case cases[] = {
      {"us", "US"}, {"US", "US"}, {"Us", "US"}, {"uS", "US"}, {"UK", "GB"}, {"uk", "GB"},
      {"GB", "GB"}, {"419", "419"}, {"001", "001"}, {"zz", "ZZ"},
  };
  for (const Case& c : cases) {
    const RegionCode code = Regions().FromOther(c.text);
    EXPECT_EQ(Regions().ToOther(code), c.canonical) << c.text;
    // A code equals the one made from its canonical text, so "uk" and "GB" compare equal once they
    // are converted.
    EXPECT_EQ(code, RegionCode::FromCanonicalText(c.canonical)) << c.text;
  }
}

TEST(CanonicalRegionConverterTest, UnknownAndBadTextGiveZZWithTheirStatus) {
  // The text is a std::string so that rows can hold a NUL byte or 100,000 letters. Two letters or
  // three digits that name no region are invalid, and any other form is ill-formed.
  struct Case {
    std::string text;
    CodeStatus status;
  };
  const Case cases[] = {
      {"XX", INVALID_CODE},           {"999", INVALID_CODE},   {"X1", ILLFORMED_CODE},
      {"1234", ILLFORMED_CODE},       {"", ILLFORMED_CODE},    {"U", ILLFORMED_CODE},
      {"12", ILLFORMED_CODE},         {"1a3", ILLFORMED_CODE}, {std::string("U\0", 2), ILLFORMED_CODE},
      {"\xC3\xBC" "S", ILLFORMED_CODE}, {"U\xFF", ILLFORMED_CODE}, {"@@", ILLFORMED_CODE},
      {std::string(100000, 'A'), ILLFORMED_CODE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Regions().FromOther(c.text), Regions().GetUnknown()) << c.text.substr(0, 8);
    EXPECT_EQ(Regions().GetStatusFromOther(c.text), c.status) << c.text.substr(0, 8);
  }
  EXPECT_EQ(Regions().ToOther(Regions().GetUnknown()), "ZZ");
}

TEST(CanonicalRegionConverterTest, Statuses) {
  struct Case {
    const char* text;
    CodeStatus status;
  };
  const Case cases[] = {
      {"YU", DEPRECATED_CODE}, {"zr", DEPRECATED_CODE}, {"AN", DEPRECATED_CODE},
      {"XK", PRIVATE_USE_CODE}, {"xa", PRIVATE_USE_CODE}, {"ZZ", VALID_CODE},
      {"GB", VALID_CODE},      {"UK", VALID_CODE},      {"419", VALID_CODE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Regions().GetStatusFromOther(c.text), c.status) << c.text;
    // Text and code agree for these rows, but not for rejected text: "XX" is invalid as text,
    // while the "ZZ" code it becomes is valid.
    EXPECT_EQ(Regions().GetStatus(Regions().FromOther(c.text)), c.status) << c.text;
  }
}

TEST(CanonicalRegionConverterTest, UnknownCodeConvertsToZZ) {
  // A code can be made from text the table does not hold. It then prints and reports its status as
  // "ZZ" does.
  EXPECT_EQ(Regions().ToOther(RegionCode::FromCanonicalText("QQ")), "ZZ");
  EXPECT_EQ(Regions().ToOther(RegionCode()), "ZZ");
  EXPECT_EQ(Regions().GetStatus(RegionCode::FromCanonicalText("QQ")), VALID_CODE);
}

TEST(CanonicalRegionConverterTest, PackedKeyIgnoresCaseAndRejectsOtherForms) {
  EXPECT_EQ(CanonicalRegionConverter::PackedKey("us"), CanonicalRegionConverter::PackedKey("US"));
  // The first character sits in bits 16 to 23, the second in bits 8 to 15 and the third in the low
  // byte, which stays 0 for two letters. "us" is therefore 0x757300.
  EXPECT_EQ(CanonicalRegionConverter::PackedKey("us"), ('u' << 16) | ('s' << 8));
  EXPECT_EQ(CanonicalRegionConverter::PackedKey("419"), ('4' << 16) | ('1' << 8) | '9');
  // Zero means that the text has no key. A real key cannot be 0, because its first character is a
  // letter or a digit.
  EXPECT_EQ(CanonicalRegionConverter::PackedKey("u1"), 0u);
  EXPECT_EQ(CanonicalRegionConverter::PackedKey("usa"), 0u);
}

TEST(CanonicalRegionConverterTest, OneInstanceForAllThreads) {
  // The vector has its full size before the threads start, so each one writes its own element
  // without a lock.
  std::vector<const CanonicalRegionConverter*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &CanonicalRegionConverter::GetInstance(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<const CanonicalRegionConverter*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace i18n_identifiers
