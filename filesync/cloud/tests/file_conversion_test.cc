// File-to-item conversion over JSON fixtures: the reading rules per key, cuts that keep
// whole UTF-8 sequences, dates, nested objects, and resources of the wrong JSON types.
#include "filesync/cloud/torvy_api/file_conversion.h"

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

using torvy::ds::Item;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  util::Status status = ParseJsonText(text, false, &value);
  EXPECT_TRUE(status.ok()) << status.ToString() << " in " << text;
  return value;
}

Item Convert(const std::string& json) {
  Item item;
  ConvertFileToItem(Parse(json), &item);
  return item;
}

TEST(FileConversionTest, IdOnlyWritesIdAndSyncParent) {
  const Item item = Convert(R"({"id": "A"})");
  EXPECT_EQ(item.id(), "A");
  EXPECT_TRUE(item.has_primary_sync_parent());
  EXPECT_EQ(item.primary_sync_parent(), "");
  Item expected;
  expected.set_id("A");
  expected.set_primary_sync_parent("");
  EXPECT_EQ(item.SerializeAsString(), expected.SerializeAsString());
  // Not cleared first: fields of an earlier conversion stay.
  Item twice = Convert(R"({"id": "A", "title": "t"})");
  ConvertFileToItem(Parse(R"({"id": "B"})"), &twice);
  EXPECT_EQ(twice.title(), "t");
  EXPECT_EQ(twice.id(), "B");
}

TEST(FileConversionTest, EveryCutEndsOnAWholeSequence) {
  // Byte 3999 starts a two-byte sequence: the cut leaves 3999 bytes.
  const std::string text = std::string(3999, 'a') + "\xc3\xa9" + std::string(99, 'b');
  Json::Value file(Json::objectValue);
  file["id"] = "x";
  for (const char* key : {"title", "mimeType", "description", "downloadUrl", "alternateLink",
                          "primaryDomainName", "organizationDisplayName"}) {
    file[key] = text;
  }
  file["lastModifyingUser"]["displayName"] = text;
  Item item;
  ConvertFileToItem(file, &item);
  for (const std::string* value :
       {&item.title(), &item.mime_type(), &item.description(), &item.download_url(),
        &item.open_url(), &item.alternate_link(), &item.primary_domain_name(),
        &item.organization_display_name(), &item.last_modifying_user().name()}) {
    EXPECT_EQ(*value, std::string(3999, 'a'));
  }
  file["title"] = std::string(4100, 'z');
  ConvertFileToItem(file, &item);
  EXPECT_EQ(item.title(), std::string(4000, 'z'));
  // An uncut text is kept whole.
  file["title"] = "caf\xc3";
  ConvertFileToItem(file, &item);
  EXPECT_EQ(item.title(), "caf\xc3");
}

TEST(FileConversionTest, Dates) {
  Item item = Convert(R"({"createdDate": "2017-05-01T10:00:00.250Z"})");
  EXPECT_EQ(item.create_date_millis(), 1493632800250);
  EXPECT_EQ(item.last_viewed_or_created_date_millis(), 1493632800250);

  item = Convert(R"({"lastViewedByMeDate": "2017-05-01T10:00:00Z"})");
  EXPECT_EQ(item.last_viewed_by_me_date_millis(), 1493632800000);
  EXPECT_FALSE(item.has_last_viewed_or_created_date_millis());

  item = Convert(R"({"createdDate": "2017-05-01T10:00:00Z",
                     "lastViewedByMeDate": "2017-05-01T12:00:00+02:00"})");
  EXPECT_EQ(item.last_viewed_or_created_date_millis(), 1493632800000);

  item = Convert(R"({"modifiedDate": "yesterday", "trashedDate": null})");
  EXPECT_EQ(item.modified_date_millis(), -1);
  EXPECT_EQ(item.trashed_date_millis(), -1);
}

