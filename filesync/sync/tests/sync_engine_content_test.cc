// Engine content scenarios: opens, fetches, reads and their short-read recovery,
// thumbnails, writes, closes, precaching, content sizes, pins and query merges, with
// SyncEngineImpl over a real SQLite store and recorded content tasks.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/sync/client/sync/sync_engine_impl.h"
#include "filesync/sync/testing/sync_engine_fixture.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

using namespace testing_support;  // NOLINT: the fixture's names

// These strings are the keys under which the recording factory scripts, counts and lists tasks, so
// a test reaches a task kind through the same name for its scripted answers and for its records.
constexpr char kOpen[] = "OpenTask";
constexpr char kRead[] = "ReadContentTask";
constexpr char kFetch[] = "FetchContentTask";
constexpr char kClose[] = "CloseTask";
constexpr char kWrite[] = "WriteContentTask";
constexpr char kThumbnail[] = "FetchThumbnailTask";

// `length` bytes of `fill`.
ByteBuffer Bytes(int64_t length, char fill) {
  // The cast turns a negative length into a huge one, which std::string rejects by throwing, so
  // callers must pass 0 or more.
  std::string text(static_cast<size_t>(length), fill);
  return ByteBuffer(text.data(), length);
}

// Copies exactly size() bytes, so zero bytes inside the data survive and the result stays valid
// after the buffer is gone.
std::string Text(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<size_t>(buffer.size()));
}

// Builds a scripted answer that can run long after this call, because the closure holds its
// arguments by value. The bytes are attached whatever the status is, so a failed read can also
// carry data and a test can check that the engine drops it.
std::function<CloudResult()> ReadAnswer(Status status, int64_t length, char fill) {
  return [status, length, fill] {
    CloudResult result(status);
    result.content = Bytes(length, fill);
    return result;
  };
}

// Adds a started engine and a log of read answers to the shared fixture. Tests that loop over
// cases replace the task factory and clear the recorded answers themselves, because the engine,
// clock and caches live on from one round to the next.
class SyncEngineContentTest : public SyncEngineTest {
 protected:
  // The engine must have answered its initialization before the task records are cleared. Clearing
  // them afterwards leaves out the tasks built at startup, so the counts in the tests start from
  // zero.
  void SetUp() override {
    SyncEngineTest::SetUp();
    StartEngine();
    ASSERT_EQ(init_answers_, std::vector<Status>{Status::SUCCESS});
    tasks_.built.clear();
  }

  // Builds a context without running an open. Context(5, 1000) has the cloud id "cloud-5", the
  // cache id 105, the revision "rev" and a cloud size of 1000. Without a revision the id is
  // "local-1", the revision is empty and the size is -1, whatever cloud_size was passed. The cache
  // entry size starts at 0 either way, so tests of modified content set it afterwards.
  std::shared_ptr<ContentContextImpl> Context(int64_t stable_id, int64_t cloud_size,
                                              bool with_revision = true,
                                              OpenMode mode = OpenMode::OPEN_FOR_READ) {
    return std::make_shared<ContentContextImpl>(
        mode, stable_id, with_revision ? "cloud-" + std::to_string(stable_id) : "local-1",
        /*content_cache_id=*/stable_id + 100, with_revision ? "rev" : "",
        with_revision ? cloud_size : -1, /*content_cache_entry_size=*/0, true, false, true, false,
        "txt", false, "t.txt", &engine_metrics_);
  }

  // Reads through the engine and collects every answer.
  void Read(const std::shared_ptr<ContentContextImpl>& context, int64_t offset, int64_t size) {
    // Answers are appended rather than stored in one slot, so a read answered twice shows up as an
    // extra element. The callback writes into the fixture, which lets late answers be noticed as
    // well.
    engine_->Read(context, offset, size, [this](Status status, ByteBuffer data) {
      read_answers_.emplace_back(status, Text(data));
    });
    // Runs what can run now without moving the clock. A read whose task has no scripted answer, or
    // whose recovery waits for a back-off, is therefore still unanswered when this helper returns.
    executor_.RunUntilIdle();
  }
  // Runs every retry back-off out.
  void RunOutBackOffs() {
    // Moves the simulated clock on by eight separate hours. Separate steps give a retry that fails
    // and schedules another one a later step to run in, which a single jump might not.
    for (int i = 0; i < 8; ++i) executor_.AdvanceMillis(3600000);
  }
  // Stores `item` through the engine's local store view, which reports pin changes.
  void PersistThroughEngine(torvy::ds::Item item) {
    // The item is taken by value and moved into the batch, so the caller keeps its own copy and
    // can store it again later, as the pin test does to unpin.
    std::vector<torvy::ds::Item> items{std::move(item)};
    engine_->sync_store()->PersistItems(std::move(items), PersistItemsOptions(),
                                        VASKO_TRACE_SITE("Persist"),
                                        [](Status, std::vector<Status>, std::vector<OwnedItem>) {});
    executor_.RunUntilIdle();
  }
  // The vector must outlive the callback, which keeps a bare pointer to it. A test with a local
  // vector therefore has to let its pending calls finish before the vector goes out of scope.
  // Comparing the whole vector also catches a second answer.
  std::function<void(Status)> Record(std::vector<Status>* into) {
    return [into](Status status) { into->push_back(status); };
  }

  std::vector<std::pair<Status, std::string>> read_answers_;
};

// --- Reads ---------------------------------------------------------------------------------

// Callers whose reads or prefetches are still queued or running when the engine shuts down
// hear CANCELLED once, whether Shutdown comes first or the engine is simply destroyed.
TEST_F(SyncEngineContentTest, QueuedCallersHearCancelledOnceAtShutdown) {
  for (const bool explicit_shutdown : {true, false}) {
    SCOPED_TRACE(explicit_shutdown ? "Shutdown" : "destruction");
    // The old engine goes before its task factory is replaced, so nothing of the previous round
    // can build tasks in the new one or take answers from it.
    engine_.reset();
    tasks_ = RecordingTaskFactory();
    // A fresh factory has lost its scripts along with its records, so the defaults have to be put
    // back before an engine starts on it.
    SettleByDefault();
    StartEngine();
    // The list of initialization answers already holds the one from SetUp and grows with each
    // restart, so the last element is the one that belongs to this engine.
    ASSERT_EQ(init_answers_.back(), Status::SUCCESS);
    read_answers_.clear();
    auto context = Context(5, 1000);
    Read(context, 0, 10);  // runs and waits for its answer
    Read(context, 10, 10);  // waits for the first read
    std::vector<Status> prefetches;
    engine_->PrefetchForRead(context, 0, 100, Record(&prefetches));
    executor_.RunUntilIdle();
    // Nothing may have been answered yet. Without this check the CANCELLED answers below could not
    // be put down to the shutdown.
    ASSERT_TRUE(read_answers_.empty());
    ASSERT_TRUE(prefetches.empty());
    if (explicit_shutdown) {
      engine_->Shutdown();
    } else {
      engine_.reset();
    }
    executor_.RunUntilIdle();
    ASSERT_EQ(read_answers_.size(), 2u);
    EXPECT_EQ(read_answers_[0].first, Status::CANCELLED);
    EXPECT_EQ(read_answers_[1].first, Status::CANCELLED);
    EXPECT_EQ(prefetches, std::vector<Status>{Status::CANCELLED});
    // A late answer of the running read reaches nobody.
    tasks_.Script(kRead).Complete(ReadAnswer(Status::SUCCESS, 10, 'a')());
    // In the round with an explicit Shutdown the engine still exists, and destroying it now must
    // not answer the same callers again. In the other round the pointer is already empty and this
    // does nothing.
    engine_.reset();
    executor_.RunUntilIdle();
    EXPECT_EQ(read_answers_.size(), 2u);
    EXPECT_EQ(prefetches.size(), 1u);
  }
}

