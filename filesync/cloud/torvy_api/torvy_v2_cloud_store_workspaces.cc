// The REST store's workspaces: the paged listing (optionally of one state), reads by id
// in one multipart batch, and create, update and delete.
//
// A listing that would page for ever (a repeated page token, a token on an empty page,
// more than kMaxWorkspacePages pages) ends with TORVY_CLOUD_STORE_ERROR. Reads of
// several ids leave out only ids the service does not know; other failures are reported
// as the first failure or, beside found workspaces, as PARTIAL_RESULTS, so that a failed
// read is never taken for "these workspaces do not exist". An update or a
// deletion without a workspace id is refused before anything is sent.
#include <json/value.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/file_conversion.h"
#include "filesync/cloud/torvy_api/resource_conversion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {

using torvy::ds::ExtendedStatus;
using torvy::ds::MutateWorkspaceResponse;
using torvy::ds::Workspace;

namespace {

// A listing that pages past this many pages is refused.
constexpr size_t kMaxWorkspacePages = 1000;

// Only ARCHIVED and STATE_UNSPECIFIED have a text of their own; a state added to the enum later
// would go out as "active" until it gets its own case here.
const char* StateText(Workspace::State state) {
  switch (state) {
    case Workspace::ARCHIVED:
      return "archived";
    case Workspace::STATE_UNSPECIFIED:
      return "state_unspecified";
    default:
      return "active";
  }
}

// Parses an answer body that must be one JSON object.
util::Status ParseObject(HttpRequest* request, Json::Value* value) {
  // Valid JSON is not enough: a body such as [] or 3 parses and is still refused, because the
  // callers go on to read named members from the value.
  util::Status parsed = ParseResponseJson(request->response(), value);
  if (parsed.ok() && !value->isObject()) {
    parsed = util::InvalidArgumentError("The response is not a JSON object.");
  }
  return parsed;
}

}  // namespace

// The state of one listing, shared by the handlers of its pages. `response` gathers the workspaces
// of page after page, and `callback` is called once, after the last page or the first failure.
struct TorvyV2CloudStore::WorkspaceListing {
  // The page method, reused for every page; released with the last page's execution.
  torvy_rest::WorkspacesListMethod* method = nullptr;
  // A copy, since the caller's request is only a reference and later pages still read the wanted
  // state from it.
  torvy::ds::WorkspaceQueryRequest request;
  std::unique_ptr<torvy::ds::WorkspaceQueryResponse> response =
      std::make_unique<torvy::ds::WorkspaceQueryResponse>();
  WorkspaceQueryCallback callback;
  std::shared_ptr<TraceSpan> span;
  // The page tokens met so far, kept across pages so that NextPageToken can notice one that comes
  // back.
  std::set<std::string> tokens;
};

// Sends the first page; OnListWorkspacesComplete then sends each further page with the same
// method, or ends the listing. With no service the callback runs before this call returns.
void TorvyV2CloudStore::ListWorkspaces(const torvy::ds::WorkspaceQueryRequest& request,
                                       WorkspaceQueryCallback callback) {
  if (service_ == nullptr) {
    auto response = std::make_unique<torvy::ds::WorkspaceQueryResponse>();
    response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response->set_status_message("The cloud store is not initialized.");
    callback(std::move(response));
    return;
  }
  auto method = service_->workspaces().NewListMethod(credential_.get());
  // Applied once, because the same method object serves the later pages too.
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  auto listing = std::make_shared<WorkspaceListing>();
  // A plain pointer, taken before `method` is moved into the holder. The holder owns the method
  // until the send releases it; from then on the listing must end it through DestroyWhenDone.
  listing->method = method.get();
  listing->request = request;
  listing->callback = std::move(callback);
  listing->span = MakeTracedRequestCallback(VASKO_TRACE_SITE("ListWorkspaces"), 36, {});
  auto holder =
      std::make_shared<std::unique_ptr<torvy_rest::WorkspacesListMethod>>(std::move(method));
  cloud::ExecuteMethodWithToken<TorvyV2CloudStore>(
      weak_from_this(), read_bucket_.get(), shutdown_flag_, "Shutdown called, cloud operation.",
      [holder, listing](std::shared_ptr<TorvyV2CloudStore> store) {
        // Returning here leaves the method in the holder, which deletes it with the last copy of
        // this lambda. The caller's callback is not run after a shutdown.
        if (store->shutdown_flag_->load()) return;
        // The method lives across pages; the last page's handler releases it.
        holder->release()->ExecuteAsync([store, listing](HttpRequest* finished) {
          store->OnListWorkspacesComplete(listing, finished);
        });
      });
}

