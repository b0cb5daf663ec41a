// The file-backed content cache of the tests: working copies published at the last close,
// extents, dirty counts, pins and eviction, failure switches, and a writer killed in the
// middle of a large write.
#include "filesync/sync/testing/file_content_cache.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "gtest/gtest.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {
namespace testing_support {
namespace {

using Handle = ContentCache::Handle;

// Synchronous faces of the cache's operations (each completion runs before it returns).
class FileContentCacheTest : public ::testing::Test {
 protected:
  FileContentCacheTest() { Reopen(); }

  void Reopen(int64_t capacity = -1) {
    cache_ = std::make_unique<FileContentCache>(dir_.path() + "/cache", capacity);
    EXPECT_EQ(Initialize(), Status::SUCCESS);
  }
  Status Initialize(int64_t* value = nullptr) {
    Status result = Status::GENERIC_ERROR;
    cache_->Initialize(options::ContentCacheOptions(), nullptr, nullptr, nullptr, nullptr,
                       [&](Status s, int64_t v) {
                         result = s;
                         if (value != nullptr) *value = v;
                       });
    return result;
  }
  Handle OpenForWrite(int64_t key, Status* status = nullptr) {
    Handle handle = nullptr;
    Status result = Status::GENERIC_ERROR;
    cache_->OpenEntryForWrite(key, [&](Status s, Handle h) { result = s, handle = h; });
    if (status != nullptr) *status = result;
    return handle;
  }
  Handle OpenForRead(int64_t key, Status* status = nullptr) {
    Handle handle = nullptr;
    Status result = Status::GENERIC_ERROR;
    cache_->OpenEntryForRead(key, false, [&](Status s, Handle h) { result = s, handle = h; });
    if (status != nullptr) *status = result;
    return handle;
  }
  Status Write(Handle handle, int64_t offset, const std::string& bytes) {
    Status result = Status::GENERIC_ERROR;
    cache_->Write(ChunkedBuffer(ByteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()))),
                  offset, handle, [&](Status s) { result = s; });
    return result;
  }
  Status Close(Handle handle) {
    Status result = Status::GENERIC_ERROR;
    cache_->CloseEntry(handle, [&](Status s) { result = s; });
    return result;
  }
  std::string ReadAll(Handle handle, int64_t offset = 0, int64_t size = 1 << 20) {
    std::string out;
    cache_->Read(offset, size, false, handle, [&](Status s, ByteBuffer b) {
      EXPECT_EQ(s, Status::SUCCESS);
      out.assign(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
    });
    return out;
  }
  std::string ReadEntry(int64_t key) {
    Handle handle = OpenForRead(key);
    if (handle == nullptr) return "<absent>";
    std::string bytes = ReadAll(handle);
    EXPECT_EQ(Close(handle), Status::SUCCESS);
    return bytes;
  }
  void Store(int64_t key, const std::string& bytes) {
    Handle handle = OpenForWrite(key);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Write(handle, 0, bytes), Status::SUCCESS);
    ASSERT_EQ(Close(handle), Status::SUCCESS);
  }
  std::pair<Status, int64_t> Int64Answer(
      const std::function<void(ContentCache::Int64Callback)>& call) {
    std::pair<Status, int64_t> answer{Status::GENERIC_ERROR, -1};
    call([&](Status s, int64_t v) { answer = {s, v}; });
    return answer;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir_.path() + "/cache")) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  base_testing::TempDir dir_;
  std::unique_ptr<FileContentCache> cache_;
};

TEST_F(FileContentCacheTest, WritesReachTheEntryOnlyAtTheLastClose) {
  Store(3, "version one");
  Handle first = OpenForWrite(3);
  Handle second = OpenForWrite(3);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadAll(first), "version one");  // the working copy starts as the entry
  ASSERT_EQ(Write(first, 8, "two, longer"), Status::SUCCESS);
  // A reader opened now is served from the working copy ...
  Handle reader = OpenForRead(3);
  EXPECT_EQ(ReadAll(reader), "version two, longer");
  EXPECT_EQ(Close(reader), Status::SUCCESS);
  // ... while the entry itself still holds the last closed version.
  std::ifstream entry(cache_->EntryPath(3));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(entry), {}), "version one");
  EXPECT_EQ(Close(first), Status::SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(cache_->WorkPath(3)));  // another writer is open
  EXPECT_EQ(Close(second), Status::SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(cache_->WorkPath(3)));
  Reopen();
  EXPECT_EQ(ReadEntry(3), "version two, longer");
  EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetSize(3, cb); }),
            std::make_pair(Status::SUCCESS, int64_t{19}));
}

