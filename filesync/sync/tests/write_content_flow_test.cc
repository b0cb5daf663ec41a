// The write task and the write content flow over the real SQLite store and the test file
// cache: the first write and "dirty-handle", 4 KiB writes gathered into 128 KiB, a
// non-contiguous write, flush metadata and the queued upload, do-not-upload, completing a
// partly cached revision, and the sticky failure status.
#include "filesync/sync/client/sync/write_content_flow.h"
#include "filesync/sync/client/sync/close_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/sync/client/sync/cloud_store.h"
#include "filesync/sync/client/sync/content_write_generations.h"
#include "filesync/sync/client/sync/local_store.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/testing/feeding_cloud_store.h"
#include "filesync/sync/client/sync/fetch_content_task.h"
#include "filesync/sync/client/sync/init_task.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/scripted_task.h"
#include "filesync/sync/testing/sync_store_fixture.h"

namespace vasko {
namespace {

using torvy::ds::Item;

class CountingFileCache : public testing_support::FileContentCache {
 public:
  using FileContentCache::FileContentCache;
  void Write(ChunkedBuffer data, int64_t offset, Handle handle, StatusCallback callback) override {
    writes.emplace_back(offset, data.Size());
    NoteGeneration();
    if (on_failed_write == nullptr) {
      return FileContentCache::Write(std::move(data), offset, handle, std::move(callback));
    }
    FileContentCache::Write(std::move(data), offset, handle,
                            [this, callback = std::move(callback)](Status status) {
                              if (status != Status::SUCCESS) on_failed_write();
                              callback(status);
                            });
  }
  void Truncate(int64_t size, Handle handle, StatusCallback callback) override {
    NoteGeneration();
    FileContentCache::Truncate(size, handle, std::move(callback));
  }
  std::vector<std::pair<int64_t, int64_t>> writes;
  // When set: runs as a write fails, before the failure reaches the engine.
  std::function<void()> on_failed_write;
  // When set: entry 5's write generation as each write or truncate reached the cache.
  const ContentWriteGenerations* generations = nullptr;
  std::vector<uint64_t> generations_seen;

 private:
  void NoteGeneration() {
    if (generations != nullptr) generations_seen.push_back(generations->Get(5));
  }
};

class WriteMetrics : public testing_support::RecordingMetrics {
 public:
  void ReportWriteFailure(Status status) override { failures.push_back(status); }
  void ReportWriteRejected(Status status) override { rejected.push_back(status); }
  std::vector<Status> failures;
  std::vector<Status> rejected;
};

class WriteContentTest : public testing::SyncStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Open());
    Status status = Status::UNKNOWN_STATUS;
    cache_.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                      [&](Status s, int64_t) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
    environment_.sync_store = sync_.get();
    environment_.context_pool = &pool_;
    environment_.metrics = &hooks_;
    environment_.content_cache = &cache_;
    environment_.cloud_store = &throttled_;
    environment_.executor = &executor_;
    Item item = MakeItem(70, "notes.txt", {root_stable_id_});
    item.set_editable(true);
    ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
  }
  // A context as the open task makes it; `revision_size` -1 for content never uploaded.
  std::shared_ptr<ContentContextImpl> Context(int64_t revision_size = -1, int64_t cached = 0) {
    return std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", 5, revision_size >= 0 ? "rev-1" : "",
        revision_size, cached, true, false, true, false, "txt", false, "notes.txt", &hooks_);
  }
  Status Run(WriteContentMode mode, int64_t value, const std::string& bytes,
             const std::shared_ptr<ContentContextImpl>& context) {
    Status status = Status::UNKNOWN_STATUS;
    WriteContentTask task(TaskKey("WriteContentTask"), mode, value,
                          ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())), context,
                          environment_, &clock_);
    task.Run([&status](CloudResult result) { status = result.status; });
    executor_.RunUntilIdle();
    return status;
  }
  Status Write(int64_t offset, const std::string& bytes,
               const std::shared_ptr<ContentContextImpl>& context) {
    return Run(WriteContentMode::kWrite, offset, bytes, context);
  }
  Status Flush(const std::shared_ptr<ContentContextImpl>& context) {
    return Run(WriteContentMode::kFlush, 0, "", context);
  }
  std::string Entry() { return ReadFileContents(cache_.WorkPath(5)); }
  std::vector<Operation> Uploads() {
    std::vector<Operation> uploads;
    RunTask([&](ExecutionContext* context) {
      std::unique_ptr<OperationQueue> queue;
      ASSERT_EQ(TakeOperationQueue(sync_.get(), nullptr, nullptr, context, &queue),
                Status::SUCCESS);
      for (auto it = queue->begin(); it != queue->end(); ++it) uploads.push_back(*it);
    });
    return uploads;
  }
  static bool Flag(const Item& item, const char* key) {
    const torvy::ds::LocalOnlyProperty* property = FindLocalProperty(key, item);
    return property != nullptr && property->bool_value();
  }

  CountingFileCache cache_{dir_.File("cache")};
  FakeClock clock_;
  testing_support::FeedingCloudStore cloud_;
  testing_support::FeedingThrottledStore throttled_{&cloud_};
  WriteMetrics hooks_;
  TaskEnvironment environment_;
};

TEST_F(WriteContentTest, FirstWriteReachesTheCacheAndMarksTheHandle) {
  auto context = Context();
  ASSERT_EQ(Write(0, "hello", context), Status::SUCCESS);
  EXPECT_THAT(cache_.writes, ::testing::ElementsAre(std::make_pair(int64_t{0}, int64_t{5})));
  EXPECT_TRUE(Flag(Stored(70), kDirtyHandleProperty));
  EXPECT_TRUE(context->unclosed_flag_set);
  EXPECT_TRUE(context->has_unflushed_writes);
  ASSERT_EQ(Write(5, " world", context), Status::SUCCESS);
  EXPECT_EQ(cache_.writes.size(), 1u);  // buffered
  EXPECT_EQ(context->write_buffer.Size(), 6);
}

// An upload of the entry that is under way learns of every change before its bytes change:
// each write and truncate that reaches the cache finds the entry's generation moved on,
// while bytes only gathered in the context's buffer change nothing yet.
TEST_F(WriteContentTest, EveryChangeOfTheEntryIsNotedBeforeItsBytesReachTheCache) {
  ContentWriteGenerations generations;
  environment_.content_generations = &generations;
  cache_.generations = &generations;
  auto context = Context();
  ASSERT_EQ(Write(0, "hello", context), Status::SUCCESS);
  ASSERT_EQ(Write(5, " world", context), Status::SUCCESS);  // gathered
  EXPECT_EQ(generations.Get(5), 1u);
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  ASSERT_EQ(Run(WriteContentMode::kTruncate, 3, "", context), Status::SUCCESS);
  EXPECT_THAT(cache_.generations_seen, ::testing::ElementsAre(1u, 2u, 3u));
  EXPECT_EQ(generations.Get(5), 3u);
  EXPECT_EQ(generations.Get(6), 0u);
  EXPECT_EQ(Entry(), "hel");
}

