/*
 * Two items are walked field by field, and the first difference ends the walk, so true is returned
 * only after each listed comparison has held. Plain values go through VASKO_SAME, which returns
 * from the function it is used in; sub-messages and lists go through small helpers that choose
 * which subfields count. The list is written by hand: a field added to a message has no influence
 * on the result until a line for it is added here.
 */
#include "filesync/base/client/common/items_equal.h"

#include <algorithm>

#include "filesync/base/client/common/item_capabilities.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::Permission;

// Used for single users and, as the element predicate, for the owner, user and visibility lists.
// Two permissions for the same type and id are equal whatever else they hold.
bool PermissionsEqual(const Permission& a, const Permission& b) {
  return a.type() == b.type() && a.id() == b.id();
}

// For lists whose elements need a predicate. The sizes are compared first because std::equal,
// given just the start of `b`, reads as many elements there as `a` has and would run past the end
// of a shorter list. Order counts: the same elements in another sequence are unequal.
template <typename T, typename Equal>
bool RepeatedEqual(const google::protobuf::RepeatedPtrField<T>& a,
                   const google::protobuf::RepeatedPtrField<T>& b, Equal equal) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), equal);
}

// For lists whose elements have their own ==; a call without a predicate lands here. T is the
// whole container, so one template serves different repeated-field classes. Size and order matter
// as in the overload above.
template <typename T>
bool RepeatedEqual(const T& a, const T& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Compares the named accessors of two messages, returning false from the caller at the
// first difference.
#define VASKO_SAME(a, b, field) \
  if (!((a).field() == (b).field())) return false

bool ImagesEqual(const torvy::ds::Image& a, const torvy::ds::Image& b) {
  VASKO_SAME(a, b, date_millis);
  // With widths 640 and 800 the macro returns false right here; with 640 on both sides control
  // falls through to the next line.
  VASKO_SAME(a, b, width);
  VASKO_SAME(a, b, height);
  VASKO_SAME(a, b, rotation);
  return true;
}

bool VideosEqual(const torvy::ds::Video& a, const torvy::ds::Video& b) {
  VASKO_SAME(a, b, width);
  VASKO_SAME(a, b, height);
  VASKO_SAME(a, b, duration_millis);
  return true;
}

// The image links count as well as the image id, so a new link for an unchanged id makes two roots
// differ.
bool TeamTorvyRootDataEqual(const torvy::ds::TeamTorvyRootData& a,
                            const torvy::ds::TeamTorvyRootData& b) {
  VASKO_SAME(a, b, background_image_link);
  VASKO_SAME(a, b, color_rgb);
  VASKO_SAME(a, b, trusted);
  VASKO_SAME(a, b, background_image_id);
  VASKO_SAME(a, b, background_image_grid_view_link);
  VASKO_SAME(a, b, background_image_list_view_link);
  return true;
}

// These device-side flags do count, unlike the local-only properties: pinning an item makes it
// unequal to its unpinned copy.
bool OfflineDataEqual(const torvy::ds::OfflineData& a, const torvy::ds::OfflineData& b) {
  VASKO_SAME(a, b, pinned_for_offline);
  VASKO_SAME(a, b, created_on_device);
  VASKO_SAME(a, b, pinned);
  VASKO_SAME(a, b, field_4);
  VASKO_SAME(a, b, field_5);
  VASKO_SAME(a, b, field_6);
  VASKO_SAME(a, b, field_7);
  VASKO_SAME(a, b, field_8);
  return true;
}

bool QuellinesEqual(const torvy::ds::Quelline& a, const torvy::ds::Quelline& b) {
  VASKO_SAME(a, b, field_1);
  VASKO_SAME(a, b, field_2);
  return true;
}

// The person is matched on type and id only, so a change in that person's other details goes
// unnoticed.
bool KinforgesEqual(const torvy::ds::Kinforge& a, const torvy::ds::Kinforge& b) {
  if (!PermissionsEqual(a.person(), b.person())) return false;
  VASKO_SAME(a, b, field_2);
  VASKO_SAME(a, b, field_3);
  return true;
}

// The reason counts by itself: an unchanged read_only with a new reason is a difference.
bool ContentRestrictionsEqual(const torvy::ds::ContentRestriction& a,
                              const torvy::ds::ContentRestriction& b) {
  VASKO_SAME(a, b, read_only);
  VASKO_SAME(a, b, reason);
  return true;
}

// Gives RepeatedEqual the predicate it needs to compare SpaceSpec messages by their one relevant
// value.
bool SpacesEqual(const torvy::ds::SpaceSpec& a, const torvy::ds::SpaceSpec& b) {
  return a.space() == b.space();
}

// The same key and value with another visibility is a different property.
bool CloudPropertiesEqual(const torvy::ds::Property& a, const torvy::ds::Property& b) {
  VASKO_SAME(a, b, key);
  VASKO_SAME(a, b, value);
  VASKO_SAME(a, b, visibility);
  return true;
}

}  // namespace

