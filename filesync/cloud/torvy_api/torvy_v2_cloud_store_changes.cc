// The REST store's change list: ListChanges runs ListChangesSync in an execution context
// of the store's pool. Each pass sends one changes.list request per pending corpus,
// converts the answered pages, and decides which corpora go on (more pages, or a retry
// after a transient failure and a back-off wait).
#include <algorithm>
#include <set>
#include <utility>

#include <json/value.h>

#include "filesync/base/client/base/await_on_execution_context.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/runners.h"
#include "filesync/base/client/base/trace_site.h"
#include "filesync/base/client/base/wait_in_task_context.h"
#include "filesync/cloud/torvy_api/cloud_store_conversion.h"
#include "filesync/cloud/torvy_api/store_assertion.h"
#include "filesync/cloud/torvy_api/torvy_store_internal.h"
#include "filesync/cloud/torvy_api/torvy_util.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {

using torvy::ds::ListChangesRequest;
using torvy::ds::ListChangesResponse;

namespace {

// Consecutive passes with a retry after which the call ends.
constexpr int kMaxRetryPasses = 10;
// Pages one corpus may deliver in one call.
constexpr size_t kMaxChangeListPages = 10000;

bool IsRetriedStatus(Status status) {
  return status == Status::DOWNLOAD_PAUSED || status == Status::UNAVAILABLE_WHILE_OFFLINE ||
         status == Status::TEMPORARILY_UNAVAILABLE;
}

// What one corpus's answers write. Shared with its part completions, so a completion
// arriving after the call has ended (an interrupted wait) writes nothing that is gone.
struct CorpusSlot {
  explicit CorpusSlot(const ListChangesRequest& corpus_request) : request(corpus_request) {
    response.set_status(Status::UNKNOWN_STATUS);
  }
  const ListChangesRequest request;
  ListChangesResponse response;
  std::string next_page_token;
  std::set<std::string> seen_tokens;
};

}  // namespace

// One pass: its outstanding parts and the completion that ends its wait.
struct TorvyV2CloudStore::ChangePass {
  size_t outstanding = 0;
  std::function<void(Status)> all_answered;

  void PartAnswered() {
    if (outstanding == 0 || --outstanding != 0 || !all_answered) return;
    std::function<void(Status)> done = std::move(all_answered);
    all_answered = nullptr;
    done(Status::SUCCESS);
  }
};

std::unique_ptr<torvy_rest::ChangesListMethod> TorvyV2CloudStore::MakeChangesMethod(
    const ListChangesRequest& request, const std::string& page_token) const {
  auto method = service_->changes().NewListMethod(credential_.get());
  method->set_supportsTeamTorvys(true);
  method->set_includeTeamTorvyItems(true);
  method->set_includeDeleted(request.include_deleted());
  method->set_includeSubscribed(request.include_subscribed());
  method->set_spaces(glimra_space_ ? "TORVY,GLIMRA" : "TORVY");
  method->set_startChangeId(request.start_change_id());
  if (!request.team_torvy_id().empty()) {
    method->set_teamTorvyId(request.team_torvy_id());
  } else {
    method->set_filters("TORVY_DATASERVICE");
  }
  if (request.max_results() < 2) {
    method->set_fields("kind,largestChangeId");
  } else if (!requested_item_fields_.empty()) {
    method->set_fields("kind,largestChangeId,nextPageToken,items(kind,id,fileId,teamTorvyId,"
                       "deleted,file(" +
                       GenerateSorvikItemFieldNames(requested_item_fields_) + "),teamTorvy(" +
                       kTeamTorvyFieldMask + "))");
  }
  method->set_maxResults(std::max(1, std::min(request.max_results(), max_change_page_size_)));
  if (!page_token.empty()) method->set_pageToken(page_token);
  if (request.has_request_descriptor()) ApplyDescriptor(request.request_descriptor(), method.get());
  return method;
}

void TorvyV2CloudStore::ListChanges(const std::vector<ListChangesRequest>& requests,
                                    ListChangesCallback callback) {
  if (shutdown_flag_->load()) {
    VASKO_LOG_INFO("Shutdown called, cloud operation.");
    return;
  }
  if (context_pool_ == nullptr || service_ == nullptr) {
    VASKO_LOG_ERROR("ListChanges before Initialize.");
    callback(Status::TORVY_CLOUD_STORE_ERROR, ChangeList());
    return;
  }
  std::weak_ptr<TorvyV2CloudStore> weak_self = weak_from_this();
  // The pool belongs to the store, so the flow may use the store while it runs.
  TorvyV2CloudStore* store = this;
  context_pool_->Run([store, weak_self, requests,
                      callback = std::move(callback)](ExecutionContext* context) {
    auto result = std::make_shared<std::pair<Status, ChangeList>>();
    result->first = store->ListChangesSync(context, requests, &result->second);
    context->SetOnFinished([weak_self, result, callback] {
      std::shared_ptr<TorvyV2CloudStore> self = weak_self.lock();
      // An interrupted call (Shutdown freed the pool) has nobody to tell.
      if (self == nullptr || self->shutdown_flag_->load()) return;
      callback(result->first, std::move(result->second));
    });
  });
}

