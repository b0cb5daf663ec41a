#include "filesync/api/vasko_query_page.h"

#include <algorithm>
#include <set>
#include <utility>

#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_field_selection.h"
#include "filesync/base/client/common/item_url_generator.h"
#include "filesync/base/client/common/query_support.h"
#include "filesync/base/client/common/query_util.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/proto/enum_names.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::ItemQueryRequest;
using torvy::ds::ItemQueryResponse;

constexpr char kLocalIdPrefix[] = "local-";
constexpr char kRootAlias[] = "root";

bool IsLocalOrEmptyId(const std::string& id) {
  return id.empty() || id.compare(0, sizeof(kLocalIdPrefix) - 1, kLocalIdPrefix) == 0;
}

bool IsLocalId(const std::string& id) {
  return id.compare(0, sizeof(kLocalIdPrefix) - 1, kLocalIdPrefix) == 0;
}

bool IsGood(Status status) { return status == SUCCESS || status == PARTIAL_RESULTS; }

bool Requests(const ItemQueryRequest& query, int32_t field) {
  return std::find(query.requested_fields().begin(), query.requested_fields().end(), field) !=
         query.requested_fields().end();
}

// Every valid item-field code that `query` does not request, in ascending order: a list,
// since it is walked once for every item of a page.
std::vector<int32_t> UnrequestedFields(const ItemQueryRequest& query) {
  const std::set<int32_t> requested(query.requested_fields().begin(),
                                    query.requested_fields().end());
  std::vector<int32_t> unrequested;
  for (int32_t code = 1; code <= kLastItemFieldValue; ++code) {
    if (torvy::ds::ItemField_IsValid(code) && requested.count(code) == 0) {
      unrequested.push_back(code);
    }
  }
  return unrequested;
}

}  // namespace

void RemoveRepeatedItems(int32_t counted, std::unordered_set<std::string>* seen,
                         ItemQueryResponse* response) {
  const int32_t n = std::max(0, std::min(counted, response->item_size()));
  // Runs of consecutive repeated indexes, as (start, length), in ascending order.
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (int32_t i = 0; i < n; ++i) {
    if (seen->insert(response->item(i).id()).second) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == i) {
      ++runs.back().second;
    } else {
      runs.emplace_back(i, 1);
    }
  }
  if (runs.empty()) return;
  // Move each kept item after the first run down into place, then drop the tail.
  google::protobuf::RepeatedPtrField<Item>* items = response->mutable_item();
  int32_t kept = runs.front().first;
  for (size_t r = 0; r < runs.size(); ++r) {
    const int32_t from = runs[r].first + runs[r].second;
    const int32_t to = r + 1 < runs.size() ? runs[r + 1].first : items->size();
    for (int32_t i = from; i < to; ++i) items->SwapElements(kept++, i);
  }
  items->DeleteSubrange(kept, items->size() - kept);
}

std::shared_ptr<VaskoQueryPage> VaskoQueryPage::Create(
    const ItemQueryRequest& query, const torvy::ds::QueryOptions& options,
    const torvy_api::TorvyOptions& torvy_options, std::weak_ptr<QueryPageDelegate> delegate,
    std::weak_ptr<LocalStore> local_store, std::weak_ptr<CloudStore> cloud_store,
    const ServiceEndpoints& endpoints) {
  return std::make_shared<VaskoQueryPage>(query, options, torvy_options, std::move(delegate),
                                          std::move(local_store), std::move(cloud_store),
                                          endpoints);
}

VaskoQueryPage::VaskoQueryPage(const ItemQueryRequest& query,
                               const torvy::ds::QueryOptions& options,
                               const torvy_api::TorvyOptions& torvy_options,
                               std::weak_ptr<QueryPageDelegate> delegate,
                               std::weak_ptr<LocalStore> local_store,
                               std::weak_ptr<CloudStore> cloud_store,
                               const ServiceEndpoints& endpoints)
    : page_size_(options.page_size()),
      query_(query),
      options_(options),
      torvy_options_(torvy_options),
      delegate_(std::move(delegate)),
      local_store_(std::move(local_store)),
      cloud_store_(std::move(cloud_store)),
      endpoints_(endpoints),
      response_(std::make_unique<ItemQueryResponse>()) {}

std::unique_ptr<ItemQueryResponse> VaskoQueryPage::ReleaseResponsePtr() {
  std::unique_ptr<ItemQueryResponse> released = std::move(response_);
  response_ = std::make_unique<ItemQueryResponse>();
  return released;
}

