// The compiled-in tables against the key list, the independent transcription of the texts
// the product fixes, and the row properties every locale shares.
#include "actions/i18n/message_map/message_table.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

// Tests look sets up by name through FindLocale, so this order is free to differ from the one
// LocaleTextSets() is held to.
const char* const kLocales[] = {"en-US", "de-DE", "es-ES", "fr-FR", "it-IT"};

// Yields the lines that are neither empty nor start with '#'. A file that can't be opened is
// reported with EXPECT, because ASSERT can't be used in a function that returns a value; the
// caller then goes on with an empty list.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// std::getline yields no final piece after a trailing separator, so one is added by hand: "a\tb\t"
// gives "a", "b" and "", three cells. An empty line gives no cells at all.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  if (!line.empty() && line.back() == separator) parts.push_back("");
  return parts;
}

// Turns the two characters backslash and 'n' into one newline. A backslash before anything else,
// or at the end of the text, is kept as it stands.
std::string Unescape(const std::string& written) {
  std::string text;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == 'n') {
      text.push_back('\n');
      ++i;
    } else {
      text.push_back(written[i]);
    }
  }
  return text;
}

// Returns a pointer to the table's own element rather than a copy, or nullptr for a locale that
// has no set.
const LocaleTexts* FindLocale(const std::string& locale) {
  for (const LocaleTexts& set : LocaleTextSets()) {
    if (locale == set.locale) return &set;
  }
  return nullptr;
}

// id -> text of one list; fails the test on a repeated id.
std::map<int, std::string> Rows(absl::Span<const MessageText> rows) {
  std::map<int, std::string> by_id;
  for (const MessageText& row : rows) {
    EXPECT_NE(row.text, nullptr) << row.id;
    // On a repeated id emplace leaves the first text in the map, so later lookups see that one
    // while the test is marked failed.
    EXPECT_TRUE(by_id.emplace(row.id, row.text).second) << "repeated id " << row.id;
  }
  return by_id;
}

// The enum values a key of the product's list names, read with the word changes between
// its spelling and the enum's (_VOG and _TAZU for _SARNITH, NOW_ for VORLA_, ZARNEX_PLUS
// for TRIMBEL), applied in every combination.
std::set<int> ValuesNamedBy(const std::string& key) {
  const std::pair<std::string, std::string> changes[] = {
      {"_VOG", "_SARNITH"}, {"_TAZU", "_SARNITH"}, {"NOW_", "VORLA_"}, {"ZARNEX_PLUS", "TRIMBEL"}};
  // The unchanged key is a candidate too, so a key already spelled as the enum spells it is found
  // without any change.
  std::set<std::string> spellings = {key};
  for (const auto& [from, to] : changes) {
    // Walks a copy, so spellings added in this pass wait for the next change. "NOW_A_VOG" becomes
    // two spellings after the first change and four after "NOW_", with each change both applied
    // and not applied.
    for (std::string spelling : std::set<std::string>(spellings)) {
      size_t at = 0;
      while ((at = spelling.find(from, at)) != std::string::npos) {
        spelling.replace(at, from.size(), to);
        // Steps past the replacement, so the search goes on behind it and each occurrence in the
        // spelling is changed.
        at += to.size();
      }
      spellings.insert(spelling);
    }
  }
  std::set<int> values;
  for (const std::string& spelling : spellings) {
    orvun::LocalizableMessage::Id id;
    // Spellings the enum doesn't know are dropped, and spellings with the same number merge.
    // Callers therefore require a size of 1: zero means an unknown key, two or more an ambiguous
    // one.
    if (orvun::LocalizableMessage::Id_Parse(spelling, &id)) values.insert(id);
  }
  return values;
}

TEST(MessageTableTest, LocaleSetsInComparisonOrderWithEnglishLast) {
  std::vector<std::string> order;
  for (const LocaleTexts& set : LocaleTextSets()) order.push_back(set.locale);
  EXPECT_THAT(order, ::testing::ElementsAre("fr-FR", "it-IT", "de-DE", "es-ES", "en-US"));
  EXPECT_STREQ(EnglishTexts().locale, "en-US");
}