TEST_F(WriteContentTest, SequentialWritesGatherInto128KiB) {
  auto context = Context();
  const std::string block(4096, 'b');
  ASSERT_EQ(Write(0, block, context), Status::SUCCESS);  // the first write goes at once
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(Write(i * 4096, block, context), Status::SUCCESS);
  ASSERT_EQ(cache_.writes.size(), 2u);
  EXPECT_EQ(cache_.writes[1], std::make_pair(int64_t{4096}, int64_t{131072}));
  EXPECT_TRUE(context->write_buffer.IsEmpty());
}

TEST_F(WriteContentTest, NonContiguousWriteFlushesFirst) {
  auto context = Context();
  ASSERT_EQ(Write(0, "0123456789", context), Status::SUCCESS);
  ASSERT_EQ(Write(10, "abc", context), Status::SUCCESS);
  ASSERT_EQ(Write(5, "XY", context), Status::SUCCESS);
  ASSERT_EQ(cache_.writes.size(), 2u);
  EXPECT_EQ(cache_.writes[1], std::make_pair(int64_t{10}, int64_t{3}));
  EXPECT_EQ(context->write_buffer_start_offset, 5);
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  EXPECT_EQ(Entry(), "01234XY789abc");
}

TEST_F(WriteContentTest, FlushRecordsTheSizeAndQueuesOneUpload) {
  auto context = Context();
  clock_.SetWallMicros(int64_t{1700000000000} * 1000);
  ASSERT_EQ(Write(0, "hello", context), Status::SUCCESS);
  ASSERT_EQ(Write(5, "!", context), Status::SUCCESS);
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  EXPECT_FALSE(context->has_unflushed_writes);
  Item item = Stored(70);
  EXPECT_EQ(GetDirtyContentSize(item), 6);
  EXPECT_EQ(GetLocalContentModifiedDate(item), 1700000000000);
  std::vector<Operation> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(GetOperationType(uploads[0]), OpType::CONTENT_UPDATE);
  EXPECT_EQ(uploads[0].content_upload().content_entry().id(), 5);
  // A second flush before the push refreshes the queued upload.
  clock_.AdvanceMillis(500);
  ASSERT_EQ(Write(6, "more", context), Status::SUCCESS);
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(GetDirtyContentSize(Stored(70)), 10);
  EXPECT_EQ(Entry(), "hello!more");
  // A flush with nothing written is answered by the engine; here it still succeeds.
  EXPECT_EQ(Flush(context), Status::SUCCESS);
}

// What a flush records in the item, and what the last close changes in it, reach the change
// observers once the transaction commits.
TEST_F(WriteContentTest, FlushAndLastCloseTellTheChangeObservers) {
  testing::RecordingEngineDelegate observers;
  environment_.listener = &observers;
  ContentContextCache contexts(&hooks_);
  environment_.content_contexts = &contexts;
  auto context = Context();
  contexts.Insert(context);
  cache_.IncrementDirtyCount(5);
  ASSERT_EQ(Write(0, "abc", context), Status::SUCCESS);
  ASSERT_EQ(Write(3, "def", context), Status::SUCCESS);
  observers.responses.clear();
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  auto sizes_told = [&observers] {
    std::vector<int64_t> sizes;
    for (const auto& response : observers.responses) {
      for (const auto& change : response.changes()) {
        if (change.stable_id() == 70) sizes.push_back(GetDirtyContentSize(change.item()));
      }
    }
    return sizes;
  };
  EXPECT_THAT(sizes_told(), ::testing::ElementsAre(6));
  observers.responses.clear();
  CloseTaskImpl close(context, environment_, &clock_);
  Status closed = Status::UNKNOWN_STATUS;
  close.Run([&closed](CloudResult result) { closed = result.status; });
  executor_.RunUntilIdle();
  ASSERT_EQ(closed, Status::SUCCESS);
  bool told_unmarked = false;
  for (const auto& response : observers.responses) {
    for (const auto& change : response.changes()) {
      told_unmarked |= change.stable_id() == 70 &&
                       FindLocalProperty(kDirtyHandleProperty, change.item()) == nullptr;
    }
  }
  EXPECT_TRUE(told_unmarked);
  environment_.listener = nullptr;
}

TEST_F(WriteContentTest, DoNotUploadItemIsPinnedAndNeverQueued) {
  Item item = Stored(70);
  SetBoolLocalProperty(kDoNotUploadProperty, true, &item);
  ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
  auto context = Context();
  ASSERT_EQ(Write(0, "local only", context), Status::SUCCESS);
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  EXPECT_TRUE(cache_.IsLocked(5));
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(WriteContentTest, PartlyCachedRevisionIsCompletedFirstButNotForATruncateToZero) {
  auto context = Context(/*revision_size=*/100, /*cached=*/0);
  Status status = Status::UNKNOWN_STATUS;
  WriteContentTask task(TaskKey("WriteContentTask"), WriteContentMode::kWrite, 10,
                        ByteBuffer("XX", 2), context, environment_, &clock_);
  task.Run([&status](CloudResult result) { status = result.status; });
  executor_.RunUntilIdle();
  ASSERT_EQ(cloud_.downloads, 1);  // the whole revision first
  EXPECT_EQ(cloud_.last_offset, 0);
  ASSERT_EQ(cloud_.Feed(100), Status::SUCCESS);
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  ASSERT_EQ(status, Status::SUCCESS);
  std::string expected = PatternedBytes(100);
  expected.replace(10, 2, "XX");
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  EXPECT_EQ(Entry(), expected);

  auto fresh = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, 70, "cloud-70", 6, "rev-1", 100, 0, true, false, true, false, "",
      false, "notes.txt", &hooks_);
  EXPECT_EQ(Run(WriteContentMode::kTruncate, 0, "", fresh), Status::SUCCESS);
  EXPECT_EQ(cloud_.downloads, 1);  // nothing downloaded for a truncate to 0
  EXPECT_EQ(fresh->content_cache_entry_size, 0);
}

