// The fetch content flow against the test file cache and a cloud store fed chunk by chunk
// on a fake clock: the empty revision, what the cache holds already, the batch sizes, the
// stop rule, cancels, merges, deferred completions, failures and interrupts.
#include "filesync/sync/client/sync/fetch_content_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filesync/sync/client/sync/sync_engine_delegate.h"
#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/recording_activity_tracker.h"
#include "filesync/sync/testing/feeding_cloud_store.h"
#include "filesync/sync/testing/scripted_task.h"

namespace vasko {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kKey = 5;

// Holds write completions until the test releases them; a write that hands its buffers
// back is held whole (its bytes reach the file only at the release), and no buffer of a
// held write may be handed in again before it is released.
class DeferringCache : public testing_support::FileContentCache {
 public:
  using FileContentCache::FileContentCache;
  void Write(ChunkedBuffer data, int64_t offset, Handle handle,
             StatusCallback callback) override {
    if (!defer) return FileContentCache::Write(std::move(data), offset, handle, callback);
    Status status = Status::UNKNOWN_STATUS;
    FileContentCache::Write(std::move(data), offset, handle, [&](Status s) { status = s; });
    held.push_back([callback, status] { callback(status); });
  }
  void WriteAndReturnBuffers(ChunkedBuffer data, int64_t offset, Handle handle,
                             WrittenCallback callback) override {
    for (const ByteBuffer& chunk : data) {
      EXPECT_EQ(in_flight.count(chunk.data()), 0u) << "a buffer still being written came back";
      // A chunk of its own has exactly its size; a larger buffer is one filled again.
      if (chunk.capacity() > chunk.size()) ++refilled_buffers;
    }
    if (!defer) {
      return FileContentCache::WriteAndReturnBuffers(std::move(data), offset, handle,
                                                     std::move(callback));
    }
    for (const ByteBuffer& chunk : data) in_flight.insert(chunk.data());
    auto batch = std::make_shared<ChunkedBuffer>(std::move(data));
    held.push_back([this, batch, offset, handle, callback] {
      for (const ByteBuffer& chunk : *batch) in_flight.erase(chunk.data());
      FileContentCache::WriteAndReturnBuffers(std::move(*batch), offset, handle, callback);
    });
  }
  void ReleaseWrites() {
    std::vector<std::function<void()>> release = std::move(held);
    held.clear();
    for (auto& done : release) done();
  }
  bool defer = false;
  std::vector<std::function<void()>> held;
  std::set<const uint8_t*> in_flight;
  int refilled_buffers = 0;
};

class AnsweringDelegate : public SyncEngineDelegate {
 public:
  void NotifyChangeObservers(const torvy::ds::ListChangesResponse&) override {}
  void NotifyActivityObservers(const SyncEngineActivityNotification&) override {}
  int64_t ForwardToPlatformDelegate(const ContentContextImpl&, int64_t, int64_t) override {
    return minimum;
  }
  int64_t minimum = 0;
};

class BackgroundPlatform : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  bool IsBackgroundSyncingEnabled() override { return enabled; }
  bool enabled = true;
};