TEST(FileConversionTest, DecimalTexts) {
  struct Case {
    const char* json;
    int64_t expected;
  } cases[] = {
      {R"("123abc")", 123}, {"null", 0}, {R"("-42")", -42}, {R"("abc")", 0},
      {"77", 77},           {"true", 0}, {R"("99999999999999999999")", INT64_MAX},
      {"[1]", 0},           {"3e30", INT64_MAX},
      // Texts at and beyond the 64-bit range saturate, however far beyond; a product or a
      // sum past 2^64 must not wrap round to a small value.
      {R"("9223372036854775807")", INT64_MAX},
      {R"("9223372036854775808")", INT64_MAX},
      {R"("18446744073709551615")", INT64_MAX},
      {R"("18446744073709551616")", INT64_MAX},
      {R"("20000000000000000000")", INT64_MAX},
      {R"("123456789012345678901234567890")", INT64_MAX},
      {R"("92233720368547758079")", INT64_MAX},
      {R"("-9223372036854775807")", -INT64_MAX},
      {R"("-9223372036854775808")", INT64_MIN},
      {R"("-9223372036854775809")", INT64_MIN},
      {R"("-20000000000000000000")", INT64_MIN},
      {R"("-18446744073709551616")", INT64_MIN},
      // Leading zeros count for nothing, also beyond twenty digits.
      {R"("000000000000000000000042")", 42},
      {R"("00000009223372036854775807")", INT64_MAX},
      {R"("-0000000000000000000000009")", -9},
      // One optional sign, then the leading digits; whatever follows them is ignored.
      {R"("+17")", 17},     {R"("-")", 0},   {R"("+")", 0},  {R"("")", 0},
      {R"("--5")", 0},      {R"("+-5")", 0}, {R"("12 34")", 12},
      {R"("-7x")", -7},     {R"("1e3")", 1}, {R"("20000000000000000000x")", INT64_MAX},
  };
  for (const Case& c : cases) {
    const Item item = Convert(std::string(R"({"fileSize": )") + c.json + "}");
    EXPECT_EQ(item.file_size(), c.expected) << c.json;
  }
}

TEST(FileConversionTest, ImageMetadata) {
  Item item = Convert(R"({"imageMediaMetadata": {"date": "2016:07:04 12:30:00"}})");
  EXPECT_EQ(item.image().date_millis(), 1467635400000);
  EXPECT_EQ(item.image().width(), 0);
  EXPECT_TRUE(item.image().has_rotation());

  item = Convert(R"({"imageMediaMetadata": {"width": 3e9, "height": -5e12, "rotation": true}})");
  EXPECT_EQ(item.image().date_millis(), -1);
  EXPECT_EQ(item.image().width(), INT32_MAX);
  EXPECT_EQ(item.image().height(), INT32_MIN);
  EXPECT_EQ(item.image().rotation(), 1);

  EXPECT_EQ(ParseImageDateMillis("2016-07-04 12:30:00"), -1);
  EXPECT_EQ(ParseImageDateMillis("2016:07:04 12:30:0"), -1);
}

TEST(FileConversionTest, CapabilitiesOverrideEditable) {
  Item item = Convert(R"({"editable": true, "canComment": false,
                          "capabilities": {"canEdit": false, "canComment": true,
                                           "canShareAsReader": true, "canUntrash": 1}})");
  EXPECT_FALSE(item.editable());
  EXPECT_TRUE(item.can_comment());
  EXPECT_TRUE(item.capabilities().can_share_as().as_reader());
  EXPECT_TRUE(item.capabilities().can_untrash());
  EXPECT_FALSE(item.capabilities().has_can_copy());
}

TEST(FileConversionTest, EnumerationsAndLists) {
  Item item = Convert(R"({"spaces": ["torvy", "elsewhere", 3],
                          "userPermission": {"role": "Owner"},
                          "recencyReason": "modifiedByMe",
                          "parents": [{"id": "p1"}, {}, "junk"],
                          "exportLinks": {"text/plain": "u1", "application/pdf": "u2"},
                          "actionItems": [{"type": "ASSIGNMENT", "id": "a"}, {"type": "x"}],
                          "properties": [{"value": "v"}]})");
  ASSERT_EQ(item.space_size(), 1);
  EXPECT_EQ(item.space(0).space(), torvy::ds::TORVY);
  EXPECT_FALSE(item.has_user_role());
  EXPECT_EQ(item.recency_date_reason(), torvy::ds::MODIFIED_BY_ME);
  EXPECT_EQ(std::vector<std::string>(item.parent().begin(), item.parent().end()),
            (std::vector<std::string>{"p1", "", ""}));
  ASSERT_EQ(item.export_link_size(), 2);
  EXPECT_EQ(item.export_link(0).mime_type() + item.export_link(1).mime_type(),
            "application/pdftext/plain");  // the object's own (sorted) order
  ASSERT_EQ(item.action_item_size(), 2);
  EXPECT_EQ(item.action_item(0).type(), torvy::ds::ActionItem::ASSIGNMENT);
  EXPECT_FALSE(item.action_item(1).has_type());
  ASSERT_EQ(item.cloud_property_size(), 1);
  EXPECT_TRUE(item.cloud_property(0).has_key());
  EXPECT_EQ(item.cloud_property(0).value(), "v");

  torvy::ds::Role role;
  EXPECT_TRUE(ParseRole("organizer", 9, &role));
  EXPECT_EQ(role, torvy::ds::ORGANIZER);
  EXPECT_FALSE(ParseRole("organizerx", 9 + 1, &role));
  EXPECT_FALSE(ParseRole("owner", 4, &role));
}

