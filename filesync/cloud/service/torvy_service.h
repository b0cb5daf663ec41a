// The typed client of the storage service's REST API, version "v2internal": the service
// object (TorvyService), the base request carrying the API's standard parameters
// (TorvyServiceBaseRequest) and one method class per REST method the file-sync core calls.
//
// Method objects come from the factories of the service's resource handles
// (service.files().NewGetMethod(credential, id)); the caller owns them and releases them
// through DestroyWhenDone. Optional parameters are sent only after their setter ran, in
// the alphabetical order of their keys, followed by the standard parameters. Path values
// are escaped, so no id can change the path or the query.
//
// The service and its handles are read-only after construction and shared by all method
// objects; one method object is used by one thread at a time.
#ifndef FILESYNC_CLOUD_SERVICE_TORVY_SERVICE_H_
#define FILESYNC_CLOUD_SERVICE_TORVY_SERVICE_H_

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <json/value.h>

#include "filesync/base/client/common/url_util.h"
#include "filesync/cloud/data/jsoncpp_data.h"
#include "filesync/cloud/service/client_service.h"

namespace torvy_rest {

// The client library's types this generated code builds on.
using ::vasko::ServiceEndpoints;
using ::vasko::cloud::AuthCredential;
using ::vasko::cloud::ClientService;
using ::vasko::cloud::ClientServiceRequest;
using ::vasko::cloud::DataReader;
using ::vasko::cloud::HttpTransport;
using ::vasko::cloud::JsonCppData;
using ::vasko::cloud::MediaUploader;
using ::vasko::cloud::MediaUploadSpec;

class TorvyService;

// What a method class is: verb, URL template, path variable and upload endpoint.
struct MethodShape {
  const char* verb;
  const char* uri_template;
  const char* path_variable;             // null without one
  const MediaUploadSpec* upload_spec;    // null for methods without media
};

class TorvyServiceBaseRequest : public ClientServiceRequest {
 public:
  // Takes the JSON of `body` now (when given and there is no media) or hands body and
  // media to a media uploader (when `media_reader` is given).
  TorvyServiceBaseRequest(const TorvyService* service, AuthCredential* credential,
                          const MethodShape& shape, std::string_view path_value,
                          const JsonCppData* body = nullptr, const char* media_content_type = nullptr,
                          std::unique_ptr<DataReader> media_reader = nullptr);

  util::Status AppendVariable(const std::string& variable_name,
                              const util::UriTemplateConfig& config, std::string* target) override;
  util::Status AppendOptionalQueryParameters(std::string* target) override;

  const std::string& get_alt() const { return alt_; }
  void set_alt(const std::string& value) { alt_ = value; standard_.set(0); }
  const std::string& get_fields() const { return fields_; }
  void set_fields(const std::string& value) { fields_ = value; standard_.set(1); }
  const std::string& get_key() const { return key_; }
  void set_key(const std::string& value) { key_ = value; standard_.set(2); }
  const std::string& get_oauth_token() const { return oauth_token_; }
  void set_oauth_token(const std::string& value) { oauth_token_ = value; standard_.set(3); }
  bool get_prettyPrint() const { return pretty_print_; }
  void set_prettyPrint(bool value) { pretty_print_ = value; standard_.set(4); }
  const std::string& get_quotaUser() const { return quota_user_; }
  void set_quotaUser(const std::string& value) { quota_user_ = value; standard_.set(5); }
  const std::string& get_userIp() const { return user_ip_; }
  void set_userIp(const std::string& value) { user_ip_ = value; standard_.set(6); }

  const std::string& path_value() const { return path_value_; }

 protected:
  // Appends "<separator><key><value>" and makes the separator "&". Texts are escaped.
  static void AppendQueryParameter(const char* key, bool value, char* separator, std::string* url);
  static void AppendQueryParameter(const char* key, int32_t value, char* separator, std::string* url);
  static void AppendQueryParameter(const char* key, int64_t value, char* separator, std::string* url);
  static void AppendQueryParameter(const char* key, const std::string& value, char* separator,
                                   std::string* url);
  // A repeated text: the separator once, then "<key><element>" joined by "&"; nothing for
  // an empty array.
  static void AppendQueryParameter(const char* key, const Json::Value& values, char* separator,
                                   std::string* url);
  static char FirstSeparator(const std::string& url) {
    return url.find('?') == std::string::npos ? '?' : '&';
  }

