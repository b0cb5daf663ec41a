// The REST store's single-item mutations: Create, Copy, Update, Delete and Remove of
// files and TeamTorvys. Each builds one generated method from the MutateItemRequest, sends
// it through the write limiter and turns the answer into one MutateItemResponse. The
// builders, the body filler and the response handlers are shared with BatchMutate.
//
// Requests that would address the wrong resource are refused before anything is sent:
// an update, deletion or removal without an item id and a copy without a source id (the
// path would name the collection itself), and a header value holding CR, LF or NUL.
#include <json/value.h>

#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/string_util.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/date_time_util.h"
#include "filesync/cloud/torvy_api/file_conversion.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace cloud {

using torvy::ds::ExtendedStatus;
using torvy::ds::MutateItemResponse;

namespace {

// Turns one MutateItemRequest into one REST call and hands the caller one MutateItemResponse.
// RunMutation picks a builder by operation and, for create, update and delete, by is_team_torvy;
// the builder gives back either a ready method or a status with an error text. A refusal goes
// straight to the callback, while a ready method waits for a token from write_bucket_ and comes
// back through CompleteMutation, which classifies the exchange and parses a body where one is
// expected. A 409 on a file create leads to a query by id; on a team create it raises a counter in
// team_torvy_create_attempts_, from which the next create's request id is built.
constexpr char kNotInitialized[] = "The cloud store is not initialized.";

// Builds the single value that addParents and removeParents take: "a" and "b" give "a,b". The
// comma depends on whether the text so far is empty, so an empty string at the front adds nothing.
std::string JoinWithCommas(const google::protobuf::RepeatedPtrField<std::string>& values) {
  std::string joined;
  for (const std::string& value : values) {
    if (!joined.empty()) joined += ",";
    joined += value;
  }
  return joined;
}

// The RFC 3339 text of `millis` since the epoch; false for a negative value, which names
// no date the service would accept.
bool FormatMillis(int64_t millis, std::string* text) {
  // The check comes before the assignment, so on false *text keeps what it held.
  // FillFileFromMutateRequest reuses one string for two dates and must go by the return value, not
  // by the text. Zero is accepted and gives the epoch itself.
  if (millis < 0) return false;
  *text = MillisToDateTime(millis).ToString();
  return true;
}

// A refusal is a BuiltMethod whose method stays null. RunMutation and GetResumableUploadUrl test
// that pointer, not the status, to tell a refusal from a method that can be sent.
BuiltMethod Refused(Status status, std::string error) {
  BuiltMethod built;
  built.status = status;
  built.error = std::move(error);
  return built;
}

// The store's failed-check report for a check of `operation` (see store_assertion.h).
void ReportFailedCheck(MetricsDelegate* metrics, const char* operation, const char* expression) {
  // This reports and logs but does not stop anything: control returns to the caller, which must
  // itself refuse or go on.
  metrics->ReportAssertionFailure(TraceSite(operation, kTorvyStoreSourceFile, 0));
  VASKO_LOG_ERROR("Assertion failed: (%s)", expression);
}

// True, with the refusal in `*refusal`, when the method cannot be built: its path id
// is empty (checked as `expression` of `operation`), or the store has no service yet.
bool CannotAddress(const std::string& path_id, bool initialized, MetricsDelegate* metrics,
                   const char* operation, const char* expression, const char* error,
                   BuiltMethod* refusal) {
  // The id is tested before the service, so an empty id gets its failed-check report and its own
  // error text even on a store that is not initialized. Builders call this before they touch
  // service_ and return the refusal unchanged on true. On false *refusal is left as it was.
  if (path_id.empty()) {
    ReportFailedCheck(metrics, operation, expression);
    *refusal = Refused(Status::TORVY_CLOUD_STORE_ERROR, error);
    return true;
  }
  if (!initialized) {
    *refusal = Refused(Status::TORVY_CLOUD_STORE_ERROR, kNotInitialized);
    return true;
  }
  return false;
}

// The steps every builder ends with: the field mask (when not empty), supportsTeamTorvys
// (when asked), the request's descriptor.
template <bool kSupportsTeamTorvys, typename Method>
BuiltMethod Finish(std::unique_ptr<Method> method, const MutateItemRequest& request,
                   const std::string& fields) {
  // With an empty mask the fields parameter is left off altogether instead of being sent empty.
  if (!fields.empty()) method->set_fields(fields);
  // With kSupportsTeamTorvys false the call is discarded at compile time, so Method need not have
  // this setter at all. A plain if would demand it of each method type passed in.
  if constexpr (kSupportsTeamTorvys) method->set_supportsTeamTorvys(true);
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  BuiltMethod built;
  built.method = std::move(method);
  return built;
}

// A "parents" array of {"id": parent} objects.
Json::Value ParentReferences(const google::protobuf::RepeatedPtrField<std::string>& parents) {
  // Starting from an array value makes an empty list come out as [] and not as null. Parents "p1"
  // and "p2" give [{"id":"p1"},{"id":"p2"}].
  Json::Value references(Json::arrayValue);
  for (const std::string& parent : parents) {
    Json::Value reference(Json::objectValue);
    reference["id"] = parent;
    references.append(reference);
  }
  return references;
}

}  // namespace

