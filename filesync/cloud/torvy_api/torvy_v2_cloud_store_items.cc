// The REST store's item reads: Query (paged, or one id), QueryByIds (one files.get per
// id, TeamTorvy roots read again as TeamTorvys) and the TeamTorvy listing.
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include <json/value.h>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/common/cloud_item_query_request.h"
#include "filesync/base/client/base/executor_task.h"
#include "filesync/cloud/torvy_api/cloud_query_page.h"
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/file_conversion.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {

using torvy::ds::ExtendedStatus;
using torvy::ds::ItemQueryResponse;

namespace {

constexpr char kLocalIdPrefix[] = "local-";

// A page that holds one finished response: the answer of an id-only query, or of a
// query the store refuses. Every further page answers "Query is finished".
class SingleResponsePage : public InternalQueryPage,
                           public std::enable_shared_from_this<SingleResponsePage> {
 public:
  explicit SingleResponsePage(std::unique_ptr<ItemQueryResponse> response)
      : response_(std::move(response)) {}

  void GetNextInternalQueryPage(PageCallback callback) override {
    if (response_ == nullptr) response_ = std::make_unique<ItemQueryResponse>();
    response_->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response_->set_status_message("Query is finished");
    callback(shared_from_this());
  }
  std::unique_ptr<ItemQueryResponse> ReleaseResponsePtr() override { return std::move(response_); }
  const ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return request_; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(CachingInfo{true, true}); }
  void SetPageSize(int32_t /*page_size*/) override {}

 private:
  const torvy::ds::ItemQueryRequest request_;
  std::unique_ptr<ItemQueryResponse> response_;
};

std::shared_ptr<InternalQueryPage> MakeSingleResponsePage(std::unique_ptr<ItemQueryResponse> r) {
  r->set_has_more(false);
  return std::make_shared<SingleResponsePage>(std::move(r));
}

bool HasConstraintBesidesId(const torvy::ds::ItemQueryRequest& request) {
  return request.title_specs_size() > 0 || request.mime_type_specs_size() > 0 ||
         request.modified_date_specs_size() > 0 ||
         request.last_viewed_by_me_date_specs_size() > 0 || request.parent_specs_size() > 0 ||
         request.owner_specs_size() > 0 || request.writer_specs_size() > 0 ||
         request.reader_specs_size() > 0 || request.has_trashed() || request.has_starred() ||
         request.has_hidden() || request.has_shared_with_me();
}

bool IsTeamTorvyRoot(const Json::Value& file) {
  const Json::Value* team = json_read::Member(file, "teamTorvyId");
  const Json::Value* id = json_read::Member(file, "id");
  return team != nullptr && team->isString() && id != nullptr && id->isString() &&
         team->asString() == id->asString();
}

}  // namespace

// ---- Query --------------------------------------------------------------------------

void TorvyV2CloudStore::Query(int32_t page_size, const CloudItemQueryRequest& cloud_request,
                              QueryCallback callback) {
  const torvy::ds::ItemQueryRequest& request = cloud_request.request();
  if (request.has_item_id() && !HasConstraintBesidesId(request) &&
      !cloud_request.restrict_to_root()) {
    torvy::ds::FindByIdsRequest by_id;
    by_id.add_id(request.item_id());
    *by_id.mutable_request_descriptor() = request.request_descriptor();
    QueryByIds(by_id, [callback = std::move(callback)](std::unique_ptr<ItemQueryResponse> r) {
      callback(MakeSingleResponsePage(std::move(r)));
    });
    return;
  }
  if (request.has_item_id()) {
    auto response = std::make_unique<ItemQueryResponse>();
    response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response->set_status_message("Unsupported query: id on top of other constraints.");
    callback(MakeSingleResponsePage(std::move(response)));
    return;
  }
  if (service_ == nullptr) {
    auto response = std::make_unique<ItemQueryResponse>();
    response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response->set_status_message("The cloud store is not initialized.");
    callback(MakeSingleResponsePage(std::move(response)));
    return;
  }
  CloudItemQueryRequest copy(cloud_request);
  // The page asks for the smaller of the caller's size and the initialized maximum.
  int64_t largest = initialize_options_.max_cloud_query_page_size();
  if (largest < 1 || largest > std::numeric_limits<int32_t>::max()) {
    largest = options::InitializeOptions().max_cloud_query_page_size();
  }
  std::shared_ptr<CloudQueryPage> page = CloudQueryPage::Create(
      static_cast<int32_t>(largest), page_size, read_bucket_.get(), &copy, requested_item_fields_, service_,
      credential_, shutdown_flag_, tracer_, metrics_, initialize_options_);
  page->StartQuery(std::move(callback));
}