TEST_F(FileContentCacheTest, ExtentsTellWhatIsCachedAndSurviveAReopen) {
  Handle handle = OpenForWrite(4);
  ASSERT_EQ(Write(handle, 0, std::string(10, 'a')), Status::SUCCESS);
  ASSERT_EQ(Write(handle, 20, std::string(10, 'b')), Status::SUCCESS);
  ASSERT_EQ(Write(handle, 8, std::string(4, 'c')), Status::SUCCESS);  // joins [0,12)
  EXPECT_EQ(cache_->GetEntrySize(handle), 30);
  Status truncated = Status::GENERIC_ERROR;
  cache_->Truncate(25, handle, [&](Status s) { truncated = s; });
  EXPECT_EQ(truncated, Status::SUCCESS);
  ASSERT_EQ(Close(handle), Status::SUCCESS);
  Reopen();
  struct Case {
    int64_t offset;
    int64_t cached;
  };
  for (const Case& c : {Case{0, 12}, Case{5, 7}, Case{12, 0}, Case{19, 0}, Case{20, 5},
                        Case{24, 1}, Case{25, 0}, Case{1000, 0}}) {
    EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedLength(4, c.offset, cb); }),
              std::make_pair(Status::SUCCESS, c.cached))
        << c.offset;
  }
  EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedSize(4, cb); }),
            std::make_pair(Status::SUCCESS, int64_t{17}));
  for (auto call : std::vector<std::function<void(ContentCache::Int64Callback)>>{
           [&](auto cb) { cache_->GetCachedSize(9, cb); },
           [&](auto cb) { cache_->GetCachedLength(9, 0, cb); },
           [&](auto cb) { cache_->GetSize(9, cb); }}) {
    EXPECT_EQ(Int64Answer(call).first, Status::UNAVAILABLE_RESOURCE);
  }
}

TEST_F(FileContentCacheTest, BadHandlesAndAbsentEntriesGetClearStatuses) {
  Status status = Status::GENERIC_ERROR;
  EXPECT_EQ(OpenForRead(8, &status), nullptr);
  EXPECT_EQ(status, Status::UNAVAILABLE_RESOURCE);
  int marker = 0;
  EXPECT_EQ(Close(reinterpret_cast<Handle>(&marker)), Status::INVALID_ARGUMENT);
  Store(8, "x");
  Handle reader = OpenForRead(8);
  EXPECT_EQ(Write(reader, 0, "y"), Status::INVALID_ARGUMENT);  // a read handle never writes
  EXPECT_EQ(ReadAll(reader, 1), "");                           // the end reads empty
  int64_t size = -1;
  EXPECT_EQ(cache_->GetReadableSize(reader, &size), Status::SUCCESS);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(Close(reader), Status::SUCCESS);
  EXPECT_EQ(Close(reader), Status::INVALID_ARGUMENT);  // already closed
  bool has = false;
  cache_->HasEntry(8, [&](Status s, bool h) { status = s, has = h; });
  EXPECT_TRUE(has);
  cache_->HasEntry(9, [&](Status s, bool h) { status = s, has = h; });
  EXPECT_FALSE(has);
  EXPECT_EQ(cache_->GetEntryState(8), 1);
  EXPECT_EQ(cache_->GetEntryState(9), 0);
}