// The trailing numbers are Item field numbers, landmarks for checking the walk against the
// header's list of skipped fields: after 54 comes 57, because 55 and 56 are on that list. The
// sequence of the tests does not affect the result, only how soon a difference ends the walk.
bool ItemsEqual(const Item& a, const Item& b) {
  VASKO_SAME(a, b, id);                                      // 1
  // The same parents listed in another order make the items unequal.
  if (!RepeatedEqual(a.parent(), b.parent())) return false;  // 2
  VASKO_SAME(a, b, title);
  VASKO_SAME(a, b, mime_type);
  VASKO_SAME(a, b, starred);
  VASKO_SAME(a, b, hidden);
  VASKO_SAME(a, b, trashed);
  VASKO_SAME(a, b, restricted);
  VASKO_SAME(a, b, viewed);
  VASKO_SAME(a, b, create_date_millis);  // 10
  VASKO_SAME(a, b, modified_date_millis);
  VASKO_SAME(a, b, modified_by_me_date_millis);
  VASKO_SAME(a, b, last_viewed_by_me_date_millis);
  VASKO_SAME(a, b, file_size);
  if (!RepeatedEqual(a.owner(), b.owner(), PermissionsEqual)) return false;  // 15
  if (!PermissionsEqual(a.last_modifying_user(), b.last_modifying_user())) return false;
  // The open, thumbnail and download links are compared although they can be computed; export
  // links are not. An item whose links have been filled in therefore differs from its copy without
  // them.
  VASKO_SAME(a, b, open_url);  // 19
  VASKO_SAME(a, b, thumbnail_url);
  VASKO_SAME(a, b, icon_url);
  VASKO_SAME(a, b, shared);
  VASKO_SAME(a, b, shared_with_me_date_millis);
  VASKO_SAME(a, b, description);
  VASKO_SAME(a, b, user_role);  // 25
  VASKO_SAME(a, b, explicitly_trashed);
  if (!ImagesEqual(a.image(), b.image())) return false;
  VASKO_SAME(a, b, quota_bytes_used);
  VASKO_SAME(a, b, shareable);
  VASKO_SAME(a, b, copyable);  // 30
  VASKO_SAME(a, b, subscribed);
  VASKO_SAME(a, b, folder_color);  // 34
  VASKO_SAME(a, b, has_child_folder);
  VASKO_SAME(a, b, flagged_for_abuse);
  if (!RepeatedEqual(a.user(), b.user(), PermissionsEqual)) return false;
  if (!RepeatedEqual(a.visibility(), b.visibility(), PermissionsEqual)) return false;
  VASKO_SAME(a, b, total_user_count);
  VASKO_SAME(a, b, downloadable);  // 40
  VASKO_SAME(a, b, download_url);
  VASKO_SAME(a, b, creator_app);
  VASKO_SAME(a, b, field_43);
  VASKO_SAME(a, b, has_thumbnail);
  VASKO_SAME(a, b, file_extension);
  VASKO_SAME(a, b, primary_sync_parent);
  if (!PermissionsEqual(a.sharing_user(), b.sharing_user())) return false;
  VASKO_SAME(a, b, md5_checksum);
  if (!RepeatedEqual(a.folder_feature(), b.folder_feature())) return false;  // 50
  VASKO_SAME(a, b, field_52);
  VASKO_SAME(a, b, vorplen_media);
  VASKO_SAME(a, b, field_54);
  VASKO_SAME(a, b, etag);          // 57
  VASKO_SAME(a, b, is_tombstone);  // 59
  if (!RepeatedEqual(a.space(), b.space(), SpacesEqual)) return false;
  VASKO_SAME(a, b, source_app_id);
  VASKO_SAME(a, b, owned_by_me);  // 63
  VASKO_SAME(a, b, editable);
  VASKO_SAME(a, b, readable);
  VASKO_SAME(a, b, can_comment);
  VASKO_SAME(a, b, content_modified_millis);
  VASKO_SAME(a, b, server_create_date_millis);  // 69
  // StampViewedByMe can change this date and its reason, and it sets both last-viewed dates, so a
  // freshly viewed item normally differs from its earlier copy.
  VASKO_SAME(a, b, recency_date_millis);
  VASKO_SAME(a, b, recency_date_reason);
  VASKO_SAME(a, b, team_torvy_id);
  if (!TeamTorvyRootDataEqual(a.team_torvy_root_data(), b.team_torvy_root_data())) {
    return false;
  }
  VASKO_SAME(a, b, changed);
  VASKO_SAME(a, b, version);  // 75
  VASKO_SAME(a, b, has_augmented_permissions);
  VASKO_SAME(a, b, recursive_file_size);
  VASKO_SAME(a, b, head_revision_id);
  VASKO_SAME(a, b, recursive_file_count);
  VASKO_SAME(a, b, field_80);
  if (!OfflineDataEqual(a.offline_data(), b.offline_data())) return false;
  VASKO_SAME(a, b, field_82);
  VASKO_SAME(a, b, folder_color_rgb);  // 87
  VASKO_SAME(a, b, stable_id);
  // Parents are compared twice, by id above and by stable id here; a copy that lacks the stable
  // ids is unequal even when the ids match.
  if (!RepeatedEqual(a.parent_stable_id(), b.parent_stable_id())) return false;
  VASKO_SAME(a, b, field_90);
  if (!PermissionsEqual(a.creator(), b.creator())) return false;
  VASKO_SAME(a, b, primary_domain_name);
  VASKO_SAME(a, b, organization_display_name);
  VASKO_SAME(a, b, passively_subscribed);
  if (!PermissionsEqual(a.trashing_user(), b.trashing_user())) return false;  // 95
  VASKO_SAME(a, b, trashed_date_millis);
  VASKO_SAME(a, b, team_torvy_stable_id);
  VASKO_SAME(a, b, has_visitor_permissions);
  VASKO_SAME(a, b, field_99);
  if (!QuellinesEqual(a.quelline(), b.quelline())) return false;  // 100
  VASKO_SAME(a, b, paired_doc_type);
  VASKO_SAME(a, b, has_plorvex_add_on);
  if (!VideosEqual(a.video(), b.video())) return false;
  if (!RepeatedEqual(a.detector(), b.detector())) return false;
  if (!RepeatedEqual(a.blocking_detector(), b.blocking_detector())) return false;
  if (!RepeatedEqual(a.warning_detector(), b.warning_detector())) return false;
  if (!RepeatedEqual(a.kinforge(), b.kinforge(), KinforgesEqual)) return false;
  VASKO_SAME(a, b, contains_unsubscribed_children);
  // Restrictions count, restrictions_override does not: two items that differ only in the override
  // are equal.
  if (!RestrictionsEqual(a.restrictions(), b.restrictions())) return false;
  VASKO_SAME(a, b, recursive_quota_bytes_used);  // 110
  if (!ContentRestrictionsEqual(a.content_restriction(), b.content_restriction())) {
    return false;
  }
  VASKO_SAME(a, b, readers_can_see_comments);
  VASKO_SAME(a, b, recursive_folder_count);
  VASKO_SAME(a, b, default_open_with_link);
  VASKO_SAME(a, b, alternate_link);
  VASKO_SAME(a, b, has_legacy_blob_comments);
  VASKO_SAME(a, b, published);  // 118
  VASKO_SAME(a, b, published_url);
  if (!RepeatedEqual(a.workspace_id(), b.workspace_id())) return false;
  if (!RepeatedEqual(a.field_121(), b.field_121())) return false;
  // Cloud properties count, whereas local-only ones do not, so a call to SetBoolLocalProperty
  // leaves an item equal to its earlier copy.
  if (!RepeatedEqual(a.cloud_property(), b.cloud_property(), CloudPropertiesEqual)) {
    return false;
  }
  VASKO_SAME(a, b, last_viewed_or_created_date_millis);  // 124
  return true;
}

#undef VASKO_SAME

}  // namespace vasko
