// Faults of a sync round trip end to end: the real push and merge tasks over loopback TLS to
// the storage stand-in, with the engine's retry clock under the test's control (a FakeClock
// behind "vasko_thread" and the engine), so back-offs pass without waiting. Each fault ends
// with the stand-in's answers and the SQLite file agreeing, or with the operation settled
// as the push decides (queued again, kept in flight for the start-up reset, or sent without
// its etag after twenty precondition failures).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/fake_clock.h"
#include "filesync/store/tests/fault_injecting_vfs.h"
#include "filesync/sync/testing/round_trip_fixture.h"

namespace vasko {
namespace {

using cloud::store_testing::Batch;
using cloud::store_testing::Json;
using cloud::testing::ReceivedRequest;
using cloud::testing::ScriptedAnswer;
using torvy::ds::ItemChange;
using torvy::ds::MutateItemResponse;

// Longer than any back-off of these tests, shorter than the push timer's interval.
constexpr int64_t kClockStepMs = 60 * 1000;

class SyncFaultRoundTripTest : public testing_support::RoundTripFixture {
 protected:
  SyncFaultRoundTripTest() { engine_clock_ = &clock_; }

  void Start() {
    extra_options_.set_push_timer_interval_ms(int64_t{10} * 24 * 3600 * 1000);
    options::ExponentialBackoffOptions* backoff = extra_options_.mutable_retry_backoff();
    backoff->set_initial_delay_ms(1000);
    backoff->set_max_delay_ms(8000);
    backoff->set_multiplier(2);
    StartWithRealPushAndMerge(/*push_delay_ms=*/0);
  }

  // Waits until the stand-in has received `count` requests, moving the engine's clock on
  // between looks so that a scheduled retry comes due; then until the engine is idle.
  void AwaitRequests(size_t count) {
    for (int round = 0; round < 20000; ++round) {
      if (server_->Requests().size() >= count) {
        WaitForIdle();
        return;
      }
      clock_.AdvanceMillis(kClockStepMs);
      OnEngineThread([] {});
    }
    ADD_FAILURE() << "the stand-in never received " << count << " requests";
  }

  // Moves the engine's clock past every back-off and lets whatever came due run: a task
  // posted after the move runs in the same pass as the due ones or before them, so the
  // second round trip follows them; then waits until the engine is idle.
  void PassBackOff() {
    clock_.AdvanceMillis(kClockStepMs);
    OnEngineThread([] {});
    OnEngineThread([] {});
    WaitForIdle();
  }

  static std::string CloudFileJson(const std::string& id, const std::string& title,
                                   int64_t version) {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","mimeType":"text/plain",)" +
           R"("version":")" + std::to_string(version) + R"(","parents":[{"id":"root-1"}]})";
  }
  static ScriptedAnswer Error(int status, const std::string& reason) {
    return Json(R"({"error":{"code":)" + std::to_string(status) + R"(,"errors":[{"reason":")" +
                    reason + R"("}]}})",
                status);
  }
  Status MergeOne(std::unique_ptr<ItemChange> change, int64_t change_id) {
    std::vector<std::unique_ptr<ItemChange>> changes;
    changes.push_back(std::move(change));
    return MergeFetched(std::move(changes), change_id);
  }

  void PushNow() {
    OnEngineThread([this] { engine_->RunPushTask(); });
  }
  // The batch parts' request bodies of request `index`.
  std::string BatchBody(size_t index) {
    const std::vector<ReceivedRequest> requests = server_->Requests();
    if (index >= requests.size() || requests[index].parts.empty()) return std::string();
    return requests[index].parts[0].request_body;
  }
  // The create of `created` was sent again as request `index` under the pre-allocated `id`,
  // that is the last request, the queue is empty and the stored row carries the cloud id.
  void ExpectSentAgainAndConverged(size_t index, const MutateItemResponse& created,
                                   const std::string& id, const std::string& title) {
    EXPECT_EQ(server_->Requests().size(), index + 1);
    EXPECT_NE(BatchBody(index).find("\"id\":\"" + id + "\""), std::string::npos);
    EXPECT_TRUE(HeldOperations().empty());
    StopEngine();
    EXPECT_EQ(Row(created.stable_id()), id + "|" + title + "|0|0");
  }

  // The stored change id, read from the SQLite store on "vasko_thread".
  int64_t LargestChangeId() {
    return OnEngineThread([this] {
      int64_t largest = -1;
      sqlite_->GetLargestChangeId([&largest](Status status, int64_t value) {
        EXPECT_EQ(status, Status::SUCCESS);
        largest = value;
      });
      return largest;
    });
  }
  FakeClock clock_;
};