TEST_F(FileContentCacheTest, FailureSwitchesAnswerTheirStatusAndKeepTheLastVersion) {
  struct Case {
    const char* name;
    int FileContentCache::*which;
    int error;
    Status expected;
  };
  const Case cases[] = {
      {"open ENOSPC", &FileContentCache::fail_open_errno, ENOSPC, Status::DISK_FULL},
      {"open EIO", &FileContentCache::fail_open_errno, EIO, Status::FILE_IO_ERROR},
      {"read EIO", &FileContentCache::fail_read_errno, EIO, Status::FILE_IO_ERROR},
      {"write ENOSPC", &FileContentCache::fail_write_errno, ENOSPC, Status::DISK_FULL},
      {"write EIO", &FileContentCache::fail_write_errno, EIO, Status::FILE_IO_ERROR},
      {"close ENOSPC", &FileContentCache::fail_close_errno, ENOSPC, Status::DISK_FULL},
      {"close EIO", &FileContentCache::fail_close_errno, EIO, Status::FILE_IO_ERROR},
  };
  for (const Case& c : cases) {
    Reopen();
    Store(5, "kept");
    (*cache_).*c.which = c.error;
    Status status = Status::GENERIC_ERROR;
    Handle writer = OpenForWrite(5, &status);
    if (c.which == &FileContentCache::fail_open_errno) {
      EXPECT_EQ(status, c.expected) << c.name;
      EXPECT_EQ(writer, nullptr) << c.name;
      EXPECT_EQ(OpenForRead(5, &status), nullptr) << c.name;
      EXPECT_EQ(status, c.expected) << c.name;
    } else if (c.which == &FileContentCache::fail_read_errno) {
      cache_->Read(0, 4, false, writer, [&](Status s, ByteBuffer) { status = s; });
      EXPECT_EQ(status, c.expected) << c.name;
      EXPECT_EQ(Close(writer), Status::SUCCESS) << c.name;
    } else if (c.which == &FileContentCache::fail_write_errno) {
      EXPECT_EQ(Write(writer, 0, "lost"), c.expected) << c.name;
      EXPECT_EQ(Close(writer), Status::SUCCESS) << c.name;
    } else {
      // The bytes the write took stay: the close's failure is answered, not undone.
      EXPECT_EQ(Write(writer, 0, "took"), Status::SUCCESS) << c.name;
      EXPECT_EQ(Close(writer), c.expected) << c.name;
      EXPECT_EQ(cache_->OpenHandles(5), 0) << c.name;  // the handle is gone all the same
      (*cache_).*c.which = 0;
      EXPECT_EQ(ReadEntry(5), "took") << c.name;
      Reopen();
      EXPECT_EQ(ReadEntry(5), "took") << c.name;
      continue;
    }
    (*cache_).*c.which = 0;
    EXPECT_EQ(ReadEntry(5), "kept") << c.name;
    EXPECT_EQ(Files(), (std::vector<std::string>{"5", "5.extents"})) << c.name;
  }
}

