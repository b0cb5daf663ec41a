// Runs the table compiler on small tables and checks what it accepts, what it refuses and
// the line it names.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/emulator.h"
#include "testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;

// A set of inputs that compiles without a fault; each test changes a fresh copy. The key list says
// ALARM_CANCELED_VOG while the rows say ALARM_CANCELED_SARNITH, so even the unchanged set depends
// on the compiler matching the two spellings.
struct Tables {
  std::string keys = "ALARM_CANCELED_VOG\nALARM_PERFORM_TTS_WITH_TIME\nHELP_DISCOVERY_TTS "
                     "en-US-only\ntc:45616\ntc:49557 en-US-only\n";
  std::string placeholders = "ALARM_PERFORM_TTS_WITH_TIME 1\n";
  // The compiler faults a name here that is no enum value, so NONE has to be one. Tests append
  // further lines, which is why the text ends in a line feed.
  std::string same_texts = "NONE\n";
  std::string english =
      "ALARM_CANCELED_SARNITH\tfixed\tAlarm canceled\n"
      "ALARM_PERFORM_TTS_WITH_TIME\tfixed\tSetting alarm for %1$s.\n"
      "HELP_DISCOVERY_TTS\tfixed\tHere are some things you can try.\n"
      "tc:45616\tfixed\tMake phone calls\n"
      "tc:49557\tfixed\tChange settings\n";
  // There are no rows for HELP_DISCOVERY_TTS and tc:49557, because the key list marks both
  // en-US-only and a row for either would be a fault.
  std::string german =
      "ALARM_CANCELED_SARNITH\tfixed\tWeckzeit wurde verworfen\n"
      "ALARM_PERFORM_TTS_WITH_TIME\tfixed\tWecker wird auf %1$s gestellt.\n"
      "tc:45616\tfixed\tTelefonate f\xC3\xBChren\n";
};

struct Result {
  // The compiler's exit status, or -1 when the command did not exit normally.
  int exit_code;
  std::string errors;
  std::string output;
};

void Write(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the compiler starts.
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the five inputs to a temporary directory, runs the compiler through the shell and
// collects its status, stderr and generated source. en-US has to be the first locale argument, or
// the compiler stops with its usage text and status 2.
Result Compile(const Tables& tables) {
  base_testing::TempDir dir;
  Write(dir.File("keys.txt"), tables.keys);
  Write(dir.File("placeholders.txt"), tables.placeholders);
  Write(dir.File("same.txt"), tables.same_texts);
  Write(dir.File("en.txt"), tables.english);
  Write(dir.File("de.txt"), tables.german);
  const std::string command = native_testing::EmulatorShellPrefix() + MESSAGE_TABLE_COMPILER + " --keys=" +
                              dir.File("keys.txt") + " --placeholders=" +
                              dir.File("placeholders.txt") + " --same_texts=" +
                              dir.File("same.txt") + " --out=" + dir.File("out.cc") +
                              " en-US=" + dir.File("en.txt") + " de-DE=" + dir.File("de.txt") +
                              " 2>" + dir.File("errors.txt");
  const int status = std::system(command.c_str());
  // Both files are read while `dir` still exists. When the compiler refuses the tables it never
  // opens out.cc, and Read returns an empty string for a file it cannot open.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(dir.File("errors.txt")),
          Read(dir.File("out.cc"))};
}

// The counts in the locale entries follow from the default tables: German has two message rows and
// one console row, English three and two.
TEST(MessageTableCompilerTest, WritesRowsByNumberWithLocalesInComparisonOrder) {
  const Result result = Compile(Tables());
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_THAT(result.output, HasSubstr("{53, \"Alarm canceled\"}"));
  // The two UTF-8 bytes C3 BC come out as the octal escapes 303 and 274, which end after three
  // digits whatever character follows.
  EXPECT_THAT(result.output, HasSubstr("{45616, \"Telefonate f\\303\\274hren\"}"));
  // de-DE is compared first, en-US serves the rest.
  EXPECT_LT(result.output.find("{\"de-DE\", kde_DELocalizable, 2, kde_DEConsole, 1}"),
            result.output.find("{\"en-US\", ken_USLocalizable, 3, ken_USConsole, 2}"));
}

