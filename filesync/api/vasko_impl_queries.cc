// VaskoImpl: the queries. QueryPaged checks and completes a query and pages through it
// with VaskoQueryPage; QueryAll collects every page of one query into one response;
// QueryByIds answers from the local store and tops the answer up from the cloud, storing
// what the cloud returned. As the pages' QueryPageDelegate, VaskoImpl hands cloud results
// to the engine to be stored.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/query_util.h"
#include "filesync/store/client/common/fixed_response_query_page.h"
#include "filesync/sync/client/sync/status_checks.h"

namespace vasko {
namespace {

constexpr int32_t kUnlimited = std::numeric_limits<int32_t>::max();

bool IsUnavailable(Status status) {
  return status == Status::UNAVAILABLE_WHILE_OFFLINE ||
         status == Status::TEMPORARILY_UNAVAILABLE || status == Status::DOWNLOAD_PAUSED;
}

template <typename Spec, typename StableId>
bool MixesIds(const google::protobuf::RepeatedPtrField<Spec>& specs, StableId has_stable_id) {
  bool by_item_id = false;
  bool by_stable_id = false;
  for (const Spec& spec : specs) {
    if (!spec.id().empty()) by_item_id = true;
    if (has_stable_id(spec)) by_stable_id = true;
  }
  return by_item_id && by_stable_id;
}

std::unique_ptr<torvy::ds::ItemQueryResponse> ResponseWithStatus(Status status) {
  auto response = std::make_unique<torvy::ds::ItemQueryResponse>();
  response->set_status(status);
  return response;
}

}  // namespace

struct VaskoImpl::QueryAllState {
  torvy::ds::ItemQueryRequest query;  // as the caller gave it (field 32 kept)
  std::vector<torvy::ds::ItemQueryResponse> accumulated;
  int64_t accumulated_items = 0;  // the items of `accumulated`
  ItemQueryCallback callback;
};

void VaskoImpl::QueryPaged(const torvy::ds::ItemQueryRequest& query,
                           const torvy::ds::QueryOptions& options, QueryPageCallback callback) {
  if (!IsRunning()) {
    VASKO_LOG_ERROR("QueryPaged refused: the client API is not initialized or has shut down");
    FailedQueryPage::DeliverQueryPage(Status::GENERIC_ERROR, false, "", callback);
    return;
  }
  torvy::ds::ItemQueryRequest copy = query;
  if (!copy.item_id().empty() && copy.stable_id() > 0) {
    FailedQueryPage::DeliverQueryPage(
        Status::INVALID_ARGUMENT, false,
        "Mixed use of both stable ID and item ID is not supported for Query.", callback);
    return;
  }
  if (MixesIds(copy.parent_specs(),
               [](const torvy::ds::ParentSpec& spec) { return spec.has_stable_id(); })) {
    VASKO_LOG_ERROR(
        "Found mixed use of both stable ID and item ID for query by parents. Please fix as "
        "Vasko will stop supporting this use case soon.");
  }
  if (MixesIds(copy.ancestor_specs(),
               [](const torvy::ds::AncestorSpec& spec) { return spec.has_stable_id(); })) {
    VASKO_LOG_ERROR(
        "Found mixed use of both stable ID and item ID for query by ancestors. Please fix as "
        "Vasko will stop supporting this use case soon.");
  }
  if (copy.team_torvy_stable_ids_size() > 0 && copy.team_torvy_ids_size() > 0) {
    FailedQueryPage::DeliverQueryPage(
        Status::INVALID_ARGUMENT, false,
        "Mixed use of both stable ID and item ID is not supported for team torvy query",
        callback);
    return;
  }
  const bool names_one_item = copy.stable_id() > 0 || !copy.item_id().empty();
  if (!names_one_item && options_.has_base_query() &&
      !CombineQueries(options_.base_query(), &copy)) {
    FailedQueryPage::DeliverQueryPage(Status::INVALID_ARGUMENT, false,
                                      "Combined queries give empty results.", callback);
    return;
  }
  std::shared_ptr<VaskoImpl> self = shared_from_this();
  std::shared_ptr<VaskoQueryPage> page = VaskoQueryPage::Create(
      copy, options, options_.torvy_options(), std::weak_ptr<QueryPageDelegate>(self),
      std::weak_ptr<LocalStore>(local_store_), std::weak_ptr<CloudStore>(cloud_store_));
  page->GetNextQueryPage(std::move(callback));
}

void VaskoImpl::QueryAll(const torvy::ds::ItemQueryRequest& query, ItemQueryCallback callback) {
  torvy::ds::QueryOptions options;
  options.set_field_2(false);
  QueryAll(query, options, std::move(callback));
}

void VaskoImpl::QueryAll(const torvy::ds::ItemQueryRequest& query,
                         const torvy::ds::QueryOptions& options, ItemQueryCallback callback) {
  torvy::ds::QueryOptions options_copy = options;
  options_copy.set_page_size(query.has_max_results() ? query.max_results() : kUnlimited);
  torvy::ds::ItemQueryRequest query_copy = query;
  query_copy.clear_max_results();
  auto state = std::make_shared<QueryAllState>();
  state->query = query;
  state->callback = std::move(callback);
  QueryPaged(query_copy, options_copy, [state](std::shared_ptr<QueryPage> page) {
    HandlePageForQueryAll(1, state, false, std::move(page));
  });
}

void VaskoImpl::HandlePageForQueryAll(int64_t counter, const std::shared_ptr<QueryAllState>& state,
                                      bool previous_unavailable, std::shared_ptr<QueryPage> page) {
  const torvy::ds::ItemQueryResponse* delivered =
      page != nullptr ? page->QueryResponse() : nullptr;
  if (delivered == nullptr) {
    // A page without a response cannot be read; end with what the earlier pages gave.
    VASKO_LOG_ERROR("QueryAll received a page without a response.");
    page = std::make_shared<FailedQueryPage>(Status::QUERY_PAGE_ERROR, false, "");
    delivered = page->QueryResponse();
  }
  const torvy::ds::ItemQueryResponse& r = *delivered;
  std::vector<torvy::ds::ItemQueryResponse>& accumulated = state->accumulated;
  const torvy::ds::ItemQueryRequest& query = state->query;

  if (query.has_sort_spec() && r.status() == Status::SUCCESS && !accumulated.empty()) {
    torvy::ds::ItemQueryResponse& last = accumulated.back();
    if (last.status() == Status::PARTIAL_RESULTS && last.unfenced_count() >= 1) {
      const int remove = std::min(last.unfenced_count(), last.item_size());
      last.mutable_item()->DeleteSubrange(last.item_size() - remove, remove);
      state->accumulated_items -= remove;
    }
  }
  const bool unavailable = IsUnavailable(r.status());

  // A very long sequence is reported and goes on: a source that says more results follow
  // is read until it says otherwise, and the counter only paces the report.
  if (counter >= kMaxQueryAllPages) {
    VASKO_LOG_ERROR("Potential infinite loop handling query pages for Vasko::QueryAll.");
    counter = 1;
  }
  if (r.has_more()) {
    const int64_t items_so_far = state->accumulated_items + r.item_size();
    bool stop = unavailable && previous_unavailable;
    if (query.has_max_results() && query.max_results() <= items_so_far) stop = true;
    if (!stop) {
      accumulated.push_back(r);
      state->accumulated_items += r.item_size();
      page->GetNextQueryPage([counter, state, unavailable](std::shared_ptr<QueryPage> next) {
        HandlePageForQueryAll(counter + 1, state, unavailable, std::move(next));
      });
      return;
    }
  }

  if (accumulated.empty()) {
    state->callback(r);
    return;
  }
  const int64_t limit = query.has_max_results() ? query.max_results() : kUnlimited;
  const int64_t n = std::min(limit, state->accumulated_items + r.item_size());
  torvy::ds::ItemQueryResponse answer;
  bool field_6 = r.field_6();
  for (torvy::ds::ItemQueryResponse& response : accumulated) {
    field_6 = field_6 || response.field_6();
    for (torvy::ds::Item& item : *response.mutable_item()) {
      if (answer.item_size() >= n) break;
      *answer.add_item() = std::move(item);
    }
  }
  for (const torvy::ds::Item& item : r.item()) {
    if (answer.item_size() >= n) break;
    *answer.add_item() = item;
  }
  if (field_6) answer.set_field_6(true);
  answer.set_status(r.status());
  if (r.has_status_message()) answer.set_status_message(r.status_message());
  accumulated.clear();
  state->accumulated_items = 0;
  state->callback(answer);
}

void VaskoImpl::QueryByIds(const torvy::ds::FindByIdsRequest& request,
                           OwnedItemQueryCallback callback) {
  if (!IsRunning()) {
    VASKO_LOG_ERROR("QueryByIds refused: the client API is not initialized or has shut down");
    callback(ResponseWithStatus(Status::GENERIC_ERROR));
    return;
  }
  std::weak_ptr<VaskoImpl> weak = shared_from_this();
  local_store_->QueryByIds(
      request, [weak, request, callback](std::unique_ptr<torvy::ds::ItemQueryResponse> answer) {
        std::shared_ptr<VaskoImpl> self = weak.lock();
        if (self == nullptr) return;
        if (answer == nullptr) answer = ResponseWithStatus(Status::GENERIC_ERROR);
        const Status status = answer->status();
        if (status == Status::SUCCESS) {
          callback(std::move(answer));
          return;
        }
        if (status != Status::PARTIAL_RESULTS) {
          VASKO_LOG_ERROR("Error querying local store for [%s]:%s", "<DebugString unimplemented>",
                          "<DebugString unimplemented>");
          callback(std::move(answer));
          return;
        }
        if (request.field_5()) {
          answer->set_status(Status::SUCCESS);
          callback(std::move(answer));
          return;
        }
        std::unordered_set<int64_t> answered;
        for (const torvy::ds::Item& item : answer->item()) answered.insert(item.stable_id());
        StableIdList missing;
        for (int64_t stable_id : request.stable_id()) {
          if (answered.count(stable_id) == 0) missing.push_back(stable_id);
        }
        std::shared_ptr<torvy::ds::ItemQueryResponse> local(std::move(answer));
        self->local_store_->GetItemIds(
            std::move(missing),
            [weak, request, callback, local](Status lookup, StableIdToItemIdMap item_ids) {
              std::shared_ptr<VaskoImpl> self = weak.lock();
              if (self == nullptr) return;
              self->OnGetItemIds(request, callback, local, lookup, item_ids);
            });
      });
}

void VaskoImpl::OnGetItemIds(const torvy::ds::FindByIdsRequest& request,
                             const OwnedItemQueryCallback& callback,
                             std::shared_ptr<torvy::ds::ItemQueryResponse> local, Status status,
                             const StableIdToItemIdMap& item_ids) {
  if (!Succeeded(status)) {
    local->set_status_message("Failed to map local -> cloud IDs.");
    local->set_status(status);
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(std::move(*local)));
    return;
  }
  torvy::ds::FindByIdsRequest cloud_request;
  *cloud_request.mutable_requested_fields() = request.requested_fields();
  *cloud_request.mutable_request_descriptor() = request.request_descriptor();
  std::unordered_set<std::string> added;
  for (const auto& entry : item_ids) {
    const std::string& item_id = entry.second;
    if (item_id.rfind("local-", 0) == 0) {
      VASKO_LOG_ERROR("Ignoring item %s that's missing from localstore", item_id.c_str());
      continue;
    }
    cloud_request.add_id(item_id);
    added.insert(item_id);
  }
  std::unordered_set<std::string> answered;
  for (const torvy::ds::Item& item : local->item()) answered.insert(item.id());
  for (const std::string& item_id : request.id()) {
    if (added.count(item_id) != 0 || answered.count(item_id) != 0) continue;
    cloud_request.add_id(item_id);
    added.insert(item_id);
  }
  if (cloud_request.id_size() == 0) {
    OnCloudByIdQuery(callback, std::move(local), ResponseWithStatus(Status::SUCCESS));
    return;
  }
  std::weak_ptr<VaskoImpl> weak = shared_from_this();
  cloud_store_->QueryByIds(
      cloud_request,
      [weak, callback, local](std::unique_ptr<torvy::ds::ItemQueryResponse> cloud) {
        std::shared_ptr<VaskoImpl> self = weak.lock();
        if (self == nullptr) return;
        self->OnCloudByIdQuery(callback, local, std::move(cloud));
      });
}

