// The message map's algorithms: locale loads, the walk, each failure status with its log
// lines, and lookups before any load.
#include "actions/i18n/message_map/message_map.h"

#include <android/log_testing.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "message_map_test_messages.pb.h"
#include "quality/actions/proto/punt_info.pb.h"
#include "quality/orvun/api/proto/action_v2.pb.h"
#include "quality/orvun/api/proto/contact.pb.h"
#include "quality/orvun/api/proto/formatted_value.pb.h"
#include "quality/orvun/api/proto/stub_action.pb.h"
#include "quality/orvun/api/proto/vimbary_structured_response.pb.h"

namespace quality {
namespace actions {
namespace offline {
namespace {

using orvun::LocalizableMessage;
using ::testing::ElementsAre;

// The log lines written since the last call, without their "file:line " prefix.
std::vector<std::string> TakeLogLines() {
  std::vector<std::string> lines;
  for (const platform_testing::LogRecord& record :
       platform_testing::LogRecordsWithTag("native")) {
    // The text is cut after its first space. Without a space find gives npos, npos + 1 is 0 and
    // the line stays whole.
    lines.push_back(record.text.substr(record.text.find(' ') + 1));
  }
  // Emptied so that the next call sees new lines alone; tests with several cases rely on that
  // between them.
  platform_testing::ClearLogRecords();
  return lines;
}

// gtest builds a new fixture for each test, so map_ starts without tables and a test that needs
// texts has to load them. Log records outlive a fixture and are cleared by hand.
class MessageMapTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::ClearLogRecords(); }

  void Load(const std::string& locale) {
    map_.FillLocaleMessages(locale);
    map_.FillEntityIds();
  }

