/*
 * Gives items created on the device their first capabilities and restrictions, compares and diffs
 * such sets, and carries a folder's change down to a child. Capabilities are reached through
 * CapabilityField entries, so the functions loop over lists of fields instead of naming accessors.
 * The lists differ by purpose: two sets that CapabilitiesEqual finds equal can still give a
 * non-empty CapabilitiesDiff. A diff has the form ApplyCapabilityChange expects, where presence
 * means the capability changed and the value is the new one.
 */
#include "filesync/base/client/common/item_capabilities.h"

#include "filesync/base/client/common/item_util.h"

namespace vasko {
namespace {

using torvy::ds::Capabilities;

// One boolean capability field: its reader, presence test and setter.
struct CapabilityField {
  // The getter returns the field's default when the field is absent, so only `has` tells an absent
  // field from one explicitly set to that value.
  bool (Capabilities::*get)() const;
  bool (Capabilities::*has)() const;
  void (Capabilities::*set)(bool);
};

// The argument must match the generated accessor names exactly, since it is pasted into the
// getter, has_ and set_ names. The number after each constant below is the field number the header
// uses to say which fields are compared and diffed.
#define VASKO_CAPABILITY(name) \
  CapabilityField { &Capabilities::name, &Capabilities::has_##name, &Capabilities::set_##name }

const CapabilityField kCanAddChildren = VASKO_CAPABILITY(can_add_children);                // 1
const CapabilityField kCanComment = VASKO_CAPABILITY(can_comment);                         // 2
const CapabilityField kCanCopy = VASKO_CAPABILITY(can_copy);                               // 3
const CapabilityField kCanDelete = VASKO_CAPABILITY(can_delete);                           // 4
const CapabilityField kCanDownload = VASKO_CAPABILITY(can_download);                       // 5
const CapabilityField kCanEdit = VASKO_CAPABILITY(can_edit);                               // 6
const CapabilityField kCanRemoveChildren = VASKO_CAPABILITY(can_remove_children);          // 7
const CapabilityField kCanShare = VASKO_CAPABILITY(can_share);                             // 8
const CapabilityField kCanTrash = VASKO_CAPABILITY(can_trash);                             // 9
const CapabilityField kCanManageMembers = VASKO_CAPABILITY(can_manage_members);            // 10
const CapabilityField kCanManageVisitors = VASKO_CAPABILITY(can_manage_visitors);          // 11
const CapabilityField kCanRename = VASKO_CAPABILITY(can_rename);                           // 12
// In none of the three lists below: it is set on a new TeamTorvy root but not compared, diffed or
// propagated.
const CapabilityField kCanRenameTeamTorvy = VASKO_CAPABILITY(can_rename_team_torvy);       // 13
const CapabilityField kCanPrint = VASKO_CAPABILITY(can_print);                             // 14
const CapabilityField kCanListChildren = VASKO_CAPABILITY(can_list_children);              // 15
const CapabilityField kCanReadTeamTorvy = VASKO_CAPABILITY(can_read_team_torvy);           // 16
const CapabilityField kCanMoveTeamTorvyItem = VASKO_CAPABILITY(can_move_team_torvy_item);  // 17
const CapabilityField kCanChangeTeamTorvyBackground =
    VASKO_CAPABILITY(can_change_team_torvy_background);  // 18
const CapabilityField kCanMoveItemIntoTeamTorvy =
    VASKO_CAPABILITY(can_move_item_into_team_torvy);  // 20
const CapabilityField kCanChangeCopyRequiresWriterPermissionRestriction =
    VASKO_CAPABILITY(can_change_copy_requires_writer_permission_restriction);  // 22
const CapabilityField kCanChangeDisallowTorvyFileStreamRestriction =
    VASKO_CAPABILITY(can_change_disallow_torvy_file_stream_restriction);  // 23
const CapabilityField kCanChangeDomainUsersOnlyRestriction =
    VASKO_CAPABILITY(can_change_domain_users_only_restriction);  // 24
const CapabilityField kCanChangeTeamMembersOnlyRestriction =
    VASKO_CAPABILITY(can_change_team_members_only_restriction);                             // 25
const CapabilityField kCanShareOutsideDomain = VASKO_CAPABILITY(can_share_outside_domain);  // 26
const CapabilityField kCanShareToAllUsers = VASKO_CAPABILITY(can_share_to_all_users);       // 28

#undef VASKO_CAPABILITY

// The fields CapabilitiesEqual compares.
const CapabilityField kComparedFields[] = {
    kCanAddChildren,
    kCanComment,
    kCanCopy,
    kCanDelete,
    kCanDownload,
    kCanEdit,
    kCanRemoveChildren,
    kCanShare,
    kCanTrash,
    kCanManageMembers,
    kCanManageVisitors,
    kCanRename,
    kCanPrint,
    kCanListChildren,
    kCanReadTeamTorvy,
    kCanChangeCopyRequiresWriterPermissionRestriction,
    kCanChangeDisallowTorvyFileStreamRestriction,
    kCanChangeDomainUsersOnlyRestriction,
    kCanChangeTeamMembersOnlyRestriction,
    kCanShareOutsideDomain,
    kCanShareToAllUsers,
};

// The fields CapabilitiesDiff reports.
const CapabilityField kDiffedFields[] = {
    kCanAddChildren,
    kCanComment,
    kCanCopy,
    kCanDelete,
    kCanDownload,
    kCanEdit,
    kCanRemoveChildren,
    kCanShare,
    kCanTrash,
    kCanManageVisitors,
    kCanRename,
    kCanPrint,
    kCanListChildren,
    kCanReadTeamTorvy,
    kCanMoveTeamTorvyItem,
    kCanChangeTeamTorvyBackground,
    kCanMoveItemIntoTeamTorvy,
    kCanShareToAllUsers,
};

// The fields ApplyCapabilityChange copies to every child (step 3).
const CapabilityField kPropagatedFields[] = {
    kCanComment, kCanDelete,        kCanDownload,       kCanEdit,   kCanShare,
    kCanTrash,   kCanManageMembers, kCanManageVisitors, kCanRename, kCanShareToAllUsers,
};

void Set(const CapabilityField& field, bool value, Capabilities* capabilities) {
  (capabilities->*field.set)(value);
}

// Tests presence, not value: a present false overwrites a true in `to`, while an absent field
// leaves `to` as it was.
void CopyIfPresent(const CapabilityField& field, const Capabilities& from, Capabilities* to) {
  if ((from.*field.has)()) (to->*field.set)((from.*field.get)());
}

}  // namespace

// Overwrites only the fields named here; other capabilities already on the item stay. The folder
// and root branches are independent, so an item that passes both tests gets both groups.
void SetLocalItemCapabilities(torvy::ds::Item* item) {
  Capabilities* capabilities = item->mutable_capabilities();
  if (IsFolder(*item)) {
    for (const CapabilityField& field : {kCanAddChildren, kCanRemoveChildren, kCanListChildren}) {
      Set(field, true, capabilities);
    }
  }
  if (IsTeamTorvyRoot(*item)) {
    Set(kCanManageMembers, true, capabilities);
    Set(kCanRenameTeamTorvy, true, capabilities);
    for (const CapabilityField& field :
         {kCanChangeCopyRequiresWriterPermissionRestriction,
          kCanChangeDisallowTorvyFileStreamRestriction, kCanChangeDomainUsersOnlyRestriction,
          kCanChangeTeamMembersOnlyRestriction, kCanShareOutsideDomain}) {
      // An explicit false leaves the field present, unlike a capability this function does not
      // touch.
      Set(field, false, capabilities);
    }
  }
  for (const CapabilityField& field : {kCanComment, kCanCopy, kCanDelete, kCanDownload, kCanEdit,
                                       kCanShare, kCanTrash, kCanManageVisitors, kCanRename}) {
    Set(field, true, capabilities);
  }
  Set(kCanShareToAllUsers, false, capabilities);
}

void SetLocalItemRestrictions(torvy::ds::Item* item) {
  // Created before the root test, so an item that is not a root still ends up with a restrictions
  // message, present but empty. Returning first would leave has_restrictions() false for it.
  torvy::ds::Restrictions* restrictions = item->mutable_restrictions();
  if (!IsTeamTorvyRoot(*item)) return;
  restrictions->set_copy_requires_writer_permission(false);
  restrictions->set_disallow_torvy_file_stream(false);
  restrictions->set_domain_users_only(false);
  restrictions->set_team_members_only(false);
}

void SetLocalItemRestrictionsOverride(torvy::ds::Item* item) {
  // As with the restrictions, the message becomes present on any item and only a root gets a value
  // in it.
  torvy::ds::RestrictionsOverride* restrictions_override = item->mutable_restrictions_override();
  if (IsTeamTorvyRoot(*item)) restrictions_override->set_domain_users_only("notOverridden");
}

bool CapabilitiesEqual(const Capabilities& a, const Capabilities& b) {
  for (const CapabilityField& field : kComparedFields) {
    if ((a.*field.get)() != (b.*field.get)()) return false;
  }
  return true;
}

bool RestrictionsEqual(const torvy::ds::Restrictions& a, const torvy::ds::Restrictions& b) {
  return a.copy_requires_writer_permission() == b.copy_requires_writer_permission() &&
         a.disallow_torvy_file_stream() == b.disallow_torvy_file_stream() &&
         a.domain_users_only() == b.domain_users_only() &&
         a.team_members_only() == b.team_members_only();
}

bool RestrictionsOverrideEqual(const torvy::ds::RestrictionsOverride& a,
                               const torvy::ds::RestrictionsOverride& b) {
  return a.domain_users_only() == b.domain_users_only();
}

// A field is present in the result exactly when the two values differ. With can_edit true before
// and false now, the diff holds can_edit present and false; with equal values it is absent, even
// if only one side had set it. Equal inputs give an empty message, which ApplyCapabilityChange
// turns into no change of value.
Capabilities CapabilitiesDiff(const Capabilities& old_capabilities,
                              const Capabilities& new_capabilities) {
  Capabilities diff;
  for (const CapabilityField& field : kDiffedFields) {
    const bool new_value = (new_capabilities.*field.get)();
    if ((old_capabilities.*field.get)() != new_value) Set(field, new_value, &diff);
  }
  return diff;
}

// Works in three steps whose order matters, because the last may overwrite what the second wrote.
// Fields absent from `change` and not derived from can_remove_children keep the child's own
// values.
void ApplyCapabilityChange(torvy::ds::Item* item, const Capabilities& change) {
  Capabilities* capabilities = item->mutable_capabilities();
  if (IsFolder(*item)) {
    for (const CapabilityField& field : {kCanAddChildren, kCanRemoveChildren, kCanListChildren}) {
      CopyIfPresent(field, change, capabilities);
    }
  } else {
    // Copying is passed on to files only; a child folder keeps its own can_copy even when the
    // change carries one.
    CopyIfPresent(kCanCopy, change, capabilities);
  }
  if (change.has_can_remove_children()) {
    // Removing children from a folder governs moving and trashing the items inside it.
    const bool value = change.can_remove_children();
    for (const CapabilityField& field :
         {kCanMoveItemIntoTeamTorvy, kCanMoveTeamTorvyItem, kCanTrash, kCanDelete}) {
      Set(field, value, capabilities);
    }
  }
  // Runs last so that an explicit value beats the derived one. For a change of can_remove_children
  // false and can_delete true, the step above sets trash and delete to false, then this one sets
  // delete back to true while trash stays false.
  for (const CapabilityField& field : kPropagatedFields) CopyIfPresent(field, change, capabilities);
}

}  // namespace vasko
