// A sync round trip end to end: a local create is committed, pushed with a pre-allocated
// id over loopback TLS to the storage stand-in, its operation retired by the merge of the
// push's result, and the next fetch's changes (another client's rename, a cloud delete
// that beats a queued update) are merged into the SQLite file by the real merge task.
// A push follows each commit at once, as the engine schedules it; where a test wants a
// change to stay queued, the push delay (which is also the age an operation needs before
// it is sent) is an hour.
#include <gtest/gtest.h>

#include <future>
#include <map>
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

namespace vasko {
namespace {

// The stand-in plays the service from its own files: the engine's pushes change them,
// another client edits them, the real fetch brings the edits back through the change log,
// and at the end every file of the stand-in and its local row agree.
class StandInFilesRoundTripTest : public testing_support::RoundTripFixture {
 protected:
  void Start(int64_t push_delay_ms) {
    server_->ServeFiles(/*largest_change_id=*/500);
    tasks_.real_fetch = true;
    // Polls follow one another at once: no throttle between fetches and a token bucket
    // that never makes a fetch wait for its token.
    extra_options_.set_fetch_task_throttle_time_ms(0);
    extra_options_.mutable_engine_token_bucket()->set_min_qps(1000000);
    extra_options_.mutable_engine_token_bucket()->set_max_qps(1000000);
    StartWithRealPushAndMerge(push_delay_ms);
  }
  static Json::Value FileUnderRoot(const std::string& title) {
    return cloud::testing::StorageStandIn::TextFileFields(title, kRootId);
  }
  static Json::Value Field(const std::string& name, const Json::Value& value) {
    Json::Value fields(Json::objectValue);
    fields[name] = value;
    return fields;
  }
  // Runs a poll through the real fetch task and waits until its merge is done.
  Status Poll() {
    auto polled = std::make_shared<std::promise<Status>>();
    OnEngineThread([this, polled] {
      engine_->PollForChangesWithOptions(torvy::ds::PollForChangesOptions(),
                                         [polled](Status status, PollSummary) {
                                           polled->set_value(status);
                                         });
    });
    const Status status = Wait(polled->get_future());
    WaitForIdle();
    return status;
  }
  // title|trashed|parent id of every stand-in file, by id, and the same read from the
  // SQLite file (empty when the file has no live local row).
  using Listing = std::map<std::string, std::string>;
  Listing StandInListing() {
    Listing listing;
    for (const auto& [id, file] : server_->Files()) {
      const Json::Value& meta = file.metadata;
      listing[id] = meta["title"].asString() + "|" +
                    (meta["labels"]["trashed"].asBool() ? "1" : "0") + "|" +
                    meta["parents"][0]["id"].asString();
    }
    return listing;
  }
  Listing LocalListing(const Listing& ids) {
    Listing listing;
    for (const auto& entry : ids) {
      const std::vector<std::string> rows = Rows(
          "SELECT i.title, i.trashed, p.cloud_id FROM items i JOIN stable_parents s ON "
          "s.item_stable_id = i.stable_id JOIN stable_ids p ON "
          "p.stable_id = s.parent_stable_id WHERE i.is_tombstone = 0 AND i.id = '" +
          entry.first + "'");
      listing[entry.first] = rows.empty() ? std::string() : rows[0];
    }
    return listing;
  }
};

TEST_F(StandInFilesRoundTripTest, PushesAndAnotherClientsEditsConvergeWithTheStandInFiles) {
  Start(/*push_delay_ms=*/0);
  server_->EditFile("srv-doc", FileUnderRoot("doc.txt"));
  server_->EditFile("srv-gone", FileUnderRoot("gone.txt"));
  ASSERT_EQ(Poll(), Status::SUCCESS);
  const MutateItemResponse created = CreateFile("a.txt");
  MutateItemRequest rename;
  rename.set_type(MutateItemRequest::UPDATE);
  rename.set_id("srv-doc");
  rename.set_title("doc renamed here.txt");
  ASSERT_EQ(Mutate(rename).status(), Status::SUCCESS);
  WaitForIdle();
  ASSERT_EQ(Poll(), Status::SUCCESS);
  // The push created the file on the stand-in under an id the stand-in handed out.
  std::string pushed_id;
  for (const auto& [id, file] : server_->Files()) {
    if (file.metadata["title"].asString() == "a.txt") pushed_id = id;
  }
  ASSERT_EQ(pushed_id.rfind("srv-", 0), 0u) << pushed_id;
  EXPECT_EQ(HeldQueueSize(), 0);

  EXPECT_EQ(server_->Files().at("srv-doc").metadata["title"].asString(),
            "doc renamed here.txt");

  // Another client renames the pushed file, trashes the renamed one and deletes the third.
  server_->EditFile(pushed_id, Field("title", "renamed elsewhere.txt"));
  Json::Value trashed(Json::objectValue);
  trashed["trashed"] = true;
  server_->EditFile("srv-doc", Field("labels", trashed));
  server_->DeleteFile("srv-gone");
  ASSERT_EQ(Poll(), Status::SUCCESS);
  StopEngine();
  const Listing cloud = StandInListing();
  EXPECT_EQ(cloud, (Listing{{pushed_id, "renamed elsewhere.txt|0|root-1"},
                            {"srv-doc", "doc renamed here.txt|1|root-1"}}));
  EXPECT_EQ(LocalListing(cloud), cloud);
  EXPECT_EQ(LocalListing(Listing{{"srv-gone", ""}}), (Listing{{"srv-gone", ""}}));
  EXPECT_EQ(Row(created.stable_id()), pushed_id + "|renamed elsewhere.txt|0|0");
}

// Another client's rename of a file whose local deletion is still queued (the push delay,
// also the age an operation needs before it is sent, is an hour): the fetch brings the
// rename, the deletion is rebased onto it and stays queued, and the file stays deleted
// locally while the stand-in still holds it under the new title.
TEST_F(StandInFilesRoundTripTest, ACloudEditWhileALocalDeleteIsQueuedKeepsTheDeletion) {
  Start(/*push_delay_ms=*/3600 * 1000);
  server_->EditFile("srv-doc", FileUnderRoot("doc.txt"));
  ASSERT_EQ(Poll(), Status::SUCCESS);
  MutateItemRequest deletion;
  deletion.set_type(MutateItemRequest::DELETE);
  deletion.set_id("srv-doc");
  ASSERT_EQ(Mutate(deletion).status(), Status::SUCCESS);
  ASSERT_EQ(HeldQueueSize(), 1);
  server_->EditFile("srv-doc", Field("title", "renamed elsewhere.txt"));
  ASSERT_EQ(Poll(), Status::SUCCESS);
  EXPECT_EQ(HeldQueueSize(), 1);
  StopEngine();
  EXPECT_EQ(server_->Files().at("srv-doc").metadata["title"].asString(),
            "renamed elsewhere.txt");
  EXPECT_EQ(LocalListing(StandInListing()), (Listing{{"srv-doc", ""}}));
}

}  // namespace
}  // namespace vasko