// A create whose batch meets a retryable answer stays queued, is sent again after the
// back-off under the id it was given, and converges once the cloud takes it.
TEST_F(SyncFaultRoundTripTest, RetryableAnswersAreSentAgainAfterTheBackOff) {
  struct Case {
    const char* name;
    ScriptedAnswer fault;
  };
  ScriptedAnswer unavailable = Json("{}", 503);
  unavailable.reason = "Service Unavailable";
  const Case cases[] = {
      {"500 for the entry", Batch({Error(500, "backendError")})},
      {"503 for the whole batch", unavailable},
  };
  Start();
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "gen-" + std::to_string(++file);
    const std::string title = "f" + std::to_string(file) + ".txt";
    const size_t before = server_->Requests().size();
    server_->Script({Json(R"({"ids":[")" + id + R"("]})"), c.fault,
                     Batch({Json(CloudFileJson(id, title, 1))})});
    const MutateItemResponse created = CreateFile(title);
    AwaitRequests(before + 3);
    ExpectSentAgainAndConverged(before + 2, created, id, title);
    ASSERT_EQ(StartEngine(), Status::SUCCESS);
  }
}

// A 401 for the entry makes the batch refresh the token once and hand the entry back as a
// server failure; the create stays queued and the retry after the back-off carries the
// new token.
TEST_F(SyncFaultRoundTripTest, UnauthorizedEntryIsSentAgainWithARefreshedToken) {
  Start();
  const size_t before = server_->Requests().size();
  server_->Script({Json(R"({"ids":["gen-1"]})"), Batch({Error(401, "authError")}),
                   Batch({Json(CloudFileJson("gen-1", "a.txt", 1))})});
  const MutateItemResponse created = CreateFile("a.txt");
  AwaitRequests(before + 3);
  const std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), before + 3);
  EXPECT_EQ(flow_.refreshes, 1);
  for (size_t batch : {before + 1, before + 2}) ASSERT_EQ(requests[batch].parts.size(), 1u);
  const std::string* first = requests[before + 1].parts[0].RequestHeader("Authorization");
  const std::string* second = requests[before + 2].parts[0].RequestHeader("Authorization");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*first, "Bearer tok");
  EXPECT_EQ(*second, "Bearer fresh-1");
  ExpectSentAgainAndConverged(before + 2, created, "gen-1", "a.txt");
}

// Over quota, the create goes back to the queue and no retry is scheduled for it; the next
// push sends it, and once the cloud takes it the store converges.
TEST_F(SyncFaultRoundTripTest, QuotaExceededKeepsTheCreateQueuedForTheNextPush) {
  Start();
  const size_t before = server_->Requests().size();
  server_->Script({Json(R"({"ids":["gen-1"]})"), Batch({Error(403, "quotaExceeded")})});
  const MutateItemResponse created = CreateFile("a.txt");
  AwaitRequests(before + 2);
  std::vector<Operation> held = HeldOperations();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].state(), Operation::QUEUED);
  EXPECT_EQ(held[0].failure_count(), 0);
  // The back-off passing sends nothing.
  PassBackOff();
  EXPECT_EQ(server_->Requests().size(), before + 2);

  server_->Script({Batch({Json(CloudFileJson("gen-1", "a.txt", 1))})});
  PushNow();
  AwaitRequests(before + 3);
  ExpectSentAgainAndConverged(before + 2, created, "gen-1", "a.txt");
}

// A connection cut while the batch answer is read leaves the entry unanswered: the create
// goes back to the queue, and the retry after the back-off sends it again under the same
// pre-allocated id, so the cloud cannot take it twice; the store converges.
TEST_F(SyncFaultRoundTripTest, ConnectionCutMidBatchIsSentAgainUnderTheSameId) {
  Start();
  const size_t before = server_->Requests().size();
  ScriptedAnswer cut = Batch({Json(CloudFileJson("gen-1", "a.txt", 1))});
  cut.close_mid_body = true;
  server_->Script({Json(R"({"ids":["gen-1"]})"), cut});
  const MutateItemResponse created = CreateFile("a.txt");
  // Nothing else is scripted yet: wait for the cut batch alone.
  server_->WaitForRequests(before + 2);
  WaitForIdle();
  std::vector<Operation> held = HeldOperations();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].state(), Operation::QUEUED);

  server_->Script({Batch({Json(CloudFileJson("gen-1", "a.txt", 1))})});
  AwaitRequests(before + 3);
  ExpectSentAgainAndConverged(before + 2, created, "gen-1", "a.txt");
}