  MessageMap map_;
};

// The null test comes before a table is touched, so 901 is returned although nothing is loaded.
// The line feed at the end of the expected line is added by the logger.
TEST_F(MessageMapTest, NullMessageIs901) {
  EXPECT_EQ(map_.Localize(nullptr), 901);
  EXPECT_THAT(TakeLogLines(), ElementsAre("Cannot perform localization on a null message!\n"));
}

// Compares serialized bytes, which would also show a field that was touched but reads the same,
// such as an empty string that became present.
TEST_F(MessageMapTest, MessageWithoutReferencesIsUnchanged) {
  Load("en-US");
  orvun::StubAction stub;
  stub.set_title("kept");
  const std::string before = stub.SerializePartialAsString();
  EXPECT_EQ(map_.Localize(&stub), 0);
  EXPECT_EQ(stub.SerializePartialAsString(), before);
}

// Covers an id with a text and an unset id, which reads as 0 and has a row with an empty text. In
// the second case "old" is overwritten, so description stays present and reads empty; it is
// neither skipped nor cleared.
TEST_F(MessageMapTest, SingularReferenceFillsItsTargetAndIsCleared) {
  Load("en-US");
  orvun::StubAction stub;
  stub.mutable_title_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  stub.mutable_description_l10n();  // no id: NONE, the empty text
  stub.set_description("old");
  ASSERT_EQ(map_.Localize(&stub), 0);
  EXPECT_EQ(stub.title(), "Alarm canceled");
  EXPECT_FALSE(stub.has_title_l10n());
  EXPECT_TRUE(stub.has_description());
  EXPECT_EQ(stub.description(), "");
  EXPECT_FALSE(stub.has_description_l10n());
}

// Four old values against three new ones: overwriting by position would leave one stale value, and
// appending would give seven.
TEST_F(MessageMapTest, RepeatedReferenceReplacesTheWholeTarget) {
  Load("en-US");
  orvun::FormattedValue value;
  value.add_array_value("stale 1");
  value.add_array_value("stale 2");
  value.add_array_value("stale 3");
  value.add_array_value("stale 4");
  for (int id : {53, 54, 502}) value.add_array_value_l10n()->set_id(static_cast<LocalizableMessage::Id>(id));
  ASSERT_EQ(map_.Localize(&value), 0);
  EXPECT_THAT(value.array_value(), ElementsAre("Alarm canceled", "Okay, no problem.", "When:"));
  EXPECT_EQ(value.array_value_l10n_size(), 0);
}

// The unknown id is the second of three, so one lookup has already succeeded when 902 comes back.
// The target still reads "kept" since the texts are collected before the write, and the three
// references stay because Localize clears the field on success alone.
TEST_F(MessageMapTest, RepeatedReferenceWithAnUnknownIdKeepsTheTarget) {
  Load("en-US");
  orvun::FormattedValue value;
  value.add_array_value("kept");
  value.add_array_value_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  // A value of the enum that has no row in any locale.
  value.add_array_value_l10n()->set_id(LocalizableMessage::PERSON_DISAMBIG_NO_MATCH_1_MANY_TTS);
  value.add_array_value_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_TTS);
  EXPECT_EQ(map_.Localize(&value), 902);
  EXPECT_THAT(value.array_value(), ElementsAre("kept"));
  EXPECT_EQ(value.array_value_l10n_size(), 3);
  // LookupMapping logs first, then Localize for the field. The first line ends in two line feeds,
  // one from the message and one from the logger.
  EXPECT_THAT(TakeLogLines(),
              ElementsAre("There is no mapping for id \"225\" in message mapping type: 1\n\n",
                          "Failed to localize field \"orvun.FormattedValue.array_value_l10n\".\n"));
}

// Drives the checks of LocalizeField one by one. Each case fails before a text is looked up, and
// the id used has a text, so a 902 here would mean that a check was passed over.
TEST_F(MessageMapTest, FailuresOfTheTargetField) {
  Load("en-US");
  struct Case {
    const char* name;
    google::protobuf::Message* message;
    int status;
    std::string log;
  };
  orvun::ContactInformation::ZarnexAccount account;
  account.mutable_string_value_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  message_map_testing::BytesTarget bytes;
  bytes.mutable_title_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  message_map_testing::RepeatedReferenceSingularTarget repeated;
  repeated.add_label_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  message_map_testing::SingularReferenceRepeatedTarget singular;
  singular.mutable_label_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  message_map_testing::NoSuffix no_suffix;
  no_suffix.mutable_title_text()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  const Case cases[] = {
      {"no target", &account, 903,
       "target_field \"string_value\" for \"orvun.ContactInformation.ZarnexAccount\" points to "
       "a nonexistent field\n"},
      {"bytes target", &bytes, 904,
       "expected target field \"message_map_testing.BytesTarget.title\" to have type string (or "
       "repeated string)\n"},
      {"repeated reference", &repeated, 905,
       "expected either both or neither of "
       "\"message_map_testing.RepeatedReferenceSingularTarget.label\" and "
       "\"message_map_testing.RepeatedReferenceSingularTarget.label_l10n\" to be repeated\n"},
      {"repeated target", &singular, 905,
       "expected either both or neither of "
       "\"message_map_testing.SingularReferenceRepeatedTarget.label\" and "
       "\"message_map_testing.SingularReferenceRepeatedTarget.label_l10n\" to be repeated\n"},
      {"no suffix", &no_suffix, 998,
       "The LocalizableMessage field \"message_map_testing.NoSuffix.title_text\" does not end "
       "with \"l10n\", don't know how to process this field.\n"},
  };
  for (const Case& c : cases) {
    // Equal bytes before and after show that neither the reference nor the target changed.
    const std::string before = c.message->SerializePartialAsString();
    EXPECT_EQ(map_.Localize(c.message), c.status) << c.name;
    EXPECT_EQ(c.message->SerializePartialAsString(), before) << c.name;
    // Derives the field from the status: 998, 903 and 904 have one case each, and the rest, both
    // 905 cases, use label_l10n. A new case has to fit this chain or extend it.
    const std::string field = c.message->GetDescriptor()->full_name() + "." +
                              (c.status == 998 ? "title_text" : c.status == 903 ? "string_value_l10n"
                               : c.status == 904 ? "title_l10n" : "label_l10n");
    EXPECT_THAT(TakeLogLines(),
                ElementsAre(c.log, "Failed to localize field \"" + field + "\".\n"))
        << c.name;
  }
}

// A Category is localized in two steps, key to message id and id to text, and the failing cases
// break one or the other.
TEST_F(MessageMapTest, CategoryThroughTheEntityIdTable) {
  Load("en-US");
  orvun::Category grocery;
  grocery.set_category_id("/m/01jpn4");
  // The status is 0 because category_id is a string field and there is no submessage to handle;
  // the names are filled further down, where the Category is a field of another message.
  ASSERT_EQ(map_.Localize(&grocery), 0);  // the walk does not enter the Category itself
  orvun::VimbaryLocalResult result;
  *result.mutable_category() = grocery;
  ASSERT_EQ(map_.Localize(&result), 0);
  EXPECT_EQ(result.category().display_name(), "Grocery stores");
  EXPECT_EQ(result.category().display_description(), "At the next grocery store");
  EXPECT_EQ(result.category().category_id(), "/m/01jpn4");
  EXPECT_TRUE(TakeLogLines().empty());

  struct Case {
    std::string key;
    std::vector<std::string> log;
  };
  // The first two keys have an entry whose name id lacks an en-US row; "/m/unknown" has no entry
  // at all. "PLACEHODER" has one with id 0, which the console table lacks although the other table
  // has a text for 0.
  const Case cases[] = {
      {"/g/1ls51zfp",
       {"There is no mapping for id \"45846\" in message mapping type: 0\n\n"}},
      {"/m/025s8bs",
       {"There is no mapping for id \"45858\" in message mapping type: 0\n\n"}},
      {"/m/unknown", {"There is no mapping for key \"/m/unknown\" in str_resources_map. \n\n"}},
      {"PLACEHODER", {"There is no mapping for id \"0\" in message mapping type: 0\n\n"}},
      {"", {"There is no mapping for key \"\" in str_resources_map. \n\n"}},
  };
  for (const Case& c : cases) {
    orvun::VimbaryLocalResult failing;
    failing.mutable_category()->set_category_id(c.key);
    failing.mutable_category()->set_display_name("name");
    failing.mutable_category()->set_display_description("description");
    EXPECT_EQ(map_.Localize(&failing), 902) << c.key;
    // The display name is the first of the two lookups and fails for each key, so both old values
    // are still there.
    EXPECT_EQ(failing.category().display_name(), "name") << c.key;
    EXPECT_EQ(failing.category().display_description(), "description") << c.key;
    std::vector<std::string> log = c.log;
    log.push_back("Failed to localize strings in Category: orvun.VimbaryLocalResult.category\n");
    EXPECT_EQ(TakeLogLines(), log) << c.key;
  }
}

TEST_F(MessageMapTest, ResourceIndexOutsideTheEntry) {
  Load("en-US");
  int id = -1;
  EXPECT_EQ(map_.LookupResource("/m/01jpn4", 1, &id), 0);
  EXPECT_EQ(id, 44832);
  // This entry has a single id, at index 0, so index 1 is the first one past its end; -1 below
  // covers the other side.
  EXPECT_EQ(map_.LookupResource("PLACEHODER", 1, &id), 902);
  EXPECT_EQ(map_.LookupResource("/m/01jpn4", -1, &id), 902);
  EXPECT_THAT(TakeLogLines(),
              ElementsAre("Index \"1 for  PLACEHODER out of boundary. \n\n",
                          "Index \"-1 for  /m/01jpn4 out of boundary. \n\n"));
}

// A TranslationConsoleString is filled in place and stays in the message, ids included, where a
// LocalizableMessage would be cleared.
TEST_F(MessageMapTest, TranslationConsoleStringKeepsItsIds) {
  Load("en-US");
  orvun::HelpAction help;
  help.mutable_title()->set_message_id(45721);
  help.mutable_title()->set_auto_message_id(77);
  ASSERT_EQ(map_.Localize(&help), 0);
  EXPECT_EQ(help.title().text(), "Tell Zarnex what to do");
  EXPECT_EQ(help.title().message_id(), 45721);
  EXPECT_EQ(help.title().auto_message_id(), 77);

  orvun::HelpAction unknown;
  unknown.mutable_title()->set_message_id(12345);
  EXPECT_EQ(map_.Localize(&unknown), 902);
  // has_text tells an untouched field from one set to an empty text; a failed lookup returns
  // before SetString.
  EXPECT_FALSE(unknown.title().has_text());
  EXPECT_THAT(TakeLogLines(),
              ElementsAre("There is no mapping for id \"12345\" in message mapping type: 0\n\n",
                          "Failed to localize TranslationConsoleString: orvun.HelpAction.title\n"));
}

// Without tables a walk fails when it meets a reference, not at its start, so the empty stub still
// gives 0.
TEST_F(MessageMapTest, BeforeAnyLoadEveryReferenceIs907) {
  orvun::StubAction stub;
  EXPECT_EQ(map_.Localize(&stub), 0);
  stub.mutable_title_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);
  EXPECT_EQ(map_.Localize(&stub), 907);
  orvun::HelpAction help;
  help.mutable_title()->set_message_id(45721);
  EXPECT_EQ(map_.Localize(&help), 907);
  orvun::VimbaryLocalResult result;
  result.mutable_category()->set_category_id("/m/01jpn4");
  // Loaded so that the Category gets past its key and fails on the text table; without this the
  // key lookup would fail first, with 902.
  map_.FillEntityIds();
  EXPECT_EQ(map_.Localize(&result), 907);
  EXPECT_THAT(TakeLogLines(),
              ElementsAre("message_mappings_ has no mapping type: 1\n",
                          "Failed to localize field \"orvun.StubAction.title_l10n\".\n",
                          "message_mappings_ has no mapping type: 0\n",
                          "Failed to localize TranslationConsoleString: orvun.HelpAction.title\n",
                          "message_mappings_ has no mapping type: 0\n",
                          "Failed to localize strings in Category: "
                          "orvun.VimbaryLocalResult.category\n"));
  EXPECT_EQ(map_.locale(), "");
}