TEST_F(WriteContentTest, FailedCacheWriteIsStickyForTheContext) {
  auto context = Context();
  ASSERT_EQ(Write(0, "first", context), Status::SUCCESS);
  ASSERT_EQ(Write(5, "buffered", context), Status::SUCCESS);
  cache_.fail_write_errno = ENOSPC;
  EXPECT_EQ(Flush(context), Status::DISK_FULL);
  cache_.fail_write_errno = 0;
  EXPECT_THAT(hooks_.failures, ::testing::ElementsAre(Status::DISK_FULL));
  EXPECT_EQ(context->write_status, Status::DISK_FULL);
  EXPECT_TRUE(context->write_buffer.IsEmpty());
  EXPECT_EQ(Write(13, "x", context), Status::DISK_FULL);
  EXPECT_EQ(Run(WriteContentMode::kTruncate, 0, "", context), Status::DISK_FULL);
  EXPECT_EQ(Flush(context), Status::DISK_FULL);
  EXPECT_EQ(hooks_.rejected.size(), 3u);
}

TEST_F(WriteContentTest, RefusalsBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::function<void(ContentContextImpl*)> change;
    int64_t offset;
    Status expected;
  };
  const Case cases[] = {
      {"closed", [](ContentContextImpl* c) { c->closed = true; }, 0, Status::CANCELLED},
      {"read only", [](ContentContextImpl* c) { c->writable = false; }, 0,
       Status::PERMISSION_DENIED},
      {"negative offset", [](ContentContextImpl*) {}, -1, Status::INVALID_ARGUMENT},
      {"offset overflow", [](ContentContextImpl*) {}, std::numeric_limits<int64_t>::max(),
       Status::INVALID_ARGUMENT},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto context = Context();
    test.change(context.get());
    EXPECT_EQ(Write(test.offset, "abc", context), test.expected);
  }
  EXPECT_TRUE(cache_.writes.empty());
}

// Once the context holds a write, later contiguous writes only join the buffer: each
// completes before `Run` returns, and every refusal still comes first.
TEST_F(WriteContentTest, RefusalsAfterTheFirstWriteAndWritesThatOnlyGather) {
  struct Case {
    const char* name;
    std::function<void(ContentContextImpl*)> change;
    int64_t offset;
    Status expected;
    int64_t buffered;  // bytes in the buffer afterwards
  };
  const Case cases[] = {
      {"gathers", [](ContentContextImpl*) {}, 3, Status::SUCCESS, 3},
      {"closed", [](ContentContextImpl* c) { c->closed = true; }, 3, Status::CANCELLED, 0},
      {"read only", [](ContentContextImpl* c) { c->writable = false; }, 3,
       Status::PERMISSION_DENIED, 0},
      {"negative offset", [](ContentContextImpl*) {}, -1, Status::INVALID_ARGUMENT, 0},
      {"offset overflow", [](ContentContextImpl*) {}, std::numeric_limits<int64_t>::max(),
       Status::INVALID_ARGUMENT, 0},
      {"failed before", [](ContentContextImpl* c) { c->write_status = Status::DISK_FULL; }, 3,
       Status::DISK_FULL, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto context = Context();
    ASSERT_EQ(Write(0, "abc", context), Status::SUCCESS);
    test.change(context.get());
    Status status = Status::UNKNOWN_STATUS;
    WriteContentTask task(TaskKey("WriteContentTask"), WriteContentMode::kWrite, test.offset,
                          ByteBuffer("def", 3), context, environment_, &clock_);
    task.Run([&status](CloudResult result) { status = result.status; });
    if (test.expected == Status::SUCCESS) {
      EXPECT_EQ(status, Status::SUCCESS);  // at once, before the executor runs
    }
    executor_.RunUntilIdle();
    EXPECT_EQ(status, test.expected);
    EXPECT_EQ(context->write_buffer.Size(), test.buffered);
    // A refusal touched no byte of the entry: it is no lost write.
    EXPECT_FALSE(Flag(Stored(70), kLostWriteProperty));
  }
  // Only each case's first write reached the cache.
  EXPECT_EQ(cache_.writes.size(), 6u);
}

}  // namespace
}  // namespace vasko

namespace vasko {
namespace {

class CloseMetrics : public WriteMetrics {
 public:
  void ReportCloseFailure(Status status) override { close_failures.push_back(status); }
  void RecordDownloadCount(int32_t count) override { download_counts.push_back(count); }
  std::vector<Status> close_failures;
  std::vector<int32_t> download_counts;
};

class CloseTaskTest : public WriteContentTest {
 protected:
  void SetUp() override {
    WriteContentTest::SetUp();
    environment_.metrics = &close_hooks_;
    environment_.content_contexts = &contexts_;
  }
  struct Closed {
    Status status = Status::UNKNOWN_STATUS;
    bool push = false;
  };
  Closed Close(const std::shared_ptr<ContentContextImpl>& context) {
    Closed closed;
    CloseTaskImpl task(context, environment_, &clock_);
    task.Run([&closed](CloudResult result) {
      closed.status = result.status;
      closed.push = result.push_requested;
    });
    executor_.RunUntilIdle();
    return closed;
  }
  std::shared_ptr<ContentContextImpl> Registered() {
    auto context = Context();
    contexts_.Insert(context);
    cache_.IncrementDirtyCount(5);  // as the open task does
    return context;
  }