class FetchContentFlowTest : public ::testing::Test {
 protected:
  FetchContentFlowTest() {
    Status status = Status::UNKNOWN_STATUS;
    cache_.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                      [&](Status s, int64_t) { status = s; });
    EXPECT_EQ(status, Status::SUCCESS);
    services_.content_cache = &cache_;
    services_.cloud_store = &cloud_;
    services_.tracker = &tracker_;
    services_.delegate = &delegate_;
    services_.disk_executor = &holder_;
    services_.hooks = &hooks_;
    services_.executor = &executor_;
    services_.clock = &clock_;
  }
  std::shared_ptr<ContentContextImpl> Context(int64_t size, OpenMode mode = OpenMode::OPEN_FOR_READ) {
    return std::make_shared<ContentContextImpl>(mode, 70, "cloud-70", kKey, "rev-1", size, 0,
                                                true, false, true, false, "", false, "f.bin",
                                                &hooks_);
  }
  struct Request {
    bool called = false;
    Status status = Status::UNKNOWN_STATUS;
  };
  std::unique_ptr<FetchContentFlow> Flow(const std::shared_ptr<ContentContextImpl>& context,
                                         int64_t offset, int64_t length, Request* request,
                                         FetchContentMode mode = FetchContentMode::FETCH_FOR_READ) {
    return MakeFetchContentFlow(context, mode, offset, length, false, services_, 9,
                                [request](Status status) {
                                  EXPECT_FALSE(request->called);  // exactly once
                                  request->called = true;
                                  request->status = status;
                                });
  }
  // Starts `flow` in an execution context; `*result` is set when Run returns.
  void Start(FetchContentFlow* flow, Status* result) {
    pool_.Run([flow, result](ExecutionContext* context) { *result = flow->Run(context); });
    executor_.RunUntilIdle();
  }
  int64_t Cached(int64_t offset = 0, int64_t key = kKey) {
    int64_t length = -1;
    cache_.GetCachedLength(key, offset, [&](Status, int64_t l) { length = l; });
    return length;
  }
  // The entry's bytes as the cache reads them back; empty when it cannot be opened.
  std::string EntryBytes(int64_t key = kKey) {
    ContentCache::Handle reader = nullptr;
    cache_.OpenEntryForRead(key, false, [&](Status, ContentCache::Handle h) { reader = h; });
    std::string bytes;
    if (reader == nullptr) return bytes;
    for (;;) {
      ByteBuffer piece;
      cache_.Read(static_cast<int64_t>(bytes.size()), 1 << 20, false, reader,
                  [&](Status, ByteBuffer b) { piece = std::move(b); });
      if (piece.size() == 0) break;
      bytes.append(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(piece.size()));
    }
    cache_.CloseEntry(reader, [](Status) {});
    return bytes;
  }
  // Writes `size` bytes at `offset` of the entry as an earlier download would have.
  void Precache(int64_t offset, int64_t size) {
    ContentCache::Handle handle = nullptr;
    cache_.OpenEntryForWrite(kKey, [&](Status, ContentCache::Handle h) { handle = h; });
    std::string bytes(static_cast<size_t>(size), 'p');
    cache_.Write(ChunkedBuffer(ByteBuffer(bytes.data(), size)), offset, handle, [](Status) {});
    cache_.CloseEntry(handle, [](Status) {});
  }

  TempDir dir_;
  DeferringCache cache_{dir_.File("cache")};
  FakeClock clock_;
  ManualExecutor executor_;
  ExecutionContextPool pool_;
  testing_support::FeedingCloudStore cloud_;
  testing_support::RecordingActivityTracker tracker_;
  AnsweringDelegate delegate_;
  BackgroundPlatform platform_;
  DiskIoExecutorHolder holder_{std::shared_ptr<PlatformDelegate>(std::shared_ptr<void>(), &platform_),
                               nullptr};
  testing_support::RecordingMetrics hooks_;
  FetchContentServices services_;
};

TEST_F(FetchContentFlowTest, EmptyRevisionCreatesAnEmptyEntry) {
  auto context = Context(0);
  Request a;
  auto flow = Flow(context, 0, 0, &a);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_TRUE(a.called);
  EXPECT_EQ(a.status, Status::SUCCESS);
  EXPECT_EQ(cloud_.downloads, 0);
  int64_t size = -1;
  cache_.GetSize(kKey, [&](Status, int64_t s) { size = s; });
  EXPECT_EQ(size, 0);
  EXPECT_EQ(context->pending_download_state, ContentContextImpl::NONE);
  EXPECT_EQ(context->pending_fetch_content_task_instances, 0);
}

