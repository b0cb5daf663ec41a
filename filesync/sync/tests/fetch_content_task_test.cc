// The fetch content and read tasks, alone and under the real task manager: results posted
// as "Run", merges of queued and running fetches, a read that waits for the running fetch
// to store its range and starts on the progress callback, one shared read handle, and the
// read's refusals.
#include "filesync/sync/client/sync/fetch_content_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/sync/client/sync/engine_task_kinds.h"
#include "filesync/sync/client/sync/task_manager.h"
#include "filesync/sync/client/sync/task_rules.h"
#include "filesync/sync/testing/feeding_cloud_store.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/memory_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"

namespace vasko {
namespace {

class ContentTaskTest : public ::testing::Test {
 protected:
  ContentTaskTest() {
    Status status = Status::UNKNOWN_STATUS;
    cache_.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                      [&](Status s, int64_t) { status = s; });
    EXPECT_EQ(status, Status::SUCCESS);
    environment_.cloud_store = &throttled_;
    environment_.context_pool = &pool_;
    environment_.metrics = &hooks_;
    environment_.content_cache = &cache_;
    environment_.executor = &executor_;
  }
  std::shared_ptr<ContentContextImpl> Context(int64_t key, int64_t size) {
    return std::make_shared<ContentContextImpl>(OpenMode::OPEN_FOR_READ, 70, "cloud-70", key,
                                                "rev-1", size, 0, true, false, true, false, "",
                                                false, "f", &hooks_);
  }
  std::unique_ptr<FetchContentTaskImpl> Fetch(const std::shared_ptr<ContentContextImpl>& context,
                                              int64_t offset, int64_t length,
                                              std::vector<Status>* first) {
    FetchContentParameters parameters;
    parameters.offset = offset;
    parameters.length = length;
    parameters.request_id = 3;
    return std::make_unique<FetchContentTaskImpl>(
        TaskKey(task_names::kFetchContent), context, parameters, environment_,
        [first](Status status) { first->push_back(status); }, false, &clock_);
  }
  std::unique_ptr<ReadContentTask> Read(const std::shared_ptr<ContentContextImpl>& context,
                                        int64_t offset, int64_t size) {
    return std::make_unique<ReadContentTask>(TaskKey(task_names::kReadContent),
                                             TaskKey(task_names::kFetchContent), context, offset,
                                             size, environment_);
  }
  struct Outcome {
    int calls = 0;
    Status status = Status::UNKNOWN_STATUS;
    std::string bytes;
  };
  static TaskCompletion Into(Outcome* outcome) {
    return [outcome](CloudResult result) {
      ++outcome->calls;
      outcome->status = result.status;
      outcome->bytes.assign(reinterpret_cast<const char*>(result.content.data()),
                            static_cast<size_t>(result.content.size()));
    };
  }

  TempDir dir_;
  testing_support::FileContentCache cache_{dir_.File("cache")};
  FakeClock clock_;
  ManualExecutor executor_;
  ExecutionContextPool pool_;
  testing_support::FeedingCloudStore cloud_;
  testing_support::FeedingThrottledStore throttled_{&cloud_};
  testing_support::RecordingMetrics hooks_;
  TaskEnvironment environment_;
};

TEST_F(ContentTaskTest, FetchResultIsPostedNotDeliveredInline) {
  std::vector<Status> first;
  auto task = Fetch(Context(5, 0), 0, 0, &first);
  Outcome outcome;
  pool_.Run([&](ExecutionContext*) {});  // keep the pool warm: the task gets its own context
  task->Run(Into(&outcome));
  EXPECT_EQ(outcome.calls, 0);
  executor_.RunUntilIdle();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_THAT(first, ::testing::ElementsAre(Status::SUCCESS));
}

// A fetch whose context holds buffered writes flushes them first; when that flush fails the
// task ends with its status without a download, and the flow's booking of the transfer ends
// with it: its request hears once, and the context counts no fetch still pending.
TEST_F(ContentTaskTest, AFailedFlushEndsTheFetchAndItsBooking) {
  auto context = Context(5, 10);
  context->unclosed_flag_set = true;  // the item is marked already: the flush only writes
  context->write_buffer_start_offset = 0;
  context->write_buffer.Append(ByteBuffer("0123456789", 10));
  context->has_unflushed_writes = true;
  std::vector<Status> first;
  auto task = Fetch(context, 0, 10, &first);
  EXPECT_EQ(context->pending_fetch_content_task_instances, 1);
  cache_.fail_write_errno = ENOSPC;
  Outcome outcome;
  task->Run(Into(&outcome));
  executor_.RunUntilIdle();
  cache_.fail_write_errno = 0;
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.status, Status::DISK_FULL);
  EXPECT_EQ(cloud_.downloads, 0);
  EXPECT_THAT(first, ::testing::ElementsAre(Status::CANCELLED));
  EXPECT_EQ(context->pending_fetch_content_task_instances, 0);
  EXPECT_EQ(context->pending_download_state, ContentContextImpl::NONE);
}