// Fields are visited by number: 2 is localized, 3 is a group and skipped, 7 fails with 998 and 8
// is not reached. The tree is left partly localized.
TEST_F(MessageMapTest, WalkStopsAtTheFirstFailureInFieldNumberOrder) {
  Load("en-US");
  message_map_testing::Holder holder;
  holder.mutable_title_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_SARNITH);   // 2
  holder.mutable_skipped()->mutable_label_l10n()->set_id(LocalizableMessage::ALARM_TIME_LABEL);  // group 3
  holder.mutable_later()->mutable_title_text()->set_id(LocalizableMessage::ALARM_TIME_LABEL);  // 7: 998
  message_map_testing::Holder* child = holder.add_children();  // 8: never reached
  child->mutable_title_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_TTS);
  EXPECT_EQ(map_.Localize(&holder), 998);
  EXPECT_EQ(holder.title(), "Alarm canceled");
  EXPECT_FALSE(holder.has_title_l10n());
  EXPECT_FALSE(holder.skipped().has_label());  // groups are not walked
  EXPECT_TRUE(holder.skipped().has_label_l10n());
  EXPECT_TRUE(holder.later().has_title_text());
  EXPECT_FALSE(child->has_title());
  EXPECT_TRUE(child->has_title_l10n());
}

// ListFields reports set extensions along with declared fields, and the walk treats both alike.
// Repeated submessages are entered one by one, while the repeated consoles go through
// ForEachElement, so each element must end up with its own text.
TEST_F(MessageMapTest, ExtensionsAndRepeatedSubmessagesAreWalked) {
  Load("en-US");
  message_map_testing::Holder holder;
  message_map_testing::Holder* extension =
      holder.MutableExtension(message_map_testing::holder_extension);
  extension->mutable_title_l10n()->set_id(LocalizableMessage::ALARM_TIME_LABEL);
  holder.add_children()->mutable_title_l10n()->set_id(LocalizableMessage::ALARM_CANCELED_TTS);
  holder.add_children()->mutable_title_l10n()->set_id(LocalizableMessage::ALARM_TIME_SARNITH);
  holder.add_consoles()->set_message_id(45616);
  holder.add_consoles()->set_message_id(45617);
  ASSERT_EQ(map_.Localize(&holder), 0);
  EXPECT_EQ(holder.GetExtension(message_map_testing::holder_extension).title(), "When:");
  EXPECT_EQ(holder.children(0).title(), "Okay, no problem.");
  EXPECT_EQ(holder.children(1).title(), "What time?");
  EXPECT_EQ(holder.consoles(0).text(), "Make phone calls");
  EXPECT_EQ(holder.consoles(1).text(), "Get directions");
}

