/*
 * Turns typed client requests into a single mutation message and checks mutations and workspace
 * requests. The validators mark the response as failed, leave at the first broken rule with a
 * message, and reach SUCCESS at the end. Where a converter tests presence, an absent field stays
 * absent, so it can keep meaning "unchanged" further on. Copy and update refuse parents given as
 * both item ids and stable ids, then clear the output; the other converters write into the output
 * as it stands.
 */
#include "filesync/sync/client/sync/mutate_request_conversion.h"

#include <set>
#include <string>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"

namespace vasko {
namespace {

constexpr char kParentsMessage[] =
    "Parents specified multiple ways. Specify parents as a single list or as a list of "
    "parents to remove and/or a list of parents to add.";

// Adds up the presence flags, so a value set to false, 0 or an empty string still counts. A
// property with a bool and a string gives 2 and fails, as does one with nothing set, which gives
// 0.
bool HasExactlyOneValue(const torvy::ds::LocalOnlyProperty& property) {
  const int count = property.has_bool_value() + property.has_int_value() +
                    property.has_string_value() + property.has_bytes_value();
  return count == 1;
}

// Both workspace statuses start failed; SUCCESS is set only on the response.
void StartWorkspaceCheck(torvy::ds::MutateWorkspaceResponse* response) {
  response->set_status(Status::OPERATION_VALIDATION_ERROR);
  response->mutable_extended_status()->set_status(Status::OPERATION_VALIDATION_ERROR);
}

void FailWorkspaceCheck(torvy::ds::MutateWorkspaceResponse* response, const char* message) {
  response->mutable_extended_status()->set_message(message);
}

}  // namespace

void ValidateCreateOrUpdateItemRequest(const MutateItemRequest& request,
                                       torvy::ds::MutateItemResponse* response) {
  // Failure is the starting state, so each early return below needs to set a message and nothing
  // else.
  response->set_status(Status::OPERATION_VALIDATION_ERROR);
  auto fail = [response](const char* message) { response->set_error_message(message); };
  // Item ids and stable ids are checked as separate groups: a full list excludes add and remove
  // lists within its own group. ApplyMutationToItem refuses the same combinations when the
  // mutation is applied.
  if (request.parents_size() > 0 &&
      (request.add_parents_size() > 0 || request.remove_parents_size() > 0)) {
    return fail(kParentsMessage);
  }
  if (request.parent_stable_ids_size() > 0 &&
      (request.add_parent_stable_ids_size() > 0 || request.remove_parent_stable_ids_size() > 0)) {
    return fail(kParentsMessage);
  }
  // An absent title reads as empty, so a create without one fails here. An update fails only when
  // the title is present and empty, because an absent title means no change. Copy and delete types
  // pass both tests.
  if (request.type() == MutateItemRequest::CREATE && request.title().empty()) {
    return fail("Create requests must specify a non-empty item title.");
  }
  if (request.type() == MutateItemRequest::UPDATE && request.has_title() &&
      request.title().empty()) {
    return fail("Update requests cannot modify item title to be empty.");
  }
  // Collects the keys being set so the deletion loop can spot a clash. Setting one key twice is
  // accepted; setting `a` and deleting `a` is refused.
  std::set<std::string> keys;
  for (const torvy::ds::LocalOnlyProperty& property : request.local_properties()) {
    if (!HasExactlyOneValue(property)) return fail("Properties must have a value.");
    keys.insert(property.key());
  }
  for (const std::string& key : request.deleted_local_property_keys()) {
    if (keys.count(key) != 0) {
      return fail("Mutations and deletions of properties can't happen on a same key.");
    }
  }
  response->set_status(Status::SUCCESS);
}

void ValidateCreateWorkspaceRequest(const torvy::ds::CreateWorkspaceRequest& request,
                                    torvy::ds::MutateWorkspaceResponse* response) {
  StartWorkspaceCheck(response);
  if (request.title().empty()) {
    return FailWorkspaceCheck(response, "Create requests cannot specify an empty workspace title.");
  }
  response->set_status(Status::SUCCESS);
}

void ValidateDeleteWorkspaceRequest(const torvy::ds::DeleteWorkspaceRequest& request,
                                    torvy::ds::MutateWorkspaceResponse* response) {
  StartWorkspaceCheck(response);
  if (!request.has_id()) {
    return FailWorkspaceCheck(response, "Delete requests must specify a workspace ID.");
  }
  if (request.id().empty()) {
    return FailWorkspaceCheck(response, "Delete requests cannot specify an empty workspace ID.");
  }
  response->set_status(Status::SUCCESS);
}

void ValidateUpdateWorkspaceRequest(const torvy::ds::UpdateWorkspaceRequest& request,
                                    torvy::ds::MutateWorkspaceResponse* response) {
  StartWorkspaceCheck(response);
  if (!request.has_id()) {
    return FailWorkspaceCheck(response, "Update requests must specify a workspace ID.");
  }
  // Title and state are optional: absent means unchanged, and just a present but empty title or a
  // present zero state is refused.
  if (request.has_title() && request.title().empty()) {
    return FailWorkspaceCheck(response,
                              "Update requests cannot modify workspace title to be empty.");
  }
  if (request.has_state() && request.state() == 0) {
    return FailWorkspaceCheck(response,
                              "Update requests cannot modify workspace state to be empty.");
  }
  response->set_status(Status::SUCCESS);
}

// Does not clear `out`; parents and properties are appended to what it already holds, so a reused
// message would carry old entries along.
void ConvertCreateToMutateRequest(const torvy::ds::CreateItemRequest& request,
                                  MutateItemRequest* out) {
  out->set_type(MutateItemRequest::CREATE);
  out->set_mime_type(request.mime_type());
  if (request.has_title()) out->set_title(request.title());
  for (int64_t parent : request.parent_stable_id()) out->add_parent_stable_ids(parent);
  for (const std::string& parent : request.parent()) out->add_parents(parent);
  if (request.has_existing_item_id()) out->set_existing_item_id(request.existing_item_id());
  if (request.do_not_upload()) {
    VASKO_LOG_ERROR("Unsupported field do_not_upload set on create request.");
  }
  if (request.has_request_descriptor()) {
    *out->mutable_request_descriptor() = request.request_descriptor();
  }
  for (const torvy::ds::LocalOnlyProperty& property : request.local_property()) {
    *out->add_local_properties() = property;
  }
  out->set_subscribed(true);
}

Status ConvertCopyToMutateRequest(const torvy::ds::CopyItemRequest& request,
                                  MutateItemRequest* out) {
  if (request.parent_size() > 0 && request.parent_stable_id_size() > 0) {
    VASKO_LOG_ERROR("A CopyItemRequest cannot specify both item ids and stable ids for parents.");
    return Status::INVALID_ARGUMENT;
  }
  out->Clear();
  out->set_source_id(request.source_id());
  if (request.has_source_stable_id()) out->set_source_stable_id(request.source_stable_id());
  out->set_type(MutateItemRequest::COPY);
  if (request.has_title()) out->set_title(request.title());
  for (const std::string& parent : request.parent()) out->add_parents(parent);
  for (int64_t parent : request.parent_stable_id()) out->add_parent_stable_ids(parent);
  if (request.has_request_descriptor()) {
    *out->mutable_request_descriptor() = request.request_descriptor();
  }
  out->set_subscribed(true);
  return Status::SUCCESS;
}

Status ConvertUpdateToMutateRequest(const torvy::ds::UpdateItemRequest& u,
                                    MutateItemRequest* out, const Clock* clock) {
  // A kind of parent id counts as given if its full, add or remove list has an entry. An update
  // adding one item id and removing one stable id is thus refused, since both flags are true.
  const bool item_id_parents = u.parent_size() > 0 || u.add_parent_size() > 0 ||
                               u.remove_parent_size() > 0;
  const bool stable_id_parents = u.parent_stable_id_size() > 0 ||
                                 u.add_parent_stable_id_size() > 0 ||
                                 u.remove_parent_stable_id_size() > 0;
  if (item_id_parents && stable_id_parents) {
    VASKO_LOG_ERROR("An UpdateItemRequest cannot specify both item ids and stable ids for parents.");
    return Status::INVALID_ARGUMENT;
  }
  out->Clear();
  out->set_id(u.item_id());
  out->set_type(MutateItemRequest::UPDATE);
  if (u.has_title()) out->set_title(u.title());
  if (u.has_description()) out->set_description(u.description());
  if (u.has_starred()) out->set_starred(u.starred());
  if (u.has_trashed()) {
    out->set_trashed(u.trashed());
    out->set_explicitly_trashed(u.trashed());
  }
  if (u.has_mime_type()) out->set_mime_type(u.mime_type());
  // A client-supplied time is used for both modification dates. Having the by-me date present also
  // makes ApplyMutationToItem recompute the item's recency.
  if (u.has_modified_date_millis()) {
    out->set_modified_date_millis(u.modified_date_millis());
    out->set_modified_by_me_date_millis(u.modified_date_millis());
  }
  if (u.has_field_11()) out->set_field_12(u.field_11());
  if (u.has_folder_color()) out->set_folder_color(u.folder_color());
  if (u.has_subscribed()) out->set_subscribed(u.subscribed());
  if (u.has_update_viewed_date()) out->set_update_viewed_date(u.update_viewed_date());
  if (u.has_etag()) out->set_etag(u.etag());
  if (u.has_request_descriptor()) *out->mutable_request_descriptor() = u.request_descriptor();
  if (u.has_version()) out->set_version(u.version());
  if (u.has_folder_color_rgb()) out->set_folder_color_rgb(u.folder_color_rgb());
  if (u.has_field_23()) out->set_field_48(u.field_23());
  if (u.has_confirmed()) out->set_confirmed(u.confirmed());
  if (u.has_stable_id()) out->set_stable_id(u.stable_id());
  if (u.has_content_source_stable_id()) {
    out->set_content_source_stable_id(u.content_source_stable_id());
  }
  // Stamps the time for title, description or version changes alone; a change of star or pin is
  // not stamped. That lets a pin-only update stay free of extra fields and pass IsLocalOnlyUpdate.
  // The clock is read once so that both dates are equal.
  if (!u.has_modified_date_millis() && (u.has_title() || u.has_description() || u.has_version())) {
    const int64_t now = NowMillis(clock);
    out->set_modified_date_millis(now);
    out->set_modified_by_me_date_millis(now);
  }
  for (const std::string& parent : u.parent()) out->add_parents(parent);
  for (const std::string& parent : u.add_parent()) out->add_add_parents(parent);
  for (const std::string& parent : u.remove_parent()) out->add_remove_parents(parent);
  for (int64_t parent : u.parent_stable_id()) out->add_parent_stable_ids(parent);
  for (int64_t parent : u.add_parent_stable_id()) out->add_add_parent_stable_ids(parent);
  for (int64_t parent : u.remove_parent_stable_id()) out->add_remove_parent_stable_ids(parent);
  for (const torvy::ds::LocalOnlyProperty& property : u.local_property()) {
    *out->add_local_properties() = property;
  }
  for (const std::string& key : u.deleted_local_property_key()) {
    out->add_deleted_local_property_keys(key);
  }
  // The pin shortcut is translated into a local property and has to run after the property lists
  // are copied, because it overrides whatever they say about the pinned key. Removing the key from
  // both lists first keeps it from being set and deleted at once, which
  // ValidateCreateOrUpdateItemRequest refuses.
  if (u.has_pinned()) {
    auto* properties = out->mutable_local_properties();
    // Walks backwards because DeleteSubrange shifts later entries down. With [pinned, a, pinned],
    // index 2 goes, index 1 stays and index 0 goes, leaving [a]; no entry is skipped.
    for (int i = properties->size() - 1; i >= 0; --i) {
      if (properties->Get(i).key() == kPinnedProperty) properties->DeleteSubrange(i, 1);
    }
    auto* keys = out->mutable_deleted_local_property_keys();
    for (int i = keys->size() - 1; i >= 0; --i) {
      if (keys->Get(i) == kPinnedProperty) keys->DeleteSubrange(i, 1);
    }
    // Pinned is stored as a true property and unpinned as the absence of one, so unpinning
    // requests a deletion instead of writing false.
    if (u.pinned()) {
      torvy::ds::LocalOnlyProperty* pinned = out->add_local_properties();
      pinned->set_key(kPinnedProperty);
      pinned->set_bool_value(true);
    } else {
      out->add_deleted_local_property_keys(kPinnedProperty);
    }
  }
  return Status::SUCCESS;
}

void ConvertDeleteToMutateRequest(const torvy::ds::DeleteItemRequest& request,
                                  MutateItemRequest* out) {
  out->set_id(request.item_id());
  if (request.has_stable_id()) out->set_stable_id(request.stable_id());
  out->set_type(MutateItemRequest::DELETE);
  if (request.has_tombstone()) out->set_is_tombstone(request.tombstone());
  if (request.has_request_descriptor()) {
    *out->mutable_request_descriptor() = request.request_descriptor();
  }
}

// A TeamTorvy root is created as a folder with a flag marking it. No parents are set, and with a
// fresh `out` and no name the title stays absent, which create validation would refuse.
void ConvertCreateTeamTorvyToMutateRequest(const torvy::ds::CreateTeamTorvyRequest& request,
                                           MutateItemRequest* out) {
  out->set_is_team_torvy(true);
  out->set_mime_type(kFolderMimeType);
  out->set_type(MutateItemRequest::CREATE);
  if (request.has_name()) out->set_title(request.name());
  if (request.has_request_descriptor()) {
    *out->mutable_request_descriptor() = request.request_descriptor();
  }
}

// Restriction flags are copied on presence, so an explicit false reaches the item and switches a
// restriction off, while an absent flag leaves it as it was.
void ConvertUpdateTeamTorvyToMutateRequest(const torvy::ds::UpdateTeamTorvyRequest& t,
                                           MutateItemRequest* out) {
  out->set_id(t.team_torvy_id());
  if (t.has_stable_id()) out->set_stable_id(t.stable_id());
  out->set_background_image_id(t.background_image_id());
  out->set_is_team_torvy(true);
  out->set_type(MutateItemRequest::UPDATE);
  if (t.has_name()) out->set_title(t.name());
  if (t.has_copy_requires_writer_permission()) {
    out->set_copy_requires_writer_permission(t.copy_requires_writer_permission());
  }
  if (t.has_disallow_torvy_file_stream()) {
    out->set_disallow_torvy_file_stream(t.disallow_torvy_file_stream());
  }
  if (t.has_domain_users_only()) out->set_domain_users_only(t.domain_users_only());
  if (t.has_team_members_only()) out->set_team_members_only(t.team_members_only());
  for (const torvy::ds::LocalOnlyProperty& property : t.local_property()) {
    *out->add_local_properties() = property;
  }
  for (const std::string& key : t.deleted_local_property_key()) {
    out->add_deleted_local_property_keys(key);
  }
}

void ConvertDeleteTeamTorvyToMutateRequest(const torvy::ds::DeleteTeamTorvyRequest& request,
                                           MutateItemRequest* out) {
  out->set_is_team_torvy(true);
  out->set_id(request.team_torvy_id());
  if (request.has_stable_id()) out->set_stable_id(request.stable_id());
  out->set_type(MutateItemRequest::DELETE);
  if (request.has_request_descriptor()) {
    *out->mutable_request_descriptor() = request.request_descriptor();
  }
}

// Builds the smallest update that could carry these property changes and compares encodings, so a
// field not copied here makes the result false. An update with id, stable id and one property
// matches; the same update with a title has extra bytes and does not.
bool IsLocalOnlyUpdate(const MutateItemRequest& request) {
  MutateItemRequest local_only;
  local_only.set_id(request.id());
  if (request.has_stable_id()) local_only.set_stable_id(request.stable_id());
  local_only.set_type(MutateItemRequest::UPDATE);
  *local_only.mutable_local_properties() = request.local_properties();
  *local_only.mutable_deleted_local_property_keys() = request.deleted_local_property_keys();
  if (request.has_request_descriptor()) {
    *local_only.mutable_request_descriptor() = request.request_descriptor();
  }
  std::string given;
  std::string expected;
  // The partial form skips the check for missing required fields. If encoding still fails the
  // answer is false, which treats the request as one that changes more than local properties.
  if (!request.SerializePartialToString(&given) ||
      !local_only.SerializePartialToString(&expected)) {
    return false;
  }
  return given == expected;
}

}  // namespace vasko
