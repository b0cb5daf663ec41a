// The REST store's conversions on JSON fixtures: TeamTorvys (colours, trust, dates,
// counts, long texts, capability passes, wrong types), the service's decimal numbers and
// the bounded parse.
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"

#include <limits>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

// A failed parse is recorded but does not stop the test, so the conversion then runs on whatever
// the parse left in `value`; the text is printed to tell which fixture it was.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(ParseBoundedJson(text, &value).ok()) << text;
  return value;
}

// The item starts out empty, so the has_ checks in the tests below show what the conversion itself
// set.
torvy::ds::Item Team(const std::string& json) {
  torvy::ds::Item item;
  ConvertTeamTorvyToItem(Parse(json), nullptr, &item);
  return item;
}

TEST(ServiceDecimalTest, WholeTextInRangeOnly) {
  struct Case {
    Json::Value value;
    bool ok;
    int64_t expected;
  };
  // A text must be decimal digits from end to end, with at most a leading minus: blanks, a plus
  // sign or trailing letters refuse it. The third and fourth rows sit on either side of the int64
  // maximum. A JSON integer passes as it is, while a fraction, a boolean and null are refused.
  const std::vector<Case> cases = {
      {"123", true, 123},
      {"-5", true, -5},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", false, 0},
      {"12abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {" 1", false, 0},
      {"+1", false, 0},
      {Json::Value(42), true, 42},
      {Json::Value(1.5), false, 0},
      {Json::Value(true), false, 0},
      {Json::Value(Json::nullValue), false, 0},
  };
  for (const Case& c : cases) {
    int64_t out = 0;
    EXPECT_EQ(ParseServiceDecimal(c.value, std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max(), &out),
              c.ok)
        << c.value.toStyledString();
    if (c.ok) {
      EXPECT_EQ(out, c.expected);
    }
  }
  // The 7 shows that a refused parse leaves the output alone. 3000000000 would fit an int64 but
  // lies above the given upper bound of 2147483647.
  int64_t out = 7;
  EXPECT_FALSE(ParseServiceDecimalText("3000000000", 0, std::numeric_limits<int32_t>::max(), &out));
  EXPECT_EQ(out, 7);
}

TEST(BoundedJsonTest, DeepNestingIsRefusedNotRecursedInto) {
  Json::Value value;
  EXPECT_TRUE(ParseBoundedJson(std::string(kMaxJsonNesting - 1, '[') +
                                   std::string(kMaxJsonNesting - 1, ']'),
                               &value)
                  .ok());
  // A parser that recursed once per bracket could run out of stack here, so coming back with an
  // error at all is the point of the case.
  EXPECT_FALSE(ParseBoundedJson(std::string(100000, '['), &value).ok());
  EXPECT_FALSE(ParseBoundedJson("{\"a\":", &value).ok());
}

TEST(TeamTorvyConversionTest, FieldsOfAFullResource) {
  // Counts come in three shapes here: null, a decimal text and a plain number. There is no
  // "trusted" and no modification date, so the checks below also fix what the conversion fills in
  // for those.
  const torvy::ds::Item item = Team(R"({
      "id":"tt1","name":"Team","createdDate":"2017-06-01T10:00:00.000Z","colorRgb":"#1a2B3c",
      "backgroundImageLink":"bg","capabilities":{"canAddChildren":true,"canDeleteTeamTorvy":true,
      "canShareOutsideDomain":false,"canCopy":true},
      "restrictions":{"domainUsersOnly":true},"restrictionsOverride":{"domainUsersOnly":"x"},
      "recursiveFileCount":null,"recursiveFolderCount":"12345","primaryDomainName":"d",
      "permissionsSummary":{"memberCount":7}})");
  EXPECT_EQ(item.id(), "tt1");
  // One "id" fills both id fields.
  EXPECT_EQ(item.team_torvy_id(), "tt1");
  EXPECT_EQ(item.mime_type(), "application/vnd.zarnex-apps.folder");
  EXPECT_FALSE(item.editable());
  EXPECT_EQ(item.title(), "Team");
  EXPECT_EQ(item.create_date_millis(), 1496311200000);
  // The modification date is taken from createdDate: 10:00 UTC on 1 June 2017 is 1496311200
  // seconds, times 1000.
  EXPECT_EQ(item.modified_date_millis(), 1496311200000);
  // Hex digits of either case are read as one number: 0x1a2b3c is 26 * 65536 + 43 * 256 + 60 =
  // 1715004.
  EXPECT_EQ(item.team_torvy_root_data().color_rgb(), 1715004);
  // A resource that does not mention "trusted" counts as trusted; the next test covers an explicit
  // false.
  EXPECT_TRUE(item.team_torvy_root_data().trusted());
  EXPECT_TRUE(item.capabilities().can_add_children());
  EXPECT_TRUE(item.capabilities().can_delete());
  EXPECT_TRUE(item.capabilities().can_copy());
  // A capability sent as false is still set, which differs from one that was not sent, such as
  // editing on the next line.
  EXPECT_TRUE(item.capabilities().has_can_share_outside_domain());
  EXPECT_FALSE(item.capabilities().has_can_edit());
  EXPECT_TRUE(item.restrictions().domain_users_only());
  EXPECT_FALSE(item.restrictions().has_team_members_only());
  EXPECT_EQ(item.restrictions_override().domain_users_only(), "x");
  // A null count reads as 0, whereas a malformed one stays unset, as the next test shows.
  EXPECT_EQ(item.recursive_file_count(), 0);
  EXPECT_EQ(item.recursive_folder_count(), 12345);
  EXPECT_EQ(item.primary_domain_name(), "d");
  EXPECT_EQ(item.permission_summary().member_count(), 7);
}