// ---- QueryByIds ---------------------------------------------------------------------

// What the parts of one QueryByIds call share. Parts may complete on several threads, so
// the response and the count are kept under a lock; the last part delivers.
struct TorvyV2CloudStore::IdLookup {
  std::mutex mutex;
  std::unique_ptr<ItemQueryResponse> response = std::make_unique<ItemQueryResponse>();
  OwnedQueryCallback callback;
  size_t outstanding = 0;
  bool single_id = false;
  bool any_found = false;
  // The first failure among several ids (they are not hidden: see Finish).
  bool has_failure = false;
  Status first_failure = Status::SUCCESS;
  std::string first_failure_text;
  torvy::ds::FindByIdsRequest request;
  // The parts report to one guard, so the read limiter is adjusted once per batch (when
  // the last part is done), not once per id.
  std::unique_ptr<RateLimitedRequest> guard;

  // Records a failed or unparsable part.
  void Fail(Status status, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (single_id) {
      response->set_status(status);
      response->set_status_message(text);
    } else if (!has_failure) {
      has_failure = true;
      first_failure = status;
      first_failure_text = text;
    }
  }
  void Found(torvy::ds::Item item) {
    std::lock_guard<std::mutex> lock(mutex);
    any_found = true;
    response->set_status(Status::SUCCESS);
    *response->add_item() = std::move(item);
  }
  // Counts one id as done; the last one hands the response over.
  void PartDone() {
    std::unique_ptr<ItemQueryResponse> finished;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (--outstanding != 0) return;
      finished = std::move(response);
      if (!single_id && has_failure) {
        // Several ids: an unknown id is simply left out (not a failure), but other
        // failures are reported, as the first one or as partial results, so that a failed
        // read is never taken for "these items do not exist".
        finished->set_status(any_found ? Status::PARTIAL_RESULTS : first_failure);
        finished->set_status_message(first_failure_text);
      }
    }
    callback(std::move(finished));
  }
};

std::unique_ptr<torvy_rest::FilesGetMethod> TorvyV2CloudStore::MakeGetMethod(
    const std::string& item_id, const torvy::ds::DataserviceRequestDescriptor* descriptor) {
  if (item_id.empty()) {
    TORVY_STORE_ASSERT_FAILED(metrics_, "MakeGetMethod", kTorvyStoreSourceFile,
                              "!item_id.empty()");
  }
  auto method = service_->files().NewGetMethod(credential_.get(), item_id);
  method->set_fields(requested_item_fields_.empty()
                         ? std::string("*,teamTorvyId")
                         : GenerateSorvikItemFieldNames(requested_item_fields_));
  method->set_reportPermissionErrors(true);
  method->set_supportsTeamTorvys(true);
  if (initialize_options_.has_include_permissions_for_view()) {
    method->set_includePermissionsForView(initialize_options_.include_permissions_for_view());
  }
  if (descriptor != nullptr) ApplyDescriptor(*descriptor, method.get());
  return method;
}

