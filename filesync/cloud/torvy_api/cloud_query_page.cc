/*
 * Drives one list method object through a whole paged query. The constructor sets the page size
 * and the fields, StartQuery adds the query parameters once, and each later fetch reuses the same
 * method with only the page token and perhaps the page size changed. A fetch passes through the
 * token bucket to HandleNextPage, which fills the response, retries with a smaller size or records
 * an error. The finished_ flag ties the steps together: it is set when no further page can be
 * asked for, and the has_more value of a delivered response is its opposite. StartQuery therefore
 * has to come before any request for a next page.
 */
#include "filesync/cloud/torvy_api/cloud_query_page.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <json/value.h>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/cloud_query_builder.h"
#include "filesync/base/client/common/item_comparator.h"
#include "filesync/cloud/data/torvy_rest.h"
#include "filesync/cloud/torvy_api/execute_with_token.h"
#include "filesync/cloud/torvy_api/file_conversion.h"
#include "filesync/cloud/torvy_api/resource_conversion.h"
#include "filesync/cloud/torvy_api/torvy_util.h"

namespace vasko {
namespace cloud {

using torvy::ds::ItemQueryResponse;
using torvy::ds::SortSpec;

namespace {

// A member read as text: strings as they are, anything else (null included) empty.
std::string TextMember(const Json::Value& object, const char* key) {
  std::string text;
  GetJsonString(object, key, &text);
  return text;
}

}  // namespace

// Joins the names with commas in the order of the specs, keeping duplicates. A space without a
// name here is skipped before the comma is added, so specs 1, 0, 2 give "torvy,appDataFolder" with
// no empty entry between them.
std::string GenerateSpacesStringFromEnum(const torvy::ds::ItemQueryRequest& request) {
  std::string spaces;
  for (const torvy::ds::SpaceSpec& spec : request.space_specs()) {
    const char* name = nullptr;
    switch (static_cast<int>(spec.space())) {
      case 0:
        VASKO_LOG_ERROR("Queries should not be done on SpaceSpec::UNKNOWN");
        break;
      case 1: name = "torvy"; break;
      case 2: name = "appDataFolder"; break;
      case 3: name = "glimra"; break;
      case 4: name = "androidBackup"; break;
      default: break;
    }
    if (name == nullptr) continue;
    if (!spaces.empty()) spaces += ",";
    spaces += name;
  }
  return spaces;
}

// Builds the text from an optional folder key, the main key and an optional direction. Folders
// first, order 4 and DESCENDING give "folder,title desc".
std::string GenerateOrderBy(const SortSpec& sort_spec) {
  const int order = static_cast<int>(sort_spec.sort_order());
  // This return comes before the folder key is added, so a relevance query sends no order at all,
  // even when folders first is set. Deliver makes the matching exception and leaves such a page in
  // the order the service gave.
  if (order == SortSpec::RELEVANCE) return std::string();
  std::string text = sort_spec.folders_first() ? "folder," : "";
  switch (order) {
    case 1: text += "modifiedDate"; break;
    case 2: text += "modifiedByMeDate"; break;
    case 3: text += "quotaBytesUsed"; break;
    case 4: text += "title"; break;
    case 6: text += "lastViewedByMeDate"; break;
    case 7: text += "sharedWithMeDate"; break;
    case 9: text += "starred"; break;
    case 10: text += "createdDate"; break;
    case 11: text += "recency"; break;
    case 12: text += "trashedDate"; break;
    case 13: text += "lastViewedByMeDate,createdDate"; break;
    default: break;
  }
  if (sort_spec.direction() == SortSpec::DESCENDING) text += " desc";
  return text;
}

// The constructor is private, so the page is made here with a plain new rather than
// std::make_shared. Shared ownership is a precondition of the fetch and delivery steps, which call
// weak_from_this and shared_from_this.
std::shared_ptr<CloudQueryPage> CloudQueryPage::Create(
    int32_t max_page_size, int32_t requested_page_size, TokenBucket* bucket,
    CloudItemQueryRequest* request, const ItemFieldSet& requested_fields,
    std::shared_ptr<torvy_rest::TorvyService> service, std::shared_ptr<AuthCredential> credential,
    std::shared_ptr<const std::atomic<bool>> stop_flag, Tracer* tracer, MetricsDelegate* metrics,
    const options::InitializeOptions& options) {
  return std::shared_ptr<CloudQueryPage>(new CloudQueryPage(
      max_page_size, requested_page_size, bucket, request, requested_fields, std::move(service),
      std::move(credential), std::move(stop_flag), tracer, metrics, options));
}

CloudQueryPage::CloudQueryPage(int32_t max_page_size, int32_t requested_page_size,
                               TokenBucket* bucket, CloudItemQueryRequest* request,
                               const ItemFieldSet& requested_fields,
                               std::shared_ptr<torvy_rest::TorvyService> service,
                               std::shared_ptr<AuthCredential> credential,
                               std::shared_ptr<const std::atomic<bool>> stop_flag, Tracer* tracer,
                               MetricsDelegate* metrics, const options::InitializeOptions& options)
    : max_page_size_(max_page_size),
      page_size_(std::min(max_page_size, requested_page_size)),
      token_bucket_(bucket),
      service_(std::move(service)),
      credential_(std::move(credential)),
      response_(std::make_unique<ItemQueryResponse>()),
      stop_flag_(std::move(stop_flag)),
      tracer_(tracer),
      metrics_delegate_(metrics),
      options_(options) {
  // After the swap the caller's request no longer holds the query. Everything below, and every
  // later page, reads it from request_, so the swap has to come first.
  request_.Swap(request);
  metrics_delegate_->OnCall("CloudQueryPage", VASKO_TRACE_SITE("CloudQueryPage"));
  // The method gets only a raw credential pointer, while credential_ keeps a shared reference for
  // as long as the page lives.
  method_ = service_->files().NewListMethod(credential_.get());
  method_->set_maxResults(page_size_);
  const torvy::ds::ItemQueryRequest& query = request_.request();
  // With no requested fields the fields parameter stays unset. Otherwise the fields the query
  // itself needs are merged with the requested ones, and nextPageToken is always named: FillPage
  // takes a missing token as the end of the query, so leaving it out would stop after the first
  // page.
  if (!requested_fields.empty()) {
    ItemFieldSet fields = GetQueryFieldSet(query, true);
    fields.insert(requested_fields.begin(), requested_fields.end());
    method_->set_fields("nextPageToken,items(" + GenerateSorvikFieldName(fields, false) + ")," +
                        GenerateSorvikFieldName(fields, true));
  }
  if (query.has_request_descriptor()) {
    const torvy::ds::DataserviceRequestDescriptor& descriptor = query.request_descriptor();
    if (descriptor.has_reason()) method_->set_reason(std::to_string(descriptor.reason()));
    if (descriptor.has_sync_type()) method_->set_syncType(descriptor.sync_type());
    if (descriptor.has_open_torvy()) method_->set_openTorvy(descriptor.open_torvy());
    if (descriptor.has_error_recovery()) method_->set_errorRecovery(descriptor.error_recovery());
  }
}

CloudQueryPage::~CloudQueryPage() {
  // A page in flight is held by its completion, so here the request is either unsent
  // (deleted now) or done, perhaps still unwinding its exchange (deleted after it).
  if (method_ == nullptr) return;
  if (method_->http_request() != nullptr &&
      method_->http_request()->state_code() == HttpRequestState::UNSENT) {
    method_.reset();
    return;
  }
  method_.release()->DestroyWhenDone();
}

void CloudQueryPage::StartQuery(PageCallback callback) {
  const torvy::ds::ItemQueryRequest& query = request_.request();
  const std::string text = CloudQueryBuilder(&request_).Build();
  if (text.empty() && query.team_torvy_ids().empty()) {
    VASKO_LOG_INFO("Executing cloud query for entire subscribed corpus.");
  } else if (text.empty()) {
    VASKO_LOG_INFO("Executing cloud query for team torvy.");
  } else {
    VASKO_LOG_INFO("Executing cloud query [%s].", text.c_str());
  }
  if (!text.empty()) method_->set_q(text);
  method_->set_includeTeamTorvyItems(true);
  method_->set_supportsTeamTorvys(true);
  // The option overrides the request: when field_66 is set, the parameter is not sent even if the
  // query asks for unsubscribed items.
  if (!options_.field_66() && query.include_unsubscribed()) method_->set_includeUnsubscribed(true);
  if (options_.has_include_permissions_for_view()) {
    method_->set_includePermissionsForView(options_.include_permissions_for_view());
  }
  method_->set_allProperties(options_.field_77());
  // Only the first id is looked at. "ALL" widens the search to the default corpus plus every
  // TeamTorvy and sends no id; another value is sent as the id, with the search limited to that
  // one TeamTorvy.
  if (!query.team_torvy_ids().empty()) {
    const std::string& scope = query.team_torvy_ids(0);
    if (scope == "ALL") {
      method_->set_corpora("default,allTeamTorvys");
    } else {
      method_->set_teamTorvyId(scope);
      method_->set_corpora("teamTorvy");
    }
  }
  const std::string spaces = GenerateSpacesStringFromEnum(query);
  if (!spaces.empty()) method_->set_spaces(spaces);
  if (query.has_sort_spec()) {
    const std::string order_by = GenerateOrderBy(query.sort_spec());
    if (!order_by.empty()) method_->set_orderBy(order_by);
  }
  if (query.search_domain()) method_->set_corpus("DOMAIN");
  GetNextInternalQueryPage(std::move(callback));
}

void CloudQueryPage::GetNextInternalQueryPage(PageCallback callback) {
  // ReleaseResponsePtr may have moved the last response out and left a null pointer, and the steps
  // that follow write through response_ unchecked. A new object also keeps the items of the page
  // before out of this one.
  response_ = std::make_unique<ItemQueryResponse>();
  FetchPage(std::move(callback));
}

// Sends the method in its present state, so the page token and size must be set by now. The two
// early failures call the callback before this method returns; a caller must be ready for that.
void CloudQueryPage::FetchPage(PageCallback callback) {
  if (finished_) {
    FailBeforeSending(util::Status(util::error::UNAVAILABLE, "Query is finished"), callback);
    return;
  }
  // The same HTTP request object carries each page and each retry, so it has to be made ready
  // again before it is sent.
  util::Status reset = method_->http_request()->ResetForResend();
  if (!reset.ok()) {
    FailBeforeSending(reset, callback);
    return;
  }
  std::shared_ptr<TraceSpan> span;
  if (tracer_ != nullptr && tracer_->enabled()) {
    span = tracer_->StartFieldEventSpan(
        VASKO_TRACE_SITE("MakeFieldEvent"), static_cast<FieldEvent>(9),
        {{"query", method_->get_q() + " order by " + method_->get_orderBy()}});
  }
  ExecuteMethodWithToken(std::move(span), std::move(callback));
}

void CloudQueryPage::ExecuteMethodWithToken(std::shared_ptr<TraceSpan> span,
                                            PageCallback callback) {
  cloud::ExecuteMethodWithToken<CloudQueryPage>(
      weak_from_this(), token_bucket_, stop_flag_, "Shutdown called, skipping cloud query.",
      [span = std::move(span), callback = std::move(callback)](
          std::shared_ptr<CloudQueryPage> self) {
        // The completion below takes self by move, and the order in which the call's arguments are
        // evaluated is not fixed. The raw pointer is read first so that stop_flag_ and method_ can
        // be reached whether or not self is already empty; the reference in the completion then
        // keeps the page alive.
        CloudQueryPage* page = self.get();
        page->method_->ExecuteAsync(GuardedCompletion(
            page->stop_flag_, [self = std::move(self), span, callback](HttpRequest* request) {
              self->HandleNextPage(request, span, callback);
            }));
      });
}

// Ends the query for good: with finished_ set, each later fetch comes back here. The caller gets
// CLOUD_QUERY_PAGE_ERROR whatever code the given status has, since only its message is passed on.
void CloudQueryPage::FailBeforeSending(const util::Status& status, const PageCallback& callback) {
  finished_ = true;
  response_->set_status(torvy::ds::CLOUD_QUERY_PAGE_ERROR);
  response_->set_status_message(status.error_message());
  response_->set_has_more(false);
  callback(shared_from_this());
}

// Sorts an answer into three outcomes: a filled page, an internal retry the consumer does not see,
// or a delivered error. An error counts as final unless it is listed as retryable below.
void CloudQueryPage::HandleNextPage(HttpRequest* request, std::shared_ptr<TraceSpan> span,
                                    PageCallback callback) {
  torvy::ds::ExtendedStatus status;
  std::unique_ptr<torvy_rest::FileList> page;
  if (request == nullptr) {
    status.set_status(torvy::ds::CLOUD_QUERY_PAGE_ERROR);
    status.set_message("shutdown");
  } else {
    LogResponseBody(request->response(), request->url());
    status = GetErrorComponents(request->response(), token_bucket_);
  }
  TraceSpan::SetFailed(span, status.status() != torvy::ds::SUCCESS);
  TraceSpan::End(span);
  if (status.status() == torvy::ds::SUCCESS) {
    page = torvy_rest::FileList::New();
    // A body that does not parse, or whose top level is not a JSON object, turns the success into
    // an error. That is why the status is tested again below before the page is filled.
    if (!ClientServiceRequest::ParseResponse(request->response(), page.get()).ok() ||
        !page->Storage().isObject()) {
      status.set_status(torvy::ds::CLOUD_QUERY_PAGE_ERROR);
      status.set_message("Could not parse response");
    }
  }
  if (status.status() == torvy::ds::SUCCESS) {
    FillPage(page->Storage());
    Deliver(callback);
    return;
  }
  const torvy::ds::Status code = status.status();
  // Sizes are halved down to the floor of 1000: a page size of 3000 is retried with 1500, then
  // with 1000, since half of 1500 is below the floor. If the answer is still too large at 1000,
  // the query ends with that error.
  const bool too_large = code == torvy::ds::RESPONSE_TOO_LARGE_ERROR &&
                         page_size_ > kSmallestRetriedPageSize;
  const bool retryable = code == torvy::ds::UNAVAILABLE_WHILE_OFFLINE ||
                         code == torvy::ds::TEMPORARILY_UNAVAILABLE || too_large;
  // After an offline or temporary error finished_ stays false and the page token is untouched. The
  // error is delivered with has_more true, and the consumer's next request asks for the same page
  // again.
  if (!retryable) finished_ = true;
  if (too_large) SetPageSize(std::max(page_size_ / 2, kSmallestRetriedPageSize));
  response_->set_status(code);
  response_->set_status_message(status.message());
  VASKO_LOG_ERROR("%s error running query [%s]: \"%s\"", retryable ? "Retryable" : "Non-retryable",
                  "<DebugString unimplemented>", status.message().c_str());
  // With finished_ still false, this code can only mean that the size was just reduced. The
  // callback moves on to the new fetch, so the consumer gets one answer for its request, and the
  // smaller size stays in force for later pages.
  if (code == torvy::ds::RESPONSE_TOO_LARGE_ERROR && !finished_) {
    FetchPage(std::move(callback));  // the same page token, asked for with the smaller size
    return;
  }
  Deliver(callback);
}

// Entries can be dropped on the way, so a page may hold fewer items than were asked for, or none,
// while more pages follow. Has_more, not the item count, tells the consumer whether to go on.
void CloudQueryPage::FillPage(const Json::Value& page) {
  response_->set_status(torvy::ds::SUCCESS);
  const Json::Value* items = FindJsonMember(page, "items");
  if (items != nullptr && items->isArray()) {
    for (const Json::Value& element : *items) {
      if (element.isObject() && element.isMember("teamTorvyId") &&
          TextMember(element, "teamTorvyId") == TextMember(element, "id")) {
        continue;  // a TeamTorvy's own root
      }
      const Json::Value* title = element.isObject() ? FindJsonMember(element, "title") : nullptr;
      if (title != nullptr && title->isString() && !title->asString().empty()) {
        ConvertFileToItem(element, response_->add_item());
      } else {
        // An entry without a non-empty string title is converted into a throwaway item and logged;
        // it does not reach the response.
        torvy::ds::Item scratch;
        ConvertFileToItem(element, &scratch);
        VASKO_LOG_ERROR("Missing title for item %s", "<DebugString unimplemented>");
      }
    }
  }
  bool incomplete = false;
  if (GetJsonBool(page, "incompleteSearch", &incomplete)) response_->set_incomplete_search(incomplete);
  const Json::Value* spell = FindJsonMember(page, "spellResponse");
  if (spell != nullptr) {
    ConvertSpellResponse(*spell, response_->mutable_query_suggestions()->mutable_spell_response());
  }
  const Json::Value* suggested = FindJsonMember(page, "suggestedNlpQueries");
  if (suggested != nullptr && suggested->isArray()) {
    auto* queries = response_->mutable_query_suggestions()->mutable_nlp_response();
    for (const Json::Value& query : *suggested) {
      if (query.isString()) queries->add_query(query.asString());
    }
  }
  VASKO_LOG_INFO("Got %d items", response_->item_size());
  // A token that is missing, null or not a string reads as empty, which marks the last page. This
  // has to be settled before Deliver, which derives has_more from finished_.
  const std::string token = TextMember(page, "nextPageToken");
  method_->set_pageToken(token);
  if (token.empty()) finished_ = true;
}

// Sorts the items of this one page only; the order across pages is the service's. Errors from
// HandleNextPage leave through here as well.
void CloudQueryPage::Deliver(const PageCallback& callback) {
  const torvy::ds::ItemQueryRequest& query = request_.request();
  if (query.has_sort_spec() && query.sort_spec().sort_order() != SortSpec::RELEVANCE) {
    // The query is const and the comparator takes a pointer, so it works on a local copy that must
    // live until the sort is done. Breaking ties by id gives items with equal keys a fixed order,
    // which std::sort alone does not promise.
    SortSpec sort_spec = query.sort_spec();
    ItemComparator comparator(&sort_spec, /*tie_break_by_id=*/true);
    auto* items = response_->mutable_item();
    std::sort(items->begin(), items->end(), ItemLessThan(&comparator));
  }
  response_->set_has_more(!finished_);
  // The callback comes last because the consumer may release the response or start the next fetch
  // from inside it. Code added after this call could find response_ null or replaced.
  callback(shared_from_this());
}

// Hands the response over and leaves response_ null, so QueryResponse returns null until the next
// page is requested.
std::unique_ptr<ItemQueryResponse> CloudQueryPage::ReleaseResponsePtr() {
  return std::move(response_);
}

// Answers at once on the calling thread; the same two flags are set whatever the query is.
void CloudQueryPage::GetCachingInfo(CachingInfoCallback callback) {
  CachingInfo info;
  info.persist_query = true;
  info.persist_items = true;
  callback(info);
}

// Caps the size at the maximum given at creation: with a maximum of 500, asking for 800 gives 500.
// The method is updated too, so the new size counts from the next request sent.
void CloudQueryPage::SetPageSize(int32_t page_size) {
  page_size_ = std::min(max_page_size_, page_size);
  method_->set_maxResults(page_size_);
}

}  // namespace cloud
}  // namespace vasko