TEST_F(FetchContentFlowTest, CachedBytesAreNotDownloadedAgain) {
  Precache(0, 300);
  auto context = Context(1000);
  Request whole, part;
  auto cached = Flow(context, 0, 300, &whole);
  Status result = Status::UNKNOWN_STATUS;
  Start(cached.get(), &result);
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_EQ(cloud_.downloads, 0);
  EXPECT_EQ(whole.status, Status::SUCCESS);

  auto partly = Flow(context, 100, 500, &part);
  Start(partly.get(), &result);
  ASSERT_EQ(cloud_.downloads, 1);
  EXPECT_EQ(cloud_.last_offset, 300);
  EXPECT_EQ(cloud_.last_length, 700);  // the rest of the revision
  EXPECT_EQ(cloud_.last_item_id, "cloud-70");
  EXPECT_EQ(cloud_.last_revision_id, "rev-1");
  EXPECT_TRUE(cloud_.last_flag);
  EXPECT_EQ(context->pending_download_state, ContentContextImpl::RUNNING);
  EXPECT_EQ(context->pending_download_offset, 300);
  EXPECT_EQ(context->pending_download_end_offset, 600);
  EXPECT_EQ(cloud_.Feed(700), Status::SUCCESS);
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_EQ(part.status, Status::SUCCESS);
  EXPECT_EQ(Cached(), 1000);
  EXPECT_TRUE(context->download_complete);
}

TEST_F(FetchContentFlowTest, BatchesByMode) {
  struct Case {
    FetchContentMode mode;
    int64_t threshold;
    bool flag;
  };
  const Case cases[] = {{FetchContentMode::FETCH_FOR_READ, 65536, true},
                        {FetchContentMode::FETCH_WHOLE_FILE, 4194304, true},
                        {FetchContentMode::FETCH_FOR_PRECACHE, 4194304, false}};
  int64_t key_offset = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.mode));
    EXPECT_EQ(FetchFlushThreshold(test.mode), test.threshold);
    // A fresh entry for each mode.
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", kKey + 10 + key_offset++, "rev-1", 16 << 20, 0,
        true, false, true, false, "", false, "f", &hooks_);
    Request request;
    auto flow = Flow(context, 0, 16 << 20, &request, test.mode);
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    EXPECT_EQ(cloud_.last_flag, test.flag);
    const int64_t chunk = 4096;
    for (int64_t sent = chunk; sent < test.threshold; sent += chunk) {
      ASSERT_EQ(cloud_.Feed(chunk), Status::SUCCESS);
    }
    EXPECT_EQ(context->pending_download_offset, 0);  // nothing written yet
    ASSERT_EQ(cloud_.Feed(chunk), Status::SUCCESS);
    EXPECT_EQ(context->pending_download_offset, test.threshold);
    cloud_.Finish(Status::SUCCESS);
    executor_.RunUntilIdle();
    EXPECT_EQ(result, Status::SUCCESS);
    EXPECT_EQ(request.status, Status::SUCCESS);
  }
}

// First byte after 100 ms, then 1000 bytes every millisecond: the reader's range is served
// by the first 64 KiB batch, and the transfer goes on for rate × latency = 100,000 more
// bytes before the flow stops it.
TEST_F(FetchContentFlowTest, StopsAfterTheReadAheadOfRateTimesLatency) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", refused ? 31 : 30, "rev-1", 10 << 20, 0, true,
        false, true, false, "", false, "f", &hooks_);
    Request reader;
    auto flow = Flow(context, 0, 100, &reader);
    if (refused) {
      Request far;
      auto distant = Flow(context, 5 << 20, 100, &far);
      EXPECT_FALSE(flow->Merge(distant.get()));
      distant.reset();
      ++context->pending_fetch_content_task_instances;  // the distant flow still waits
    }
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    clock_.AdvanceMillis(100);
    int chunks = 0;
    Status fed = Status::SUCCESS;
    while (fed == Status::SUCCESS && chunks < 1000) {
      fed = cloud_.Feed(1000);
      ++chunks;
      clock_.AdvanceMillis(1);
    }
    EXPECT_EQ(fed, Status::CANCELLED);
    EXPECT_EQ(chunks, refused ? 67 : 166);
    executor_.RunUntilIdle();
    EXPECT_EQ(result, Status::SUCCESS);  // the flow's own stop
    EXPECT_TRUE(reader.called);
    EXPECT_EQ(Cached(0, refused ? 31 : 30), refused ? 67000 : 166000);
  }
}

