/*
 * Applies mutation requests to items, builds new items from create requests, and turns a
 * mutation's response into a change record. An update is worked out on a copy and swapped in once
 * nothing can refuse it any more, so callers see the whole mutation or none of it. New items get
 * shared defaults with one timestamp. Local properties are merged by key, and the pinned key also
 * drives the item's offline flags.
 */
#include "filesync/sync/client/sync/mutation_util.h"

#include <map>
#include <set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_capabilities.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/proto/enum_names.h"
#include "filesync/base/client/common/local_property.h"

namespace vasko {
namespace {

// How far, in milliseconds, a modification may precede a recorded view and still take over the
// recency; the limit itself counts.
constexpr int64_t kViewedRecencyWindowMs = 15000;

void SetOfflinePinned(bool pinned, torvy::ds::Item* item) {
  torvy::ds::OfflineData* offline = item->mutable_offline_data();
  offline->set_pinned_for_offline(pinned);
  offline->set_pinned(pinned);
}

// Replaces `current` by `replace`, or adds `add` and removes `remove`, in ascending
// order without duplicates. False when a replacement comes with changes.
template <typename Value, typename Field>
bool ApplyParentChanges(const Field& current, const Field& replace, const Field& add,
                        const Field& remove, Field* out) {
  // An empty `replace` means no replacement was asked for, so it cannot clear the parents; that
  // takes `remove`.
  if (!replace.empty() && (!add.empty() || !remove.empty())) return false;
  // The set copies the values before `out` is cleared, which matters because callers pass the same
  // field as `current` and `out`.
  std::set<Value> parents(current.begin(), current.end());
  if (!replace.empty()) {
    parents = std::set<Value>(replace.begin(), replace.end());
  } else {
    // Removal runs after insertion, so a value in both lists ends up absent. Current {b, a}, add
    // {c}, remove {a} gives b, c.
    parents.insert(add.begin(), add.end());
    for (const Value& value : remove) parents.erase(value);
  }
  out->Clear();
  for (const Value& value : parents) out->Add(Value(value));
  return true;
}

void ApplyRecency(int64_t time, torvy::ds::Item* item) {
  const auto set_modified = [item](int64_t date) {
    item->set_recency_date_millis(date);
    item->set_recency_date_reason(torvy::ds::MODIFIED_BY_ME);
  };
  if (!item->has_recency_date_millis() || !item->has_recency_date_reason()) {
    return set_modified(time);
  }
  const int64_t date = item->recency_date_millis();
  const torvy::ds::RecencyReason reason = item->recency_date_reason();
  // A view up to 15 seconds newer gives way to the modification: with a view at 100000, a time of
  // 90000 reaches 105000 and replaces it, moving the date back, while 80000 reaches 95000 and
  // changes nothing. For an equal date the reason alone changes, except that a creation keeps its
  // own reason. Otherwise just a later time wins.
  if (reason == torvy::ds::VIEWED_BY_ME && time + kViewedRecencyWindowMs >= date) {
    set_modified(time);
  } else if (reason != torvy::ds::CREATED_BY_ME && date == time) {
    item->set_recency_date_reason(torvy::ds::MODIFIED_BY_ME);
  } else if (date < time) {
    set_modified(time);
  }
}

// The defaults every item built on the device starts with.
void FillNewItemDefaults(int64_t now, torvy::ds::Item* item) {
  SetLocalItemCapabilities(item);
  SetLocalItemRestrictions(item);
  SetLocalItemRestrictionsOverride(item);
  item->set_editable(true);
  item->set_subscribed(true);
  item->set_starred(false);
  item->set_hidden(false);
  item->set_trashed(false);
  item->add_space()->set_space(torvy::ds::TORVY);
  // All dates share one instant, so a modification stamped in the same millisecond still finds
  // CREATED_BY_ME in ApplyRecency and leaves it.
  item->set_last_viewed_or_created_date_millis(now);
  item->set_create_date_millis(now);
  item->set_modified_date_millis(now);
  item->set_modified_by_me_date_millis(now);
  item->set_last_viewed_by_me_date_millis(now);
  item->set_recency_date_millis(now);
  item->set_recency_date_reason(torvy::ds::CREATED_BY_ME);
}

}  // namespace

// Overwrites or appends entries in place. Deletions in the request and the offline flags are not
// handled here; ApplyLocalPropertyChanges does both.
void ApplyLocalPropertiesFromRequest(const MutateItemRequest& request, torvy::ds::Item* item) {
  for (const torvy::ds::LocalOnlyProperty& property : request.local_properties()) {
    torvy::ds::LocalOnlyProperty* existing = FindMutableLocalProperty(property.key(), item);
    if (existing != nullptr) {
      *existing = property;
    } else {
      *item->add_property() = property;
    }
  }
}

bool ApplyMutationToItem(const MutateItemRequest& m, torvy::ds::Item* item) {
  // Stable ids decide when both sides have one, even if the item ids match; otherwise the item ids
  // are compared.
  const bool addressed = item->has_stable_id() && m.has_stable_id()
                             ? item->stable_id() == m.stable_id()
                             : item->id() == m.id();
  if (!addressed) return false;
  // Work on a copy: a refused request leaves the caller's item untouched.
  torvy::ds::Item next = *item;
  if (next.team_torvy_id() == next.id() && m.has_background_image_id()) {
    next.mutable_team_torvy_root_data()->set_background_image_id(m.background_image_id());
  }
  if (!ApplyParentChanges<std::string>(next.parent(), m.parents(), m.add_parents(),
                                       m.remove_parents(), next.mutable_parent()) ||
      !ApplyParentChanges<int64_t>(next.parent_stable_id(), m.parent_stable_ids(),
                                   m.add_parent_stable_ids(), m.remove_parent_stable_ids(),
                                   next.mutable_parent_stable_id())) {
    return false;
  }
  if (m.has_title()) next.set_title(m.title());
  if (m.has_description()) next.set_description(m.description());
  if (m.has_starred()) next.set_starred(m.starred());
  if (m.has_trashed()) next.set_trashed(m.trashed());
  if (m.has_explicitly_trashed()) next.set_explicitly_trashed(m.explicitly_trashed());
  if (m.has_mime_type()) next.set_mime_type(m.mime_type());
  // Recency follows the by-me date, so a request with just the general modified date leaves it
  // alone.
  if (m.has_modified_by_me_date_millis()) {
    next.set_modified_by_me_date_millis(m.modified_by_me_date_millis());
    ApplyRecency(m.modified_by_me_date_millis(), &next);
  }
  if (m.has_modified_date_millis()) next.set_modified_date_millis(m.modified_date_millis());
  if (m.has_subscribed()) next.set_subscribed(m.subscribed());
  if (m.has_is_tombstone()) next.set_is_tombstone(m.is_tombstone());
  if (m.has_folder_color()) next.set_folder_color(m.folder_color());
  if (m.spaces_size() > 0) *next.mutable_space() = m.spaces();
  if (m.has_file_size()) next.set_file_size(m.file_size());
  if (m.has_content_modified_millis()) {
    next.set_content_modified_millis(m.content_modified_millis());
  }
  if (m.has_etag()) next.set_etag(m.etag());
  if (m.has_version()) next.set_version(m.version());
  if (m.has_editable()) next.set_editable(m.editable());
  if (m.has_folder_color_rgb()) next.set_folder_color_rgb(m.folder_color_rgb());
  if (m.has_copy_requires_writer_permission()) {
    next.mutable_restrictions()->set_copy_requires_writer_permission(
        m.copy_requires_writer_permission());
  }
  if (m.has_disallow_torvy_file_stream()) {
    next.mutable_restrictions()->set_disallow_torvy_file_stream(m.disallow_torvy_file_stream());
  }
  if (m.has_domain_users_only()) {
    next.mutable_restrictions()->set_domain_users_only(m.domain_users_only());
  }
  if (m.has_team_members_only()) {
    next.mutable_restrictions()->set_team_members_only(m.team_members_only());
  }
  ApplyLocalPropertyChanges(m, &next);
  item->Swap(&next);
  return true;
}

// Merges through a map, so the result has one entry per key in ascending order. Item a=1, b=2 with
// a=3, c=4 set and b deleted becomes a=3, c=4. Deletions run last and win over a set of the same
// key.
void ApplyLocalPropertyChanges(const MutateItemRequest& m, torvy::ds::Item* item) {
  std::map<std::string, torvy::ds::LocalOnlyProperty> properties;
  for (const torvy::ds::LocalOnlyProperty& property : item->property()) {
    properties.emplace(property.key(), property);  // the first entry of a key wins
  }
  for (const torvy::ds::LocalOnlyProperty& property : m.local_properties()) {
    properties[property.key()] = property;
  }
  for (const std::string& key : m.deleted_local_property_keys()) {
    properties.erase(key);
    if (key == kPinnedProperty) SetOfflinePinned(false, item);
  }
  item->clear_property();
  for (auto& [key, property] : properties) {
    if (key == kPinnedProperty) SetOfflinePinned(true, item);
    *item->add_property() = std::move(property);
  }
}

// Refuses incomplete requests before clearing `item`, so a false result leaves it unchanged.
// Parents have to come as item ids; a request with stable ids alone is refused.
bool ItemFromMutateItemRequest(const MutateItemRequest& m, const std::string& id,
                               torvy::ds::Item* item, const Clock* clock) {
  if (m.mime_type().empty()) {
    VASKO_LOG_ERROR("Create request has no mime type.");
    return false;
  }
  if (m.title().empty()) {
    VASKO_LOG_ERROR("Create request has no title.");
    return false;
  }
  if (m.parents_size() == 0) {
    VASKO_LOG_ERROR("Create request has no parents.");
    return false;
  }
  if (m.do_not_upload()) {
    VASKO_LOG_ERROR("Unsupported field do_not_upload set on mutate request.");
    return false;
  }
  item->Clear();
  item->set_id(id);
  item->set_mime_type(m.mime_type());
  item->set_title(m.title());
  *item->mutable_parent() = m.parents();
  item->set_owned_by_me(true);
  FillNewItemDefaults(NowMillis(clock), item);
  if (m.local_properties_size() > 0) ApplyLocalPropertyChanges(m, item);
  return true;
}

// Giving both ids the same value is what lets ApplyMutationToItem and GenerateItemChange recognise
// the item as a root. Unlike the builder above, it checks nothing and copies no local properties.
void TeamTorvyRootItemFromMutateItemRequest(torvy::ds::Item* item, const MutateItemRequest& m,
                                            const std::string& id, const Clock* clock) {
  item->Clear();
  item->set_id(id);
  item->set_team_torvy_id(id);
  if (m.has_title()) item->set_title(m.title());
  item->set_mime_type(m.mime_type());
  FillNewItemDefaults(NowMillis(clock), item);
}

bool GenerateItemChange(const torvy::ds::MutateItemResponse& response,
                        torvy::ds::ItemChange* change) {
  if (response.status() != Status::SUCCESS || response.has_revision()) return false;
  change->Clear();
  if (response.has_item()) {
    *change->mutable_item() = response.item();
  } else {
    change->set_deleted(true);
  }
  if (response.has_field_19()) change->set_swap_stable_id(response.field_19());
  if (response.has_field_20()) change->set_swap_partner_stable_id(response.field_20());
  // With no item in the response this reads the default message, whose fields are unset, so a
  // deletion is recorded under the item id. With an item, stable ids are compared first when both
  // are present.
  const torvy::ds::Item& item = response.item();
  const bool root = item.has_stable_id() && item.has_team_torvy_stable_id()
                        ? item.stable_id() == item.team_torvy_stable_id()
                        : item.has_team_torvy_id() && item.team_torvy_id() == item.id();
  if (root) {
    change->set_team_torvy_id(response.item_id());
  } else {
    change->set_item_id(response.item_id());
  }
  return true;
}

void SetLocalContentProperties(int64_t size, int64_t modified_time, torvy::ds::Item* item) {
  SetLocalContentModifiedDate(modified_time, item);
  SetInt64LocalProperty("modified-date", modified_time, item);
  SetDirtyContentSize(size, item);
}

// Appends the item's properties to those already in the request, so an existing entry with the
// same key is not replaced; the later one wins in ApplyLocalPropertyChanges.
void CopyLocalPropertiesIntoRequest(const torvy::ds::Item& item, MutateItemRequest* request) {
  request->set_stable_id(item.stable_id());
  for (const torvy::ds::LocalOnlyProperty& property : item.property()) {
    *request->add_local_properties() = property;
  }
}

}  // namespace vasko