void TorvyV2CloudStore::QueryByIds(const torvy::ds::FindByIdsRequest& input_request,
                                   OwnedQueryCallback callback) {
  if (input_request.id_size() == 0) {
    TORVY_STORE_ASSERT_FAILED(metrics_, "QueryByIds", kTorvyStoreSourceFile,
                              "input_request.id_size()");
  }
  auto lookup = std::make_shared<IdLookup>();
  lookup->response->set_status(Status::SUCCESS);
  lookup->request = input_request;
  lookup->request.clear_id();
  for (const std::string& id : input_request.id()) {
    if (id.compare(0, sizeof(kLocalIdPrefix) - 1, kLocalIdPrefix) != 0) {
      lookup->request.add_id(id);
    }
  }
  if (lookup->request.id_size() == 0) {
    callback(std::move(lookup->response));
    return;
  }
  if (service_ == nullptr) {
    lookup->response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    lookup->response->set_status_message("The cloud store is not initialized.");
    callback(std::move(lookup->response));
    return;
  }
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("QueryByIds"), 2,
                {{"id_count", std::to_string(lookup->request.id_size())},
                 {"id_0", lookup->request.id(0)}});
  lookup->callback = std::move(callback);
  lookup->guard = RateLimitedRequest::Create(read_bucket_.get());
  lookup->outstanding = static_cast<size_t>(lookup->request.id_size());
  lookup->single_id = lookup->request.id_size() == 1;

  const torvy::ds::DataserviceRequestDescriptor* descriptor =
      lookup->request.has_request_descriptor() ? &lookup->request.request_descriptor() : nullptr;
  std::vector<Part> parts;
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  for (const std::string& id : lookup->request.id()) {
    parts.emplace_back(MakeGetMethod(id, descriptor), [self, lookup](HttpRequest* request) {
      self->HandleFileResponse(lookup, request);
    });
  }
  // The span ends with the batch, failed when the batch itself could not be exchanged.
  SendPartsWithToken(read_bucket_.get(), std::move(parts),
                     [span](HttpRequest* batch) mutable {
                       if (batch == nullptr || !batch->response()->transport_status().ok()) {
                         TraceSpan::SetFailed(span, true);
                       }
                       TraceSpan::End(span);
                     });
}

void TorvyV2CloudStore::HandleFileResponse(const std::shared_ptr<IdLookup>& lookup,
                                           HttpRequest* request) {
  ExtendedStatus outcome = ClassifyRequest(request, lookup->guard.get());
  const Status status = outcome.status();
  if (status != Status::SUCCESS && status != Status::PARTIAL_RESULTS) {
    // An id the service does not know is left out of a multi-id answer.
    const bool unknown = request != nullptr && request->response()->http_code() == 404;
    if (lookup->single_id || !unknown) lookup->Fail(status, outcome.message());
    lookup->PartDone();
    return;
  }
  Json::Value file;
  util::Status parsed = ParseResponseJson(request->response(), &file);
  if (parsed.ok() && !file.isObject()) parsed = util::InvalidArgumentError("not an object");
  if (!parsed.ok()) {
    if (parsed.error_code() == util::error::NOT_FOUND) {
      // The client's not-found code: an empty success.
    } else {
      lookup->Fail(Status::TORVY_CLOUD_STORE_ERROR, StatusFromHttpRequest(*request));
    }
    lookup->PartDone();
    return;
  }
  if (!IsTeamTorvyRoot(file)) {
    const Json::Value* title = json_read::Member(file, "title");
    if (title == nullptr) {
      TORVY_STORE_ASSERT_FAILED(metrics_, "HandleFileResponse", kTorvyStoreSourceFile,
                                "file.has_title()");
    }
    if (title == nullptr || json_read::Text(*title).empty()) {
      TORVY_STORE_ASSERT_FAILED(metrics_, "HandleFileResponse", kTorvyStoreSourceFile,
                                "!file.get_title().empty()");
    }
    torvy::ds::Item item;
    ConvertFileToItem(file, &item);
    lookup->Found(std::move(item));
    lookup->PartDone();
    return;
  }
  // A TeamTorvy root: read it again as a TeamTorvy; that read counts the id as done.
  const torvy::ds::DataserviceRequestDescriptor* descriptor =
      lookup->request.has_request_descriptor() ? &lookup->request.request_descriptor() : nullptr;
  // Started from a fresh task, after the parts still being answered: TeamTorvy items
  // come after the file items.
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  const std::string id = json_read::Text(*json_read::Member(file, "id"));
  Task read = [self, lookup, id, descriptor] {
    self->GetTeamTorvy(id, descriptor,
                       [lookup](const ExtendedStatus& team_outcome, torvy::ds::Item item) {
                         if (team_outcome.status() == Status::SUCCESS ||
                             team_outcome.status() == Status::PARTIAL_RESULTS) {
                           lookup->Found(std::move(item));
                         } else {
                           lookup->Fail(team_outcome.status(), team_outcome.message());
                         }
                         lookup->PartDone();
                       });
  };
  if (task_executor_ != nullptr) {
    PostToExecutor(task_executor_.get(), VASKO_TRACE_SITE("GetTeamTorvy"), std::move(read));
  } else {
    read();
  }
}