// Case, separator, length and a trailing space all count, and one difference is enough to get
// en-US; there is no match on the language part alone.
TEST_F(MessageMapTest, LocaleNamesMatchByteForByte) {
  struct Case {
    const char* requested;
    const char* stored;
  };
  const Case cases[] = {
      {"en-US", "en-US"}, {"", "en-US"},        {"fr", "en-US"},
      {"fr-fr", "en-US"}, {"fr_FR", "en-US"},   {"en-GB", "en-US"},
      {"pt-BR", "en-US"}, {"de-DE ", "en-US"},  {"DE-de", "en-US"},
      {"de-DE", "de-DE"}, {"es-ES", "es-ES"},   {"fr-FR", "fr-FR"},
      {"it-IT", "it-IT"},
  };
  for (const Case& c : cases) {
    // A new map for each name, so that locale() shows what this request stored and not an earlier
    // load.
    MessageMap map;
    map.FillLocaleMessages(c.requested);
    EXPECT_EQ(map.locale(), c.stored) << c.requested;
  }
  MessageMap embedded_nul;
  // The explicit length 7 keeps the NUL and the "x" in the string. A comparison as C strings would
  // stop after "de-DE" and match.
  embedded_nul.FillLocaleMessages(std::string("de-DE\0x", 7));
  EXPECT_EQ(embedded_nul.locale(), "en-US");
}

