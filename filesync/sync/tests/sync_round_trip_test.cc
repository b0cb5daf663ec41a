// A sync round trip end to end: a local create is committed, pushed with a pre-allocated
// id over loopback TLS to the storage stand-in, its operation retired by the merge of the
// push's result, and the next fetch's changes (another client's rename, a cloud delete
// that beats a queued update) are merged into the SQLite file by the real merge task.
// A push follows each commit at once, as the engine schedules it; where a test wants a
// change to stay queued, the push delay (which is also the age an operation needs before
// it is sent) is an hour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filesync/sync/testing/database_file_reader.h"
#include "filesync/sync/testing/round_trip_fixture.h"

namespace vasko {
namespace {

using cloud::store_testing::Batch;
using cloud::store_testing::Json;
using torvy::ds::ItemChange;
using torvy::ds::MutateItemResponse;

class SyncRoundTripTest : public testing_support::RoundTripFixture {
 protected:
  void Start(int64_t push_delay_ms) { StartWithRealPushAndMerge(push_delay_ms); }

  // Waits until the push the commit scheduled has sent its two requests, then until the
  // engine is idle again (the merge of its result included).
  void WaitForPush(size_t requests_before) {
    server_->WaitForRequests(requests_before + 2);
    WaitForIdle();
  }
};

TEST_F(SyncRoundTripTest, LocalCreateIsPushedMergedAndConvergesWithTheCloud) {
  Start(/*push_delay_ms=*/0);
  const size_t before = server_->Requests().size();
  server_->Script({Json(R"({"ids":["gen-1"]})"),
                   Batch({Json(R"({"id":"gen-1","title":"a.txt","mimeType":"text/plain",)"
                               R"("version":"1","parents":[{"id":"root-1"}]})")})});
  // The commit answers at once; the push it schedules and the merge of its result follow.
  const MutateItemResponse created = CreateFile("a.txt");
  EXPECT_EQ(created.item_id(), "local-" + std::to_string(created.stable_id()));
  WaitForPush(before);
  const std::vector<cloud::testing::ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_NE(requests[before].request_line.find("generateIds"), std::string::npos);
  ASSERT_EQ(requests[before + 1].parts.size(), 1u);
  EXPECT_NE(requests[before + 1].parts[0].request_body.find("\"id\":\"gen-1\""),
            std::string::npos);
  // The merge of the push's result retired the create.
  EXPECT_EQ(HeldQueueSize(), 0);
  EXPECT_GE(tasks_.merge_tasks, 1);

  // Another client renamed it; the next fetch brings the change back under the cloud id,
  // which the push mapped to the local item.
  ASSERT_EQ(MergeFetched([] {
              std::vector<std::unique_ptr<ItemChange>> changes;
              changes.push_back(CloudFile("gen-1", "renamed elsewhere.txt", 2));
              return changes;
            }(),
                         510),
            Status::SUCCESS);
  EXPECT_EQ(HeldQueueSize(), 0);
  StopEngine();
  EXPECT_EQ(Row(created.stable_id()), "gen-1|renamed elsewhere.txt|0|0");
  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("SELECT count(*) FROM operations"), std::vector<std::string>{"0"});
}

TEST_F(SyncRoundTripTest, CloudDeleteBeatsAQueuedUpdate) {
  Start(/*push_delay_ms=*/3600 * 1000);
  ASSERT_EQ(MergeFetched([] {
              std::vector<std::unique_ptr<ItemChange>> changes;
              changes.push_back(CloudFile("cloud-9", "b.txt", 1));
              return changes;
            }(),
                         505),
            Status::SUCCESS);
  MutateItemRequest rename;
  rename.set_type(MutateItemRequest::UPDATE);
  rename.set_id("cloud-9");
  rename.set_title("renamed here.txt");
  ASSERT_EQ(Mutate(rename).status(), Status::SUCCESS);
  ASSERT_EQ(HeldQueueSize(), 1);

  auto deletion = std::make_unique<ItemChange>();
  deletion->set_item_id("cloud-9");
  deletion->set_deleted(true);
  std::vector<std::unique_ptr<ItemChange>> changes;
  changes.push_back(std::move(deletion));
  ASSERT_EQ(MergeFetched(std::move(changes), 506), Status::SUCCESS);
  EXPECT_EQ(HeldQueueSize(), 0);
  StopEngine();
  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("SELECT count(*) FROM items WHERE id = 'cloud-9' AND is_tombstone = 0"),
            std::vector<std::string>{"0"});
}

// A refusal by domain policy turns the create FAILED; the next merge's revert flow settles
// it (the create is reverted and the operation leaves the queue), and the merge itself then
// succeeds and applies the cloud's change.
TEST_F(SyncRoundTripTest, DomainPolicyRefusalIsRevertedAndTheMergeSucceeds) {
  Start(/*push_delay_ms=*/0);
  const size_t before = server_->Requests().size();
  server_->Script({Json(R"({"ids":["gen-1"]})"),
                   Batch({Json(R"({"error":{"code":403,"errors":[{"reason":"domainPolicy"}]}})",
                               403)})});
  const MutateItemResponse created = CreateFile("a.txt");
  EXPECT_EQ(created.status(), Status::SUCCESS);
  WaitForPush(before);
  EXPECT_EQ(MergeFetched([] {
              std::vector<std::unique_ptr<ItemChange>> changes;
              changes.push_back(CloudFile("cloud-7", "elsewhere.txt", 1));
              return changes;
            }(),
                         520),
            Status::SUCCESS);
  StopEngine();
  EXPECT_TRUE(engine_metrics_.failed_reverts.empty());
  EXPECT_TRUE(engine_metrics_.failed_merges.empty());
  testing_support::DatabaseFileReader file(dir_.File("db"));
  EXPECT_EQ(file.Rows("SELECT title FROM items WHERE id = 'cloud-7'"),
            std::vector<std::string>{"elsewhere.txt"});
  EXPECT_EQ(file.Rows("SELECT count(*) FROM operations"), std::vector<std::string>{"0"});
  // The reverted create leaves its local item as a tombstone.
  EXPECT_EQ(Row(created.stable_id()), created.item_id() + "|a.txt|0|1");
}

}  // namespace
}  // namespace vasko
