// The engine's view of the core result code and the name lookups of the engine's enums.
//
// `Status` is declared once, in package torvy.ds, because the response messages of that
// package carry it; the engine's own code (namespace vasko) uses the same enum under the
// name vasko::Status, with its values and validity test, through the declarations below.
//
// Status_Name, FieldEvent_Name and CachedCorpusType_Name are the names that log lines and
// trace spans print. They differ from protoc's generated lookups on purpose: every value
// outside the named range, including the valid but nameless Status 93, answers
// "<invalid Status>" (or "<invalid FieldEvent>", "<invalid CachedCorpusType>"). Call them
// qualified, vasko::Status_Name(status), so that argument-dependent lookup cannot pick the
// generated torvy::ds::Status_Name; an unqualified call with a Status argument is
// ambiguous and does not compile. Pass FieldEvent and CachedCorpusType values as int32_t:
// with an enum argument the generated lookup of the same name in namespace vasko wins.
//
// Thread-safe: any thread may call the lookups. The first call of each builds its table
// once; the returned strings live until the process ends.

#ifndef FILESYNC_PROTO_ENUM_NAMES_H_
#define FILESYNC_PROTO_ENUM_NAMES_H_

#include <cstdint>
#include <string>

#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/cached_corpus_type_proto_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

// The named values of Status, 1 to 92, in numeric order.
#define FILESYNC_STATUS_NAMED_VALUES(X) \
  X(SUCCESS) \
  X(UNAVAILABLE_WHILE_OFFLINE) \
  X(GENERIC_ERROR) \
  X(AUTH_ERROR) \
  X(UNSUPPORTED) \
  X(PARTIAL_RESULTS) \
  X(OPTIMISTIC_SUCCESS) \
  X(CANCELLED) \
  X(SYNC_OPERATION_ERROR) \
  X(TEMPORARILY_UNAVAILABLE) \
  X(UNAVAILABLE_RESOURCE) \
  X(DELETED_RESOURCE) \
  X(CYCLE_DETECTED) \
  X(INVALID_ARGUMENT) \
  X(FILE_EXISTS) \
  X(DATABASE_ERROR) \
  X(DATABASE_CORRUPT) \
  X(DATABASE_OPERATION_INTERRUPTED) \
  X(DATABASE_IO_ERROR) \
  X(DATABASE_MEMORY_ERROR) \
  X(TOO_MANY_OPEN_FILES) \
  X(UNKNOWN_STATUS) \
  X(PRECONDITION_FAILED) \
  X(NO_OP) \
  X(CACHE_FULL_FOR_PRECACHING) \
  X(PERMISSION_DENIED) \
  X(MISSING_ATTRIBUTE) \
  X(CANT_MOVE_UNOWNED_ITEM_INTO_TT) \
  X(CANT_MOVE_FOLDER_INTO_TT) \
  X(INTERRUPTED) \
  X(QUOTA_EXCEEDED) \
  X(RESPONSE_TOO_LARGE_ERROR) \
  X(DIRTY_CONTENT_CACHE_ENTRY_LOST) \
  X(DLP_CANT_MOVE_OUTSIDE_DOMAIN) \
  X(TT_FILE_LIMIT_EXCEEDED) \
  X(DOMAIN_POLICY_DISABLED) \
  X(FILE_IO_ERROR) \
  X(DISK_FULL) \
  X(OPERATION_VALIDATION_ERROR) \
  X(COMMIT_OPERATION_VALIDATION_ERROR) \
  X(PUSH_OPERATION_VALIDATION_ERROR) \
  X(REVERT_OPERATION_VALIDATION_ERROR) \
  X(SYNC_ENGINE_ERROR) \
  X(CLOSE_TASK_ERROR) \
  X(COMMIT_FLOW_ERROR) \
  X(FETCH_THUMBNAIL_TASK_ERROR) \
  X(MERGE_TASK_ERROR) \
  X(OPEN_TASK_ERROR) \
  X(PESSIMISTIC_TASK_ERROR) \
  X(PUSH_TASK_ERROR) \
  X(SWAP_FLOW_ERROR) \
  X(DANCE_CARD_MANAGER_ERROR) \
  X(SYNC_LOCAL_STORE_ERROR) \
  X(SYNC_CLOUD_STORE_ERROR) \
  X(CLOUD_QUERY_PAGE_ERROR) \
  X(CLOUD_DATA_SOURCE_ERROR) \
  X(TORVY_CLOUD_STORE_ERROR) \
  X(CURL_TRANSPORT_ERROR) \
  X(QUERY_PAGE_ERROR) \
  X(LOAD_CONTENT_ENTRY_ERROR) \
  X(SQLITE_API_ERROR) \
  X(SQLITE_LOCAL_STORE_ERROR) \
  X(SQLITE_UTIL_ERROR) \
  X(ITEM_ID_LOOKUP_ERROR) \
  X(NO_PERMISSION_TO_CREATE_FILE) \
  X(UNSUPPORTED_SCHEMA_DOWNGRADE) \
  X(DOWNLOAD_PAUSED) \
  X(FILE_IS_NOT_A_DIRECTORY) \
  X(UNAVAILABLE_RANGE) \
  X(ITEM_WITHOUT_LOCAL_TITLE_ERROR) \
  X(CANT_MOVE_CLOUD_ITEM_INTO_DO_NOT_UPLOAD_FOLDER) \
  X(CHECK_MOUNTED_TORVY_ERROR) \
  X(SQLITE_PRAGMA_ERROR) \
  X(SQLITE_WAL_ERROR) \
  X(SQLITE_UNKNOWN_ERROR) \
  X(SQLITE_TRANSACTION_NOT_STARTED) \
  X(PROTO_DESERIALZIATION_ERROR) \
  X(UNEXPECTED_EMPTY_RESULT) \
  X(UNKNOWN_SCHEMA_VERSION) \
  X(MULTIPLE_STABLE_IDS_FOUND) \
  X(INVALID_LOCAL_TITLE) \
  X(INVALID_STABLE_ID) \
  X(TORVY_CLOUD_STORE_CREATE_ERROR) \
  X(FETCH_TASK_ASSERTION_ERROR) \
  X(MISSING_STABLE_ID) \
  X(TIMEOUT_EXCEEDED) \
  X(DISK_FREE_SPACE_TOO_LOW) \
  X(ITEM_WITHOUT_TITLE_ERROR) \
  X(ITEM_WITHOUT_MIME_TYPE_ERROR) \
  X(STABLE_ID_LOCAL_ID_MAPPING_ERROR) \
  X(STABLE_ID_CLOUD_ID_MAPPING_ERROR) \
  X(STABLE_ID_EMPTY_ID_MAPPING_ERROR)

namespace vasko {

using Status = ::torvy::ds::Status;
using ::torvy::ds::Status_IsValid;
using ::torvy::ds::Status_MIN;
using ::torvy::ds::Status_MAX;
using ::torvy::ds::Status_ARRAYSIZE;
using ::torvy::ds::UNNAMED_STATUS_93;
#define FILESYNC_USING_STATUS_VALUE(name) using ::torvy::ds::name;
FILESYNC_STATUS_NAMED_VALUES(FILESYNC_USING_STATUS_VALUE)
#undef FILESYNC_USING_STATUS_VALUE

// The name of `value`, or "<invalid Status>" outside 1 to 92.
const std::string& Status_Name(int32_t value);
const std::string& Status_Name(Status value);

// The name of `value`, or "<invalid FieldEvent>" outside 0 to 39.
const std::string& FieldEvent_Name(int32_t value);

// The name of `value`, or "<invalid CachedCorpusType>" outside 0 to 3.
const std::string& CachedCorpusType_Name(int32_t value);

}  // namespace vasko

#endif  // FILESYNC_PROTO_ENUM_NAMES_H_