// An entry that cannot be looked at is an error, never an absent entry: only a name that
// is not there answers UNAVAILABLE_RESOURCE (and HasEntry false). The switches of the
// lookups answer their errno's status.
TEST_F(FileContentCacheTest, LookupsTellAMissingEntryFromOneThatCannotBeRead) {
  Store(5, "kept");
  // A name that loops on itself cannot be stat'ed (ELOOP).
  const std::string looping = cache_->EntryPath(6);
  ASSERT_EQ(symlink(looping.c_str(), looping.c_str()), 0);
  std::ofstream(cache_->ExtentsPath(6)) << "0 4\n";
  struct Case {
    const char* name;
    int64_t key;
    int FileContentCache::*which;  // nullptr: no switch
    int error;
    Status expected;
  };
  const Case cases[] = {
      {"stored", 5, nullptr, 0, Status::SUCCESS},
      {"missing", 7, nullptr, 0, Status::UNAVAILABLE_RESOURCE},
      {"cannot be looked at", 6, nullptr, 0, Status::FILE_IO_ERROR},
      {"size switch", 5, &FileContentCache::fail_size_errno, EIO, Status::FILE_IO_ERROR},
      {"has-entry switch", 5, &FileContentCache::fail_has_entry_errno, ENOSPC,
       Status::DISK_FULL},
      {"cached-length switch", 5, &FileContentCache::fail_cached_length_errno, EIO,
       Status::FILE_IO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.which != nullptr) (*cache_).*c.which = c.error;
    const auto size = Int64Answer([&](auto cb) { cache_->GetSize(c.key, cb); });
    const auto length = Int64Answer([&](auto cb) { cache_->GetCachedLength(c.key, 0, cb); });
    std::pair<Status, bool> has{Status::GENERIC_ERROR, false};
    cache_->HasEntry(c.key, [&](Status s, bool b) { has = {s, b}; });
    if (c.which != nullptr) (*cache_).*c.which = 0;
    const auto cached = Int64Answer([&](auto cb) { cache_->GetCachedSize(c.key, cb); });
    Status opened = Status::GENERIC_ERROR;
    Handle reader = OpenForRead(c.key, &opened);
    if (reader != nullptr) Close(reader);
    const bool switched = c.which != nullptr;
    EXPECT_EQ(size.first, !switched || c.which == &FileContentCache::fail_size_errno
                              ? c.expected
                              : Status::SUCCESS);
    EXPECT_EQ(length.first,
              !switched || c.which == &FileContentCache::fail_cached_length_errno
                  ? c.expected
                  : Status::SUCCESS);
    if (c.expected == Status::UNAVAILABLE_RESOURCE) {
      EXPECT_EQ(has, std::make_pair(Status::SUCCESS, false));
    } else if (!switched || c.which == &FileContentCache::fail_has_entry_errno) {
      EXPECT_EQ(has.first, c.expected);
      EXPECT_EQ(has.second, c.expected == Status::SUCCESS);
    }
    if (!switched) {
      EXPECT_EQ(cached.first, c.expected);
      EXPECT_EQ(opened, c.expected);
    }
    if (size.first == Status::SUCCESS) {
      EXPECT_EQ(size.second, 4);
    }
    if (length.first == Status::SUCCESS) {
      EXPECT_EQ(length.second, 4);
    }
  }
}

// Each step of the last close's publish failed in turn: the close answers the failure, and
// the entry holds one whole version with its own record: the new one, the bytes the
// writes took, while the cache runs and after a restart (which finishes an owed publish).
TEST_F(FileContentCacheTest, AFailedPublishStepLeavesOneWholeVersion) {
  struct Case {
    int step;
    int error;
    Status expected;
  };
  const Case cases[] = {
      {1, EIO, Status::FILE_IO_ERROR}, {1, ENOSPC, Status::DISK_FULL},
      {2, EIO, Status::FILE_IO_ERROR}, {3, EIO, Status::FILE_IO_ERROR},
      {4, EIO, Status::FILE_IO_ERROR}, {5, ENOSPC, Status::DISK_FULL},
  };
  const std::string old_version = "old version";
  const std::string new_version = old_version + ", and more";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << ", errno " << c.error);
    cache_.reset();
    std::filesystem::remove_all(dir_.path() + "/cache");
    Reopen();
    Store(9, old_version);
    cache_->fail_publish_step = c.step;
    cache_->fail_publish_errno = c.error;
    Handle writer = OpenForWrite(9);
    ASSERT_EQ(Write(writer, 11, ", and more"), Status::SUCCESS);
    EXPECT_EQ(Close(writer), c.expected);
    cache_->fail_publish_step = 0;
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "at once");
      if (restarted) Reopen();
      const std::string& expected = new_version;
      EXPECT_EQ(ReadEntry(9), expected);
      EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedSize(9, cb); }),
                std::make_pair(Status::SUCCESS, static_cast<int64_t>(expected.size())));
      EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetSize(9, cb); }),
                std::make_pair(Status::SUCCESS, static_cast<int64_t>(expected.size())));
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"9", "9.extents"}));
  }
  // An owed publish is made by the next last close of a writer.
  Store(9, old_version);
  cache_->fail_publish_step = 2;
  Handle writer = OpenForWrite(9);
  ASSERT_EQ(Write(writer, 11, ", and more"), Status::SUCCESS);
  EXPECT_EQ(Close(writer), Status::FILE_IO_ERROR);
  cache_->fail_publish_step = 0;
  writer = OpenForWrite(9);
  ASSERT_EQ(Write(writer, 21, "!"), Status::SUCCESS);
  EXPECT_EQ(Close(writer), Status::SUCCESS);
  Reopen();
  EXPECT_EQ(ReadEntry(9), new_version + "!");
}