// ---- TeamTorvys ---------------------------------------------------------------------

void TorvyV2CloudStore::GetTeamTorvy(
    const std::string& id, const torvy::ds::DataserviceRequestDescriptor* descriptor,
    std::function<void(const ExtendedStatus&, torvy::ds::Item)> done) {
  auto method = service_->teamtorvys().NewGetMethod(credential_.get(), id);
  method->set_fields(kTeamTorvyFieldMask);
  if (descriptor != nullptr) ApplyDescriptor(*descriptor, method.get());
  std::shared_ptr<TraceSpan> span =
      MakeTracedRequestCallback(VASKO_TRACE_SITE("GetTeamTorvy"), 21, {});
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  ExecuteMethodWithToken(
      read_bucket_.get(), std::move(method),
      [self, span, done = std::move(done)](HttpRequest* request) mutable {
        // OnGetTeamTorvyComplete
        torvy::ds::Item item;
        ExtendedStatus outcome = ClassifyRequest(request, self->read_bucket_.get());
        if (outcome.status() == Status::SUCCESS) {
          Json::Value team;
          util::Status parsed = ParseResponseJson(request->response(), &team);
          if (parsed.ok() && !team.isObject()) parsed = util::InvalidArgumentError("not an object");
          if (parsed.error_code() == util::error::NOT_FOUND) {
            outcome.set_status(Status::SUCCESS);
          } else if (!parsed.ok()) {
            outcome.set_status(Status::TORVY_CLOUD_STORE_ERROR);
            outcome.set_message("Couldn't parse team torvy response.");
          } else {
            ConvertTeamTorvyToItem(team, self->metrics_, &item);
          }
        } else {
          TraceSpan::SetFailed(span, true);
        }
        done(outcome, std::move(item));
      });
}

struct TorvyV2CloudStore::TeamListing {
  // The page method, reused for every page; deleted by its last execution.
  torvy_rest::TeamTorvysListMethod* method = nullptr;
  std::unique_ptr<ItemQueryResponse> response = std::make_unique<ItemQueryResponse>();
  OwnedQueryCallback callback;
  std::shared_ptr<TraceSpan> span;
  // Page tokens seen so far: a repeated one would page for ever.
  std::set<std::string> tokens;
};

namespace {
// A listing that pages past this many pages is refused (100 TeamTorvys a page).
constexpr size_t kMaxTeamTorvyPages = 1000;
}  // namespace

