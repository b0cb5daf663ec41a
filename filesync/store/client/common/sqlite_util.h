// Helpers shared by the parts of the SQLite store: reading a serialized message from a
// column, the identifier model (stable ids, local ids, the "root" alias) and the lookups
// between stable ids and cloud ids.
//
// Called on the thread that owns the connection passed in.

#ifndef FILESYNC_STORE_CLIENT_COMMON_SQLITE_UTIL_H_
#define FILESYNC_STORE_CLIENT_COMMON_SQLITE_UTIL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filesync/base/client/common/item_constants.h"
#include "filesync/store/client/common/sqlite_api.h"

namespace vasko {

// kLocalIdPrefix ("local-" followed by the stable id in decimal) and kRootSpecialName
// ("root", the alias of the root folder's item id) come from the core's item constants.

// True when `item_id` begins with the local-id prefix.
bool IsLocalId(std::string_view item_id);
// The stable id a local id carries: the text after the prefix as a signed decimal number;
// 0 when it is empty, has characters left over or overflows.
int64_t LocalIdToStableId(std::string_view item_id);
// "local-" followed by `stable_id` in decimal.
std::string MakeLocalId(int64_t stable_id);

// Parses the bytes of `column` of `row` into a new message; null (after the log line
// "Could not parse proto message %s") when they do not parse.
template <typename Message>
std::unique_ptr<Message> ParseProtoStringFromColumn(const Row& row, int column);

// The stable id of an item id: the number a local id carries, else the `stable_ids` row of
// the cloud id (0 when there is none). INVALID_ARGUMENT for an empty id.
Status GetStableIdByItemIdInternal(const std::string& item_id, SqliteDatabase* database,
                                   int64_t* stable_id);
// The cloud id of a stable id; empty when it has none.
Status GetItemIdByStableIdInternal(int64_t stable_id, SqliteDatabase* database,
                                   std::string* cloud_id);

// Writes one row of the `properties` table, the value as a blob.
Status PersistProperty(std::string_view name, std::string_view value, SqliteDatabase* database);

// ---------------------------------------------------------------------------------------

void LogUnparsableMessage(std::string_view bytes);

template <typename Message>
std::unique_ptr<Message> ParseProtoStringFromColumn(const Row& row, int column) {
  std::string_view bytes = row.GetBlob(column);
  auto message = std::make_unique<Message>();
  if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LogUnparsableMessage(bytes);
    return nullptr;
  }
  return message;
}

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_SQLITE_UTIL_H_