TEST_F(SyncEngineContentTest, ReadsThatNeedNoRecoveryAnswerAtOnce) {
  // `returned` is the number of bytes the read task hands back and `expected_bytes` the number
  // that may reach the caller. `assertions` is the number of assertion reports the read should
  // leave in the metrics.
  struct Case {
    const char* name;
    bool revision;
    int64_t cloud_size;
    int64_t offset;
    int64_t size;
    Status read_status;
    int64_t returned;
    Status expected_status;
    int64_t expected_bytes;
    size_t assertions;
  };
  // With a revision, the end of the content is the cloud size. A read at 950 of 1000 can give 50
  // bytes, so 80 are cut to 50, and one at 1200 gives none. At 50 of 120 only 70 bytes are left,
  // so 70 of the 100 asked for is a complete answer. Getting 15 bytes for a request of 10 is cut
  // to 10 in both of the last rows, but is reported just where the content is 1000 long, not where
  // it is 12.
  const std::vector<Case> cases = {
      {"a read of 0 bytes", true, 1000, 0, 0, Status::SUCCESS, 0, Status::SUCCESS, 0, 0},
      {"a whole read", true, 1000, 0, 100, Status::SUCCESS, 100, Status::SUCCESS, 100, 0},
      {"70 of 100 at 50 of 120 is the end", true, 120, 50, 100, Status::SUCCESS, 70,
       Status::SUCCESS, 70, 0},
      {"no revision: the bytes as they are", false, -1, 0, 100, Status::SUCCESS, 40,
       Status::SUCCESS, 40, 0},
      {"a failed read carries no data", true, 1000, 0, 100, Status::GENERIC_ERROR, 40,
       Status::GENERIC_ERROR, 0, 0},
      {"nothing cached at the end", true, 1000, 1000, 100, Status::UNAVAILABLE_RESOURCE, 5,
       Status::SUCCESS, 0, 0},
      {"bytes beyond the end are cut", true, 1000, 950, 100, Status::SUCCESS, 80,
       Status::SUCCESS, 50, 0},
      {"a read past the end", true, 1000, 1200, 100, Status::SUCCESS, 30, Status::SUCCESS, 0,
       0},
      {"more than asked inside the content", true, 1000, 0, 10, Status::SUCCESS, 15,
       Status::SUCCESS, 10, 1},
      {"more than asked up to the end", true, 12, 0, 10, Status::SUCCESS, 15, Status::SUCCESS,
       10, 0},
  };
  for (const Case& c : cases) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    read_answers_.clear();
    engine_metrics_.assertion_sites.clear();
    tasks_.Script(kRead).immediate.push_back(ReadAnswer(c.read_status, c.returned, 'a'));
    auto context = Context(5, c.cloud_size, c.revision);
    // Cleared again after the context is built, because the context is given the same metrics
    // object. What is counted below then belongs to the read alone.
    engine_metrics_.assertion_sites.clear();
    // A recovery fetch takes a new request number, so an unchanged number is a second sign, next
    // to the fetch count, that no recovery was started.
    const uint64_t request_id = engine_->request_id();
    Read(context, c.offset, c.size);
    ASSERT_EQ(read_answers_.size(), 1u) << c.name;
    EXPECT_EQ(read_answers_[0].first, c.expected_status) << c.name;
    EXPECT_EQ(static_cast<int64_t>(read_answers_[0].second.size()), c.expected_bytes) << c.name;
    EXPECT_EQ(tasks_.Count(kFetch), 0) << c.name;
    EXPECT_EQ(engine_->request_id(), request_id) << c.name;
    EXPECT_EQ(engine_metrics_.assertion_sites.size(), c.assertions) << c.name;
    const std::vector<const RecordingTaskFactory::Built*> reads = tasks_.Of(kRead);
    ASSERT_EQ(reads.size(), 1u) << c.name;
    EXPECT_EQ(reads[0]->second_key, kFetch);
    EXPECT_EQ(reads[0]->context, context);
    // The task receives the range exactly as the caller asked for it, even when it starts at 1200
    // in content of 1000 bytes. The cut to the end of the content is made on the answer, not on
    // the request.
    EXPECT_EQ(reads[0]->offset, c.offset);
    EXPECT_EQ(reads[0]->size, c.size);
  }
}

// Getting 40 of 100 bytes at offset 0 of a 1000-byte revision would normally start a recovery.
// Once the content has been changed or exists locally, the cloud size no longer marks its end, so
// the 40 bytes are the whole answer and fetching would bring in the wrong content.
TEST_F(SyncEngineContentTest, AShortReadOfContentWrittenHereIsItsEndAndFetchesNothing) {
  for (const bool modified : {false, true}) {
    SCOPED_TRACE(modified);
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    read_answers_.clear();
    tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 40, 'a'));
    auto context = Context(5, 1000, true);
    // One flag is set per round, which shows that either of them is enough to stop the recovery.
    if (modified) {
      context->content_modified = true;
    } else {
      context->has_local_content = true;
    }
    Read(context, 0, 100);
    ASSERT_EQ(read_answers_.size(), 1u);
    EXPECT_EQ(read_answers_[0].first, Status::SUCCESS);
    EXPECT_EQ(read_answers_[0].second.size(), 40u);
    EXPECT_EQ(tasks_.Count(kFetch), 0);
  }
}