Status TorvyV2CloudStore::ListChangesSync(ExecutionContext* context,
                                          const std::vector<ListChangesRequest>& requests,
                                          ChangeList* responses) {
  responses->clear();
  if (requests.empty()) return Status::SUCCESS;
  std::vector<std::shared_ptr<CorpusSlot>> slots;
  for (const ListChangesRequest& request : requests) {
    slots.push_back(std::make_shared<CorpusSlot>(request));
  }
  std::vector<std::shared_ptr<CorpusSlot>> pending = slots;
  std::unique_ptr<ExponentialBackoff> backoff =
      ExponentialBackoff::FromOptions(initialize_options_.retry_backoff(), task_executor_.get(),
                                      clock_);
  int retry_passes = 0;
  Status overall = Status::SUCCESS;
  std::shared_ptr<TorvyV2CloudStore> self = shared_from_this();

  while (!pending.empty() && retry_passes < kMaxRetryPasses) {
    auto pass = std::make_shared<ChangePass>();
    std::vector<Part> parts;
    for (const std::shared_ptr<CorpusSlot>& slot : pending) {
      ++pass->outstanding;
      const bool team = !slot->request.team_torvy_id().empty();
      MakeTracedRequestCallback(VASKO_TRACE_SITE("AddListChangesRequestToBatch"), team ? 35 : 34,
                                {});
      parts.emplace_back(MakeChangesMethod(slot->request, slot->next_page_token),
                         [self, slot, pass](HttpRequest* request) {
                           // BrumwickChangelogToVaskoChangelog
                           torvy::ds::ExtendedStatus outcome =
                               ClassifyRequest(request, self->read_bucket_.get());
                           slot->response.set_status(outcome.status());
                           if (outcome.status() == Status::SUCCESS) {
                             slot->next_page_token.clear();
                             Json::Value page;
                             ChangePage converted;
                             if (!ParseResponseJson(request->response(), &page).ok() ||
                                 !ConvertChangePage(page, slot->request.team_torvy_id(),
                                                    self->metrics_, &converted)) {
                               slot->response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
                             } else {
                               slot->response.set_largest_change_id(converted.largest_change_id);
                               for (torvy::ds::ItemChange& change : converted.changes) {
                                 *slot->response.add_changes() = std::move(change);
                               }
                               const std::string& token = converted.next_page_token;
                               if (!token.empty()) {
                                 // A repeated token or too many pages would page for ever. A
                                 // page the service filtered down to nothing may still have
                                 // more after it.
                                 if (!slot->seen_tokens.insert(token).second ||
                                     slot->seen_tokens.size() > kMaxChangeListPages) {
                                   VASKO_LOG_ERROR("The change list does not end.");
                                   slot->response.set_status(Status::TORVY_CLOUD_STORE_ERROR);
                                 } else {
                                   slot->next_page_token = token;
                                 }
                               }
                             }
                           }
                           pass->PartAnswered();
                         });
    }
    std::shared_ptr<TraceSpan> span = MakeTracedRequestCallback(
        VASKO_TRACE_SITE("ListChangesSync"), requests[0].max_results() > 1 ? 11 : 10,
        {{"batch_size", std::to_string(requests.size())}});
    // Every pass, later pages and retries too, takes a token of the read limiter. A pass
    // the service refuses as a whole (a 503) is its answer to every corpus, so that the
    // corpora are retried after growing waits rather than taken for offline.
    const Status pass_status =
        AwaitStatus(context, [&](std::function<void(Status)> all_answered) {
          pass->all_answered = std::move(all_answered);
          SendPartsWithToken(read_bucket_.get(), std::move(parts), nullptr,
                             /*refusal_reaches_parts=*/true);
        });
    if (pass_status != Status::SUCCESS) {
      TraceSpan::SetFailed(span, true);
      overall = pass_status;
      break;
    }
    TraceSpan::End(span);

    std::vector<std::shared_ptr<CorpusSlot>> next;
    bool retry = false;
    for (const std::shared_ptr<CorpusSlot>& slot : pending) {
      const ListChangesResponse& response = slot->response;
      const bool more_pages = response.status() == Status::SUCCESS &&
                              response.changes_size() < slot->request.max_results() &&
                              !slot->next_page_token.empty();
      const bool retried =
          slot->request.max_results() >= 2 && IsRetriedStatus(response.status());
      if (!more_pages && !retried) continue;
      retry = retry || retried;
      const std::string& team_id = slot->request.team_torvy_id();
      const long long last_id =
          response.changes_size() > 0
              ? static_cast<long long>(response.changes(response.changes_size() - 1).change_id())
              : 0LL;
      VASKO_LOG_INFO("Getting another page of changes for %s. Count=%i, LastId=%lld",
                     team_id.empty() ? "My Torvy" : team_id.c_str(), response.changes_size(),
                     last_id);
      next.push_back(slot);
    }
    pending = std::move(next);
    if (retry) {
      backoff->NextDelay();
      ++retry_passes;
      const Status waited =
          WaitInTaskContext(backoff.get(), VASKO_TRACE_SITE("ListChangesSync"), context);
      if (waited != Status::SUCCESS) {
        overall = waited;
        break;
      }
    } else {
      backoff->Reset();
      retry_passes = 0;
    }
  }
  for (const std::shared_ptr<CorpusSlot>& slot : slots) {
    responses->push_back(std::make_unique<ListChangesResponse>(slot->response));
  }
  return overall;
}

}  // namespace cloud
}  // namespace vasko