void VaskoImpl::OnCloudByIdQuery(const OwnedItemQueryCallback& callback,
                                 std::shared_ptr<torvy::ds::ItemQueryResponse> local,
                                 std::unique_ptr<torvy::ds::ItemQueryResponse> cloud) {
  if (cloud == nullptr) cloud = ResponseWithStatus(Status::GENERIC_ERROR);
  local->set_status(cloud->status());
  local->clear_status_message();
  if (!Succeeded(cloud->status())) {
    VASKO_LOG_ERROR("Failed to get items from the cloud: %s", "<DebugString unimplemented>");
    if (cloud->has_status_message()) local->set_status_message(cloud->status_message());
    callback(std::make_unique<torvy::ds::ItemQueryResponse>(std::move(*local)));
    return;
  }
  if (!IsRunning()) return;  // shut down while the cloud answered: nothing to store into
  std::vector<torvy::ds::Item> fetched;
  fetched.reserve(cloud->item_size());
  for (torvy::ds::Item& item : *cloud->mutable_item()) fetched.push_back(std::move(item));
  sync_engine_->MergeQueryResults(
      nullptr, QueryCompanion(), std::move(fetched),
      [callback, local](Status status, std::vector<torvy::ds::Item> stored) {
        if (!Succeeded(status)) {
          VASKO_LOG_ERROR("Error saving items %s", vasko::Status_Name(status).c_str());
        }
        for (torvy::ds::Item& item : stored) *local->add_item() = std::move(item);
        callback(std::make_unique<torvy::ds::ItemQueryResponse>(std::move(*local)));
      });
}

void VaskoImpl::NotifyQueriedItems(std::unique_ptr<torvy::ds::ItemQueryRequest> query,
                                   bool is_last_page, int32_t items_seen, OwnedItemList items,
                                   NotifyCallback callback) {
  if (!IsRunning()) return;
  std::vector<torvy::ds::Item> list;
  list.reserve(items.size());
  for (std::unique_ptr<torvy::ds::Item>& item : items) {
    if (item != nullptr) list.push_back(std::move(*item));
  }
  QueryCompanion companion;
  companion.flag = is_last_page;
  companion.value = items_seen;
  sync_engine_->MergeQueryResults(
      std::move(query), companion, std::move(list),
      [callback](Status status, std::vector<torvy::ds::Item> stored) {
        OwnedItemList owned;
        owned.reserve(stored.size());
        for (torvy::ds::Item& item : stored) {
          owned.push_back(std::make_unique<torvy::ds::Item>(std::move(item)));
        }
        callback(status, std::move(owned));
      });
}

}  // namespace vasko