// Follows a recovery from start to end: the first read gives 40 of 100 bytes, a fetch brings the
// missing range, a second read picks it up, and the caller hears once with both parts in order.
// The fill letters 'a' and 'b' make a swapped or lost part visible.
TEST_F(SyncEngineContentTest, AShortReadFetchesAndReadsTheRestAndAnswersOnceWithBoth) {
  // Scripted answers are used in the order they were added, so the first belongs to the original
  // read and the second to the read of the rest.
  tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 40, 'a'));
  tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 60, 'b'));
  // The unblock is the status the fetch reports when waiting readers may go on, which is separate
  // from its final answer, scripted on the next line.
  tasks_.Script(kFetch).unblock.push_back(Status::SUCCESS);
  tasks_.Script(kFetch).AnswerNext(Status::SUCCESS);
  auto context = Context(5, 1000);
  const uint64_t request_id = engine_->request_id();
  Read(context, 0, 100);
  ASSERT_EQ(read_answers_.size(), 1u);
  EXPECT_EQ(read_answers_[0].first, Status::SUCCESS);
  EXPECT_EQ(read_answers_[0].second, std::string(40, 'a') + std::string(60, 'b'));
  const std::vector<const RecordingTaskFactory::Built*> fetches = tasks_.Of(kFetch);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0]->context, context);
  EXPECT_EQ(fetches[0]->fetch.mode, FetchContentMode::FETCH_FOR_READ);
  // The fetch starts where the first read stopped, at 0 + 40 = 40, and asks for the missing 100 -
  // 40 = 60 bytes. Fetching from 0 again would repeat bytes the caller already has.
  EXPECT_EQ(fetches[0]->fetch.offset, 40);
  EXPECT_EQ(fetches[0]->fetch.length, 60);
  EXPECT_EQ(fetches[0]->fetch.extra, 0);
  EXPECT_EQ(fetches[0]->fetch.request_id, request_id + 1);
  const std::vector<const RecordingTaskFactory::Built*> reads = tasks_.Of(kRead);
  ASSERT_EQ(reads.size(), 2u);
  // The second read covers the same missing range as the fetch, so joining the two parts gives the
  // 100 bytes asked for without overlap.
  EXPECT_EQ(reads[1]->offset, 40);
  EXPECT_EQ(reads[1]->size, 60);
}

// A recovery is tried once. If the second read were itself allowed to recover, a range that stays
// short would lead to fetch after fetch and the caller might never be answered.
TEST_F(SyncEngineContentTest, TheRecoveryEndsOnTheSecondReadWhateverItGives) {
  struct Case {
    const char* name;
    Status second_status;
    int64_t second_bytes;
    Status expected_status;
    std::string expected;
  };
  // The first read gives 40 bytes in every row. A second read of 20 gives 60 in all, still short
  // of 100 but final. Finding nothing cached is treated as the end, so the 40 bytes stand as a
  // success. A real error wins over them: the caller gets the error status and no data, not a
  // partial answer that looks complete.
  const std::vector<Case> cases = {
      {"a short second read is joined", Status::SUCCESS, 20, Status::SUCCESS,
       std::string(40, 'a') + std::string(20, 'b')},
      {"nothing cached: the first part alone", Status::UNAVAILABLE_RESOURCE, 0, Status::SUCCESS,
       std::string(40, 'a')},
      {"a failed second read carries no data", Status::DATABASE_ERROR, 0, Status::DATABASE_ERROR,
       ""},
  };
  for (const Case& c : cases) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    read_answers_.clear();
    tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 40, 'a'));
    tasks_.Script(kRead).immediate.push_back(ReadAnswer(c.second_status, c.second_bytes, 'b'));
    tasks_.Script(kFetch).unblock.push_back(Status::SUCCESS);
    tasks_.Script(kFetch).AnswerNext(Status::SUCCESS);
    Read(Context(5, 1000), 0, 100);
    ASSERT_EQ(read_answers_.size(), 1u) << c.name;
    EXPECT_EQ(read_answers_[0].first, c.expected_status) << c.name;
    EXPECT_EQ(read_answers_[0].second, c.expected) << c.name;
    // The count stays at one even in the row where 60 of 100 bytes came back, which on a first
    // read would have started a fetch.
    EXPECT_EQ(tasks_.Count(kFetch), 1) << c.name << ": no second recovery";
    EXPECT_EQ(tasks_.Count(kRead), 2) << c.name;
  }
}

TEST_F(SyncEngineContentTest, ARecoveryWhoseFetchFailsOnEveryAttemptAnswersOnce) {
  tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 40, 'a'));
  // More unblock statuses are scripted than attempts are expected, so every attempt finds one and
  // the script does not decide how many retries there are.
  for (int i = 0; i < 10; ++i) tasks_.Script(kFetch).unblock.push_back(Status::TEMPORARILY_UNAVAILABLE);
  // Used when no single answer is queued, so each attempt fails in the same way however many are
  // made.
  tasks_.Script(kFetch).otherwise = [] { return CloudResult(Status::TEMPORARILY_UNAVAILABLE); };
  Read(Context(5, 1000), 0, 100);
  EXPECT_TRUE(read_answers_.empty()) << "the fetch's retries decide";
  RunOutBackOffs();
  ASSERT_EQ(read_answers_.size(), 1u);
  EXPECT_EQ(read_answers_[0].first, Status::TEMPORARILY_UNAVAILABLE);
  // The 40 bytes of the first read are dropped when the recovery fails, so an error status does
  // not come with part of the data.
  EXPECT_TRUE(read_answers_[0].second.empty());
  EXPECT_EQ(tasks_.Count(kFetch), 4);  // the first attempt and three retries after back-off
  // The missing range never arrived, so there was nothing to gain from a second read.
  EXPECT_EQ(tasks_.Count(kRead), 1);
}

// Unlike TEMPORARILY_UNAVAILABLE, a refusal for lack of permission is final: the caller is
// answered without the clock being moved, so no back-off is waited for. The 40 bytes already read
// are dropped here too.
TEST_F(SyncEngineContentTest, ARangeThatCannotBeFetchedAnswersItsStatusOnce) {
  tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 40, 'a'));
  tasks_.Script(kFetch).unblock.push_back(Status::PERMISSION_DENIED);
  tasks_.Script(kFetch).AnswerNext(Status::PERMISSION_DENIED);
  Read(Context(5, 1000), 0, 100);
  ASSERT_EQ(read_answers_.size(), 1u);
  EXPECT_EQ(read_answers_[0].first, Status::PERMISSION_DENIED);
  EXPECT_TRUE(read_answers_[0].second.empty());
}

