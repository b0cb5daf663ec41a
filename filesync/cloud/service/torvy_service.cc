#include "filesync/cloud/service/torvy_service.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "filesync/base/client/common/url_util.h"
#include "filesync/base/util/parsed_url.h"
#include "filesync/base/util/url_escape.h"

namespace torvy_rest {

using ::vasko::cloud::kHttpDelete;
using ::vasko::cloud::kHttpGet;
using ::vasko::cloud::kHttpPost;
using ::vasko::cloud::kHttpPut;
using ::vasko::cloud::kSimpleInsertUploadSpec;
using ::vasko::cloud::kSimpleUpdateUploadSpec;
using ::vasko::cloud::MakeOwnedStringReader;

namespace {

const MethodShape kAboutGet = {kHttpGet, "about", nullptr, nullptr};
const MethodShape kAppsList = {kHttpGet, "apps", nullptr, nullptr};
const MethodShape kChangesList = {kHttpGet, "changes", nullptr, nullptr};
const MethodShape kFilesCopy = {kHttpPost, "files/{fileId}/copy", "fileId", nullptr};
const MethodShape kFilesDelete = {kHttpDelete, "files/{fileId}", "fileId", nullptr};
const MethodShape kFilesGenerateIds = {kHttpGet, "files/generateIds", nullptr, nullptr};
const MethodShape kFilesGet = {kHttpGet, "files/{fileId}", "fileId", nullptr};
const MethodShape kFilesInsert = {kHttpPost, "files", nullptr, &kSimpleInsertUploadSpec};
const MethodShape kFilesList = {kHttpGet, "files", nullptr, nullptr};
const MethodShape kFilesListAppliedCategories = {kHttpGet, "files/{fileId}/listAppliedCategories",
                                                 "fileId", nullptr};
const MethodShape kFilesRemove = {kHttpPost, "files/{fileId}/remove", "fileId", nullptr};
const MethodShape kFilesUpdate = {kHttpPut, "files/{fileId}", "fileId", &kSimpleUpdateUploadSpec};
const MethodShape kRevisionsList = {kHttpGet, "files/{fileId}/revisions", "fileId", nullptr};
const MethodShape kSettingsList = {kHttpGet, "settings", nullptr, nullptr};
const MethodShape kTeamTorvysDelete = {kHttpDelete, "teamtorvys/{teamTorvyId}", "teamTorvyId",
                                       nullptr};
const MethodShape kTeamTorvysGet = {kHttpGet, "teamtorvys/{teamTorvyId}", "teamTorvyId", nullptr};
const MethodShape kTeamTorvysInsert = {kHttpPost, "teamtorvys/{requestId}", "requestId", nullptr};
const MethodShape kTeamTorvysList = {kHttpGet, "teamtorvys", nullptr, nullptr};
const MethodShape kTeamTorvysUpdate = {kHttpPut, "teamtorvys/{teamTorvyId}", "teamTorvyId",
                                       nullptr};
const MethodShape kWorkspacesDelete = {kHttpDelete, "workspaces/{workspaceId}", "workspaceId",
                                       nullptr};
const MethodShape kWorkspacesGet = {kHttpGet, "workspaces/{workspaceId}", "workspaceId", nullptr};
const MethodShape kWorkspacesInsert = {kHttpPost, "workspaces", nullptr, nullptr};
const MethodShape kWorkspacesList = {kHttpGet, "workspaces", nullptr, nullptr};
const MethodShape kWorkspacesUpdate = {kHttpPut, "workspaces/{workspaceId}", "workspaceId",
                                       nullptr};

void AppendKeyValue(const char* key, const std::string& value, char* separator, std::string* url) {
  url->push_back(*separator);
  url->append(key);
  url->append(value);
  *separator = '&';
}

// A JSON element read as text: texts as they are, numbers and booleans written out,
// anything else empty.
std::string ElementText(const Json::Value& element) {
  if (element.isString() || element.isNumeric() || element.isBool()) return element.asString();
  return std::string();
}

}  // namespace

TorvyServiceBaseRequest::TorvyServiceBaseRequest(const TorvyService* service,
                                                 AuthCredential* credential,
                                                 const MethodShape& shape,
                                                 std::string_view path_value,
                                                 const JsonCppData* body,
                                                 const char* media_content_type,
                                                 std::unique_ptr<DataReader> media_reader)
    : ClientServiceRequest(service, credential, shape.verb, shape.uri_template),
      path_variable_(shape.path_variable),
      path_value_(path_value.data() == nullptr ? std::string() : std::string(path_value)) {
  if (http_request() == nullptr) return;
  if (media_reader != nullptr && shape.upload_spec != nullptr) {
    auto uploader = std::make_unique<MediaUploader>(
        shape.upload_spec, std::string(service->service_root()),
        util::JoinUrlPath(std::string(service->service_path()), shape.uri_template));
    if (body != nullptr) {
      util::Status stored = uploader->set_metadata(*body);
      if (!stored.ok()) LOG(ERROR) << "Could not serialize the metadata: " << stored.ToString();
    }
    uploader->set_media_content_reader(media_content_type == nullptr ? "" : media_content_type,
                                       std::move(media_reader));
    set_media_uploader(std::move(uploader));
  } else if (body != nullptr) {
    http_request()->AddHeader("Content-Type", "application/json");
    http_request()->set_content_reader(body->MakeJsonReader());
  }
}

util::Status TorvyServiceBaseRequest::AppendVariable(const std::string& variable_name,
                                                     const util::UriTemplateConfig& config,
                                                     std::string* target) {
  if (path_variable_ != nullptr && variable_name == path_variable_) {
    util::UriTemplate::AppendValue(path_value_, config, target);
    return util::Status();
  }
  return util::Status(util::error::INVALID_ARGUMENT,
                      "Unknown url variable='" + variable_name + "'");
}

util::Status TorvyServiceBaseRequest::AppendOptionalQueryParameters(std::string* target) {
  char separator = FirstSeparator(*target);
  if (standard_.test(0)) AppendQueryParameter("alt=", alt_, &separator, target);
  if (standard_.test(1)) AppendQueryParameter("fields=", fields_, &separator, target);
  if (standard_.test(2)) AppendQueryParameter("key=", key_, &separator, target);
  if (standard_.test(3)) AppendQueryParameter("oauth_token=", oauth_token_, &separator, target);
  if (standard_.test(4)) AppendQueryParameter("prettyPrint=", pretty_print_, &separator, target);
  if (standard_.test(5)) AppendQueryParameter("quotaUser=", quota_user_, &separator, target);
  if (standard_.test(6)) AppendQueryParameter("userIp=", user_ip_, &separator, target);
  return ClientServiceRequest::AppendOptionalQueryParameters(target);
}

void TorvyServiceBaseRequest::AppendQueryParameter(const char* key, bool value, char* separator,
                                                   std::string* url) {
  AppendKeyValue(key, value ? "true" : "false", separator, url);
}

void TorvyServiceBaseRequest::AppendQueryParameter(const char* key, int32_t value, char* separator,
                                                   std::string* url) {
  AppendKeyValue(key, std::to_string(value), separator, url);
}

void TorvyServiceBaseRequest::AppendQueryParameter(const char* key, int64_t value, char* separator,
                                                   std::string* url) {
  AppendKeyValue(key, std::to_string(value), separator, url);
}

void TorvyServiceBaseRequest::AppendQueryParameter(const char* key, const std::string& value,
                                                   char* separator, std::string* url) {
  AppendKeyValue(key, util::EscapeUrlComponent(value), separator, url);
}

void TorvyServiceBaseRequest::AppendQueryParameter(const char* key, const Json::Value& values,
                                                   char* separator, std::string* url) {
  if (!values.isArray() || values.empty()) return;
  url->push_back(*separator);
  for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
    if (i > 0) url->push_back('&');
    url->append(key);
    url->append(util::EscapeUrlComponent(ElementText(values[i])));
  }
  *separator = '&';
}