  CloseMetrics close_hooks_;
  ContentContextCache contexts_{&close_hooks_};
};

TEST_F(CloseTaskTest, ClosingOneOfTwoHandlesOnlyFlushes) {
  auto context = Registered();
  ASSERT_EQ(contexts_.Acquire(70), context);
  ASSERT_EQ(Write(0, "abc", context), Status::SUCCESS);
  ASSERT_EQ(Write(3, "def", context), Status::SUCCESS);
  const Closed closed = Close(context);
  EXPECT_EQ(closed.status, Status::SUCCESS);
  EXPECT_TRUE(closed.push);
  EXPECT_FALSE(context->has_unflushed_writes);
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(contexts_.GetReferenceCount(70), 1);
  EXPECT_FALSE(context->closed);
  EXPECT_NE(context->write_handle, nullptr);
  EXPECT_TRUE(Flag(Stored(70), kDirtyHandleProperty));  // another handle is still open
}

TEST_F(CloseTaskTest, LastCloseOfAnUnwrittenContextWritesNothing) {
  auto context = Registered();
  const Item before = Stored(70);
  const Closed closed = Close(context);
  EXPECT_EQ(closed.status, Status::SUCCESS);
  EXPECT_FALSE(closed.push);
  EXPECT_TRUE(context->closed);
  EXPECT_FALSE(contexts_.Contains(70));
  EXPECT_FALSE(cache_.HasDirtyCount(5));
  EXPECT_EQ(Stored(70).SerializeAsString(), before.SerializeAsString());
}

TEST_F(CloseTaskTest, LastCloseAfterWritesClearsTheMarkerAndStampsTheParents) {
  Item folder = MakeItem(60, "folder", {root_stable_id_}, true);
  Item file = MakeItem(71, "inner.txt", {60});
  file.set_editable(true);
  ASSERT_EQ(Persist({folder, file}).status, Status::SUCCESS);
  auto context = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, 71, "cloud-71", 5, "", -1, 0, true, false, true, false, "", false,
      "inner.txt", &hooks_);
  contexts_.Insert(context);
  cache_.IncrementDirtyCount(5);
  clock_.SetWallMicros(int64_t{1700000000000} * 1000);
  ASSERT_EQ(Write(0, "content", context), Status::SUCCESS);
  ASSERT_TRUE(Flag(Stored(71), kDirtyHandleProperty));
  clock_.AdvanceMillis(1000);
  const Closed closed = Close(context);
  EXPECT_EQ(closed.status, Status::SUCCESS);
  EXPECT_TRUE(closed.push);
  EXPECT_FALSE(Flag(Stored(71), kDirtyHandleProperty));
  EXPECT_EQ(FindLocalProperty(kDirtyHandleProperty, Stored(71)), nullptr);
  EXPECT_EQ(GetLocalContentModifiedDate(Stored(60)), 1700000001000);
  EXPECT_EQ(context->write_handle, nullptr);
  EXPECT_EQ(ReadFileContents(cache_.EntryPath(5)), "content");  // published by the close
  EXPECT_EQ(Uploads().size(), 1u);
}

TEST_F(CloseTaskTest, CompletedPrefetchBecomesAnInactiveEntry) {
  Item item = Stored(70);
  item.set_head_revision_id("rev-2");
  LocalContentEntry active;
  active.set_id(11);
  active.set_revision_id("rev-1");
  StoreContentEntry(active, &item);
  LocalContentEntry old_inactive;
  old_inactive.set_id(12);
  old_inactive.set_revision_id("rev-0");
  SetInactiveContentEntries({old_inactive}, &item);
  ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
  cache_.PinEntry(11);
  cache_.PinEntry(12);
  auto context = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_PREFETCH, 70, "cloud-70", 5, "rev-2", 10, 10, true, false, true, false,
      "", false, "notes.txt", &hooks_);
  context->download_started = true;
  context->download_complete = true;
  EXPECT_EQ(Close(context).status, Status::SUCCESS);
  std::vector<int64_t> inactive;
  for (const LocalContentEntry& entry : GetInactiveContentEntries(Stored(70))) {
    inactive.push_back(entry.id());
  }
  EXPECT_THAT(inactive, ::testing::ElementsAre(5));
  EXPECT_FALSE(cache_.IsLocked(12));
  EXPECT_FALSE(cache_.IsLocked(11));  // the outdated active entry is unpinned, and stays
  LocalContentEntry stored;
  ASSERT_TRUE(LoadContentEntry(Stored(70), &stored));
  EXPECT_EQ(stored.id(), 11);
  EXPECT_TRUE(context->closed);
}

// A completed prefetch of an item that lost its head revision meanwhile is reported from the
// step that files the entries; the close goes on, and no entry of another revision is kept.
TEST_F(CloseTaskTest, CompletedPrefetchWithoutAHeadRevisionIsReportedAtTheEntryUpdate) {
  auto sink = CapturingLogSink::Install();
  auto context = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_PREFETCH, 70, "cloud-70", 5, "rev-2", 10, 10, true, false, true, false,
      "", false, "notes.txt", &close_hooks_);
  context->download_started = true;
  context->download_complete = true;
  cache_.PinEntry(5);
  EXPECT_EQ(Close(context).status, Status::SUCCESS);
  EXPECT_THAT(close_hooks_.assertion_sites, ::testing::ElementsAre("UpdateContentEntries"));
  EXPECT_TRUE(sink->Contains("Assertion failed: (item->has_head_revision_id())"));
  EXPECT_TRUE(GetInactiveContentEntries(Stored(70)).empty());
  EXPECT_FALSE(cache_.IsLocked(5));
  EXPECT_TRUE(context->closed);
}

// Only the close that drops a read context's last reference reports its download count.
TEST_F(CloseTaskTest, TheLastCloseReportsTheDownloadCount) {
  auto context = Registered();
  context->download_count = 3;
  ASSERT_EQ(contexts_.Acquire(70), context);
  EXPECT_EQ(Close(context).status, Status::SUCCESS);
  EXPECT_TRUE(close_hooks_.download_counts.empty());
  EXPECT_EQ(Close(context).status, Status::SUCCESS);
  EXPECT_THAT(close_hooks_.download_counts, ::testing::ElementsAre(3));
}

TEST_F(CloseTaskTest, PartialPrefetchIsDropped) {
  cache_.PinEntry(5);
  auto context = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_PREFETCH, 70, "cloud-70", 5, "rev-2", 10, 4, true, false, true, false,
      "", false, "notes.txt", &hooks_);
  context->download_started = true;
  EXPECT_EQ(Close(context).status, Status::SUCCESS);
  EXPECT_FALSE(cache_.IsLocked(5));
  EXPECT_TRUE(GetInactiveContentEntries(Stored(70)).empty());
}

TEST_F(CloseTaskTest, FailedFlushIsTheResultButTheContextStillCloses) {
  auto context = Registered();
  ASSERT_EQ(Write(0, "abc", context), Status::SUCCESS);
  ASSERT_EQ(Write(3, "def", context), Status::SUCCESS);
  cache_.fail_write_errno = ENOSPC;
  const Closed closed = Close(context);
  cache_.fail_write_errno = 0;
  EXPECT_EQ(closed.status, Status::DISK_FULL);
  EXPECT_THAT(close_hooks_.close_failures, ::testing::ElementsAre(Status::DISK_FULL));
  EXPECT_TRUE(context->closed);
  EXPECT_EQ(context->write_handle, nullptr);
  // The flush's failure lost the buffered bytes: later writes answer it.
  EXPECT_EQ(Write(6, "x", context), Status::DISK_FULL);
}