// The fallback to en-US works on whole locales, not on single texts: a known locale without a row
// for an id gives 902 even though en-US has that row.
TEST_F(MessageMapTest, TextsMissingInALocaleAreNotTakenFromAnother) {
  Load("de-DE");
  orvun::StubAction stub;
  stub.mutable_help_query_l10n()->set_id(LocalizableMessage::HELP_DISCOVERY_TTS);
  EXPECT_EQ(map_.Localize(&stub), 902);
  EXPECT_FALSE(stub.has_help_query());
  EXPECT_THAT(TakeLogLines(),
              ElementsAre("There is no mapping for id \"1298\" in message mapping type: 1\n\n",
                          "Failed to localize field \"orvun.StubAction.help_query_l10n\".\n"));
  std::string text;
  for (const char* locale : {"de-DE", "es-ES", "fr-FR", "it-IT"}) {
    MessageMap map;
    map.FillLocaleMessages(locale);
    EXPECT_EQ(map.locale(), locale);
    EXPECT_EQ(map.LookupMapping(MessageMap::TRANSLATION_CONSOLE_STRING, 49557, &text), 902);
    EXPECT_EQ(map.LookupMapping(MessageMap::LOCALIZABLE_MESSAGE, 1298, &text), 902);
  }
  MessageMap english;
  // An unknown name loads the en-US set, where the same two ids are found.
  english.FillLocaleMessages("xx-YY");
  EXPECT_EQ(english.LookupMapping(MessageMap::TRANSLATION_CONSOLE_STRING, 49557, &text), 0);
  EXPECT_EQ(text, "Change settings");
  EXPECT_EQ(english.LookupMapping(MessageMap::LOCALIZABLE_MESSAGE, 1298, &text), 0);
  EXPECT_EQ(text, "Here are some things you can try.");
}