TEST_F(SyncEngineContentTest, TheRestIsReadOnceTheRangeIsStoredWhateverTheFetchSaysAfter) {
  struct Case {
    const char* name;
    Status unblock;
    Status fetch;
  };
  // The rest can be read after either signal, the unblock or the fetch's success, and whichever
  // comes first must start that read exactly once.
  const std::vector<Case> cases = {
      // The unblock starts the second read; the fetch then fails: the read's answer stands.
      {"unblocked, then the fetch fails", Status::SUCCESS, Status::GENERIC_ERROR},
      // The fetch stored the range without unblocking: the rest is read all the same.
      {"a success without unblocking", Status::TEMPORARILY_UNAVAILABLE, Status::SUCCESS},
  };
  for (const Case& c : cases) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    read_answers_.clear();
    tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 40, 'a'));
    tasks_.Script(kRead).immediate.push_back(ReadAnswer(Status::SUCCESS, 60, 'b'));
    tasks_.Script(kFetch).unblock.push_back(c.unblock);
    tasks_.Script(kFetch).AnswerNext(c.fetch);
    Read(Context(5, 1000), 0, 100);
    // A single answer also shows that the fetch's later failure in the first row is not passed to
    // the caller as a second one.
    ASSERT_EQ(read_answers_.size(), 1u) << c.name;
    EXPECT_EQ(read_answers_[0].first, Status::SUCCESS) << c.name;
    EXPECT_EQ(read_answers_[0].second, std::string(40, 'a') + std::string(60, 'b')) << c.name;
  }
}

// --- Open, precache and swap -------------------------------------------------------------

TEST_F(SyncEngineContentTest, OpenBuildsAReadOpenAndHandsTheContextOn) {
  auto context = Context(9, 10);
  // The closure shares ownership of the context, so the scripted open hands out this same object
  // and not a copy of it.
  tasks_.Script(kOpen).immediate.push_back([context] {
    CloudResult result(Status::SUCCESS);
    result.content_context = context;
    return result;
  });
  std::vector<std::pair<Status, std::shared_ptr<ContentContextImpl>>> answers;
  engine_->Open(9, [&](Status status, std::shared_ptr<ContentContextImpl> opened) {
    answers.emplace_back(status, std::move(opened));
  });
  executor_.RunUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, Status::SUCCESS);
  // Compares pointers, not contents: callers share the opened context, so the engine has to pass
  // on the very object the task produced.
  EXPECT_EQ(answers[0].second, context);
  const std::vector<const RecordingTaskFactory::Built*> opens = tasks_.Of(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]->open_mode, OpenMode::OPEN_FOR_READ);
  EXPECT_EQ(opens[0]->reserved, 0);
  EXPECT_EQ(opens[0]->stable_id, 9);
  // An empty message serializes to 0 bytes, which shows that a plain open passes no content entry;
  // OpenForSwap is the call that brings one.
  EXPECT_EQ(opens[0]->entry.ByteSizeLong(), 0u);
}

// The fill level is compared as a whole percentage, and precaching is refused from 101 upwards.
// The two ways to refuse, a full cache and a usage that cannot be read, have different statuses.
TEST_F(SyncEngineContentTest, PrecacheRefusesAFullCacheAndProceedsUpToOneHundredPercent) {
  struct Case {
    int64_t capacity;
    Status usage_status;
    int64_t used;
    Status expected;  // UNKNOWN_STATUS: an open was queued
  };
  // With a capacity of 1000, 1009 bytes used give 100.9, cut to 100 and still accepted, while 1010
  // give 101 and are refused. A capacity of 0 allows no percentage at all and counts as full. When
  // the usage cannot be read, its own status is answered.
  const std::vector<Case> cases = {
      {0, Status::SUCCESS, 0, Status::CACHE_FULL_FOR_PRECACHING},
      {1000, Status::TEMPORARILY_UNAVAILABLE, 0, Status::TEMPORARILY_UNAVAILABLE},
      {1000, Status::SUCCESS, 1000, Status::UNKNOWN_STATUS},   // 100
      {1000, Status::SUCCESS, 1009, Status::UNKNOWN_STATUS},   // still 100
      {1000, Status::SUCCESS, 1010, Status::CACHE_FULL_FOR_PRECACHING},  // 101
  };
  for (const Case& c : cases) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    content_cache_.capacity = c.capacity;
    content_cache_.total_size_status = c.usage_status;
    content_cache_.total_size = c.used;
    std::vector<Status> answers;
    const uint64_t request_id = engine_->request_id();
    engine_->Precache(3, Record(&answers));
    executor_.RunUntilIdle();
    if (c.expected == Status::UNKNOWN_STATUS) {
      EXPECT_TRUE(answers.empty()) << c.used;
      const std::vector<const RecordingTaskFactory::Built*> opens = tasks_.Of(kOpen);
      ASSERT_EQ(opens.size(), 1u) << c.used;
      EXPECT_EQ(opens[0]->open_mode, OpenMode::OPEN_FOR_PREFETCH);
      EXPECT_EQ(engine_->request_id(), request_id + 1);
      // The queued open has to end inside its round, because its callback writes to the local
      // `answers`. An error ends the flow here without the need to script a fetch and a close.
      tasks_.Script(kOpen).Complete(Status::GENERIC_ERROR);
      executor_.RunUntilIdle();
    } else {
      EXPECT_EQ(answers, std::vector<Status>{c.expected}) << c.used;
      // A refused precache stops before the queue, so not even an open is built.
      EXPECT_TRUE(tasks_.built.empty()) << c.used;
    }
  }
}

TEST_F(SyncEngineContentTest, PrecacheFetchesTheWholeRevisionAndClosesIt) {
  struct Case {
    const char* name;
    Status fetch;
    Status close;
    Status expected;
  };
  // The close runs even after a failed fetch, since the context was opened and has to be given
  // back. The fetch's error is then the answer; a close error is passed on when the fetch itself
  // succeeded.
  const std::vector<Case> cases = {
      {"both succeed", Status::SUCCESS, Status::SUCCESS, Status::SUCCESS},
      {"the close fails", Status::SUCCESS, Status::DATABASE_ERROR, Status::DATABASE_ERROR},
      {"the fetch fails", Status::PERMISSION_DENIED, Status::SUCCESS, Status::PERMISSION_DENIED},
  };
  // Precache is refused when the capacity is 0 or the usage cannot be read, so both are set before
  // the flow under test can start.
  content_cache_.capacity = 1000;
  content_cache_.total_size_status = Status::SUCCESS;
  for (const Case& c : cases) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    // The log sink keeps lines from earlier rounds, and one left over would satisfy the check for
    // this round's message.
    sink_->Clear();
    auto context = Context(3, 777, true, OpenMode::OPEN_FOR_PREFETCH);
    tasks_.Script(kOpen).immediate.push_back([context] {
      CloudResult result(Status::SUCCESS);
      result.content_context = context;
      return result;
    });
    tasks_.Script(kFetch).AnswerNext(c.fetch);
    tasks_.Script(kClose).AnswerNext(c.close);
    std::vector<Status> answers;
    engine_->Precache(3, Record(&answers));
    executor_.RunUntilIdle();
    EXPECT_EQ(answers, std::vector<Status>{c.expected}) << c.name;
    const std::vector<const RecordingTaskFactory::Built*> fetches = tasks_.Of(kFetch);
    ASSERT_EQ(fetches.size(), 1u) << c.name;
    EXPECT_EQ(fetches[0]->fetch.mode, FetchContentMode::FETCH_FOR_PRECACHE);
    EXPECT_EQ(fetches[0]->fetch.offset, 0);
    // Precaching passes no size of its own. The 777 comes from the cloud size of the opened
    // context, so the whole revision is fetched from offset 0.
    EXPECT_EQ(fetches[0]->fetch.length, 777);
    EXPECT_EQ(fetches[0]->fetch.request_id, engine_->request_id());
    const std::vector<const RecordingTaskFactory::Built*> closes = tasks_.Of(kClose);
    ASSERT_EQ(closes.size(), 1u) << c.name;
    EXPECT_EQ(closes[0]->context, context);
    // A success is logged at debug level, which the default log level leaves out.
    EXPECT_EQ(sink_->Contains("File offlined: " + vasko::Status_Name(c.expected)),
              c.expected != Status::SUCCESS)
        << c.name;
  }
}