TEST(MessageTableTest, EveryKeyNamesExactlyOneRowInEveryLocale) {
  std::set<int> keyed;
  int keys = 0;
  for (const std::string& line : Lines(MESSAGE_MAP_DATA_DIR "/keys.txt")) {
    const std::vector<std::string> words = Split(line, ' ');
    // "tc:" keys belong to the console rows and are left out of this count.
    if (words[0].rfind("tc:", 0) == 0) continue;
    ++keys;
    const std::set<int> values = ValuesNamedBy(words[0]);
    ASSERT_EQ(values.size(), 1u) << words[0];
    keyed.insert(*values.begin());
  }
  EXPECT_EQ(keys, 1025);
  // With 1025 keys read and 1025 distinct values, no two keys name the same enum value.
  EXPECT_EQ(keyed.size(), 1025u);
  for (const char* locale : kLocales) {
    const LocaleTexts* set = FindLocale(locale);
    ASSERT_NE(set, nullptr) << locale;
    const std::map<int, std::string> rows = Rows(set->LocalizableRows());
    std::set<int> ids;
    for (const auto& row : rows) ids.insert(row.first);
    // Only en-US has the HELP_DISCOVERY_TTS row, so the other locales are held to 1024 ids.
    // Comparing whole sets reports a missing row as well as an extra one.
    std::set<int> expected = keyed;
    if (std::string(locale) != "en-US") {
      expected.erase(orvun::LocalizableMessage::HELP_DISCOVERY_TTS);
    }
    EXPECT_EQ(ids, expected) << locale;
  }
}

TEST(MessageTableTest, RowCountsPerLocale) {
  for (const char* locale : kLocales) {
    const LocaleTexts* set = FindLocale(locale);
    ASSERT_NE(set, nullptr) << locale;
    const bool english = std::string(locale) == "en-US";
    EXPECT_EQ(set->localizable_count, english ? 1025u : 1024u) << locale;
    EXPECT_EQ(set->console_count, english ? 14u : 13u) << locale;
    const std::map<int, std::string> console = Rows(set->ConsoleRows());
    // This one id accounts for the difference between 14 and 13 console rows.
    EXPECT_EQ(console.count(49557), english ? 1u : 0u) << locale;
    const std::map<int, std::string> rows = Rows(set->LocalizableRows());
    EXPECT_EQ(rows.at(0), "") << locale;
    EXPECT_EQ(rows.count(orvun::LocalizableMessage::HELP_DISCOVERY_TTS), english ? 1u : 0u);
    // A value of the enum outside the key list has no row anywhere.
    EXPECT_EQ(rows.count(orvun::LocalizableMessage::PERSON_DISAMBIG_NO_MATCH_1_MANY_TTS), 0u);
  }
}