TEST_F(FetchContentFlowTest, CancelStopsAtTheNextChunk) {
  auto context = Context(1 << 20);
  Request request;
  auto flow = Flow(context, 0, 1 << 20, &request);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  EXPECT_EQ(cloud_.Feed(1000), Status::SUCCESS);
  flow->Cancel();
  EXPECT_EQ(cloud_.Feed(1000), Status::CANCELLED);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::CANCELLED);
  EXPECT_EQ(request.status, Status::CANCELLED);
  // Cancelled before running: no transfer at all.
  Request early;
  auto second = Flow(context, 0, 10, &early);
  second->Cancel();
  Start(second.get(), &result);
  EXPECT_EQ(result, Status::CANCELLED);
  EXPECT_EQ(cloud_.downloads, 1);
}

TEST_F(FetchContentFlowTest, CloudFailures) {
  struct Case {
    Status cloud;
    Status expected;
    bool reported;
  };
  const Case cases[] = {{Status::QUOTA_EXCEEDED, Status::TEMPORARILY_UNAVAILABLE, true},
                        {Status::AUTH_ERROR, Status::AUTH_ERROR, true},
                        {Status::DOWNLOAD_PAUSED, Status::DOWNLOAD_PAUSED, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(vasko::Status_Name(test.cloud));
    hooks_ = testing_support::RecordingMetrics();
    auto context = Context(5000);
    Request request;
    auto flow = Flow(context, 0, 5000, &request);
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    cloud_.Finish(test.cloud);
    executor_.RunUntilIdle();
    EXPECT_EQ(result, test.expected);
    EXPECT_EQ(request.status, test.expected);
    EXPECT_FALSE(context->download_complete);
  }
}

// A download whose answer the store could not use after its bytes went on (a body taken
// for content before its status code came, the code then another) leaves none of them in
// the entry: the entry holds what it held before, and the next fetch gets the revision
// from there, whole. A network failure keeps the bytes received for the next fetch to
// resume after.
TEST_F(FetchContentFlowTest, AnAnswerThatWasNotTheContentLeavesNoneOfItsBytes) {
  struct Case {
    const char* name;
    Status cloud;
    bool content;  // the bytes fed are the revision's (else an error body)
    int64_t cached_after;
  };
  constexpr int64_t kBefore = 300;
  constexpr int64_t kFed = int64_t{3} << 19;  // 1.5 MiB
  const Case cases[] = {
      {"an error code after the body", Status::TORVY_CLOUD_STORE_ERROR, false, kBefore},
      {"a network failure mid-body", Status::UNAVAILABLE_WHILE_OFFLINE, true, kBefore + kFed},
  };
  constexpr int64_t kSize = int64_t{4} << 20;
  int64_t key = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++key;
    std::string expected(static_cast<size_t>(kBefore), 'p');
    expected += PatternedBytes(static_cast<size_t>(kSize - kBefore), 0, kBefore);
    {
      ContentCache::Handle handle = nullptr;
      cache_.OpenEntryForWrite(key, [&](Status, ContentCache::Handle h) { handle = h; });
      cache_.Write(ChunkedBuffer(ByteBuffer(expected.data(), kBefore)), 0, handle, [](Status) {});
      cache_.CloseEntry(handle, [](Status) {});
    }
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", key, "rev-1", kSize, 0, true, false, true,
        false, "", false, "f", &hooks_);
    Request first;
    auto failing = Flow(context, 0, kSize, &first);
    Status result = Status::UNKNOWN_STATUS;
    Start(failing.get(), &result);
    ASSERT_EQ(cloud_.last_offset, kBefore);
    const std::string error_body(static_cast<size_t>(kFed), 'E');
    for (int64_t sent = 0; sent < kFed; sent += 16384) {
      const Status fed = c.content ? cloud_.Feed(16384)
                                   : cloud_.FeedBytes(error_body.data() + sent, 16384);
      ASSERT_EQ(fed, Status::SUCCESS);
    }
    cloud_.Finish(c.cloud);
    executor_.RunUntilIdle();
    EXPECT_EQ(result, c.cloud);
    EXPECT_EQ(first.status, c.cloud);
    EXPECT_EQ(Cached(0, key), c.cached_after);
    const std::string held = EntryBytes(key);
    EXPECT_TRUE(held == expected.substr(0, static_cast<size_t>(c.cached_after)))
        << held.size() << " bytes held, not the revision's first " << c.cached_after;

    Request second;
    auto next = Flow(context, 0, kSize, &second);
    Start(next.get(), &result);
    ASSERT_EQ(cloud_.last_offset, c.cached_after);
    for (int64_t sent = c.cached_after; sent < kSize; sent += 65536) {
      ASSERT_EQ(cloud_.Feed(std::min<int64_t>(65536, kSize - sent)), Status::SUCCESS);
    }
    cloud_.Finish(Status::SUCCESS);
    executor_.RunUntilIdle();
    EXPECT_EQ(result, Status::SUCCESS);
    EXPECT_EQ(second.status, Status::SUCCESS);
    const std::string stored = EntryBytes(key);
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected) << "the entry differs from the revision";
  }
}