// A write task that failed dropped bytes the application had handed over, so the entry
// holds part of the new content over the older version. Whether the write failed at once
// or after part of it reached the disk, the item records the loss at once, reads through
// the context answer the failure instead of the mix, and the last close answers it and
// drops the entry: no upload is left for it, the item keeps no local size (its next read
// fetches the cloud revision again) and the cache holds no mix.
TEST_F(CloseTaskTest, ALostWriteIsNeverServedNorUploaded) {
  struct Case {
    const char* name;
    int fail_errno;
    int64_t budget;
    Status expected;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, -1, Status::DISK_FULL},
      {"I/O error", EIO, -1, Status::FILE_IO_ERROR},
      {"disk fills mid-write", 0, 3, Status::DISK_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto older = Registered();
      ASSERT_EQ(Write(0, "older version, older still", older), Status::SUCCESS);
      ASSERT_EQ(Close(older).status, Status::SUCCESS);
    }
    ASSERT_EQ(ReadFileContents(cache_.EntryPath(5)), "older version, older still");
    const size_t queued_before = Uploads().size();
    auto context = Registered();
    ASSERT_EQ(Write(0, "first", context), Status::SUCCESS);
    ASSERT_EQ(Write(5, "buffered", context), Status::SUCCESS);
    cache_.fail_write_errno = c.fail_errno;
    cache_.write_budget = c.budget;
    EXPECT_EQ(Flush(context), c.expected);
    cache_.fail_write_errno = 0;
    cache_.write_budget = -1;
    EXPECT_TRUE(Flag(Stored(70), kLostWriteProperty));
    Status read = Status::UNKNOWN_STATUS;
    ReadContentTask reading(TaskKey("ReadContentTask"), TaskKey("FetchContentTask"), context, 0,
                            64, environment_);
    reading.Run([&](CloudResult result) { read = result.status; });
    executor_.RunUntilIdle();
    EXPECT_EQ(read, c.expected);
    const Closed closed = Close(context);
    EXPECT_EQ(closed.status, c.expected);
    EXPECT_TRUE(context->closed);
    EXPECT_FALSE(contexts_.Contains(70));
    const Item stored = Stored(70);
    EXPECT_FALSE(HasLocalProperty(kDirtyHandleProperty, stored));
    EXPECT_FALSE(HasLocalProperty(kLostWriteProperty, stored));
    EXPECT_FALSE(HasDirtyContentSize(stored));
    int uploads = 0;
    for (const Operation& operation : Uploads()) {
      uploads += GetOperationType(operation) == OpType::CONTENT_UPDATE;
    }
    EXPECT_EQ(uploads, 0) << queued_before;
    EXPECT_FALSE(std::filesystem::exists(cache_.EntryPath(5)))
        << ReadFileContents(cache_.EntryPath(5));
    EXPECT_FALSE(cache_.HasDirtyCount(5));
  }
}

// The cache's Write is what puts bytes in the entry: a flush answered SUCCESS has them in
// the cache and their upload queued. A last close whose cache close then fails answers the
// failure and keeps the "dirty-handle" marker (the close did not succeed), but the bytes
// the flush answered for stay, now and after the cache starts again, and so does their
// upload.
TEST_F(CloseTaskTest, AFailedCacheCloseKeepsTheBytesAFlushAnsweredFor) {
  {
    auto older = Registered();
    ASSERT_EQ(Write(0, "old version", older), Status::SUCCESS);
    ASSERT_EQ(Close(older).status, Status::SUCCESS);
  }
  auto context = Registered();
  ASSERT_EQ(Write(0, "NEW", context), Status::SUCCESS);
  ASSERT_EQ(Flush(context), Status::SUCCESS);
  const std::vector<Operation> queued = Uploads();
  ASSERT_EQ(queued.size(), 1u);
  cache_.fail_close_errno = EIO;
  const Closed closed = Close(context);
  cache_.fail_close_errno = 0;
  EXPECT_EQ(closed.status, Status::FILE_IO_ERROR);
  EXPECT_TRUE(context->closed);
  EXPECT_TRUE(Flag(Stored(70), kDirtyHandleProperty));
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(ReadFileContents(cache_.EntryPath(5)), "NEW version");
  // The cache starts again over the same directory.
  testing_support::FileContentCache restarted(dir_.File("cache"));
  Status status = Status::UNKNOWN_STATUS;
  restarted.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                       [&](Status s, int64_t) { status = s; });
  ASSERT_EQ(status, Status::SUCCESS);
  int64_t cached = -1;
  restarted.GetCachedSize(5, [&](Status s, int64_t size) {
    EXPECT_EQ(s, Status::SUCCESS);
    cached = size;
  });
  EXPECT_EQ(cached, 11);
  EXPECT_EQ(ReadFileContents(restarted.EntryPath(5)), "NEW version");
}

// Each cache call of a write, a flush, another write and the last close failed in turn:
// the failure reaches the write, flush or close that met it (or a later one, which answers
// the write's failure), and the item is taken for the new content only when every answer
// was SUCCESS. Otherwise the entry holds nothing new, or the "dirty-handle" marker stays.
TEST_F(CloseTaskTest, EachFailedCacheCallOfTheWriteRoadReachesTheCaller) {
  const std::string content = "firstsecondthird";
  struct Answers {
    std::vector<Status> statuses;
    bool all_succeeded() const {
      return std::all_of(statuses.begin(), statuses.end(),
                         [](Status s) { return s == Status::SUCCESS; });
    }
  };
  const auto run = [&](int64_t stable_id, int64_t entry_id) {
    Item file = MakeItem(stable_id, "road " + std::to_string(stable_id), {root_stable_id_});
    file.set_editable(true);
    EXPECT_EQ(Persist({file}).status, Status::SUCCESS);
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, stable_id, "cloud-" + std::to_string(stable_id), entry_id, "",
        -1, 0, true, false, true, false, "", false, file.title(), &hooks_);
    contexts_.Insert(context);
    cache_.IncrementDirtyCount(entry_id);
    Answers answers;
    answers.statuses.push_back(Write(0, "first", context));
    answers.statuses.push_back(Write(5, "second", context));
    answers.statuses.push_back(Flush(context));
    answers.statuses.push_back(Write(11, "third", context));
    answers.statuses.push_back(Close(context).status);
    EXPECT_TRUE(context->closed);
    return answers;
  };
  cache_.calls_seen = 0;
  ASSERT_TRUE(run(100, 1000).all_succeeded());
  EXPECT_EQ(ReadFileContents(cache_.EntryPath(1000)), content);
  EXPECT_FALSE(Flag(Stored(100), kDirtyHandleProperty));
  const int calls = cache_.calls_seen;
  ASSERT_GE(calls, 3);
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE(::testing::Message() << "call " << k);
    const int64_t stable_id = 100 + k;
    const int64_t entry_id = 1000 + k;
    cache_.calls_seen = 0;
    cache_.fail_call = k;
    const Answers answers = run(stable_id, entry_id);
    cache_.fail_call = 0;
    EXPECT_FALSE(answers.all_succeeded());
    const bool marked = Flag(Stored(stable_id), kDirtyHandleProperty);
    const bool published = std::filesystem::exists(cache_.EntryPath(entry_id));
    EXPECT_TRUE(marked || !published) << "published: "
                                      << ReadFileContents(cache_.EntryPath(entry_id));
  }
}