void TorvyV2CloudStore::ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                                       OwnedQueryCallback callback) {
  VASKO_LOG_INFO("Getting team torvys.");
  if (service_ == nullptr) {
    auto response = std::make_unique<ItemQueryResponse>();
    response->set_status(Status::TORVY_CLOUD_STORE_ERROR);
    response->set_status_message("The cloud store is not initialized.");
    callback(std::move(response));
    return;
  }
  auto method = service_->teamtorvys().NewListMethod(credential_.get());
  method->set_maxResults(100);
  method->set_fields(std::string("nextPageToken,items(") + kTeamTorvyFieldMask + ")");
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  auto listing = std::make_shared<TeamListing>();
  listing->method = method.get();
  listing->callback = std::move(callback);
  listing->span = MakeTracedRequestCallback(VASKO_TRACE_SITE("ListTeamTorvys"), 20, {});
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
  // The method stays alive across pages: it is handed to the execution only with the
  // last page (see OnListTeamTorvysComplete).
  auto holder = std::make_shared<std::unique_ptr<torvy_rest::TeamTorvysListMethod>>(
      std::move(method));
  cloud::ExecuteMethodWithToken<TorvyV2CloudStore>(
      weak_from_this(), read_bucket_.get(), shutdown_flag_, "Shutdown called, cloud operation.",
      [holder, listing](std::shared_ptr<TorvyV2CloudStore> store) {
        if (store->shutdown_flag_->load()) return;
        torvy_rest::TeamTorvysListMethod* raw = holder->release();
        raw->ExecuteAsync([store, listing](HttpRequest* request) {
          store->OnListTeamTorvysComplete(listing, request);
        });
      });
}

void TorvyV2CloudStore::OnListTeamTorvysComplete(const std::shared_ptr<TeamListing>& listing,
                                             HttpRequest* request) {
  if (shutdown_flag_->load()) {
    // Nobody listens any more; the method is released with this execution.
    listing->method->DestroyWhenDone();
    return;
  }
  ItemQueryResponse& response = *listing->response;
  bool next_page = false;
  [&] {
    ExtendedStatus outcome = ClassifyRequest(request, read_bucket_.get());
    response.set_status(outcome.status());
    if (!outcome.message().empty()) response.set_status_message(outcome.message());
    if (outcome.status() != Status::SUCCESS) {
      TraceSpan::SetFailed(listing->span, true);
      return;
    }
    Json::Value page;
    if (!ParseResponseJson(request->response(), &page).ok() || !page.isObject()) {
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
      response.set_status_message("Couldn't parse team torvys response.");
      TraceSpan::SetFailed(listing->span, true);
      return;
    }
    const Json::Value* items = json_read::Member(page, "items");
    size_t page_items = 0;
    if (items != nullptr) {
      for (const Json::Value& element : json_read::Elements(*items)) {
        ConvertTeamTorvyToItem(element, metrics_, response.add_item());
        ++page_items;
      }
    }
    TraceSpan::End(listing->span);
    if (response.item_size() == 0) VASKO_LOG_INFO("User has no team torvys.");
    std::string token;
    if (!NextPageToken(page, page_items, kMaxTeamTorvyPages, &listing->tokens, &token)) {
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
      response.set_status_message("The team torvy listing does not end.");
      return;
    }
    if (token.empty()) return;
    VASKO_LOG_INFO("Getting another page of team torvys. Count = %i", response.item_size());
    listing->method->set_pageToken(token);
    util::Status reset = request->ResetForResend();
    if (!reset.ok()) {
      response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
      response.set_status_message(reset.error_message());
      return;
    }
    next_page = true;
  }();
  if (next_page) {
    listing->span = MakeTracedRequestCallback(VASKO_TRACE_SITE("OnListTeamTorvysComplete"), 20, {});
    std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();
    // Sent from a fresh task, once this page's exchange has unwound.
    Task send = [self, listing] {
      listing->method->ExecuteAsync([self, listing](HttpRequest* next) {
        self->OnListTeamTorvysComplete(listing, next);
      });
    };
    RunFromFreshTask(VASKO_TRACE_SITE("OnListTeamTorvysComplete"), std::move(send));
    return;
  }
  listing->method->DestroyWhenDone();
  OwnedQueryCallback callback = std::move(listing->callback);
  callback(std::move(listing->response));
}

}  // namespace cloud
}  // namespace vasko
