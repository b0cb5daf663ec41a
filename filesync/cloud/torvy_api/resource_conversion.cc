#include "filesync/cloud/torvy_api/resource_conversion.h"

#include "filesync/base/client/base/logger.h"
#include "filesync/cloud/torvy_api/file_conversion.h"

namespace vasko {
namespace cloud {

using json_read::AppendTexts;
using json_read::CappedText;
using json_read::DecimalText;
using json_read::Elements;
using json_read::Flag;
using json_read::Member;
using json_read::Text;

namespace {

const Json::Value& MemberOrNull(const Json::Value& object, const char* key) {
  static const Json::Value kNull;
  const Json::Value* value = Member(object, key);
  return value != nullptr ? *value : kNull;
}

std::string TextOf(const Json::Value& object, const char* key) {
  return Text(MemberOrNull(object, key));
}

// The members of an object in its order (nothing for anything else).
template <typename Visit>
void ForEachMember(const Json::Value& map, Visit visit) {
  if (!map.isObject()) return;
  for (auto it = map.begin(); it != map.end(); ++it) visit(*it);
}

template <typename Format>
void ConvertFormats(const Json::Value& formats, Format* (*add)(torvy::ds::UserMetadata*),
                    torvy::ds::UserMetadata* metadata) {
  for (const Json::Value& element : Elements(formats)) {
    Format* format = add(metadata);
    format->set_source(TextOf(element, "source"));
    AppendTexts(MemberOrNull(element, "targets"), format->mutable_targets());
  }
}

}  // namespace

void ConvertAboutToUserMetadata(const Json::Value& about, torvy::ds::UserMetadata* metadata) {
  using torvy::ds::UserMetadata;
  metadata->set_root_folder_id(TextOf(about, "rootFolderId"));
  UserMetadata::Quota* quota = metadata->mutable_quota();
  quota->set_quota_bytes_total(DecimalText(MemberOrNull(about, "quotaBytesTotal")));
  quota->set_quota_bytes_used(DecimalText(MemberOrNull(about, "quotaBytesUsed")));
  quota->set_quota_bytes_used_aggregate(DecimalText(MemberOrNull(about, "quotaBytesUsedAggregate")));
  quota->set_quota_type(TextOf(about, "quotaType") == "UNLIMITED" ? UserMetadata::Quota::UNLIMITED
                                                                    : UserMetadata::Quota::LIMITED);
  ConvertFormats<UserMetadata::ExportFormat>(
      MemberOrNull(about, "exportFormats"),
      [](UserMetadata* m) { return m->add_export_formats(); }, metadata);
  ConvertFormats<UserMetadata::ImportFormat>(
      MemberOrNull(about, "importFormats"),
      [](UserMetadata* m) { return m->add_import_formats(); }, metadata);
  for (const Json::Value& element : Elements(MemberOrNull(about, "maxUploadSizes"))) {
    UserMetadata::MaxUploadSize* size = metadata->add_max_upload_sizes();
    size->set_type(TextOf(element, "type"));
    size->set_size(DecimalText(MemberOrNull(element, "size")));
  }
  for (const Json::Value& element : Elements(MemberOrNull(about, "additionalRoleInfo"))) {
    UserMetadata::AdditionalRoleInfo* info = metadata->add_additional_role_info();
    info->set_type(TextOf(element, "type"));
    for (const Json::Value& set : Elements(MemberOrNull(element, "roleSets"))) {
      UserMetadata::AdditionalRoleInfoSet* out = info->add_role_sets();
      out->set_primary_role(TextOf(set, "primaryRole"));
      AppendTexts(MemberOrNull(set, "additionalRoles"), out->mutable_additional_roles());
    }
  }
}

void ConvertAppsToAppSettings(const Json::Value& apps, torvy::ds::AppSettingsResponse* settings) {
  for (const Json::Value& element : Elements(MemberOrNull(apps, "items"))) {
    torvy::ds::App* app = settings->add_apps();
    if (const Json::Value* v = Member(element, "id")) app->set_id(Text(*v));
    if (const Json::Value* v = Member(element, "name")) app->set_name(Text(*v));
    if (const Json::Value* v = Member(element, "supportsCreate")) app->set_supports_create(Flag(*v));
    if (const Json::Value* v = Member(element, "hidden")) app->set_hidden(Flag(*v));
    if (const Json::Value* v = Member(element, "supportsMobileBrowser")) {
      app->set_supports_mobile_browser(Flag(*v));
    }
    AppendTexts(MemberOrNull(element, "primaryMimeTypes"), app->mutable_primary_mime_types());
    AppendTexts(MemberOrNull(element, "secondaryMimeTypes"), app->mutable_secondary_mime_types());
    AppendTexts(MemberOrNull(element, "primaryFileExtensions"),
                app->mutable_primary_file_extensions());
    AppendTexts(MemberOrNull(element, "secondaryFileExtensions"),
                app->mutable_secondary_file_extensions());
  }
}

void TorvyAppliedCategoriesListToProtoAppliedCategoriesResponse(
    const Json::Value& categories, torvy::ds::AppliedCategoriesResponse* response) {
  using torvy::ds::SimpleAttributeValue;
  ForEachMember(MemberOrNull(categories, "appliedCategories"), [&](const Json::Value& member) {
    torvy::ds::AppliedCategory* category = response->add_applied_categories();
    if (const Json::Value* v = Member(member, "categoryName")) category->set_category_name(Text(*v));
    ForEachMember(MemberOrNull(member, "attributeValues"), [&](const Json::Value& attribute) {
      SimpleAttributeValue* value = category->add_attribute_values()->mutable_simple_value();
      if (const Json::Value* v = Member(attribute, "boolean")) {
        value->set_type(SimpleAttributeValue::BOOLEAN);
        value->set_boolean(Flag(*v));
      } else if (const Json::Value* v = Member(attribute, "choiceSet")) {
        value->set_type(SimpleAttributeValue::CHOICE_SET);
        value->set_choice_set(Text(*v));
      } else if (const Json::Value* v = Member(attribute, "choiceSetList")) {
        value->set_type(SimpleAttributeValue::CHOICE_SET_LIST);
        AppendTexts(*v, value->mutable_choice_set_list());
      } else if (const Json::Value* v = Member(attribute, "integer")) {
        value->set_type(SimpleAttributeValue::INTEGER);
        value->set_integer(DecimalText(*v));
      } else if (const Json::Value* v = Member(attribute, "integerList")) {
        value->set_type(SimpleAttributeValue::INTEGER_LIST);
        for (const Json::Value& element : Elements(*v)) value->add_integer_list(DecimalText(element));
      } else if (const Json::Value* v = Member(attribute, "longText")) {
        value->set_type(SimpleAttributeValue::LONG_TEXT);
        value->set_long_text(Text(*v));
      } else if (const Json::Value* v = Member(attribute, "shortText")) {
        value->set_type(SimpleAttributeValue::SHORT_TEXT);
        value->set_short_text(Text(*v));
      } else if (const Json::Value* v = Member(attribute, "shortTextList")) {
        value->set_type(SimpleAttributeValue::SHORT_TEXT_LIST);
        AppendTexts(*v, value->mutable_short_text_list());
      } else {
        value->set_type(SimpleAttributeValue::NO_VALUE);
        VASKO_LOG_ERROR("No value found for category attribute value.");
      }
    });
  });
}

void ConvertSpellResponse(const Json::Value& spell, torvy::ds::SpellResponse* response) {
  const Json::Value* corrections = Member(spell, "spellCorrections");
  if (corrections == nullptr) return;
  for (const Json::Value& correction : Elements(*corrections)) {
    const Json::Value* fragments = Member(correction, "spellFragments");
    if (fragments == nullptr) continue;
    torvy::ds::SpellResult* result = response->add_spell_correction();
    for (const Json::Value& fragment : Elements(*fragments)) {
      torvy::ds::SpellFragment* out = result->add_spell_fragment();
      if (const Json::Value* v = Member(fragment, "original")) out->set_original(Text(*v));
      if (const Json::Value* v = Member(fragment, "correction")) out->set_correction(Text(*v));
      if (const Json::Value* v = Member(fragment, "status")) {
        const std::string status = Text(*v);
        out->set_status(status == "SUSPICIOUS"  ? torvy::ds::SpellFragment::SUSPICIOUS
                        : status == "INCORRECT" ? torvy::ds::SpellFragment::INCORRECT
                                                : torvy::ds::SpellFragment::CORRECT);
      }
    }
  }
}

torvy::ds::Workspace::State ParseWorkspaceState(const std::string& text) {
  if (text == "active") return torvy::ds::Workspace::ACTIVE;
  if (text == "archived") return torvy::ds::Workspace::ARCHIVED;
  return torvy::ds::Workspace::STATE_UNSPECIFIED;
}

void ConvertWorkspaceToProto(const Json::Value& workspace, torvy::ds::Workspace* out) {
  out->set_id(TextOf(workspace, "id"));
  if (const Json::Value* v = Member(workspace, "title")) out->set_title(CappedText(*v));
  if (const Json::Value* v = Member(workspace, "createdDate")) {
    out->set_create_date_millis(ParseDateMillis(Text(*v)));
  }
  if (const Json::Value* v = Member(workspace, "modifiedDate")) {
    out->set_modified_date_millis(ParseDateMillis(Text(*v)));
  }
  if (const Json::Value* v = Member(workspace, "state")) out->set_state(ParseWorkspaceState(Text(*v)));
}

}  // namespace cloud
}  // namespace vasko