TEST_F(FetchContentFlowTest, OversizedResponseIsCutAtTheRevisionEnd) {
  auto context = Context(1000);
  Request request;
  auto flow = Flow(context, 0, 1000, &request);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  EXPECT_EQ(cloud_.Feed(600), Status::SUCCESS);
  EXPECT_EQ(cloud_.Feed(600), Status::RESPONSE_TOO_LARGE_ERROR);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::RESPONSE_TOO_LARGE_ERROR);
  int64_t size = -1;
  cache_.GetSize(kKey, [&](Status, int64_t s) { size = s; });
  EXPECT_EQ(size, 1000);  // the extra bytes never reach the cache
}

TEST_F(FetchContentFlowTest, QueuedRangesMergeWhenTheyOverlapOrTouch) {
  struct Case {
    int64_t offset, length;
    bool merges;
  };
  const Case cases[] = {{100, 100, true}, {101, 99, false}, {50, 100, true}, {0, 100, true},
                        {300, 10, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.offset);
    auto context = Context(1000);
    Request first, second;
    auto flow = Flow(context, 0, 100, &first);
    auto other = Flow(context, test.offset, test.length, &second);
    EXPECT_EQ(context->pending_fetch_content_task_instances, 2);
    EXPECT_EQ(flow->Merge(other.get()), test.merges);
    EXPECT_EQ(context->pending_fetch_content_task_instances, test.merges ? 1 : 2);
    auto other_context = Context(1000);
    Request third;
    auto unrelated = Flow(other_context, 0, 100, &third);
    EXPECT_FALSE(flow->Merge(unrelated.get()));
  }
}

TEST_F(FetchContentFlowTest, MergedRequestsCompleteFromTheSameWrites) {
  auto context = Context(200000);
  Request first, second;
  auto flow = Flow(context, 0, 100, &first);
  auto other = Flow(context, 100, 100000, &second);
  ASSERT_TRUE(flow->Merge(other.get()));
  other.reset();
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  EXPECT_EQ(context->pending_download_end_offset, 100100);
  ASSERT_EQ(cloud_.Feed(65536), Status::SUCCESS);
  EXPECT_TRUE(first.called);
  EXPECT_FALSE(second.called);
  ASSERT_EQ(cloud_.Feed(65536), Status::SUCCESS);
  EXPECT_TRUE(second.called);
  EXPECT_EQ(second.status, Status::SUCCESS);
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
}

