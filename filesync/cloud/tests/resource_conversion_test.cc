// The other JSON-to-message converters over fixtures: about, apps, applied categories,
// spelling corrections and workspaces, wrong JSON types included.
#include "filesync/cloud/torvy_api/resource_conversion.h"

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "gtest/gtest.h"

namespace vasko {
namespace cloud {
namespace {

// A failed parse is reported with its text but does not stop the test, because gtest's fatal
// ASSERT macros cannot be used in a function that returns a value. The caller then goes on with
// whatever `value` holds, so later failures in the same test may only be a consequence of the bad
// fixture.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(ParseJsonText(text, false, &value).ok()) << text;
  return value;
}

TEST(ResourceConversionTest, AboutQuotaAndLists) {
  torvy::ds::UserMetadata unlimited;
  // With only the quota type given, the root folder id and the aggregate usage must still be
  // marked present, holding defaults. Presence and value are therefore checked separately.
  ConvertAboutToUserMetadata(ParseJson(R"({"quotaType": "UNLIMITED"})"), &unlimited);
  EXPECT_TRUE(unlimited.has_root_folder_id());
  EXPECT_EQ(unlimited.root_folder_id(), "");
  EXPECT_EQ(unlimited.quota().quota_bytes_total(), 0);
  EXPECT_TRUE(unlimited.quota().has_quota_bytes_used_aggregate());
  EXPECT_EQ(unlimited.quota().quota_type(), torvy::ds::UserMetadata::Quota::UNLIMITED);
  // Sizes cannot be negative, so a zero sum proves both lists empty.
  EXPECT_EQ(unlimited.export_formats_size() + unlimited.max_upload_sizes_size(), 0);

  torvy::ds::UserMetadata about;
  // The 64-bit numbers arrive as JSON strings. "12x" must give 12: the leading digits count and
  // the tail is ignored. No quotaType is given here, which must read as LIMITED.
  ConvertAboutToUserMetadata(ParseJson(R"({
      "rootFolderId": "root", "quotaBytesTotal": "1000", "quotaBytesUsed": "12x",
      "exportFormats": [{"source": "a", "targets": ["b", "c"]}, {}],
      "importFormats": [{"targets": "notalist"}],
      "maxUploadSizes": [{"type": "t", "size": "99"}],
      "additionalRoleInfo": [{"type": "doc", "roleSets": [{"primaryRole": "reader",
                                                           "additionalRoles": ["commenter"]}]}]})"),
                             &about);
  EXPECT_EQ(about.quota().quota_type(), torvy::ds::UserMetadata::Quota::LIMITED);
  EXPECT_EQ(about.quota().quota_bytes_total(), 1000);
  EXPECT_EQ(about.quota().quota_bytes_used(), 12);
  // The empty object still yields an entry, with its source marked present, so entries keep their
  // positions. In the same way, the import format whose targets are a string keeps its entry and
  // just has no targets.
  ASSERT_EQ(about.export_formats_size(), 2);
  EXPECT_EQ(about.export_formats(0).targets_size(), 2);
  EXPECT_TRUE(about.export_formats(1).has_source());
  ASSERT_EQ(about.import_formats_size(), 1);
  EXPECT_EQ(about.import_formats(0).targets_size(), 0);
  EXPECT_EQ(about.max_upload_sizes(0).size(), 99);
  EXPECT_EQ(about.additional_role_info(0).role_sets(0).additional_roles(0), "commenter");
}

TEST(ResourceConversionTest, Apps) {
  torvy::ds::AppSettingsResponse empty;
  ConvertAppsToAppSettings(ParseJson("{}"), &empty);
  EXPECT_EQ(empty.apps_size(), 0);

  torvy::ds::AppSettingsResponse settings;
  // The number 1 must be taken as true for `hidden`, and the number 5 must not be dropped from the
  // list of extensions. An absent supports-create flag stays unset rather than becoming an
  // explicit false.
  ConvertAppsToAppSettings(ParseJson(R"({"items": [{"id": "app", "name": "N", "hidden": 1,
                                              "primaryMimeTypes": ["text/plain"],
                                              "secondaryFileExtensions": ["md", 5]}]})"),
                           &settings);
  ASSERT_EQ(settings.apps_size(), 1);
  const torvy::ds::App& app = settings.apps(0);
  EXPECT_EQ(app.id(), "app");
  EXPECT_TRUE(app.hidden());
  EXPECT_FALSE(app.has_supports_create());
  EXPECT_EQ(app.primary_mime_types(0), "text/plain");
  EXPECT_EQ(app.secondary_file_extensions_size(), 2);
}

TEST(ResourceConversionTest, AppliedCategories) {
  using torvy::ds::SimpleAttributeValue;
  // The sink must be in place before the conversion runs, since the message checked at the end is
  // logged during it.
  std::shared_ptr<CapturingLogSink> sink = CapturingLogSink::Install();
  torvy::ds::AppliedCategoriesResponse response;
  TorvyAppliedCategoriesListToProtoAppliedCategoriesResponse(ParseJson(R"({"appliedCategories": {
      "c1": {"categoryName": "Legal", "attributeValues": {
          "a": {"shortText": "x", "boolean": true},
          "b": {"integerList": ["1", "2z"]},
          "c": {"nothing": 1},
          "d": {"choiceSetList": ["p", "q"]}}},
      "c2": "junk"}})"),
                                                             &response);
  // The indexes below rely on JsonCpp walking an object's members in key order: c1 before c2, and
  // a to d within c1. The "junk" category still yields an entry, only without attribute values.
  ASSERT_EQ(response.applied_categories_size(), 2);
  const torvy::ds::AppliedCategory& legal = response.applied_categories(0);
  EXPECT_EQ(legal.category_name(), "Legal");
  ASSERT_EQ(legal.attribute_values_size(), 4);
  // Attribute "a" offers both a short text and a boolean. Just one may be converted, and the
  // boolean wins.
  EXPECT_EQ(legal.attribute_values(0).simple_value().type(), SimpleAttributeValue::BOOLEAN);
  EXPECT_TRUE(legal.attribute_values(0).simple_value().boolean());
  EXPECT_FALSE(legal.attribute_values(0).simple_value().has_short_text());
  EXPECT_EQ(legal.attribute_values(1).simple_value().integer_list(1), 2);
  // An attribute with no recognised value key is kept and explicitly typed NO_VALUE. It accounts
  // for the single log message expected below, so the malformed "c2" must add none.
  EXPECT_EQ(legal.attribute_values(2).simple_value().type(), SimpleAttributeValue::NO_VALUE);
  EXPECT_TRUE(legal.attribute_values(2).simple_value().has_type());
  EXPECT_EQ(legal.attribute_values(3).simple_value().choice_set_list_size(), 2);
  EXPECT_EQ(response.applied_categories(1).attribute_values_size(), 0);
  EXPECT_EQ(sink->Messages(),
            std::vector<std::string>({"No value found for category attribute value."}));
}

TEST(ResourceConversionTest, SpellCorrections) {
  torvy::ds::SpellResponse response;
  ConvertSpellResponse(ParseJson(R"({"spellCorrections": [
      {"spellFragments": [{"original": "teh", "correction": "the", "status": "INCORRECT"},
                          {"original": "a"}, {"original": "b", "status": "odd"},
                          {"original": "c", "status": "SUSPICIOUS"}]},
      {"other": 1}]})"),
                       &response);
  // The second element has no fragments list and is dropped, unlike the malformed entries of the
  // other converters, which are kept.
  ASSERT_EQ(response.spell_correction_size(), 1);
  const torvy::ds::SpellResult& result = response.spell_correction(0);
  ASSERT_EQ(result.spell_fragment_size(), 4);
  EXPECT_EQ(result.spell_fragment(0).status(), torvy::ds::SpellFragment::INCORRECT);
  EXPECT_EQ(result.spell_fragment(0).correction(), "the");
  // A missing status stays unset, whereas an unrecognised one such as "odd" becomes CORRECT.
  EXPECT_FALSE(result.spell_fragment(1).has_status());
  EXPECT_EQ(result.spell_fragment(2).status(), torvy::ds::SpellFragment::CORRECT);
  EXPECT_EQ(result.spell_fragment(3).status(), torvy::ds::SpellFragment::SUSPICIOUS);

  torvy::ds::SpellResponse none;
  ConvertSpellResponse(ParseJson(R"({"items": []})"), &none);
  EXPECT_EQ(none.spell_correction_size(), 0);
}

TEST(ResourceConversionTest, Workspaces) {
  torvy::ds::Workspace workspace;
  ConvertWorkspaceToProto(ParseJson(R"({"state": "paused", "createdDate": "2017-05-01T10:00:00Z"})"),
                          &workspace);
  // A missing id is marked present but a missing title is not. The unknown state "paused" is
  // likewise recorded, as STATE_UNSPECIFIED.
  EXPECT_TRUE(workspace.has_id());
  EXPECT_TRUE(workspace.has_state());
  EXPECT_EQ(workspace.state(), torvy::ds::Workspace::STATE_UNSPECIFIED);
  EXPECT_EQ(workspace.create_date_millis(), 1493632800000);
  EXPECT_FALSE(workspace.has_title());

  Json::Value long_title(Json::objectValue);
  // The title is 3999 one-byte letters plus one three-byte UTF-8 character: 4000 characters but
  // 4002 bytes. The expected 3999 letters show that the limit counts bytes and that a character
  // straddling it is removed whole, leaving no broken UTF-8.
  long_title["title"] = std::string(3999, 'w') + "\xe2\x82\xac";
  long_title["state"] = "archived";
  // The message is reused, so this also checks that the state left by the first conversion is
  // overwritten.
  ConvertWorkspaceToProto(long_title, &workspace);
  EXPECT_EQ(workspace.title(), std::string(3999, 'w'));
  EXPECT_EQ(workspace.state(), torvy::ds::Workspace::ARCHIVED);
  EXPECT_EQ(ParseWorkspaceState("active"), torvy::ds::Workspace::ACTIVE);
}

TEST(ResourceConversionTest, NonObjectsConvertToDefaults) {
  // JsonCpp treats a lookup by name on an array, string or number as an error, so each converter
  // has to cope with the type first. Where no expectation follows a call, the check is simply that
  // it returns.
  for (const char* text : {"null", "[]", "\"x\"", "3"}) {
    const Json::Value value = ParseJson(text);
    torvy::ds::UserMetadata about;
    ConvertAboutToUserMetadata(value, &about);
    EXPECT_TRUE(about.has_quota()) << text;
    torvy::ds::AppSettingsResponse apps;
    ConvertAppsToAppSettings(value, &apps);
    torvy::ds::AppliedCategoriesResponse categories;
    TorvyAppliedCategoriesListToProtoAppliedCategoriesResponse(value, &categories);
    torvy::ds::SpellResponse spell;
    ConvertSpellResponse(value, &spell);
    torvy::ds::Workspace workspace;
    ConvertWorkspaceToProto(value, &workspace);
    EXPECT_EQ(workspace.id(), "") << text;
  }
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