TEST(MessageTableTest, FixedTextsMatchTheIndependentTranscription) {
  int compared = 0;
  std::set<std::pair<std::string, int>> transcribed;  // (locale, id) of localizable rows
  std::set<std::pair<std::string, int>> transcribed_console;
  for (const std::string& line : Lines(MESSAGE_MAP_TEST_DATA_DIR "/fixed_texts.tsv")) {
    const std::vector<std::string> cells = Split(line, '\t');
    // The cells are key, locale and text. Split keeps a trailing empty cell, so a line whose text
    // is empty still has three.
    ASSERT_EQ(cells.size(), 3u) << line;
    const LocaleTexts* set = FindLocale(cells[1]);
    ASSERT_NE(set, nullptr) << line;
    const std::string expected = Unescape(cells[2]);
    if (cells[0].rfind("tc:", 0) == 0) {
      // Drops the three characters of "tc:", so "tc:49557" gives 49557.
      const int id = std::stoi(cells[0].substr(3));
      EXPECT_EQ(Rows(set->ConsoleRows()).at(id), expected) << line;
      transcribed_console.emplace(cells[1], id);
    } else {
      const std::set<int> values = ValuesNamedBy(cells[0]);
      ASSERT_EQ(values.size(), 1u) << cells[0];
      const std::map<int, std::string> rows = Rows(set->LocalizableRows());
      // Checked before at(), which would throw on a missing id instead of naming the line.
      ASSERT_EQ(rows.count(*values.begin()), 1u) << line;
      EXPECT_EQ(rows.at(*values.begin()), expected) << line;
      transcribed.emplace(cells[1], *values.begin());
    }
    ++compared;
  }
  // Counts console and localizable lines together, so a transcription that is cut short or can't
  // be read fails here.
  EXPECT_EQ(compared, 136);
  // Every row the reviewed tables mark "fixed" is one the transcription holds, and back.
  size_t fixed_rows = 0;
  size_t fixed_console_rows = 0;
  for (const char* locale : kLocales) {
    for (const std::string& line :
         Lines(std::string(MESSAGE_MAP_TEXTS_DIR "/") + locale + ".txt")) {
      const std::vector<std::string> cells = Split(line, '\t');
      ASSERT_GE(cells.size(), 3u) << line;
      if (cells[1] != "fixed") continue;
      if (cells[0].rfind("tc:", 0) == 0) {
        EXPECT_EQ(transcribed_console.count({locale, std::stoi(cells[0].substr(3))}), 1u)
            << locale << " " << line;
        ++fixed_console_rows;
        continue;
      }
      orvun::LocalizableMessage::Id id;
      // These tables are read with the enum's own spelling; the word changes of ValuesNamedBy
      // aren't applied.
      ASSERT_TRUE(orvun::LocalizableMessage::Id_Parse(cells[0], &id)) << line;
      EXPECT_EQ(transcribed.count({locale, id}), 1u) << locale << " " << line;
      ++fixed_rows;
    }
  }
  // Each fixed row was found in the transcription above, so equal counts also rule out a
  // transcribed row that no table marks "fixed", provided no table lists a fixed row twice.
  EXPECT_EQ(fixed_rows, transcribed.size());
  EXPECT_EQ(fixed_console_rows, transcribed_console.size());
}

TEST(MessageTableTest, TextsEqualInAllFiveLocales) {
  using orvun::LocalizableMessage;
  for (int id : {LocalizableMessage::NONE, LocalizableMessage::DEVICE_BLUETOOTH_TITLE,
                 LocalizableMessage::DEVICE_NFC_TITLE, LocalizableMessage::LIST_FORMAT_OR_MIDDLE,
                 LocalizableMessage::LIST_FORMAT_OR_START,
                 LocalizableMessage::RELATIONSHIP_ASSERTION_SECONDARY_DONE_LABEL}) {
    // English serves as the reference, and its own turn in the loop compares it with itself. A
    // missing id makes at() throw, which also fails the test.
    const std::string english = Rows(EnglishTexts().LocalizableRows()).at(id);
    for (const char* locale : kLocales) {
      EXPECT_EQ(Rows(FindLocale(locale)->LocalizableRows()).at(id), english)
          << locale << " " << id;
    }
  }
}

TEST(MessageTableTest, EntityIdTable) {
  std::map<std::string, std::vector<int32_t>> entries;
  for (const EntityIdEntry& entry : EntityIdTable()) {
    // assign replaces earlier ids, so a repeated key would leave only its last entry, and the size
    // below counts distinct keys.
    entries[entry.key].assign(entry.message_ids, entry.message_ids + entry.count);
  }
  EXPECT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries.at("PLACEHODER"), std::vector<int32_t>{0});
  EXPECT_EQ(entries.at("/m/01jpn4"), (std::vector<int32_t>{44831, 44832}));
  EXPECT_EQ(entries.at("/m/025s8bs"), (std::vector<int32_t>{45858, 45859}));
  // Only the grocery-store ids have texts, in every locale.
  for (const char* locale : kLocales) {
    const std::map<int, std::string> console = Rows(FindLocale(locale)->ConsoleRows());
    for (const auto& [key, ids] : entries) {
      for (int32_t id : ids) {
        EXPECT_EQ(console.count(id), key == "/m/01jpn4" ? 1u : 0u) << locale << " " << id;
      }
    }
  }
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality
