/*
 * Runs FetchThumbnailTask end to end against scripted services and checks both its answer and what
 * it leaves in the cache. Unless told to skip the cache, a run tries the cached entry first, then
 * loads the item, downloads its bytes and writes them back. The fixture's loader, download and
 * caches answer inside the call, so RunTask can keep the task on its stack and return a finished
 * Outcome. ThumbnailCache has switches that make single calls fail, while the fault test points
 * the same fixture at a file-backed cache. Tests that loop over cases reset shared state between
 * rounds, since one fixture object serves the whole loop.
 */
#include "filesync/sync/client/sync/fetch_thumbnail_task.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesync/base/client/base/testing/capturing_log_sink.h"
#include "filesync/base/client/common/local_property.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/sync/testing/file_content_cache.h"
#include "filesync/sync/testing/recording_content_cache.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vasko {
namespace {

constexpr char kKey[] = "FetchThumbnailTask";
// Serves both as the cache key and as the id given to `load_item`; the download gets the item's
// own id, "cloud-7", instead.
constexpr int64_t kStableId = 7;

// A thumbnails cache of byte strings in memory. Each operation answers at once and can be
// made to fail; every call is recorded by name.
class ThumbnailCache : public testing_support::RecordingContentCache {
 public:
  void OpenEntryForRead(int64_t key, bool, HandleCallback callback) override {
    log.push_back("OpenEntryForRead");
    // Looks the key up with count(), because operator[] would create the entry that the read is
    // meant to miss. A forced failure and a missing entry answer the same status.
    if (fail_open_read || entries.count(key) == 0) {
      return callback(Status::UNAVAILABLE_RESOURCE, nullptr);
    }
    callback(Status::SUCCESS, NewHandle(key));
  }
  void OpenEntryForWrite(int64_t key, HandleCallback callback) override {
    log.push_back("OpenEntryForWrite");
    // Leaves before the entry is created, so a refused open adds nothing to `entries`.
    if (fail_open_write) return callback(Status::FILE_IO_ERROR, nullptr);
    entries[key];  // created when absent, never truncated on open
    Handle handle = NewHandle(key);
    write_handles.insert(handle);
    callback(Status::SUCCESS, handle);
  }
  Status GetReadableSize(Handle handle, int64_t* size) override {
    log.push_back("GetReadableSize");
    // The size is worked out even when an override is set, as value_or evaluates its argument
    // first; at() therefore throws for a handle that was closed or never opened.
    if (fail_size) return Status::FILE_IO_ERROR;
    *size = size_override.value_or(static_cast<int64_t>(entries[handles.at(handle)].size()));
    return Status::SUCCESS;
  }
  void Read(int64_t offset, int64_t size, bool, Handle handle, BufferCallback callback) override {
    log.push_back("Read");
    if (fail_read) return callback(Status::FILE_IO_ERROR, ByteBuffer());
    // substr cuts the range at the end of the entry, so a read that asks for too much answers the
    // bytes that remain.
    const std::string bytes = entries[handles.at(handle)].substr(offset, size);
    callback(Status::SUCCESS, ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
  }
  void Write(ChunkedBuffer data, int64_t offset, Handle handle,
             StatusCallback callback) override {
    log.push_back("Write");
    if (fail_write) return callback(Status::FILE_IO_ERROR);
    // Bytes beyond the written range stay as they were. Writing the 7 bytes of "PNGDATA" over a
    // 29-byte entry leaves 22 old bytes behind until Truncate(7) removes them.
    std::string& entry = entries[handles.at(handle)];
    for (const ByteBuffer& chunk : data) {
      const std::string bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      // Grows the entry before replacing, so that replace() has its full range. With chunks "PNG"
      // and "DATA" from offset 0 on an empty entry, the size goes from 3 to 7 and the offset from
      // 0 to 3 to 7.
      if (entry.size() < offset + bytes.size()) entry.resize(offset + bytes.size());
      entry.replace(offset, bytes.size(), bytes);
      offset += static_cast<int64_t>(bytes.size());
    }
    callback(Status::SUCCESS);
  }
  void Truncate(int64_t size, Handle handle, StatusCallback callback) override {
    log.push_back("Truncate");
    entries[handles.at(handle)].resize(size);
    callback(Status::SUCCESS);
  }
  // A read handle's close fails (the bytes read are whole: the task ignores it); a write
  // handle's answers `write_close_status`.
  void CloseEntry(Handle handle, StatusCallback callback) override {
    log.push_back("CloseEntry");
    // The handle is forgotten whatever status follows, so an empty `handles` after a run means
    // that the task closed what it opened, even where the close failed.
    handles.erase(handle);
    // erase() returns 1 for a handle that was opened for writing and 0 for a read handle, which
    // picks the status and drops the record in one step.
    callback(write_handles.erase(handle) != 0 ? write_close_status : Status::FILE_IO_ERROR);
  }

  std::map<int64_t, std::string> entries;
  std::map<Handle, int64_t> handles;  // open handles
  std::set<Handle> write_handles;     // those opened for writing
  Status write_close_status = Status::SUCCESS;
  std::vector<std::string> log;
  // When set, this is reported instead of the real size, so an oversized entry can be posed
  // without storing one.
  std::optional<int64_t> size_override;
  bool fail_open_read = false;
  bool fail_open_write = false;
  bool fail_size = false;
  bool fail_read = false;
  bool fail_write = false;

 private:
  Handle NewHandle(int64_t key) {
    // Handles are counter values cast to pointers and are not dereferenced here. Counting starts
    // at 1 because a null handle goes with a failed open.
    Handle handle = reinterpret_cast<Handle>(next_handle_++);
    handles[handle] = key;
    return handle;
  }
  uintptr_t next_handle_ = 1;
};

struct Outcome {
  // Starts as a failure, so a run that never completes cannot pass for a success.
  Status status = Status::INTERRUPTED;
  std::string bytes;
  // Counted rather than flagged, so that a second completion shows up as 2.
  int completions = 0;
};

class FetchThumbnailTaskTest : public ::testing::Test {
 protected:
  FetchThumbnailTaskTest() {
    // This item passes the checks that the task makes before a download; tests then change the
    // part they are about.
    item_.set_id("cloud-7");
    item_.set_mime_type("image/png");
    item_.set_has_thumbnail(true);
  }