TEST(MessageTableCompilerTest, RefusesFaultyTables) {
  // `change` spoils one thing in an otherwise good set, and `error` is a part of the message
  // expected for it. The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*change)(Tables*);
    const char* error;
  };
  // The UTF-8 cases reach different checks: FC is no valid lead byte, E2 80 ends the text one byte
  // early, and ED A0 80 is well formed but decodes to the surrogate D800.
  const Case cases[] = {
      {"missing row", [](Tables* t) { t->german.erase(0, t->german.find('\n') + 1); },
       "LocalizableMessage id 53 has no row"},
      {"extra row",
       [](Tables* t) { t->german += "ALARM_TIME_LABEL\tours\tWann:\n"; },
       "ALARM_TIME_LABEL is not in the key list"},
      {"en-US-only row elsewhere",
       [](Tables* t) { t->german += "tc:49557\tours\tEinstellungen \xC3\xA4ndern\n"; },
       "translation-console id 49557 belongs to en-US only"},
      {"row twice",
       [](Tables* t) { t->german += "ALARM_CANCELED_SARNITH\tours\tNochmal\n"; },
       "appears twice"},
      {"unknown name", [](Tables* t) { t->german += "NO_SUCH_MESSAGE\tours\tx\n"; },
       "names no LocalizableMessage.Id value"},
      {"key naming no value", [](Tables* t) { t->keys += "NO_SUCH_KEY_VOG\n"; },
       "key NO_SUCH_KEY_VOG does not name exactly one enum value"},
      {"placeholder missing",
       [](Tables* t) {
         // The German text then holds no placeholder, while the count of 1 demands the set {1}.
         t->german.replace(t->german.find("auf %1$s"), 8, "jetzt");
       },
       "must use exactly %1$s to %1$s"},
      {"placeholder beyond the count",
       [](Tables* t) {
         // The English text now uses {1, 2} against a count of 1. The German row draws a second
         // fault for differing from it, which the substring match tolerates.
         t->english.replace(t->english.find("%1$s."), 5, "%1$s %2$s.");
       },
       "must use exactly %1$s to %1$s"},
      {"placeholder sets differ between locales",
       [](Tables* t) {
         // This id has no line in the placeholder table, so the count check is skipped and only
         // the comparison with the en-US set, {1} against the empty set, can report it.
         t->german.replace(t->german.find("Weckzeit"), 8, "%1$s");
       },
       "holds other placeholders than its en-US text"},
      {"stray percent", [](Tables* t) { t->german.replace(t->german.find("wurde"), 5, "100%"); },
       "'%' starts no placeholder"},
      {"invalid UTF-8", [](Tables* t) { t->german.replace(t->german.find("\xC3\xBC"), 2, "\xFC"); },
       "text is not valid UTF-8"},
      {"truncated UTF-8", [](Tables* t) { t->german.replace(t->german.find("hren"), 4, "\xE2\x80"); },
       "text is not valid UTF-8"},
      {"UTF-16 surrogate", [](Tables* t) { t->german.replace(t->german.find("hren"), 4, "\xED\xA0\x80"); },
       "text is not valid UTF-8"},
      {"English text copied",
       [](Tables* t) {
         t->german.replace(t->german.find("Weckzeit wurde verworfen"), 24, "Alarm canceled");
       },
       "repeats the en-US text without being on the reviewed list"},
      {"bad origin", [](Tables* t) { t->german.replace(t->german.find("fixed"), 5, "given"); },
       "origin is not fixed or ours"},
      {"bad escape", [](Tables* t) { t->german.replace(t->german.find("verworfen"), 9, "\\t"); },
       "bad escape"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one case's fault cannot show up in the next.
    Tables tables;
    c.change(&tables);
    const Result result = Compile(tables);
    // Status 1 means the tables were refused; wrong arguments would give 2.
    EXPECT_EQ(result.exit_code, 1) << c.name;
    EXPECT_THAT(result.errors, HasSubstr(c.error)) << c.name;
  }
}

TEST(MessageTableCompilerTest, ReviewedNamesMayRepeatTheEnglishText) {
  // A bare name leaves an empty locale set, which permits the repeat in every locale; the second
  // form permits it for de-DE by name.
  for (const char* reviewed : {"ALARM_CANCELED_SARNITH\n", "ALARM_CANCELED_SARNITH de-DE\n"}) {
    Tables tables;
    tables.same_texts += reviewed;
    tables.german.replace(tables.german.find("Weckzeit wurde verworfen"), 24, "Alarm canceled");
    const Result result = Compile(tables);
    EXPECT_EQ(result.exit_code, 0) << reviewed << result.errors;
  }
  // Reviewed for another locale only: still refused here.
  Tables tables;
  // The set is now {fr-FR}: not empty, so it no longer stands for every locale, and without de-DE.
  tables.same_texts += "ALARM_CANCELED_SARNITH fr-FR\n";
  tables.german.replace(tables.german.find("Weckzeit wurde verworfen"), 24, "Alarm canceled");
  EXPECT_EQ(Compile(tables).exit_code, 1);
}

TEST(MessageTableCompilerTest, EscapesKeepLineFeedsBackslashesAndBytes) {
  Tables tables;
  // The table file receives a\nb\\c"d? with its backslashes written out. The compiler reads that
  // as a line feed, one backslash, a quote and a question mark.
  tables.english.replace(tables.english.find("Alarm canceled"), 14, "a\\nb\\\\c\"d?");
  const Result result = Compile(tables);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  // In the generated source each of those characters is escaped again, the question mark included,
  // so that no trigraph can form.
  EXPECT_THAT(result.output, HasSubstr("{53, \"a\\nb\\\\c\\\"d\\?\"}"));
}

}  // namespace
