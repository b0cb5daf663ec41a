/*
 * Converts between an item's stable id, its local id text and its cloud id. Local ids are handled
 * purely as text, while cloud ids go through the stable_ids table in both directions. The lookup
 * by item id tries the text form first, then the answers the connection remembers, and runs a
 * query last. Both lookups report an unknown id as SUCCESS with 0 or an empty string, so callers
 * have to check the value as well as the status.
 */
#include "filesync/store/client/common/sqlite_util.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "filesync/store/client/common/store_log.h"

namespace vasko {

bool IsLocalId(std::string_view item_id) {
  return item_id.substr(0, sizeof(kLocalIdPrefix) - 1) == kLocalIdPrefix;
}

int64_t LocalIdToStableId(std::string_view item_id) {
  constexpr size_t kPrefixLength = sizeof(kLocalIdPrefix) - 1;
  // An id shorter than the prefix would make substr below throw.
  if (item_id.size() <= kPrefixLength) return 0;
  std::string digits(item_id.substr(kPrefixLength));
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number. "local-42" gives 42; "local-42x" stops at the x and gives 0.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(digits.c_str(), &end, 10);
  if (end == digits.c_str() || *end != '\0' || errno == ERANGE ||
      value == std::numeric_limits<long long>::max()) {
    return 0;
  }
  return static_cast<int64_t>(value);
}

std::string MakeLocalId(int64_t stable_id) {
  return kLocalIdPrefix + std::to_string(stable_id);
}

void LogUnparsableMessage(std::string_view bytes) {
  VASKO_LOG_ERROR("Could not parse proto message %.*s", static_cast<int>(bytes.size()),
                  bytes.data());
}

Status GetStableIdByItemIdInternal(const std::string& item_id, SqliteDatabase* database,
                                   int64_t* stable_id) {
  if (item_id.empty()) return Status::INVALID_ARGUMENT;
  *stable_id = 0;
  // A local id needs no database, so it resolves even when `database` is null.
  if (IsLocalId(item_id)) {
    *stable_id = LocalIdToStableId(item_id);
    return Status::SUCCESS;
  }
  if (database == nullptr) return Status::SQLITE_API_ERROR;
  // The answer this transaction (or the one before it, with nothing written in between) read
  // or wrote for the cloud id, while it holds.
  SqliteRowAnswers* answers = database->UsableRowAnswers();
  if (answers != nullptr && answers->FindCloudId(item_id, stable_id)) return Status::SUCCESS;
  SelectStatement statement =
      database->CreateSelectStatement("SELECT stable_id FROM stable_ids WHERE cloud_id = ?");
  if (statement.status() != Status::SUCCESS) return statement.status();
  if (!statement.BindTextParamUnowned(item_id, 1)) return statement.status();
  SelectResult result = statement.Execute();
  int rows = 0;
  int64_t found = 0;
  for (auto it = result.begin(); it != result.end(); ++it, ++rows) found = it->GetInt64(0);
  // Checked after the loop, so that rows cut short by a failed read are not taken for the full
  // answer.
  if (StatusIsError(result.status())) return result.status();
  if (rows > 1) {
    // A cloud id has at most one stable id; a damaged table must not pick one at random.
    VASKO_LOG_ERROR("More than 1 stable_id for item_id %s", item_id.c_str());
    return Status::SQLITE_LOCAL_STORE_ERROR;
  }
  *stable_id = found;
  // An id without a row is not remembered here, so a stored 0 cannot hide a row added later.
  if (rows == 1) {
    if (SqliteRowAnswers* usable = database->UsableRowAnswers()) {
      usable->RememberCloudId(item_id, found);
    }
  }
  return Status::SUCCESS;
}

Status GetItemIdByStableIdInternal(int64_t stable_id, SqliteDatabase* database,
                                   std::string* cloud_id) {
  cloud_id->clear();
  if (database == nullptr) return Status::SQLITE_API_ERROR;
  SelectStatement statement =
      database->CreateSelectStatement("SELECT cloud_id FROM stable_ids WHERE stable_id = ?");
  if (statement.status() != Status::SUCCESS) return statement.status();
  if (!statement.BindInt64Param(stable_id, 1)) return statement.status();
  SelectResult result = statement.Execute();
  if (StatusIsError(result.status())) return result.status();
  if (!result.empty()) {
    std::string_view bytes = result.begin()->GetBlob(0);
    if (!bytes.empty()) cloud_id->assign(bytes.data(), bytes.size());
  }
  return Status::SUCCESS;
}

}  // namespace vasko
