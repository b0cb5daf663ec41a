/*
 * Turns texts into language codes and checks the tags, links, statuses and object addresses that
 * come back. Most tests share the process-wide converter, whose cached codes outlive a test, so
 * they compare addresses or tags and do not count cache entries. Tests that lower the cache
 * threshold, turn on crashing or race threads build converters of their own, which keeps a full
 * cache away from the other tests. FromOther hides why a text was rejected behind "und", so the
 * reasons are checked separately through InternalParse and the status calls.
 */
#include "actions/i18n/identifiers/language_code_converter.h"

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include <android/log_testing.h>

#include "testing/child_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

using Converter = LanguageCodeConverter;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

const Converter& Languages() { return Converter::GetInstance(); }

// Synonyms are folded on this path, and rejected text comes back as "und" rather than as an error.
std::string Tag(const std::string& text) { return Languages().FromOther(text).ToString(); }

TEST(LanguageCodeConverterTest, TagsCanonicalize) {
  const struct {
    const char* text;
    // An empty tag is the root code, which is distinct from "und". Extension keywords come out
    // sorted by key, so "nu-latn-ca-gregory" becomes "ca-gregory-nu-latn", and an extlang either
    // replaces its macrolanguage ("zh-yue" gives "yue") or disappears ("zh-cmn-Hans-CN" gives
    // "zh-Hans-CN").
    const char* tag;
  } cases[] = {
      {"", ""},
      {"root", ""},
      {"und", "und"},
      {"UND", "und"},
      {"EN_us", "en-US"},
      {"he", "iw"},
      {"zh-yue", "yue"},
      {"zh-cmn-Hans-CN", "zh-Hans-CN"},
      {"zh-abc", "und"},
      {"sh", "sr-Latn"},
      {"mo", "ro-MD"},
      {"i-klingon", "tlh"},
      {"x-klingon", "tlh"},
      {"xx-bork", "x-bork"},
      {"en-gb-oed", "en-GB"},
      {"de@collation=phonebook", "de-u-co-phonebk"},
      {"zh@collation=traditional", "zh-u-co-trad"},
      {"th@numbers=traditional", "th-u-nu-traditio"},
      {"de@foo=bar", "und"},
      {"de@attribute=x", "und"},
      {"de@", "und"},
      {"en-u-nu-latn-ca-gregory", "en-u-ca-gregory-nu-latn"},
      {"en-u-kn-true", "en-u-kn"},
      {"en-u-attr-ca-gregory", "und"},
      {"en-u-ca-gregory-u-nu-latn", "und"},
      {"ca-es-valencia", "ca-ES-VALENCIA"},
      {"en-bogus1", "und"},
      {"en-zz-bogus1", "und"},
      {"en--us", "und"},
      {"en-abcdefghi", "und"},
      {"en-x-", "und"},
      {"en-x-abcdefghi", "und"},
      {"en-a-bcd", "und"},
      {"-x-foo", "und"},
      {"x-foo", "und"},
      {"en!", "und"},
      {"en-US-x-a", "en-US-x-a"},
      {"sr_Latn_RS", "sr-Latn-RS"},
      {"es-419", "es-419"},
      {"en-UK", "en-GB"},
      {"de-t-en-us-h0-hybrid", "de-t-en-US-h0-hybrid"},
      {"ja-t-it", "ja-t-it"},
      {"en-t-zz", "und"},
      {"en-t-h0", "und"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tag(c.text), c.tag) << c.text;
  // The explicit length keeps the bytes after the NUL. Built from the bare literal, the string
  // would end at "en" and resolve to a real language.
  EXPECT_EQ(Tag(std::string("en\0us", 5)), "und");
  EXPECT_EQ(Tag(std::string(100000, 'a')), "und");
  EXPECT_EQ(Tag("\xc3\xa9n"), "und");
}

// Addresses are compared instead of tags because equal codes must be one object, whichever case or
// separator the text uses.
TEST(LanguageCodeConverterTest, EverySpellingGivesOneObject) {
  const std::vector<std::string> spellings = {"en-US", "en-us", "en_US", "EN_us", "eN-Us"};
  const LanguageCode* first = &Languages().FromOther(spellings[0]);
  for (const std::string& text : spellings) {
    EXPECT_EQ(&Languages().FromOther(text), first) << text;
    EXPECT_EQ(&Languages().TryFromOther(text), first) << text;
  }
  EXPECT_EQ(&Languages().FromOther("root"), &Languages().FromOther(""));
  EXPECT_EQ(&Languages().FromOther("UND"), &Languages().GetUnknown());
  EXPECT_EQ(&GetUndeterminedLanguageCode(), &Languages().GetUnknown());
  // The synonym table gives "ro_MD" for "mo", so the replacement text has to be canonicalized too
  // before both sides can meet in one object.
  EXPECT_EQ(&Languages().FromOther("mo"), &Languages().FromOther("ro_MD"));
  EXPECT_EQ(Languages().ToOther(*first), "en-US");
}

// Folding turns "he" into "iw", which is valid, while the distinguishing mode keeps "he" as a code
// of its own and reports it as deprecated.
TEST(LanguageCodeConverterTest, SynonymsFoldOrStayApart) {
  const LanguageCode& he = Languages().FromOtherGeneral("he", Converter::DISTINGUISH_SYNONYMS);
  EXPECT_EQ(he.ToString(), "he");
  EXPECT_EQ(Languages().GetStatus(he), DEPRECATED_CODE);
  EXPECT_EQ(Languages().GetStatus(Languages().FromOther("he")), VALID_CODE);
  // A text that is no synonym gives the same object in both modes, so the modes may not build
  // separate copies of it.
  EXPECT_EQ(&Languages().FromOtherGeneral("iw", Converter::DISTINGUISH_SYNONYMS),
            &Languages().FromOther("iw"));
  EXPECT_EQ(&Languages().FromOtherGeneral("he-IL", Converter::DISTINGUISH_SYNONYMS),
            &Languages().FromOtherGeneral("he_il", Converter::DISTINGUISH_SYNONYMS));
  EXPECT_EQ(Languages().FromOtherGeneral("he-IL", Converter::DISTINGUISH_SYNONYMS).ToString(),
            "he-IL");
}

TEST(LanguageCodeConverterTest, PartialCodesOnlyWhenNotStrict) {
  // Parsing fails at the last subtag. The lenient call keeps the language and region read up to
  // there, and the strict call drops them and gives "und".
  EXPECT_EQ(Languages().TryFromOther("en-zz-bogus1").ToString(), "en-ZZ");
  EXPECT_EQ(&Languages().FromOther("en-zz-bogus1"), &Languages().GetUnknown());
  // Here the language subtag itself is unknown, so there is no earlier part to keep and even the
  // lenient call gives "und".
  EXPECT_EQ(&Languages().TryFromOther("zz-bogus1"), &Languages().GetUnknown());
}

TEST(LanguageCodeConverterTest, ParentsAndLanguageScriptLinks) {
  // The region goes before the private-use part, so the parent is "en-x-a" and not "en-US". The
  // language and script link drops both.
  const LanguageCode& us_x = Languages().FromOther("en-US-x-a");
  EXPECT_EQ(us_x.parent()->ToString(), "en-x-a");
  EXPECT_EQ(us_x.language_script(), &Languages().FromOther("en"));
  EXPECT_EQ(us_x.language(), &Languages().FromOther("en"));

  const LanguageCode& latn_us = Languages().FromOther("en-Latn-US");
  EXPECT_EQ(latn_us.parent()->ToString(), "en-Latn");
  EXPECT_EQ(latn_us.language_script(), latn_us.parent());

  // Keywords alone do not make a step towards "en": the parent is the root directly, and the code
  // is its own language and script code.
  const LanguageCode& gregory = Languages().FromOther("en-u-ca-gregory");
  EXPECT_EQ(gregory.parent(), &Languages().FromOther(""));
  EXPECT_EQ(gregory.language_script(), &gregory);

  const LanguageCode& und = Languages().GetUnknown();
  EXPECT_EQ(und.parent(), &Languages().FromOther(""));
  EXPECT_EQ(und.language(), &und);

  // The chain drops the variant first and then the region: "ca-ES-VALENCIA", "ca-ES", "ca".
  // Variants are stored in upper case whatever the text used.
  const LanguageCode& variant = Languages().FromOther("ca-ES-valencia");
  EXPECT_EQ(variant.parent()->ToString(), "ca-ES");
  EXPECT_EQ(variant.parent()->parent()->ToString(), "ca");
  EXPECT_EQ(variant.variants(), std::vector<std::string>{"VALENCIA"});
  EXPECT_TRUE(variant.has_region());
  EXPECT_FALSE(variant.has_script());
}

TEST(LanguageCodeConverterTest, ExtensionsAreKept) {
  const LanguageCode& code = Languages().FromOther("de-t-en-us-h0-hybrid-u-co-phonebk-x-priv");
  EXPECT_EQ(code.ToString(), "de-t-en-US-h0-hybrid-u-co-phonebk-x-priv");
  ASSERT_NE(code.t_language(), nullptr);
  // The language inside the t extension is resolved to a shared code like any other text, so
  // "en-us" there has the same address as "en-US". The "h0" field that follows is split off from
  // it.
  EXPECT_EQ(code.t_language(), &Languages().FromOther("en-US"));
  EXPECT_EQ(code.t_fields().at("h0"), "hybrid");
  EXPECT_EQ(code.u_keywords().at("co"), "phonebk");
  EXPECT_EQ(code.private_use(), "priv");
}

// The status depends on where parsing stops. Nine letters are a length error directly after "en",
// but after "x" the same nine letters make the whole code ill-formed.
TEST(LanguageCodeConverterTest, ParsingStatuses) {
  const struct {
    const char* text;
    Converter::ParsingStatus status;
  } cases[] = {
      {"en-us", Converter::NO_ERROR},
      {"en--us", Converter::ILLEGAL_SUBTAG_LENGTH},
      {"en-abcdefghi", Converter::ILLEGAL_SUBTAG_LENGTH},
      {"en-x-", Converter::ILLFORMED_LANGUAGE_CODE},
      {"en-x-abcdefghi", Converter::ILLFORMED_LANGUAGE_CODE},
      {"en-a-bcd", Converter::INVALID_LANGUAGE_CODE},
      {"-x-foo", Converter::INVALID_LANGUAGE_CODE},
      {"x-foo", Converter::ILLFORMED_LANGUAGE_CODE},
      {"en-bogus1", Converter::INVALID_LANGUAGE_CODE},
      {"zh-abc", Converter::INVALID_LANGUAGE_CODE},
      {"en-us-1234-x", Converter::INVALID_LANGUAGE_CODE},
      {"en-us-ab", Converter::ILLEGAL_SUBTAG},
      {"en-u", Converter::ILLEGAL_SUBTAG},
      {"en-x-a@b=c", Converter::INVALID_LANGUAGE_CODE},
      {"e", Converter::ILLFORMED_LANGUAGE_CODE},
      {"e1", Converter::ILLFORMED_LANGUAGE_CODE},
      {"zz", Converter::INVALID_LANGUAGE_CODE},
      {"english", Converter::INVALID_LANGUAGE_CODE},
      {"en;x", Converter::ILLEGAL_CHARACTERS},
      {"en-latn-qq", Converter::INVALID_LANGUAGE_CODE},
      {"en-xyzw", Converter::INVALID_LANGUAGE_CODE},
  };
  for (const auto& c : cases) {
    // Each row parses into a new object, so nothing read for one text can carry over into the
    // next.
    LanguageCode scratch;
    EXPECT_EQ(Languages().InternalParse(c.text, &scratch, Converter::FOLD_SYNONYMS), c.status)
        << c.text;
  }
}

// The status belongs to the text and not just to the code it resolves to: "UND" gives the same
// object as "und" but is invalid. A deprecated region such as "YU" still leaves "en-YU" valid.
TEST(LanguageCodeConverterTest, StatusesOfTexts) {
  const struct {
    const char* text;
    CodeStatus status;
  } cases[] = {
      {"und", VALID_CODE},         {"UND", INVALID_CODE},     {"en!", ILLFORMED_CODE},
      {"en-US", VALID_CODE},       {"xx-bork", PRIVATE_USE_CODE},
      {"x-pirate", PRIVATE_USE_CODE}, {"en-XK", PRIVATE_USE_CODE},
      {"en-YU", VALID_CODE},       {"zh-abc", INVALID_CODE},  {"en--us", ILLFORMED_CODE},
      {"x-foo", ILLFORMED_CODE},   {"", VALID_CODE},          {"de@", ILLFORMED_CODE},
  };
  for (const auto& c : cases) EXPECT_EQ(Languages().GetStatusFromOther(c.text), c.status) << c.text;
  EXPECT_EQ(Languages().GetStatusFromOtherGeneral("he", Converter::DISTINGUISH_SYNONYMS),
            DEPRECATED_CODE);
}

TEST(LanguageCodeConverterTest, NormalizationMapsEveryByte) {
  std::string out;
  // The result is true when a byte outside the accepted set was found, so false is the good case.
  // Letters are lowered, "_" becomes "-" and "," becomes ";", while "=", "@" and ";" stay.
  EXPECT_FALSE(Converter::NormalizeAndTestLanguageTag("EN_us,a=b@c;d", &out));
  EXPECT_EQ(out, "en-us;a=b@c;d");
  // The output still holds the previous text here, so this also shows that empty input clears it.
  EXPECT_FALSE(Converter::NormalizeAndTestLanguageTag("", &out));
  EXPECT_TRUE(out.empty());
  for (const char* bad : {"en us", "en.us", "en*", "\x80", "en/x"}) {
    EXPECT_TRUE(Converter::NormalizeAndTestLanguageTag(bad, &out)) << bad;
  }
  EXPECT_TRUE(Converter::NormalizeAndTestLanguageTag(std::string("a\0b", 3), &out));
}

TEST(LanguageCodeConverterTest, CommonInputsResolveLikeAnyOtherText) {
  const Converter fresh;
  for (const std::string& text : LanguageIdentifierTables::Build().common_inputs) {
    // Tags are compared because the two sides come from two converters, and the promise of one
    // address per code is checked within one converter.
    EXPECT_EQ(fresh.FromOther(text).ToString(), Tag(text)) << text;
  }
  EXPECT_EQ(&fresh.FromOther("en-us"), &fresh.FromOther("EN_US"));
}

TEST(LanguageCodeConverterTest, FullCacheGivesUndButKeepsCachedCodes) {
  const Converter converter;
  const LanguageCode& cached = converter.FromOther("fr-CA");
  // With the threshold at the present size, cached codes can still be found but the next new one
  // is refused.
  converter.SetCacheThreshold(static_cast<int>(converter.FoldedCacheSizeForTesting()));
  const size_t size = converter.FoldedCacheSizeForTesting();
  EXPECT_EQ(&converter.FromOther("fr-CA"), &cached);
  EXPECT_EQ(&converter.FromOther("fr_ca"), &cached);
  for (const char* text : {"de-CH-1901", "sr-Cyrl-ME", "de-u-co-phonebk", "yue-HK"}) {
    EXPECT_EQ(&converter.FromOther(text), &converter.GetUnknown()) << text;
  }
  // A refused text must leave no entry behind, not even one that maps its spelling to "und".
  EXPECT_EQ(converter.FoldedCacheSizeForTesting(), size);

  // The ERROR line comes on the first attempt and then on every 1000th.
  platform_testing::ClearLogRecords();
  // The four refusals above already used up the first attempt, and its line was cleared, so these
  // 2001 calls can add only the lines of the 1000th and 2000th attempt.
  for (int i = 0; i < 2001; ++i) converter.FromOther("de-AT-1996");
  const std::string expected =
      "The LanguageCode cache is full (size = " + std::to_string(size) +
      " threshold = " + std::to_string(size) +
      "). Returning \"und\". This is a severe problem as it changes the behavior of the API, "
      "consider enabling the flag 'i18n_crash_on_cache_overflow'\n";
  int full_lines = 0;
  for (const platform_testing::LogRecord& record : platform_testing::LogRecordsWithTag("native")) {
    // The text up to the first space is a prefix that is skipped. Without a space, npos + 1 wraps
    // to 0 and the whole text is compared.
    if (record.text.substr(record.text.find(' ') + 1) == expected) ++full_lines;
  }
  EXPECT_EQ(full_lines, 2);
  // "yue-HK" was refused above and now resolves, so a refusal is not remembered once there is room
  // again.
  converter.SetCacheThreshold(Converter::kDefaultCacheThreshold);
  EXPECT_EQ(converter.FromOther("yue-HK").ToString(), "yue-HK");
}

TEST(LanguageCodeConverterDeathTest, FullCacheStopsWhenCrashIsSet) {
  // The cache lists its keys below FATAL; the parent reads them from the child's log copy.
  const base_testing::ChildLog child_log;
  const Converter converter;
  converter.FromOther("fr-CA");
  converter.SetCacheThreshold(static_cast<int>(converter.FoldedCacheSizeForTesting()));
  converter.SetCrashOnCacheOverflow(true);
  // Codes already cached are still answered; only a new code stops the process, after
  // every key of the cache has been listed.
  EXPECT_EQ(converter.FromOther("fr_ca").ToString(), "fr-CA");
  // The statement runs in a child process, so neither the environment variable nor the abort
  // reaches the parent.
  EXPECT_DEATH(
      {
        setenv("PLATFORM_LOG_FILE", child_log.path().c_str(), 1);
        converter.FromOther("de-AT-1996");
      },
      HasSubstr("The LanguageCode cache is full, invalid state."));
  // "fr-CA" and "fr-ca" are both keys because the cache holds the text as it was given as well as
  // its normalized form. The newline in each pattern makes the whole key match.
  EXPECT_THAT(child_log.Read(), AllOf(HasSubstr("Entry: fr-CA\n"), HasSubstr("Entry: fr-ca\n"),
                                      HasSubstr("Entry: und\n")));
  // The non-folded cache stops the same way, listing its own keys.
  const Converter distinguishing;
  // This puts "iw" into the folded cache before the limit drops to 0, so its absence from the
  // listing below shows that the other cache was listed.
  EXPECT_EQ(distinguishing.FromOther("he").ToString(), "iw");
  distinguishing.SetCacheThreshold(0);
  distinguishing.SetCrashOnCacheOverflow(true);
  // The second child adds to the same log. Without this offset, "Entry: und" from the first crash
  // would satisfy the later check.
  const size_t before = child_log.Read().size();
  EXPECT_DEATH(
      {
        setenv("PLATFORM_LOG_FILE", child_log.path().c_str(), 1);
        distinguishing.FromOtherGeneral("he", Converter::DISTINGUISH_SYNONYMS);
      },
      HasSubstr("The LanguageCode cache is full, invalid state."));
  EXPECT_THAT(child_log.Read().substr(before),
              AllOf(HasSubstr("Entry: root\n"), HasSubstr("Entry: und\n"),
                    Not(HasSubstr("Entry: iw\n"))));
}

TEST(LanguageCodeConverterTest, InterningHoldsAcrossThreads) {
  const Converter converter;
  const std::vector<std::string> texts = {"de-CH-1901", "DE_ch_1901", "sr-Cyrl-ME",
                                          "sr_cyrl_me", "tlh-t-en", "yue-hk-u-nu-hanidec"};
  constexpr int kThreads = 8;
  std::vector<std::vector<const LanguageCode*>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread starts at its own offset, so different spellings of one code are requested at
    // the same moment. The index is captured by value because the loop goes on changing it, and
    // each thread appends to its own vector, so no lock is needed.
    threads.emplace_back([&, i] {
      for (size_t j = 0; j < texts.size(); ++j) {
        results[i].push_back(&converter.FromOther(texts[(j + i) % texts.size()]));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    for (size_t j = 0; j < texts.size(); ++j) {
      EXPECT_EQ(results[i][j], &converter.FromOther(texts[(j + i) % texts.size()]));
    }
  }
  EXPECT_EQ(&converter.FromOther("de-CH-1901"), &converter.FromOther("DE_ch_1901"));
}

}  // namespace
}  // namespace i18n_identifiers
