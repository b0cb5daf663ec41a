// Client mutations committed end to end: through SyncEngineImpl::ProcessMutateRequest on
// "vasko_thread", the real commit task and the store adapter, into the SQLite file, read
// back afterwards with the sqlite3 C API. The cloud stand-in hears only the start-up's
// reads: every change is answered locally and waits in the queue, which a restart reloads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/end_to_end_fixture.h"

namespace vasko {
namespace {

using torvy::ds::MutateItemResponse;

constexpr char kFolderMime[] = "application/vnd.zarnex-apps.folder";

// The stored operations, parsed.
std::vector<Operation> StoredOperations(testing_support::DatabaseFileReader* file) {
  std::vector<Operation> operations;
  for (const std::string& bytes : file->Blobs("SELECT proto FROM operations ORDER BY id")) {
    Operation operation;
    EXPECT_TRUE(operation.ParseFromString(bytes));
    operations.push_back(operation);
  }
  return operations;
}

MutateItemRequest Create(const std::string& title, const std::string& parent, bool folder = false) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::CREATE);
  request.set_title(title);
  request.set_mime_type(folder ? kFolderMime : "text/plain");
  request.add_parents(parent);
  return request;
}

MutateItemRequest Update(const MutateItemResponse& item) {
  MutateItemRequest request;
  request.set_type(MutateItemRequest::UPDATE);
  request.set_id(item.item_id());
  return request;
}

class SyncEndToEndTest : public testing_support::EndToEndFixture {
 protected:
  // Commits `request` and checks the answer: SUCCESS, a local id that names its stable id.
  MutateItemResponse Committed(const MutateItemRequest& request) {
    MutateItemResponse response = Mutate(request);
    EXPECT_EQ(response.status(), Status::SUCCESS) << request.DebugString();
    EXPECT_EQ(response.item_id(), "local-" + std::to_string(response.stable_id()));
    return response;
  }
  // What the first start asked the stand-in (the change-log probe goes as a batch: one
  // POST carrying a GET); later mutations and starts must add nothing.
  const std::vector<std::string> kStartUpRequests = {"GET", "POST", "part GET", "GET"};
};

TEST_F(SyncEndToEndTest, ClientMutationsAreCommittedLocallyAndQueued) {
  ScriptFirstStart();
  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  ASSERT_EQ(RequestMethods(), kStartUpRequests);

  const MutateItemResponse folder = Committed(Create("Docs", kRootId, /*folder=*/true));
  EXPECT_TRUE(folder.item().title() == "Docs");
  const MutateItemResponse file = Committed(Create("a.txt", folder.item_id()));

  MutateItemRequest copy_request;
  copy_request.set_type(MutateItemRequest::COPY);
  copy_request.set_source_id(file.item_id());
  copy_request.set_title("a copy.txt");
  copy_request.add_parents(folder.item_id());
  const MutateItemResponse copy = Committed(copy_request);
  EXPECT_NE(copy.stable_id(), file.stable_id());

  MutateItemRequest rename = Update(file);
  rename.set_title("b.txt");
  EXPECT_EQ(Committed(rename).item().title(), "b.txt");

  MutateItemRequest move = Update(file);
  move.add_add_parents(kRootId);
  move.add_remove_parents(folder.item_id());
  Committed(move);

  MutateItemRequest trash = Update(copy);
  trash.set_trashed(true);
  EXPECT_TRUE(Committed(trash).item().trashed());

  // The platform keeps "~" titles from the cloud: stored, never queued.
  const MutateItemResponse scratch = Committed(Create("~scratch", folder.item_id()));

  const MutateItemResponse doomed = Committed(Create("c.txt", folder.item_id()));
  MutateItemRequest remove;
  remove.set_type(MutateItemRequest::DELETE);
  remove.set_id(doomed.item_id());
  const MutateItemResponse deleted = Mutate(remove);
  EXPECT_EQ(deleted.status(), Status::SUCCESS);
  EXPECT_FALSE(deleted.has_item());

  EXPECT_EQ(tasks_.commit_tasks, 9);
  EXPECT_TRUE(engine_metrics_.failed_commits.empty());
  // Nothing went to the cloud: the push task is the recording one.
  EXPECT_EQ(RequestMethods(), kStartUpRequests);
  const int held = HeldQueueSize();
  StopEngine();

  testing_support::DatabaseFileReader file_reader(dir_.File("db"));
  auto row_of = [&](int64_t stable_id) {
    std::vector<std::string> rows = file_reader.Rows(
        "SELECT id, title, trashed, is_folder, is_tombstone FROM items WHERE stable_id = " +
        std::to_string(stable_id));
    return rows.empty() ? std::string() : rows[0];
  };
  EXPECT_EQ(row_of(folder.stable_id()), folder.item_id() + "|Docs|0|1|0");
  EXPECT_EQ(row_of(file.stable_id()), file.item_id() + "|b.txt|0|0|0");
  EXPECT_EQ(row_of(copy.stable_id()), copy.item_id() + "|a copy.txt|1|0|0");
  EXPECT_EQ(row_of(scratch.stable_id()), scratch.item_id() + "|~scratch|0|0|0");
  // A deleted item stays as a tombstone row.
  EXPECT_EQ(row_of(doomed.stable_id()), doomed.item_id() + "|c.txt|0|0|1");
  // The moved file's one parent is the root.
  EXPECT_EQ(file_reader.Rows("SELECT s.cloud_id FROM stable_parents p JOIN stable_ids s ON "
                             "s.stable_id = p.parent_stable_id WHERE p.item_stable_id = " +
                             std::to_string(file.stable_id())),
            std::vector<std::string>{kRootId});
  EXPECT_EQ(file_reader.Rows("SELECT value FROM item_properties WHERE key = 'do-not-upload' AND "
                             "item_stable_id = " +
                             std::to_string(scratch.stable_id())),
            std::vector<std::string>{"1"});
  // Every created item's stable id is marked local.
  for (const MutateItemResponse* item : {&folder, &file, &copy, &scratch}) {
    EXPECT_EQ(file_reader.Rows("SELECT count(*) FROM local_stable_ids WHERE stable_id = " +
                               std::to_string(item->stable_id())),
              std::vector<std::string>{"1"})
        << item->item_id();
  }

  std::map<int64_t, int> operations_by_item;
  const std::vector<Operation> operations = StoredOperations(&file_reader);
  for (const Operation& operation : operations) ++operations_by_item[operation.stable_id()];
  EXPECT_EQ(static_cast<int>(operations.size()), held);
  for (const MutateItemResponse* item : {&folder, &file, &copy}) {
    EXPECT_GT(operations_by_item[item->stable_id()], 0) << item->item_id();
  }
  EXPECT_EQ(operations_by_item.count(scratch.stable_id()), 0u);
  // The deleted item's create and its delete wait in order.
  std::vector<OpType> doomed_types;
  for (const Operation& operation : operations) {
    if (operation.stable_id() == doomed.stable_id()) {
      doomed_types.push_back(GetOperationType(operation));
    }
  }
  EXPECT_EQ(doomed_types,
            (std::vector<OpType>{OpType::METADATA_CREATE_OR_COPY, OpType::METADATA_DELETE}));
}