// A removed entry goes at once even while handles have it open, as an unlinked file does:
// a reader reads on what it holds, a later open finds nothing, and a writer's copy is
// never published.
TEST_F(FileContentCacheTest, RemovalWhileOpenDropsTheEntry) {
  Store(4, "thumbnail");
  Handle reader = OpenForRead(4);
  ASSERT_NE(reader, nullptr);
  cache_->RemoveEntries({4});
  Status status = Status::GENERIC_ERROR;
  EXPECT_EQ(OpenForRead(4, &status), nullptr);
  EXPECT_EQ(status, Status::UNAVAILABLE_RESOURCE);
  std::string held;
  cache_->Read(0, 64, /*allow_partial=*/true, reader, [&](Status s, ByteBuffer b) {
    EXPECT_EQ(s, Status::SUCCESS);
    held.assign(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
  });
  EXPECT_EQ(held, "thumbnail");
  EXPECT_EQ(Close(reader), Status::SUCCESS);

  Store(4, "thumbnail");
  Handle writer = OpenForWrite(4);
  ASSERT_EQ(Write(writer, 0, "CUT"), Status::SUCCESS);
  cache_->RemoveEntries({4});
  EXPECT_EQ(Close(writer), Status::SUCCESS);
  EXPECT_EQ(ReadEntry(4), "<absent>");
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// A disk that fills up mid-write: the write puts what fits on disk and answers DISK_FULL,
// and the extents claim only the writes that went through whole.
TEST_F(FileContentCacheTest, AWriteBudgetFillsUpMidWriteAndItsBytesAreNeverClaimed) {
  cache_->write_budget = 25;
  Handle handle = OpenForWrite(6);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Write(handle, 0, std::string(10, 'a')), Status::SUCCESS);
  EXPECT_EQ(Write(handle, 10, std::string(20, 'b')), Status::DISK_FULL);
  EXPECT_EQ(cache_->GetEntrySize(handle), 25);  // the 15 bytes that fitted are on disk
  EXPECT_EQ(Write(handle, 25, "c"), Status::DISK_FULL);
  EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedLength(6, 0, cb); }),
            std::make_pair(Status::SUCCESS, int64_t{10}));
  cache_->write_budget = -1;  // room again: the same write now goes through
  EXPECT_EQ(Write(handle, 10, std::string(20, 'b')), Status::SUCCESS);
  ASSERT_EQ(Close(handle), Status::SUCCESS);
  EXPECT_EQ(ReadEntry(6), std::string(10, 'a') + std::string(20, 'b'));
  EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedSize(6, cb); }),
            std::make_pair(Status::SUCCESS, int64_t{30}));
}

