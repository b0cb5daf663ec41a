// RoundTripFixture: the end-to-end fixture with the real push and merge tasks, and the
// helpers the round-trip tests share: a local file create through the mutation road, a
// cloud file change as a fetch brings it, and a stored row read from the SQLite file.
//
// Tests only; the test thread (rows are read while the engine is stopped or idle).
#ifndef FILESYNC_SYNC_TESTING_ROUND_TRIP_FIXTURE_H_
#define FILESYNC_SYNC_TESTING_ROUND_TRIP_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/end_to_end_fixture.h"

namespace vasko {
namespace testing_support {

class RoundTripFixture : public EndToEndFixture {
 protected:
  // Starts the engine with the real push and merge tasks and `push_delay_ms` (which is
  // also the age an operation needs before it is sent).
  void StartWithRealPushAndMerge(int64_t push_delay_ms) {
    tasks_.real_push_and_merge = true;
    extra_options_.set_push_delay_ms(push_delay_ms);
    ScriptFirstStart();
    ASSERT_EQ(StartEngine(), Status::SUCCESS);
  }

  torvy::ds::MutateItemResponse CreateFile(const std::string& title) {
    MutateItemRequest request;
    request.set_type(MutateItemRequest::CREATE);
    request.set_title(title);
    request.set_mime_type("text/plain");
    request.add_parents(kRootId);
    torvy::ds::MutateItemResponse response = Mutate(request);
    EXPECT_EQ(response.status(), Status::SUCCESS);
    return response;
  }

  // A text file under the root, as the cloud describes it; no etag when `etag` is empty.
  static std::unique_ptr<torvy::ds::ItemChange> CloudFile(const std::string& id,
                                                          const std::string& title,
                                                          int64_t version,
                                                          const std::string& etag = "") {
    auto change = std::make_unique<torvy::ds::ItemChange>();
    change->set_item_id(id);
    torvy::ds::Item* item = change->mutable_item();
    item->set_id(id);
    item->set_title(title);
    item->set_mime_type("text/plain");
    item->set_version(version);
    item->add_parent(kRootId);
    if (!etag.empty()) item->set_etag(etag);
    return change;
  }

  // The operations of the queue the engine holds, in order.
  // A task that runs (a push, say) holds the queue meanwhile: its operations are still
  // held, so this waits until the engine has the queue back or runs no task. The minute
  // only guards against a hang.
  std::vector<Operation> HeldOperations() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<Operation> held;
    while (!Look([this, &held](bool) {
      SyncLocalStore* store = engine_->sync_store();
      if (!store->has_operation_queue()) return engine_->task_manager()->queue_size() == 0;
      store->LoadOperationQueue([store, &held](Status, std::vector<Operation>,
                                               std::unique_ptr<OperationQueue> queue) {
        for (const Operation& operation : *queue) held.push_back(operation);
        store->SetOperationQueue(std::move(queue));
      });
      return true;
    })) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "a task kept the operation queue";
        break;
      }
    }
    return held;
  }

  // id|title|trashed|tombstone of the stored row, empty when there is none.
  std::string Row(int64_t stable_id) {
    std::vector<std::string> rows =
        Rows("SELECT id, title, trashed, is_tombstone FROM items WHERE stable_id = " +
             std::to_string(stable_id));
    return rows.empty() ? std::string() : rows[0];
  }
  std::vector<std::string> Rows(const std::string& sql) {
    return DatabaseFileReader(dir_.File("db")).Rows(sql);
  }
};

}  // namespace testing_support
}  // namespace vasko

#endif  // FILESYNC_SYNC_TESTING_ROUND_TRIP_FIXTURE_H_