  // Runs a task over the fixture's item, cache and scripted download.
  Outcome RunTask(bool skip_cache) {
    FetchThumbnailTask::Services services;
    services.load_item = [this](int64_t id, SyncLocalStore::ItemCallback callback) {
      // Recorded before the status is looked at, so a failed load counts as an attempt too.
      loaded_ids_.push_back(id);
      if (load_status_ != Status::SUCCESS) return callback(load_status_, nullptr);
      // Each load gives away a fresh copy, so the task owns what it receives and `item_` stays as
      // the test set it.
      callback(Status::SUCCESS, std::make_unique<torvy::ds::Item>(item_));
    };
    services.download = [this](const std::string& id, FetchThumbnailTask::ChunkCallback on_chunk,
                               FetchThumbnailTask::StatusCallback done) {
      downloaded_ids_.push_back(id);
      // Chunks go out before the final status, so a run with a failing `download_status_` has
      // already delivered its bytes and the task must discard them. The first refused chunk ends
      // the download with INTERRUPTED.
      for (const std::string& chunk : chunks_) {
        if (on_chunk(ByteBuffer(chunk.data(), static_cast<int64_t>(chunk.size()))) !=
            Status::SUCCESS) {
          return done(Status::INTERRUPTED);
        }
      }
      done(download_status_);
    };
    // Read through the pointer at each run, which lets a derived fixture replace the cache without
    // touching RunTask.
    services.thumbnails_cache = thumbnails_;
    FetchThumbnailTask task(TaskKey(kKey), kStableId, skip_cache, std::move(services));
    Outcome outcome;
    task.Run([&outcome](CloudResult result) {
      // The bytes are copied out because `result` belongs to the callback and ends with it.
      outcome.status = result.status;
      outcome.bytes.assign(reinterpret_cast<const char*>(result.content.data()),
                           static_cast<size_t>(result.content.size()));
      ++outcome.completions;
    });
    return outcome;
  }