// FILE_EXISTS from the open means there is nothing left to fetch, and the caller hears SUCCESS. A
// precache may meet this normally, while for a swap it is unexpected: the answer is the same, but
// an assertion is reported.
TEST_F(SyncEngineContentTest, ContentAlreadyInPlaceCountsAsSuccess) {
  struct Case {
    OpenMode mode;
    size_t assertions;
  };
  content_cache_.capacity = 1000;
  content_cache_.total_size_status = Status::SUCCESS;
  for (const Case& c : {Case{OpenMode::OPEN_FOR_PREFETCH, 0}, Case{OpenMode::OPEN_FOR_SWAP, 1}}) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    sink_->Clear();
    engine_metrics_.assertion_sites.clear();
    tasks_.Script(kOpen).AnswerNext(Status::FILE_EXISTS);
    std::vector<Status> answers;
    if (c.mode == OpenMode::OPEN_FOR_SWAP) {
      LocalContentEntry entry;
      // A recognizable id, looked for in the open task below, to prove that the caller's entry
      // gets that far.
      entry.set_id(44);
      engine_->OpenForSwap(3, entry, Record(&answers));
    } else {
      engine_->Precache(3, Record(&answers));
    }
    executor_.RunUntilIdle();
    EXPECT_EQ(answers, std::vector<Status>{Status::SUCCESS});
    EXPECT_EQ(tasks_.Count(kFetch), 0);
    EXPECT_EQ(engine_metrics_.assertion_sites.size(), c.assertions);
    EXPECT_EQ(sink_->Contains("Assertion failed: (open_mode == OpenMode::OPEN_FOR_PREFETCH)"),
              c.assertions == 1);
    ASSERT_EQ(tasks_.Of(kOpen).size(), 1u);
    EXPECT_EQ(tasks_.Of(kOpen)[0]->open_mode, c.mode);
    if (c.mode == OpenMode::OPEN_FOR_SWAP) {
      EXPECT_EQ(tasks_.Of(kOpen)[0]->entry.id(), 44);
    }
  }
}

TEST_F(SyncEngineContentTest, AFailedOpenIsLoggedAndAnsweredWithoutAFetch) {
  tasks_.Script(kOpen).AnswerNext(Status::UNSUPPORTED);
  std::vector<Status> answers;
  engine_->OpenForSwap(3, LocalContentEntry(), Record(&answers));
  executor_.RunUntilIdle();
  EXPECT_EQ(answers, std::vector<Status>{Status::UNSUPPORTED});
  EXPECT_EQ(tasks_.Count(kFetch), 0);
  // The mode is logged as its number, so this check depends on OPEN_FOR_SWAP having the value 2.
  // Reordering the enum would break it.
  EXPECT_TRUE(sink_->Contains("Opening file in mode 2 failed with status UNSUPPORTED."));
}

TEST_F(SyncEngineContentTest, APrefetchForAReadBacksOffWhileOfflineAndAnswersItsStatus) {
  network_.SetOnline(false);
  // The first attempt fails for lack of a network and the second succeeds. The caller must hear
  // just the final status, so the failure in between stays hidden.
  tasks_.Script(kFetch).AnswerNext(Status::UNAVAILABLE_WHILE_OFFLINE);
  tasks_.Script(kFetch).AnswerNext(Status::SUCCESS);
  auto context = Context(5, 1000);
  std::vector<Status> answers;
  const uint64_t request_id = engine_->request_id();
  engine_->PrefetchForRead(context, 10, 20, Record(&answers));
  executor_.RunUntilIdle();
  EXPECT_EQ(tasks_.Count(kFetch), 1);
  RunOutBackOffs();  // retried after its back-off although the network is still off
  EXPECT_EQ(tasks_.Count(kFetch), 2);
  EXPECT_EQ(answers, std::vector<Status>{Status::SUCCESS});
  const std::vector<const RecordingTaskFactory::Built*> fetches = tasks_.Of(kFetch);
  EXPECT_EQ(fetches[0]->fetch.mode, FetchContentMode::FETCH_FOR_READ);
  EXPECT_EQ(fetches[0]->fetch.offset, 10);
  EXPECT_EQ(fetches[0]->fetch.length, 20);
  EXPECT_EQ(fetches[0]->fetch.request_id, request_id + 1);
}

// --- Close ---------------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, TheLastCloseOfAReadContextCancelsItsFetchFlows) {
  struct Case {
    const char* name;
    OpenMode mode;
    int references;
    int expected_cancels;
  };
  const std::vector<Case> cases = {
      {"last read reference", OpenMode::OPEN_FOR_READ, 1, 1},
      {"another reader remains", OpenMode::OPEN_FOR_READ, 2, 0},
      {"a prefetch context", OpenMode::OPEN_FOR_PREFETCH, 1, 0},
  };
  for (const Case& c : cases) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    auto closing = Context(5, 1000, true, c.mode);
    auto other = Context(6, 1000);
    ContentContextCache* contexts = engine_->content_contexts();
    contexts->Insert(closing);
    // Insert already leaves one reference, so the loop starts at 1: a case with two references
    // makes one extra Acquire.
    for (int i = 1; i < c.references; ++i) contexts->Acquire(5);
    // Two fetches wait: one of the closing context, one of another.
    engine_->PrefetchForRead(closing, 0, 10, [](Status) {});
    // The second fetch belongs to a different context and is the control: its cancel count must
    // stay 0 in all cases, or closing one file would stop the reads of another.
    engine_->PrefetchForRead(other, 0, 10, [](Status) {});
    executor_.RunUntilIdle();
    std::vector<Status> answers;
    // Scripted before Close is called, but used later, because the close task waits for the
    // fetches of its content to end.
    tasks_.Script(kClose).AnswerNext(Status::SUCCESS);
    engine_->Close(closing, Record(&answers));
    executor_.RunUntilIdle();
    const std::vector<const RecordingTaskFactory::Built*> fetches = tasks_.Of(kFetch);
    ASSERT_EQ(fetches.size(), 2u) << c.name;
    EXPECT_EQ(*fetches[0]->cancels, c.expected_cancels) << c.name;
    EXPECT_EQ(*fetches[1]->cancels, 0) << c.name;
    ASSERT_EQ(tasks_.Of(kClose).size(), 1u) << c.name;
    EXPECT_EQ(tasks_.Of(kClose)[0]->context, closing) << c.name;
    // The close runs once the fetches of its content have ended.
    while (tasks_.Script(kFetch).Complete(Status::CANCELLED)) {
    }
    // The fetches have now been completed by hand, which lets the waiting close run and answer.
    executor_.RunUntilIdle();
    EXPECT_EQ(answers, std::vector<Status>{Status::SUCCESS}) << c.name;
    while (contexts->Contains(5)) contexts->Release(5);
  }
}