// The write road swept under faults, each pass from an entry that already holds an older
// version: a write that reaches the cache at once, a gathered write, a flush, another
// gathered write and the last close. Each cache call is failed in turn (once, and from
// there on for good, with an I/O error and a full disk), the disk fills up after each
// byte, each step of the last close's publish fails, and each store call is failed in
// turn (once, and from there on for good). Then the engine starts again, twice, over
// the same database and cache directory, and what they hold is read against what was
// answered:
// - the entry holds a whole version made only of writes answered SUCCESS, or is gone;
// - bytes a flush answered SUCCESS for are never taken back to the older version (the
//   entry goes only with a write lost after them);
// - all answered SUCCESS: the new version, one upload, its size recorded;
// - every upload left queued reads a whole version of such writes, of the size recorded;
// - no "dirty-handle" or "lost-write" is left after a start.
class WriteRoadSweepTest : public CloseTaskTest {
 protected:
  static constexpr const char* kOlder = "older version, older still";
  struct Answers {
    Status first = Status::UNKNOWN_STATUS;     // Write(0, "NEW"): reaches the cache
    Status gathered = Status::UNKNOWN_STATUS;  // Write(3, "-tail"): buffered
    Status flush = Status::UNKNOWN_STATUS;
    Status later = Status::UNKNOWN_STATUS;     // Write(8, "!"): buffered
    Status close = Status::UNKNOWN_STATUS;
  };
  static std::string Overlay(std::string base, size_t offset, const std::string& bytes) {
    if (base.size() < offset + bytes.size()) base.resize(offset + bytes.size(), '\0');
    base.replace(offset, bytes.size(), bytes);
    return base;
  }
  // The entry's whole versions made only of writes answered SUCCESS, in order.
  static std::vector<std::string> AnsweredVersions(const Answers& answers) {
    std::vector<std::string> versions = {kOlder};
    if (answers.first != Status::SUCCESS) return versions;
    versions.push_back(Overlay(versions.back(), 0, "NEW"));
    if (answers.gathered != Status::SUCCESS) return versions;
    versions.push_back(Overlay(versions.back(), 3, "-tail"));
    if (answers.later != Status::SUCCESS) return versions;
    versions.push_back(Overlay(versions.back(), 8, "!"));
    return versions;
  }
  // An item whose entry holds kOlder, written and closed through a context as the app
  // would; its upload is queued.
  std::shared_ptr<ContentContextImpl> Seed(int64_t stable_id, int64_t entry_id) {
    Item file = MakeItem(stable_id, "swept " + std::to_string(stable_id), {root_stable_id_});
    file.set_editable(true);
    EXPECT_EQ(Persist({file}).status, Status::SUCCESS);
    // As the open task makes it: the entry's size is what the cache holds of it.
    auto open = [&](int64_t cached) {
      auto context = std::make_shared<ContentContextImpl>(
          OpenMode::OPEN_FOR_READ, stable_id, "local-" + std::to_string(stable_id), entry_id,
          "", -1, cached, true, false, true, false, "txt", false, file.title(), &close_hooks_);
      contexts_.Insert(context);
      cache_.IncrementDirtyCount(entry_id);
      return context;
    };
    auto older = open(0);
    EXPECT_EQ(Write(0, kOlder, older), Status::SUCCESS);
    EXPECT_EQ(Close(older).status, Status::SUCCESS);
    return open(static_cast<int64_t>(std::string(kOlder).size()));
  }
  Answers RunRoad(const std::shared_ptr<ContentContextImpl>& context) {
    Answers answers;
    answers.first = Write(0, "NEW", context);
    answers.gathered = Write(3, "-tail", context);
    answers.flush = Flush(context);
    answers.later = Write(8, "!", context);
    answers.close = Close(context).status;
    return answers;
  }
  // Starts the engine again over the database and the cache directory and runs its start.
  void Restart() {
    CloseStore();
    ASSERT_TRUE(Open());
    environment_.sync_store = sync_.get();
    restarted_ = std::make_unique<testing_support::FileContentCache>(dir_.File("cache"));
    Status status = Status::UNKNOWN_STATUS;
    restarted_->Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                           [&](Status s, int64_t) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
    environment_.content_cache = restarted_.get();
    InitTaskImpl init(TaskKey("InitTask"), environment_, &options_, &clock_);
    status = Status::UNKNOWN_STATUS;
    init.Run([&](CloudResult result) { status = result.status; });
    executor_.RunUntilIdle();
    ASSERT_EQ(status, Status::SUCCESS);
  }
  void Check(int64_t stable_id, int64_t entry_id, const Answers& answers) {
    const std::vector<std::string> versions = AnsweredVersions(answers);
    const bool present = std::filesystem::exists(restarted_->EntryPath(entry_id));
    const std::string entry = present ? ReadFileContents(restarted_->EntryPath(entry_id)) : "";
    const Item item = Stored(stable_id);
    EXPECT_FALSE(HasLocalProperty(kDirtyHandleProperty, item));
    EXPECT_FALSE(HasLocalProperty(kLostWriteProperty, item));
    if (present) {
      EXPECT_THAT(versions, ::testing::Contains(entry));
      int64_t cached = -1;
      restarted_->GetCachedSize(entry_id, [&](Status s, int64_t size) {
        EXPECT_EQ(s, Status::SUCCESS);
        cached = size;
      });
      EXPECT_EQ(cached, static_cast<int64_t>(entry.size()));  // no torn extent record
    }
    // Bytes a flush answered SUCCESS for are never taken back to the older version; the
    // entry goes only with a write lost after them.
    const bool flushed = answers.flush == Status::SUCCESS;
    if (flushed && present) {
      EXPECT_NE(entry, kOlder);
    }
    int uploads = 0;
    for (const Operation& operation : Uploads()) {
      if (operation.stable_id() != stable_id ||
          GetOperationType(operation) != OpType::CONTENT_UPDATE) {
        continue;
      }
      ++uploads;
      EXPECT_EQ(operation.content_upload().content_entry().id(), entry_id);
      ASSERT_TRUE(present);
      EXPECT_EQ(GetDirtyContentSize(item), static_cast<int64_t>(entry.size()));
    }
    EXPECT_LE(uploads, 1);
    const bool all_answered = answers.first == Status::SUCCESS &&
                              answers.gathered == Status::SUCCESS && flushed &&
                              answers.later == Status::SUCCESS &&
                              answers.close == Status::SUCCESS;
    if (all_answered) {
      EXPECT_EQ(entry, versions.back());
      EXPECT_EQ(uploads, 1);
    }
  }
  // One pass: seed, the road under the fault `arm` sets (and `disarm` lifts), two starts.
  void Pass(int pass, const std::function<void()>& arm, const std::function<void()>& disarm) {
    const int64_t stable_id = 3000 + pass;
    const int64_t entry_id = 2000 + pass;
    environment_.sync_store = sync_.get();
    environment_.content_cache = &cache_;
    auto context = Seed(stable_id, entry_id);
    arm();
    const Answers answers = RunRoad(context);
    disarm();
    EXPECT_TRUE(context->closed);
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(::testing::Message() << "start " << start);
      Restart();
      Check(stable_id, entry_id, answers);
    }
    environment_.content_cache = &cache_;
  }

  std::unique_ptr<testing_support::FileContentCache> restarted_;
  int passes_ = 0;
};