TEST_F(ContentTaskTest, ReadAlongsideTable) {
  auto context = Context(5, 1000);
  auto other_context = Context(6, 1000);
  std::vector<Status> ignored;
  auto fetch = Fetch(context, 0, 1000, &ignored);
  auto other_fetch = Fetch(other_context, 0, 1000, &ignored);
  auto read = Read(context, 100, 50);
  auto other_read = Read(context, 0, 10);
  testing_support::ScriptedTask no_context("CommitTask",
                                          std::make_shared<testing_support::TaskScript>());
  EXPECT_FALSE(read->CanRunAlongside(no_context));
  EXPECT_TRUE(read->CanRunAlongside(*other_fetch));
  EXPECT_TRUE(read->CanRunAlongside(*other_read));
  struct Case {
    ContentContextImpl::DownloadState state;
    int64_t written, end;
    bool expected;
  };
  const Case cases[] = {
      {ContentContextImpl::QUEUED, 0, 0, false},
      {ContentContextImpl::NONE, 0, 0, true},
      {ContentContextImpl::RUNNING, 150, 1000, true},   // [100, 150) written
      {ContentContextImpl::RUNNING, 149, 1000, false},  // one byte missing
      {ContentContextImpl::RUNNING, 0, 100, true},      // the download ends before the read
      {ContentContextImpl::RUNNING, 0, 101, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.written);
    context->pending_download_state = test.state;
    context->pending_download_offset = test.written;
    context->pending_download_end_offset = test.end;
    EXPECT_EQ(read->CanRunAlongside(*fetch), test.expected);
  }
  // A fetch waits for everything on its own entry.
  EXPECT_FALSE(fetch->CanRunAlongside(*read));
  EXPECT_TRUE(fetch->CanRunAlongside(*other_fetch));
  EXPECT_FALSE(fetch->CanRunAlongside(no_context));
}

TEST_F(ContentTaskTest, ReadsShareOneHandleAndRefuseWhatTheyCannotServe) {
  testing_support::MemoryContentCache memory;
  memory.entries[5] = "0123456789";
  environment_.content_cache = &memory;
  auto context = Context(5, 10);
  struct Case {
    int64_t offset, size;
    Status expected;
    const char* bytes;
  };
  const Case cases[] = {
      {2, 3, Status::SUCCESS, "234"},
      {8, 10, Status::SUCCESS, "89"},
      {0, 0, Status::SUCCESS, ""},
      {-1, 3, Status::INVALID_ARGUMENT, ""},
      {1, -3, Status::INVALID_ARGUMENT, ""},
      {1, std::numeric_limits<int64_t>::max(), Status::INVALID_ARGUMENT, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.offset);
    Outcome outcome;
    auto task = Read(context, test.offset, test.size);
    task->Run(Into(&outcome));
    executor_.RunUntilIdle();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, test.expected);
    EXPECT_EQ(outcome.bytes, test.bytes);
  }
  EXPECT_EQ(memory.opens, 1);
  EXPECT_NE(context->read_handle, nullptr);
  // Bytes the cache cannot supply.
  memory.fail_call = memory.calls_seen + 1;
  Outcome failed;
  auto task = Read(context, 0, 4);
  task->Run(Into(&failed));
  executor_.RunUntilIdle();
  EXPECT_EQ(failed.status, Status::UNAVAILABLE_RESOURCE);
  context->closed = true;
  Outcome closed;
  auto late = Read(context, 0, 4);
  late->Run(Into(&closed));
  executor_.RunUntilIdle();
  EXPECT_EQ(closed.status, Status::CANCELLED);
}

// Under the real task manager: two prefetches of joining ranges run as one fetch, and a read of a
// range still ahead of the download waits, then starts on the progress callback after the
// batch that stores its range.
TEST_F(ContentTaskTest, ReadWaitsForTheRunningFetchAndStartsOnProgress) {
  TaskManagerImpl manager(BuildTaskRuleTable(), &executor_, nullptr);
  auto context = Context(5, 1 << 20);
  std::vector<Status> first_a, first_b;
  Outcome fetch_a, fetch_b, read;
  manager.AddTask(AddMode::kMergeAnywhere, Fetch(context, 0, 100, &first_a), Into(&fetch_a));
  manager.AddTask(AddMode::kMergeAnywhere, Fetch(context, 100, 100000, &first_b), Into(&fetch_b));
  executor_.RunUntilIdle();
  ASSERT_EQ(cloud_.downloads, 1);  // one transfer for both
  manager.AddTask(AddMode::kAtEnd, Read(context, 70000, 100), Into(&read));
  executor_.RunUntilIdle();
  EXPECT_EQ(read.calls, 0);
  ASSERT_EQ(cloud_.Feed(65536), Status::SUCCESS);  // [0, 65536) stored
  executor_.RunUntilIdle();
  EXPECT_EQ(read.calls, 0);
  EXPECT_THAT(first_a, ::testing::ElementsAre(Status::SUCCESS));
  ASSERT_EQ(cloud_.Feed(65536), Status::SUCCESS);  // the read's range stored
  executor_.RunUntilIdle();
  EXPECT_EQ(read.calls, 1);
  EXPECT_EQ(read.status, Status::SUCCESS);
  EXPECT_EQ(read.bytes.size(), 100u);
  EXPECT_EQ(read.bytes[0], PatternedByte(70000));
  EXPECT_EQ(fetch_a.calls, 0);
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(fetch_a.calls, 1);
  // The absorbed task's own done hears the transfer that served its request, like the
  // request itself.
  EXPECT_EQ(fetch_b.calls, 1);
  EXPECT_EQ(fetch_b.status, Status::SUCCESS);
  EXPECT_THAT(first_b, ::testing::ElementsAre(Status::SUCCESS));
}

}  // namespace
}  // namespace vasko
