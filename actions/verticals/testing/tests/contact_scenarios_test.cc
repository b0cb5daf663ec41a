// The contact dialogs' scenario turns as the driver's turns: each argument and client field
// lands in its own ContactTurn member, and bad turns and files are errors.
#include "actions/verticals/testing/contact_scenarios.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace actions_verticals_testing {
namespace {

using ::quality::actions::builder_testing::ScenarioTurn;

// Returns a value, so it can't use ASSERT, which needs a void function. Text that doesn't parse is
// reported with EXPECT and the test goes on with whatever was read.
ScenarioTurn Parse(const std::string& text) {
  ScenarioTurn turn;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &turn)) << text;
  return turn;
}

// Builds a follow-on turn with one argument. Name and value are pasted between single quotes
// unescaped, so neither may hold a quote or a backslash. The StatusOr is handed back unchecked,
// which lets the same helper serve good and bad arguments.
util::StatusOr<ContactTurn> FromArgument(const std::string& name, const std::string& value) {
  return ContactTurnFromScenario(Parse("hypothesis { action_name: 'CallFollowOn' action_argument { name: '" +
                                       name + "' value: '" + value + "' } }"));
}

TEST(ContactScenariosTest, ClientFieldsMapOneToOne) {
  // The values are picked so that a mix-up shows: two client entries against one default entry,
  // and an explicit index of 0, which must stay distinct from the -1 of a turn that sets none.
  util::StatusOr<ContactTurn> turn = ContactTurnFromScenario(Parse(
      "client_entry_id: 'a' client_entry_id: 'b' dynamic_default_entry_id: 'b' "
      "dynamic_default_index: 0 dynamic_default_lookup_name: 'Bea'"));
  ASSERT_TRUE(turn.ok()) << turn.status().ToString();
  EXPECT_EQ(turn.value().client_entries, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(turn.value().dynamic_default_entries, (std::vector<std::string>{"b"}));
  EXPECT_EQ(turn.value().dynamic_default_index, 0);
  EXPECT_EQ(turn.value().dynamic_default_lookup_name, "Bea");

  // A turn with nothing set is valid, not an error.
  util::StatusOr<ContactTurn> plain = ContactTurnFromScenario(ScenarioTurn());
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain.value().client_entries.empty());
  EXPECT_EQ(plain.value().dynamic_default_index, -1) << "no default unless the client names one";
}

TEST(ContactScenariosTest, ArgumentsMapToTheirMembers) {
  struct Case {
    const char* name;
    const char* value;
    // A pointer to member lets a table row name the field to check, read below with .*.
    std::string ContactTurn::*text;  // the member that takes the value, if a text
  };
  // Three arguments land in recipient, and the two flags checked in the loop tell them apart:
  // "Mom" must set the relationship flag alone, "555 0101" the phone number flag alone, and "John"
  // neither.
  const Case kTexts[] = {
      {"Recipient", "John", &ContactTurn::recipient},
      {"Relationship", "Mom", &ContactTurn::recipient},
      {"Number", "555 0101", &ContactTurn::recipient},
      {"Name", "john doe", &ContactTurn::name},
      {"Type", "work", &ContactTurn::endpoint_type},
      {"Digits", "0101", &ContactTurn::phone_substring},
  };
  for (const Case& c : kTexts) {
    SCOPED_TRACE(c.name);
    util::StatusOr<ContactTurn> turn = FromArgument(c.name, c.value);
    ASSERT_TRUE(turn.ok()) << turn.status().ToString();
    EXPECT_EQ(turn.value().*c.text, c.value);
    // The name is wrapped in std::string because == on two const char* would compare addresses,
    // not letters.
    EXPECT_EQ(turn.value().recipient_is_relationship, std::string(c.name) == "Relationship");
    EXPECT_EQ(turn.value().recipient_is_phone_number, std::string(c.name) == "Number");
  }
  // The lowest int32 must still parse. The upper end is checked among the bad turns, where
  // 2147483648 is one more than the largest int32, 2147483647.
  util::StatusOr<ContactTurn> ordinal = FromArgument("Ordinal", "-2147483648");
  ASSERT_TRUE(ordinal.ok());
  EXPECT_EQ(ordinal.value().ordinal, INT32_MIN);
  util::StatusOr<ContactTurn> yes = FromArgument("Confirm", "yes");
  ASSERT_TRUE(yes.ok());
  EXPECT_TRUE(yes.value().confirm);
}

TEST(ContactScenariosTest, BadTurnsAndFilesAreErrors) {
  // An unknown argument name must fail the turn, not be skipped, or a typing slip in a scenario
  // would go unnoticed.
  EXPECT_FALSE(FromArgument("Recipients", "John").ok()) << "a misspelt argument";
  EXPECT_FALSE(FromArgument("Ordinal", "second").ok());
  EXPECT_FALSE(FromArgument("Ordinal", "2147483648").ok()) << "past int32";
  EXPECT_FALSE(FromArgument("Confirm", "no").ok());

  // Two different failures: the usual file without the wanted scenario, then a path where no file
  // is expected.
  EXPECT_FALSE(LoadContactScenario(ContactScenariosPath(), "no such scenario").ok());
  EXPECT_FALSE(LoadContactScenario(ContactScenariosPath() + ".missing", "x").ok());
  const std::string path = ::testing::TempDir() + "/contact_scenarios_test.textproto";
  {
    // The inner block closes the stream, so the text is flushed to disk before the loader reads
    // it.
    std::ofstream file(path);
    file << "scenario { name: 'twice' } scenario { name: 'twice' } scenario { name: 'bad' "
            "turn { hypothesis { action_name: 'CallFollowOn' action_argument { name: 'X' } } } }";
  }
  // A name that occurs twice is an error; neither scenario is picked.
  EXPECT_FALSE(LoadContactScenario(path, "twice").ok());
  // The scenario is found, but its argument name X is unknown, so the turn's error must reach the
  // caller of the loader.
  EXPECT_FALSE(LoadContactScenario(path, "bad").ok());
  {
    // Opening the path again truncates it, so the earlier scenarios are gone and just the broken
    // text is left.
    std::ofstream file(path);
    file << "scenario { name: ";
  }
  EXPECT_FALSE(LoadContactScenario(path, "x").ok()) << "malformed";
  std::remove(path.c_str());
}

}  // namespace
}  // namespace actions_verticals_testing