TEST_F(SyncEngineContentTest, ACloseThatAsksForAPushSchedulesOneDelayedPush) {
  for (bool push : {true, false}) {
    tasks_ = RecordingTaskFactory();
    SettleByDefault();
    tasks_.Script(kClose).immediate.push_back([push] {
      CloudResult result(Status::SUCCESS);
      result.push_requested = push;
      return result;
    });
    std::vector<Status> answers;
    engine_->Close(Context(5, 10), Record(&answers));
    executor_.RunUntilIdle();
    EXPECT_EQ(answers, std::vector<Status>{Status::SUCCESS});
    EXPECT_EQ(tasks_.Count(kPush), push ? 1 : 0) << push;
    // Counted again after a second of simulated time, so that a push scheduled twice would show up
    // as a second task.
    executor_.AdvanceMillis(1000);
    EXPECT_EQ(tasks_.Count(kPush), push ? 1 : 0) << push;
    // A context that never entered the context cache is closed without a false report.
    EXPECT_TRUE(engine_metrics_.assertion_sites.empty());
  }
}

// --- Writes and flushes --------------------------------------------------------------------

TEST_F(SyncEngineContentTest, WritesAndTruncatesInvalidateTheThumbnailAndQueueAWrite) {
  auto context = Context(5, 10);
  // A standing answer for all write tasks, so the number of writes is left to the engine and
  // checked below.
  tasks_.Script(kWrite).otherwise = [] { return CloudResult(Status::SUCCESS); };
  std::vector<Status> answers;
  engine_->Write(context, 7, Bytes(3, 'x'), Record(&answers));
  engine_->Truncate(context, 4, Record(&answers));
  engine_->Flush(context, Record(&answers));  // nothing unflushed: no task
  context->has_unflushed_writes = true;
  engine_->Flush(context, Record(&answers));
  executor_.RunUntilIdle();
  // All four calls are answered, including the flush that had nothing to write and built no task.
  EXPECT_EQ(answers, std::vector<Status>(4, Status::SUCCESS));
  // The write and the truncate each remove the thumbnail of item 5, because it no longer matches
  // the content. The flushes remove nothing, as they only store what earlier writes have already
  // changed.
  EXPECT_EQ(thumbnails_cache_.removed, (std::vector<int64_t>{5, 5}));
  EXPECT_EQ(thumbnails_cache_.remove_calls, 2);
  const std::vector<const RecordingTaskFactory::Built*> writes = tasks_.Of(kWrite);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0]->write_kind, WriteKind::kWrite);
  // The meaning of `value` depends on the kind of write: the offset 7 for a write, the new length
  // 4 for a truncate, and 0 for a flush, which has no argument of its own.
  EXPECT_EQ(writes[0]->value, 7);
  EXPECT_EQ(writes[0]->data, "xxx");
  EXPECT_EQ(writes[0]->context, context);
  EXPECT_EQ(writes[1]->write_kind, WriteKind::kTruncate);
  EXPECT_EQ(writes[1]->value, 4);
  EXPECT_TRUE(writes[1]->data.empty());
  EXPECT_EQ(writes[2]->write_kind, WriteKind::kFlush);
  EXPECT_EQ(writes[2]->value, 0);
}

// The content entries refuse what no task could work on (no context, a negative range)
// with INVALID_ARGUMENT at once, and queue nothing.
TEST_F(SyncEngineContentTest, ContentCallsWithoutAContextOrWithANegativeRangeAreRefused) {
  const std::shared_ptr<ContentContextImpl> none;
  const auto context = Context(5, 10);
  std::vector<Status> answers;
  const auto buffer_answer = [&answers](Status status, ByteBuffer) { answers.push_back(status); };
  engine_->Read(none, 0, 1, buffer_answer);
  engine_->Read(context, -1, 1, buffer_answer);
  engine_->Read(context, 0, -1, buffer_answer);
  engine_->PrefetchForRead(none, 0, 1, Record(&answers));
  engine_->PrefetchForRead(context, -1, 1, Record(&answers));
  engine_->PrefetchForRead(context, 0, -1, Record(&answers));
  engine_->Write(none, 0, Bytes(1, 'x'), Record(&answers));
  engine_->Truncate(none, 0, Record(&answers));
  engine_->Flush(none, Record(&answers));
  engine_->Close(none, Record(&answers));
  executor_.RunUntilIdle();
  // One answer for each of the ten calls above, so none was left without an answer and none was
  // answered twice.
  EXPECT_EQ(answers, std::vector<Status>(10, Status::INVALID_ARGUMENT));
  EXPECT_TRUE(tasks_.built.empty());
  // The refusal has to come before the thumbnail is invalidated: a call without a context has no
  // item whose thumbnail could be removed.
  EXPECT_TRUE(thumbnails_cache_.removed.empty());
}