// A read without the allow-partial flag serves only what the extents claim from its
// offset; with the flag it serves the file's bytes, holes included.
TEST_F(FileContentCacheTest, ReadsWithoutAllowPartialStopAtTheFirstUnclaimedByte) {
  Handle writer = OpenForWrite(7);
  ASSERT_EQ(Write(writer, 0, "abcde"), Status::SUCCESS);
  ASSERT_EQ(Write(writer, 10, "klmno"), Status::SUCCESS);  // [5, 10) is a hole
  ASSERT_EQ(Close(writer), Status::SUCCESS);
  Handle reader = OpenForRead(7);
  struct Case {
    int64_t offset;
    int64_t size;
    bool allow_partial;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {0, 100, false, "abcde"},
      {2, 2, false, "cd"},
      {5, 100, false, ""},
      {7, 100, false, ""},
      {10, 100, false, "klmno"},
      {15, 100, false, ""},
      {0, 100, true, std::string("abcde") + std::string(5, '\0') + "klmno"},
  };
  for (const Case& c : cases) {
    std::string out = "<unanswered>";
    cache_->Read(c.offset, c.size, c.allow_partial, reader, [&](Status s, ByteBuffer b) {
      EXPECT_EQ(s, Status::SUCCESS);
      out.assign(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
    });
    EXPECT_EQ(out, c.bytes) << c.offset << " " << c.size << " " << c.allow_partial;
  }
  EXPECT_EQ(Close(reader), Status::SUCCESS);
}

// A read handle opened before a writer sees what the writer writes and what it publishes,
// as a cache that writes in place would show it.
TEST_F(FileContentCacheTest, AReaderOpenedBeforeAWriterSeesItsBytes) {
  Store(8, "old");
  Handle reader = OpenForRead(8);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadAll(reader), "old");
  Handle writer = OpenForWrite(8);
  ASSERT_EQ(Write(writer, 3, ", then new"), Status::SUCCESS);
  EXPECT_EQ(ReadAll(reader), "old, then new");  // served from the working copy
  ASSERT_EQ(Close(writer), Status::SUCCESS);
  EXPECT_EQ(ReadAll(reader), "old, then new");  // and from the published entry
  int64_t size = 0;
  EXPECT_EQ(cache_->GetReadableSize(reader, &size), Status::SUCCESS);
  EXPECT_EQ(size, 13);
  EXPECT_EQ(Close(reader), Status::SUCCESS);
}

TEST_F(FileContentCacheTest, DirtyEntriesSurviveRemovalAndEviction) {
  Reopen(/*capacity=*/10);
  Store(1, "aaaa");
  Store(2, "bbbb");
  cache_->IncrementDirtyCount(1);  // a queued upload needs entry 1
  EXPECT_TRUE(cache_->HasDirtyCount(1));
  EXPECT_FALSE(cache_->CanEvict(1));
  cache_->PinEntry(2);
  EXPECT_TRUE(cache_->IsLocked(2));
  EXPECT_FALSE(cache_->CanEvict(2));
  // Nothing may go to make room: the write beyond the capacity is refused.
  Handle third = OpenForWrite(3);
  EXPECT_EQ(Write(third, 0, "cccc"), Status::DISK_FULL);
  // Unpinned, entry 2 is evicted for the write; the dirty entry 1 stays.
  cache_->UnpinEntry(2);
  EXPECT_EQ(Write(third, 0, "cccc"), Status::SUCCESS);
  EXPECT_EQ(Close(third), Status::SUCCESS);
  EXPECT_EQ(ReadEntry(2), "<absent>");
  EXPECT_EQ(ReadEntry(1), "aaaa");
  int64_t total = 0;
  EXPECT_EQ(cache_->GetTotalSize(&total), Status::SUCCESS);
  EXPECT_EQ(total, 8);
  EXPECT_EQ(cache_->GetCapacity(), 10);
  // Removal keeps the dirty entry until its count is released.
  cache_->RemoveEntries({1, 3});
  EXPECT_EQ(ReadEntry(1), "aaaa");
  EXPECT_EQ(ReadEntry(3), "<absent>");
  cache_->DecrementDirtyCount(1);
  EXPECT_FALSE(cache_->HasDirtyCount(1));
  cache_->RemoveEntries({1});
  EXPECT_EQ(ReadEntry(1), "<absent>");
  cache_->RemoveEntries({});
}

TEST_F(FileContentCacheTest, InitializeRemovesStrayCopiesAndAnswersTheLargestId) {
  Store(7, "seven");
  Store(12, "twelve");
  Handle abandoned = OpenForWrite(7);
  ASSERT_EQ(Write(abandoned, 0, "unfinished"), Status::SUCCESS);
  // A publish of entry 12 killed while it wrote its new record, its copy still there.
  std::ofstream(dir_.path() + "/cache/12.work") << "unfinished";
  std::ofstream(dir_.path() + "/cache/12.extents.tmp") << "junk";
  cache_.reset();  // as if the process ended with the writer open
  cache_ = std::make_unique<FileContentCache>(dir_.path() + "/cache");
  int64_t value = -1;
  EXPECT_EQ(Initialize(&value), Status::SUCCESS);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(Files(), (std::vector<std::string>{"12", "12.extents", "7", "7.extents"}));
  EXPECT_EQ(ReadEntry(7), "seven");
  EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetMaxEntryId(cb); }),
            std::make_pair(Status::SUCCESS, int64_t{12}));
}