TEST(FileConversionTest, UsersAndSummaries) {
  Item item = Convert(R"({"owners": [{"id": "u", "displayName": "N", "picture": {"url": "p"},
                                      "emailAddress": "e", "domain": "d"}],
                          "permissionsSummary": {"visibility": [{"type": "anyone",
                                                                 "withLink": true}],
                                                 "selectPermissions": [{"type": "robot",
                                                                        "role": "writer"}]}})");
  ASSERT_EQ(item.owner_size(), 1);
  EXPECT_EQ(item.owner(0).type(), torvy::ds::Permission::USER);
  EXPECT_TRUE(item.owner(0).has_type());
  EXPECT_EQ(item.owner(0).photo_link(), "p");
  EXPECT_EQ(item.owner(0).domain(), "d");
  EXPECT_EQ(item.permission_summary().entry_count(), 0);
  EXPECT_TRUE(item.permission_summary().has_entry_count());
  EXPECT_EQ(item.permission_summary().visibility(0).type(), torvy::ds::Permission::ANYONE);
  EXPECT_FALSE(item.permission_summary().select_permission(0).has_type());
  EXPECT_EQ(item.permission_summary().select_permission(0).role(), torvy::ds::WRITER);
}

TEST(FileConversionTest, FolderColour) {
  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  Item item = Convert(R"({"folderColorRgb": "#8f8f8f"})");
  EXPECT_EQ(item.folder_color_rgb(), 9408399);
  EXPECT_TRUE(sink->Messages().empty());
  item = Convert(R"({"folderColorRgb": "green"})");
  EXPECT_FALSE(item.has_folder_color_rgb());
  EXPECT_EQ(sink->Messages(), std::vector<std::string>({"Bad folder error [green]"}));
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_NE(sink->lines()[0].text.find(":ConvertFileToItem "), std::string::npos);
}

TEST(FileConversionTest, WrongTypesNeverFail) {
  const char* resources[] = {
      R"({"labels": "x", "imageMediaMetadata": [], "parents": {"id": 1}, "owners": "me",
          "capabilities": 7, "exportLinks": ["a"], "spaces": "torvy", "title": {"a": 1},
          "id": 12, "contentRestriction": null, "publishingInfo": [true],
          "permissionsSummary": {"visibility": {"type": "user"}, "entryCount": "3"},
          "detectors": [null, {}, "d"], "folderColorRgb": null, "createdDate": 5})",
      R"(["not", "an", "object"])",
      R"("text")",
      R"(null)",
  };
  for (const char* json : resources) {
    Item item;
    ConvertFileToItem(Parse(json), &item);
    EXPECT_TRUE(item.has_id()) << json;
  }
  const Item item = Convert(resources[0]);
  EXPECT_EQ(item.id(), "");
  EXPECT_EQ(item.title(), "");
  EXPECT_FALSE(item.has_starred());
  EXPECT_TRUE(item.has_image());
  EXPECT_EQ(item.image().date_millis(), -1);
  EXPECT_EQ(item.parent_size(), 0);
  EXPECT_EQ(item.space_size(), 0);
  EXPECT_TRUE(item.has_content_restriction());
  EXPECT_EQ(item.permission_summary().entry_count(), 0);
  EXPECT_EQ(item.detector_size(), 3);
  EXPECT_EQ(item.create_date_millis(), -1);
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