// Handles one finished page: adds its workspaces to the shared response, then either resets the
// method and sends it for the next page, or releases it and answers the caller.
void TorvyV2CloudStore::OnListWorkspacesComplete(const std::shared_ptr<WorkspaceListing>& listing,
                                                 HttpRequest* request) {
  if (shutdown_flag_->load()) {
    // Nobody listens any more; the method is released with this execution.
    listing->method->DestroyWhenDone();
    return;
  }
  torvy::ds::WorkspaceQueryResponse& response = *listing->response;
  bool next_page = false;
  // The page is handled in a lambda so that a failing step can simply return. `next_page` becomes
  // true only at its very end, so every early return falls through to the code that releases the
  // method and answers.
  [&] {
    const ExtendedStatus outcome = ClassifyRequest(request, read_bucket_.get());
    response.set_status(outcome.status());
    if (!outcome.message().empty()) response.set_status_message(outcome.message());
    // Workspaces from earlier pages stay in the response when a later page fails, so a caller has
    // to look at the status before it treats the list as whole.
    if (outcome.status() != Status::SUCCESS) {
      TraceSpan::SetFailed(listing->span, true);
      return;
    }
    Json::Value page;
    if (!ParseObject(request, &page).ok()) {
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
      response.set_status_message("Couldn't parse workspaces response.");
      TraceSpan::SetFailed(listing->span, true);
      return;
    }
    const bool filtered = listing->request.state() != Workspace::STATE_UNSPECIFIED;
    size_t page_items = 0;
    if (const Json::Value* items = json_read::Member(page, "items")) {
      for (const Json::Value& element : json_read::Elements(*items)) {
        // Counted before the state filter. A page of 50 workspaces, none in the wanted state, adds
        // nothing to the response but still counts 50, so its token is not mistaken for a token on
        // an empty page.
        ++page_items;
        if (filtered) {
          const Json::Value* state = json_read::Member(element, "state");
          // An element without a textual state cannot be shown to match, so a filtered listing
          // leaves it out; an unfiltered one keeps it.
          if (state == nullptr || !state->isString() ||
              ParseWorkspaceState(state->asString()) != listing->request.state()) {
            continue;
          }
        }
        ConvertWorkspaceToProto(element, response.add_workspace());
      }
    }
    TraceSpan::End(listing->span);
    std::string token;
    // Checked even for a page that converted well: the workspaces already added stay, but the
    // status tells the caller that the listing was cut off.
    if (!NextPageToken(page, page_items, kMaxWorkspacePages, &listing->tokens, &token)) {
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
      response.set_status_message("The workspace listing does not end.");
      return;
    }
    if (token.empty()) return;
    listing->method->set_pageToken(token);
    // ExecuteAsync insists on an UNSENT request. The reset gives that, and drops the old body and
    // the Authorization header, which is added afresh when the request is next sent with its
    // credential.
    util::Status reset = request->ResetForResend();
    if (!reset.ok()) {
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
      response.set_status_message(reset.error_message());
      return;
    }
    next_page = true;
  }();
  if (next_page) {
    // Each page is traced by its own span; the one before was ended when its page had been read.
    listing->span = MakeTracedRequestCallback(VASKO_TRACE_SITE("OnListWorkspacesComplete"), 36, {});
    // The task and the handler hold a shared pointer, so the store stays alive between two pages.
    std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
    // Sent from a fresh task, once this page's exchange has unwound.
    Task send = [self, listing] {
      listing->method->ExecuteAsync(
          [self, listing](HttpRequest* next) { self->OnListWorkspacesComplete(listing, next); });
    };
    RunFromFreshTask(VASKO_TRACE_SITE("OnListWorkspacesComplete"), std::move(send));
    return;
  }
  // The method is given up before the caller hears of the result, so neither it nor `request` may
  // be touched from here on.
  listing->method->DestroyWhenDone();
  WorkspaceQueryCallback callback = std::move(listing->callback);
  callback(std::move(listing->response));
}