// ---- Bodies ---------------------------------------------------------------------------

void TorvyV2CloudStore::FillFileFromMutateRequest(const MutateItemRequest& request,
                                                  Json::Value* file) const {
  // Adds to what *file already holds, so MakeCreateMethod can put the id in first while
  // MakeUpdateMethod starts from an empty object. The optional fields go by presence, so an
  // explicit false or an empty description is sent. The title goes by content: an empty one counts
  // as not given.
  Json::Value& body = *file;
  if (!request.title().empty()) body["title"] = request.title();
  if (request.has_description()) body["description"] = request.description();
  // "labels" is always sent: null when the request sets neither label.
  Json::Value labels(Json::nullValue);
  // Assigning a member turns the null value into an object, so the result names just the labels
  // that were set. A starred value of false is still sent, which is how a star is taken off.
  if (request.has_starred()) labels["starred"] = request.starred();
  if (request.has_trashed()) labels["trashed"] = request.trashed();
  body["labels"] = labels;
  if (request.has_mime_type()) body["mimeType"] = request.mime_type();
  std::string date;
  if (request.has_create_date_millis()) {
    // A date that cannot be formatted costs only its own field. For -1 FormatMillis returns false,
    // the body has no createdDate, and the rest of the request is still built.
    if (FormatMillis(request.create_date_millis(), &date)) {
      body["createdDate"] = date;
    } else {
      VASKO_LOG_ERROR("Bad date [%lld]", static_cast<long long>(request.create_date_millis()));
    }
  }
  if (request.has_modified_date_millis()) {
    if (FormatMillis(request.modified_date_millis(), &date)) {
      body["modifiedDate"] = date;
    } else {
      VASKO_LOG_ERROR("Bad date [%lld]", static_cast<long long>(request.modified_date_millis()));
    }
  }
  // The colour goes out as decimal text, not as a JSON number: 7 is sent as "7".
  if (request.has_folder_color()) body["folderColor"] = std::to_string(request.folder_color());
  if (request.has_subscribed()) body["subscribed"] = request.subscribed();
  if (request.has_folder_color_rgb()) {
    const std::string color = FormatHexColor(static_cast<uint64_t>(request.folder_color_rgb()));
    // An empty string is how FormatHexColor turns a value down. The key is then left out, so the
    // service is not handed an empty colour.
    if (color.empty()) {
      VASKO_LOG_ERROR("Bad folder color error [%llx]",
                      static_cast<unsigned long long>(request.folder_color_rgb()));
    } else {
      body["folderColorRgb"] = color;
    }
  }
  for (const std::string& parent : request.parents()) {
    if (IsLocalItemId(parent)) {
      VASKO_LOG_ERROR("Mutate request contains local parent id.");
      ReportFailedCheck(metrics_, "FillFileFromMutateRequest", "false");
    }
  }
  // Without parents the key is absent, so the body says nothing about them. An empty array would
  // instead state that the list is empty.
  if (request.parents_size() > 0) body["parents"] = ParentReferences(request.parents());
}