// Factories.

std::unique_ptr<AboutGetMethod> AboutResource::NewGetMethod(AuthCredential* credential) const {
  return std::make_unique<AboutGetMethod>(service_, credential, kAboutGet, std::string_view());
}

std::unique_ptr<AppsListMethod> AppsResource::NewListMethod(AuthCredential* credential) const {
  return std::make_unique<AppsListMethod>(service_, credential, kAppsList, std::string_view());
}

std::unique_ptr<ChangesListMethod> ChangesResource::NewListMethod(AuthCredential* credential) const {
  return std::make_unique<ChangesListMethod>(service_, credential, kChangesList, std::string_view());
}

std::unique_ptr<FilesCopyMethod> FilesResource::NewCopyMethod(AuthCredential* credential,
                                                              std::string_view file_id,
                                                              const JsonCppData& body) const {
  return std::make_unique<FilesCopyMethod>(service_, credential, kFilesCopy, file_id, &body);
}

std::unique_ptr<FilesDeleteMethod> FilesResource::NewDeleteMethod(AuthCredential* credential,
                                                                  std::string_view file_id) const {
  return std::make_unique<FilesDeleteMethod>(service_, credential, kFilesDelete, file_id);
}

std::unique_ptr<FilesGenerateIdsMethod> FilesResource::NewGenerateIdsMethod(
    AuthCredential* credential) const {
  return std::make_unique<FilesGenerateIdsMethod>(service_, credential, kFilesGenerateIds,
                                                  std::string_view());
}

std::unique_ptr<FilesGetMethod> FilesResource::NewGetMethod(AuthCredential* credential,
                                                            std::string_view file_id) const {
  return std::make_unique<FilesGetMethod>(service_, credential, kFilesGet, file_id);
}

std::unique_ptr<FilesInsertMethod> FilesResource::NewInsertMethod(
    AuthCredential* credential, const JsonCppData* body, const char* media_content_type,
    std::unique_ptr<DataReader> media_reader) const {
  return std::make_unique<FilesInsertMethod>(service_, credential, kFilesInsert,
                                             std::string_view(), body, media_content_type,
                                             std::move(media_reader));
}