TEST_F(WriteRoadSweepTest, EachCacheCallFailedOnceOrForGood) {
  // A pass without faults counts the road's cache calls.
  int calls = 0;
  Pass(++passes_, [&] { cache_.calls_seen = 0; }, [&] { calls = cache_.calls_seen; });
  ASSERT_GE(calls, 5);
  for (const bool lasting : {false, true}) {
    for (const int error : {EIO, ENOSPC}) {
      for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE(::testing::Message() << (lasting ? "lasting" : "once") << ", errno "
                                          << error << ", call " << k);
        Pass(
            ++passes_,
            [&] {
              cache_.calls_seen = 0;
              cache_.fail_call = k;
              cache_.fail_call_errno = error;
              cache_.fail_call_lasting = lasting;
            },
            [&] {
              cache_.fail_call = 0;
              cache_.fail_call_lasting = false;
            });
      }
    }
  }
}

TEST_F(WriteRoadSweepTest, TheDiskFillsUpAfterEachByte) {
  for (int64_t budget = 0; budget <= 12; ++budget) {
    SCOPED_TRACE(::testing::Message() << "disk full after " << budget << " bytes");
    Pass(++passes_, [&] { cache_.write_budget = budget; }, [&] { cache_.write_budget = -1; });
  }
}

TEST_F(WriteRoadSweepTest, EachStepOfTheLastClosesPublishFailed) {
  for (int step = 1; step <= 5; ++step) {
    for (const int error : {EIO, ENOSPC}) {
      SCOPED_TRACE(::testing::Message() << "publish step " << step << ", errno " << error);
      Pass(
          ++passes_,
          [&] {
            cache_.fail_publish_step = step;
            cache_.fail_publish_errno = error;
          },
          [&] { cache_.fail_publish_step = 0; });
    }
  }
}

TEST_F(WriteRoadSweepTest, EachStoreCallFailedOnceOrForGood) {
  int calls = 0;
  Pass(
      ++passes_, [&] { counting_->FailNthCall(0, Status::SUCCESS); },
      [&] { calls = counting_->failable_calls(); });
  ASSERT_GE(calls, 5);
  for (const bool lasting : {false, true}) {
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(::testing::Message() << "store call " << k << (lasting ? " on" : ""));
      Pass(
          ++passes_, [&] { counting_->FailNthCall(k, Status::FILE_IO_ERROR, lasting); },
          [&] { counting_->FailNthCall(0, Status::SUCCESS); });
    }
  }
}

// The process dies right after a cache write failed, before the failure reaches the
// engine and so before its "lost-write" record: from then on every store call (commits
// included) and every cache call fails, as nothing of a dead process reaches the disk.
// Each write of the road fails that way before any of its bytes reach the entry (an I/O
// error, a full disk, the disk filling up at each write's first byte). The two starts
// that follow keep the older version or the writes answered SUCCESS before it, and never
// upload anything else.
//
// A write that dies after part of its bytes reached the entry is not among these: the
// entry is written in place and its earlier flushed bytes live in the same file, so the
// next start sees what it sees after a process died in the middle of any write (the
// handle's "dirty-handle" alone) and keeps the entry with its torn bytes.
TEST_F(WriteRoadSweepTest, TheProcessDiesRightAfterACacheWriteFailedWhole) {
  int deaths = 0;
  const auto die = [&] {
    ++deaths;
    cache_.fail_call = cache_.calls_seen + 1;
    cache_.fail_call_lasting = true;
    counting_->FailNthCall(1, Status::FILE_IO_ERROR, /*lasting=*/true);
    counting_->FailNext("CommitTransaction", Status::FILE_IO_ERROR, 1 << 20);
  };
  struct Case {
    const char* name;
    int fail_errno;  // every write fails at once with it; 0: none
    int64_t budget;  // the disk is full after this many bytes; -1: never
  };
  // The road's writes reach the cache at bytes 0 ("NEW"), 3 ("-tail") and 8 ("!").
  const Case cases[] = {
      {"I/O error", EIO, -1},
      {"disk full", ENOSPC, -1},
      {"disk full at the first write", 0, 0},
      {"disk full at the flush", 0, 3},
      {"disk full at the last close", 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deaths = 0;
    Pass(
        ++passes_,
        [&] {
          cache_.fail_write_errno = c.fail_errno;
          cache_.write_budget = c.budget;
          cache_.on_failed_write = die;
        },
        [&] {
          cache_.on_failed_write = nullptr;
          cache_.fail_call = 0;
          cache_.fail_call_lasting = false;
          cache_.write_budget = -1;
          cache_.fail_write_errno = 0;
          counting_->FailNthCall(0, Status::SUCCESS);
          counting_->FailNext("CommitTransaction", Status::SUCCESS, 0);
        });
    EXPECT_EQ(deaths, 1);
  }
}

// The last close's flush and its own metadata are one transaction. Whichever store call of
// the close fails, either all of it is committed (the upload queued, "dirty-handle"
// removed) or none of it, and then the bytes that flush wrote into the entry are lost as
// a failed write's are: the close answers the failure and drops the entry, leaving no
// upload, marker or local size behind.
TEST_F(CloseTaskTest, FlushAndMetadataOfTheLastCloseCommitTogether) {
  bool succeeded = false;
  int failed_runs = 0;
  for (int k = 1; !succeeded && k < 60; ++k) {
    SCOPED_TRACE(k);
    const int64_t stable_id = 200 + k;
    Item item = MakeItem(stable_id, "notes.txt", {root_stable_id_});
    item.set_editable(true);
    ASSERT_EQ(Persist({item}).status, Status::SUCCESS);
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, stable_id, "cloud-" + std::to_string(stable_id), 300 + k, "",
        -1, 0, true, false, true, false, "txt", false, "notes.txt", &close_hooks_);
    contexts_.Insert(context);
    cache_.IncrementDirtyCount(300 + k);
    ASSERT_EQ(Write(0, "abc", context), Status::SUCCESS);
    ASSERT_EQ(Write(3, "def", context), Status::SUCCESS);  // buffered: the close flushes it
    const int begun = counting_->calls("BeginTransaction");
    counting_->FailNthCall(k, Status::FILE_IO_ERROR);
    const Closed closed = Close(context);
    counting_->FailNthCall(0, Status::SUCCESS);
    int uploads = 0;
    for (const Operation& operation : Uploads()) uploads += operation.stable_id() == stable_id;
    const bool marked = Flag(Stored(stable_id), kDirtyHandleProperty);
    if (closed.status == Status::SUCCESS) {
      succeeded = true;
      EXPECT_EQ(counting_->calls("BeginTransaction") - begun, 1);
      EXPECT_EQ(uploads, 1);
      EXPECT_FALSE(marked);
      EXPECT_FALSE(context->has_unflushed_writes);
    } else {
      ++failed_runs;
      EXPECT_EQ(closed.status, Status::FILE_IO_ERROR);
      EXPECT_EQ(uploads, 0);
      EXPECT_FALSE(marked);
      EXPECT_FALSE(HasLocalProperty(kLostWriteProperty, Stored(stable_id)));
      EXPECT_FALSE(HasDirtyContentSize(Stored(stable_id)));
      EXPECT_FALSE(std::filesystem::exists(cache_.EntryPath(300 + k)));
    }
    EXPECT_TRUE(context->closed);
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failed_runs, 3);
}

