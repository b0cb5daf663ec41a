// Shared pieces of the live list tests: items, queries and notifications, and a fixture
// that makes a ScrollList over a ScriptedVasko and records what its callbacks receive.
#ifndef FILESYNC_API_TESTING_SCROLL_LIST_FIXTURE_H_
#define FILESYNC_API_TESTING_SCROLL_LIST_FIXTURE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/api/livelist/scroll_list.h"
#include "filesync/api/testing/scripted_vasko.h"
#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "gtest/gtest.h"

namespace vasko {

// Helper functions build items, a query, result pages and change notifications, and the fixture
// plays them to a real ScrollList through a ScriptedVasko. Create hands the list three lambdas
// that store what it reports in `created_`, `changes_` and `resets_`. CreateWith goes one step
// further and answers the first paged query, so that the list is ready when it returns, and
// ListedItems then reads the entries back. The lambdas capture the fixture by pointer, so the list
// must not call them once the fixture is gone.
inline torvy::ds::Item MakeListItem(int64_t stable_id, const std::string& title,
                                    const std::string& parent = "folder") {
  torvy::ds::Item item;
  item.set_id("id-" + std::to_string(stable_id));
  item.set_stable_id(stable_id);
  item.set_title(title);
  item.set_mime_type("text/plain");
  item.add_parent(parent);
  return item;
}

// Children of `parent`, by title ascending.
inline torvy::ds::ItemQueryRequest ChildrenByTitle(const std::string& parent = "folder") {
  torvy::ds::ItemQueryRequest query;
  query.add_parent_specs()->set_id(parent);
  query.mutable_sort_spec()->set_sort_order(torvy::ds::SortSpec::TITLE);
  query.mutable_sort_spec()->set_direction(torvy::ds::SortSpec::ASCENDING);
  query.add_requested_fields(torvy::ds::TITLE);
  query.add_requested_fields(torvy::ds::MIME_TYPE);
  query.add_requested_fields(torvy::ds::STARRED);
  return query;
}

// The status is SUCCESS, so a test of a failing page has to change the returned message.
inline torvy::ds::ItemQueryResponse PageOf(const std::vector<torvy::ds::Item>& items,
                                           bool has_more = false) {
  torvy::ds::ItemQueryResponse response;
  response.set_status(torvy::ds::SUCCESS);
  for (const torvy::ds::Item& item : items) *response.add_item() = item;
  response.set_has_more(has_more);
  return response;
}

// Carries both ids and a full copy of the item, and leaves `deleted` unset. The ids are taken from
// the item itself, so the change and its body cannot disagree.
inline torvy::ds::ItemChange ChangeTo(const torvy::ds::Item& item) {
  torvy::ds::ItemChange change;
  change.set_item_id(item.id());
  change.set_stable_id(item.stable_id());
  *change.mutable_item() = item;
  return change;
}

// Sends the two ids and the flag but no item body, so whoever handles the change has to find the
// entry by id.
inline torvy::ds::ItemChange Deletion(const torvy::ds::Item& item) {
  torvy::ds::ItemChange change;
  change.set_item_id(item.id());
  change.set_stable_id(item.stable_id());
  change.set_deleted(true);
  return change;
}

inline torvy::ds::ListChangesResponse Notification(const std::vector<torvy::ds::ItemChange>& changes) {
  torvy::ds::ListChangesResponse notification;
  notification.set_status(torvy::ds::SUCCESS);
  for (const torvy::ds::ItemChange& change : changes) *notification.add_changes() = change;
  return notification;
}

// Keeps the order of the input, so one comparison checks both which items are listed and how they
// are sorted.
inline std::vector<int64_t> StableIdsOf(const std::vector<torvy::ds::Item>& items) {
  std::vector<int64_t> ids;
  for (const torvy::ds::Item& item : items) ids.push_back(item.stable_id());
  return ids;
}

class ScrollListFixture : public ::testing::Test {
 protected:
  struct Created {
    // Starts as an error so that a record nobody filled in does not pass for a success.
    Status status = torvy::ds::GENERIC_ERROR;
    std::string message;
    bool flag = false;
    bool has_list = false;
  };

  // Makes a list; its result lands in `created_` (and `list_`).
  void Create(const torvy::ds::ItemQueryRequest& query, int32_t fetch_window = 3,
              int32_t prefetch_distance = 4, bool query_cloud_now = false) {
    ScrollList::Create(
        vasko_, query, fetch_window, prefetch_distance, query_cloud_now,
        [this](Status status, const std::string& message, bool flag,
               std::shared_ptr<ScrollList> list) {
          // The null check has to come before the move on the next line, which empties `list`. A
          // later creation replaces `list_`, even with null, while `created_` keeps a record of
          // each result.
          created_.push_back({status, message, flag, list != nullptr});
          list_ = std::move(list);
        },
        [this](Status status, const std::string& message) { changes_.emplace_back(status, message); },
        [this]() { ++resets_; });
  }

  // Makes a list and answers its first query with `items`.
  std::shared_ptr<ScriptedQueryPage> CreateWith(const torvy::ds::ItemQueryRequest& query,
                                                const std::vector<torvy::ds::Item>& items,
                                                bool has_more = false, int32_t fetch_window = 3,
                                                int32_t prefetch_distance = 4) {
    Create(query, fetch_window, prefetch_distance);
    // Index 0 is answered below, so this must be the first paged query of the test. EXPECT is used
    // because the ASSERT macros need a function that returns void.
    EXPECT_EQ(vasko_->paged_queries().size(), 1u);
    std::shared_ptr<ScriptedQueryPage> page = vasko_->AnswerPaged(0, PageOf(items, has_more));
    EXPECT_EQ(created_.size(), 1u);
    EXPECT_NE(list_, nullptr);
    return page;
  }

  // The entries as they are (light or full). The client API reads as shut down meanwhile,
  // so TryGetItem's prefetch sends nothing.
  std::vector<torvy::ds::Item> ListedItems() {
    const bool was_shut_down = vasko_->HasShutdown();
    vasko_->set_shut_down(true);
    std::vector<torvy::ds::Item> items;
    for (int32_t i = 0; i < list_->GetCount(); ++i) {
      Status status;
      items.push_back(list_->TryGetItem(i, &status));
    }
    // Puts back the earlier value rather than false, so a test that had already shut the client
    // down stays that way.
    vasko_->set_shut_down(was_shut_down);
    return items;
  }

  // Members are destroyed in reverse order, so the fixture lets go of `list_` before `vasko_`, and
  // of the log sink last.
  std::shared_ptr<CapturingLogSink> log_ = CapturingLogSink::Install();
  std::shared_ptr<ScriptedVasko> vasko_ = std::make_shared<ScriptedVasko>();
  std::vector<Created> created_;
  std::shared_ptr<ScrollList> list_;
  std::vector<std::pair<Status, std::string>> changes_;
  int resets_ = 0;
};

}  // namespace vasko

#endif  // FILESYNC_API_TESTING_SCROLL_LIST_FIXTURE_H_