std::unique_ptr<FilesListMethod> FilesResource::NewListMethod(AuthCredential* credential) const {
  return std::make_unique<FilesListMethod>(service_, credential, kFilesList, std::string_view());
}

std::unique_ptr<FilesListAppliedCategoriesMethod> FilesResource::NewListAppliedCategoriesMethod(
    AuthCredential* credential, std::string_view file_id) const {
  return std::make_unique<FilesListAppliedCategoriesMethod>(service_, credential,
                                                            kFilesListAppliedCategories, file_id);
}

std::unique_ptr<FilesRemoveMethod> FilesResource::NewRemoveMethod(AuthCredential* credential,
                                                                  std::string_view file_id) const {
  return std::make_unique<FilesRemoveMethod>(service_, credential, kFilesRemove, file_id);
}

std::unique_ptr<FilesUpdateMethod> FilesResource::NewUpdateMethod(
    AuthCredential* credential, std::string_view file_id, const JsonCppData* body,
    const char* media_content_type, std::unique_ptr<DataReader> media_reader) const {
  return std::make_unique<FilesUpdateMethod>(service_, credential, kFilesUpdate, file_id, body,
                                             media_content_type, std::move(media_reader));
}

std::unique_ptr<RevisionsListMethod> RevisionsResource::NewListMethod(
    AuthCredential* credential, std::string_view file_id) const {
  return std::make_unique<RevisionsListMethod>(service_, credential, kRevisionsList, file_id);
}

std::unique_ptr<SettingsListMethod> SettingsResource::NewListMethod(
    AuthCredential* credential) const {
  return std::make_unique<SettingsListMethod>(service_, credential, kSettingsList,
                                              std::string_view());
}

std::unique_ptr<TeamTorvysDeleteMethod> TeamTorvysResource::NewDeleteMethod(
    AuthCredential* credential, std::string_view team_id) const {
  return std::make_unique<TeamTorvysDeleteMethod>(service_, credential, kTeamTorvysDelete, team_id);
}

std::unique_ptr<TeamTorvysGetMethod> TeamTorvysResource::NewGetMethod(
    AuthCredential* credential, std::string_view team_id) const {
  return std::make_unique<TeamTorvysGetMethod>(service_, credential, kTeamTorvysGet, team_id);
}

std::unique_ptr<TeamTorvysInsertMethod> TeamTorvysResource::NewInsertMethod(
    AuthCredential* credential, std::string_view request_id, const JsonCppData& body) const {
  return std::make_unique<TeamTorvysInsertMethod>(service_, credential, kTeamTorvysInsert,
                                                  request_id, &body);
}

std::unique_ptr<TeamTorvysListMethod> TeamTorvysResource::NewListMethod(
    AuthCredential* credential) const {
  return std::make_unique<TeamTorvysListMethod>(service_, credential, kTeamTorvysList,
                                                std::string_view());
}

std::unique_ptr<TeamTorvysUpdateMethod> TeamTorvysResource::NewUpdateMethod(
    AuthCredential* credential, std::string_view team_id, const JsonCppData& body) const {
  return std::make_unique<TeamTorvysUpdateMethod>(service_, credential, kTeamTorvysUpdate, team_id,
                                                  &body);
}

std::unique_ptr<WorkspacesDeleteMethod> WorkspacesResource::NewDeleteMethod(
    AuthCredential* credential, std::string_view workspace_id) const {
  return std::make_unique<WorkspacesDeleteMethod>(service_, credential, kWorkspacesDelete,
                                                  workspace_id);
}

std::unique_ptr<WorkspacesGetMethod> WorkspacesResource::NewGetMethod(
    AuthCredential* credential, std::string_view workspace_id) const {
  return std::make_unique<WorkspacesGetMethod>(service_, credential, kWorkspacesGet, workspace_id);
}

std::unique_ptr<WorkspacesInsertMethod> WorkspacesResource::NewInsertMethod(
    AuthCredential* credential, const JsonCppData& body) const {
  return std::make_unique<WorkspacesInsertMethod>(service_, credential, kWorkspacesInsert,
                                                  std::string_view(), &body);
}

std::unique_ptr<WorkspacesListMethod> WorkspacesResource::NewListMethod(
    AuthCredential* credential) const {
  return std::make_unique<WorkspacesListMethod>(service_, credential, kWorkspacesList,
                                                std::string_view());
}

std::unique_ptr<WorkspacesUpdateMethod> WorkspacesResource::NewUpdateMethod(
    AuthCredential* credential, std::string_view workspace_id, const JsonCppData& body) const {
  return std::make_unique<WorkspacesUpdateMethod>(service_, credential, kWorkspacesUpdate,
                                                  workspace_id, &body);
}

std::string TorvyService::DefaultRootUrl() {
  return ServiceEndpoints::Placeholders().production_api_host + "/";
}

TorvyService::TorvyService(std::unique_ptr<HttpTransport> transport, const std::string& root_url)
    : ClientService(root_url, "torvy/v2internal/", std::move(transport)) {
  set_batch_path("batch");
}

}  // namespace torvy_rest