TEST_F(CloseTaskTest, LastCloseWaitsForEveryTaskOnItsEntry) {
  auto context = Registered();
  CloseTaskImpl last(context, environment_, &clock_);
  WriteContentTask other(TaskKey("WriteContentTask"), WriteContentMode::kFlush, 0, ByteBuffer(),
                         context, environment_, &clock_);
  EXPECT_FALSE(last.CanRunAlongside(other));
  ASSERT_EQ(contexts_.Acquire(70), context);
  EXPECT_TRUE(last.CanRunAlongside(other));  // not the last close
  auto elsewhere = std::make_shared<ContentContextImpl>(
      OpenMode::OPEN_FOR_READ, 80, "cloud-80", 9, "", -1, 0, true, false, true, false, "", false,
      "x", &hooks_);
  WriteContentTask unrelated(TaskKey("WriteContentTask"), WriteContentMode::kFlush, 0,
                             ByteBuffer(), elsewhere, environment_, &clock_);
  EXPECT_TRUE(last.CanRunAlongside(unrelated));
}

}  // namespace
}  // namespace vasko

namespace vasko {
namespace {

// Random writes, truncates, flushes and reads through the real tasks against a model of the
// file's bytes, then the last close: every read and the published entry match the model.
// Seeded, so every run takes the same steps.
TEST_F(CloseTaskTest, RandomOperationsMatchAModelOfTheBytes) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const int64_t key = 100 + seed;
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", key, "", -1, 0, true, false, true, false, "",
        false, "notes.txt", &hooks_);
    contexts_.Insert(context);
    cache_.IncrementDirtyCount(key);
    std::string model;
    bool touched = false;  // a write or truncate reached the cache
    auto pick = [&random](int64_t below) {
      return static_cast<int64_t>(random() % static_cast<uint32_t>(below));
    };
    for (int step = 0; step < 60; ++step) {
      const int64_t kind = pick(10);
      if (kind < 6) {  // write
        const int64_t offset = pick(static_cast<int64_t>(model.size()) + 2000);
        std::string bytes(static_cast<size_t>(1 + pick(9000)), '\0');
        for (char& c : bytes) c = static_cast<char>('a' + pick(26));
        ASSERT_EQ(Write(offset, bytes, context), Status::SUCCESS);
        touched = true;
        if (model.size() < static_cast<size_t>(offset) + bytes.size()) {
          model.resize(static_cast<size_t>(offset) + bytes.size(), '\0');
        }
        model.replace(static_cast<size_t>(offset), bytes.size(), bytes);
      } else if (kind < 7) {  // truncate
        const int64_t size = pick(static_cast<int64_t>(model.size()) + 500);
        ASSERT_EQ(Run(WriteContentMode::kTruncate, size, "", context), Status::SUCCESS);
        touched = true;
        model.resize(static_cast<size_t>(size), '\0');
      } else if (kind < 8) {
        ASSERT_EQ(Flush(context), Status::SUCCESS);
      } else {  // read
        const int64_t offset = pick(static_cast<int64_t>(model.size()) + 10);
        const int64_t size = pick(5000);
        Status status = Status::UNKNOWN_STATUS;
        std::string bytes;
        ReadContentTask read(TaskKey("ReadContentTask"), TaskKey("FetchContentTask"), context,
                             offset, size, environment_);
        read.Run([&](CloudResult result) {
          status = result.status;
          bytes.assign(reinterpret_cast<const char*>(result.content.data()),
                       static_cast<size_t>(result.content.size()));
        });
        executor_.RunUntilIdle();
        if (!touched) {
          // Nothing written yet: the cache holds no entry to read.
          ASSERT_EQ(status, size == 0 ? Status::SUCCESS : Status::UNAVAILABLE_RESOURCE);
          continue;
        }
        ASSERT_EQ(status, Status::SUCCESS);
        const std::string expected =
            static_cast<size_t>(offset) < model.size()
                ? model.substr(static_cast<size_t>(offset), static_cast<size_t>(size))
                : std::string();
        ASSERT_EQ(bytes, expected) << "read at " << offset << " of " << size;
      }
    }
    ASSERT_EQ(Close(context).status, Status::SUCCESS);
    if (!touched) continue;
    EXPECT_EQ(ReadFileContents(cache_.EntryPath(key)), model);
    EXPECT_EQ(GetDirtyContentSize(Stored(70)), static_cast<int64_t>(model.size()));
  }
}

}  // namespace
}  // namespace vasko