TEST_F(FetchContentFlowTest, RunningFlowTakesRequestsUpToTheProjectedEnd) {
  auto context = Context(10 << 20);
  Request first;
  auto flow = Flow(context, 1000, 1000, &first);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  clock_.AdvanceMillis(10);  // first-byte latency 10 ms
  ASSERT_EQ(cloud_.Feed(1000), Status::SUCCESS);
  clock_.AdvanceMillis(1);
  ASSERT_EQ(cloud_.Feed(1000), Status::SUCCESS);  // rate 1000 B/ms: read-ahead 10,000
  struct Case {
    int64_t offset;
    bool merges;
  };
  // Planned [1000, 2000) grown to what arrived: [1000, 3000); projected end 13,000.
  const Case cases[] = {{999, false}, {13001, false}, {1000, true}, {13000, true}};
  std::list<Request> requests;  // merged requests are completed by this flow
  for (const Case& test : cases) {
    SCOPED_TRACE(test.offset);
    requests.emplace_back();
    auto other = Flow(context, test.offset, 10, &requests.back());
    EXPECT_EQ(flow->MergeWhenRunning(other.get()), test.merges);
    if (!test.merges) --context->pending_fetch_content_task_instances;  // dropped unrun
  }
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
  // The taken requests end with the flow; the declined ones were never its own.
  std::vector<bool> called;
  for (const Request& request : requests) called.push_back(request.called);
  EXPECT_THAT(called, ElementsAre(false, false, true, true));
}

// A flow that has stopped its download because nobody waits for more (the read-ahead is
// done) takes no further request: one taken then would be answered with the flow's
// success although its bytes were never fetched, and a read of that range would come back
// empty as if the file ended there.
TEST_F(FetchContentFlowTest, AFlowThatStoppedDownloadingTakesNoMoreRequests) {
  auto context = Context(10 << 20);
  Request reader;
  auto flow = Flow(context, 0, 100, &reader);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  clock_.AdvanceMillis(100);
  Status fed = Status::SUCCESS;
  for (int chunks = 0; fed == Status::SUCCESS && chunks < 1000; ++chunks) {
    // Once the reader has its bytes, later writes are held: the flow is still running
    // when its download stops.
    if (reader.called) cache_.defer = true;
    fed = cloud_.Feed(1000);
    clock_.AdvanceMillis(1);
  }
  ASSERT_EQ(fed, Status::CANCELLED);  // the read-ahead is done: the download stopped
  const int64_t later = 200000;       // inside the projected end of the stopped download
  Request late;
  auto other = Flow(context, later, 100, &late);
  const bool taken = flow->MergeWhenRunning(other.get());
  if (!taken) --context->pending_fetch_content_task_instances;  // it would run on its own
  cache_.ReleaseWrites();
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_FALSE(taken);
  EXPECT_LT(Cached(0), later);  // nothing of the later range was fetched...
  if (late.called) {
    EXPECT_NE(late.status, Status::SUCCESS);  // ...so it is never answered as fetched
  }
}

TEST_F(FetchContentFlowTest, CompletionWaitsForPendingWrites) {
  auto context = Context(70000);
  Request request;
  auto flow = Flow(context, 0, 70000, &request);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  cache_.defer = true;
  ASSERT_EQ(cloud_.Feed(70000), Status::SUCCESS);  // one batch, its write held
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::UNKNOWN_STATUS);  // still waiting for the write
  EXPECT_FALSE(request.called);
  cache_.ReleaseWrites();
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
  EXPECT_EQ(request.status, Status::SUCCESS);
}

