#include "filesync/cloud/torvy_api/file_conversion.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/string_util.h"
#include "filesync/base/util/date_time.h"

namespace vasko {
namespace cloud {

using torvy::ds::Item;
using torvy::ds::Permission;

namespace json_read {

const Json::Value* Member(const Json::Value& value, const char* key) {
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::strlen(key));
}

std::string Text(const Json::Value& value) {
  return value.isString() ? value.asString() : std::string();
}

std::string CappedText(const Json::Value& value) {
  std::string text = Text(value);
  if (text.size() > kMaxConvertedTextBytes) {
    text.resize(kMaxConvertedTextBytes);
    // Every capped text, not only the title: a cut inside a sequence would hand the app
    // invalid UTF-8 in a string field.
    TrimIncompleteUtf8Suffix(&text);
  }
  return text;
}

bool Flag(const Json::Value& value) {
  if (value.isBool()) return value.asBool();
  if (value.isNumeric()) return value.asDouble() != 0;
  return false;
}

int32_t Integer(const Json::Value& value) {
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (!value.isNumeric()) return 0;
  if (value.isInt()) return value.asInt();
  const double number = value.asDouble();
  if (std::isnan(number)) return 0;
  if (number >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (number <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(number);
}

int64_t DecimalText(const Json::Value& value) {
  if (value.isString()) {
    const std::string text = value.asString();
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
      // Tested before the step: past the limit, the product or the sum may wrap round.
      if (magnitude > (limit - digit) / 10) {
        magnitude = limit;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  if (value.isBool() || !value.isNumeric()) return 0;
  if (value.isInt64()) return value.asInt64();
  const double number = value.asDouble();
  if (std::isnan(number)) return 0;
  if (number >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

const Json::Value& Elements(const Json::Value& value) {
  static const Json::Value kNoElements(Json::arrayValue);
  return value.isArray() ? value : kNoElements;
}

}  // namespace json_read

using json_read::AppendTexts;
using json_read::CappedText;
using json_read::DecimalText;
using json_read::Elements;
using json_read::Flag;
using json_read::Integer;
using json_read::Member;
using json_read::Text;

int64_t ParseDateMillis(const std::string& text) {
  const util::DateTime date(text);
  if (!date.is_valid() || date.seconds() == -1) return -1;
  return date.seconds() * 1000 + date.microseconds() / 1000;
}

int64_t ParseImageDateMillis(const std::string& text) {
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ') return -1;
  std::string iso = text;
  iso[4] = '-';
  iso[7] = '-';
  iso[10] = 'T';
  iso += 'Z';
  return ParseDateMillis(iso);
}

bool ParseRole(const char* text, size_t length, torvy::ds::Role* role) {
  static const struct {
    const char* text;
    torvy::ds::Role role;
  } kRoles[] = {{"owner", torvy::ds::OWNER},
                {"reader", torvy::ds::READER},
                {"writer", torvy::ds::WRITER},
                {"commenter", torvy::ds::COMMENTER},
                {"organizer", torvy::ds::ORGANIZER}};
  for (const auto& entry : kRoles) {
    if (std::strlen(entry.text) == length && std::memcmp(entry.text, text, length) == 0) {
      *role = entry.role;
      return true;
    }
  }
  return false;
}

bool ParsePermissionType(const char* text, size_t length, Permission::PermissionType* type) {
  static const struct {
    const char* text;
    Permission::PermissionType type;
  } kTypes[] = {{"user", Permission::USER},
                {"group", Permission::GROUP},
                {"domain", Permission::DOMAIN},
                {"anyone", Permission::ANYONE}};
  for (const auto& entry : kTypes) {
    if (std::strlen(entry.text) == length && std::memcmp(entry.text, text, length) == 0) {
      *type = entry.type;
      return true;
    }
  }
  return false;
}

torvy::ds::Space ParseSpace(const std::string& text) {
  if (text == "torvy") return torvy::ds::TORVY;
  if (text == "appDataFolder") return torvy::ds::APP_DATA_FOLDER;
  if (text == "glimra") return torvy::ds::GLIMRA;
  if (text == "androidBackup") return torvy::ds::ANDROID_BACKUP;
  return torvy::ds::UNKNOWN_SPACE;
}

torvy::ds::RecencyReason ParseRecencyReason(const std::string& text) {
  if (text == "createdByMe") return torvy::ds::CREATED_BY_ME;
  if (text == "modifiedByMe") return torvy::ds::MODIFIED_BY_ME;
  if (text == "modified") return torvy::ds::MODIFIED;
  if (text == "viewedByMe") return torvy::ds::VIEWED_BY_ME;
  return torvy::ds::RECENCY_REASON_NONE;
}

namespace {

// One flag member of a "capabilities" object and its setter.
struct FlagField {
  const char* key;
  void (torvy::ds::Capabilities::*set)(bool);
};

bool ReadRole(const Json::Value& object, torvy::ds::Role* role) {
  const Json::Value* value = Member(object, "role");
  if (value == nullptr) return false;
  const std::string text = Text(*value);
  return ParseRole(text.data(), text.size(), role);
}

bool ReadPermissionType(const Json::Value& object, Permission::PermissionType* type) {
  const Json::Value* value = Member(object, "type");
  if (value == nullptr) return false;
  const std::string text = Text(*value);
  return ParsePermissionType(text.data(), text.size(), type);
}

void ConvertPermissionsSummary(const Json::Value& summary, torvy::ds::PermissionSummary* out) {
  const Json::Value* count = Member(summary, "entryCount");
  out->set_entry_count(count != nullptr ? Integer(*count) : 0);
  if (const Json::Value* visibility = Member(summary, "visibility")) {
    for (const Json::Value& element : Elements(*visibility)) {
      Permission* permission = out->add_visibility();
      Permission::PermissionType type;
      if (ReadPermissionType(element, &type)) permission->set_type(type);
      if (const Json::Value* v = Member(element, "domain")) permission->set_name(Text(*v));
      if (const Json::Value* v = Member(element, "withLink")) permission->set_with_link(Flag(*v));
    }
  }
  if (const Json::Value* selected = Member(summary, "selectPermissions")) {
    for (const Json::Value& element : Elements(*selected)) {
      Permission* permission = out->add_select_permission();
      Permission::PermissionType type;
      if (ReadPermissionType(element, &type)) permission->set_type(type);
      if (const Json::Value* v = Member(element, "userId")) permission->set_id(Text(*v));
      if (const Json::Value* v = Member(element, "name")) permission->set_name(CappedText(*v));
      if (const Json::Value* v = Member(element, "photoLink")) {
        permission->set_photo_link(CappedText(*v));
      }
      torvy::ds::Role role;
      if (ReadRole(element, &role)) permission->set_role(role);
      if (const Json::Value* v = Member(element, "emailAddress")) {
        permission->set_email_address(Text(*v));
      }
    }
  }
}

void ConvertItemCapabilities(const Json::Value& capabilities, Item* item) {
  torvy::ds::Capabilities* out = item->mutable_capabilities();
  ConvertCapabilities(capabilities, out);
  static const FlagField kFields[] = {
      {"canAddChildren", &torvy::ds::Capabilities::set_can_add_children},
      {"canDelete", &torvy::ds::Capabilities::set_can_delete},
      {"canShare", &torvy::ds::Capabilities::set_can_share},
      {"canTrash", &torvy::ds::Capabilities::set_can_trash},
      {"canReadTeamTorvy", &torvy::ds::Capabilities::set_can_read_team_torvy},
      {"canMoveTeamTorvyItem", &torvy::ds::Capabilities::set_can_move_team_torvy_item},
      {"canMoveItemIntoTeamTorvy", &torvy::ds::Capabilities::set_can_move_item_into_team_torvy},
      {"canUntrash", &torvy::ds::Capabilities::set_can_untrash},
      {"canModifyContentRestriction",
       &torvy::ds::Capabilities::set_can_modify_content_restriction},
      {"canShareToAllUsers", &torvy::ds::Capabilities::set_can_share_to_all_users},
  };
  for (const FlagField& field : kFields) {
    if (const Json::Value* v = Member(capabilities, field.key)) (out->*field.set)(Flag(*v));
  }
  struct ShareAsField {
    const char* key;
    void (torvy::ds::CanShareAs::*set)(bool);
  };
  static const ShareAsField kShareAs[] = {
      {"canShareAsCommenter", &torvy::ds::CanShareAs::set_as_commenter},
      {"canShareAsOrganizer", &torvy::ds::CanShareAs::set_as_organizer},
      {"canShareAsOwner", &torvy::ds::CanShareAs::set_as_owner},
      {"canShareAsReader", &torvy::ds::CanShareAs::set_as_reader},
      {"canShareAsWriter", &torvy::ds::CanShareAs::set_as_writer},
      {"canSharePublishedViewAsReader", &torvy::ds::CanShareAs::set_published_view_as_reader},
  };
  for (const ShareAsField& field : kShareAs) {
    if (const Json::Value* v = Member(capabilities, field.key)) {
      (out->mutable_can_share_as()->*field.set)(Flag(*v));
    }
  }
  if (out->has_can_comment()) item->set_can_comment(out->can_comment());
  if (out->has_can_edit()) item->set_editable(out->can_edit());
}

}  // namespace

void ConvertCapabilities(const Json::Value& capabilities, torvy::ds::Capabilities* out) {
  static const FlagField kFields[] = {
      {"canAddChildren", &torvy::ds::Capabilities::set_can_add_children},
      {"canComment", &torvy::ds::Capabilities::set_can_comment},
      {"canCopy", &torvy::ds::Capabilities::set_can_copy},
      {"canDownload", &torvy::ds::Capabilities::set_can_download},
      {"canEdit", &torvy::ds::Capabilities::set_can_edit},
      {"canRemoveChildren", &torvy::ds::Capabilities::set_can_remove_children},
      {"canManageMembers", &torvy::ds::Capabilities::set_can_manage_members},
      {"canManageVisitors", &torvy::ds::Capabilities::set_can_manage_visitors},
      {"canRename", &torvy::ds::Capabilities::set_can_rename},
      {"canPrint", &torvy::ds::Capabilities::set_can_print},
      {"canListChildren", &torvy::ds::Capabilities::set_can_list_children},
  };
  for (const FlagField& field : kFields) {
    if (const Json::Value* v = Member(capabilities, field.key)) (out->*field.set)(Flag(*v));
  }
}

void ConvertUserToPermission(const Json::Value& user, Permission* permission) {
  permission->set_type(Permission::USER);
  if (const Json::Value* v = Member(user, "id")) permission->set_id(Text(*v));
  if (const Json::Value* v = Member(user, "displayName")) permission->set_name(CappedText(*v));
  if (const Json::Value* picture = Member(user, "picture")) {
    if (const Json::Value* url = Member(*picture, "url")) {
      permission->set_photo_link(CappedText(*url));
    }
  }
  if (const Json::Value* v = Member(user, "emailAddress")) {
    permission->set_email_address(CappedText(*v));
  }
  if (const Json::Value* v = Member(user, "domain")) permission->set_domain(CappedText(*v));
}

void ConvertFileToItem(const JsonCppData& file, Item* item) {
  ConvertFileToItem(file.Storage(), item);
}

void ConvertFileToItem(const Json::Value& file, Item* item) {
  using Setter = void (Item::*)(bool);
  const auto flag = [&](const char* key, Setter set) {
    if (const Json::Value* v = Member(file, key)) (item->*set)(Flag(*v));
  };
  const auto date = [&](const char* key, void (Item::*set)(int64_t)) {
    if (const Json::Value* v = Member(file, key)) (item->*set)(ParseDateMillis(Text(*v)));
  };
  const auto decimal = [&](const char* key, void (Item::*set)(int64_t)) {
    if (const Json::Value* v = Member(file, key)) (item->*set)(DecimalText(*v));
  };
  using TextSetter = void (Item::*)(const std::string&);
  const auto text = [&](const char* key, TextSetter set) {
    if (const Json::Value* v = Member(file, key)) (item->*set)(Text(*v));
  };
  const auto capped = [&](const char* key, TextSetter set) {
    if (const Json::Value* v = Member(file, key)) (item->*set)(CappedText(*v));
  };
  const auto user = [&](const char* key, Permission* (Item::*mutable_user)()) {
    if (const Json::Value* v = Member(file, key)) ConvertUserToPermission(*v, (item->*mutable_user)());
  };

  const Json::Value* id = Member(file, "id");
  item->set_id(id != nullptr ? Text(*id) : std::string());
  if (const Json::Value* parents = Member(file, "parents")) {
    for (const Json::Value& parent : Elements(*parents)) {
      const Json::Value* parent_id = Member(parent, "id");
      item->add_parent(parent_id != nullptr ? Text(*parent_id) : std::string());
    }
  }
  capped("title", &Item::set_title);
  capped("mimeType", &Item::set_mime_type);
  if (const Json::Value* labels = Member(file, "labels")) {
    static const struct {
      const char* key;
      Setter set;
    } kLabels[] = {{"starred", &Item::set_starred},
                   {"hidden", &Item::set_hidden},
                   {"trashed", &Item::set_trashed},
                   {"restricted", &Item::set_restricted},
                   {"viewed", &Item::set_viewed}};
    for (const auto& label : kLabels) {
      if (const Json::Value* v = Member(*labels, label.key)) (item->*label.set)(Flag(*v));
    }
  }
  date("createdDate", &Item::set_create_date_millis);
  date("modifiedDate", &Item::set_modified_date_millis);
  date("modifiedByMeDate", &Item::set_modified_by_me_date_millis);
  date("lastViewedByMeDate", &Item::set_last_viewed_by_me_date_millis);
  if (const Json::Value* created = Member(file, "createdDate")) {
    const Json::Value* viewed = Member(file, "lastViewedByMeDate");
    item->set_last_viewed_or_created_date_millis(
        ParseDateMillis(Text(viewed != nullptr ? *viewed : *created)));
  }
  decimal("fileSize", &Item::set_file_size);
  if (const Json::Value* owners = Member(file, "owners")) {
    for (const Json::Value& owner : Elements(*owners)) {
      ConvertUserToPermission(owner, item->add_owner());
    }
  }
  user("lastModifyingUser", &Item::mutable_last_modifying_user);
  capped("alternateLink", &Item::set_open_url);
  capped("thumbnailLink", &Item::set_thumbnail_url);
  text("iconLink", &Item::set_icon_url);
  flag("shared", &Item::set_shared);
  date("sharedWithMeDate", &Item::set_shared_with_me_date_millis);
  capped("description", &Item::set_description);
  if (const Json::Value* permission = Member(file, "userPermission")) {
    torvy::ds::Role role;
    if (ReadRole(*permission, &role)) item->set_user_role(role);
  }
  flag("explicitlyTrashed", &Item::set_explicitly_trashed);
  if (const Json::Value* image = Member(file, "imageMediaMetadata")) {
    torvy::ds::Image* out = item->mutable_image();
    const Json::Value* image_date = Member(*image, "date");
    out->set_date_millis(image_date != nullptr ? ParseImageDateMillis(Text(*image_date)) : -1);
    const Json::Value* width = Member(*image, "width");
    const Json::Value* height = Member(*image, "height");
    const Json::Value* rotation = Member(*image, "rotation");
    out->set_width(width != nullptr ? Integer(*width) : 0);
    out->set_height(height != nullptr ? Integer(*height) : 0);
    out->set_rotation(rotation != nullptr ? Integer(*rotation) : 0);
  }
  decimal("quotaBytesUsed", &Item::set_quota_bytes_used);
  flag("writersCanShare", &Item::set_shareable);
  flag("subscribed", &Item::set_subscribed);
  decimal("folderColor", &Item::set_folder_color);
  flag("hasChildFolders", &Item::set_has_child_folder);
  flag("flaggedForAbuse", &Item::set_flagged_for_abuse);
  if (const Json::Value* summary = Member(file, "permissionsSummary")) {
    ConvertPermissionsSummary(*summary, item->mutable_permission_summary());
  }
  capped("downloadUrl", &Item::set_download_url);
  capped("creatorAppId", &Item::set_creator_app);
  capped("fileExtension", &Item::set_file_extension);
  const Json::Value* sync_parent = Member(file, "primarySyncParentId");
  item->set_primary_sync_parent(sync_parent != nullptr ? Text(*sync_parent) : std::string());
  user("sharingUser", &Item::mutable_sharing_user);
  text("md5Checksum", &Item::set_md5_checksum);
  if (const Json::Value* features = Member(file, "folderFeatures")) {
    AppendTexts(*features, item->mutable_folder_feature());
  }
  text("etag", &Item::set_etag);
  decimal("version", &Item::set_version);
  if (const Json::Value* links = Member(file, "exportLinks")) {
    if (links->isObject()) {
      for (auto it = links->begin(); it != links->end(); ++it) {
        torvy::ds::ExportLink* link = item->add_export_link();
        link->set_mime_type(it.name());
        link->set_link(Text(*it));
      }
    }
  }
  if (const Json::Value* spaces = Member(file, "spaces")) {
    for (const Json::Value& space : Elements(*spaces)) {
      const torvy::ds::Space value = ParseSpace(Text(space));
      if (value != torvy::ds::UNKNOWN_SPACE) item->add_space()->set_space(value);
    }
  }
  text("sourceAppId", &Item::set_source_app_id);
  flag("ownedByMe", &Item::set_owned_by_me);
  flag("editable", &Item::set_editable);
  flag("readable", &Item::set_readable);
  flag("canComment", &Item::set_can_comment);
  flag("hasThumbnail", &Item::set_has_thumbnail);
  date("headRevisionCreationDate", &Item::set_content_modified_millis);
  date("serverCreatedDate", &Item::set_server_create_date_millis);
  date("recency", &Item::set_recency_date_millis);
  if (const Json::Value* reason = Member(file, "recencyReason")) {
    const torvy::ds::RecencyReason value = ParseRecencyReason(Text(*reason));
    if (value != torvy::ds::RECENCY_REASON_NONE) item->set_recency_date_reason(value);
  }
  text("headRevisionId", &Item::set_head_revision_id);
  decimal("recursiveFileSize", &Item::set_recursive_file_size);
  decimal("recursiveFileCount", &Item::set_recursive_file_count);
  text("teamTorvyId", &Item::set_team_torvy_id);
  if (const Json::Value* capabilities = Member(file, "capabilities")) {
    ConvertItemCapabilities(*capabilities, item);
  }
  if (const Json::Value* actions = Member(file, "actionItems")) {
    for (const Json::Value& action : Elements(*actions)) {
      torvy::ds::ActionItem* out = item->add_action_item();
      if (const Json::Value* type = Member(action, "type")) {
        const std::string name = Text(*type);
        if (name == "MENTION") out->set_type(torvy::ds::ActionItem::MENTION);
        if (name == "SUGGESTION") out->set_type(torvy::ds::ActionItem::SUGGESTION);
        if (name == "ASSIGNMENT") out->set_type(torvy::ds::ActionItem::ASSIGNMENT);
      }
      if (const Json::Value* action_id = Member(action, "id")) out->set_id(Text(*action_id));
    }
  }
  if (const Json::Value* color = Member(file, "folderColorRgb")) {
    const std::string color_text = Text(*color);
    int64_t rgb = 0;
    if (ParseHexColor(color_text.c_str(), &rgb)) {
      item->set_folder_color_rgb(rgb);
    } else {
      VASKO_LOG_ERROR("Bad folder error [%s]", color_text.c_str());
    }
  }
  flag("hasAugmentedPermissions", &Item::set_has_augmented_permissions);
  user("creator", &Item::mutable_creator);
  capped("primaryDomainName", &Item::set_primary_domain_name);
  capped("organizationDisplayName", &Item::set_organization_display_name);
  flag("passivelySubscribed", &Item::set_passively_subscribed);
  user("trashingUser", &Item::mutable_trashing_user);
  date("trashedDate", &Item::set_trashed_date_millis);
  flag("hasVisitorPermissions", &Item::set_has_visitor_permissions);
  flag("hasScrivletAddOn", &Item::set_has_plorvex_add_on);
  static const Json::Value kNull;
  const auto elements_of = [&](const char* key) -> const Json::Value& {
    const Json::Value* v = Member(file, key);
    return v != nullptr ? *v : kNull;
  };
  AppendTexts(elements_of("detectors"), item->mutable_detector());
  AppendTexts(elements_of("blockingDetectors"), item->mutable_blocking_detector());
  AppendTexts(elements_of("warningDetectors"), item->mutable_warning_detector());
  decimal("recursiveQuotaBytesUsed", &Item::set_recursive_quota_bytes_used);
  flag("containsUnsubscribedChildren", &Item::set_contains_unsubscribed_children);
  if (const Json::Value* restriction = Member(file, "contentRestriction")) {
    torvy::ds::ContentRestriction* out = item->mutable_content_restriction();
    if (const Json::Value* v = Member(*restriction, "readOnly")) out->set_read_only(Flag(*v));
    if (const Json::Value* v = Member(*restriction, "reason")) out->set_reason(CappedText(*v));
  }
  flag("readersCanSeeComments", &Item::set_readers_can_see_comments);
  capped("defaultOpenWithLink", &Item::set_default_open_with_link);
  capped("alternateLink", &Item::set_alternate_link);
  flag("hasLegacyBlobComments", &Item::set_has_legacy_blob_comments);
  if (const Json::Value* publishing = Member(file, "publishingInfo")) {
    if (const Json::Value* v = Member(*publishing, "published")) item->set_published(Flag(*v));
    if (const Json::Value* v = Member(*publishing, "publishedUrl")) {
      item->set_published_url(Text(*v));
    }
  }
  if (const Json::Value* properties = Member(file, "properties")) {
    for (const Json::Value& property : Elements(*properties)) {
      torvy::ds::Property* out = item->add_cloud_property();
      const Json::Value* key = Member(property, "key");
      out->set_key(key != nullptr ? Text(*key) : std::string());
      if (const Json::Value* v = Member(property, "value")) out->set_value(Text(*v));
      if (const Json::Value* v = Member(property, "visibility")) out->set_visibility(Text(*v));
    }
  }
  if (const Json::Value* workspaces = Member(file, "workspaceIds")) {
    AppendTexts(*workspaces, item->mutable_workspace_id());
  }
}

}  // namespace cloud
}  // namespace vasko