  torvy::ds::Item item_;
  ThumbnailCache cache_;
  ContentCache* thumbnails_ = &cache_;
  Status load_status_ = Status::SUCCESS;
  Status download_status_ = Status::SUCCESS;
  // Two chunks, so an answer of "PNGDATA" also shows that the task joins them in order.
  std::vector<std::string> chunks_ = {"PNG", "DATA"};
  std::vector<int64_t> loaded_ids_;
  std::vector<std::string> downloaded_ids_;
  std::shared_ptr<CapturingLogSink> sink_ = CapturingLogSink::Install();
};

TEST_F(FetchThumbnailTaskTest, ACachedThumbnailIsAnsweredWithoutLoadingTheItem) {
  cache_.entries[kStableId] = "cached";
  Outcome outcome = RunTask(/*skip_cache=*/false);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(outcome.bytes, "cached");
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_TRUE(loaded_ids_.empty());
  EXPECT_TRUE(downloaded_ids_.empty());
  // The exact sequence matters: the size is asked before the read, and the handle is closed at the
  // end.
  EXPECT_EQ(cache_.log, (std::vector<std::string>{"OpenEntryForRead", "GetReadableSize", "Read",
                                                  "CloseEntry"}));
  EXPECT_TRUE(cache_.handles.empty());
}

TEST_F(FetchThumbnailTaskTest, SkippingTheCacheDownloadsAndOverwritesTheEntry) {
  // Longer than the new thumbnail on purpose: without a truncate, the entry would end in part of
  // this text.
  cache_.entries[kStableId] = "an older and longer thumbnail";
  Outcome outcome = RunTask(/*skip_cache=*/true);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(outcome.bytes, "PNGDATA");
  EXPECT_EQ(loaded_ids_, std::vector<int64_t>{kStableId});
  EXPECT_EQ(downloaded_ids_, std::vector<std::string>{"cloud-7"});
  EXPECT_EQ(cache_.entries[kStableId], "PNGDATA");  // no stale tail of the older entry
  // Had the task tried to read the cache, the log would start with OpenEntryForRead.
  EXPECT_EQ(cache_.log.front(), "OpenEntryForWrite");
  EXPECT_TRUE(cache_.handles.empty());
  EXPECT_TRUE(cache_.removed.empty());
}

// Every way the cached entry can fail falls back to the download, which then rewrites it.
TEST_F(FetchThumbnailTaskTest, AnUnreadableEntryIsDownloadedAgainAndOverwritten) {
  struct Case {
    const char* name;
    bool no_entry, fail_open, fail_size, fail_read, oversized;
  };
  const Case cases[] = {
      {"no entry", true, false, false, false, false},
      {"open fails", false, true, false, false, false},
      {"size fails", false, false, true, false, false},
      {"read fails", false, false, false, true, false},
      {"entry larger than any thumbnail", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    // Assigned in place, so `thumbnails_` still points at the right object while the entries,
    // switches, log and open handles start afresh.
    cache_ = ThumbnailCache();
    loaded_ids_.clear();
    downloaded_ids_.clear();
    if (!c.no_entry) cache_.entries[kStableId] = "corrupt-and-long";
    cache_.fail_open_read = c.fail_open;
    cache_.fail_size = c.fail_size;
    cache_.fail_read = c.fail_read;
    // The stored entry is really 16 bytes long and would read without error, so the task has to
    // reject it on the reported size alone.
    if (c.oversized) cache_.size_override = kMaxThumbnailBytes + 1;
    Outcome outcome = RunTask(/*skip_cache=*/false);
    EXPECT_EQ(outcome.status, Status::SUCCESS) << c.name;
    EXPECT_EQ(outcome.bytes, "PNGDATA") << c.name;
    EXPECT_EQ(downloaded_ids_.size(), 1u) << c.name;
    EXPECT_EQ(cache_.entries[kStableId], "PNGDATA") << c.name;
    // Where the size or the read was at fault, a read handle was already open; it must be closed
    // before the task moves on to the download.
    EXPECT_TRUE(cache_.handles.empty()) << c.name;
  }
}

// What the item says decides whether a download is tried at all.
TEST_F(FetchThumbnailTaskTest, TheItemDecidesWhetherAThumbnailIsDownloaded) {
  struct Case {
    const char* name;
    Status load_status;
    std::string id;
    std::string mime_type;
    int has_thumbnail;  // -1 absent
    bool locally_changed;
    Status expected;
  };
  // Each row changes one thing from an item that would be downloaded. The ids "local-12" and
  // "x-local-1" differ in where "local-" stands: it blocks the download at the start of the id and
  // not further in.
  const Case cases[] = {
      {"load fails", Status::DELETED_RESOURCE, "cloud-7", "image/png", 1, false, Status::DELETED_RESOURCE},
      {"local-only item", Status::SUCCESS, "local-12", "image/png", 1, false,
       Status::UNAVAILABLE_RESOURCE},
      {"content changed locally", Status::SUCCESS, "cloud-7", "image/png", 1, true,
       Status::UNAVAILABLE_RESOURCE},
      {"field absent", Status::SUCCESS, "cloud-7", "image/png", -1, false,
       Status::FETCH_THUMBNAIL_TASK_ERROR},
      {"no thumbnail", Status::SUCCESS, "cloud-7", "image/png", 0, false, Status::UNSUPPORTED},
      {"plain text with a thumbnail", Status::SUCCESS, "cloud-7", "text/plain", 1, false,
       Status::UNSUPPORTED},
      {"an id merely containing local-", Status::SUCCESS, "x-local-1", "image/png", 1, false,
       Status::SUCCESS},
  };
  for (const Case& c : cases) {
    cache_ = ThumbnailCache();
    downloaded_ids_.clear();
    // Without this, the message logged for the "field absent" row would still be there for the
    // rows after it.
    sink_->Clear();
    load_status_ = c.load_status;
    item_ = torvy::ds::Item();
    item_.set_id(c.id);
    item_.set_mime_type(c.mime_type);
    // An unset field and a field set to false are different cases: -1 leaves it unset and expects
    // FETCH_THUMBNAIL_TASK_ERROR, while 0 sets false and expects UNSUPPORTED.
    if (c.has_thumbnail >= 0) item_.set_has_thumbnail(c.has_thumbnail == 1);
    // The presence of this local property marks the content as changed on this device, which makes
    // the task answer UNAVAILABLE_RESOURCE.
    if (c.locally_changed) SetInt64LocalProperty("local-content-size", 3, &item_);
    Outcome outcome = RunTask(/*skip_cache=*/true);
    EXPECT_EQ(outcome.status, c.expected) << c.name;
    EXPECT_EQ(outcome.completions, 1) << c.name;
    EXPECT_EQ(downloaded_ids_.size(), c.expected == Status::SUCCESS ? 1u : 0u) << c.name;
    EXPECT_EQ(sink_->Contains("Thumbnail requested but HAS_THUMBNAIL field isn't present in "
                              "options.default_fields"),
              c.has_thumbnail < 0)
        << c.name;
    if (c.expected != Status::SUCCESS) {
      EXPECT_TRUE(outcome.bytes.empty()) << c.name;
    }
  }
}

TEST_F(FetchThumbnailTaskTest, AFailedDownloadAnswersItsStatusAndCachesNothing) {
  download_status_ = Status::TEMPORARILY_UNAVAILABLE;
  Outcome outcome = RunTask(/*skip_cache=*/true);
  EXPECT_EQ(outcome.status, Status::TEMPORARILY_UNAVAILABLE);
  // Both chunks had arrived by the time the download failed, and they must not leak into the
  // answer.
  EXPECT_TRUE(outcome.bytes.empty());
  EXPECT_EQ(cache_.entries.count(kStableId), 0u);
  // The cache is not even opened, which shows that writing starts after the download has ended
  // well.
  EXPECT_TRUE(cache_.log.empty());
}

// The downloaded bytes are whole: a cache that cannot be opened for writing only keeps
// them from being cached.
TEST_F(FetchThumbnailTaskTest, AFailedCacheOpenForWritingStillAnswersTheBytes) {
  cache_.fail_open_write = true;
  Outcome outcome = RunTask(/*skip_cache=*/true);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(outcome.bytes, "PNGDATA");
  // count() is used since operator[] would insert the very entry whose absence is checked.
  EXPECT_EQ(cache_.entries.count(kStableId), 0u);
}

// A failed write or close of the cache entry still answers the downloaded bytes, and drops
// the entry once it is closed.
TEST_F(FetchThumbnailTaskTest, AFailedCacheWriteStillAnswersTheBytes) {
  for (const bool fail_close : {false, true}) {
    SCOPED_TRACE(fail_close ? "close fails" : "write fails");
    cache_ = ThumbnailCache();
    // Exactly one of the two calls fails per round. When the write fails the close succeeds, so
    // the logged status has to be the one kept from the write.
    cache_.fail_write = !fail_close;
    if (fail_close) cache_.write_close_status = Status::DISK_FULL;
    Outcome outcome = RunTask(/*skip_cache=*/true);
    EXPECT_EQ(outcome.status, Status::SUCCESS);
    EXPECT_EQ(outcome.bytes, "PNGDATA");
    EXPECT_TRUE(sink_->Contains(fail_close ? "Failed to cache thumbnail: DISK_FULL"
                                           : "Failed to cache thumbnail: FILE_IO_ERROR"));
    // `log` has no record of removals, as ThumbnailCache does not log them, so the close is its
    // last line even though the entry is dropped afterwards.
    EXPECT_EQ(cache_.log.back(), "CloseEntry");
    EXPECT_TRUE(cache_.handles.empty());
    EXPECT_EQ(cache_.removed, std::vector<int64_t>{kStableId});
  }
}

// Over a cache that publishes its entries on close, with an older, longer thumbnail
// cached: each call of the cache write failed in turn, and the disk filling up after each
// byte of the write, with and without a reader holding the old thumbnail open. The
// downloaded thumbnail is whole, so it is answered whatever the cache made of it, and the
// cache never keeps a cut or mixed thumbnail: it holds the old one whole, the new one
// whole, or none.
class FetchThumbnailFaultTest : public FetchThumbnailTaskTest {
 protected:
  void SetUp() override {
    // A starting value other than SUCCESS makes the assertion fail if Initialize does not answer
    // within the call.
    Status status = Status::UNKNOWN_STATUS;
    files_.Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                      [&](Status s, int64_t) { status = s; });
    ASSERT_EQ(status, Status::SUCCESS);
    thumbnails_ = &files_;
  }
  // Caches `bytes` as the thumbnail, as an earlier download did.
  void Seed(const std::string& bytes) {
    // The bytes become the entry at the close, not at the write. Nothing is truncated, so `bytes`
    // must be at least as long as whatever is cached already.
    ContentCache::Handle handle = nullptr;
    files_.OpenEntryForWrite(kStableId, [&](Status s, ContentCache::Handle h) {
      ASSERT_EQ(s, Status::SUCCESS);
      handle = h;
    });
    files_.Write(ChunkedBuffer(ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))), 0,
                 handle, [](Status s) { ASSERT_EQ(s, Status::SUCCESS); });
    files_.CloseEntry(handle, [](Status s) { ASSERT_EQ(s, Status::SUCCESS); });
  }
  // The cached thumbnail, read as the next fetch would; nullopt when there is none.
  std::optional<std::string> Cached() {
    std::optional<std::string> cached;
    files_.OpenEntryForRead(kStableId, false, [&](Status s, ContentCache::Handle handle) {
      if (s != Status::SUCCESS) return;
      int64_t size = 0;
      ASSERT_EQ(files_.GetReadableSize(handle, &size), Status::SUCCESS);
      // Partial reads are allowed so that holes come back as bytes and a damaged entry is compared
      // as it is. An empty entry gives an empty string, not nullopt, and so fails CheckCached.
      files_.Read(0, size, true, handle, [&](Status r, ByteBuffer buffer) {
        ASSERT_EQ(r, Status::SUCCESS);
        cached.emplace(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<size_t>(buffer.size()));
      });
      files_.CloseEntry(handle, [](Status) {});
    });
    return cached;
  }
  void CheckCached(const std::string& old_bytes) {
    const std::optional<std::string> cached = Cached();
    if (cached) {
      EXPECT_THAT(*cached, ::testing::AnyOf(old_bytes, "PNGDATA"));
    }
  }

