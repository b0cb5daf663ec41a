/*
 * Runs a PessimisticTask against a scripted cloud store whose response the test fills in
 * beforehand, then inspects the CloudResult that comes back. Make builds a task for one mutation
 * type and RunTask collects its answers in results_; the assertions look at the cloud call, the
 * status, the item changes and the raw response. The cloud and the results belong to the fixture,
 * so a test that runs several tasks either clears them in between or counts on from the earlier
 * results.
 */
#include "filesync/sync/client/sync/pessimistic_task.h"

#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/sync/testing/scripted_cloud_store.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using testing_support::ScriptedCloudStore;

class PessimisticTaskTest : public ::testing::Test {
 protected:
  std::unique_ptr<PessimisticTask> Make(MutateItemRequest::Type type) {
    MutateItemRequest request;
    request.set_type(type);
    request.set_id("i");
    return PessimisticTask::Create(&cloud_, key_, request);
  }
  void RunTask(PessimisticTask* task) {
    // Answers are appended, not overwritten, so a task that answered twice would show up as a
    // wrong size of results_.
    task->Run([this](CloudResult result) { results_.push_back(std::move(result)); });
  }

  ScriptedCloudStore cloud_;
  const TaskKey key_{"PessimisticTask"};
  std::vector<CloudResult> results_;
};

TEST_F(PessimisticTaskTest, EachKindCallsItsCloudOperation) {
  const struct {
    MutateItemRequest::Type type;
    const char* call;
  } kCases[] = {{MutateItemRequest::COPY, "Copy"},
                {MutateItemRequest::CREATE, "Create"},
                {MutateItemRequest::DELETE, "Delete"},
                {MutateItemRequest::UPDATE, "Update"},
                {MutateItemRequest::REMOVE, "Remove"}};
  cloud_.response.set_status(Status::SUCCESS);
  cloud_.response.mutable_item()->set_id("i");
  for (const auto& c : kCases) {
    cloud_.calls.clear();
    results_.clear();
    auto task = Make(c.type);
    EXPECT_EQ(task->GetTaskKey().name(), "PessimisticTask");
    RunTask(task.get());
    // Compares the whole list, so a second or different cloud call fails as well as a missing one.
    EXPECT_EQ(cloud_.calls, std::vector<std::string>{c.call});
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].status, Status::SUCCESS);
    ASSERT_EQ(results_[0].changes.size(), 1u);
    EXPECT_EQ(results_[0].changes[0]->item().id(), "i");
    ASSERT_NE(results_[0].mutate_response, nullptr);
  }
}

TEST_F(PessimisticTaskTest, DeletionAnswerGivesADeletedChange) {
  cloud_.response.set_status(Status::SUCCESS);
  // Just an id is set, no item; the task turns such an answer into a change flagged as deleted.
  cloud_.response.set_item_id("i");
  auto task = Make(MutateItemRequest::DELETE);
  RunTask(task.get());
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_EQ(results_[0].changes.size(), 1u);
  EXPECT_TRUE(results_[0].changes[0]->deleted());
  EXPECT_EQ(results_[0].changes[0]->item_id(), "i");
}

TEST_F(PessimisticTaskTest, AnUnknownKindNeverReachesTheCloud) {
  auto task = Make(static_cast<MutateItemRequest::Type>(0));
  RunTask(task.get());
  EXPECT_TRUE(cloud_.calls.empty());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].status, Status::PESSIMISTIC_TASK_ERROR);
  // The task still answers once, but as the cloud was not asked there is no response to hand on.
  EXPECT_EQ(results_[0].mutate_response, nullptr);
}

TEST_F(PessimisticTaskTest, FailuresKeepTheCloudStatusOrBecomeTaskErrors) {
  auto sink = CapturingLogSink::Install();
  cloud_.response.set_status(Status::PERMISSION_DENIED);
  auto denied = Make(MutateItemRequest::UPDATE);
  RunTask(denied.get());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].status, Status::PERMISSION_DENIED);
  EXPECT_TRUE(results_[0].changes.empty());
  ASSERT_NE(results_[0].mutate_response, nullptr);
  EXPECT_EQ(results_[0].mutate_response->status(), Status::PERMISSION_DENIED);
  EXPECT_TRUE(sink->Contains("Failed to generate item change from mutation response"));

  cloud_.response.set_status(Status::SUCCESS);
  // In protobuf, calling the mutable accessor is enough to make a message field present. The
  // status still says SUCCESS here, yet the task must not pass it on.
  cloud_.response.mutable_revision();  // marks a failed mutation
  auto unusable = Make(MutateItemRequest::UPDATE);
  RunTask(unusable.get());
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[1].status, Status::PESSIMISTIC_TASK_ERROR);
  Logger::SetSink(nullptr);
}

TEST_F(PessimisticTaskTest, AnAnswerAfterTheTaskIsGoneDoesNothing) {
  cloud_.answer_later = true;
  cloud_.response.set_status(Status::SUCCESS);
  auto task = Make(MutateItemRequest::UPDATE);
  RunTask(task.get());
  task.reset();
  // The request did reach the cloud, so the empty results below come from the late answer being
  // dropped.
  ASSERT_EQ(cloud_.pending.size(), 1u);
  cloud_.pending.front()(cloud_.response);  // ASan would catch a touch of the freed task
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace vasko