TEST(TeamTorvyConversionTest, BadValuesLeaveTheirFieldsUnset) {
  auto sink = CapturingLogSink::Install();
  for (const char* color : {"zz", "", "#"}) {
    const torvy::ds::Item item =
        Team(std::string("{\"id\":\"t\",\"name\":\"n\",\"colorRgb\":\"") + color + "\"}");
    EXPECT_FALSE(item.team_torvy_root_data().has_color_rgb()) << color;
    // The message quotes the raw colour, so one sink can serve all three rounds without an earlier
    // message satisfying a later check.
    EXPECT_TRUE(sink->Contains(std::string("Bad theme color [") + color + "]")) << color;
  }
  // Several bad values share one resource, so a field that cannot be read must not stop the
  // others. Capabilities given as a text instead of an object must not break the conversion
  // either.
  const torvy::ds::Item item = Team(R"({"id":"t","name":"n","trusted":false,
      "createdDate":"yesterday","recursiveFileCount":"12x",
      "permissionsSummary":{"memberCount":"3000000000"},"capabilities":"nonsense"})");
  EXPECT_FALSE(item.team_torvy_root_data().trusted());
  // An unreadable date is not left unset like the counts below: it becomes -1000.
  EXPECT_EQ(item.create_date_millis(), -1000);
  EXPECT_FALSE(item.has_recursive_file_count());
  // The text is a proper number but exceeds the int32 maximum of 2147483647.
  EXPECT_FALSE(item.permission_summary().has_member_count());
}

TEST(TeamTorvyConversionTest, MissingIdAndTitleAreReportedAndLongTextsCutOnABoundary) {
  auto sink = CapturingLogSink::Install();
  const torvy::ds::Item untitled = Team(R"({"name":""})");
  EXPECT_EQ(untitled.id(), "");
  EXPECT_FALSE(untitled.has_title());
  // The failed assertions are only logged: the conversion still returns an item, with an empty id
  // and no title.
  EXPECT_TRUE(sink->Contains("Assertion failed: (torvy.has_id())"));
  EXPECT_TRUE(sink->Contains("Assertion failed: (false && \"Missing team torvy title\")"));
  // 2-byte characters: a cut at 4000 bytes ends on a whole character.
  std::string name;
  // 2500 characters of 2 bytes make 5000 bytes, of which the title keeps 4000, or 2000 characters.
  for (int i = 0; i < 2500; ++i) name += "\xc3\xa9";
  const torvy::ds::Item item = Team("{\"id\":\"t\",\"name\":\"" + name + "\"}");
  EXPECT_EQ(item.title().size(), 4000u);
  const torvy::ds::Item ascii =
      Team("{\"id\":\"t\",\"name\":\"" + std::string(5000, 'a') + "\"}");
  EXPECT_EQ(ascii.title(), std::string(4000, 'a'));
}

TEST(ChangePageConversionTest, RejectsPagesWithoutAReadableLargestId) {
  ChangePage page;
  EXPECT_FALSE(ConvertChangePage(Parse("[]"), "", nullptr, &page));
  EXPECT_FALSE(ConvertChangePage(Parse(R"({"items":[]})"), "", nullptr, &page));
  // A null largest id is accepted as 0, while a missing one refuses the page.
  EXPECT_TRUE(ConvertChangePage(Parse(R"({"largestChangeId":null})"), "", nullptr, &page));
  EXPECT_EQ(page.largest_change_id, 0);
  // Items that are not a list count as no changes. A null token still counts as present, so the
  // flag is true while the token text is empty.
  EXPECT_TRUE(ConvertChangePage(Parse(R"({"largestChangeId":"5","items":"x","nextPageToken":null})"),
                                "", nullptr, &page));
  EXPECT_TRUE(page.changes.empty());
  EXPECT_TRUE(page.has_next_page_token);
  EXPECT_EQ(page.next_page_token, "");
}

// A change id or largest id that is not wholly a number refuses the page: read from its
// leading digits it would put the corpus at a wrong place in the feed.
TEST(ChangePageConversionTest, RejectsPagesWithIdsThatAreNotNumbers) {
  ChangePage page;
  EXPECT_FALSE(ConvertChangePage(Parse(R"({"largestChangeId":"12abc"})"), "", nullptr, &page));
  // One bad item id refuses the whole page, although the largest id is readable.
  EXPECT_FALSE(ConvertChangePage(
      Parse(R"({"largestChangeId":"5","items":[{"id":"7x","fileId":"f","deleted":true}]})"), "",
      nullptr, &page));
  EXPECT_TRUE(ConvertChangePage(
      Parse(R"({"largestChangeId":"5","items":[{"id":"7","fileId":"f","deleted":true}]})"), "",
      nullptr, &page));
  // The size must hold before the element is read, hence ASSERT. Exactly one change also shows
  // that the refused pages left nothing behind in the reused `page`.
  ASSERT_EQ(page.changes.size(), 1u);
  EXPECT_EQ(page.changes[0].change_id(), 7);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