// The samples include non-ASCII letters, placeholders, markup and line feeds, which have to come
// out byte for byte.
TEST_F(MessageMapTest, EachLocaleServesItsOwnTexts) {
  struct Case {
    const char* locale;
    int type;
    int id;
    std::string text;
  };
  const Case cases[] = {
      {"it-IT", MessageMap::TRANSLATION_CONSOLE_STRING, 45721, "Di' a Zarnex che cosa fare"},
      {"fr-FR", MessageMap::TRANSLATION_CONSOLE_STRING, 44831, "Magasins d'alimentation"},
      {"es-ES", MessageMap::TRANSLATION_CONSOLE_STRING, 45622, "Reproduce música y películas"},
      {"de-DE", MessageMap::LOCALIZABLE_MESSAGE, 473, "Timer wird eingestellt\u2026"},
      {"de-DE", MessageMap::LOCALIZABLE_MESSAGE, 732, "%1$s<br>%2$s<br>%3$s \u2013 %4$s"},
      {"de-DE", MessageMap::LOCALIZABLE_MESSAGE, 1273, "Ich befinde mich hier:\n%1$s\n"},
      {"en-US", MessageMap::LOCALIZABLE_MESSAGE, 990,
       "Adding an event?\nSign in to your Zarnex Account"},
      {"en-US", MessageMap::LOCALIZABLE_MESSAGE, 0, ""},
  };
  for (const Case& c : cases) {
    MessageMap map;
    map.FillLocaleMessages(c.locale);
    // Not empty at the start, so that the row for id 0, whose text is empty, proves that the old
    // value was replaced.
    std::string text = "stale";
    EXPECT_EQ(map.LookupMapping(c.type, c.id, &text), 0) << c.locale << " " << c.id;
    EXPECT_EQ(text, c.text) << c.locale << " " << c.id;
  }
}

// table_builds() tells a skipped load from a rebuild with equal content, which the texts alone
// cannot.
TEST_F(MessageMapTest, TheSameLocaleTwiceRebuildsNothing) {
  map_.FillLocaleMessages("fr-FR");
  map_.FillLocaleMessages("fr-FR");
  EXPECT_EQ(map_.table_builds(), 1);
  EXPECT_EQ(map_.locale(), "fr-FR");
  map_.FillLocaleMessages("it-IT");
  EXPECT_EQ(map_.table_builds(), 2);
  std::string text;
  EXPECT_EQ(map_.LookupMapping(MessageMap::LOCALIZABLE_MESSAGE, 53, &text), 0);
  EXPECT_EQ(text, "Sveglia annullata");
}

// The early return compares with the stored name. "pt-BR" is stored as "en-US", so asking for it
// twice builds twice, while "en-US" right after that is a match and builds nothing.
TEST_F(MessageMapTest, RepeatedLocaleUpdates) {
  map_.FillLocaleMessages("pt-BR");
  EXPECT_EQ(map_.locale(), "en-US");
  EXPECT_EQ(map_.table_builds(), 1);
  map_.FillLocaleMessages("pt-BR");  // not the stored name: loads en-US again
  EXPECT_EQ(map_.table_builds(), 2);
  map_.FillLocaleMessages("en-US");  // the loaded locale: nothing changes
  EXPECT_EQ(map_.table_builds(), 2);
  map_.FillEntityIds();
  map_.FillEntityIds();  // refilled every time, the same entries
  int id = 0;
  EXPECT_EQ(map_.LookupResource("/m/01jpn4", 0, &id), 0);
  EXPECT_EQ(id, 44831);
}

}  // namespace
}  // namespace offline
}  // namespace actions
}  // namespace quality