// Sends one read per id in a single batch. The handlers share a Lookup, and the one that brings
// its count to zero answers the caller.
void TorvyV2CloudStore::ListWorkspacesByIds(const torvy::ds::WorkspaceFindByIdsRequest& request,
                                            WorkspaceFindCallback callback) {
  struct Lookup {
    std::unique_ptr<torvy::ds::WorkspaceFindByIdsResponse> response =
        std::make_unique<torvy::ds::WorkspaceFindByIdsResponse>();
    WorkspaceFindCallback callback;
    // Parts that have not ended yet. Neither this count nor the other fields have a lock, so the
    // handlers of one batch must not run at the same time.
    size_t outstanding = 0;
    bool single_id = false;
    bool has_failure = false;
    Status first_failure = Status::SUCCESS;
    std::string first_failure_text;
    std::shared_ptr<TraceSpan> span;

    // For a single id the failure is the whole answer and goes straight into the response. For
    // several ids only the first is kept, since the final status depends on whether any workspace
    // was found.
    void Fail(Status status, const std::string& text) {
      if (single_id) {
        response->set_status(status);
        response->set_status_message(text);
      } else if (!has_failure) {
        has_failure = true;
        first_failure = status;
        first_failure_text = text;
      }
    }
    void PartDone() {
      // A part that reports after the last one is ignored, so the callback cannot run twice.
      if (outstanding == 0 || --outstanding != 0) return;
      if (!single_id && has_failure) {
        // Example with three ids: one found, one answered 500 and one 404 gives PARTIAL_RESULTS
        // with the text of the 500. Had none been found, the status would be that of the 500
        // itself. Three 404s record no failure and leave SUCCESS with no workspaces.
        response->set_status(response->workspace_size() > 0 ? Status::PARTIAL_RESULTS
                                                            : first_failure);
        response->set_status_message(first_failure_text);
      }
      TraceSpan::End(span);
      WorkspaceFindCallback done = std::move(callback);
      done(std::move(response));
    }
  };
  auto lookup = std::make_shared<Lookup>();
  // The starting status is what a several-id answer keeps when no part fails.
  lookup->response->set_status(Status::SUCCESS);
  // Asking for no ids succeeds with an empty answer, even while the store has no service. It must
  // be settled here, as no part would ever run PartDone, and the span below reads id(0).
  if (request.id_size() == 0) {
    callback(std::move(lookup->response));
    return;
  }
  if (service_ == nullptr) {
    lookup->response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    lookup->response->set_status_message("The cloud store is not initialized.");
    callback(std::move(lookup->response));
    return;
  }
  lookup->callback = std::move(callback);
  // Set to the full number before anything is sent, so that an early part cannot bring the count
  // to zero while others are still to come.
  lookup->outstanding = static_cast<size_t>(request.id_size());
  lookup->single_id = request.id_size() == 1;
  lookup->span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("ListWorkspacesByIds"), 40,
                {{"id_count", std::to_string(request.id_size())}, {"id_0", request.id(0)}});
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  std::vector<Part> parts;
  for (const std::string& id : request.id()) {
    auto method = service_->workspaces().NewGetMethod(credential_.get(), id);
    if (request.has_request_descriptor()) {
      ApplyDescriptor(request.request_descriptor(), method.get());
    }
    // Each handler must reach PartDone exactly once, whatever its outcome; a path that skipped it
    // would leave the caller without an answer.
    parts.emplace_back(std::move(method), [self, lookup](HttpRequest* finished) {
      // OnGetWorkspaceComplete
      const ExtendedStatus outcome = ClassifyRequest(finished, self->read_bucket_.get());
      const Status status = outcome.status();
      if (status == Status::SUCCESS || status == Status::PARTIAL_RESULTS) {
        Json::Value workspace;
        const util::Status parsed = ParseObject(finished, &workspace);
        if (parsed.ok()) {
          // Stored under the id found in the answer, not the one asked for, so an id requested
          // twice yields one entry.
          Workspace converted;
          ConvertWorkspaceToProto(workspace, &converted);
          if (lookup->single_id) lookup->response->set_status(Status::SUCCESS);
          (*lookup->response->mutable_workspace())[converted.id()] = converted;
        } else if (parsed.error_code() != util::error::NOT_FOUND) {
          lookup->Fail(Status::TORVY_CLOUD_STORE_ERROR, StatusFromHttpRequest(*finished));
        }
      } else {
        // An id the service does not know is left out of a several-id answer.
        const bool unknown = finished != nullptr && finished->response()->http_code() == 404;
        // With a single id a 404 is reported, as there is no other result that could show the
        // workspace is missing.
        if (lookup->single_id || !unknown) lookup->Fail(status, outcome.message());
      }
      lookup->PartDone();
    });
  }
  SendPartsWithToken(read_bucket_.get(), std::move(parts));
}