void VaskoQueryPage::SetPageSize(int32_t page_size) {
  page_size_ = page_size;
  if (inner_page_ != nullptr) inner_page_->SetPageSize(page_size);
}

void VaskoQueryPage::SetFields(const std::vector<int32_t>& fields) {
  query_.clear_requested_fields();
  for (const int32_t field : fields) {
    if (!torvy::ds::ItemField_IsValid(field)) {
      VASKO_LOG_ERROR("Ignoring unknown item field %d.", field);
      continue;
    }
    query_.add_requested_fields(static_cast<torvy::ds::ItemField>(field));
  }
}

bool VaskoQueryPage::AtEnd() const {
  if (finished_) return true;
  return source_ != QuerySource::kNone && last_status_ != PARTIAL_RESULTS &&
         !(source_ == QuerySource::LOCAL && last_status_ == UNSUPPORTED) && source_exhausted_;
}

void VaskoQueryPage::GetNextQueryPage(PageCallback callback) {
  if (in_progress_) {
    VASKO_LOG_ERROR("Ignoring GetNextQueryPage called out-of-order.");
    return;
  }
  in_progress_ = true;
  if (!IsQuerySupportedBySorvik(query_)) {
    finished_ = true;
    FinishError(UNSUPPORTED, "The query is unsupported.", callback);
    return;
  }
  if (AtEnd()) {
    finished_ = true;
    FinishError(QUERY_PAGE_ERROR, "Query page is exhausted.", callback);
    return;
  }
  if (options_.cloud_only()) next_source_ = QuerySource::CLOUD;
  if (source_ == QuerySource::LOCAL && (source_exhausted_ || last_status_ != SUCCESS)) {
    next_source_ = QuerySource::CLOUD;
  }
  std::shared_ptr<VaskoQueryPage> self = shared_from_this();
  StoreCompletion completion = [self, callback](std::shared_ptr<InternalQueryPage> page) {
    self->OnDataStoreQueryComplete(callback, std::move(page));
  };
  if (next_source_ == source_) {
    if (inner_page_ == nullptr) {
      // Cleanup released the store's page: the sequence cannot go on.
      finished_ = true;
      FinishError(QUERY_PAGE_ERROR, "Query page is exhausted.", callback);
      return;
    }
    inner_page_->GetNextInternalQueryPage(std::move(completion));
  } else if (next_source_ == QuerySource::LOCAL) {
    source_ = QuerySource::LOCAL;
    if (std::shared_ptr<LocalStore> local = local_store_.lock()) {
      ItemQueryRequest query = query_;
      local->Query(page_size_, &query, std::move(completion));
    }
  } else {
    source_ = QuerySource::CLOUD;
    StartCloudQuery(std::move(completion));
  }
}

void VaskoQueryPage::StartCloudQuery(StoreCompletion completion) {
  StableIdList stable_ids;
  if (query_.has_stable_id() && IsLocalOrEmptyId(query_.item_id())) {
    stable_ids.push_back(query_.stable_id());
  }
  for (const torvy::ds::ParentSpec& parent : query_.parent_specs()) {
    if (parent.has_stable_id() && IsLocalOrEmptyId(parent.id())) {
      stable_ids.push_back(parent.stable_id());
    }
  }
  for (const torvy::ds::AncestorSpec& ancestor : query_.ancestor_specs()) {
    if (ancestor.has_stable_id() && IsLocalOrEmptyId(ancestor.id())) {
      stable_ids.push_back(ancestor.stable_id());
    }
  }
  stable_ids.insert(stable_ids.end(), query_.team_torvy_stable_ids().begin(),
                    query_.team_torvy_stable_ids().end());
  if (stable_ids.empty()) {
    QueryCloud(std::move(completion));
    return;
  }
  std::shared_ptr<LocalStore> local = local_store_.lock();
  if (local == nullptr) return;
  std::shared_ptr<VaskoQueryPage> self = shared_from_this();
  local->GetItemIds(std::move(stable_ids),
                    [self, completion](Status status, StableIdToItemIdMap item_ids) {
                      self->OnItemIdsFetched(completion, status, item_ids);
                    });
}

