// VaskoImpl: the TeamTorvy listing (local, topped up from the cloud and stored), the root
// id (local, else from the cloud and stored for next time) and the delayed account and
// app-list refreshes that a poll with changes sets off.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "filesync/api/vasko_impl.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/common/item_comparator.h"
#include "filesync/sync/client/sync/status_checks.h"

namespace vasko {
namespace {

// Sorts the response's items by title, ascending.
void SortByTitle(torvy::ds::ItemQueryResponse* response) {
  torvy::ds::SortSpec by_title;
  by_title.set_sort_order(torvy::ds::SortSpec::TITLE);
  by_title.set_direction(torvy::ds::SortSpec::ASCENDING);
  const ItemComparator comparator(&by_title, /*tie_break_by_id=*/false);
  std::vector<torvy::ds::Item> items(response->item().begin(), response->item().end());
  std::stable_sort(items.begin(), items.end(), ItemLessThan(&comparator));
  response->clear_item();
  for (torvy::ds::Item& item : items) *response->add_item() = std::move(item);
}

}  // namespace

void VaskoImpl::ListTeamTorvys(const torvy::ds::TeamTorvyQueryRequest& request,
                               OwnedItemQueryCallback callback) {
  if (!IsRunning()) {
    VASKO_LOG_ERROR("ListTeamTorvys refused: the client API is not initialized or has shut down");
    auto refused = std::make_unique<torvy::ds::ItemQueryResponse>();
    refused->set_status(Status::GENERIC_ERROR);
    callback(std::move(refused));
    return;
  }
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  local_store_->ListTeamTorvys(
      request, [weak_self, request, callback](std::unique_ptr<torvy::ds::ItemQueryResponse> local) {
        const std::shared_ptr<VaskoImpl> self = weak_self.lock();
        if (self == nullptr) return;
        self->OnLocalTeamTorvysListed(request, callback, std::move(local));
      });
}

void VaskoImpl::OnLocalTeamTorvysListed(const torvy::ds::TeamTorvyQueryRequest& request,
                                        const OwnedItemQueryCallback& callback,
                                        std::unique_ptr<torvy::ds::ItemQueryResponse> local) {
  if (local == nullptr) {
    local = std::make_unique<torvy::ds::ItemQueryResponse>();
    local->set_status(Status::GENERIC_ERROR);
  }
  SortByTitle(local.get());
  if (local->status() == Status::SUCCESS) {
    callback(std::move(local));
    return;
  }
  if (local->status() != Status::PARTIAL_RESULTS) {
    VASKO_LOG_ERROR("Error getting team torvys from LocalStore %s",
                    "<DebugString unimplemented>");
    callback(std::move(local));
    return;
  }
  // An incomplete local listing is never shown: the cloud's, once stored, is.
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  cloud_store_->ListTeamTorvys(
      request, [weak_self, callback](std::unique_ptr<torvy::ds::ItemQueryResponse> cloud) {
        const std::shared_ptr<VaskoImpl> self = weak_self.lock();
        if (self == nullptr) return;
        if (cloud == nullptr || !Succeeded(cloud->status())) {
          callback(std::move(cloud));
          return;
        }
        if (!self->IsRunning()) return;
        std::vector<torvy::ds::Item> items(
            std::make_move_iterator(cloud->mutable_item()->begin()),
            std::make_move_iterator(cloud->mutable_item()->end()));
        self->sync_engine_->MergeItems(
            std::move(items), [weak_self, callback](torvy::ds::ItemQueryResponse stored) {
              const std::shared_ptr<VaskoImpl> self = weak_self.lock();
              if (self == nullptr) return;
              self->OnTeamTorvysStored(callback, std::move(stored));
            });
      });
}

void VaskoImpl::OnTeamTorvysStored(const OwnedItemQueryCallback& callback,
                                   torvy::ds::ItemQueryResponse stored) {
  if (!Succeeded(stored.status())) {
    VASKO_LOG_ERROR("Error saving team torvys %s", "<DebugString unimplemented>");
    stored.set_status(Status::SUCCESS);
    stored.clear_status_message();
  }
  callback(std::make_unique<torvy::ds::ItemQueryResponse>(std::move(stored)));
}

void VaskoImpl::GetRootId(RootIdCallback callback) {
  if (!IsRunning()) {
    VASKO_LOG_ERROR("GetRootId refused: the client API is not initialized or has shut down");
    callback("");
    return;
  }
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  local_store_->GetRootId([weak_self, callback](Status status, const std::string& root_id) {
    const std::shared_ptr<VaskoImpl> self = weak_self.lock();
    if (self == nullptr) return;
    if (status == Status::SUCCESS) {
      callback(root_id);
      return;
    }
    self->cloud_store_->GetRootId([weak_self, callback](const std::string& cloud_id) {
      const std::shared_ptr<VaskoImpl> self = weak_self.lock();
      if (self == nullptr) return;
      if (cloud_id.empty()) {
        callback(cloud_id);
        return;
      }
      self->local_store_->SetRootId(cloud_id, [weak_self, callback, cloud_id](Status set) {
        if (weak_self.expired()) return;
        OnRootIdSet(callback, cloud_id, set);
      });
    });
  });
}

void VaskoImpl::OnRootIdSet(const RootIdCallback& callback, const std::string& root_id,
                            Status status) {
  if (status != Status::SUCCESS) VASKO_LOG_ERROR("Unable to persist root id");
  callback(root_id);
}

void VaskoImpl::UpdateAccountSoon() {
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  account_runner_.RunSoon(options_.account_update_delay_ms(), VASKO_TRACE_SITE("UpdateAccountSoon"),
                          [weak_self] {
                            const std::shared_ptr<VaskoImpl> self = weak_self.lock();
                            if (self == nullptr || !self->IsRunning()) return;
                            self->cloud_store_->GetAccount(
                                [weak_self](Status status, const torvy::ds::Account& account) {
                                  const std::shared_ptr<VaskoImpl> self = weak_self.lock();
                                  if (self == nullptr || status != Status::SUCCESS) return;
                                  self->local_store_->SetAccount(account, [](Status) {});
                                });
                          });
}

void VaskoImpl::UpdateAppListSoon() {
  std::weak_ptr<VaskoImpl> weak_self = weak_from_this();
  app_list_runner_.RunSoon(
      options_.app_list_update_delay_ms(), VASKO_TRACE_SITE("UpdateAppListSoon"), [weak_self] {
        const std::shared_ptr<VaskoImpl> self = weak_self.lock();
        if (self == nullptr || !self->IsRunning()) return;
        self->cloud_store_->GetAppList([weak_self](const torvy::ds::AppSettingsResponse& app_list) {
          const std::shared_ptr<VaskoImpl> self = weak_self.lock();
          if (self == nullptr || app_list.status() != Status::SUCCESS) return;
          self->local_store_->SetAppList(app_list, [](Status) {});
        });
      });
}

}  // namespace vasko
