#include "filesync/cloud/torvy_api/torvy_util.h"

#include <utility>

#include <json/value.h>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/token_bucket.h"
#include "filesync/cloud/data/jsoncpp_data.h"

namespace vasko {
namespace cloud {
namespace {

using torvy::ds::ExtendedStatus;

// The body that a classification reads whole; an error body is small.
constexpr int64_t kMaxErrorBodyBytes = int64_t{1} << 20;

// One row of the classification: the status and whether the rate limiter shrinks.
struct Classification {
  torvy::ds::Status status;
  bool decrease;
};

Classification Classify(int http_code, bool has_reason, const std::string& reason,
                        HttpResponse* response) {
  using namespace torvy::ds;  // NOLINT: the Status values read as the table does
  switch (http_code) {
    case 400:
      return {reason == "shareOutNotPermittedForContent" ? DLP_CANT_MOVE_OUTSIDE_DOMAIN
                                                         : INVALID_ARGUMENT,
              false};
    case 401:
      return {AUTH_ERROR, false};
    case 403:
      if (!has_reason) return {PERMISSION_DENIED, true};
      if (reason == "domainPolicy") return {DOMAIN_POLICY_DISABLED, false};
      if (reason == "quotaExceeded") return {QUOTA_EXCEEDED, true};
      if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") {
        return {TEMPORARILY_UNAVAILABLE, true};
      }
      if (reason == "teamTorvyFileLimitExceeded") return {TT_FILE_LIMIT_EXCEEDED, false};
      return {PERMISSION_DENIED, false};
    case 404:
      return {UNAVAILABLE_RESOURCE, false};
    case 412:
      return {PRECONDITION_FAILED, false};
    case 416:
      return {UNAVAILABLE_RANGE, false};
    case 429:
      return {TEMPORARILY_UNAVAILABLE, true};
    case 500:
      return {reason == "responseTooLarge" ? RESPONSE_TOO_LARGE_ERROR : TEMPORARILY_UNAVAILABLE,
              true};
    case 503: {
      if (reason == "transientError") {
        std::string body;
        if (!response->BodyToString(&body, kMaxErrorBodyBytes).ok()) body.clear();
        if (body.find("DIRENTRY_EXISTS:") != std::string::npos) {
          response->state()->set_http_code(409);
          return {TORVY_CLOUD_STORE_ERROR, true};
        }
      }
      return {TEMPORARILY_UNAVAILABLE, true};
    }
    default:
      if (http_code >= 501 && http_code <= 599) return {TEMPORARILY_UNAVAILABLE, true};
      return {TORVY_CLOUD_STORE_ERROR, false};
  }
}

// Reads "error"."errors"[*]."reason" and "message"; later elements win.
void ReadErrorBody(DataReader* body, bool* has_reason, std::string* reason,
                   std::string* message) {
  Json::Value value;
  JsonCppData data(&value);
  data.LoadFromJsonReaderSkippingPrefix(body, kMaxErrorBodyBytes);
  body->Seek(0);
  const Json::Value* error = FindJsonMember(value, "error");
  if (error == nullptr || !error->isObject()) return;
  const Json::Value* errors = FindJsonMember(*error, "errors");
  if (errors == nullptr || !errors->isArray()) return;
  for (Json::ArrayIndex i = 0; i < errors->size(); ++i) {
    const Json::Value& element = (*errors)[i];
    if (GetJsonString(element, "reason", reason)) *has_reason = true;
    GetJsonString(element, "message", message);
  }
}

}  // namespace

bool IsHttpSuccessCode(int http_code) {
  return http_code == 200 || http_code == 201 || http_code == 204 || http_code == 206 ||
         http_code == 308;
}

std::string StatusFromHttpRequest(const HttpResponse& response) {
  const util::Status transport = response.transport_status();
  if (!transport.ok()) return "Transport error: " + transport.error_message();
  return "HTTP " + std::to_string(response.http_code()) + " (" +
         response.status().error_message() + ")";
}

std::string StatusFromHttpRequest(const HttpRequest& request) {
  return StatusFromHttpRequest(*request.response());
}

namespace {

// Where a classification reports success and throttling: a bucket, a batch's guard, or
// neither.
struct RateSink {
  TokenBucket* bucket = nullptr;
  RateLimitedRequest* guard = nullptr;
  void Success() const {
    if (bucket != nullptr) bucket->IncreaseCapacity();
    if (guard != nullptr) guard->RecordSuccess();
  }
  void Throttled() const {
    if (bucket != nullptr) bucket->DecreaseCapacity();
    if (guard != nullptr) guard->RecordThrottled();
  }
};

ExtendedStatus Classify(HttpResponse* response, const RateSink& sink);

}  // namespace

ExtendedStatus GetErrorComponents(HttpResponse* response, TokenBucket* bucket) {
  return Classify(response, RateSink{bucket, nullptr});
}

ExtendedStatus GetErrorComponents(HttpResponse* response, RateLimitedRequest* guard) {
  return Classify(response, RateSink{nullptr, guard});
}

ExtendedStatus GetErrorComponents(HttpResponse* response, std::nullptr_t) {
  return Classify(response, RateSink{});
}

namespace {

ExtendedStatus Classify(HttpResponse* response, const RateSink& sink) {
  ExtendedStatus result;
  const util::Status transport = response->transport_status();
  if (!transport.ok()) {
    switch (transport.error_code()) {
      case util::error::CANCELLED:
      case util::error::DEADLINE_EXCEEDED:
      case util::error::ABORTED:
      case util::error::UNAVAILABLE:
      case util::error::DATA_LOSS:
        result.set_status(torvy::ds::UNAVAILABLE_WHILE_OFFLINE);
        result.set_message("Network error " + transport.error_message());
        break;
      default:
        result.set_status(torvy::ds::TEMPORARILY_UNAVAILABLE);
        result.set_message(StatusFromHttpRequest(*response));
    }
    return result;
  }
  const int http_code = response->http_code();
  if (IsHttpSuccessCode(http_code)) {
    sink.Success();
    result.set_status(torvy::ds::SUCCESS);
    return result;
  }
  result.set_response_code(http_code);
  bool has_reason = false;
  std::string reason;
  std::string message;
  if (response->body_reader() == nullptr) {
    VASKO_LOG_ERROR("HTTP %d response has no body reader.", http_code);
  } else {
    ReadErrorBody(response->body_reader(), &has_reason, &reason, &message);
  }
  if (has_reason) result.set_reason(reason);
  if (!has_reason && message.empty()) message = StatusFromHttpRequest(*response);
  result.set_message(message);
  const Classification row = Classify(http_code, has_reason, reason, response);
  result.set_status(row.status);
  if (row.decrease) sink.Throttled();
  return result;
}

}  // namespace

void LogResponseBody(HttpResponse* response, const std::string& url) {
  static const LogSite site(LogSite::ResolveOnFirstUse{}, "CloudStoreLog", __FILE__, __LINE__);
  const bool success = response->transport_status().ok() &&
                       response->state()->state_code() == HttpRequestState::COMPLETED &&
                       response->ok();
  const int32_t level = success ? kLogDebug : kLogError;
  if (!site.Admits(level)) return;
  // At most kMaxLoggedBodyBytes of the body, from its start; the reader is left at 0.
  std::string body;
  util::Status read;
  if (DataReader* reader = response->body_reader()) {
    if (reader->offset() != 0 && reader->Seek(0) != 0) {
      read = reader->status();
    } else {
      reader->ReadIntoString(static_cast<int64_t>(kMaxLoggedBodyBytes), &body);
      read = reader->status();
      if (read.ok() && !reader->done()) body += "... [body cut]";
      reader->Seek(0);
    }
  }
  if (!read.ok()) body += "ERROR reading HTTP response body: " + read.error_message();
  const std::string description = StatusFromHttpRequest(*response);
  const std::string where = RedactUrlSecrets(url);
  LogPrintf(level, &site, "%s when getting %s\n", description.c_str(), where.c_str());
  if (!body.empty()) {
    LogPrintf(level, &site,
              "----------  [begin response body]  ----------\n%s\n"
              "-----------  [end response body]  -----------",
              body.c_str());
  }
}

namespace {

struct FieldName {
  int32_t value;
  const char* name;
};

constexpr FieldName kFieldNames[] = {
    {1, "parents/id"},
    {2, "title"},
    {3, "mimeType"},
    {4, "labels/starred"},
    {5, "labels/hidden"},
    {6, "labels/trashed"},
    {7, "labels/restricted"},
    {8, "labels/viewed"},
    {9, "createdDate"},
    {10, "modifiedDate"},
    {11, "modifiedByMeDate"},
    {12, "lastViewedByMeDate"},
    {13, "fileSize"},
    {14, "owners/id,owners/displayName,owners/picture/url,owners/emailAddress"},
    {16, "lastModifyingUser/id,lastModifyingUser/displayName,lastModifyingUser/picture/url"},
    {18, "alternateLink"},
    {19, "thumbnailLink"},
    {20, "iconLink"},
    {21, "id"},
    {24, "shared"},
    {25, "sharedWithMeDate"},
    {26, "description"},
    {27, "userPermission/role"},
    {28, "explicitlyTrashed"},
    {29, "imageMediaMetadata/date"},
    {30, "imageMediaMetadata/width"},
    {31, "imageMediaMetadata/height"},
    {32, "quotaBytesUsed"},
    {34, "capabilities/canCopy"},
    {35, "subscribed"},
    {38, "folderColor"},
    {39, "hasChildFolders"},
    {41, "capabilities/canDownload"},
    {42, "downloadUrl"},
    {43, "creatorAppId"},
    {44, "fileExtension"},
    {45, "primarySyncParentId"},
    {46, "sharingUser/id,sharingUser/displayName,sharingUser/picture/url,sharingUser/emailAddress"},
    {47, "md5Checksum"},
    {48, "flaggedForAbuse"},
    {49, "folderFeatures"},
    {53, "etag"},
    {54, "exportLinks"},
    {55, "spaces"},
    {56, "sourceAppId"},
    {58, "ownedByMe"},
    {59, "capabilities/canEdit"},
    {61, "capabilities/canComment"},
    {62, "hasThumbnail"},
    {65, "headRevisionCreationDate"},
    {66, "serverCreatedDate"},
    {67, "recency"},
    {68, "recencyReason"},
    {70, "version"},
    {71, "recursiveFileSize"},
    {72, "headRevisionId"},
    {73, "recursiveFileCount"},
    {74, "actionItems"},
    {75, "permissionsSummary"},
    {76, "capabilities/canAddChildren"},
    {77, "capabilities/canDelete"},
    {78, "capabilities/canRemoveChildren"},
    {79, "capabilities/canShare"},
    {80, "capabilities/canTrash"},
    {81, "capabilities/canManageMembers"},
    {82, "capabilities/canManageVisitors"},
    {83, "teamTorvyId"},
    {84, "templateData(description,category,galleryState)"},
    {85, "capabilities/canRename"},
    {86, "folderColorRgb"},
    {87, "hasOwnPermissions"},
    {88, "capabilities/canPrint"},
    {89, "capabilities/canListChildren"},
    {90, "capabilities/canReadTeamTorvy"},
    {91, "creator/id,creator/displayName,creator/picture/url"},
    {92, "imageMediaMetadata/rotation"},
    {93, "capabilities/canMoveTeamTorvyItem"},
    {94, "primaryDomainName"},
    {95, "organizationDisplayName"},
    {96, "passivelySubscribed"},
    {97, "trashingUser/id,trashingUser/displayName,trashingUser/picture/url"},
    {98, "trashedDate"},
    {99, "capabilities/canShareAsCommenter,capabilities/canShareAsOrganizer,"
         "capabilities/canShareAsReader,capabilities/canShareAsWriter,"
         "capabilities/canShareAsOwner,capabilities/canSharePublishedViewAsReader"},
    {100, "hasVisitorPermissions"},
    {101, "capabilities/canMoveItemIntoTeamTorvy"},
    {102, "capabilities/canUntrash"},
    {103, "pairedDocType"},
    {104, "hasScrivletAddOn"},
    {105, "videoMediaMetadata/width"},
    {106, "videoMediaMetadata/height"},
    {107, "videoMediaMetadata/durationMillis"},
    {108, "detectors"},
    {109, "blockingDetectors"},
    {110, "warningDetectors"},
    {111, "spellResponse"},
    {112, "suggestedNlpQueries"},
    {113, "recursiveQuotaBytesUsed"},
    {114, "capabilities/canModifyContentRestriction"},
    {115, "contentRestriction/readOnly"},
    {116, "contentRestriction/reason"},
    {117, "readersCanSeeComments"},
    {118, "recursiveFolderCount"},
    {119, "defaultOpenWithLink"},
    {120, "alternateLink"},
    {121, "hasLegacyBlobComments"},
    {122, "restrictions"},
    {123, "capabilities/canShareToAllUsers"},
    {124, "publishingInfo/published"},
    {125, "publishingInfo/publishedUrl"},
    {126, "workspaceIds"},
    {127, "properties"},
    {128, "lastViewedByMeDate,createdDate"},
    {1004, "containsUnsubscribedChildren"},
};

const char* FieldNameOf(int32_t value) {
  for (const FieldName& entry : kFieldNames) {
    if (entry.value == value) return entry.name;
  }
  return nullptr;
}

}  // namespace

std::string GenerateSorvikFieldName(const std::set<int32_t>& fields, bool response_level) {
  std::string result = "kind";
  for (int32_t value : fields) {
    const bool is_response_level = value == 111 || value == 112;
    if (is_response_level != response_level) continue;
    if (value == 40) {
      VASKO_LOG_ERROR("file.permissions is deprecated. Use permissionsSummary");
      continue;
    }
    if (value < 1 || value > 1004) continue;
    const char* name = FieldNameOf(value);
    if (name != nullptr && name[0] != '\0') {
      result += ",";
      result += name;
    }
  }
  return result;
}

std::string GenerateSorvikItemFieldNames(const std::set<int32_t>& fields) {
  return GenerateSorvikFieldName(fields, false);
}

std::string GenerateSorvikResponseFieldNames(const std::set<int32_t>& fields) {
  return GenerateSorvikFieldName(fields, true);
}

}  // namespace cloud
}  // namespace vasko