// Mode 2 gathers 4 MiB batches; the buffers of a written batch are filled again for later
// batches, never while their write is still held, and the entry ends byte for byte as
// sent, whether the writes complete at once or are held and released in turn.
TEST_F(FetchContentFlowTest, BatchBuffersAreReusedOnlyOnceWritten) {
  const int64_t total = (14 << 20) + 5000;
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold);
    const int64_t key = hold ? kKey + 40 : kKey + 30;
    auto context = std::make_shared<ContentContextImpl>(
        OpenMode::OPEN_FOR_READ, 70, "cloud-70", key, "rev-1", total, 0, true, false, true,
        false, "", false, "f", &hooks_);
    Request request;
    auto flow = Flow(context, 0, total, &request, FetchContentMode::FETCH_WHOLE_FILE);
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    cache_.refilled_buffers = 0;
    cache_.defer = hold;
    int64_t sent = 0;
    int chunks = 0;
    int batches = 0;
    while (sent < total) {
      // 64 KiB chunks, every seventh of 1000 bytes: one in a refilled buffer shows the reuse.
      const int64_t size = std::min<int64_t>(++chunks % 7 == 0 ? 1000 : 65536, total - sent);
      ASSERT_EQ(cloud_.Feed(size), Status::SUCCESS);
      sent += size;
      // Release the held writes every second batch, so two batches are held at once.
      if (hold && cache_.held.size() == 2) {
        cache_.ReleaseWrites();
        ++batches;
      }
    }
    cloud_.Finish(Status::SUCCESS);
    executor_.RunUntilIdle();
    cache_.defer = false;
    cache_.ReleaseWrites();
    executor_.RunUntilIdle();
    EXPECT_EQ(result, Status::SUCCESS);
    EXPECT_EQ(request.status, Status::SUCCESS);
    // Short chunks that met a 64 KiB spare (none without reuse).
    EXPECT_GE(cache_.refilled_buffers, 3);
    if (hold) {
      EXPECT_GE(batches, 1);
    }
    EXPECT_TRUE(cache_.in_flight.empty());
    // The entry as the cache reads it back.
    ContentCache::Handle reader = nullptr;
    cache_.OpenEntryForRead(key, false, [&](Status, ContentCache::Handle h) { reader = h; });
    ASSERT_NE(reader, nullptr);
    int64_t checked = 0;
    bool same = true;
    while (checked < total && same) {
      ByteBuffer piece;
      cache_.Read(checked, 1 << 20, false, reader, [&](Status, ByteBuffer b) { piece = std::move(b); });
      ASSERT_GT(piece.size(), 0);
      for (int64_t i = 0; i < piece.size() && same; ++i) {
        same = piece.data()[i] == static_cast<uint8_t>(PatternedByte(checked + i));
        if (!same) ADD_FAILURE() << "byte " << checked + i << " differs";
      }
      checked += piece.size();
    }
    EXPECT_EQ(checked, total);
    cache_.CloseEntry(reader, [](Status) {});
  }
}

TEST_F(FetchContentFlowTest, FailedLastWriteIsTheResult) {
  auto context = Context(1000);
  Request request;
  auto flow = Flow(context, 0, 1000, &request);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  ASSERT_EQ(cloud_.Feed(1000), Status::SUCCESS);  // buffered below the batch size
  cache_.fail_write_errno = ENOSPC;
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::DISK_FULL);
  EXPECT_EQ(request.status, Status::DISK_FULL);
  cache_.fail_write_errno = 0;
  EXPECT_EQ(Cached(), 0);
}

TEST_F(FetchContentFlowTest, BackgroundSyncingOffPausesAllButReads) {
  platform_.enabled = false;
  for (OpenMode mode : {OpenMode::OPEN_FOR_PREFETCH, OpenMode::OPEN_FOR_SWAP}) {
    Request request;
    auto flow = Flow(Context(1000, mode), 0, 1000, &request);
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    EXPECT_EQ(result, Status::DOWNLOAD_PAUSED);
    EXPECT_EQ(request.status, Status::DOWNLOAD_PAUSED);
  }
  EXPECT_EQ(cloud_.downloads, 0);
  Request read;
  auto flow = Flow(Context(1000), 0, 1000, &read);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  EXPECT_EQ(cloud_.downloads, 1);
  ASSERT_EQ(cloud_.Feed(1000), Status::SUCCESS);
  cloud_.Finish(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::SUCCESS);
}

