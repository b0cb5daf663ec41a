// The lost-and-found copy: its names, its chunked copy, its failures, and its waits on a
// real "Blocking Disk IO" thread.
#include "filesync/sync/client/sync/lost_and_found_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "filesync/base/client/base/disk_io_executor_holder.h"
#include "filesync/base/client/base/execution_context.h"
#include "filesync/base/client/base/fake_clock.h"
#include "filesync/base/client/base/testing/faulting_file_calls.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/base/client/base/testing/temp_dir.h"
#include "filesync/base/client/base/thread_executor.h"
#include "filesync/sync/testing/memory_content_cache.h"
#include "filesync/sync/testing/stepping_executor.h"
#include "filesync/sync/testing/structured_log_file.h"
#include "testing/hang_guard.h"

namespace vasko {
namespace {

using testing_support::MemoryContentCache;
using ::testing::ElementsAre;
using ::testing::Pair;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

torvy::ds::Item Titled(const std::string& title, const std::string& local_title = "") {
  torvy::ds::Item item;
  item.set_title(title);
  if (!local_title.empty()) {
    auto* property = item.add_property();
    property->set_key("local-title");
    property->set_string_value(local_title);
  }
  return item;
}

TEST(LostAndFoundNamesTest, CandidatesFromTheTitleAndTheClock) {
  FakeClock clock;
  clock.SetWallMicros(1700000000123456);
  struct Case {
    const char* name;
    torvy::ds::Item item;
    std::vector<std::string> expected;
  };
  const std::string ms = "1700000000123";
  const std::string us = "1700000000123456";
  const Case cases[] = {
      {"title", Titled("report.pdf"),
       {"report.pdf", "report.pdf." + ms, "report.pdf." + us, us}},
      {"local title first", Titled("report.pdf", "report (1).pdf"),
       {"report (1).pdf", "report (1).pdf." + ms, "report (1).pdf." + us, us}},
      {"slash", Titled("a/b"), {"a_b", "a_b." + ms, "a_b." + us, us}},
      {"two dots", Titled(".."), {"", ms, us, us}},
      {"one dot", Titled("."), {"", ms, us, us}},
      {"nothing read", torvy::ds::Item(), {"", ms, us, us}},
      {"NUL byte", Titled(std::string("a\0b", 3)), {"a_b", "a_b." + ms, "a_b." + us, us}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(LostAndFoundNameCandidates(test.item, &clock), test.expected);
  }
}

TEST(LostAndFoundNamesTest, LongTitlesAreCutAtACharacterBoundary) {
  FakeClock clock;
  clock.SetWallMicros(1700000000123456);
  // 150 two-byte characters: 300 bytes, more than one name may hold.
  std::string title;
  for (int i = 0; i < 150; ++i) title += "\xC3\xA9";
  for (const std::string& base : {title, "x" + title, std::string(300, 'a')}) {
    const std::vector<std::string> names = LostAndFoundNameCandidates(Titled(base), &clock);
    ASSERT_EQ(names.size(), 4u);
    for (const std::string& name : names) EXPECT_LE(name.size(), kMaxLostAndFoundNameBytes);
    const std::string& cut = names[0];
    EXPECT_EQ(base.compare(0, cut.size(), cut), 0);
    // The longest candidate uses the room; no sequence is split.
    EXPECT_GE(names[2].size(), kMaxLostAndFoundNameBytes - 1);
    EXPECT_NE(static_cast<unsigned char>(cut.back()), 0xC3);
    if (cut.size() < base.size()) {
      EXPECT_NE(static_cast<unsigned char>(base[cut.size()]) & 0xC0, 0x80);
    }
  }
}

// The copy on one ManualExecutor standing for both the engine and the disk executor (the
// holder's mode without a blocking thread).
class LostAndFoundCopyTest : public ::testing::Test {
 protected:
  LostAndFoundCopyTest() {
    clock_.SetWallMicros(1700000000123456);
    options::InitializeOptions options;
    options.set_use_blocking_disk_io_thread(false);
    holder_.Initialize(options, std::shared_ptr<Executor>(std::shared_ptr<void>(), &executor_));
  }
  Status Copy(int64_t key, const torvy::ds::Item& item, std::string* name) {
    Status status = Status::UNKNOWN_STATUS;
    pool_.Run([&](ExecutionContext* context) {
      status = CopyContentCacheEntryToLostAndFound(directory_, item, key, &cache_, &holder_,
                                                   &executor_, context, name, &clock_);
    });
    executor_.RunUntilIdle();
    return status;
  }
  // Copies entry 5 (300000 patterned bytes) with its disk work on a stepping executor and
  // shuts the engine down after `steps` steps of it: SUCCESS when the copy finished by
  // then, else what the copy answered.
  Status CopyStoppedAfter(int steps, std::string* name) {
    testing_support::SteppingExecutor stepper(&executor_);
    DiskIoExecutorHolder holder(nullptr, nullptr);
    holder.Initialize(options::InitializeOptions(),
                      std::shared_ptr<Executor>(std::shared_ptr<void>(), &stepper));
    std::filesystem::remove_all(directory_);
    cache_ = MemoryContentCache();
    cache_.entries[5] = PatternedBytes(300000);
    Status status = Status::UNKNOWN_STATUS;
    stepper.set_holding(true);
    pool_.Run([&](ExecutionContext* context) {
      status = CopyContentCacheEntryToLostAndFound(directory_, Titled("f"), 5, &cache_, &holder,
                                                   &stepper, context, name, &clock_);
    });
    for (int step = 0; step < steps && stepper.RunOne();) ++step;
    const Status finished = status;
    pool_.Clear();  // the engine shuts down
    stepper.set_holding(false);
    stepper.DropHeld();
    executor_.RunUntilIdle();
    return finished == Status::SUCCESS ? finished : status;
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    if (!std::filesystem::exists(directory_)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  const std::string directory_ = dir_.File("lost+found");
  FakeClock clock_;
  ManualExecutor executor_;
  FaultingFileCalls calls_;
  DiskIoExecutorHolder holder_{nullptr, nullptr, &calls_};
  ExecutionContextPool pool_;
  MemoryContentCache cache_;
};

// The copy counts only once it would survive a power cut: the bytes go to a temporary that
// is synced before it is closed and takes the item's name, then the directory that holds
// the name is synced, and the directory's own parent too, because the directory may have
// been made by an earlier attempt that never synced it into its parent.
TEST_F(LostAndFoundCopyTest, TheFileAndItsDirectoryAreSyncedBeforeTheCopyCounts) {
  const std::string parent = std::filesystem::path(directory_).parent_path().string();
  const std::string file = directory_ + "/" + LostAndFoundTemporaryName(5);
  for (const bool directory_exists : {false, true}) {
    SCOPED_TRACE(directory_exists ? "directory exists" : "directory made");
    std::filesystem::remove_all(directory_);
    if (directory_exists) {
      ASSERT_EQ(mkdir(directory_.c_str(), 0700), 0);
    }
    cache_.entries[5] = PatternedBytes(200000);
    calls_.ClearCalls();
    std::string name;
    ASSERT_EQ(Copy(5, Titled("f"), &name), Status::SUCCESS);
    const std::vector<std::string> expected = {
        "open " + file,        "seek " + file,         "write " + file,
        "seek " + file,        "write " + file,        "fsync " + file,
        "close " + file,       "open " + directory_,   "fsync " + directory_,
        "close " + directory_, "open " + parent,       "fsync " + parent,
        "close " + parent};
    EXPECT_EQ(calls_.calls(), expected);
    EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  }
}

// A copy killed at any point leaves no torn file under a name of the item (only its
// temporary, which the next copy of the entry replaces): every file under such a name is
// whole, so the next copy of the item is named after it only when the killed copy was.
TEST_F(LostAndFoundCopyTest, AnInterruptedCopyLeavesNoTornFileUnderTheItemsName) {
  const std::string bytes = PatternedBytes(300000);
  auto expect_whole_copies = [&] {
    for (const std::string& file : Files()) {
      if (file == LostAndFoundTemporaryName(5)) continue;
      EXPECT_TRUE(testing_support::ReadFileBytes(directory_ + "/" + file) == bytes) << file;
    }
  };
  bool finished = false;
  int torn_before = 0;
  for (int k = 0; !finished && k < 30; ++k) {
    SCOPED_TRACE(k);
    std::string name;
    finished = CopyStoppedAfter(k, &name) == Status::SUCCESS;
    if (finished) break;
    expect_whole_copies();
    const bool named = std::filesystem::exists(directory_ + "/f");
    if (!named) ++torn_before;
    // The next start copies again, whole, beside whatever whole copy the kill left.
    cache_ = MemoryContentCache();
    cache_.entries[5] = bytes;
    ASSERT_EQ(Copy(5, Titled("f"), &name), Status::SUCCESS);
    EXPECT_EQ(name, named ? "f.1700000000123" : "f");
    expect_whole_copies();
    for (const std::string& file : Files()) EXPECT_NE(file, LostAndFoundTemporaryName(5));
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(torn_before, 8);  // kills in the directory, open, reads and writes
}

// A copy whose length is not the length the cache holds for the entry (an entry file cut
// shorter than its cached ranges) is no copy: it fails and leaves no file.
TEST_F(LostAndFoundCopyTest, ACopyShorterThanTheEntryFails) {
  struct Case {
    const char* name;
    int64_t cached;  // what the cache says it holds of the entry
    Status expected;
  };
  const Case cases[] = {
      {"whole", 300000, Status::SUCCESS},
      {"entry file cut short", 300001, Status::FILE_IO_ERROR},
      {"entry file shorter by a chunk", 300000 + 131072, Status::FILE_IO_ERROR},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(directory_);
    cache_ = MemoryContentCache();
    cache_.entries[5] = PatternedBytes(300000);
    cache_.cached_sizes[5] = test.cached;
    std::string name = "unchanged";
    EXPECT_EQ(Copy(5, Titled("f"), &name), test.expected);
    EXPECT_EQ(cache_.open_handles, 0);
    if (test.expected == Status::SUCCESS) {
      EXPECT_EQ(Files(), std::vector<std::string>{"f"});
    } else {
      EXPECT_EQ(name, "unchanged");
      EXPECT_THAT(Files(), ::testing::IsEmpty());
    }
  }
}

// Each file call of the copy, failed in turn: the failure is the copy's answer, no name is
// handed back, the file made goes and the cache entry's read handle is closed. Only a
// name that cannot be opened is no failure of the copy: the next name is tried, and that
// file is whole.
TEST_F(LostAndFoundCopyTest, EachFailedFileCallFailsTheCopy) {
  cache_.entries[5] = PatternedBytes(300000);
  std::string name;
  ASSERT_EQ(Copy(5, Titled("f"), &name), Status::SUCCESS);
  const int calls = static_cast<int>(calls_.calls().size());
  ASSERT_GT(calls, 8);
  for (const int error : {EIO, ENOSPC}) {
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE(::testing::Message() << "errno " << error << ", call " << k);
      std::filesystem::remove_all(directory_);
      calls_.ClearCalls();
      calls_.fail_at = k;
      calls_.fail_errno = error;
      name = "unchanged";
      const Status status = Copy(5, Titled("f"), &name);
      calls_.fail_at = 0;
      ASSERT_GE(calls_.calls().size(), static_cast<size_t>(k));
      const std::string& failed = calls_.calls()[k - 1];
      EXPECT_EQ(cache_.open_handles, 0);
      if (failed == "open " + directory_ + "/f") {
        ASSERT_EQ(status, Status::SUCCESS);
        EXPECT_EQ(name, "f.1700000000123");
        EXPECT_EQ(testing_support::ReadFileBytes(directory_ + "/" + name), PatternedBytes(300000));
        continue;
      }
      EXPECT_EQ(status, error == ENOSPC ? Status::DISK_FULL : Status::FILE_IO_ERROR) << failed;
      EXPECT_EQ(name, "unchanged");
      EXPECT_THAT(Files(), ::testing::IsEmpty());
    }
  }
}

TEST_F(LostAndFoundCopyTest, CopiesInChunksOf128KiB) {
  const std::string bytes = PatternedBytes(300000);
  cache_.entries[5] = bytes;
  std::string name;
  ASSERT_EQ(Copy(5, Titled("report.pdf"), &name), Status::SUCCESS);
  EXPECT_EQ(name, "report.pdf");
  EXPECT_EQ(testing_support::ReadFileBytes(directory_ + "/report.pdf"), bytes);
  EXPECT_THAT(cache_.reads, ElementsAre(Pair(0, 131072), Pair(131072, 131072),
                                        Pair(262144, 37856), Pair(300000, 0)));
  EXPECT_EQ(cache_.open_handles, 0);
  struct stat info;
  ASSERT_EQ(stat(directory_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((directory_ + "/report.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LostAndFoundCopyTest, EmptyEntryGivesAnEmptyFile) {
  cache_.entries[5] = "";
  std::string name;
  ASSERT_EQ(Copy(5, Titled("empty"), &name), Status::SUCCESS);
  EXPECT_EQ(Files(), std::vector<std::string>{"empty"});
  EXPECT_EQ(testing_support::ReadFileBytes(directory_ + "/empty"), "");
}

TEST_F(LostAndFoundCopyTest, ExistingNamesAndLinksAreNeverTouched) {
  ASSERT_EQ(mkdir(directory_.c_str(), 0700), 0);
  WriteFile(directory_ + "/report.pdf", "first");
  // A link at the second name must not be followed to what it names.
  const std::string outside = dir_.File("outside");
  WriteFile(outside, "outside");
  ASSERT_EQ(symlink(outside.c_str(), (directory_ + "/report.pdf.1700000000123").c_str()), 0);
  cache_.entries[5] = "dirty bytes";
  std::string name;
  ASSERT_EQ(Copy(5, Titled("report.pdf"), &name), Status::SUCCESS);
  EXPECT_EQ(name, "report.pdf.1700000000123456");
  EXPECT_EQ(testing_support::ReadFileBytes(directory_ + "/" + name), "dirty bytes");
  EXPECT_EQ(testing_support::ReadFileBytes(directory_ + "/report.pdf"), "first");
  EXPECT_EQ(testing_support::ReadFileBytes(outside), "outside");
}

TEST_F(LostAndFoundCopyTest, NoTitleTakesTheMillisecondName) {
  cache_.entries[5] = "x";
  std::string name;
  ASSERT_EQ(Copy(5, torvy::ds::Item(), &name), Status::SUCCESS);
  EXPECT_EQ(name, "1700000000123");
  ASSERT_EQ(Copy(5, Titled(".."), &name), Status::SUCCESS);
  EXPECT_EQ(name, "1700000000123456");
  EXPECT_EQ(Files(), (std::vector<std::string>{"1700000000123", "1700000000123456"}));
}

TEST_F(LostAndFoundCopyTest, AllNamesTakenIsTheFourthAttemptsStatus) {
  cache_.entries[5] = "x";
  std::string name;
  ASSERT_EQ(Copy(5, Titled(".."), &name), Status::SUCCESS);
  ASSERT_EQ(Copy(5, Titled(".."), &name), Status::SUCCESS);
  name = "unchanged";
  EXPECT_EQ(Copy(5, Titled(".."), &name), Status::FILE_EXISTS);
  EXPECT_EQ(name, "unchanged");
  // The third copy was made whole in its temporary before the names were tried; it goes.
  EXPECT_EQ(Files(), (std::vector<std::string>{"1700000000123", "1700000000123456"}));
}

// A failed copy saved nothing (its caller keeps the bytes for another attempt): the file
// it made goes, and the read handle is closed.
TEST_F(LostAndFoundCopyTest, FailuresRemoveTheFileTheyMade) {
  struct Case {
    const char* name;
    int fail_read;  // 0: none; k: the k-th read fails
    bool fail_open;
    Status expected;
  };
  const Case cases[] = {
      {"open fails", 0, true, Status::UNAVAILABLE_RESOURCE},
      {"first read fails", 1, false, Status::FILE_IO_ERROR},
      {"second read fails", 2, false, Status::FILE_IO_ERROR},
      {"last read fails", 4, false, Status::FILE_IO_ERROR},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(directory_);
    cache_ = MemoryContentCache();
    cache_.entries[5] = PatternedBytes(300000);
    if (test.fail_open) cache_.entries.clear();
    cache_.fail_read = test.fail_read;
    std::string name = "unchanged";
    EXPECT_EQ(Copy(5, Titled("f"), &name), test.expected);
    EXPECT_EQ(name, "unchanged");
    EXPECT_THAT(Files(), ::testing::IsEmpty());
    EXPECT_EQ(cache_.open_handles, 0);  // the read handle is closed after a failed copy
  }
}

TEST_F(LostAndFoundCopyTest, DirectoryThatCannotBeMadeWritesNothing) {
  WriteFile(dir_.File("plain"), "");
  const std::string blocked = dir_.File("plain") + "/lost";
  cache_.entries[5] = "x";
  std::string name;
  Status status = Status::UNKNOWN_STATUS;
  pool_.Run([&](ExecutionContext* context) {
    status = CopyContentCacheEntryToLostAndFound(blocked, Titled("f"), 5, &cache_, &holder_,
                                                 &executor_, context, &name, &clock_);
  });
  executor_.RunUntilIdle();
  EXPECT_NE(status, Status::SUCCESS);
  EXPECT_NE(status, Status::FILE_EXISTS);
  EXPECT_EQ(cache_.opens, 0);
}

TEST_F(LostAndFoundCopyTest, ExistingDirectoryIsNotAnError) {
  ASSERT_EQ(mkdir(directory_.c_str(), 0700), 0);
  cache_.entries[5] = "x";
  std::string name;
  EXPECT_EQ(Copy(5, Titled("f"), &name), Status::SUCCESS);
}

// An interrupt at any wait answers INTERRUPTED and leaves the read handle to the shutdown.
TEST_F(LostAndFoundCopyTest, InterruptAtEachWait) {
  bool finished = false;
  int interrupted = 0;
  for (int k = 0; !finished && k < 30; ++k) {
    SCOPED_TRACE(k);
    std::string name;
    const Status status = CopyStoppedAfter(k, &name);
    finished = status == Status::SUCCESS;
    if (!finished) {
      ++interrupted;
      EXPECT_EQ(status, Status::INTERRUPTED);
      EXPECT_TRUE(name.empty());
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(interrupted, 8);  // directory, open, four writes and reads, close, names, syncs
}

// A disk executor found stopping ends the wait with INTERRUPTED instead of a hang.
TEST(RunOnExecutorAndWaitTest, StoppingDiskExecutorAnswersInterrupted) {
  ManualExecutor engine;
  ManualExecutor disk;
  ExecutionContextPool pool;
  bool ran = false;
  Status status = Status::UNKNOWN_STATUS;
  pool.Run([&](ExecutionContext* context) {
    status = RunOnExecutorAndWait(&disk, &engine, VASKO_TRACE_SITE("test"),
                                  [&ran] {
                                    ran = true;
                                    return Status::SUCCESS;
                                  },
                                  context);
  });
  disk.SetShutDown();
  disk.RunUntilIdle();
  EXPECT_EQ(status, Status::UNKNOWN_STATUS);  // the answer comes through the engine
  engine.RunUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(status, Status::INTERRUPTED);
}

// An executor that runs nothing by itself and lets the test thread wait for posts from
// other threads; thread-safe.
class WaitingExecutor : public Executor {
 public:
  WaitingExecutor() : Executor(nullptr) {}
  void Post(int64_t, Task task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Runs posted tasks on this thread until `done` holds, waiting for each.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        hang_guard::AwaitOn(posted_, lock, [this] { return !tasks_.empty(); },
                            "a task posted to the engine thread");
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
};

TEST(LostAndFoundThreadTest, CopiesOnTheBlockingDiskThread) {
  TempDir dir;
  WaitingExecutor engine;
  DiskIoExecutorHolder holder(nullptr, nullptr);
  options::InitializeOptions options;
  options.set_use_blocking_disk_io_thread(true);
  holder.Initialize(options, nullptr);
  ASSERT_NE(holder.blocking_work_executor(), nullptr);
  ExecutionContextPool pool;
  MemoryContentCache cache;
  const std::string bytes = PatternedBytes(1000000);
  cache.entries[9] = bytes;
  bool done = false;
  Status status = Status::UNKNOWN_STATUS;
  std::string name;
  pool.Run([&](ExecutionContext* context) {
    status = CopyContentCacheEntryToLostAndFound(dir.File("lf"), Titled("big.bin"), 9, &cache,
                                                 &holder, &engine, context, &name);
    done = true;
  });
  engine.RunUntil([&] { return done; });
  ASSERT_EQ(status, Status::SUCCESS);
  EXPECT_EQ(name, "big.bin");
  EXPECT_EQ(testing_support::ReadFileBytes(dir.File("lf") + "/big.bin"), bytes);
  holder.Reset();
}

}  // namespace
}  // namespace vasko
