// Test support for the client API's query page: store pages that answer from a script of
// responses, a local store that answers queries from such scripts (and forwards every
// other call to a real store), a cloud store that does the same, and a query-page
// delegate that records what it is asked to store. Test thread only (or the thread the
// page runs on).
#ifndef FILESYNC_API_TESTING_QUERY_PAGE_SCRIPTS_H_
#define FILESYNC_API_TESTING_QUERY_PAGE_SCRIPTS_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/vasko_query_page.h"
#include "filesync/store/client/common/internal_query_page.h"
#include "filesync/sync/testing/forwarding_local_store.h"
#include "filesync/sync/testing/recording_cloud_store.h"

namespace vasko {
namespace testing {

// One scripted response: status, item ids, unfenced count and more-results flag.
struct PageScript {
  Status status = SUCCESS;
  std::vector<std::string> ids;
  bool has_more = false;
  int32_t unfenced = 0;
};

inline torvy::ds::ItemQueryResponse MakeResponse(const PageScript& script) {
  torvy::ds::ItemQueryResponse response;
  response.set_status(script.status);
  response.set_has_more(script.has_more);
  if (script.unfenced != 0) response.set_unfenced_count(script.unfenced);
  for (const std::string& id : script.ids) {
    torvy::ds::Item* item = response.add_item();
    item->set_id(id);
    item->set_title("title of " + id);
  }
  return response;
}

// A store page over a script: each page, the first included, is the next response of the
// script; past its end a page answers SUCCESS with no items and no more results, or, with
// `repeat_last`, the last response again for ever.
class ScriptedStorePage : public InternalQueryPage,
                          public std::enable_shared_from_this<ScriptedStorePage> {
 public:
  ScriptedStorePage(std::vector<torvy::ds::ItemQueryResponse> responses, CachingInfo caching)
      : responses_(std::move(responses)), caching_(caching) {}

  void GetNextInternalQueryPage(PageCallback callback) override {
    Load();
    callback(shared_from_this());
  }
  std::unique_ptr<torvy::ds::ItemQueryResponse> ReleaseResponsePtr() override {
    return std::move(response_);
  }
  const torvy::ds::ItemQueryResponse* QueryResponse() const override { return response_.get(); }
  const torvy::ds::ItemQueryRequest& Query() const override { return query; }
  void GetCachingInfo(CachingInfoCallback callback) override { callback(caching_); }
  void SetPageSize(int32_t page_size) override { page_sizes.push_back(page_size); }

  // Loads the next response of the script.
  void Load() {
    ++loads;
    if (next_ < responses_.size()) {
      response_ = std::make_unique<torvy::ds::ItemQueryResponse>(responses_[next_++]);
    } else if (repeat_last && !responses_.empty()) {
      response_ = std::make_unique<torvy::ds::ItemQueryResponse>(responses_.back());
    } else {
      response_ = std::make_unique<torvy::ds::ItemQueryResponse>();
      response_->set_has_more(false);
    }
  }

  torvy::ds::ItemQueryRequest query;  // what `Query` answers
  bool repeat_last = false;
  int loads = 0;
  std::vector<int32_t> page_sizes;

 private:
  std::vector<torvy::ds::ItemQueryResponse> responses_;
  size_t next_ = 0;
  CachingInfo caching_;
  std::unique_ptr<torvy::ds::ItemQueryResponse> response_;
};

// The part a scripted store plays for one kind of page: it records each query and answers
// it with a scripted page (one script per query, in order), at once or when released.
class PageScripter {
 public:
  explicit PageScripter(CachingInfo caching) : caching_(caching) {}

  // Adds the script of the next query.
  void Add(std::vector<PageScript> scripts, bool repeat_last = false) {
    std::vector<torvy::ds::ItemQueryResponse> responses;
    for (const PageScript& script : scripts) responses.push_back(MakeResponse(script));
    Add(std::move(responses), repeat_last);
  }
  void Add(std::vector<torvy::ds::ItemQueryResponse> responses, bool repeat_last = false) {
    auto page = std::make_shared<ScriptedStorePage>(std::move(responses), caching_);
    page->repeat_last = repeat_last;
    waiting_.push_back(page);
  }
  bool HasScript() const { return !waiting_.empty(); }