// --- Thumbnails ----------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, ThumbnailsAreFetchedNowLaterOrRefused) {
  std::vector<std::pair<Status, std::string>> answers;
  auto collect = [&answers](Status status, ByteBuffer data) {
    answers.emplace_back(status, Text(data));
  };
  // The default cache answers UNSUPPORTED.
  engine_->GetThumbnail(8, collect);
  executor_.RunUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, Status::UNSUPPORTED);
  EXPECT_TRUE(tasks_.built.empty());

  thumbnails_cache_.answer = Status::SUCCESS;
  thumbnails_cache_.has_entry = true;
  tasks_.Script(kThumbnail).immediate.push_back(ReadAnswer(Status::SUCCESS, 4, 't'));
  engine_->GetThumbnail(8, collect);
  executor_.RunUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::make_pair(Status::SUCCESS, std::string("tttt")));
  ASSERT_EQ(tasks_.Of(kThumbnail).size(), 1u);
  EXPECT_EQ(tasks_.Of(kThumbnail)[0]->flag, 0);
  EXPECT_EQ(tasks_.Of(kThumbnail)[0]->stable_id, 8);

  // On a miss the caller does not wait. It hears UNAVAILABLE_RESOURCE with no data, and the item
  // goes to the thumbnail queue for a download whose result is meant for a later request.
  thumbnails_cache_.has_entry = false;
  const uint64_t request_id = engine_->request_id();
  engine_->GetThumbnail(9, collect);
  executor_.RunUntilIdle();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].first, Status::UNAVAILABLE_RESOURCE);
  EXPECT_TRUE(answers[2].second.empty());
  // The thumbnail queue downloads it later, skipping the cache.
  ASSERT_EQ(tasks_.Of(kThumbnail).size(), 2u);
  EXPECT_EQ(tasks_.Of(kThumbnail)[1]->flag, 1);
  EXPECT_EQ(tasks_.Of(kThumbnail)[1]->stable_id, 9);
  tasks_.Script(kThumbnail).Complete(Status::SUCCESS);
  executor_.RunUntilIdle();
  EXPECT_EQ(engine_->request_id(), request_id + 1);
  // The finished download must give its slot back. A slot that stayed taken would count against
  // the queue's limit for good.
  EXPECT_EQ(engine_->thumbnail_queue()->in_flight(), 0);
  // The cache is asked on all three calls, including the first one that was refused, which is why
  // key 8 appears twice.
  EXPECT_EQ(thumbnails_cache_.has_entry_keys, (std::vector<int64_t>{8, 8, 9}));
}

// Checks the limits at three points: after construction alone, after Initialize with explicit
// options, and after Initialize with the defaults. The engine is destroyed between them so that no
// value carries over.
TEST_F(SyncEngineContentTest, InitializeSetsTheQueuesLimitsFromTheOptions) {
  engine_.reset();
  MakeEngine();  // built with a limit of 3 and no practical expiry, before Initialize
  EXPECT_EQ(engine_->pinned_content_downloader()->queue()->limit(), 3);
  EXPECT_EQ(engine_->pinned_content_downloader()->queue()->expiry_ms(), 2147483647);
  EXPECT_EQ(engine_->thumbnail_queue()->limit(), 3);
  EXPECT_EQ(engine_->thumbnail_queue()->expiry_ms(), 2147483647);
  engine_.reset();
  options::InitializeOptions options;
  options.set_field_45(4);
  options.set_field_46(7);
  StartEngine(options);
  EXPECT_EQ(engine_->pinned_content_downloader()->queue()->limit(), 4);
  EXPECT_EQ(engine_->thumbnail_queue()->limit(), 7);
  // Initialize gives the thumbnail queue an expiry of 600000 ms, which is ten minutes. The
  // download queue keeps the largest 32-bit value, about 24 days, so pinned downloads do not
  // expire in practice.
  EXPECT_EQ(engine_->thumbnail_queue()->expiry_ms(), 600000);
  EXPECT_EQ(engine_->pinned_content_downloader()->queue()->expiry_ms(), 2147483647);
  engine_.reset();
  StartEngine();
  EXPECT_EQ(engine_->pinned_content_downloader()->queue()->limit(), 10);
  EXPECT_EQ(engine_->thumbnail_queue()->limit(), 30);
}

// --- Content size --------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, GetContentSizeReadsTheOpenContextOrTheItem) {
  torvy::ds::Item item;
  item.set_stable_id(5);
  EXPECT_EQ(engine_->GetContentSize(item), -1);
  item.set_file_size(321);
  EXPECT_EQ(engine_->GetContentSize(item), 321);
  SetDirtyContentSize(55, &item);
  EXPECT_EQ(engine_->GetContentSize(item), 55);

  auto context = Context(5, 1000);
  engine_->content_contexts()->Insert(context);
  EXPECT_EQ(engine_->GetContentSize(item), 1000);
  // Once the content is modified the cloud size of 1000 is out of date, and the size of the local
  // cache entry takes over.
  context->content_modified = true;
  context->content_cache_entry_size = 300;
  EXPECT_EQ(engine_->GetContentSize(item), 300);
  context->write_buffer.Append(Bytes(50, 'w'));
  // Buffered bytes count when they reach past the cached entry: 280 + 50 = 330 is larger than 300,
  // so 330 is the size.
  context->write_buffer_start_offset = 280;
  EXPECT_EQ(engine_->GetContentSize(item), 330);
  // This buffer ends at 100 + 50 = 150, inside the 300 cached bytes. It overwrites existing
  // content and does not make the file longer.
  context->write_buffer_start_offset = 100;
  EXPECT_EQ(engine_->GetContentSize(item), 300);
  EXPECT_TRUE(engine_metrics_.assertion_sites.empty());

  // A buffer with data needs a start of 0 or more. A negative one is reported as an assertion and
  // the cached size of 300 is answered, so a broken context still gives a usable size.
  context->write_buffer_start_offset = -1;
  EXPECT_EQ(engine_->GetContentSize(item), 300);
  EXPECT_TRUE(sink_->Contains("Assertion failed: (content_context->write_buffer_start_offset >= 0)"));
  // Gives back the reference that Insert left, so that the next context, which has the same stable
  // id, can take its place.
  engine_->content_contexts()->Release(5);

  auto no_revision = Context(5, -1, /*with_revision=*/false);
  engine_->content_contexts()->Insert(no_revision);
  engine_metrics_.assertion_sites.clear();
  // With neither a revision nor local content the context has no size to offer. The answer is -1
  // with a report, and the item's own sizes of 55 and 321 are not used instead.
  EXPECT_EQ(engine_->GetContentSize(item), -1);
  EXPECT_EQ(engine_metrics_.assertion_sites, std::vector<std::string>{"GetContentSize"});
  no_revision->has_local_content = true;
  // Local content makes the size known even without a revision: it is the cache entry size, which
  // Context sets to 0. An empty file is thus told apart from an unknown size.
  EXPECT_EQ(engine_->GetContentSize(item), 0);
  engine_->content_contexts()->Release(5);
}

// --- State and query merges ------------------------------------------------------------------

TEST_F(SyncEngineContentTest, GetStateAnswersTheTrackersState) {
  tracker_.activity_state.set_downloads_in_progress(3);
  std::vector<SyncEngineActivityState> states;
  engine_->GetState([&](Status status, SyncEngineActivityState state) {
    EXPECT_EQ(status, Status::SUCCESS);
    states.push_back(state);
  });
  // The executor has not been run, so this also shows that GetState calls back before it returns.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].downloads_in_progress(), 3);
}

