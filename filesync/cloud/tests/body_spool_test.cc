// The body spool: bytes come out in the order they went in, whether they waited in
// memory or in the file and however appends and takes interleave; memory stays within
// its limit; the file is given back once drained; a failure keeps what was held.
#include "filesync/cloud/data/body_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <cstring>

#include "filesync/base/client/base/testing/patterned_bytes.h"
#include "filesync/cloud/data/data_writer.h"
#include "filesync/cloud/testing/disk_use.h"
#include "filesync/cloud/testing/faulting_spool_file_calls.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace vasko {
namespace cloud {
namespace {

std::string Pattern(size_t length, size_t seed = 0) { return PatternedBytes(length, seed); }

std::string Text(const ByteBuffer& piece) {
  return std::string(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(piece.size()));
}

TEST(BodySpoolTest, BytesComeOutInOrderHoweverAppendsAndTakesInterleave) {
  struct Case {
    const char* name;
    int64_t memory_limit;
    std::vector<size_t> pieces;
    int takes_between;  // takes after each append
  };
  const Case cases[] = {
      {"all in memory", 1 << 20, {100, 0, 200, 5000}, 0},
      {"straddles the limit", 1024, {1000, 100, 3000, 70}, 0},
      {"nothing in memory", 0, {1, 2, 3, 200000}, 0},
      {"drained while it fills", 1024, {700, 700, 700, 700, 700, 700, 700, 700}, 1},
      {"file drained, memory again", 1000, {900, 900, 10, 10, 900, 900}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_testing::TempDir dir;
    BodySpool spool(dir.path(), c.memory_limit);
    std::string sent;
    std::string taken;
    auto take = [&] {
      ByteBuffer piece;
      ASSERT_TRUE(spool.TakeFront(&piece).ok());
      EXPECT_LE(piece.size(), std::max<int64_t>(c.memory_limit, BodySpool::kFilePieceBytes));
      taken += Text(piece);
    };
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string piece = Pattern(c.pieces[i], i);
      sent += piece;
      ASSERT_TRUE(spool.Append(piece.data(), static_cast<int64_t>(piece.size())).ok());
      EXPECT_LE(spool.memory_bytes(), c.memory_limit);
      for (int t = 0; t < c.takes_between; ++t) take();
      EXPECT_EQ(spool.size(), static_cast<int64_t>(sent.size() - taken.size()));
    }
    while (!spool.empty()) take();
    EXPECT_TRUE(taken == sent) << taken.size() << " of " << sent.size();
    EXPECT_LE(spool.most_memory_bytes(), c.memory_limit);
  }
}

TEST(BodySpoolTest, ADrainedFileIsGivenBackAndLeavesNoName) {
  base_testing::TempDir dir;
  BodySpool spool(dir.path(), 10);
  const std::string bytes = Pattern(300000);
  ASSERT_TRUE(spool.Append(bytes.data(), static_cast<int64_t>(bytes.size())).ok());
  EXPECT_EQ(spool.file_bytes(), 300000 - 10);
  EXPECT_EQ(spool.most_file_bytes(), 300000 - 10);
  EXPECT_EQ(NamesIn(dir.path()), 0) << "the spool file has no name";
  std::string taken;
  ByteBuffer piece;
  do {
    ASSERT_TRUE(spool.TakeFront(&piece).ok());
    taken += Text(piece);
  } while (piece.size() > 0);
  EXPECT_TRUE(taken == bytes);
  EXPECT_EQ(spool.file_bytes(), 0);
  // Bytes after a drained file start at its beginning again: the file does not grow.
  const std::string more = Pattern(5000, 7);
  ASSERT_TRUE(spool.Append(more.data(), static_cast<int64_t>(more.size())).ok());
  EXPECT_EQ(spool.file_bytes(), 5000 - 10);
  EXPECT_EQ(spool.most_file_bytes(), 300000 - 10);
}

TEST(BodySpoolTest, AFileThatCannotBeMadeIsAnErrorAndKeepsWhatWasHeld) {
  base_testing::TempDir dir;
  auto spool = std::make_unique<BodySpool>(dir.path() + "/missing", 100);
  const std::string bytes = Pattern(80);
  ASSERT_TRUE(spool->Append(bytes.data(), 80).ok());
  // Twenty bytes of this one would fit in memory: none of them is kept.
  EXPECT_FALSE(spool->Append(bytes.data(), 80).ok());
  EXPECT_FALSE(spool->Append(bytes.data(), -1).ok());
  EXPECT_EQ(spool->size(), 80);
  std::string written;
  std::unique_ptr<DataWriter> writer = MakeStringWriter(&written);
  ASSERT_TRUE(writer->WriteSpool(std::move(spool)).ok());
  EXPECT_TRUE(written == bytes);
  EXPECT_EQ(writer->size(), 80);
}


// Takes everything the spool holds; false when a take failed.
bool Drain(BodySpool* spool, std::string* taken) {
  ByteBuffer piece;
  do {
    if (!spool->TakeFront(&piece).ok()) return false;
    *taken += Text(piece);
  } while (piece.size() > 0);
  return true;
}

// A write that the file takes only in part, a full disk and a write that keeps failing:
// the append that meets it holds none of its bytes, what was held before comes out
// whole, and the file gives back what the failed append wrote.
TEST(BodySpoolTest, AFailedAppendHoldsNoneOfItsBytes) {
  struct Case {
    const char* name;
    int64_t disk_room;  // file bytes the disk takes
    int fail_at;        // the failing call, 0 for none
    bool lasting;
  };
  const Case cases[] = {
      {"a short write, then a full disk", 100000, 0, false},
      {"a full disk at the file's start", 0, 0, false},
      {"the first write fails", std::numeric_limits<int64_t>::max(), 2, false},
      {"every write fails", std::numeric_limits<int64_t>::max(), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_testing::TempDir dir;
    FaultingSpoolFileCalls calls;
    calls.disk_room = c.disk_room;
    BodySpool spool(dir.path(), 1000, &calls);
    const std::string first = Pattern(800, 1);
    ASSERT_TRUE(spool.Append(first.data(), 800).ok());
    calls.ClearCalls();
    calls.fail_at = c.fail_at;
    calls.lasting = c.lasting;
    // 200 bytes fit in memory, 149800 go to the file.
    const std::string second = Pattern(150000, 2);
    EXPECT_FALSE(spool.Append(second.data(), 150000).ok());
    EXPECT_EQ(spool.size(), 800);
    EXPECT_EQ(spool.file_bytes(), 0);
    EXPECT_LE(DiskBytesOpenIn(dir.path()), BodySpool::kDiskBlockBytes)
        << "the failed append's part stays on disk";
    calls.fail_at = 0;
    calls.disk_room = std::numeric_limits<int64_t>::max();
    const std::string third = Pattern(5000, 3);
    ASSERT_TRUE(spool.Append(third.data(), 5000).ok());
    std::string taken;
    ASSERT_TRUE(Drain(&spool, &taken));
    EXPECT_TRUE(taken == first + third) << taken.size();
  }
}

// Each call the spool makes fails in turn, once or for good, on a road of appends and takes
// through memory and the file: every append answered OK comes out, in order, none that was
// refused does, a failed take is reported, and no name is left in the directory once it
// was swept, whether the file system has O_TMPFILE or not.
TEST(BodySpoolTest, AFaultAtEveryCallLosesNoAnsweredByteAndLeavesNoName) {
  const std::vector<size_t> appends = {700, 900, 70000, 300, 150000, 20};
  auto run = [&](FaultingSpoolFileCalls* calls, const std::string& dir) {
    BodySpool spool(dir, 1000, calls);
    std::string answered;  // the bytes of the appends answered OK, in order
    std::string taken;
    bool take_failed = false;
    for (size_t i = 0; i < appends.size() && !take_failed; ++i) {
      const std::string bytes = Pattern(appends[i], i);
      const int64_t before = spool.size();
      if (spool.Append(bytes.data(), static_cast<int64_t>(bytes.size())).ok()) {
        answered += bytes;
      } else {
        EXPECT_EQ(spool.size(), before) << "append " << i;
      }
      ByteBuffer piece;
      if (!spool.TakeFront(&piece).ok()) take_failed = true;
      taken += Text(piece);
    }
    if (!take_failed) take_failed = !Drain(&spool, &taken);
    EXPECT_TRUE(answered.compare(0, taken.size(), taken) == 0) << "a byte out of order";
    if (!take_failed) {
      EXPECT_EQ(taken.size(), answered.size()) << "an answered byte was lost";
    }
  };
  for (bool no_tmpfile : {false, true}) {
    FaultingSpoolFileCalls counting;
    counting.no_tmpfile = no_tmpfile;
    {
      base_testing::TempDir dir;
      run(&counting, dir.path());
    }
    const int call_count = static_cast<int>(counting.calls().size());
    ASSERT_GT(call_count, 5);
    struct Fault {
      const char* name;
      bool lasting;
      bool short_write;
    };
    for (const Fault& fault : {Fault{"", false, false}, Fault{"lasting ", true, false},
                               Fault{"short write, then lasting ", true, true}}) {
      for (int fail_at = 1; fail_at <= call_count; ++fail_at) {
        SCOPED_TRACE(std::string(no_tmpfile ? "named file, " : "") + fault.name +
                     "fault at call " + std::to_string(fail_at) + " (" +
                     counting.calls()[static_cast<size_t>(fail_at - 1)] + ")");
        base_testing::TempDir dir;
        FaultingSpoolFileCalls calls;
        calls.no_tmpfile = no_tmpfile;
        calls.fail_at = fail_at;
        calls.lasting = fault.lasting;
        calls.short_write = fault.short_write;
        run(&calls, dir.path());
        // The next start sweeps what a failed unlink left, and nothing else is there.
        SweepSpoolLeftovers(dir.path());
        EXPECT_EQ(NamesIn(dir.path()), 0);
      }
    }
  }
}

// An engine that stays a little behind the writer: the disk of what it took is given back
// as it goes, so the file takes about what waits, not everything appended since it was
// last empty.
TEST(BodySpoolTest, DiskIsGivenBackAsTheSpoolIsDrained) {
  base_testing::TempDir dir;
  BodySpool spool(dir.path(), 256 * 1024);
  constexpr int64_t kPiece = 16 * 1024;
  constexpr int64_t kBehind = 1 << 20;
  const std::string piece = Pattern(kPiece);
  int64_t most_disk = 0;
  for (int64_t appended = 0; appended < (int64_t{64} << 20); appended += kPiece) {
    ASSERT_TRUE(spool.Append(piece.data(), kPiece).ok());
    while (spool.size() > kBehind) {
      ByteBuffer taken;
      ASSERT_TRUE(spool.TakeFront(&taken).ok());
    }
    most_disk = std::max(most_disk, DiskBytesOpenIn(dir.path()));
  }
  EXPECT_GT(most_disk, 0) << "the disk was measured";
  const int64_t bound = kBehind + BodySpool::kFilePieceBytes + BodySpool::kGiveBackBytes +
                        BodySpool::kDiskBlockBytes;
  EXPECT_LE(most_disk, bound + BodySpool::kDiskBlockBytes);
  EXPECT_LE(spool.most_disk_bytes(), bound);
}

// Files left by a process killed between making a spool file and unlinking it go at the
// next sweep; other files stay.
TEST(BodySpoolTest, TheSweepRemovesOnlySpoolLeftovers) {
  base_testing::TempDir dir;
  const std::vector<std::string> leftovers = {"body-spool-a1B2c3", "held-body-XyZ123"};
  const std::vector<std::string> kept = {"vasko.db", "body-spool-", "held-body-toolongname",
                                         "body-spool-dir123"};
  for (const std::string& name : leftovers) {
    close(open((dir.path() + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
  }
  for (const std::string& name : kept) {
    if (name == "body-spool-dir123") {
      mkdir((dir.path() + "/" + name).c_str(), 0700);
    } else {
      close(open((dir.path() + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600));
    }
  }
  EXPECT_EQ(SweepSpoolLeftovers(dir.path()), 2);
  EXPECT_EQ(NamesIn(dir.path()), static_cast<int>(kept.size()));
  for (const std::string& name : leftovers) {
    EXPECT_NE(access((dir.path() + "/" + name).c_str(), F_OK), 0) << name;
  }
}

TEST(BodySpoolTest, SpillDirectoryIsTheDatabasesOwn) {
  struct Case {
    const char* database_path;
    const char* dir;
  };
  for (const Case& c : {Case{"/data/app/files/vasko.db", "/data/app/files"},
                        Case{"/vasko.db", "/"}, Case{"vasko.db", "."},
                        Case{"files/vasko.db", "files"}}) {
    EXPECT_EQ(SpillDirectoryFor(c.database_path), c.dir) << c.database_path;
  }
  EXPECT_FALSE(SpillDirectoryFor("").empty());
}

}  // namespace
}  // namespace cloud
}  // namespace vasko