// Sends the new workspace with at most a title; the answer is read by OnMutateWorkspaceComplete,
// as for an update.
void TorvyV2CloudStore::CreateWorkspace(const torvy::ds::CreateWorkspaceRequest& request,
                                        MutateWorkspaceCallback callback) {
  if (service_ == nullptr) {
    MutateWorkspaceResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    callback(response);
    return;
  }
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("CreateWorkspace"), 38, {});
  Json::Value body(Json::objectValue);
  if (request.has_title()) body["title"] = request.title();
  auto method = service_->workspaces().NewInsertMethod(credential_.get(), JsonCppData(body));
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  // Captured by the handler to keep the store alive until the answer arrives, since the handler
  // calls a member on it.
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(write_bucket_.get(), std::move(method),
                         [self, span, callback = std::move(callback)](HttpRequest* finished) {
                           self->OnMutateWorkspaceComplete(span, finished, callback);
                         });
}

// Puts only the fields present in the request into the body, so a title or state that the caller
// did not set is absent rather than sent as empty.
void TorvyV2CloudStore::UpdateWorkspace(const torvy::ds::UpdateWorkspaceRequest& request,
                                        MutateWorkspaceCallback callback) {
  if (service_ == nullptr || request.id().empty()) {
    MutateWorkspaceResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response.mutable_extended_status()->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response.mutable_extended_status()->set_message("An update needs a workspace id.");
    callback(response);
    return;
  }
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("UpdateWorkspace"), 37, {});
  Json::Value body(Json::objectValue);
  if (request.has_id()) body["id"] = request.id();
  if (request.has_title()) body["title"] = request.title();
  if (request.has_state()) body["state"] = StateText(request.state());
  auto method =
      service_->workspaces().NewUpdateMethod(credential_.get(), request.id(), JsonCppData(body));
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(write_bucket_.get(), std::move(method),
                         [self, span, callback = std::move(callback)](HttpRequest* finished) {
                           self->OnMutateWorkspaceComplete(span, finished, callback);
                         });
}

// The common end of create and update. The caller's callback runs on every path, after the
// response is complete.
void TorvyV2CloudStore::OnMutateWorkspaceComplete(std::shared_ptr<TraceSpan> span,
                                                  HttpRequest* finished,
                                                  const MutateWorkspaceCallback& callback) {
  MutateWorkspaceResponse response;
  const ExtendedStatus outcome = ClassifyRequest(finished, write_bucket_.get());
  response.set_status(outcome.status());
  if (outcome.status() == Status::SUCCESS) {
    TraceSpan::End(span);
    Json::Value workspace;
    if (ParseObject(finished, &workspace).ok()) {
      ConvertWorkspaceToProto(workspace, response.mutable_workspace());
    } else {
      // The service reported success but its answer could not be read. The change may well have
      // been made, so this error is no proof that nothing happened.
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    }
  } else {
    TraceSpan::SetFailed(span, true);
  }
  callback(response);
}

// Needs only the status of the answer: unlike create and update, it reads no workspace from the
// body and returns none.
void TorvyV2CloudStore::DeleteWorkspace(const torvy::ds::DeleteWorkspaceRequest& request,
                                        MutateWorkspaceCallback callback) {
  if (service_ == nullptr || request.id().empty()) {
    MutateWorkspaceResponse response;
    response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response.mutable_extended_status()->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response.mutable_extended_status()->set_message("A deletion needs a workspace id.");
    callback(response);
    return;
  }
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("DeleteWorkspace"), 39, {});
  auto method = service_->workspaces().NewDeleteMethod(credential_.get(), request.id());
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      write_bucket_.get(), std::move(method),
      [self, span, callback = std::move(callback)](HttpRequest* finished) mutable {
        // OnDeleteWorkspaceComplete
        MutateWorkspaceResponse response;
        const ExtendedStatus outcome = ClassifyRequest(finished, self->write_bucket_.get());
        response.set_status(outcome.status());
        if (outcome.status() != Status::SUCCESS) TraceSpan::SetFailed(span, true);
        TraceSpan::End(span);
        callback(response);
      });
}

}  // namespace cloud
}  // namespace vasko