// A publish stopped before each of its steps, as a killed process leaves it: the next
// start finds the entry's content and its extent record of one version, the one before
// the write (4 bytes, all cached) or the one after it (12 bytes, 6 of them cached).
TEST_F(FileContentCacheTest, APublishStoppedAtAnyStepLeavesContentAndExtentsOfOneVersion) {
  bool stopped = true;
  for (int k = 1; stopped; ++k) {
    SCOPED_TRACE(k);
    cache_.reset();
    std::filesystem::remove_all(dir_.path() + "/cache");
    Reopen();
    Store(9, "AAAA");
    int steps = 0;
    stopped = false;
    cache_->stop_publish = [&] {
      stopped = ++steps == k;
      return stopped;
    };
    Handle writer = OpenForWrite(9);
    ASSERT_EQ(Write(writer, 10, "BB"), Status::SUCCESS);
    Close(writer);
    Reopen();
    std::ifstream in(cache_->EntryPath(9), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>()};
    const auto cached = Int64Answer([&](auto cb) { cache_->GetCachedSize(9, cb); });
    ASSERT_EQ(cached.first, Status::SUCCESS);
    if (content.size() == 4) {
      EXPECT_EQ(cached.second, 4);
    } else {
      EXPECT_EQ(content, std::string("AAAA\0\0\0\0\0\0BB", 12));
      EXPECT_EQ(cached.second, 6);
      EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedLength(9, 10, cb); }),
                std::make_pair(Status::SUCCESS, int64_t{2}));
    }
    EXPECT_FALSE(std::filesystem::exists(cache_->WorkPath(9)));
    EXPECT_FALSE(std::filesystem::exists(cache_->ExtentsPath(9) + ".tmp"));
  }
}

// Bytes that the extents claim but the file no longer holds are a read error, not a short
// read answered as the content.
TEST_F(FileContentCacheTest, AFileShorterThanItsExtentsIsAReadError) {
  Store(5, "abcdef");
  ASSERT_EQ(truncate(cache_->EntryPath(5).c_str(), 3), 0);
  Handle reader = OpenForRead(5);
  ASSERT_NE(reader, nullptr);
  Status status = Status::UNKNOWN_STATUS;
  int64_t size = -1;
  cache_->Read(0, 6, /*allow_partial=*/false, reader, [&](Status s, ByteBuffer b) {
    status = s;
    size = b.size();
  });
  EXPECT_EQ(status, Status::FILE_IO_ERROR);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Close(reader), Status::SUCCESS);
}

// A child process writes version two of a large entry and is killed in the middle; the
// entry must read back as version one, whole.
TEST_F(FileContentCacheTest, AWriterKilledMidWriteLeavesTheLastClosedVersion) {
  const std::string version_one(1 << 20, '1');
  Store(9, version_one);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    Handle writer = OpenForWrite(9);
    const std::string block(64 << 10, '2');
    bool told = false;
    for (int64_t offset = 0;; offset = (offset + static_cast<int64_t>(block.size())) % (8 << 20)) {
      if (writer == nullptr || Write(writer, offset, block) != Status::SUCCESS) _exit(1);
      if (!told && offset >= (1 << 20)) {
        // Well past the first block: tell the parent, and keep writing until killed.
        char byte = 'w';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        told = true;
      }
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wait_status));
  Reopen();
  EXPECT_EQ(ReadEntry(9), version_one);
  EXPECT_EQ(Int64Answer([&](auto cb) { cache_->GetCachedSize(9, cb); }),
            std::make_pair(Status::SUCCESS, int64_t{1 << 20}));
  EXPECT_FALSE(std::filesystem::exists(cache_->WorkPath(9)));
}

}  // namespace
}  // namespace testing_support
}  // namespace vasko