  // Must be declared before `files_`, whose initializer uses it; the cache is then also destroyed
  // before its directory.
  TempDir dir_;
  testing_support::FileContentCache files_{dir_.File("thumbnails")};
};

TEST_F(FetchThumbnailFaultTest, NoFailureOfTheCacheWriteLeavesACutThumbnail) {
  // At 20 bytes it is longer than "PNGDATA", so a missed truncate would show, and each Seed covers
  // whatever the round before left in the entry.
  const std::string old_bytes = "OLD-THUMBNAIL-LONGER";
  Seed(old_bytes);
  // A run without failures counts the calls the task makes, and that count bounds the loop below.
  // Zeroing after Seed keeps the seeding calls out of it.
  files_.calls_seen = 0;
  ASSERT_EQ(RunTask(/*skip_cache=*/true).status, Status::SUCCESS);
  const int calls = files_.calls_seen;
  ASSERT_GE(calls, 4);  // open, write, truncate, close
  for (const bool reader_open : {false, true}) {
    SCOPED_TRACE(reader_open ? "a reader holds the old thumbnail" : "no reader");
    // The reader's handle, opened on the old thumbnail before the fetch and closed after.
    ContentCache::Handle reader = nullptr;
    auto open_reader = [&] {
      if (!reader_open) return;
      files_.OpenEntryForRead(kStableId, false, [&](Status s, ContentCache::Handle handle) {
        ASSERT_EQ(s, Status::SUCCESS);
        reader = handle;
      });
    };
    auto close_reader = [&] {
      if (reader != nullptr) files_.CloseEntry(reader, [](Status) {});
      reader = nullptr;
    };
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(::testing::Message() << "call " << k);
      // Seeded again each round, because the run before may have replaced or dropped the entry.
      Seed(old_bytes);
      open_reader();
      // Zeroed after seeding and opening the reader, so call k is the task's own k-th call.
      files_.calls_seen = 0;
      files_.fail_call = k;
      const Outcome outcome = RunTask(/*skip_cache=*/true);
      // Switched off before the reader is closed and the entry is checked, so that those calls
      // cannot be the ones to fail.
      files_.fail_call = 0;
      close_reader();
      EXPECT_EQ(outcome.completions, 1);
      EXPECT_EQ(outcome.status, Status::SUCCESS);
      EXPECT_EQ(outcome.bytes, "PNGDATA");
      CheckCached(old_bytes);
    }
    // The thumbnail has 7 bytes, so budgets 0 to 6 all run out during the write. With 3, the
    // working copy would read "PNG-THUMBNAIL-LONGER", a mix that must not be published.
    for (int64_t budget = 0; budget < 7; ++budget) {
      SCOPED_TRACE(::testing::Message() << "disk full after " << budget << " bytes");
      Seed(old_bytes);
      open_reader();
      files_.write_budget = budget;
      const Outcome outcome = RunTask(/*skip_cache=*/true);
      // -1 lifts the limit; the next Seed writes 20 bytes and would otherwise hit it.
      files_.write_budget = -1;
      close_reader();
      EXPECT_EQ(outcome.status, Status::SUCCESS);
      EXPECT_EQ(outcome.bytes, "PNGDATA");
      CheckCached(old_bytes);
    }
  }
}

