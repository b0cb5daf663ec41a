/*
 * Checks the table of placeholder names per message and the filling of a formatted value from it.
 * The table is compared with two data files, one listing names by message number and one listing
 * counts by message name. The filling tests then follow one path: a message id selects placeholder
 * names, each name selects a spec, and the spec's key is looked up in the caller's map to get an
 * argument id. They also fix what remains in the value when a key has no entry.
 */
#include "actions/builder/quality/actions/builder/utils/resource_set_data.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <android/log_testing.h>

#include "gtest/gtest.h"
#include "quality/orvun/api/proto/localization.pb.h"

namespace quality {
namespace actions {
namespace utils {
namespace {

using Id = orvun::LocalizableMessage;
using Transformation = orvun::FormattedParameter;

// An empty field between two separators is kept, but a separator at the end adds no empty last
// field, and an empty line gives no fields at all.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(line);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// The table against a separate transcription of it (numbers and names) kept as test data.
TEST(PlaceholderTableTest, MatchesTheTranscription) {
  std::ifstream file(std::string(ACTIONS_BUILDER_UTILS_TEST_DATA) + "/placeholder_names.tsv");
  ASSERT_TRUE(file.is_open());
  std::string line;
  size_t rows = 0;
  std::set<std::string> distinct;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Split(line, '\t');
    ASSERT_GE(fields.size(), 2u) << line;
    const int32_t id = std::stoi(fields[0]);
    // The first column is the message number and the rest are names. Their order matters, because
    // the vectors are compared element by element.
    const std::vector<std::string> names(fields.begin() + 1, fields.end());
    EXPECT_EQ(PlaceholderNames(id), names) << id;
    distinct.insert(names.begin(), names.end());
    ++rows;
  }
  // The row counts guard the loop: a file that is empty or cut short would otherwise pass with few
  // or no comparisons. Many messages share names, so the 162 rows hold just 37 different ones.
  EXPECT_EQ(rows, 162u);
  EXPECT_EQ(PlaceholderTableSize(), 162u);
  EXPECT_EQ(distinct.size(), 37u);
  // An id outside the table gives an empty list and not a failure, for the zero message as well as
  // for a negative number.
  EXPECT_TRUE(PlaceholderNames(Id::NONE).empty());
  EXPECT_TRUE(PlaceholderNames(-1).empty());
}

// The message map's build check counts the same placeholders for the same messages.
TEST(PlaceholderTableTest, AgreesWithTheMessageTableCounts) {
  std::ifstream file(ACTIONS_BUILDER_PLACEHOLDER_COUNTS);
  ASSERT_TRUE(file.is_open());
  std::string line;
  size_t rows = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = Split(line, ' ');
    ASSERT_EQ(fields.size(), 2u) << line;
    Id::Id id;
    // This file names the messages instead of numbering them, so a name that the enum doesn't know
    // stops the test here.
    ASSERT_TRUE(Id::Id_Parse(fields[0], &id)) << fields[0];
    EXPECT_EQ(PlaceholderNames(id).size(), std::stoul(fields[1])) << fields[0];
    ++rows;
  }
  EXPECT_EQ(rows, PlaceholderTableSize());
}

// A default object has message zero and nothing to write, so it succeeds before the null value
// matters and logs nothing.
TEST(ResourceSetDataTest, MessageZeroNeedsNoValue) {
  platform_testing::ClearLogRecords();
  const ResourceSetData data;
  EXPECT_TRUE(data.FillFormattedValue({}, nullptr));
  EXPECT_TRUE(platform_testing::LogRecordsWithTag("native").empty());
}

TEST(ResourceSetDataTest, NullValueIsAnError) {
  platform_testing::ClearLogRecords();
  const ResourceSetData data(Id::SELF_NOTE_PERFORM_EYES_FREE_TTS, {});
  EXPECT_FALSE(data.FillFormattedValue({{0, 1}}, nullptr));
  const auto records = platform_testing::LogRecordsWithTag("native");
  // Stops the test if the record is missing, since the next line reads element 0.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].text.find(" Failure trying to fill a null formatted value.\n"), std::string::npos);
}

// Parameters follow the table's order of names: the specs list app_name first, yet note becomes
// parameter 0. The key map sends key 4 to argument 1, while -1 for key 0 means a parameter without
// an argument id, which carries only its transformation.
TEST(ResourceSetDataTest, ParametersInTableOrder) {
  PlaceholderSpec note;
  note.key = 4;
  PlaceholderSpec app;
  app.transformation = Transformation::CONSTANT_PREFERRED_APP_NAME;
  const ResourceSetData data(Id::SELF_NOTE_SAVING_IN_APP_EYES_FREE_TTS,
                             {{"app_name", app}, {"note", note}});
  orvun::FormattedValue value;
  EXPECT_TRUE(data.FillFormattedValue({{4, 1}, {0, -1}}, &value));
  EXPECT_EQ(value.string_value_l10n().id(), Id::SELF_NOTE_SAVING_IN_APP_EYES_FREE_TTS);
  ASSERT_EQ(value.parameter_size(), 2);
  EXPECT_EQ(value.parameter(0).argument_id(), 1);
  // NONE is written explicitly, so the field is present even when the spec asks for no
  // transformation.
  EXPECT_TRUE(value.parameter(0).has_transformation());
  EXPECT_EQ(value.parameter(0).transformation(), Transformation::NONE);
  EXPECT_FALSE(value.parameter(1).has_argument_id());
  EXPECT_EQ(value.parameter(1).transformation(), Transformation::CONSTANT_PREFERRED_APP_NAME);

  // Filling again appends a second set after the first.
  EXPECT_TRUE(data.FillFormattedValue({{4, 1}, {0, -1}}, &value));
  EXPECT_EQ(value.parameter_size(), 4);
}

// Placeholders that the caller gives no spec for still get a default one. The five of them all ask
// for key 0, so one map entry fills five parameters with the same argument, and a map without key
// 0 fills none.
TEST(ResourceSetDataTest, FivePlaceholdersAndDefaultSpecs) {
  const ResourceSetData data(Id::REMINDER_CONFIRM_EYES_FREE_MONTH_DOM_YEAR_TIME_TTS, {});
  ASSERT_EQ(data.placeholders().size(), 5u);
  EXPECT_EQ(PlaceholderNames(data.message_id()),
            (std::vector<std::string>{"reminder_month", "reminder_day_of_month", "reminder_year",
                                      "reminder_time", "reminder_label"}));
  orvun::FormattedValue value;
  // Every default PlaceholderSpec binds through key 0.
  EXPECT_FALSE(data.FillFormattedValue({{1, 1}}, &value));
  EXPECT_EQ(value.parameter_size(), 0);
  EXPECT_TRUE(data.FillFormattedValue({{0, 3}}, &value));
  EXPECT_EQ(value.parameter_size(), 5);
  // A message without placeholders writes only its id.
  orvun::FormattedValue plain;
  // The spec for "note" has no effect, because this message has no placeholder of that name.
  EXPECT_TRUE(ResourceSetData(Id::ALARM_CANCELED_SARNITH, {{"note", PlaceholderSpec()}})
                  .FillFormattedValue({}, &plain));
  EXPECT_EQ(plain.string_value_l10n().id(), Id::ALARM_CANCELED_SARNITH);
  EXPECT_EQ(plain.parameter_size(), 0);
}

// False doesn't mean that the value was left alone. Key 2 has no entry, so only its parameter is
// left out; arguments 10 and 30 are still added after the parameter that was there before.
// Positions then no longer match the placeholders' positions.
TEST(ResourceSetDataTest, AnUnmappedKeyIsSkippedAndReported) {
  PlaceholderSpec first;
  first.key = 1;
  PlaceholderSpec second;
  second.key = 2;
  PlaceholderSpec third;
  third.key = 3;
  const ResourceSetData data(Id::REMINDER_CONFIRM_EYES_FREE_DAY_TIME_TTS,
                             {{"reminder_day", first}, {"reminder_time", second}, {"reminder_label", third}});
  orvun::FormattedValue value;
  value.add_parameter()->set_string_value("kept");
  EXPECT_FALSE(data.FillFormattedValue({{1, 10}, {3, 30}}, &value));
  ASSERT_EQ(value.parameter_size(), 3);
  EXPECT_EQ(value.parameter(0).string_value(), "kept");
  EXPECT_EQ(value.parameter(1).argument_id(), 10);
  EXPECT_EQ(value.parameter(2).argument_id(), 30);
}

TEST(ResourceSetDataTest, ListFormatsAndPositions) {
  orvun::ListFormat format;
  format.set_two_item_format("%1$s and %2$s");
  PlaceholderSpec with_format;
  // The spec keeps just the address, so the format must stay alive until the value has been
  // filled.
  with_format.list_format = &format;
  with_format.list_item_positions = {2, 0};
  PlaceholderSpec positions_only;
  positions_only.list_item_positions = {1};
  orvun::FormattedValue value;
  EXPECT_TRUE(ResourceSetData(Id::PERSON_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS, {{"numbered_name_list", with_format}})
                  .FillFormattedValue({{0, 5}}, &value));
  ASSERT_EQ(value.parameter_size(), 1);
  EXPECT_EQ(value.parameter(0).list_format().two_item_format(), "%1$s and %2$s");
  ASSERT_EQ(value.parameter(0).list_item_position_size(), 2);
  EXPECT_EQ(value.parameter(0).list_item_position(0), 2);
  orvun::FormattedValue without;
  EXPECT_TRUE(ResourceSetData(Id::PERSON_DISAMBIG_NO_MATCH_2_EYES_FREE_TTS, {{"numbered_name_list", positions_only}})
                  .FillFormattedValue({{0, 5}}, &without));
  EXPECT_FALSE(without.parameter(0).has_list_format());
  // Item positions are written only together with a list format. The position 1 given here is
  // dropped without an error, and the call still succeeds.
  EXPECT_EQ(without.parameter(0).list_item_position_size(), 0);
}

}  // namespace
}  // namespace utils
}  // namespace actions
}  // namespace quality
