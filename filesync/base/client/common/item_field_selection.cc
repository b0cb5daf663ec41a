/*
 * Works with sets of ItemField values: it finds which item fields a query reads, checks them
 * against a permitted set, and strips chosen fields from items. GetQueryFieldSet gathers the
 * requested, sort and filter fields, and QueryFieldsWithin tests that set. For stripping,
 * ItemFieldMask decides once, at construction, whether Apply clears the unwanted fields one by one
 * or moves the wanted ones into an empty item and swaps it in. Both ways must give the same item,
 * so ClearItemField, MoveItemField, MoveUnselectedFields and kValuesInsideSubMessages have to
 * change together when Item or ItemField gains a field.
 */
#include "filesync/base/client/common/item_field_selection.h"

#include <algorithm>
#include <iterator>

namespace vasko {
namespace {

using torvy::ds::Capabilities;
using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::SortSpec;

// Clears one capability, only when the item has capabilities.
void ClearCapability(Item* item, void (Capabilities::*clear)()) {
  // The presence test matters because mutable_capabilities() would create the message: without it,
  // clearing a field of an item that has no capabilities would leave an empty message behind and
  // turn has_capabilities() true. The three helpers below guard their sub-messages for the same
  // reason.
  if (item->has_capabilities()) (item->mutable_capabilities()->*clear)();
}

void ClearImageField(Item* item, void (torvy::ds::Image::*clear)()) {
  if (item->has_image()) (item->mutable_image()->*clear)();
}

void ClearVideoField(Item* item, void (torvy::ds::Video::*clear)()) {
  if (item->has_video()) (item->mutable_video()->*clear)();
}

void ClearContentRestrictionField(Item* item, void (torvy::ds::ContentRestriction::*clear)()) {
  if (item->has_content_restriction()) (item->mutable_content_restriction()->*clear)();
}

// Clears what one ItemField value selects.
void ClearItemField(int32_t field, Item* item) {
  // Takes a plain integer, so a value with no case falls to the default and does nothing. Clearing
  // is idempotent, which makes repeated values harmless. A case that clears a top-level field
  // needs a matching case in MoveItemField; one that clears inside a sub-message needs its value
  // in kValuesInsideSubMessages.
  switch (field) {
    case torvy::ds::PARENTS: item->clear_parent(); break;
    case torvy::ds::TITLE: item->clear_title(); break;
    case torvy::ds::MIME_TYPE: item->clear_mime_type(); break;
    case torvy::ds::STARRED: item->clear_starred(); break;
    case torvy::ds::HIDDEN: item->clear_hidden(); break;
    case torvy::ds::TRASHED: item->clear_trashed(); break;
    case torvy::ds::RESTRICTED: item->clear_restricted(); break;
    case torvy::ds::VIEWED: item->clear_viewed(); break;
    case torvy::ds::CREATE_DATE_MILLIS: item->clear_create_date_millis(); break;
    case torvy::ds::MODIFIED_DATE_MILLIS: item->clear_modified_date_millis(); break;
    case torvy::ds::MODIFIED_BY_ME_DATE_MILLIS: item->clear_modified_by_me_date_millis(); break;
    case torvy::ds::LAST_VIEWED_BY_ME_DATE_MILLIS:
      item->clear_last_viewed_by_me_date_millis();
      break;
    case torvy::ds::FILE_SIZE: item->clear_file_size(); break;
    case torvy::ds::OWNERS: item->clear_owner(); break;
    case torvy::ds::LAST_MODIFYING_USER: item->clear_last_modifying_user(); break;
    case torvy::ds::OPEN_URL: item->clear_open_url(); break;
    case torvy::ds::THUMBNAIL_URL: item->clear_thumbnail_url(); break;
    case torvy::ds::ICON_URL: item->clear_icon_url(); break;
    case torvy::ds::SHARED: item->clear_shared(); break;
    case torvy::ds::SHARED_WITH_ME_DATE_MILLIS: item->clear_shared_with_me_date_millis(); break;
    case torvy::ds::DESCRIPTION: item->clear_description(); break;
    case torvy::ds::USER_ROLE: item->clear_user_role(); break;  // reads OWNER (1) again
    case torvy::ds::EXPLICITLY_TRASHED: item->clear_explicitly_trashed(); break;
    // Image values clear single fields and leave the image message itself present, even when
    // nothing remains in it. Video and content restriction values behave the same way.
    case torvy::ds::IMAGE_DATE_MILLIS:
      ClearImageField(item, &torvy::ds::Image::clear_date_millis);
      break;
    case torvy::ds::IMAGE_WIDTH: ClearImageField(item, &torvy::ds::Image::clear_width); break;
    case torvy::ds::IMAGE_HEIGHT: ClearImageField(item, &torvy::ds::Image::clear_height); break;
    case torvy::ds::IMAGE_ROTATION: ClearImageField(item, &torvy::ds::Image::clear_rotation); break;
    case torvy::ds::QUOTA_BYTES_USED: item->clear_quota_bytes_used(); break;
    // Selects two places: the item's own copyable flag and can_copy inside capabilities. Clearing
    // only one would leave the same answer readable from the other. DOWNLOADABLE, EDITABLE and
    // CAN_COMMENT are paired in the same way.
    case torvy::ds::COPYABLE:
      item->clear_copyable();
      ClearCapability(item, &Capabilities::clear_can_copy);
      break;
    case torvy::ds::SUBSCRIBED: item->clear_subscribed(); break;
    case torvy::ds::FOLDER_COLOR: item->clear_folder_color(); break;
    case torvy::ds::HAS_CHILD_FOLDER: item->clear_has_child_folder(); break;
    case torvy::ds::VISIBILITIES: item->clear_visibility(); break;
    case torvy::ds::DOWNLOADABLE:
      item->clear_downloadable();
      ClearCapability(item, &Capabilities::clear_can_download);
      break;
    case torvy::ds::DOWNLOAD_URL: item->clear_download_url(); break;
    // Also covers field_43, so both must be cleared here and moved together in MoveItemField.
    case torvy::ds::CREATOR_APP:
      item->clear_creator_app();
      item->clear_field_43();
      break;
    case torvy::ds::FILE_EXTENSION: item->clear_file_extension(); break;
    case torvy::ds::PRIMARY_SYNC_PARENT: item->clear_primary_sync_parent(); break;
    case torvy::ds::SHARING_USER: item->clear_sharing_user(); break;
    case torvy::ds::MD5_CHECKSUM: item->clear_md5_checksum(); break;
    case torvy::ds::FLAGGED_FOR_ABUSE: item->clear_flagged_for_abuse(); break;
    case torvy::ds::FOLDER_FEATURES: item->clear_folder_feature(); break;
    case torvy::ds::OFFLINE: item->clear_offline_data(); break;
    case torvy::ds::VORPLEN_MEDIA: item->clear_vorplen_media(); break;
    case torvy::ds::SOURCES: item->clear_source(); break;
    case torvy::ds::ETAG: item->clear_etag(); break;
    case torvy::ds::EXPORT_LINKS: item->clear_export_link(); break;
    case torvy::ds::SPACES: item->clear_space(); break;
    case torvy::ds::SOURCE_APP_ID: item->clear_source_app_id(); break;
    case torvy::ds::SUBSCRIBED_DATE_MILLIS: item->clear_subscribed_date_millis(); break;
    case torvy::ds::OWNED_BY_ME: item->clear_owned_by_me(); break;
    case torvy::ds::EDITABLE:
      item->clear_editable();
      ClearCapability(item, &Capabilities::clear_can_edit);
      break;
    case torvy::ds::CAN_COMMENT:
      item->clear_can_comment();
      ClearCapability(item, &Capabilities::clear_can_comment);
      break;
    case torvy::ds::HAS_THUMBNAIL: item->clear_has_thumbnail(); break;
    case torvy::ds::USER: item->clear_user(); break;
    case torvy::ds::TOTAL_USER_COUNT: item->clear_total_user_count(); break;
    case torvy::ds::CONTENT_MODIFIED_MILLIS: item->clear_content_modified_millis(); break;
    case torvy::ds::SERVER_CREATE_DATE_MILLIS: item->clear_server_create_date_millis(); break;
    case torvy::ds::RECENCY_DATE_MILLIS: item->clear_recency_date_millis(); break;
    case torvy::ds::RECENCY_DATE_REASON: item->clear_recency_date_reason(); break;
    case torvy::ds::CHANGED: item->clear_changed(); break;
    case torvy::ds::VERSION: item->clear_version(); break;
    case torvy::ds::RECURSIVE_FILE_SIZE: item->clear_recursive_file_size(); break;
    case torvy::ds::HEAD_REVISION_ID: item->clear_head_revision_id(); break;
    case torvy::ds::RECURSIVE_FILE_COUNT: item->clear_recursive_file_count(); break;
    case torvy::ds::ACTION_ITEMS: item->clear_action_item(); break;
    // Unlike COPYABLE, this value has no top-level counterpart; it exists only inside
    // capabilities, so MoveItemField has no case for it.
    case torvy::ds::CAN_ADD_CHILDREN:
      ClearCapability(item, &Capabilities::clear_can_add_children);
      break;
    case torvy::ds::CAN_DELETE: ClearCapability(item, &Capabilities::clear_can_delete); break;
    case torvy::ds::CAN_REMOVE_CHILDREN:
      ClearCapability(item, &Capabilities::clear_can_remove_children);
      break;
    case torvy::ds::CAN_SHARE: ClearCapability(item, &Capabilities::clear_can_share); break;
    case torvy::ds::CAN_TRASH: ClearCapability(item, &Capabilities::clear_can_trash); break;
    case torvy::ds::CAN_MANAGE_MEMBERS:
      ClearCapability(item, &Capabilities::clear_can_manage_members);
      break;
    case torvy::ds::CAN_MANAGE_VISITORS:
      ClearCapability(item, &Capabilities::clear_can_manage_visitors);
      break;
    case torvy::ds::TEAM_TORVY_ID: item->clear_team_torvy_id(); break;
    case torvy::ds::CAN_RENAME: ClearCapability(item, &Capabilities::clear_can_rename); break;
    case torvy::ds::FOLDER_COLOR_RGB: item->clear_folder_color_rgb(); break;
    // The value and the field differ in name: HAS_OWN_PERMISSIONS selects
    // has_augmented_permissions, here and in MoveItemField.
    case torvy::ds::HAS_OWN_PERMISSIONS: item->clear_has_augmented_permissions(); break;
    case torvy::ds::CAN_PRINT: ClearCapability(item, &Capabilities::clear_can_print); break;
    case torvy::ds::CAN_LIST_CHILDREN:
      ClearCapability(item, &Capabilities::clear_can_list_children);
      break;
    case torvy::ds::CAN_READ_TEAM_TORVY:
      ClearCapability(item, &Capabilities::clear_can_read_team_torvy);
      break;
    case torvy::ds::CREATOR: item->clear_creator(); break;
    case torvy::ds::CAN_MOVE_TEAM_TORVY_ITEM:
      ClearCapability(item, &Capabilities::clear_can_move_team_torvy_item);
      break;
    case torvy::ds::PRIMARY_DOMAIN_NAME: item->clear_primary_domain_name(); break;
    case torvy::ds::ORGANIZATION_DISPLAY_NAME: item->clear_organization_display_name(); break;
    case torvy::ds::PASSIVELY_SUBSCRIBED: item->clear_passively_subscribed(); break;
    case torvy::ds::TRASHING_USER: item->clear_trashing_user(); break;
    case torvy::ds::TRASHED_DATE_MILLIS: item->clear_trashed_date_millis(); break;
    case torvy::ds::CAN_SHARE_AS: ClearCapability(item, &Capabilities::clear_can_share_as); break;
    case torvy::ds::HAS_VISITOR_PERMISSIONS: item->clear_has_visitor_permissions(); break;
    case torvy::ds::CAN_MOVE_ITEM_INTO_TEAM_TORVY:
      ClearCapability(item, &Capabilities::clear_can_move_item_into_team_torvy);
      break;
    case torvy::ds::CAN_UNTRASH: ClearCapability(item, &Capabilities::clear_can_untrash); break;
    case torvy::ds::PAIRED_DOC_TYPE: item->clear_paired_doc_type(); break;
    case torvy::ds::HAS_PLORVEX_ADDON: item->clear_has_plorvex_add_on(); break;
    case torvy::ds::VIDEO_WIDTH: ClearVideoField(item, &torvy::ds::Video::clear_width); break;
    case torvy::ds::VIDEO_HEIGHT: ClearVideoField(item, &torvy::ds::Video::clear_height); break;
    case torvy::ds::VIDEO_DURATION_MILLIS:
      ClearVideoField(item, &torvy::ds::Video::clear_duration_millis);
      break;
    case torvy::ds::DETECTORS: item->clear_detector(); break;
    case torvy::ds::BLOCKING_DETECTORS: item->clear_blocking_detector(); break;
    case torvy::ds::WARNING_DETECTORS: item->clear_warning_detector(); break;
    case torvy::ds::RECURSIVE_QUOTA_BYTES_USED: item->clear_recursive_quota_bytes_used(); break;
    case torvy::ds::CAN_MODIFY_CONTENT_RESTRICTION:
      ClearCapability(item, &Capabilities::clear_can_modify_content_restriction);
      break;
    case torvy::ds::CONTENT_RESTRICTION_READ_ONLY:
      ClearContentRestrictionField(item, &torvy::ds::ContentRestriction::clear_read_only);
      break;
    case torvy::ds::CONTENT_RESTRICTION_REASON:
      ClearContentRestrictionField(item, &torvy::ds::ContentRestriction::clear_reason);
      break;
    case torvy::ds::READERS_CAN_SEE_COMMENTS: item->clear_readers_can_see_comments(); break;
    case torvy::ds::RECURSIVE_FOLDER_COUNT: item->clear_recursive_folder_count(); break;
    case torvy::ds::DEFAULT_OPEN_WITH_LINK: item->clear_default_open_with_link(); break;
    case torvy::ds::ALTERNATE_LINK: item->clear_alternate_link(); break;
    case torvy::ds::HAS_LEGACY_BLOB_COMMENTS: item->clear_has_legacy_blob_comments(); break;
    // Clears the restrictions message whole. The separate restrictions_override is selected by no
    // value and survives.
    case torvy::ds::RESTRICTIONS: item->clear_restrictions(); break;
    case torvy::ds::CAN_SHARE_TO_ALL_USERS:
      ClearCapability(item, &Capabilities::clear_can_share_to_all_users);
      break;
    case torvy::ds::PUBLISHED: item->clear_published(); break;
    case torvy::ds::PUBLISHED_URL: item->clear_published_url(); break;
    case torvy::ds::WORKSPACE_IDS: item->clear_workspace_id(); break;
    // Selects cloud_property only. The item's other list, `property`, belongs to no ItemField
    // value and is carried over by MoveUnselectedFields.
    case torvy::ds::PROPERTIES: item->clear_cloud_property(); break;
    case torvy::ds::LAST_VIEWED_BY_ME_OR_CREATE_DATE_MILLIS:
      item->clear_last_viewed_or_created_date_millis();
      break;
    case torvy::ds::QUELLINE: item->clear_quelline(); break;
    case torvy::ds::KINFORGE: item->clear_kinforge(); break;
    case torvy::ds::CONTAINS_UNSUBSCRIBED_CHILDREN:
      item->clear_contains_unsubscribed_children();
      break;
    default: break;  // ID, SHAREABLE, PERMISSION_SUMMARY, ... select nothing
  }
}


// Moves what one ItemField value selects at the top level of an item from `from` to `to`.
// Fields inside the partly selected sub-messages (capabilities, image, video, content
// restriction) travel with their sub-message, in MoveUnselectedFields.
#define VASKO_MOVE_SCALAR(name) \
  if (from->has_##name()) to->set_##name(from->name())
// A present text is handed over without a copy; one still on the shared empty default
// (release gives null) is set present and empty.
#define VASKO_MOVE_STRING(name)                                    \
  if (from->has_##name()) {                                        \
    if (std::string* released = from->release_##name()) {          \
      to->set_allocated_##name(released);                          \
    } else {                                                       \
      to->mutable_##name();                                        \
    }                                                              \
  }
// release gives up ownership and set_allocated takes it, so the sub-message changes owner without
// a field-by-field merge. Like the scalar macro this expands to a bare if, so use it only as a
// whole statement and never in front of an else.
#define VASKO_MOVE_MESSAGE(name) \
  if (from->has_##name()) to->set_allocated_##name(from->release_##name())
// Swap needs the target list to be empty. Moving the same list a second time would swap it back
// into `from` and lose it from the result, so each repeated field must be moved once only. Apply
// meets this by starting from an empty item, and by kept_ holding each value once.
#define VASKO_MOVE_REPEATED(name) to->mutable_##name()->Swap(from->mutable_##name())

// The counterpart of ClearItemField for the fields to keep. Scalars are copied and remain in
// `from`, while texts, messages and lists are taken out of it, so `from` is only a leftover
// afterwards. Absent fields stay absent in `to`, because the macros test presence before setting;
// an absent field is not turned into a present default.
void MoveItemField(int32_t field, Item* from, Item* to) {
  switch (field) {
    case torvy::ds::PARENTS: VASKO_MOVE_REPEATED(parent); break;
    case torvy::ds::TITLE: VASKO_MOVE_STRING(title); break;
    case torvy::ds::MIME_TYPE: VASKO_MOVE_STRING(mime_type); break;
    case torvy::ds::STARRED: VASKO_MOVE_SCALAR(starred); break;
    case torvy::ds::HIDDEN: VASKO_MOVE_SCALAR(hidden); break;
    case torvy::ds::TRASHED: VASKO_MOVE_SCALAR(trashed); break;
    case torvy::ds::RESTRICTED: VASKO_MOVE_SCALAR(restricted); break;
    case torvy::ds::VIEWED: VASKO_MOVE_SCALAR(viewed); break;
    case torvy::ds::CREATE_DATE_MILLIS: VASKO_MOVE_SCALAR(create_date_millis); break;
    case torvy::ds::MODIFIED_DATE_MILLIS: VASKO_MOVE_SCALAR(modified_date_millis); break;
    case torvy::ds::MODIFIED_BY_ME_DATE_MILLIS:
      VASKO_MOVE_SCALAR(modified_by_me_date_millis);
      break;
    case torvy::ds::LAST_VIEWED_BY_ME_DATE_MILLIS:
      VASKO_MOVE_SCALAR(last_viewed_by_me_date_millis);
      break;
    case torvy::ds::FILE_SIZE: VASKO_MOVE_SCALAR(file_size); break;
    case torvy::ds::OWNERS: VASKO_MOVE_REPEATED(owner); break;
    case torvy::ds::LAST_MODIFYING_USER: VASKO_MOVE_MESSAGE(last_modifying_user); break;
    case torvy::ds::OPEN_URL: VASKO_MOVE_STRING(open_url); break;
    case torvy::ds::THUMBNAIL_URL: VASKO_MOVE_STRING(thumbnail_url); break;
    case torvy::ds::ICON_URL: VASKO_MOVE_STRING(icon_url); break;
    case torvy::ds::SHARED: VASKO_MOVE_SCALAR(shared); break;
    case torvy::ds::SHARED_WITH_ME_DATE_MILLIS:
      VASKO_MOVE_SCALAR(shared_with_me_date_millis);
      break;
    case torvy::ds::DESCRIPTION: VASKO_MOVE_STRING(description); break;
    case torvy::ds::USER_ROLE: VASKO_MOVE_SCALAR(user_role); break;
    case torvy::ds::EXPLICITLY_TRASHED: VASKO_MOVE_SCALAR(explicitly_trashed); break;
    case torvy::ds::QUOTA_BYTES_USED: VASKO_MOVE_SCALAR(quota_bytes_used); break;
    // Moves only the top-level flag. The paired can_copy comes along inside capabilities, which
    // MoveUnselectedFields moves whole, so keeping COPYABLE needs nothing more and dropping it
    // needs the later clearing step in Apply.
    case torvy::ds::COPYABLE: VASKO_MOVE_SCALAR(copyable); break;
    case torvy::ds::SUBSCRIBED: VASKO_MOVE_SCALAR(subscribed); break;
    case torvy::ds::FOLDER_COLOR: VASKO_MOVE_SCALAR(folder_color); break;
    case torvy::ds::HAS_CHILD_FOLDER: VASKO_MOVE_SCALAR(has_child_folder); break;
    case torvy::ds::VISIBILITIES: VASKO_MOVE_REPEATED(visibility); break;
    case torvy::ds::DOWNLOADABLE: VASKO_MOVE_SCALAR(downloadable); break;
    case torvy::ds::DOWNLOAD_URL: VASKO_MOVE_STRING(download_url); break;
    // Two moves for one value, mirroring the two clears in ClearItemField; without the second, a
    // rebuilt item would lose field_43 although CREATOR_APP was kept.
    case torvy::ds::CREATOR_APP: VASKO_MOVE_STRING(creator_app); VASKO_MOVE_STRING(field_43); break;
    case torvy::ds::FILE_EXTENSION: VASKO_MOVE_STRING(file_extension); break;
    case torvy::ds::PRIMARY_SYNC_PARENT: VASKO_MOVE_STRING(primary_sync_parent); break;
    case torvy::ds::SHARING_USER: VASKO_MOVE_MESSAGE(sharing_user); break;
    case torvy::ds::MD5_CHECKSUM: VASKO_MOVE_STRING(md5_checksum); break;
    case torvy::ds::FLAGGED_FOR_ABUSE: VASKO_MOVE_SCALAR(flagged_for_abuse); break;
    case torvy::ds::FOLDER_FEATURES: VASKO_MOVE_REPEATED(folder_feature); break;
    case torvy::ds::OFFLINE: VASKO_MOVE_MESSAGE(offline_data); break;
    case torvy::ds::VORPLEN_MEDIA: VASKO_MOVE_SCALAR(vorplen_media); break;
    case torvy::ds::SOURCES: VASKO_MOVE_REPEATED(source); break;
    case torvy::ds::ETAG: VASKO_MOVE_STRING(etag); break;
    case torvy::ds::EXPORT_LINKS: VASKO_MOVE_REPEATED(export_link); break;
    case torvy::ds::SPACES: VASKO_MOVE_REPEATED(space); break;
    case torvy::ds::SOURCE_APP_ID: VASKO_MOVE_STRING(source_app_id); break;
    case torvy::ds::SUBSCRIBED_DATE_MILLIS: VASKO_MOVE_SCALAR(subscribed_date_millis); break;
    case torvy::ds::OWNED_BY_ME: VASKO_MOVE_SCALAR(owned_by_me); break;
    case torvy::ds::EDITABLE: VASKO_MOVE_SCALAR(editable); break;
    case torvy::ds::CAN_COMMENT: VASKO_MOVE_SCALAR(can_comment); break;
    case torvy::ds::HAS_THUMBNAIL: VASKO_MOVE_SCALAR(has_thumbnail); break;
    case torvy::ds::USER: VASKO_MOVE_REPEATED(user); break;
    case torvy::ds::TOTAL_USER_COUNT: VASKO_MOVE_SCALAR(total_user_count); break;
    case torvy::ds::CONTENT_MODIFIED_MILLIS: VASKO_MOVE_SCALAR(content_modified_millis); break;
    case torvy::ds::SERVER_CREATE_DATE_MILLIS: VASKO_MOVE_SCALAR(server_create_date_millis); break;
    case torvy::ds::RECENCY_DATE_MILLIS: VASKO_MOVE_SCALAR(recency_date_millis); break;
    case torvy::ds::RECENCY_DATE_REASON: VASKO_MOVE_SCALAR(recency_date_reason); break;
    case torvy::ds::CHANGED: VASKO_MOVE_SCALAR(changed); break;
    case torvy::ds::VERSION: VASKO_MOVE_SCALAR(version); break;
    case torvy::ds::RECURSIVE_FILE_SIZE: VASKO_MOVE_SCALAR(recursive_file_size); break;
    case torvy::ds::HEAD_REVISION_ID: VASKO_MOVE_STRING(head_revision_id); break;
    case torvy::ds::RECURSIVE_FILE_COUNT: VASKO_MOVE_SCALAR(recursive_file_count); break;
    case torvy::ds::ACTION_ITEMS: VASKO_MOVE_REPEATED(action_item); break;
    case torvy::ds::TEAM_TORVY_ID: VASKO_MOVE_STRING(team_torvy_id); break;
    case torvy::ds::FOLDER_COLOR_RGB: VASKO_MOVE_SCALAR(folder_color_rgb); break;
    case torvy::ds::HAS_OWN_PERMISSIONS: VASKO_MOVE_SCALAR(has_augmented_permissions); break;
    case torvy::ds::CREATOR: VASKO_MOVE_MESSAGE(creator); break;
    case torvy::ds::PRIMARY_DOMAIN_NAME: VASKO_MOVE_STRING(primary_domain_name); break;
    case torvy::ds::ORGANIZATION_DISPLAY_NAME: VASKO_MOVE_STRING(organization_display_name); break;
    case torvy::ds::PASSIVELY_SUBSCRIBED: VASKO_MOVE_SCALAR(passively_subscribed); break;
    case torvy::ds::TRASHING_USER: VASKO_MOVE_MESSAGE(trashing_user); break;
    case torvy::ds::TRASHED_DATE_MILLIS: VASKO_MOVE_SCALAR(trashed_date_millis); break;
    case torvy::ds::HAS_VISITOR_PERMISSIONS: VASKO_MOVE_SCALAR(has_visitor_permissions); break;
    case torvy::ds::PAIRED_DOC_TYPE: VASKO_MOVE_SCALAR(paired_doc_type); break;
    case torvy::ds::HAS_PLORVEX_ADDON: VASKO_MOVE_SCALAR(has_plorvex_add_on); break;
    case torvy::ds::DETECTORS: VASKO_MOVE_REPEATED(detector); break;
    case torvy::ds::BLOCKING_DETECTORS: VASKO_MOVE_REPEATED(blocking_detector); break;
    case torvy::ds::WARNING_DETECTORS: VASKO_MOVE_REPEATED(warning_detector); break;
    case torvy::ds::RECURSIVE_QUOTA_BYTES_USED:
      VASKO_MOVE_SCALAR(recursive_quota_bytes_used);
      break;
    case torvy::ds::READERS_CAN_SEE_COMMENTS: VASKO_MOVE_SCALAR(readers_can_see_comments); break;
    case torvy::ds::RECURSIVE_FOLDER_COUNT: VASKO_MOVE_SCALAR(recursive_folder_count); break;
    case torvy::ds::DEFAULT_OPEN_WITH_LINK: VASKO_MOVE_STRING(default_open_with_link); break;
    case torvy::ds::ALTERNATE_LINK: VASKO_MOVE_STRING(alternate_link); break;
    case torvy::ds::HAS_LEGACY_BLOB_COMMENTS: VASKO_MOVE_SCALAR(has_legacy_blob_comments); break;
    // Restrictions are moved whole because no ItemField value selects a part of them, unlike the
    // four sub-messages left to MoveUnselectedFields.
    case torvy::ds::RESTRICTIONS: VASKO_MOVE_MESSAGE(restrictions); break;
    case torvy::ds::PUBLISHED: VASKO_MOVE_SCALAR(published); break;
    case torvy::ds::PUBLISHED_URL: VASKO_MOVE_STRING(published_url); break;
    case torvy::ds::WORKSPACE_IDS: VASKO_MOVE_REPEATED(workspace_id); break;
    case torvy::ds::PROPERTIES: VASKO_MOVE_REPEATED(cloud_property); break;
    case torvy::ds::LAST_VIEWED_BY_ME_OR_CREATE_DATE_MILLIS:
      VASKO_MOVE_SCALAR(last_viewed_or_created_date_millis);
      break;
    case torvy::ds::QUELLINE: VASKO_MOVE_MESSAGE(quelline); break;
    case torvy::ds::KINFORGE: VASKO_MOVE_REPEATED(kinforge); break;
    case torvy::ds::CONTAINS_UNSUBSCRIBED_CHILDREN:
      VASKO_MOVE_SCALAR(contains_unsubscribed_children);
      break;
    default: break;  // selects nothing, or only inside a sub-message
  }
}

// Moves every field that no ItemField value selects, the four partly selected
// sub-messages whole, and the unknown fields.
void MoveUnselectedFields(Item* from, Item* to) {
  // Nothing can deselect the id, so a rebuilt item always keeps it, just as the clearing path
  // does. A field of Item that is missing both here and in MoveItemField would be dropped silently
  // by a rebuild, while clearing one by one would leave it in place.
  VASKO_MOVE_STRING(id);
  VASKO_MOVE_MESSAGE(image);
  // SHAREABLE and PERMISSION_SUMMARY are ItemField values, but clearing them has no effect; moving
  // their fields here, whatever the mask says, keeps the rebuild in line with that.
  VASKO_MOVE_SCALAR(shareable);
  VASKO_MOVE_SCALAR(field_49);
  VASKO_MOVE_SCALAR(field_51);
  VASKO_MOVE_SCALAR(field_52);
  VASKO_MOVE_SCALAR(field_54);
  VASKO_MOVE_REPEATED(property);
  VASKO_MOVE_SCALAR(is_tombstone);
  VASKO_MOVE_SCALAR(readable);
  VASKO_MOVE_MESSAGE(team_torvy_root_data);
  VASKO_MOVE_SCALAR(field_80);
  VASKO_MOVE_SCALAR(field_82);
  // Arrives with its unwanted capabilities still inside; Apply clears those afterwards. The image,
  // video and content restriction are handled alike.
  VASKO_MOVE_MESSAGE(capabilities);
  VASKO_MOVE_MESSAGE(permission_summary);
  VASKO_MOVE_SCALAR(stable_id);
  VASKO_MOVE_REPEATED(parent_stable_id);
  VASKO_MOVE_SCALAR(field_90);
  VASKO_MOVE_SCALAR(team_torvy_stable_id);
  VASKO_MOVE_STRING(field_99);
  VASKO_MOVE_MESSAGE(video);
  VASKO_MOVE_MESSAGE(content_restriction);
  VASKO_MOVE_REPEATED(action);
  VASKO_MOVE_REPEATED(field_121);
  VASKO_MOVE_MESSAGE(restrictions_override);
  // Carries over data that this build's message definition does not know, which a rebuild would
  // otherwise discard. The target has no unknown fields yet, so the swap leaves `from` with none.
  // Testing first avoids asking for mutable storage when there is nothing to move.
  if (!from->unknown_fields().empty()) {
    to->mutable_unknown_fields()->swap(*from->mutable_unknown_fields());
  }
}

#undef VASKO_MOVE_SCALAR
#undef VASKO_MOVE_STRING
#undef VASKO_MOVE_MESSAGE
#undef VASKO_MOVE_REPEATED

// The values that select a field inside capabilities, image, video or content restriction.
constexpr int32_t kValuesInsideSubMessages[] = {
    torvy::ds::IMAGE_DATE_MILLIS, torvy::ds::IMAGE_WIDTH, torvy::ds::IMAGE_HEIGHT,
    torvy::ds::IMAGE_ROTATION, torvy::ds::COPYABLE, torvy::ds::DOWNLOADABLE, torvy::ds::EDITABLE,
    torvy::ds::CAN_COMMENT, torvy::ds::CAN_ADD_CHILDREN, torvy::ds::CAN_DELETE,
    torvy::ds::CAN_REMOVE_CHILDREN, torvy::ds::CAN_SHARE, torvy::ds::CAN_TRASH,
    torvy::ds::CAN_MANAGE_MEMBERS, torvy::ds::CAN_MANAGE_VISITORS, torvy::ds::CAN_RENAME,
    torvy::ds::CAN_PRINT, torvy::ds::CAN_LIST_CHILDREN, torvy::ds::CAN_READ_TEAM_TORVY,
    torvy::ds::CAN_MOVE_TEAM_TORVY_ITEM, torvy::ds::CAN_SHARE_AS,
    torvy::ds::CAN_MOVE_ITEM_INTO_TEAM_TORVY, torvy::ds::CAN_UNTRASH, torvy::ds::VIDEO_WIDTH,
    torvy::ds::VIDEO_HEIGHT, torvy::ds::VIDEO_DURATION_MILLIS,
    torvy::ds::CAN_MODIFY_CONTENT_RESTRICTION, torvy::ds::CONTENT_RESTRICTION_READ_ONLY,
    torvy::ds::CONTENT_RESTRICTION_REASON, torvy::ds::CAN_SHARE_TO_ALL_USERS,
};

// A linear search is enough here, because the list is short and only the mask's constructor
// searches it, not the work done for each item.
bool SelectsInsideSubMessage(int32_t field) {
  return std::find(std::begin(kValuesInsideSubMessages), std::end(kValuesInsideSubMessages),
                   field) != std::end(kValuesInsideSubMessages);
}

// When none of the four is present, the clearing pass in Apply has nothing to find, so the whole
// loop can be skipped.
bool HasPartlySelectedSubMessage(const Item& item) {
  return item.has_capabilities() || item.has_image() || item.has_video() ||
         item.has_content_restriction();
}

}  // namespace

// Mirrors what ItemComparator reads from an item for the same spec, so a sort order added there
// needs a case here too; otherwise a query could be judged to stay within the permitted fields
// while its sort reads another. Folders first with CREATED_DATE, for example, gives MIME_TYPE and
// CREATE_DATE_MILLIS. The comparator's tie-break on the id needs no entry, since the id is never
// cleared.
ItemFieldSet GetSortFieldSet(const SortSpec& sort_spec) {
  ItemFieldSet fields;
  if (sort_spec.folders_first()) fields.insert(torvy::ds::MIME_TYPE);
  switch (sort_spec.sort_order()) {
    case SortSpec::MODIFIED_DATE: fields.insert(torvy::ds::MODIFIED_DATE_MILLIS); break;
    case SortSpec::MODIFIED_BY_ME_DATE: fields.insert(torvy::ds::MODIFIED_BY_ME_DATE_MILLIS); break;
    case SortSpec::QUOTA_BYTES_USED: fields.insert(torvy::ds::QUOTA_BYTES_USED); break;
    case SortSpec::TITLE: fields.insert(torvy::ds::TITLE); break;
    case SortSpec::LAST_VIEWED_BY_ME_DATE:
      fields.insert(torvy::ds::LAST_VIEWED_BY_ME_DATE_MILLIS);
      break;
    case SortSpec::SHARED_WITH_ME_DATE: fields.insert(torvy::ds::SHARED_WITH_ME_DATE_MILLIS); break;
    case SortSpec::STARRED: fields.insert(torvy::ds::STARRED); break;
    case SortSpec::CREATED_DATE: fields.insert(torvy::ds::CREATE_DATE_MILLIS); break;
    case SortSpec::RECENCY_DATE: fields.insert(torvy::ds::RECENCY_DATE_MILLIS); break;
    case SortSpec::TRASHED_DATE: fields.insert(torvy::ds::TRASHED_DATE_MILLIS); break;
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED_DATE:
      fields.insert(torvy::ds::LAST_VIEWED_BY_ME_OR_CREATE_DATE_MILLIS);
      break;
    // An order unknown to this switch also lands here and adds no field.
    default: break;  // RELEVANCE reads nothing of the item
  }
  return fields;
}

// The result is a union, so a field that is requested, sorted on and filtered on appears once.
// With include_requested false it holds only what sorting and filtering need, whatever the caller
// asked to receive.
ItemFieldSet GetQueryFieldSet(const ItemQueryRequest& query, bool include_requested) {
  ItemFieldSet fields;
  if (include_requested) {
    // The values are inserted as they come, without a validity check. One that is no ItemField
    // value still counts in QueryFieldsWithin and fails there unless the permitted set holds it.
    for (const int field : query.requested_fields()) fields.insert(field);
  }
  // Only a spec that was set counts; an absent one would be read with its default order and could
  // add a field the query never named.
  if (query.has_sort_spec()) {
    const ItemFieldSet sort_fields = GetSortFieldSet(query.sort_spec());
    fields.insert(sort_fields.begin(), sort_fields.end());
  }
  if (query.title_specs_size() > 0) fields.insert(torvy::ds::TITLE);
  if (query.mime_type_specs_size() > 0) fields.insert(torvy::ds::MIME_TYPE);
  if (query.modified_date_specs_size() > 0) fields.insert(torvy::ds::MODIFIED_DATE_MILLIS);
  if (query.last_viewed_by_me_date_specs_size() > 0) {
    fields.insert(torvy::ds::LAST_VIEWED_BY_ME_DATE_MILLIS);
  }
  // Presence decides, not the value: a query for items that are not trashed must read TRASHED just
  // as much as one for trashed items. The starred, hidden, shared-with-me and explicitly trashed
  // filters follow the same rule.
  if (query.has_trashed()) fields.insert(torvy::ds::TRASHED);
  if (query.has_starred()) fields.insert(torvy::ds::STARRED);
  if (query.has_hidden()) fields.insert(torvy::ds::HIDDEN);
  if (query.parent_specs_size() > 0) fields.insert(torvy::ds::PARENTS);
  // An owner filter counts as reading two fields, so a permitted set that has OWNERS without
  // OWNED_BY_ME rejects the query.
  if (query.owner_specs_size() > 0) {
    fields.insert(torvy::ds::OWNERS);
    fields.insert(torvy::ds::OWNED_BY_ME);
  }
  // The shared-with-me flag has no value of its own here and counts as reading the date, the same
  // field the date filter below adds.
  if (query.has_shared_with_me()) fields.insert(torvy::ds::SHARED_WITH_ME_DATE_MILLIS);
  if (query.has_explicitly_trashed()) fields.insert(torvy::ds::EXPLICITLY_TRASHED);
  if (query.shared_with_me_date_specs_size() > 0) {
    fields.insert(torvy::ds::SHARED_WITH_ME_DATE_MILLIS);
  }
  if (query.source_specs_size() > 0) fields.insert(torvy::ds::SOURCES);
  if (query.space_specs_size() > 0) fields.insert(torvy::ds::SPACES);
  if (query.folder_feature_specs_size() > 0) fields.insert(torvy::ds::FOLDER_FEATURES);
  return fields;
}

bool QueryFieldsWithin(const ItemQueryRequest& query, const ItemFieldSet& permitted,
                       bool include_requested) {
  // An empty permitted set means no limit, not that nothing is allowed. Without this return, the
  // inclusion test below would reject every query that reads at least one field.
  if (permitted.empty()) return true;
  const ItemFieldSet fields = GetQueryFieldSet(query, include_requested);
  // std::includes needs both ranges sorted by the same order, which ItemFieldSet must keep
  // providing. With TITLE and MIME_TYPE permitted, a title sort with folders first passes; adding
  // a trashed filter brings in TRASHED and the result is false. A query that reads no field
  // passes.
  return std::includes(permitted.begin(), permitted.end(), fields.begin(), fields.end());
}

void ClearItemFields(const ItemFieldSet& fields, Item* item) {
  for (const int32_t field : fields) ClearItemField(field, item);
}

// Same effect as ClearItemFields but for a list, where order and duplicates make no difference to
// the result.
void ClearItemFieldList(const std::vector<int32_t>& fields, Item* item) {
  for (const int32_t field : fields) ClearItemField(field, item);
}

// Splits the valid ItemField values into those to keep and those to clear, so that Apply can be
// repeated on many items without working this out again. The set removes duplicates from
// `cleared`; they would otherwise distort the comparison of sizes at the end.
ItemFieldMask::ItemFieldMask(const std::vector<int32_t>& cleared) : cleared_(cleared) {
  const std::set<int32_t> cleared_set(cleared.begin(), cleared.end());
  for (int32_t value = 1; value <= kLastItemFieldValue; ++value) {
    // Numbers in the range that name no ItemField value are skipped. Counting them as kept would
    // make the kept list look longer and push the choice towards clearing. The upper bound must
    // follow the enum: a valid value beyond it would be in neither list, and a rebuild would lose
    // its field.
    if (!torvy::ds::ItemField_IsValid(value)) continue;
    if (cleared_set.count(value) == 0) {
      kept_.push_back(value);
    } else if (SelectsInsideSubMessage(value)) {
      // Remembered apart because a rebuild drops a top-level field merely by not moving it, while
      // these sit inside sub-messages that are moved whole and need explicit clearing.
      cleared_inside_sub_messages_.push_back(value);
    }
  }
  // Picks the way with fewer field operations; the outcome for the item is meant to be the same.
  // If 100 values were valid, clearing 80 of them would keep 20, and 20 < 80 selects the rebuild;
  // clearing 10 would keep 90 and select plain clearing. An equal split clears. The fixed cost of
  // MoveUnselectedFields is not counted.
  rebuild_ = kept_.size() < cleared_set.size();
}

// Changes the item in place and leaves the mask untouched, so one mask serves any number of items.
void ItemFieldMask::Apply(Item* item) const {
  if (!rebuild_) {
    ClearItemFieldList(cleared_, item);
    return;
  }
  Item kept;
  // Must come before the clearing pass below, because it brings in the sub-messages that the pass
  // works on.
  MoveUnselectedFields(item, &kept);
  for (const int32_t value : kept_) MoveItemField(value, item, &kept);
  if (HasPartlySelectedSubMessage(kept)) {
    // Finishes the job for fields inside the sub-messages. If COPYABLE is to be cleared, its
    // top-level flag was never moved, but can_copy came in with capabilities and goes away only
    // here; clearing the absent flag again does no harm.
    for (const int32_t value : cleared_inside_sub_messages_) ClearItemField(value, &kept);
  }
  // The caller's item takes the rebuilt content, and the old content, including the fields that
  // were not moved, is destroyed with `kept` on return. Without the swap the caller would be left
  // with an item stripped of its texts, lists and sub-messages.
  item->Swap(&kept);
}

}  // namespace vasko