TEST_F(FetchThumbnailTaskTest, AThumbnailOverTheCapIsRefusedAndNotCached) {
  // The sizes add up to (cap - 1) + 2 = cap + 1. The first chunk alone is within the cap, so the
  // running total has to be checked as chunks arrive.
  chunks_ = {std::string(kMaxThumbnailBytes - 1, 'a'), "bc"};
  Outcome outcome = RunTask(/*skip_cache=*/true);
  // The scripted download ends with INTERRUPTED once its chunk is refused, so this status shows
  // that the task's own reason wins.
  EXPECT_EQ(outcome.status, Status::RESPONSE_TOO_LARGE_ERROR);
  EXPECT_TRUE(outcome.bytes.empty());
  EXPECT_TRUE(cache_.log.empty());

  chunks_ = {std::string(kMaxThumbnailBytes - 1, 'a'), "b"};  // exactly at the cap
  outcome = RunTask(/*skip_cache=*/true);
  EXPECT_EQ(outcome.status, Status::SUCCESS);
  EXPECT_EQ(static_cast<int64_t>(outcome.bytes.size()), kMaxThumbnailBytes);
}

// The engine may drop a task (at shutdown) while its download is in flight: the store's
// chunks and end that come afterwards are refused and dropped, never run on the freed task.
TEST_F(FetchThumbnailTaskTest, ADownloadThatOutlivesItsTaskIsDropped) {
  FetchThumbnailTask::ChunkCallback late_chunk;
  FetchThumbnailTask::StatusCallback late_end;
  FetchThumbnailTask::Services services;
  services.load_item = [this](int64_t, SyncLocalStore::ItemCallback callback) {
    callback(Status::SUCCESS, std::make_unique<torvy::ds::Item>(item_));
  };
  services.download = [&](const std::string&, FetchThumbnailTask::ChunkCallback on_chunk,
                          FetchThumbnailTask::StatusCallback done) {
    // Keeping the callbacks instead of calling them makes Run return with the download still
    // pending.
    late_chunk = std::move(on_chunk);
    late_end = std::move(done);
  };
  services.thumbnails_cache = &cache_;
  int completions = 0;
  {
    auto task = std::make_unique<FetchThumbnailTask>(TaskKey(kKey), kStableId,
                                                     /*skip_cache=*/true, std::move(services));
    task->Run([&completions](CloudResult) { ++completions; });
    ASSERT_TRUE(late_chunk != nullptr && late_end != nullptr);
    // Accepted while the task lives, so the CANCELLED below comes from the task's end and not from
    // the callback itself.
    EXPECT_EQ(late_chunk(ByteBuffer("PNG", 3)), Status::SUCCESS);
  }
  EXPECT_EQ(late_chunk(ByteBuffer("DATA", 4)), Status::CANCELLED);
  late_end(Status::SUCCESS);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(cache_.log.empty());
}

TEST_F(FetchThumbnailTaskTest, RunsAlongsideThumbnailTasksOfOtherItemsOnly) {
  // Empty services are enough, since these tasks are compared and not run.
  FetchThumbnailTask task(TaskKey(kKey), kStableId, false, {});
  FetchThumbnailTask same_item(TaskKey(kKey), kStableId, true, {});
  FetchThumbnailTask other_item(TaskKey(kKey), kStableId + 1, false, {});
  // The differing `skip_cache` does not matter: two tasks for one item would work on the same
  // cache entry.
  EXPECT_FALSE(task.CanRunAlongside(same_item));
  EXPECT_TRUE(task.CanRunAlongside(other_item));
  EXPECT_EQ(task.GetTaskKey(), TaskKey(kKey));
  EXPECT_FALSE(task.MergeFrom(&other_item));
}

}  // namespace
}  // namespace vasko