// A rename refused with 412 is sent again with the same etag while it has failed fewer
// than twenty times in a row; the twenty-first attempt goes without the etag, the cloud
// takes it, and the store converges.
TEST_F(SyncFaultRoundTripTest, PreconditionFailuresDropTheEtagAfterTwenty) {
  Start();
  ASSERT_EQ(MergeOne(CloudFile("cloud-9", "b.txt", 1, "etag-1"), 505), Status::SUCCESS);
  const size_t before = server_->Requests().size();
  server_->Script({Batch({Error(412, "conditionNotMet")})});
  MutateItemRequest rename;
  rename.set_type(MutateItemRequest::UPDATE);
  rename.set_id("cloud-9");
  rename.set_title("renamed here.txt");
  ASSERT_EQ(Mutate(rename).status(), Status::SUCCESS);
  AwaitRequests(before + 1);
  for (int failures = 1; failures < 20; ++failures) {
    std::vector<Operation> held = HeldOperations();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].state(), Operation::QUEUED);
    EXPECT_EQ(held[0].precondition_failure_count(), failures);
    server_->Script({Batch({Error(412, "conditionNotMet")})});
    PushNow();
    AwaitRequests(before + 1 + failures);
  }
  std::vector<ReceivedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), before + 20);
  for (size_t i = before; i < before + 20; ++i) {
    ASSERT_EQ(requests[i].parts.size(), 1u) << i;
    const std::string* etag = requests[i].parts[0].RequestHeader("If-Match");
    ASSERT_NE(etag, nullptr) << i;
    EXPECT_EQ(*etag, "etag-1") << i;
  }
  server_->Script({Batch({Json(CloudFileJson("cloud-9", "renamed here.txt", 2))})});
  PushNow();
  AwaitRequests(before + 21);
  requests = server_->Requests();
  ASSERT_EQ(requests.size(), before + 21);
  ASSERT_EQ(requests.back().parts.size(), 1u);
  EXPECT_EQ(requests.back().parts[0].RequestHeader("If-Match"), nullptr);
  EXPECT_TRUE(HeldOperations().empty());
  StopEngine();
  EXPECT_EQ(Rows("SELECT title FROM items WHERE id = 'cloud-9'"),
            std::vector<std::string>{"renamed here.txt"});
}

// A full disk when the merge's second transaction commits: the merge fails whole, and
// after a restart the change id and the items are as before; the next merge of the same
// changes applies them once. The changes name stored items, so the first transaction
// writes nothing and the first write-ahead-log write is the second commit's.
TEST_F(SyncFaultRoundTripTest, FullDiskInTheMergesSecondTransactionIsAppliedOnceLater) {
  testing::FaultInjectingVfs vfs;
  Start();
  ASSERT_EQ(MergeOne(CloudFile("cloud-9", "b.txt", 1), 505), Status::SUCCESS);
  auto renamed = [] { return CloudFile("cloud-9", "renamed elsewhere.txt", 2); };
  vfs.FailAt(testing::FaultInjectingVfs::Operation::kWrite, 1, SQLITE_FULL, /*sticky=*/true,
             "-wal");
  EXPECT_NE(MergeOne(renamed(), 510), Status::SUCCESS);
  vfs.Clear();
  EXPECT_EQ(engine_metrics_.failed_merges.size(), 1u);
  StopEngine();
  EXPECT_EQ(Rows("SELECT title FROM items WHERE id = 'cloud-9'"),
            std::vector<std::string>{"b.txt"});

  ASSERT_EQ(StartEngine(), Status::SUCCESS);
  EXPECT_EQ(LargestChangeId(), 505);
  ASSERT_EQ(MergeOne(renamed(), 510), Status::SUCCESS);
  StopEngine();
  EXPECT_EQ(Rows("SELECT title FROM items WHERE id = 'cloud-9'"),
            std::vector<std::string>{"renamed elsewhere.txt"});
  EXPECT_EQ(Rows("SELECT count(*) FROM items WHERE id = 'cloud-9'"),
            std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace vasko