void VaskoQueryPage::OnItemIdsFetched(const StoreCompletion& completion, Status status,
                                      const StableIdToItemIdMap& item_ids) {
  if (status != SUCCESS) {
    VASKO_LOG_ERROR("Failed to fetch item ids for stable ids from local store: %s.",
                    vasko::Status_Name(status).c_str());
  }
  if (query_.has_stable_id()) {
    auto found = item_ids.find(query_.stable_id());
    if (found != item_ids.end()) query_.set_item_id(found->second);
  }
  for (torvy::ds::ParentSpec& parent : *query_.mutable_parent_specs()) {
    auto found = item_ids.find(parent.stable_id());
    if (parent.has_stable_id() && found != item_ids.end()) parent.set_id(found->second);
  }
  for (torvy::ds::AncestorSpec& ancestor : *query_.mutable_ancestor_specs()) {
    auto found = item_ids.find(ancestor.stable_id());
    if (ancestor.has_stable_id() && found != item_ids.end()) ancestor.set_id(found->second);
  }
  for (const int64_t stable_id : query_.team_torvy_stable_ids()) {
    auto found = item_ids.find(stable_id);
    if (found != item_ids.end()) query_.add_team_torvy_ids(found->second);
  }
  QueryCloud(completion);
}

void VaskoQueryPage::QueryCloud(StoreCompletion completion) {
  if (std::shared_ptr<CloudStore> cloud = cloud_store_.lock()) {
    cloud->Query(page_size_, ItemQueryRequest(query_), std::move(completion));
  }
}

void VaskoQueryPage::OnDataStoreQueryComplete(const PageCallback& callback,
                                              std::shared_ptr<InternalQueryPage> page) {
  std::unique_ptr<ItemQueryResponse> response =
      page != nullptr ? page->ReleaseResponsePtr() : nullptr;
  if (response == nullptr) {
    // A store broke its promise of a page with a response: end the sequence with an error
    // instead of reading what is not there.
    inner_page_.reset();
    finished_ = true;
    FinishError(QUERY_PAGE_ERROR, "The store answered without a page.", callback);
    return;
  }
  inner_page_ = std::move(page);
  if (inner_page_->Query().team_torvy_ids_size() > 0 && query_.team_torvy_ids_size() == 0) {
    query_.add_team_torvy_ids(inner_page_->Query().team_torvy_ids(0));
  }
  response_ = std::move(response);
  last_status_ = response_->status();
  const int32_t level = IsGood(last_status_) ? kLogDebug : kLogError;
  VASKO_LOG(level, "%s query %s returned %d results (%d unfenced) with status %s: %s",
            QuerySourceName(source_), "<DebugString unimplemented>", response_->item_size(),
            response_->unfenced_count(), vasko::Status_Name(last_status_).c_str(),
            response_->status_message().c_str());
  source_exhausted_ = !response_->has_more();
  if (source_ == QuerySource::LOCAL && last_status_ == UNSUPPORTED && !options_.local_only()) {
    SwitchToCloud(callback);
    return;
  }
  if (source_ == QuerySource::CLOUD && !IsGood(last_status_)) {
    if (query_.full_text_specs_size() > 0) {
      StartFullTextFallback(callback);
    } else {
      DeliverPage(callback);
    }
    return;
  }
  RemoveDuplicateItems();
  if (source_ == QuerySource::CLOUD && last_status_ == SUCCESS && response_->item_size() == 0 &&
      !source_exhausted_) {
    if (skipped_empty_pages_ < kMaxSkippedEmptyPages) {
      ++skipped_empty_pages_;
      SwitchToCloud(callback);
      return;
    }
    VASKO_LOG_ERROR("Delivering an empty page after %d empty cloud pages in a row.",
                    skipped_empty_pages_);
  }
  std::shared_ptr<VaskoQueryPage> self = shared_from_this();
  inner_page_->GetCachingInfo(
      [self, callback](CachingInfo info) { self->OnCachingInfo(callback, info); });
}

void VaskoQueryPage::SwitchToCloud(PageCallback callback) {
  in_progress_ = false;
  next_source_ = QuerySource::CLOUD;
  GetNextQueryPage(std::move(callback));
}

void VaskoQueryPage::StartFullTextFallback(const PageCallback& callback) {
  torvy::ds::QueryOptions options = options_;
  options.set_cloud_only(false);
  std::shared_ptr<VaskoQueryPage> fallback =
      Create(MakeLocalFullTextFallback(query_), options, torvy_options_, delegate_, local_store_,
             cloud_store_, endpoints_);
  // This page stays in progress: the caller goes on with the page its callback receives.
  fallback->GetNextQueryPage([callback](std::shared_ptr<QueryPage> page) {
    static_cast<VaskoQueryPage*>(page.get())->response_->set_field_6(true);
    callback(std::move(page));
  });
}

