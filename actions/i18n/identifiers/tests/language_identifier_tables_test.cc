/*
 * Checks the data that language parsing relies on, and the readers that turn list text into sets,
 * maps and vectors. Exact sizes reveal a lost or extra entry, and sampled lookups reveal a wrong
 * one, so a deliberate change to a table needs its count changed here too. The table tests share
 * one built copy, while the reader tests pass in short texts that show separators, trimming and
 * case.
 */
#include "actions/i18n/identifiers/language_identifier_tables.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

// Built on first use, once even if several threads ask, and never deleted, so no destructor runs
// at exit.
const LanguageIdentifierTables& Tables() {
  static const LanguageIdentifierTables* const tables =
      new LanguageIdentifierTables(LanguageIdentifierTables::Build());
  return *tables;
}

// Tries every lower-case string of the given length: 26 * 26 = 676 for two letters and 17,576 for
// three.
int CountKnown(int length) {
  int count = 0;
  std::string code(length, 'a');
  // A lambda cannot name itself, so it receives itself as an argument to recurse. One buffer
  // serves all depths, since each level overwrites its own position before going deeper.
  const auto count_from = [&](auto&& self, int position) -> void {
    if (position == length) {
      count += IsKnownLanguage(code) ? 1 : 0;
      return;
    }
    for (char c = 'a'; c <= 'z'; ++c) {
      code[position] = c;
      self(self, position + 1);
    }
  };
  count_from(count_from, 0);
  return count;
}

TEST(LanguageIdentifierTablesTest, EveryTableHasItsEntryCount) {
  const LanguageIdentifierTables& t = Tables();
  EXPECT_EQ(t.pseudo_locales.size(), 6u);
  EXPECT_EQ(t.known_variants.size(), 93u);
  EXPECT_EQ(t.language_synonyms.size(), 75u);
  EXPECT_EQ(t.grandfathered_tags.size(), 32u);
  EXPECT_EQ(t.macrolanguages.size(), 8u);
  EXPECT_EQ(t.keyword_aliases.size(), 73u);
  EXPECT_EQ(t.common_inputs.size(), 593u);

  // The eight rows cover all eight macrolanguages counted above, so an extlang that slips into a
  // neighbouring group changes two counts here.
  const struct {
    const char* macrolanguage;
    size_t extlangs;
  } groups[] = {{"ar", 30}, {"kok", 2}, {"lv", 2}, {"ms", 35},
                {"sgn", 147}, {"sw", 2}, {"uz", 2}, {"zh", 14}};
  for (const auto& g : groups) {
    // A missing key has to end the test here, because at() would throw on the next line.
    ASSERT_EQ(t.macrolanguages.count(g.macrolanguage), 1u) << g.macrolanguage;
    EXPECT_EQ(t.macrolanguages.at(g.macrolanguage).size(), g.extlangs) << g.macrolanguage;
  }
}

TEST(LanguageIdentifierTablesTest, LookupsGiveTheTablesEntries) {
  const LanguageIdentifierTables& t = Tables();
  EXPECT_EQ(t.language_synonyms.at("he"), "iw");
  // The mapping runs one way. "iw" is a target and not a key, so folding "he" is finished after
  // one lookup.
  EXPECT_EQ(t.language_synonyms.count("iw"), 0u);
  // Values keep the underscore form of the table. The converter turns this one into "ro-MD" when
  // it resolves "mo".
  EXPECT_EQ(t.language_synonyms.at("mo"), "ro_MD");
  EXPECT_EQ(t.language_synonyms.at("sh"), "sr_Latn");
  EXPECT_EQ(t.language_synonyms.at("x-klingon"), "tlh");
  EXPECT_EQ(t.grandfathered_tags.at("en-gb-oed"), "en-gb");
  EXPECT_EQ(t.grandfathered_tags.at("xx-pirate"), "x-pirate");
  EXPECT_EQ(t.grandfathered_tags.at("zh-min-nan"), "nan");
  EXPECT_EQ(t.keyword_aliases.at("collation"), "co");
  EXPECT_EQ(t.keyword_aliases.at("phonebook"), "phonebk");
  EXPECT_EQ(t.keyword_aliases.at("ethiopic-amete-alem"), "ethioaa");
  // "traditional" cannot have one general alias, as its short form depends on the keyword: "trad"
  // for collation but "traditio" for numbers.
  EXPECT_EQ(t.keyword_aliases.count("traditional"), 0u);
  // The alias is an empty string, so the key's presence is checked first to tell an empty value
  // from a missing entry.
  ASSERT_EQ(t.keyword_aliases.count("yes"), 1u);
  EXPECT_EQ(t.keyword_aliases.at("yes"), "");
  EXPECT_EQ(t.keyword_aliases.at("zulu"), "utc");

  const StringSet& zh = t.macrolanguages.at("zh");
  EXPECT_EQ(zh.count("yue"), 1u);
  EXPECT_EQ(zh.count("cmn"), 1u);
  EXPECT_EQ(zh.count("abc"), 0u);
  EXPECT_EQ(t.macrolanguages.at("sgn").count("zsl"), 1u);

  EXPECT_EQ(t.pseudo_locales.count("x-piglatin"), 1u);
  EXPECT_EQ(t.known_variants.count("1606nict"), 1u);
  EXPECT_EQ(t.known_variants.count("xsistemo"), 1u);
  EXPECT_EQ(t.known_variants.count("tradnl"), 0u);
}