// Three merges are compared: one with its query, one with no query, and one through MergeItems,
// which marks the roots as refreshed and answers with a response message instead of a plain
// status.
TEST_F(SyncEngineContentTest, QueryResultsAreMergedWithTheirQueryOrAsRoots) {
  tasks_.Script(kMerge).otherwise = [] { return CloudResult(Status::SUCCESS); };
  auto query = std::make_unique<torvy::ds::ItemQueryRequest>();
  query->set_max_results(25);
  std::vector<torvy::ds::Item> items(1);
  items[0].set_id("cloud-1");
  std::vector<Status> statuses;
  engine_->MergeQueryResults(std::move(query), QueryCompanion{true, 12}, items,
                             [&](Status status, std::vector<torvy::ds::Item>) {
                               statuses.push_back(status);
                             });
  // A null query is allowed. The items are merged all the same, but the task gets no queued query
  // to go with them.
  engine_->MergeQueryResults(nullptr, QueryCompanion{}, items,
                             [&](Status status, std::vector<torvy::ds::Item>) {
                               statuses.push_back(status);
                             });
  std::vector<torvy::ds::ItemQueryResponse> responses;
  engine_->MergeItems(items, [&](torvy::ds::ItemQueryResponse response) {
    responses.push_back(std::move(response));
  });
  executor_.RunUntilIdle();
  EXPECT_EQ(statuses, std::vector<Status>(2, Status::SUCCESS));
  const std::vector<const RecordingTaskFactory::Built*> merges = tasks_.Of(kMerge);
  ASSERT_EQ(merges.size(), 3u);
  ASSERT_EQ(merges[0]->queued_queries.size(), 1u);
  EXPECT_EQ(merges[0]->queued_queries[0].request.max_results(), 25);
  // Both values come from the companion passed next to the query, {true, 12}, while the 25 above
  // is part of the request itself. The limit is therefore not derived from max_results.
  EXPECT_TRUE(merges[0]->queued_queries[0].complete);
  EXPECT_EQ(merges[0]->queued_queries[0].limit, 12);
  EXPECT_FALSE(merges[0]->roots_refreshed);
  EXPECT_TRUE(merges[1]->queued_queries.empty());
  EXPECT_TRUE(merges[2]->roots_refreshed);
  EXPECT_EQ(merges[2]->merged_changes, 1u);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status(), Status::SUCCESS);
}

// --- Pins ----------------------------------------------------------------------------------

TEST_F(SyncEngineContentTest, PinningAnItemBooksItsDownloadAndUnpinningCancelsIt) {
  torvy::ds::Item item = WithLocalTitle(MakeItem(80, "song", {root_stable_id_}));
  LocalContentEntry entry;
  // The id 31 differs from the item's stable id 80, so the checks below can tell which of the two
  // the content cache is given.
  entry.set_id(31);
  StoreContentEntry(entry, &item);
  PersistThroughEngine(item);
  listener_.responses.clear();
  // The pin is set on a copy, which leaves `item` unpinned so that storing it again later removes
  // the pin.
  torvy::ds::Item pinned = item;
  SetBoolLocalProperty("pinned", true, &pinned);
  PersistThroughEngine(pinned);

  ASSERT_EQ(listener_.responses.size(), 1u);
  ASSERT_EQ(listener_.responses[0].changes_size(), 1);
  EXPECT_EQ(listener_.responses[0].status(), Status::SUCCESS);
  EXPECT_TRUE(IsPinned(listener_.responses[0].changes(0).item()));
  // The change also carries the "pinned" property itself, as a local property change.
  ASSERT_EQ(listener_.responses[0].changes(0).local_property_size(), 1);
  EXPECT_EQ(listener_.responses[0].changes(0).local_property(0).key(), "pinned");
  EXPECT_TRUE(listener_.responses[0].changes(0).local_property(0).bool_value());
  EXPECT_EQ(content_cache_.pinned, std::set<int64_t>{31});
  // The transfer is booked when the pin is stored, while the open is still waiting for its answer,
  // so the download counts as in progress from the start.
  ASSERT_EQ(tracker_.transfers.size(), 1u);
  EXPECT_TRUE(tracker_.transfers[0].start);
  EXPECT_EQ(tracker_.transfers[0].stable_id, 80);
  const std::vector<const RecordingTaskFactory::Built*> opens = tasks_.Of(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]->open_mode, OpenMode::OPEN_FOR_PREFETCH);
  EXPECT_EQ(opens[0]->stable_id, 80);

  // The open succeeds and its whole-file fetch runs.
  auto context = Context(80, 5000, true, OpenMode::OPEN_FOR_PREFETCH);
  // Set by hand, because the open is answered from the script here and no real open has put the
  // context into this state.
  context->pending_download_state = ContentContextImpl::RUNNING;
  CloudResult opened(Status::SUCCESS);
  opened.content_context = context;
  ASSERT_TRUE(tasks_.Script(kOpen).Complete(std::move(opened)));
  executor_.RunUntilIdle();
  std::vector<const RecordingTaskFactory::Built*> fetches = tasks_.Of(kFetch);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0]->fetch.mode, FetchContentMode::FETCH_WHOLE_FILE);
  // The fetch carries the number of the booked transfer, which ties its progress and its end to
  // that booking. A separate request number would break the link.
  EXPECT_EQ(fetches[0]->fetch.request_id, static_cast<uint64_t>(tracker_.transfers[0].number));
  EXPECT_EQ(fetches[0]->fetch.length, 5000);

  PersistThroughEngine(item);  // unpinned
  EXPECT_TRUE(content_cache_.pinned.empty());
  EXPECT_EQ(content_cache_.unpinned, std::vector<int64_t>{31});
  fetches = tasks_.Of(kFetch);
  // The unpin asks the running fetch to stop, but the fetch is still open at this point. The
  // transfer ends when the fetch itself reports CANCELLED, which the script does below.
  EXPECT_EQ(*fetches[0]->cancels, 1);

  // The cancelled download ends the booked transfer.
  tasks_.Script(kClose).otherwise = [] { return CloudResult(Status::SUCCESS); };
  ASSERT_TRUE(tasks_.Script(kFetch).Complete(Status::CANCELLED));
  executor_.RunUntilIdle();
  ASSERT_EQ(tracker_.transfers.size(), 2u);
  EXPECT_FALSE(tracker_.transfers[1].start);
  EXPECT_EQ(tracker_.transfers[1].status, Status::CANCELLED);
}

// A folder has no content of its own, so its pin is stored and reported to the listener like any
// other, but no transfer is booked and no open is queued.
TEST_F(SyncEngineContentTest, AFolderPinReachesTheListenerButDownloadsNothing) {
  torvy::ds::Item folder = MakeItem(81, "dir", {root_stable_id_}, /*folder=*/true);
  PersistThroughEngine(folder);
  listener_.responses.clear();
  SetBoolLocalProperty("pinned", true, &folder);
  PersistThroughEngine(folder);
  EXPECT_EQ(listener_.responses.size(), 1u);
  EXPECT_TRUE(tracker_.transfers.empty());
  EXPECT_EQ(tasks_.Count(kOpen), 0);
}

}  // namespace
}  // namespace vasko