  void Answer(int32_t page_size, const torvy::ds::ItemQueryRequest& request,
              std::function<void(std::shared_ptr<InternalQueryPage>)> callback) {
    page_sizes.push_back(page_size);
    requests.push_back(request);
    std::shared_ptr<ScriptedStorePage> page = waiting_.front();
    waiting_.pop_front();
    pages.push_back(page);
    page->Load();
    if (hold_answers) {
      held.push_back([page, callback] { callback(page); });
      return;
    }
    callback(page);
  }

  // Answers the held queries in order.
  void ReleaseHeld() {
    std::vector<std::function<void()>> answers = std::move(held);
    held.clear();
    for (auto& answer : answers) answer();
  }

  std::vector<int32_t> page_sizes;
  std::vector<torvy::ds::ItemQueryRequest> requests;
  std::vector<std::shared_ptr<ScriptedStorePage>> pages;
  bool hold_answers = false;
  std::vector<std::function<void()>> held;

 private:
  CachingInfo caching_;
  std::deque<std::shared_ptr<ScriptedStorePage>> waiting_;
};

// A local store over a real one: queries with a script get scripted local pages (caching
// info false, false), the others go to the real store; id lookups and the root id go to
// the real store unless a failure is scripted for them.
class ScriptedLocalStore : public ForwardingLocalStore {
 public:
  explicit ScriptedLocalStore(std::shared_ptr<LocalStore> inner)
      : ForwardingLocalStore(inner.get()), inner_(std::move(inner)) {}

  void Query(int32_t page_size, torvy::ds::ItemQueryRequest* request,
             QueryPageCallback callback) override {
    ++queries;
    if (pages.HasScript()) {
      pages.Answer(page_size, *request, std::move(callback));
      return;
    }
    pages.page_sizes.push_back(page_size);
    pages.requests.push_back(*request);
    ForwardingLocalStore::Query(page_size, request, std::move(callback));
  }
  void GetItemIds(StableIdList stable_ids,
                  std::function<void(Status, StableIdToItemIdMap)> callback) override {
    looked_up.push_back(stable_ids);
    if (item_ids_status != SUCCESS) {
      callback(item_ids_status, StableIdToItemIdMap());
      return;
    }
    ForwardingLocalStore::GetItemIds(std::move(stable_ids), std::move(callback));
  }
  void SetRootId(const std::string& root_id, StatusCallback callback) override {
    root_ids.push_back(root_id);
    if (root_id_status != SUCCESS || !forward_root_ids) {
      callback(root_id_status);
      return;
    }
    ForwardingLocalStore::SetRootId(root_id, std::move(callback));
  }

  PageScripter pages{CachingInfo{false, false}};
  int queries = 0;
  std::vector<StableIdList> looked_up;
  Status item_ids_status = SUCCESS;
  std::vector<std::string> root_ids;
  Status root_id_status = SUCCESS;
  bool forward_root_ids = true;  // false: answer root_id_status without storing

 private:
  std::shared_ptr<LocalStore> inner_;
};

// A cloud store whose queries answer with scripted cloud pages (caching info true, true).
class ScriptedPageCloudStore : public testing_support::RecordingCloudStore {
 public:
  void Query(int32_t page_size, const CloudItemQueryRequest& request,
             QueryCallback callback) override {
    calls.push_back("Query");
    pages.Answer(page_size, request.request(), std::move(callback));
  }
  PageScripter pages{CachingInfo{true, true}};
};

// Records every NotifyQueriedItems call and answers with the items it was given (or
// holds the answer, or never answers, as the test says).
class RecordingPageDelegate : public QueryPageDelegate {
 public:
  struct Call {
    bool has_query = false;
    bool is_last_page = false;
    int32_t items_seen = 0;
    std::vector<std::string> ids;
  };

  void NotifyQueriedItems(std::unique_ptr<torvy::ds::ItemQueryRequest> query, bool is_last_page,
                          int32_t items_seen, OwnedItemList items,
                          NotifyCallback callback) override {
    Call call;
    call.has_query = query != nullptr;
    call.is_last_page = is_last_page;
    call.items_seen = items_seen;
    for (const auto& item : items) call.ids.push_back(item->id());
    calls.push_back(call);
    if (shutting_down) return;
    // The stored versions: the same items, marked as stored.
    for (auto& item : items) item->set_title("stored " + item->id());
    callback(status, std::move(items));
  }

  std::vector<Call> calls;
  Status status = SUCCESS;
  bool shutting_down = false;
};

}  // namespace testing
}  // namespace vasko

#endif  // FILESYNC_API_TESTING_QUERY_PAGE_SCRIPTS_H_