void VaskoQueryPage::RemoveDuplicateItems() {
  if (AtEnd() && seen_item_ids_.empty()) return;
  int32_t counted = response_->item_size();
  if (last_status_ == PARTIAL_RESULTS && !options_.field_2()) {
    counted -= response_->unfenced_count();
  }
  RemoveRepeatedItems(counted, &seen_item_ids_, response_.get());
}

void VaskoQueryPage::OnCachingInfo(const PageCallback& callback, CachingInfo info) {
  if (!info.persist_query && !info.persist_items) {
    DeliverPage(callback);
    return;
  }
  std::unique_ptr<ItemQueryRequest> query;
  if (info.persist_query) query = std::make_unique<ItemQueryRequest>(query_);
  const bool is_last_page = AtEnd();
  const int32_t items_seen = is_last_page ? 0 : static_cast<int32_t>(seen_item_ids_.size());
  OwnedItemList items;
  if (info.persist_items) {
    items.reserve(response_->item_size());
    for (Item& item : *response_->mutable_item()) {
      items.push_back(std::make_unique<Item>(std::move(item)));
    }
  }
  std::shared_ptr<QueryPageDelegate> delegate = delegate_.lock();
  if (delegate == nullptr) return;
  std::shared_ptr<VaskoQueryPage> self = shared_from_this();
  const bool persist_items = info.persist_items;
  delegate->NotifyQueriedItems(
      std::move(query), is_last_page, items_seen, std::move(items),
      [self, persist_items, callback](Status status, OwnedItemList stored) {
        self->OnQueriedItemsNotified(persist_items, callback, status, std::move(stored));
      });
}

void VaskoQueryPage::OnQueriedItemsNotified(bool persist_items, const PageCallback& callback,
                                            Status status, OwnedItemList items) {
  if (status != SUCCESS) {
    VASKO_LOG_ERROR("Error saving query results: %s", vasko::Status_Name(status).c_str());
  }
  if (!persist_items) {
    DeliverPage(callback);
    return;
  }
  std::shared_ptr<LocalStore> local = local_store_.lock();
  if (local == nullptr) return;
  response_->clear_item();
  for (std::unique_ptr<Item>& item : items) {
    if (item != nullptr) response_->add_item()->Swap(item.get());
  }
  if (query_.item_id() == kRootAlias && response_->item_size() == 1) {
    std::shared_ptr<VaskoQueryPage> self = shared_from_this();
    local->SetRootId(response_->item(0).id(),
                     [self, callback](Status stored) { self->OnRootIdStored(callback, stored); });
    return;
  }
  DeliverPage(callback);
}

void VaskoQueryPage::OnRootIdStored(const PageCallback& callback, Status status) {
  if (status != SUCCESS) {
    VASKO_LOG_ERROR("Error storing root id %s", vasko::Status_Name(status).c_str());
  }
  DeliverPage(callback);
}

void VaskoQueryPage::FinishError(Status status, const char* message,
                                 const PageCallback& callback) {
  response_->Clear();
  response_->set_status(status);
  response_->set_status_message(message);
  last_status_ = status;
  VASKO_LOG_ERROR("Error: %s", message);
  DeliverPage(callback);
}

void VaskoQueryPage::DeliverPage(const PageCallback& callback) {
  // URLs, the downloadable flag and the field mask, in that order, for one item at a
  // time: a page can hold many large items, and one pass touches each while it is hot.
  const bool fill_urls = options_.generate_urls();
  const std::vector<int32_t> url_fields = fill_urls ? UrlFieldsToFill(query_)
                                                    : std::vector<int32_t>();
  const UrlContext context{torvy_options_, endpoints_};
  const bool fill_downloadable =
      options_.compute_downloadable() &&
      (query_.requested_fields_size() == 0 || Requests(query_, torvy::ds::DOWNLOADABLE));
  const std::vector<int32_t> downloadable = {torvy::ds::DOWNLOADABLE};
  const bool mask = query_.requested_fields_size() > 0;
  const ItemFieldMask unrequested(mask ? UnrequestedFields(query_) : std::vector<int32_t>());
  if (fill_urls || fill_downloadable || mask) {
    for (Item& item : *response_->mutable_item()) {
      if (fill_urls && !IsLocalId(item.id())) FillUrlFields(context, url_fields, &item);
      if (fill_downloadable) FillDownloadable(downloadable, &item);
      if (mask) unrequested.Apply(&item);
    }
  }
  response_->set_has_more(!AtEnd());
  in_progress_ = false;
  skipped_empty_pages_ = 0;
  callback(shared_from_this());
}

}  // namespace vasko
