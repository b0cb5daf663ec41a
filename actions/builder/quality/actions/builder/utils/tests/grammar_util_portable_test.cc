/*
 * Checks how contacts, aliases and navigation targets are read out of parsed location and travel
 * messages. Most tests are tables whose rows hold text protos, which are parsed on the spot,
 * handed to the function under test and compared with the expected result. NavigateTo and
 * WithTravel build the inputs for the navigation tests, from one accepted request up to lists of
 * interpretations. The duplicate-contact test also relies on the process-wide log records and log
 * clock, so it clears the former and resets the latter itself.
 */
#include "actions/builder/quality/actions/builder/utils/grammar_util_portable.h"

#include <android/log_testing.h>

#include <string>

#include "base/logging.h"
#include "actions/builder/testing/text_proto.h"
#include "gtest/gtest.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using ::actions_testing::ParseTextProto;
using nlp_semantic_parsing::InterpretationList;
using nlp_semantic_parsing::local::ContactLocation;
using nlp_semantic_parsing::local::Location;
using nlp_semantic_parsing::local::LocationAlias;
using nlp_semantic_parsing::local::TravelAction;

// Counts records, not occurrences, by plain substring search. A short text therefore also matches
// longer messages that begin the same way.
int LinesContaining(const std::string& text) {
  int count = 0;
  for (const auto& record : platform_testing::LogRecords()) {
    if (record.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

// Holds just the element, so the caller must wrap it in basic_location { }. NavigateTo and two
// rows of the travel table do so.
const char kContactElement[] =
    "element { type: CONTACT contact_location { contact { raw_text: 'John' } } }";

// The rows fix which neighbours a contact element may have: punctuation is accepted, while a
// determiner or a place name makes the whole location fail. Contact and contact type may come from
// different elements and are merged into one result, as in the row that yields John with work.
TEST(ExtractContactLocationTest, Table) {
  struct Case {
    const char* location;
    bool expected;
    const char* out;
  };
  const Case cases[] = {
      {"basic_location { element { type: PUNCTUATION } "
       "element { type: CONTACT contact_location { contact { raw_text: 'John' } } } }",
       true, "contact { raw_text: \"John\" }"},
      // A determiner is not one of the admitted element types.
      {"basic_location { element { type: DETERMINER } "
       "element { type: CONTACT contact_location { contact { raw_text: 'John' } } } }",
       false, ""},
      {"basic_location { element { type: CONTACT contact_location { contact { raw_text: 'John' } } }"
       " element { type: PLACE_NAME text: 'house' } }",
       false, ""},
      // An unset type reads PLACE_NAME.
      {"basic_location { element { contact_location { contact { raw_text: 'John' } } } }", false,
       ""},
      {"basic_location { element { type: PUNCTUATION } element { type: CONTACT } }", false, ""},
      {"basic_location { element { type: CONTACT_AND_ALIAS alias_location: HOME "
       "contact_location { contact { raw_text: 'John' } } } "
       "element { type: CONTACT contact_location { contact_type { raw_text: 'work' } } } }",
       true, "contact { raw_text: \"John\" } contact_type { raw_text: \"work\" }"},
      {"contact_location { contact { raw_text: 'Ann' } }", true, "contact { raw_text: \"Ann\" }"},
      // With a basic location the deprecated field is not read.
      {"basic_location { } contact_location { contact { raw_text: 'Ann' } }", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Starts with old content so that the comparison below also proves the output is reset. Rows
    // expecting false want an empty message, not the leftover 'stale' contact.
    ContactLocation out = ParseTextProto<ContactLocation>("contact { raw_text: 'stale' }");
    EXPECT_EQ(ExtractContactLocation(ParseTextProto<Location>(c.location), &out), c.expected)
        << c.location;
    // ShortDebugString prints one line with double quotes, which is why the expected texts differ
    // in quoting from the inputs.
    EXPECT_EQ(out.ShortDebugString(), c.out) << c.location;
    // The yes/no variant has to agree with the extraction on each row.
    EXPECT_EQ(HasContactLocation(ParseTextProto<Location>(c.location)), c.expected);
  }
}

TEST(ExtractContactLocationTest, SecondContactLoggedOncePerMinuteAndLaterWins) {
  // Static so that the lambda below can read it without a capture; a lambda with captures would
  // not convert to a plain function pointer.
  static int64_t fake_nanos = 0;
  // 2^62 ns is about 146 years, far beyond an ordinary uptime reading, so a warning logged earlier
  // under the real clock cannot suppress the first one here. It also leaves ample room in int64_t
  // for the step added later.
  fake_nanos = int64_t{1} << 62;
  base_logging::SetLogClockForTesting([] { return fake_nanos; });
  platform_testing::ClearLogRecords();
  const Location location = ParseTextProto<Location>(
      "basic_location { element { type: CONTACT contact_location { contact { raw_text: 'A' } "
      "contact_type { raw_text: 'home' } } } "
      "element { type: CONTACT contact_location { contact { raw_text: 'B' } "
      "contact_type { raw_text: 'work' } } } }");
  // Three calls at the same frozen instant: each returns the later contact and type, but only the
  // first may log.
  for (int i = 0; i < 3; ++i) {
    ContactLocation out;
    EXPECT_TRUE(ExtractContactLocation(location, &out));
    EXPECT_EQ(out.contact().raw_text(), "B");
    EXPECT_EQ(out.contact_type().raw_text(), "work");
  }
  EXPECT_EQ(LinesContaining("BasicLocation contains more than one contact type"), 1);
  // This text is a prefix of the contact type message, so the count of 2 is one line about the
  // type plus one about the contact itself.
  EXPECT_EQ(LinesContaining("BasicLocation contains more than one contact"), 2);
  // Moves the clock by 61 s, just past the one-minute limit, so the next call may log again.
  fake_nanos += int64_t{61} * 1000 * 1000 * 1000;
  ContactLocation out;
  ExtractContactLocation(location, &out);
  // Records were not cleared in between, so this is the old line plus the new one.
  EXPECT_EQ(LinesContaining("BasicLocation contains more than one contact type"), 2);
  // The clock is shared by the whole process; without this reset later tests would run on the
  // frozen time.
  base_logging::SetLogClockForTesting(nullptr);
}

// Determiners and personal modifiers may precede the alias, and the element must be typed as an
// alias. In the third row the element carrying HOME has no type, so its alias is not reported.
TEST(GetLocationAliasTest, Table) {
  struct Case {
    const char* location;
    bool found;
    LocationAlias alias;
  };
  const Case cases[] = {
      {"basic_location { element { type: ALIAS alias_location: HOME } }", true,
       nlp_semantic_parsing::local::HOME},
      {"basic_location { element { type: DETERMINER } element { type: PERSONAL_MODIFIER } "
       "element { type: ALIAS alias_location: WORK } }",
       true, nlp_semantic_parsing::local::WORK},
      {"basic_location { element { type: PLACE_NAME } element { alias_location: HOME } }", false,
       nlp_semantic_parsing::local::UNDEFINED},
      {"basic_location { element { type: DETERMINER } }", false,
       nlp_semantic_parsing::local::UNDEFINED},
      {"contact_location { }", false, nlp_semantic_parsing::local::UNDEFINED},
  };
  for (const Case& c : cases) {
    // Begins as UNDEFINED, so the rows without an alias check that no other value was written on
    // failure.
    LocationAlias alias = nlp_semantic_parsing::local::UNDEFINED;
    EXPECT_EQ(GetLocationAlias(ParseTextProto<Location>(c.location), &alias), c.found) << c.location;
    EXPECT_EQ(alias, c.alias) << c.location;
  }
}

// Builds a request that is accepted as it stands, so a row can add one thing and blame the result
// on it. The extra text lands at the top level of the travel action, destination_extra inside the
// destination next to basic_location.
std::string NavigateTo(const std::string& extra, const std::string& destination_extra = "") {
  return std::string("destination { basic_location { ") + kContactElement + " } " +
         destination_extra + " } request_type { navigation: true } " + extra;
}

// Starting from the accepted request, the rows show what may be added: driving, or an origin of
// HERE. Walking, another origin, via points, units, dates and time constraints each turn the
// answer to false, and several do so as empty messages, so presence alone counts. Directions are
// accepted like navigation, distance is not.
TEST(IsNavigateToContactTravelActionTest, Table) {
  struct Case {
    // Owns its text because rows are built from temporary strings; a const char* would dangle once
    // the table is initialized.
    std::string travel;
    bool expected;
  };
  const Case cases[] = {
      {NavigateTo(""), true},
      {NavigateTo("transportation_mode { drive: true }"), true},
      {NavigateTo("transportation_mode { walk: true }"), false},
      {NavigateTo("origin { basic_location { element { type: ALIAS alias_location: HERE } } }"),
       true},
      {NavigateTo("origin { basic_location { element { type: ALIAS alias_location: HOME } } }"),
       false},
      {NavigateTo("via { }"), false},
      {NavigateTo("transit_mode { }"), false},
      {NavigateTo("units: MILE"), false},
      {NavigateTo("units_string: 'mi'"), false},
      {NavigateTo("date { }"), false},
      {NavigateTo("time_constraint { }"), false},
      {NavigateTo("", "compound_location { }"), false},
      {NavigateTo("", "vicinity_location { }"), false},
      {std::string("destination { basic_location { ") + kContactElement +
           " } } request_type { directions: true }",
       true},
      {std::string("destination { basic_location { ") + kContactElement +
           " } } request_type { distance: true }",
       false},
      {"request_type { navigation: true }", false},
      {"destination { basic_location { element { type: PLACE_NAME } } } "
       "request_type { navigation: true }",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNavigateToContactTravelAction(ParseTextProto<TravelAction>(c.travel)), c.expected)
        << c.travel;
  }
}

// The travel action travels as an extension of the interpretation, so an interpretation built
// without this helper carries none.
InterpretationList::Interpretation WithTravel(const std::string& travel) {
  InterpretationList::Interpretation interpretation;
  *interpretation.MutableExtension(TravelAction::travel_action) = ParseTextProto<TravelAction>(travel);
  return interpretation;
}

// Entry 0 has no travel action, entry 1 has a destination that is not a contact, and entries 2 and
// 3 both match.
TEST(NavigateToContactInterpretationTest, FindsFirstContactDestination) {
  InterpretationList list;
  list.add_interpretation();
  *list.add_interpretation() = WithTravel("destination { basic_location { element { } } }");
  *list.add_interpretation() = WithTravel(NavigateTo(""));
  *list.add_interpretation() = WithTravel(NavigateTo(""));
  // Compares addresses, since entries 2 and 3 have equal content and only the address shows that
  // the first was taken. The result points into the list and is valid only as long as the list is.
  EXPECT_EQ(FindContactDestinationInterpretation(list), &list.interpretation(2));
  EXPECT_EQ(GetNavigateToContactInterpretation(nullptr, &list), &list.interpretation(2));

  const auto home = ParseTextProto<TravelAction>(
      "destination { basic_location { element { type: ALIAS alias_location: HOME } } }");
  EXPECT_TRUE(IsDestinationHomeOrWork(home));
  // A home or work destination stops the lookup, although the list still holds a matching entry.
  EXPECT_EQ(GetNavigateToContactInterpretation(&home, &list), nullptr);
  EXPECT_EQ(GetNavigateToContactInterpretation(nullptr, nullptr), nullptr);
  // A travel action that goes neither home nor to work does not block the search, and the answer
  // is the same as with a null action.
  const auto other = ParseTextProto<TravelAction>(NavigateTo(""));
  EXPECT_FALSE(IsDestinationHomeOrWork(other));
  EXPECT_EQ(GetNavigateToContactInterpretation(&other, &list), &list.interpretation(2));

  // The first contact destination decides, even when a later one would navigate.
  InterpretationList walking;
  *walking.add_interpretation() = WithTravel(NavigateTo("transportation_mode { walk: true }"));
  *walking.add_interpretation() = WithTravel(NavigateTo(""));
  EXPECT_EQ(FindContactDestinationInterpretation(walking), &walking.interpretation(0));
  // The search still finds entry 0, but its walking mode fails the navigation check and the result
  // is null; entry 1 is not tried.
  EXPECT_EQ(GetNavigateToContactInterpretation(nullptr, &walking), nullptr);
  EXPECT_EQ(FindContactDestinationInterpretation(InterpretationList()), nullptr);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
