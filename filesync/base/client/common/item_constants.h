// The file-sync core's shared text constants: the root alias, the local id prefix, the
// folder and native-document MIME types, the folder features the local store knows, the
// keys of the items' local-only properties and the text logged in place of a message.
//
// Every comparison against these is byte for byte, with no case folding. Immutable;
// usable from any thread.
#ifndef FILESYNC_BASE_CLIENT_COMMON_ITEM_CONSTANTS_H_
#define FILESYNC_BASE_CLIENT_COMMON_ITEM_CONSTANTS_H_

namespace vasko {

// The alias of the user's root folder in item ids.
inline constexpr char kRootSpecialName[] = "root";
// Ids of items created on the device before the cloud knows them begin with this.
inline constexpr char kLocalIdPrefix[] = "local-";
inline constexpr char kFolderMimeType[] = "application/vnd.zarnex-apps.folder";
// The service's native documents (folders included) have MIME types beginning with this.
inline constexpr char kNativeDocumentMimeTypePrefix[] = "application/vnd.zarnex-apps.";

// The owner value that stands for the signed-in user.
inline constexpr char kUserMe[] = "me";

// The folder features the local store can filter on.
inline constexpr char kFolderFeatureMachineRoot[] = "machineRoot";
inline constexpr char kFolderFeatureArbitrarySyncFolder[] = "arbitrarySyncFolder";

// The TeamTorvy id list value that means every TeamTorvy.
inline constexpr char kAllTeamTorvys[] = "ALL";

// What a log line shows in place of a message's text: the core's messages are built for the
// lite runtime, which has no text form.
inline constexpr char kNoDebugString[] = "<DebugString unimplemented>";

// Keys of local-only properties (Item field 55).
inline constexpr char kPinnedProperty[] = "pinned";
inline constexpr char kOfflineStatusProperty[] = "offlineStatus";
inline constexpr char kModifiedDateProperty[] = "modified-date";
inline constexpr char kLocalContentModifiedDateProperty[] = "local-content-modified-date";
inline constexpr char kLocalContentSizeProperty[] = "local-content-size";
inline constexpr char kDoNotUploadProperty[] = "do-not-upload";
// A deletion by another client held back while a change of the item was queued: the
// item stays, trashed, until the queued changes settle or the next start removes it.
inline constexpr char kDeleteItemOnStartupProperty[] = "delete-item-on-startup";
inline constexpr char kLocalTitleProperty[] = "local-title";
inline constexpr char kVersionCounterProperty[] = "version-counter";
inline constexpr char kSwapStableIdProperty[] = "swap-stable-id";
inline constexpr char kDirtyHandleProperty[] = "dirty-handle";
// Set beside "dirty-handle" when a write of that handle failed after its bytes may have
// reached the content entry: the entry holds no whole version and is dropped, never
// uploaded or served.
inline constexpr char kLostWriteProperty[] = "lost-write";
inline constexpr char kCrtimeProperty[] = "crtime";
inline constexpr char kFolderQueriedProperty[] = "folder_queried";  // obsolete
inline constexpr char kTeamTorvyActiveProperty[] = "tt-active";
inline constexpr char kTeamTorvyChangeIdProperty[] = "tt-change-id";
inline constexpr char kTeamTorvyCacheTypeProperty[] = "tt-cache-type";
inline constexpr char kTeamTorvyLastUsedProperty[] = "tt-last-used";
inline constexpr char kContentEntryProperty[] = "content-entry";
inline constexpr char kInactiveContentEntriesProperty[] = "inactive-content-entries";

}  // namespace vasko

#endif  // FILESYNC_BASE_CLIENT_COMMON_ITEM_CONSTANTS_H_
