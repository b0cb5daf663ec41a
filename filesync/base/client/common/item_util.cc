/*
 * Most of the work here is reading fields of one item and deriving an answer, a time stamp or an
 * ItemChange from them. The change builders form a chain: MakeItemChangeIds picks the identifying
 * fields while the item is still whole, the item is then moved or copied in, and
 * MakeItemChangeWithId overwrites the id last. The classifiers steer the rest: the root test
 * decides which id field a change carries, and the native-document test decides both
 * downloadability and whether a file size is demanded. Nothing is remembered between calls.
 */
#include "filesync/base/client/common/item_util.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemChange;

// A recency of another reason younger than this is kept by StampViewedByMe.
constexpr int64_t kRecencyGraceMillis = 15000;

// compare() clamps the length to the text, so a text shorter than the prefix simply compares
// unequal: "loc" does not start with "local-".
bool StartsWith(const std::string& text, const char* prefix, size_t prefix_length) {
  return text.compare(0, prefix_length, prefix) == 0;
}

}  // namespace

bool IsLocalId(const std::string& id) {
  // sizeof also counts the terminating NUL of the character array, hence the minus 1; this would
  // break if the constant became a pointer.
  return StartsWith(id, kLocalIdPrefix, sizeof(kLocalIdPrefix) - 1);
}

int64_t StableIdFromLocalId(const std::string& id) {
  constexpr size_t kPrefixLength = sizeof(kLocalIdPrefix) - 1;
  if (id.size() <= kPrefixLength) return 0;
  const char* digits = id.c_str() + kPrefixLength;
  char* end = nullptr;
  // strtoll sets errno on failure but does not reset it on success, so a stale ERANGE would reject
  // a good number.
  errno = 0;
  // A sign belongs to the number: "local-42" gives 42 and "local--7" gives -7.
  const long long value = strtoll(digits, &end, 10);
  // Out of range either way (strtoll clamps to the largest or, below, the smallest value):
  // a clamped number names no stable id, so an underflow gives 0 as an overflow does.
  if (errno == ERANGE || end == digits || *end != '\0') return 0;
  // An embedded NUL ends the C string early; the id must be consumed whole.
  if (static_cast<size_t>(end - id.c_str()) != id.size()) return 0;
  return static_cast<int64_t>(value);
}

bool IsFolder(const Item& item) { return item.mime_type() == kFolderMimeType; }

bool IsNativeDocumentMimeType(const std::string& mime_type) {
  return StartsWith(mime_type, kNativeDocumentMimeTypePrefix,
                    sizeof(kNativeDocumentMimeTypePrefix) - 1);
}

bool IsTeamTorvyRoot(const Item& item) {
  // When both stable ids are present their comparison is final, even if the string ids would say
  // otherwise.
  if (item.has_stable_id() && item.has_team_torvy_stable_id()) {
    return item.stable_id() == item.team_torvy_stable_id();
  }
  // The presence test keeps an absent team_torvy_id from matching an item whose id is empty.
  return item.has_team_torvy_id() && item.team_torvy_id() == item.id();
}

bool IsContentDownloadable(const Item& item) {
  // Only an explicit false denies the download; missing capabilities or a missing can_download
  // leave the decision to the tests below.
  if (item.has_capabilities() && item.capabilities().has_can_download() &&
      !item.capabilities().can_download()) {
    return false;
  }
  if (IsNativeDocumentMimeType(item.mime_type())) return false;
  return !item.restricted() || item.editable();
}

void UpdateLocalModificationTime(Item* item, const Clock* clock) {
  // The clock is read once so that both dates are identical.
  const int64_t now = NowMillis(clock);
  item->set_modified_date_millis(now);
  item->set_modified_by_me_date_millis(now);
}

void StampViewedByMe(Item* item, const Clock* clock) {
  const int64_t now = NowMillis(clock);
  item->set_last_viewed_or_created_date_millis(now);
  item->set_last_viewed_by_me_date_millis(now);
  // With a recency of another reason at 100000, a view at 114999 keeps it and one at 115000
  // replaces it. A recency date in the future is kept too.
  const bool keep_recency = item->has_recency_date_millis() && item->has_recency_date_reason() &&
                            now < item->recency_date_millis() + kRecencyGraceMillis &&
                            item->recency_date_reason() != torvy::ds::VIEWED_BY_ME;
  if (!keep_recency) {
    item->set_recency_date_millis(now);
    item->set_recency_date_reason(torvy::ds::VIEWED_BY_ME);
  }
}

bool ValidateItem(const Item& item) {
  if (HasDirtyContentSize(item)) {
    LocalContentEntry entry;
    if (!LoadContentEntry(item, &entry) || !entry.has_id()) {
      VASKO_LOG_ERROR("Item is missing content cache ID");
      return false;
    }
    // A present id is not enough: zero and negative ids are refused.
    if (entry.id() <= 0) {
      VASKO_LOG_ERROR("Item has invalid content cache ID: %lld",
                      static_cast<long long>(entry.id()));
      return false;
    }
  }
  if (!item.has_etag()) return true;  // not from the cloud
  if (!item.has_mime_type()) {
    VASKO_LOG_ERROR("Cloud item is missing mime type");
    return false;
  }
  if (IsNativeDocumentMimeType(item.mime_type())) return true;
  if (!item.has_file_size()) {
    VASKO_LOG_ERROR("Cloud item is missing file size");
    return false;
  }
  return true;
}

ItemChange MakeItemChangeIds(const Item& item) {
  ItemChange change;
  if (item.has_stable_id()) change.set_stable_id(item.stable_id());
  if (IsTeamTorvyRoot(item)) {
    change.set_team_torvy_id(item.team_torvy_id());
  } else {
    change.set_item_id(item.id());
  }
  return change;
}

ItemChange ItemChangeFromItem(Item* item) {
  ItemChange change = MakeItemChangeIds(*item);
  // The ids had to be taken first, because Swap trades the item's contents for those of the
  // change's new, empty item.
  change.mutable_item()->Swap(item);
  item->Clear();
  return change;
}

ItemChange ItemChangeFromItemCopy(const Item& item) {
  ItemChange change = MakeItemChangeIds(item);
  *change.mutable_item() = item;
  return change;
}

ItemChange MakeItemChangeWithId(Item* item, const std::string& id) {
  ItemChange change = ItemChangeFromItem(item);
  // MakeItemChangeIds sets team_torvy_id for roots only, so its presence tells which id field to
  // overwrite. The item inside the change keeps its own id. `id` must not refer to a string inside
  // `*item`, which has been emptied by now.
  if (change.has_team_torvy_id()) {
    change.set_team_torvy_id(id);
  } else {
    change.set_item_id(id);
  }
  return change;
}

}  // namespace vasko