TEST_F(SyncEndToEndTest, ARestartReloadsTheQueueAndGoesOnCommitting) {
  ScriptFirstStart();
  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  const MutateItemResponse folder = Committed(Create("Docs", kRootId, /*folder=*/true));
  const MutateItemResponse file = Committed(Create("a.txt", folder.item_id()));
  const int held = HeldQueueSize();
  ASSERT_GT(held, 0);
  StopEngine();
  testing_support::DatabaseFileReader first_run(dir_.File("db"));
  const size_t stored = StoredOperations(&first_run).size();
  EXPECT_EQ(static_cast<int>(stored), held);

  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  EXPECT_EQ(tasks_.init_tasks, 2);
  EXPECT_EQ(HeldQueueSize(), held);
  MutateItemRequest rename = Update(file);
  rename.set_title("renamed after restart.txt");
  const MutateItemResponse renamed = Committed(rename);
  EXPECT_EQ(renamed.stable_id(), file.stable_id());
  EXPECT_EQ(renamed.item().title(), "renamed after restart.txt");
  // The second start read nothing from the cloud.
  EXPECT_EQ(RequestMethods(), kStartUpRequests);
  StopEngine();
  EXPECT_EQ(testing_support::DatabaseFileReader(dir_.File("db"))
                .Rows("SELECT title FROM items WHERE stable_id = " +
                      std::to_string(file.stable_id())),
            std::vector<std::string>{"renamed after restart.txt"});
}

// WaitForIdle answers only once nothing is on its way: work a task posted after it
// answered the test (as a commit asks for its push after answering), or a store call whose
// result is still to be delivered. Work waiting for a far due time does not hold it.
enum class LateWork { kChainOfPosts, kStoreCallAnswering, kFarDelayedTask };

class SyncEndToEndIdleTest : public testing_support::EndToEndFixture,
                             public ::testing::WithParamInterface<LateWork> {};

TEST_P(SyncEndToEndIdleTest, WaitForIdleWaitsForWorkOnItsWay) {
  ScriptFirstStart();
  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  auto done = std::make_shared<std::atomic<bool>>(false);
  ThreadExecutor* engine_thread = thread_.get();
  const LateWork road = GetParam();
  OnEngineThread([this, engine_thread, done, road] {
    const TraceSite& site = VASKO_TRACE_SITE("LateWork");
    switch (road) {
      case LateWork::kChainOfPosts:
        engine_thread->PostTask(site, [engine_thread, done, &site] {
          engine_thread->PostTask(site, [engine_thread, done, &site] {
            engine_thread->PostTask(site, [done] { *done = true; });
          });
        });
        break;
      case LateWork::kStoreCallAnswering:
        adapter_->ScheduleWork("LateWork", site, [engine_thread, done, &site] {
          engine_thread->PostTask(site, [done] { *done = true; });
        });
        break;
      case LateWork::kFarDelayedTask:
        engine_thread->PostDelayedTask(int64_t{3600} * 1000, site, [done] { *done = true; });
        break;
    }
  });
  WaitForIdle();
  EXPECT_EQ(done->load(), road != LateWork::kFarDelayedTask);
}

INSTANTIATE_TEST_SUITE_P(Roads, SyncEndToEndIdleTest,
                         ::testing::Values(LateWork::kChainOfPosts, LateWork::kStoreCallAnswering,
                                           LateWork::kFarDelayedTask),
                         [](const ::testing::TestParamInfo<LateWork>& info) {
                           switch (info.param) {
                             case LateWork::kChainOfPosts:
                               return std::string("ChainOfPosts");
                             case LateWork::kStoreCallAnswering:
                               return std::string("StoreCallAnswering");
                             case LateWork::kFarDelayedTask:
                               return std::string("FarDelayedTask");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace vasko