namespace {

// The team counterpart of FillFileFromMutateRequest. The request's title becomes "name" here, not
// "title", and there is no "labels" entry. A request that sets none of these fields leaves the
// object without keys.
void FillTeamTorvyFromMutateRequest(const MutateItemRequest& request, Json::Value* team) {
  Json::Value& body = *team;
  if (!request.title().empty()) body["name"] = request.title();
  if (request.has_background_image_id()) body["backgroundImageId"] = request.background_image_id();
  // Collected apart so that the key can be left out when no restriction is set. A restriction set
  // to false counts as set: domain_users_only = false gives {"domainUsersOnly": false}, which can
  // lift it, while an unset one is not mentioned.
  Json::Value restrictions(Json::objectValue);
  if (request.has_copy_requires_writer_permission()) {
    restrictions["copyRequiresWriterPermission"] = request.copy_requires_writer_permission();
  }
  if (request.has_disallow_torvy_file_stream()) {
    restrictions["disallowTorvyFileStream"] = request.disallow_torvy_file_stream();
  }
  if (request.has_domain_users_only())
    restrictions["domainUsersOnly"] = request.domain_users_only();
  if (request.has_team_members_only())
    restrictions["teamMembersOnly"] = request.team_members_only();
  if (!restrictions.empty()) body["restrictions"] = restrictions;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------------

BuiltMethod TorvyV2CloudStore::MakeCreateMethod(const MutateItemRequest& request) {
  // The refusals run in a fixed order (missing id, local id, missing title, no service), and the
  // first that applies decides the error text. The id must not be local because it is sent in the
  // body and HandleCreateConflict later looks the item up by it. GetResumableUploadUrl also builds
  // its request for new items here, so a change to these checks or to the body changes uploads
  // too.
  if (request.existing_item_id().empty()) {
    VASKO_LOG_ERROR("Missing existing item id on create request.");
    ReportFailedCheck(metrics_, "MakeCreateMethod", "false");
    return Refused(Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Missing existing item id.");
  }
  if (IsLocalItemId(request.existing_item_id())) {
    VASKO_LOG_ERROR("Existing item id is a local id.");
    ReportFailedCheck(metrics_, "MakeCreateMethod", "false");
    return Refused(Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Existing item id is a local id.");
  }
  Json::Value file(Json::objectValue);
  file["id"] = request.existing_item_id();
  if (request.title().empty()) {
    VASKO_LOG_ERROR("Missing title on create request.");
    ReportFailedCheck(metrics_, "MakeCreateMethod", "false");
    return Refused(Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Missing title.");
  }
  if (service_ == nullptr) return Refused(Status::TORVY_CLOUD_STORE_CREATE_ERROR, kNotInitialized);
  FillFileFromMutateRequest(request, &file);
  file["editable"] = true;
  const JsonCppData body(file);
  return Finish<true>(service_->files().NewInsertMethod(credential_.get(), &body, nullptr, nullptr),
                      request, RequestedFields());
}

BuiltMethod TorvyV2CloudStore::MakeTeamTorvyCreateMethod(const MutateItemRequest& request) {
  Json::Value team(Json::objectValue);
  FillTeamTorvyFromMutateRequest(request, &team);
  if (request.title().empty()) {
    VASKO_LOG_ERROR("Missing title on team torvy create request.");
    ReportFailedCheck(metrics_, "MakeTeamTorvyCreateMethod", "false");
    return Refused(Status::TORVY_CLOUD_STORE_CREATE_ERROR, "Missing title.");
  }
  if (!request.has_stable_id()) {
    ReportFailedCheck(metrics_, "MakeTeamTorvyCreateMethod", "create_request.has_stable_id()");
  }
  if (service_ == nullptr) return Refused(Status::TORVY_CLOUD_STORE_CREATE_ERROR, kNotInitialized);
  // The request id is the service's idempotency key: after a conflict the next attempt
  // needs a new one. The counter is set off by "-" so that no two (id, counter) pairs
  // give the same key.
  std::string request_id = std::to_string(request.stable_id());
  // The first attempt finds no entry and sends the bare id. For stable id 42 one counted conflict
  // makes the next key "42-1", a second "42-2". Without the dash, id 4 with counter 21 and id 42
  // with counter 1 would both give "421". The lookup uses find because operator[] would insert a
  // zero entry and make the first key "42-0".
  auto attempts = team_torvy_create_attempts_.find(request.stable_id());
  if (attempts != team_torvy_create_attempts_.end()) {
    request_id += "-" + std::to_string(attempts->second);
  }
  const JsonCppData body(team);
  return Finish<false>(service_->teamtorvys().NewInsertMethod(credential_.get(), request_id, body),
                       request, kTeamTorvyFieldMask);
}

// Yields one of two calls: a get that sets the viewed date when the request carries nothing else,
// otherwise an update with a body and query parameters. Parents to add or remove travel as
// parameters, apart from the "parents" array in the body.
BuiltMethod TorvyV2CloudStore::MakeUpdateMethod(const MutateItemRequest& request) {
  BuiltMethod refusal;
  if (CannotAddress(request.id(), service_ != nullptr, metrics_, "MakeUpdateMethod",
                    "!update_request.id().empty()", "An update needs an item id.", &refusal)) {
    return refusal;
  }
  // The etag is later written unchanged into the If-Match header, where a line break would end
  // that header and begin another. The test stands before both branches, so such an etag is
  // refused even for a plain view.
  if (request.has_etag() && HasLineBreakOrNul(request.etag())) {
    return Refused(Status::INVALID_ARGUMENT, "The etag holds a line break or NUL.");
  }
  if (request.update_viewed_date()) {
    // An update that carries nothing but the viewed mark is a read that marks the file
    // viewed.
    MutateItemRequest viewed_only;
    // Holds the type, the id and the viewed mark plus the fields that may come with them: etag,
    // spaces and descriptor. A new request field counts as a real change without any edit here. A
    // field that should be allowed beside a pure view has to be copied here as well.
    viewed_only.set_type(MutateItemRequest::UPDATE);
    viewed_only.set_id(request.id());
    viewed_only.set_update_viewed_date(true);
    if (request.has_etag()) viewed_only.set_etag(request.etag());
    *viewed_only.mutable_spaces() = request.spaces();
    if (request.has_request_descriptor()) {
      *viewed_only.mutable_request_descriptor() = request.request_descriptor();
    }
    // Whole messages are compared by their bytes. A request with an id, the viewed mark and the
    // title "New" has title bytes that viewed_only lacks, so it goes on to the full update;
    // without the title the two match. The partial form serializes even when a required field is
    // unset.
    if (viewed_only.SerializePartialAsString() == request.SerializePartialAsString()) {
      // With no descriptor on the request this copies protobuf's default instance, so
      // MakeGetMethod is given a pointer to a real message in either case.
      const torvy::ds::DataserviceRequestDescriptor descriptor = request.request_descriptor();
      auto get = MakeGetMethod(request.id(), &descriptor);
      get->set_updateViewedDate(true);
      BuiltMethod built;
      built.method = std::move(get);
      return built;
    }
  }
  Json::Value file(Json::objectValue);
  FillFileFromMutateRequest(request, &file);
  const JsonCppData body(file);
  auto method =
      service_->files().NewUpdateMethod(credential_.get(), request.id(), &body, nullptr, nullptr);
  if (torvy_options_.has_language_code()) method->set_languageCode(torvy_options_.language_code());
  method->set_modifiedDateBehavior("TORVY_UI_OFFLINE");
  // Reached when the viewed mark came together with other changes, and also when it was not asked
  // for; in the latter case the parameter is sent as false.
  method->set_updateViewedDate(request.update_viewed_date());
  if (request.add_parents_size() > 0) method->set_addParents(JoinWithCommas(request.add_parents()));
  if (request.remove_parents_size() > 0) {
    method->set_removeParents(JoinWithCommas(request.remove_parents()));
  }
  // If-Match makes the update conditional: by the HTTP standard it applies only while the item's
  // current etag matches. The header goes on the underlying HTTP request, hence the null test, and
  // it must be added before Finish takes the method over.
  if (request.has_etag() && method->http_request() != nullptr) {
    method->http_request()->AddHeader("If-Match", request.etag());
  }
  if (request.has_confirmed()) method->set_confirmed(request.confirmed());
  return Finish<true>(std::move(method), request, RequestedFields());
}

// The answer will be read as a team by ParseTeamTorvyMutateResponse, so the mask is
// kTeamTorvyFieldMask and not RequestedFields(), which names the fields of files.
BuiltMethod TorvyV2CloudStore::MakeTeamTorvyUpdateMethod(const MutateItemRequest& request) {
  BuiltMethod refusal;
  if (CannotAddress(request.id(), service_ != nullptr, metrics_, "MakeTeamTorvyUpdateMethod",
                    "!update_request.id().empty()", "An update needs a team torvy id.", &refusal)) {
    return refusal;
  }
  Json::Value team(Json::objectValue);
  FillTeamTorvyFromMutateRequest(request, &team);
  const JsonCppData body(team);
  return Finish<false>(
      service_->teamtorvys().NewUpdateMethod(credential_.get(), request.id(), body), request,
      kTeamTorvyFieldMask);
}

BuiltMethod TorvyV2CloudStore::MakeCopyMethod(const MutateItemRequest& request) {
  // Presence and content are tested apart: a request without the field fails here, one with an
  // empty source id fails inside CannotAddress. Both end in the same status and text and differ
  // only in the expression that is reported.
  if (!request.has_source_id()) {
    ReportFailedCheck(metrics_, "MakeCopyMethod", "copy_request.has_source_id()");
    return Refused(Status::TORVY_CLOUD_STORE_ERROR, "A copy needs a source id.");
  }
  BuiltMethod refusal;
  if (CannotAddress(request.source_id(), service_ != nullptr, metrics_, "MakeCopyMethod",
                    "!copy_request.source_id().empty()", "A copy needs a source id.", &refusal)) {
    return refusal;
  }
  // The body holds only a new title and new parents. With neither set an empty object is sent.
  Json::Value file(Json::objectValue);
  if (!request.title().empty()) file["title"] = request.title();
  if (request.parents_size() > 0) file["parents"] = ParentReferences(request.parents());
  const JsonCppData body(file);
  return Finish<true>(service_->files().NewCopyMethod(credential_.get(), request.source_id(), body),
                      request, RequestedFields());
}

BuiltMethod TorvyV2CloudStore::MakeRemoveMethod(const MutateItemRequest& request) {
  BuiltMethod refusal;
  if (CannotAddress(request.id(), service_ != nullptr, metrics_, "MakeRemoveMethod",
                    "!remove_request.id().empty()", "A removal needs an item id.", &refusal)) {
    return refusal;
  }
  auto method = service_->files().NewRemoveMethod(credential_.get(), request.id());
  if (request.parents_size() > 0) {
    // One removal call names one parent. With parents "p1" and "p2" the check is reported and the
    // request names "p1"; with no parents parentId is not set at all.
    if (request.parents_size() != 1) {
      ReportFailedCheck(metrics_, "MakeRemoveMethod", "remove_request.parent_size() == 1");
    }
    method->set_parentId(request.parents(0));
  }
  return Finish<false>(std::move(method), request, RequestedFields());
}

BuiltMethod TorvyV2CloudStore::MakeDeleteMethod(const MutateItemRequest& request) {
  BuiltMethod refusal;
  if (CannotAddress(request.id(), service_ != nullptr, metrics_, "MakeDeleteMethod",
                    "!delete_request.id().empty()", "A deletion needs an item id.", &refusal)) {
    return refusal;
  }
  return Finish<true>(service_->files().NewDeleteMethod(credential_.get(), request.id()), request,
                      RequestedFields());
}

BuiltMethod TorvyV2CloudStore::MakeTeamTorvyDeleteMethod(const MutateItemRequest& request) {
  BuiltMethod refusal;
  if (CannotAddress(request.id(), service_ != nullptr, metrics_, "MakeTeamTorvyDeleteMethod",
                    "!delete_request.id().empty()", "A deletion needs a team torvy id.",
                    &refusal)) {
    return refusal;
  }
  return Finish<false>(service_->teamtorvys().NewDeleteMethod(credential_.get(), request.id()),
                       request, kTeamTorvyFieldMask);
}

// An empty result means that no mask was asked for, and Finish then sends no fields parameter.
// UploadUrl puts the same value into its query, so a finished upload answers with the same fields
// as a mutation.
std::string TorvyV2CloudStore::RequestedFields() const {
  return requested_item_fields_.empty() ? std::string()
                                        : GenerateSorvikItemFieldNames(requested_item_fields_);
}

// ---- Answers --------------------------------------------------------------------------

ExtendedStatus TorvyV2CloudStore::SetMutateStatusFromHttp(HttpRequest* request,
                                                          MutateItemResponse* response,
                                                          TokenBucket* bucket) const {
  // Has to run before a body is parsed: CompleteMutation reads the status set here to decide
  // whether to parse, and the parsers then overwrite it. The error message is set only when the
  // classification has one.
  ExtendedStatus outcome = ClassifyRequest(request, bucket);
  response->set_status(outcome.status());
  if (!outcome.message().empty()) response->set_error_message(outcome.message());
  return outcome;
}

void TorvyV2CloudStore::ParseMutateResponse(HttpRequest* request, MutateItemResponse* response,
                                            bool log_parse_failure) const {
  Json::Value file;
  util::Status parsed = ParseResponseJson(request->response(), &file);
  // Valid JSON that is not an object, such as [] or "ok", becomes a parse error here and takes the
  // same failure path as broken text. The lookups below can then count on an object.
  if (parsed.ok() && !file.isObject()) {
    parsed = util::InvalidArgumentError("The response is not a JSON object.");
  }
  if (!parsed.ok()) {
    if (log_parse_failure) VASKO_LOG_INFO("Error parsing response: %s", parsed.ToString().c_str());
    response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    // The caller gets a text that describes the HTTP exchange. The parser's own message goes to
    // the log only, and not at all for a copy, which passes log_parse_failure as false.
    response->set_error_message(StatusFromHttpRequest(*request));
    return;
  }
  response->set_status(Status::SUCCESS);
  // A missing, non-text or empty title is reported but does not fail the mutation: the service has
  // already answered with success, and the item is still converted and returned.
  const Json::Value* title = json_read::Member(file, "title");
  if (title == nullptr) {
    ReportFailedCheck(metrics_, "ParseMutateResponse", "file->has_title()");
  } else if (!title->isString() || title->asString().empty()) {
    ReportFailedCheck(metrics_, "ParseMutateResponse", "!file->get_title().empty()");
  }
  ConvertFileToItem(file, response->mutable_item());
  // The id is taken from the converted item, so the conversion has to come first.
  response->set_item_id(response->item().id());
}

void TorvyV2CloudStore::ParseTeamTorvyMutateResponse(HttpRequest* request,
                                                     MutateItemResponse* response) const {
  // Works like ParseMutateResponse for a team object, except that a failure is not logged and the
  // title is not checked. Broken text and JSON that is not an object share one branch.
  Json::Value team;
  util::Status parsed = ParseResponseJson(request->response(), &team);
  if (!parsed.ok() || !team.isObject()) {
    response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response->set_error_message(StatusFromHttpRequest(*request));
    return;
  }
  response->set_status(Status::SUCCESS);
  ConvertTeamTorvyToItem(team, metrics_, response->mutable_item());
  response->set_item_id(response->item().id());
}

// Handles a 409 in two ways. A file's id was fixed before the create, so the item may already
// exist under it: it is queried by that id and, if found, the create is answered as a success. A
// team create carries no such id, so it fails and only the request id of the next attempt changes.
void TorvyV2CloudStore::HandleCreateConflict(const MutateItemRequest& request,
                                             MutateCallback callback) {
  if (request.is_team_torvy()) {
    // operator[] starts a missing counter at 0, so the first conflict stores 1. Nothing is sent
    // again from here: the new key takes effect when the caller repeats the create with the same
    // stable id.
    ++team_torvy_create_attempts_[request.stable_id()];
    MutateItemResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  if (!request.has_existing_item_id()) {
    ReportFailedCheck(metrics_, "HandleCreateConflict", "create_request.has_existing_item_id()");
  }
  const std::string id = request.existing_item_id();
  VASKO_LOG_INFO("Create failed with HTTP 409 for item %s", id.c_str());
  torvy::ds::FindByIdsRequest find;
  find.add_id(id);
  torvy::ds::DataserviceRequestDescriptor* descriptor = find.mutable_request_descriptor();
  descriptor->set_reason(torvy::ds::DataserviceRequestDescriptor::REASON_202);
  descriptor->set_sync_type(torvy::ds::DataserviceRequestDescriptor::SYNC_TYPE_2);
  descriptor->set_error_recovery(true);
  // The query can finish after this function has returned, so the lambda owns its copy of the id
  // and the callback, and self keeps the store alive for the use of metrics_.
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  QueryByIds(find, [self, id, callback = std::move(callback)](
                       std::unique_ptr<torvy::ds::ItemQueryResponse> found) {
    MutateItemResponse response;
    // A null answer is mapped to an error first, so the branches below dereference found only when
    // it exists and its status is SUCCESS.
    const Status status = found != nullptr ? found->status() : Status::TORVY_CLOUD_STORE_ERROR;
    if (status != Status::SUCCESS) {
      VASKO_LOG_ERROR("Failed to query item %s with status %s", id.c_str(),
                      vasko::Status_Name(status).c_str());
      self->metrics_->ReportFailedStatus(status);
      response.set_status(status);
    } else if (found->item_size() == 1) {
      response.set_status(Status::SUCCESS);
      response.set_item_id(found->item(0).id());
      *response.mutable_item() = found->item(0);
    } else {
      // Reached when the query succeeded but gave no item or several. Neither shows which item the
      // create should answer with, so the create fails.
      VASKO_LOG_ERROR("Expected 1 item, got %d", found->item_size());
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    }
    callback(response);
  });
}

// ---- The five operations ----------------------------------------------------------------

void TorvyV2CloudStore::RunMutation(MutationKind kind, const MutateItemRequest& request,
                                    MutateCallback callback) {
  // Builds first and starts the trace only for a method that will be sent. A refused request
  // therefore calls back before this function returns, with no span and without using a token. The
  // store must be owned by a shared_ptr, because shared_from_this throws otherwise.
  BuiltMethod built;
  std::shared_ptr<TraceSpan> span;
  switch (kind) {
    case MutationKind::kCreate:
      built =
          request.is_team_torvy() ? MakeTeamTorvyCreateMethod(request) : MakeCreateMethod(request);
      break;
    case MutationKind::kCopy:
      // A copy goes through the file builder whatever is_team_torvy says, and so does a removal.
      built = MakeCopyMethod(request);
      break;
    case MutationKind::kUpdate:
      built =
          request.is_team_torvy() ? MakeTeamTorvyUpdateMethod(request) : MakeUpdateMethod(request);
      break;
    case MutationKind::kDelete:
      built =
          request.is_team_torvy() ? MakeTeamTorvyDeleteMethod(request) : MakeDeleteMethod(request);
      break;
    case MutationKind::kRemove:
      built = MakeRemoveMethod(request);
      break;
  }
  if (built.method == nullptr) {
    MutateItemResponse response;
    // A missing method must not reach the caller as a success. If the builder left the status at
    // SUCCESS, it is replaced with an error here.
    response.set_status(built.status == Status::SUCCESS ? Status::TORVY_CLOUD_STORE_ERROR
                                                        : built.status);
    if (!built.error.empty()) response.set_error_message(built.error);
    // Keeps refused team deletions in line with CompleteMutation, which sets this mark on success
    // and on failure.
    if (kind == MutationKind::kDelete && request.is_team_torvy()) response.set_is_team_torvy(true);
    callback(response);
    return;
  }
  switch (kind) {
    case MutationKind::kCreate:
      span = MakeTracedRequestCallback(VASKO_TRACE_SITE("Create"), 4, {});
      break;
    case MutationKind::kCopy:
      span = MakeTracedRequestCallback(VASKO_TRACE_SITE("Copy"), 5, {});
      break;
    case MutationKind::kUpdate:
      span = MakeTracedRequestCallback(VASKO_TRACE_SITE("Update"), 3, {});
      break;
    case MutationKind::kDelete:
      span = MakeTracedRequestCallback(VASKO_TRACE_SITE("Delete"), 7, {});
      break;
    case MutationKind::kRemove:
      span = MakeTracedRequestCallback(VASKO_TRACE_SITE("Remove"), 6, {});
      break;
  }
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  // The token and the answer can come after the caller's request object is gone, so the lambda
  // holds its own copies of the request, the span and the callback. self keeps the store alive
  // until the completion has run.
  ExecuteMethodWithToken(
      write_bucket_.get(), std::move(built.method),
      [self, kind, request, span, callback = std::move(callback)](HttpRequest* finished) {
        self->CompleteMutation(kind, request, span, finished, callback);
      });
}

void TorvyV2CloudStore::CompleteMutation(MutationKind kind, const MutateItemRequest& request,
                                         const std::shared_ptr<TraceSpan>& traced,
                                         HttpRequest* finished, MutateCallback callback) {
  std::shared_ptr<TraceSpan> span = traced;
  MutateItemResponse response;
  SetMutateStatusFromHttp(finished, &response, write_bucket_.get());
  // Records the outcome of the exchange only. A parser can still turn response.status() into an
  // error afterwards, so the two may differ further down.
  const bool succeeded = response.status() == Status::SUCCESS;
  switch (kind) {
    case MutationKind::kUpdate:
      if (succeeded) {
        TraceSpan::End(span);
        if (request.is_team_torvy()) {
          ParseTeamTorvyMutateResponse(finished, &response);
        } else {
          ParseMutateResponse(finished, &response, true);
        }
      } else {
        TraceSpan::SetFailed(span, true);
      }
      break;
    case MutationKind::kCreate:
      TraceSpan::SetFailed(span, !succeeded);
      TraceSpan::End(span);
      // The status alone does not single out a conflict, so the raw code is read too, and the null
      // test must stand before that access. On a 409 this returns without calling back because
      // HandleCreateConflict now owns the callback; falling through would answer twice.
      if (response.status() == Status::TORVY_CLOUD_STORE_ERROR && finished != nullptr &&
          finished->response()->http_code() == 409) {
        HandleCreateConflict(request, std::move(callback));
        return;
      }
      if (succeeded) {
        if (request.is_team_torvy()) {
          ParseTeamTorvyMutateResponse(finished, &response);
        } else {
          ParseMutateResponse(finished, &response, true);
        }
      }
      break;
    case MutationKind::kCopy:
      if (!succeeded) TraceSpan::SetFailed(span, true);
      TraceSpan::End(span);
      if (succeeded) ParseMutateResponse(finished, &response, false);
      break;
    case MutationKind::kRemove:
      if (succeeded) {
        TraceSpan::End(span);
        ParseMutateResponse(finished, &response, true);
        // Must follow the parse, which sets the id from the body. The requested id wins, and it is
        // filled in even when the body could not be parsed; the status from the parse stays as it
        // is.
        response.set_item_id(request.id());
      } else {
        TraceSpan::SetFailed(span, true);
      }
      break;
    case MutationKind::kDelete:
      // No body is read: the service answers a deletion without one.
      if (succeeded) {
        // The id is taken from the request, and the response carries no item.
        response.set_item_id(request.id());
      } else {
        TraceSpan::SetFailed(span, true);
      }
      TraceSpan::End(span);
      if (request.is_team_torvy()) response.set_is_team_torvy(true);
      break;
  }
  callback(response);
}

// The five entry points differ only in the kind they pass on. When a builder refuses, the callback
// runs before the entry point returns, so a caller must not hold a lock that its callback also
// takes.
void TorvyV2CloudStore::Create(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(MutationKind::kCreate, request, std::move(callback));
}

void TorvyV2CloudStore::Copy(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(MutationKind::kCopy, request, std::move(callback));
}

void TorvyV2CloudStore::Update(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(MutationKind::kUpdate, request, std::move(callback));
}

void TorvyV2CloudStore::Delete(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(MutationKind::kDelete, request, std::move(callback));
}

void TorvyV2CloudStore::Remove(const MutateItemRequest& request, MutateCallback callback) {
  RunMutation(MutationKind::kRemove, request, std::move(callback));
}

}  // namespace cloud
}  // namespace vasko