// Background syncing switched off while a prefetch downloads: the write that lands after it
// records the paused event of the transfer, then the next chunk ends the transfer paused.
// A read records no such event.
TEST_F(FetchContentFlowTest, BackgroundSyncingSwitchedOffRecordsThePauseAfterAWrite) {
  for (OpenMode mode : {OpenMode::OPEN_FOR_READ, OpenMode::OPEN_FOR_PREFETCH}) {
    SCOPED_TRACE(static_cast<int>(mode));
    platform_.enabled = true;
    tracker_.calls.clear();
    cache_.RemoveEntries({kKey});
    ASSERT_EQ(Cached(), 0);
    auto context = Context(200000, mode);
    Request request;
    auto flow = Flow(context, 0, 200000, &request);
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    cache_.defer = true;
    ASSERT_EQ(cloud_.Feed(70000), Status::SUCCESS);  // one batch, its write held
    platform_.enabled = false;
    cache_.ReleaseWrites();
    cache_.defer = false;
    std::vector<std::string> names;
    for (const auto& call : tracker_.calls) {
      if (call.name == "RecordChunkWritten" || call.name == "RecordTransferProgress") {
        names.push_back(call.name);
      }
    }
    if (mode == OpenMode::OPEN_FOR_READ) {
      EXPECT_THAT(names, ElementsAre("RecordChunkWritten"));
      EXPECT_EQ(cloud_.Feed(130000), Status::SUCCESS);
      cloud_.Finish(Status::SUCCESS);
      executor_.RunUntilIdle();
      EXPECT_EQ(result, Status::SUCCESS);
      continue;
    }
    EXPECT_THAT(names, ElementsAre("RecordChunkWritten", "RecordTransferProgress"));
    const auto& paused = tracker_.calls.back();
    EXPECT_EQ(paused.first, 70);  // stable id
    EXPECT_EQ(paused.second, 9);  // the transfer's request id
    EXPECT_EQ(paused.third, static_cast<int64_t>(FetchContentMode::FETCH_FOR_READ));
    EXPECT_EQ(cloud_.Feed(1000), Status::DOWNLOAD_PAUSED);
    cloud_.Finish(Status::DOWNLOAD_PAUSED);
    executor_.RunUntilIdle();
    EXPECT_EQ(result, Status::DOWNLOAD_PAUSED);
    EXPECT_EQ(request.status, Status::DOWNLOAD_PAUSED);
  }
}

TEST_F(FetchContentFlowTest, NothingToDownload) {
  struct Case {
    const char* name;
    std::function<void(ContentContextImpl*)> change;
    Status expected;
  };
  const Case cases[] = {
      {"local content", [](ContentContextImpl* c) { c->has_local_content = true; }, Status::SUCCESS},
      {"modified here", [](ContentContextImpl* c) { c->content_modified = true; }, Status::SUCCESS},
      {"no revision", [](ContentContextImpl* c) { c->revision_id.clear(); }, Status::SUCCESS},
      {"undownloadable", [](ContentContextImpl* c) { c->downloadable = false; },
       Status::UNSUPPORTED},
      {"closed", [](ContentContextImpl* c) { c->closed = true; }, Status::CANCELLED},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto context = Context(1000);
    test.change(context.get());
    Request request;
    auto flow = Flow(context, 0, 1000, &request);
    Status result = Status::UNKNOWN_STATUS;
    Start(flow.get(), &result);
    EXPECT_EQ(result, test.expected);
    EXPECT_EQ(request.status, test.expected);
  }
  EXPECT_EQ(cloud_.downloads, 0);
}

TEST_F(FetchContentFlowTest, InterruptLeavesTheContextsUncompleted) {
  auto context = Context(1000);
  Request request;
  auto flow = Flow(context, 0, 1000, &request);
  Status result = Status::UNKNOWN_STATUS;
  Start(flow.get(), &result);
  ASSERT_TRUE(cloud_.active());
  pool_.Clear();  // the engine shuts down
  executor_.RunUntilIdle();
  EXPECT_EQ(result, Status::INTERRUPTED);
  EXPECT_FALSE(request.called);
  flow.reset();
  // A late chunk or completion finds the flow gone.
  EXPECT_EQ(cloud_.Feed(10), Status::CANCELLED);
}

}  // namespace
}  // namespace vasko