 private:
  const char* path_variable_;
  std::string path_value_;
  std::string alt_ = "json";
  std::string fields_;
  std::string key_;
  std::string oauth_token_;
  bool pretty_print_ = true;
  std::string quota_user_;
  std::string user_ip_;
  std::bitset<7> standard_;
};

// Optional parameters: B bool, I 32-bit, L 64-bit, S text, R repeated text.
#define TORVY_PARAM_TYPE_B bool
#define TORVY_PARAM_TYPE_I int32_t
#define TORVY_PARAM_TYPE_L int64_t
#define TORVY_PARAM_TYPE_S std::string
#define TORVY_PARAM_TYPE_R Json::Value

#define TORVY_PARAM_BIT(tag, name, initial) kBit_##name,
#define TORVY_PARAM_FIELD(tag, name, initial) TORVY_PARAM_TYPE_##tag name##_ = initial;
#define TORVY_PARAM_ACCESSORS(tag, name, initial)                                          \
  const TORVY_PARAM_TYPE_##tag& get_##name() const { return name##_; }                      \
  void set_##name(const TORVY_PARAM_TYPE_##tag& value) {                                    \
    name##_ = value;                                                                        \
    present_.set(kBit_##name);                                                              \
  }                                                                                         \
  TORVY_PARAM_TYPE_##tag* mutable_##name() {                                                \
    present_.set(kBit_##name);                                                              \
    return &name##_;                                                                        \
  }                                                                                         \
  bool has_##name() const { return present_.test(kBit_##name); }
#define TORVY_PARAM_APPEND(tag, name, initial) \
  if (present_.test(kBit_##name)) AppendQueryParameter(#name "=", name##_, &separator, url);

#define TORVY_METHOD_CLASS(Class, PARAMS)                                                \
  class Class : public TorvyServiceBaseRequest {                                         \
   public:                                                                               \
    using TorvyServiceBaseRequest::TorvyServiceBaseRequest;                              \
    PARAMS(TORVY_PARAM_ACCESSORS)                                                        \
    util::Status AppendOptionalQueryParameters(std::string* url) override {              \
      char separator = FirstSeparator(*url);                                             \
      PARAMS(TORVY_PARAM_APPEND)                                                         \
      return TorvyServiceBaseRequest::AppendOptionalQueryParameters(url);                \
    }                                                                                    \
                                                                                         \
   private:                                                                              \
    enum Bit { PARAMS(TORVY_PARAM_BIT) kBitCount };                                      \
    PARAMS(TORVY_PARAM_FIELD)                                                            \
    std::bitset<kBitCount> present_;                                                     \
  };

// The five parameters almost every method takes, split where others sort between them.
#define TORVY_COMMON_ERROR_RECOVERY(P) P(B, errorRecovery, false)
#define TORVY_COMMON_MUTATION_OPEN(P) P(B, mutationPrecondition, false) P(B, openTorvy, false)
#define TORVY_COMMON_ALL(P)                                                                  \
  TORVY_COMMON_ERROR_RECOVERY(P) TORVY_COMMON_MUTATION_OPEN(P) P(S, reason, "")            \
  P(I, syncType, 0)

#define TORVY_ABOUT_GET_PARAMS(P)                                                           \
  TORVY_COMMON_ERROR_RECOVERY(P) P(B, includeSubscribed, true) P(L, maxChangeIdCount, 1)   \
  TORVY_COMMON_MUTATION_OPEN(P) P(S, reason, "") P(L, startChangeId, 0) P(I, syncType, 0)
#define TORVY_APPS_LIST_PARAMS(P)                                                           \
  P(S, appFilterExtensions, "") P(S, appFilterMimeTypes, "")                               \
  P(S, appQueryScope, "USER_APP_GRANT") TORVY_COMMON_ERROR_RECOVERY(P)                     \
  P(B, includeHidden, false) P(S, languageCode, "") P(B, mutationPrecondition, false)      \
  P(S, noCache, "") P(B, openTorvy, false) P(S, reason, "") P(I, syncType, 0)              \
  P(S, userAppGrantSource, "AUTHORIZED,INSTALLED")
#define TORVY_CHANGES_LIST_PARAMS(P)                                                        \
  P(B, allProperties, false) P(S, appDataFilter, "ALL_FILES") TORVY_COMMON_ERROR_RECOVERY(P) \
  P(S, fileScopeAppIds, "") P(S, filters, "") P(B, includeCorpusRemovals, false)           \
  P(B, includeDeleted, true) P(B, includeEmbeddedItems, false)                             \
  P(S, includePermissionsForView, "") P(B, includeSubscribed, true)                        \
  P(B, includeTeamTorvyItems, false) P(I, maxResults, 100) TORVY_COMMON_MUTATION_OPEN(P)   \
  P(S, pageToken, "") P(S, reason, "") P(B, rejectInefficientRequests, false)              \
  P(B, returnEfficiencyInfo, false) P(S, sources, "") P(S, spaces, "")                     \
  P(L, startChangeId, 0) P(B, supportsTeamTorvys, false) P(I, syncType, 0)                 \
  P(S, teamTorvyId, "")
#define TORVY_FILES_COPY_PARAMS(P)                                                          \
  P(B, convert, false) P(S, convertTo, "") TORVY_COMMON_ERROR_RECOVERY(P)                  \
  P(S, includePermissionsForView, "") P(B, mutationPrecondition, false) P(B, ocr, false)   \
  P(S, ocrLanguage, "") P(B, openTorvy, false) P(B, pinned, false) P(S, reason, "")        \
  P(S, revisionId, "") P(B, supportsTeamTorvys, false) P(I, syncType, 0)                   \
  P(S, timedTextLanguage, "") P(S, timedTextTrackName, "") P(B, updateViewedDate, true)    \
  P(S, visibility, "DEFAULT")
#define TORVY_FILES_DELETE_PARAMS(P)                                                        \
  TORVY_COMMON_ERROR_RECOVERY(P) TORVY_COMMON_MUTATION_OPEN(P) P(S, reason, "")            \
  P(B, supportsTeamTorvys, false) P(I, syncType, 0)
#define TORVY_FILES_GENERATE_IDS_PARAMS(P)                                                  \
  TORVY_COMMON_ERROR_RECOVERY(P) P(I, maxResults, 10) TORVY_COMMON_MUTATION_OPEN(P)        \
  P(S, reason, "") P(S, space, "torvy") P(I, syncType, 0)
#define TORVY_FILES_GET_PARAMS(P)                                                           \
  P(B, acknowledgeAbuse, false) P(B, allProperties, false) P(S, embedOrigin, "")           \
  TORVY_COMMON_ERROR_RECOVERY(P) P(S, fileScopeAppIds, "") P(S, includePermissionsForView, "") \
  TORVY_COMMON_MUTATION_OPEN(P) P(S, projection, "") P(S, reason, "")                      \
  P(B, rejectInefficientRequests, false) P(B, reportPermissionErrors, false)               \
  P(B, returnEfficiencyInfo, false) P(S, revisionId, "") P(S, sources, "")                 \
  P(B, supportsTeamTorvys, false) P(I, syncType, 0) P(B, updateViewedDate, false)          \
  P(B, useDomainAdminAccess, false)
#define TORVY_FILES_INSERT_PARAMS(P)                                                        \
  P(B, convert, false) TORVY_COMMON_ERROR_RECOVERY(P) P(S, includePermissionsForView, "")  \
  P(B, mutationPrecondition, false) P(B, ocr, false) P(S, ocrLanguage, "")                 \
  P(B, openTorvy, false) P(B, pinned, false) P(S, reason, "") P(S, storagePolicy, "")      \
  P(B, supportsTeamTorvys, false) P(I, syncType, 0) P(S, timedTextLanguage, "")            \
  P(S, timedTextTrackName, "") P(B, updateViewedDate, true)                                \
  P(B, useContentAsIndexableText, false) P(S, visibility, "DEFAULT")
#define TORVY_FILES_LIST_PARAMS(P)                                                          \
  P(B, allProperties, false) P(S, appDataFilter, "ALL_FILES") P(S, corpora, "")            \
  P(S, corpus, "") P(S, embedOrigin, "") TORVY_COMMON_ERROR_RECOVERY(P)                    \
  P(S, fileScopeAppIds, "") P(B, includeEmbeds, false) P(S, includePermissionsForView, "") \
  P(B, includeTeamTorvyItems, false) P(B, includeUnsubscribed, false) P(I, maxResults, 100) \
  TORVY_COMMON_MUTATION_OPEN(P) P(S, orderBy, "") P(S, pageToken, "") P(S, projection, "") \
  P(S, q, "") P(S, rawUserQuery, "") P(S, reason, "") P(B, rejectInefficientRequests, false) \
  P(B, returnEfficiencyInfo, false) P(B, reverseSort, false) P(S, searchSessionData, "")   \
  P(S, secondarySortBy, "") P(S, sortBy, "") P(S, sources, "") P(S, spaces, "")            \
  P(B, supportsTeamTorvys, false) P(I, syncType, 0) P(S, teamTorvyId, "")
#define TORVY_FILES_LIST_APPLIED_CATEGORIES_PARAMS(P) \
  P(I, maxResults, 0) P(S, pageToken, "") P(S, q, "")
#define TORVY_FILES_REMOVE_PARAMS(P)                                                        \
  TORVY_COMMON_ERROR_RECOVERY(P) P(S, includePermissionsForView, "")                       \
  TORVY_COMMON_MUTATION_OPEN(P) P(S, parentId, "") P(S, reason, "") P(I, syncType, 0)
#define TORVY_FILES_UPDATE_PARAMS(P)                                                        \
  P(S, addParents, "") P(S, addWorkspaces, "") P(S, baseRevision, "") P(B, confirmed, false) \
  P(B, convert, false) TORVY_COMMON_ERROR_RECOVERY(P) P(S, includePermissionsForView, "")  \
  P(S, languageCode, "") P(S, modifiedDateBehavior, "") P(B, mutationPrecondition, false)  \
  P(B, newRevision, true) P(B, ocr, false) P(S, ocrLanguage, "") P(B, openTorvy, false)    \
  P(B, pinned, false) P(S, precondition, "") P(S, reason, "") P(S, removeParents, "")      \
  P(S, removeWorkspaces, "") P(B, setModifiedDate, false) P(S, storagePolicy, "")          \
  P(B, supportsTeamTorvys, false) P(I, syncType, 0) P(S, timedTextLanguage, "")            \
  P(S, timedTextTrackName, "") P(B, updateViewedDate, true)                                \
  P(B, useContentAsIndexableText, false) P(B, useDomainAdminAccess, false)
#define TORVY_PAGED_PARAMS(P, max_results)                                                  \
  TORVY_COMMON_ERROR_RECOVERY(P) P(I, maxResults, max_results) TORVY_COMMON_MUTATION_OPEN(P) \
  P(S, pageToken, "")
#define TORVY_REVISIONS_LIST_PARAMS(P) \
  TORVY_PAGED_PARAMS(P, 200) P(S, reason, "") P(I, syncType, 0)
#define TORVY_SETTINGS_LIST_PARAMS(P)                                                       \
  TORVY_COMMON_ERROR_RECOVERY(P) P(B, mutationPrecondition, false)                         \
  P(R, namespace, Json::Value(Json::arrayValue)) P(B, openTorvy, false) P(S, reason, "")   \
  P(I, syncType, 0)
#define TORVY_TEAM_TORVYS_ADMIN_PARAMS(P) TORVY_COMMON_ALL(P) P(B, useDomainAdminAccess, false)
#define TORVY_TEAM_TORVYS_LIST_PARAMS(P)                                                    \
  TORVY_PAGED_PARAMS(P, 10) P(S, q, "") P(S, reason, "") P(I, syncType, 0)                 \
  P(B, useDomainAdminAccess, false)
#define TORVY_WORKSPACES_LIST_PARAMS(P) \
  TORVY_PAGED_PARAMS(P, 100) P(S, q, "") P(S, reason, "") P(I, syncType, 0)

TORVY_METHOD_CLASS(AboutGetMethod, TORVY_ABOUT_GET_PARAMS)
TORVY_METHOD_CLASS(AppsListMethod, TORVY_APPS_LIST_PARAMS)
TORVY_METHOD_CLASS(ChangesListMethod, TORVY_CHANGES_LIST_PARAMS)
TORVY_METHOD_CLASS(FilesCopyMethod, TORVY_FILES_COPY_PARAMS)
TORVY_METHOD_CLASS(FilesDeleteMethod, TORVY_FILES_DELETE_PARAMS)
TORVY_METHOD_CLASS(FilesGenerateIdsMethod, TORVY_FILES_GENERATE_IDS_PARAMS)
TORVY_METHOD_CLASS(FilesGetMethod, TORVY_FILES_GET_PARAMS)
TORVY_METHOD_CLASS(FilesInsertMethod, TORVY_FILES_INSERT_PARAMS)
TORVY_METHOD_CLASS(FilesListMethod, TORVY_FILES_LIST_PARAMS)
TORVY_METHOD_CLASS(FilesListAppliedCategoriesMethod, TORVY_FILES_LIST_APPLIED_CATEGORIES_PARAMS)
TORVY_METHOD_CLASS(FilesRemoveMethod, TORVY_FILES_REMOVE_PARAMS)
TORVY_METHOD_CLASS(FilesUpdateMethod, TORVY_FILES_UPDATE_PARAMS)
TORVY_METHOD_CLASS(RevisionsListMethod, TORVY_REVISIONS_LIST_PARAMS)
TORVY_METHOD_CLASS(SettingsListMethod, TORVY_SETTINGS_LIST_PARAMS)
TORVY_METHOD_CLASS(TeamTorvysDeleteMethod, TORVY_COMMON_ALL)
TORVY_METHOD_CLASS(TeamTorvysGetMethod, TORVY_TEAM_TORVYS_ADMIN_PARAMS)
TORVY_METHOD_CLASS(TeamTorvysInsertMethod, TORVY_COMMON_ALL)
TORVY_METHOD_CLASS(TeamTorvysListMethod, TORVY_TEAM_TORVYS_LIST_PARAMS)
TORVY_METHOD_CLASS(TeamTorvysUpdateMethod, TORVY_TEAM_TORVYS_ADMIN_PARAMS)
TORVY_METHOD_CLASS(WorkspacesDeleteMethod, TORVY_COMMON_ALL)
TORVY_METHOD_CLASS(WorkspacesGetMethod, TORVY_COMMON_ALL)
TORVY_METHOD_CLASS(WorkspacesInsertMethod, TORVY_COMMON_ALL)
TORVY_METHOD_CLASS(WorkspacesListMethod, TORVY_WORKSPACES_LIST_PARAMS)
TORVY_METHOD_CLASS(WorkspacesUpdateMethod, TORVY_COMMON_ALL)

// Resource handles: each reaches the service it belongs to.
class AboutResource {
 public:
  explicit AboutResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<AboutGetMethod> NewGetMethod(AuthCredential* credential) const;

 private:
  const TorvyService* service_;
};

class AppsResource {
 public:
  explicit AppsResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<AppsListMethod> NewListMethod(AuthCredential* credential) const;

 private:
  const TorvyService* service_;
};

class ChangesResource {
 public:
  explicit ChangesResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<ChangesListMethod> NewListMethod(AuthCredential* credential) const;

 private:
  const TorvyService* service_;
};

class FilesResource {
 public:
  explicit FilesResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<FilesCopyMethod> NewCopyMethod(AuthCredential* credential,
                                                 std::string_view file_id,
                                                 const JsonCppData& body) const;
  std::unique_ptr<FilesDeleteMethod> NewDeleteMethod(AuthCredential* credential,
                                                     std::string_view file_id) const;
  std::unique_ptr<FilesGenerateIdsMethod> NewGenerateIdsMethod(AuthCredential* credential) const;
  std::unique_ptr<FilesGetMethod> NewGetMethod(AuthCredential* credential,
                                               std::string_view file_id) const;
  // `body` may be null when a media reader is given.
  std::unique_ptr<FilesInsertMethod> NewInsertMethod(AuthCredential* credential,
                                                     const JsonCppData* body,
                                                     const char* media_content_type,
                                                     std::unique_ptr<DataReader> media_reader) const;
  std::unique_ptr<FilesListMethod> NewListMethod(AuthCredential* credential) const;
  std::unique_ptr<FilesListAppliedCategoriesMethod> NewListAppliedCategoriesMethod(
      AuthCredential* credential, std::string_view file_id) const;
  std::unique_ptr<FilesRemoveMethod> NewRemoveMethod(AuthCredential* credential,
                                                     std::string_view file_id) const;
  std::unique_ptr<FilesUpdateMethod> NewUpdateMethod(AuthCredential* credential,
                                                     std::string_view file_id,
                                                     const JsonCppData* body,
                                                     const char* media_content_type,
                                                     std::unique_ptr<DataReader> media_reader) const;

 private:
  const TorvyService* service_;
};

class RevisionsResource {
 public:
  explicit RevisionsResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<RevisionsListMethod> NewListMethod(AuthCredential* credential,
                                                     std::string_view file_id) const;

 private:
  const TorvyService* service_;
};

class SettingsResource {
 public:
  explicit SettingsResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<SettingsListMethod> NewListMethod(AuthCredential* credential) const;

 private:
  const TorvyService* service_;
};

class TeamTorvysResource {
 public:
  explicit TeamTorvysResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<TeamTorvysDeleteMethod> NewDeleteMethod(AuthCredential* credential,
                                                          std::string_view team_id) const;
  std::unique_ptr<TeamTorvysGetMethod> NewGetMethod(AuthCredential* credential,
                                                    std::string_view team_id) const;
  std::unique_ptr<TeamTorvysInsertMethod> NewInsertMethod(AuthCredential* credential,
                                                          std::string_view request_id,
                                                          const JsonCppData& body) const;
  std::unique_ptr<TeamTorvysListMethod> NewListMethod(AuthCredential* credential) const;
  std::unique_ptr<TeamTorvysUpdateMethod> NewUpdateMethod(AuthCredential* credential,
                                                          std::string_view team_id,
                                                          const JsonCppData& body) const;

 private:
  const TorvyService* service_;
};

class WorkspacesResource {
 public:
  explicit WorkspacesResource(const TorvyService* service) : service_(service) {}
  std::unique_ptr<WorkspacesDeleteMethod> NewDeleteMethod(AuthCredential* credential,
                                                          std::string_view workspace_id) const;
  std::unique_ptr<WorkspacesGetMethod> NewGetMethod(AuthCredential* credential,
                                                    std::string_view workspace_id) const;
  std::unique_ptr<WorkspacesInsertMethod> NewInsertMethod(AuthCredential* credential,
                                                          const JsonCppData& body) const;
  std::unique_ptr<WorkspacesListMethod> NewListMethod(AuthCredential* credential) const;
  std::unique_ptr<WorkspacesUpdateMethod> NewUpdateMethod(AuthCredential* credential,
                                                          std::string_view workspace_id,
                                                          const JsonCppData& body) const;

 private:
  const TorvyService* service_;
};

class TorvyService : public ClientService {
 public:
  // The production API root of the placeholder endpoints, with a trailing "/"; the cloud
  // store points the service at its configured environment with SetServiceUrl.
  static std::string DefaultRootUrl();

  explicit TorvyService(std::unique_ptr<HttpTransport> transport,
                        const std::string& root_url = DefaultRootUrl());

  const AboutResource& about() const { return about_; }
  const AppsResource& apps() const { return apps_; }
  const ChangesResource& changes() const { return changes_; }
  const FilesResource& files() const { return files_; }
  const RevisionsResource& revisions() const { return revisions_; }
  const SettingsResource& settings() const { return settings_; }
  const TeamTorvysResource& teamtorvys() const { return teamtorvys_; }
  const WorkspacesResource& workspaces() const { return workspaces_; }

 private:
  AboutResource about_{this};
  AppsResource apps_{this};
  ChangesResource changes_{this};
  FilesResource files_{this};
  RevisionsResource revisions_{this};
  SettingsResource settings_{this};
  TeamTorvysResource teamtorvys_{this};
  WorkspacesResource workspaces_{this};
};

}  // namespace torvy_rest

#endif  // FILESYNC_CLOUD_SERVICE_TORVY_SERVICE_H_