TEST(LanguageIdentifierTablesTest, CommonInputsKeepTheirOrderAndCase) {
  const std::vector<std::string>& inputs = Tables().common_inputs;
  ASSERT_EQ(inputs.size(), 593u);
  EXPECT_EQ(inputs.front(), "en");
  // The same code in two cases stays as two entries, because the list holds texts as they are
  // written and not canonical tags.
  EXPECT_EQ(inputs[1], "en-US");
  EXPECT_EQ(inputs[2], "en-us");
  EXPECT_EQ(inputs.back(), "gl-GL");
  const std::vector<std::string> odd = {"*", "*/*", "q=0.5", "en-us.", "------defaultChoice",
                                        "tolmar://global/locale/intl.properties",
                                        "es-ES_tradnl", "English", "x-ns2H8e0NniiOc6"};
  for (const std::string& text : odd) {
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), text), inputs.end()) << text;
  }
}

// A three-letter code counts as known only where it is the form in use: "yue" is, but "eng" and
// "fra" are not, since "en" and "fr" exist. "qaa" and "qtz" are the ends of the private-use range,
// and "qza" lies past it. Upper case is unknown, so callers have to lower the text first.
TEST(LanguageIdentifierTablesTest, KnownLanguagesFollowTheBitSet) {
  const struct {
    const char* code;
    bool known;
  } cases[] = {
      {"en", true},   {"iw", true},   {"in", true},  {"zu", true},   {"aa", true},
      {"qaa", true},  {"qtz", true},  {"qmm", true}, {"mis", true},  {"mul", true},
      {"und", true},  {"zxx", true},  {"art", true}, {"sgn", true},  {"map", true},
      {"yue", true},  {"cmn", true},  {"aaa", true}, {"eng", false}, {"fra", false},
      {"zho", false}, {"fre", false}, {"ger", false}, {"zz", false}, {"zzz", false},
      {"qza", false}, {"xxx", false}, {"", false},    {"e", false},  {"engl", false}, {"EN", false},
      {"e1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKnownLanguage(c.code), c.known) << c.code;
  // The view has length 3 and includes the NUL, so this must fail on the letter check and not be
  // read as "en".
  EXPECT_FALSE(IsKnownLanguage(absl::string_view("en\0", 3)));
  EXPECT_FALSE(IsKnownLanguage("\xc3\xa9n"));
}

// Sampled codes cannot show a stray bit elsewhere in the set, but one bit gained or lost changes a
// total.
TEST(LanguageIdentifierTablesTest, KnownLanguageCounts) {
  EXPECT_EQ(CountKnown(2), 190);
  // Derived from Debian's iso-codes by tools/known_languages: 7,726 individual codes
  // without a two-letter form, 115 collective codes and the 520 private-use codes.
  EXPECT_EQ(CountKnown(3), 8361);
}

// Items are lowered and duplicates merge. A leading blank is not an item, so " a, b" stops reading
// at once and gives an empty set.
TEST(LanguageIdentifierTablesTest, ItemListsFollowTheItemPattern) {
  const struct {
    const char* text;
    StringSet items;
  } cases[] = {
      {"A, b,,, c", {"a", "b", "c"}},
      {"a-b,\tc\n d", {"a-b", "c", "d"}},
      {"a, a, A", {"a"}},
      {"x_y, z", {"x_y", "z"}},
      {"a, b; c", {"a", "b"}},  // reading stops where no item matches
      {" a, b", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadItemList(c.text), c.items) << c.text;
}

// The first colon splits the pair, so "k:v:w" has the value "v:w", and values keep their case.
// Empty text still yields one pair of empty strings, not an empty map.
TEST(LanguageIdentifierTablesTest, PairListsTrimAndKeepTheLaterEntry) {
  const struct {
    const char* text;
    StringMap pairs;
  } cases[] = {
      {" a : B ,c:d", {{"a", "B"}, {"c", "d"}}},
      {"a:b, a:c", {{"a", "c"}}},
      {"k", {{"k", ""}}},
      {"k:v:w", {{"k", "v:w"}}},
      {"", {{"", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadPairList(c.text), c.pairs) << c.text;
}

TEST(LanguageIdentifierTablesTest, MacrolanguageListsGroupTheirExtlangs) {
  // The text has four parts between semicolons, and the empty one is skipped. The first item of a
  // group is its key, so "ar" alone remains as a group without extlangs.
  const auto groups = ReadMacrolanguageList("ZH, Yue, cmn;kok, gom;;ar");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at("zh"), (StringSet{"yue", "cmn"}));
  EXPECT_EQ(groups.at("kok"), (StringSet{"gom"}));
  EXPECT_TRUE(groups.at("ar").empty());
}

TEST(LanguageIdentifierTablesTest, CommonInputListsSplitWithoutTrimming) {
  // Unlike the item lists, blanks, case and empty entries all survive, so positions match the
  // source text.
  EXPECT_EQ(ReadCommonInputList("a, B,,c"), (std::vector<std::string>{"a", " B", "", "c"}));
}

}  // namespace
}  // namespace i18n_identifiers
