// The secure-storage primitives and the A/B scheme over the storage stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "platform/trusty/include/trusty/storage.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

// Checks single-file storage calls and, built on them, a scheme that keeps two copies of each
// group's data. Group n has user_data_0_n and user_data_1_n, and user_data_index_n names the
// current one. A new version is written to the standby copy and becomes current only when the
// switch commits the index, so a failure before that leaves the old data in force. Tests inject
// faults by call name and count, or through the root file "faults", and compare the answer with
// the bytes on the host's disk. Fault settings and call counts persist between calls, so tests use
// Reset() to start them afresh.
class StorageTest : public ::testing::Test {
 protected:
  static std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }
  static int Write(const char* name, const std::vector<uint8_t>& data) {
    return fp_tee_file_write_native(name, data.data(), static_cast<uint32_t>(data.size()));
  }
  static std::string Read(const char* name, uint32_t size) {
    std::string out(size, '\0');
    // EXPECT is used because ASSERT needs a function returning void. After a failure the caller
    // still gets a string of the full size.
    EXPECT_EQ(fp_tee_file_read_native(out.data(), size, name), 0);
    return out;
  }
  static uint32_t Size(const char* name) {
    // Starts at a value no test expects, so a query that succeeds without storing a size is
    // noticed.
    uint32_t size = 99;
    EXPECT_EQ(fp_tee_get_file_size_native(&size, name), 0);
    return size;
  }
  // Reads the host's file directly, so the check does not depend on the calls under test and adds
  // nothing to their session counts.
  std::string OnDisk(const std::string& name) const {
    return trusty_testing::ReadRootFile(std::string("storage/") + kFpTaManifest.uuid + "/" + name);
  }
  // Needed where a file should exist but be empty, which its content alone would not show.
  bool ExistsOnDisk(const std::string& name) const {
    struct stat st;
    return ::stat((root_.path() + "/storage/" + kFpTaManifest.uuid + "/" + name).c_str(), &st) == 0;
  }
  // Opens group `n`'s database and reads the current copy.
  static std::string ReadCurrent(int n, uint32_t size) {
    uint8_t handle = 0;
    // The group comes from the number n, not from the x in the name. After the open, the plain
    // name stands for the current copy and the name ending in .bak for the standby one.
    EXPECT_EQ(fp_tee_file_open("user_data_x", 0, &handle, n), 0);
    std::string out(size, '\0');
    EXPECT_EQ(fp_tee_file_read(handle, out.data(), size, "user_data_x"), 0);
    return out;
  }
  // The writer's calling order: open, write the standby copy, delete, switch.
  static int WriteNewVersion(int n, const std::vector<uint8_t>& data) {
    uint8_t handle = 0;
    if (int rc = fp_tee_file_open("user_data_x", 0, &handle, n)) return rc;
    // An error here returns before the switch, so an incomplete standby copy is never made
    // current.
    if (int rc = fp_tee_file_write("user_data_x.bak", handle, data.data(),
                                   static_cast<uint32_t>(data.size()))) {
      return rc;
    }
    fp_tee_file_delete("user_data_x");
    // This step alone decides the result, since it is the one that changes which copy is current.
    return fp_tee_file_switch(handle, "user_data_x.bak", "user_data_x");
  }

  fpta::StandinRoot root_;
};

TEST_F(StorageTest, SizesUnder1024CountAsZero) {
  ASSERT_EQ(Write("a_0_1", Bytes(1023, 1)), 0);
  ASSERT_EQ(Write("b_0_1", Bytes(1024, 2)), 0);
  EXPECT_EQ(Size("a_0_1"), 0u);
  EXPECT_EQ(Size("b_0_1"), 1024u);
  // All 1023 bytes are stored; only the reported size drops to 0. The choice between two copies by
  // size uses the same rule.
  EXPECT_EQ(OnDisk("a_0_1").size(), 1023u);
}

TEST_F(StorageTest, WriteCutsALongerFileAndReadZeroFills) {
  ASSERT_EQ(Write("f", Bytes(2000, 7)), 0);
  // The second write is shorter, so any sevens left after byte 1500 would show that the file was
  // not cut.
  ASSERT_EQ(Write("f", Bytes(1500, 9)), 0);
  EXPECT_EQ(OnDisk("f"), std::string(1500, 9));
  std::string read = Read("f", 1600);  // a short read is no error: the rest stays zero
  EXPECT_EQ(read.substr(0, 1500), std::string(1500, 9));
  EXPECT_EQ(read.substr(1500), std::string(100, 0));
}

TEST_F(StorageTest, SizeOrReadOfAMissingFileCreatesItEmpty) {
  EXPECT_EQ(Size("missing_0_1"), 0u);
  // A reported size of 0 also fits a short file, so only a look at the disk shows that the query
  // created one.
  EXPECT_TRUE(ExistsOnDisk("missing_0_1"));
  EXPECT_EQ(Read("other", 8), std::string(8, 0));
  EXPECT_TRUE(ExistsOnDisk("other"));
}

TEST_F(StorageTest, NullNamesAndStorageFailures) {
  uint8_t buffer[4];
  // Starts nonzero to show that the size is set to 0 even when the call fails.
  uint32_t size = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fp_tee_get_file_size_native(&size, nullptr), -507);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fp_tee_file_read_native(buffer, 4, nullptr), -507);
  EXPECT_EQ(fp_tee_file_write_native(nullptr, buffer, 4), -507);
  EXPECT_EQ(fp_tee_file_delete_native(nullptr), -507);
  EXPECT_EQ(fp_tee_file_open(nullptr, 0, nullptr, 1), -507);
  EXPECT_EQ(fp_tee_file_open("nounderscore", 0, nullptr, 1), -507);
  std::string log = testing::internal::GetCapturedStderr();
  for (const char* fn : {"fp_tee_get_file_size_native", "fp_tee_file_read_native",
                         "fp_tee_file_write_native", "fp_tee_file_delete_native", "fp_tee_file_open"}) {
    EXPECT_NE(log.find(std::string("[fpKelnTA][ERR] fp_internal_api [") + fn + "], buffer is NULL\n"),
              std::string::npos);
  }

  trusty_testing::SetFault("storage_open_session", 1, -3);
  testing::internal::CaptureStderr();
  // The storage error -3 appears only in the log; the caller gets the general code -501.
  EXPECT_EQ(Write("g", Bytes(4, 1)), -501);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[fpKelnTA][ERR] fp_internal_api Error: [-3] failed to open storage session\n");
  // The fault hit only the first session open and is used up, so this -501 comes from deleting a
  // file that does not exist.
  EXPECT_EQ(fp_tee_file_delete_native("never_written"), -501);
}

TEST_F(StorageTest, FailedOperationOrCommitDiscardsTheWrite) {
  ASSERT_EQ(Write("h", Bytes(1100, 1)), 0);
  for (const char* op : {"storage_write", "storage_set_file_size", "storage_commit"}) {
    // Restarts the call counts, so that fault number 1 means the first such call of the write
    // below and not one made earlier.
    trusty_testing::Reset();
    trusty_testing::SetFault(op, 1, -40);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Write("h", Bytes(1200, 2)), -501) << op;
    testing::internal::GetCapturedStderr();
    // The attempted write differs in both length and fill, so a partly applied change, such as a
    // new size with old bytes, would be seen.
    EXPECT_EQ(OnDisk("h"), std::string(1100, 1)) << op;
  }
}

// The stand-in's named commit fault: commits that change that file fail, others go through.
TEST_F(StorageTest, NamedCommitFaultFailsOnlyThatFile) {
  ASSERT_EQ(Write("h", Bytes(1100, 1)), 0);
  trusty_testing::WriteRootFile("faults", "fail-commit h\n");
  // Reset follows every change to the faults file in this test, both when the fault is added and
  // when it is removed.
  trusty_testing::Reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write("h", Bytes(1200, 2)), -501);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(OnDisk("h"), std::string(1100, 1));
  EXPECT_EQ(Write("g", Bytes(1100, 3)), 0);
  EXPECT_EQ(OnDisk("g"), std::string(1100, 3));
  ::unlink((root_.path() + "/faults").c_str());
  trusty_testing::Reset();
}

// Each host step of the stand-in's commit fails in turn, once and for good: the answer
// matches what the stand-in stored. A failure keeps the old content whole; a success (the
// rename done, whatever came after it) holds the new content; a start afresh reads the same.
TEST_F(StorageTest, CommitAnswersWhatItStoredAtEveryHostStep) {
  const std::string old_content(1100, 1);
  const std::string new_content(1300, 2);
  for (const char* step : {"commit_open", "commit_write", "commit_fsync", "commit_close", "commit_rename",
                           "commit_dir_sync"}) {
    // 1 fails only the first call of the step; 0 fails every call, so a retry cannot succeed
    // either.
    for (int nth : {1, 0}) {
      const std::string where = std::string(step) + (nth == 0 ? " every call" : " once");
      // Clears the previous round's fault first; one set for every call would otherwise make the
      // setup write below fail.
      trusty_testing::Reset();
      ASSERT_EQ(Write("c", Bytes(old_content.size(), 1)), 0) << where;
      trusty_testing::Reset();
      trusty_testing::SetFault(step, nth, -40);
      testing::internal::CaptureStderr();
      const int rc = Write("c", Bytes(new_content.size(), 2));
      testing::internal::GetCapturedStderr();
      // Proves that the write reached this step. Without it, a misspelled or skipped step would
      // pass the round untested.
      EXPECT_GT(trusty_testing::CallCount(step), 0) << where;
      trusty_testing::Reset();
      const std::string stored = OnDisk("c");
      // Either answer is accepted at any step; what counts is that the answer and the stored
      // content agree.
      if (rc == 0) {
        EXPECT_TRUE(stored == new_content) << where << ": answered success, the new content is not stored";
      } else {
        EXPECT_TRUE(stored == old_content) << where << ": answered failure, yet the content changed";
      }
      // The old content has 1100 bytes, so a read of 1300 returns it followed by 200 zeros.
      EXPECT_TRUE(Read("c", 1300) == (rc == 0 ? new_content : old_content + std::string(200, '\0'))) << where;
      // The path leads to a .commit entry beside the storage directory; none may be left over,
      // whether the commit succeeded or failed.
      EXPECT_FALSE(ExistsOnDisk("../" + std::string(kFpTaManifest.uuid) + ".commit")) << where;
    }
  }
}

TEST_F(StorageTest, EachPrimitiveUsesOneSession) {
  ASSERT_EQ(Write("s", Bytes(10, 1)), 0);
  Size("s");
  Read("s", 10);
  fp_tee_file_delete_native("s");
  // Four calls, namely write, size, read and delete, must give four opens and as many closes, so
  // that no session stays open.
  EXPECT_EQ(trusty_testing::CallCount("storage_open_session"), 4);
  EXPECT_EQ(trusty_testing::CallCount("storage_close_session"), 4);
}

// Copy 1 wins only when its reported size is strictly larger: 4000 against 4001 selects it, while
// a tie at 4000 selects copy 0. Sizes 1000 and 1023 both count as 0, so they tie as well.
TEST_F(StorageTest, WithoutIndexTheLargerCopyIsCurrent) {
  struct Case {
    size_t size0, size1;
    const char* current;
  } cases[] = {
      {4000, 4000, "user_data_0_3"},
      {4000, 4001, "user_data_1_3"},
      {4001, 4000, "user_data_0_3"},
      {1000, 1023, "user_data_0_3"},  // both count as empty
      {0, 1024, "user_data_1_3"},
  };
  for (const Case& c : cases) {
    // Writing cuts a longer file, so each case gets its exact sizes whatever the previous one left
    // behind.
    Write("user_data_0_3", Bytes(c.size0, 0));
    Write("user_data_1_3", Bytes(c.size1, 1));
    // The size rule applies only without an index. The result is ignored because there may be no
    // index to delete, which answers -501.
    fp_tee_file_delete_native("user_data_index_3");
    uint8_t handle;
    testing::internal::CaptureStderr();
    ASSERT_EQ(fp_tee_file_open("user_data_3", 0, &handle, 3), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[fpKelnTA][ERR] fp_internal_api [fp_tee_file_open], index file(user_data_index_3) "
                  "not exist, read file size\n"),
              std::string::npos);
    EXPECT_STREQ(fp_tee_file_current_name(), c.current) << c.size0 << "/" << c.size1;
    EXPECT_STREQ(fp_tee_file_index_name(), "user_data_index_3");
  }
}

TEST_F(StorageTest, IndexNamingACopyBeatsSize) {
  // Copy 0 is the larger one, so the size rule would select it; only the index can make copy 1
  // current.
  Write("user_data_0_3", Bytes(5000, 0));
  Write("user_data_1_3", Bytes(1024, 1));
  // The 13 bytes are the name without a terminating zero.
  ASSERT_EQ(fp_tee_file_write_native("user_data_index_3", "user_data_1_3", 13), 0);
  uint8_t handle;
  ASSERT_EQ(fp_tee_file_open("user_data_3.bak", 0, &handle, 3), 0);
  EXPECT_STREQ(fp_tee_file_current_name(), "user_data_1_3");
  EXPECT_STREQ(fp_tee_file_other_name(), "user_data_0_3");
  uint32_t size = 0;
  // The plain name reports the current copy's 1024 bytes and the .bak name the other copy's 5000,
  // although the file was opened under the .bak name.
  EXPECT_EQ(fp_tee_get_file_size(handle, &size, "user_data_3"), 0);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(fp_tee_get_file_size(handle, &size, "user_data_3.bak"), 0);
  EXPECT_EQ(size, 5000u);
}

TEST_F(StorageTest, IndexMustNameACopyExactly) {
  // "user_data_0_1" begins "user_data_0_13": for group 1 that index names no copy.
  Write("user_data_0_1", Bytes(1024, 0));
  // This copy is the larger one, so the size rule selects it. A comparison of only the first 13
  // characters of the index would select the other copy, and the two outcomes can be told apart.
  Write("user_data_1_1", Bytes(2048, 1));
  ASSERT_EQ(fp_tee_file_write_native("user_data_index_1", "user_data_0_13", 14), 0);
  uint8_t handle;
  testing::internal::CaptureStderr();
  ASSERT_EQ(fp_tee_file_open("user_data_1", 0, &handle, 1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not exist, read file size"), std::string::npos);
  EXPECT_STREQ(fp_tee_file_current_name(), "user_data_1_1");  // chosen by size

  // An index of 512 bytes or more names nothing, even if it starts with a copy's name.
  std::string long_index = "user_data_0_1" + std::string(600, 'x');
  ASSERT_EQ(fp_tee_file_write_native("user_data_index_1", long_index.data(),
                                     static_cast<uint32_t>(long_index.size())), 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(fp_tee_file_open("user_data_1", 0, &handle, 1), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(fp_tee_file_current_name(), "user_data_1_1");
}

// An index that cannot be read leaves which copy is current unknown: the open fails and
// keeps the index, since the size rule could pick the older copy. So do copies whose sizes
// cannot be read when there is no index.
TEST_F(StorageTest, UnreadableIndexOrSizesFailTheOpenAndKeepTheIndex) {
  // The index will name the smaller copy, so falling back to the size rule would visibly select
  // the wrong one.
  Write("user_data_0_2", Bytes(1024, 0));
  Write("user_data_1_2", Bytes(2048, 1));
  ASSERT_EQ(fp_tee_file_write_native("user_data_index_2", "user_data_0_2", 13), 0);
  uint8_t handle;
  // The index can be unreadable in two ways: no session can be opened, or the read itself fails.
  for (const char* call : {"storage_open_session", "storage_read"}) {
    trusty_testing::Reset();
    trusty_testing::SetFault(call, 1, -40);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fp_tee_file_open("user_data_2", 0, &handle, 2), -501) << call;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[fpKelnTA][ERR] fp_internal_api fp_tee_file_open, index file(user_data_index_2) blocken\n"),
              std::string::npos)
        << call;
    EXPECT_EQ(OnDisk("user_data_index_2"), "user_data_0_2") << call;
  }
  trusty_testing::Reset();
  // With the fault gone the kept index decides again, and the smaller copy is current.
  ASSERT_EQ(fp_tee_file_open("user_data_2", 0, &handle, 2), 0);
  EXPECT_STREQ(fp_tee_file_current_name(), "user_data_0_2");

  // Without an index, a failed size query of either copy fails the open.
  ASSERT_EQ(fp_tee_file_delete_native("user_data_index_2"), 0);
  // A failed size query must not count as size 0, because the other copy would then win without a
  // real comparison.
  for (int nth : {1, 2}) {
    trusty_testing::Reset();
    trusty_testing::SetFault("storage_get_file_size", nth, -40);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fp_tee_file_open("user_data_2", 0, &handle, 2), -501) << nth;
    testing::internal::GetCapturedStderr();
  }
  trusty_testing::Reset();
  testing::internal::CaptureStderr();
  ASSERT_EQ(fp_tee_file_open("user_data_2", 0, &handle, 2), 0);
  testing::internal::GetCapturedStderr();
  // Now the size rule applies: 2048 bytes beat 1024, so the choice is the opposite of the one the
  // index gave.
  EXPECT_STREQ(fp_tee_file_current_name(), "user_data_1_2");
}

TEST_F(StorageTest, SwitchMakesTheNewVersionCurrent) {
  ASSERT_EQ(WriteNewVersion(4, Bytes(1100, 1)), 0);
  // Both versions have 1100 bytes, so their sizes tie and only the index can tell which is newer.
  ASSERT_EQ(WriteNewVersion(4, Bytes(1100, 2)), 0);
  EXPECT_EQ(ReadCurrent(4, 1100), std::string(1100, 2));
  // The open inside ReadCurrent set the current name, and the index must hold exactly that text.
  EXPECT_EQ(OnDisk("user_data_index_4"), fp_tee_file_current_name());
  // A third version goes back into the copy that held the first, so both directions of the switch
  // are covered.
  ASSERT_EQ(WriteNewVersion(4, Bytes(1100, 3)), 0);
  EXPECT_EQ(ReadCurrent(4, 1100), std::string(1100, 3));
}

TEST_F(StorageTest, FailedSwitchKeepsTheOldVersion) {
  ASSERT_EQ(WriteNewVersion(5, Bytes(1100, 1)), 0);
  // The fourth session of the next version is the index write of the switch.
  trusty_testing::Reset();
  uint8_t handle;
  ASSERT_EQ(fp_tee_file_open("user_data_5", 0, &handle, 5), 0);
  // Kept as a string of its own, so that the comparison after the switch does not depend on the
  // memory behind the returned pointer.
  std::string current = fp_tee_file_current_name();
  // The temporary vector lives until the end of the full expression, so its data pointer stays
  // valid during the call.
  ASSERT_EQ(fp_tee_file_write("user_data_5.bak", handle, Bytes(1100, 2).data(), 1100), 0);
  // Adding 1 to the commits counted so far aims the fault at the next commit, which is the
  // switch's index write.
  trusty_testing::SetFault("storage_commit", trusty_testing::CallCount("storage_commit") + 1, -40);
  EXPECT_EQ(fp_tee_file_switch(handle, "user_data_5.bak", "user_data_5"), -501);
  // The name held in memory must not move either, or later calls would use a copy that the stored
  // index does not name.
  EXPECT_EQ(fp_tee_file_current_name(), current);
  // Opens the group again, so the current copy is worked out from storage and not from the name
  // left in memory.
  EXPECT_EQ(ReadCurrent(5, 1100), std::string(1100, 1));
}

TEST_F(StorageTest, KilledAfterTheStandbyWriteKeepsTheOldData) {
  ASSERT_EQ(WriteNewVersion(6, Bytes(1100, 1)), 0);
  uint8_t handle;
  ASSERT_EQ(fp_tee_file_open("user_data_6", 0, &handle, 6), 0);
  std::string standby = fp_tee_file_other_name();
  // The kill must hit a separate process. The child shares the root directory on disk, so the
  // parent can inspect what it had committed.
  pid_t child = ::fork();
  if (child == 0) {
    trusty_testing::WriteRootFile("faults", "kill-after-commit " + standby + "\n");
    trusty_testing::Reset();
    WriteNewVersion(6, Bytes(1100, 2));
    ::_exit(0);  // not reached: the commit of the standby copy kills the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by signal shows that the child was stopped at the commit and did not run on to its
  // normal exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  ::unlink((root_.path() + "/faults").c_str());
  // The child wrote the faults file into the shared root, so the parent removes it and resets
  // before it uses storage again.
  trusty_testing::Reset();
  EXPECT_EQ(OnDisk(standby), std::string(1100, 2));  // written, never switched to
  EXPECT_EQ(ReadCurrent(6, 1100), std::string(1100, 1));
}

TEST(StorageStandinTest, NamesAndPortsAreChecked) {
  fpta::StandinRoot root;
  trusty::storage_session_t session;
  EXPECT_NE(trusty::storage_open_session(&session, "com.android.trusty.storage.client.tp"), 0);
  ASSERT_EQ(trusty::storage_open_session(&session, trusty::STORAGE_CLIENT_TD_PORT), 0);
  trusty::file_handle_t file;
  // Names with 256 characters are refused, while 255 are accepted below. Two dots in a row are
  // refused even inside a name.
  for (std::string bad : {std::string("a/b"), std::string(".."), std::string("x..y"),
                          std::string(256, 'n'), std::string()}) {
    EXPECT_NE(trusty::storage_open_file(session, &file, bad.c_str(), trusty::STORAGE_FILE_OPEN_CREATE, 0), 0)
        << bad;
  }
  std::string longest(255, 'n');
  // Ends the transaction in which the refused opens took place without committing it, so the valid
  // open below starts in a new one.
  EXPECT_EQ(trusty::storage_end_transaction(session, false), 0);
  EXPECT_EQ(trusty::storage_open_file(session, &file, longest.c_str(), trusty::STORAGE_FILE_OPEN_CREATE, 0), 0);
  EXPECT_EQ(trusty::storage_end_transaction(session, true), 0);
  trusty::storage_close_session(session);
}

// A stored file that the host cannot read is an error at every call that reads it, never a
// missing file: taken for one, an open with the create flag or a write at an offset would
// commit an empty or cut file over the stored data.
TEST(StorageStandinTest, AHostReadErrorFailsTheCallAndKeepsTheData) {
  using trusty::file_handle_t;
  using trusty::storage_session_t;
  fpta::StandinRoot root;
  const std::string stored(1100, 5);
  // A null call marks a case where the open itself must fail. In the others the open must succeed
  // and the call after it must fail.
  struct Case {
    const char* what;
    uint32_t open_flags;
    // Runs after the open (when `open_flags` opened the file) and returns its result.
    int (*call)(file_handle_t file);
  } cases[] = {
      {"open with create", trusty::STORAGE_FILE_OPEN_CREATE, nullptr},
      {"open", 0, nullptr},
      {"read", 0, [](file_handle_t f) {
         char b[8];
         return static_cast<int>(trusty::storage_read(f, 0, b, sizeof b));
       }},
      {"size", 0, [](file_handle_t f) {
         uint64_t n = 0;
         return trusty::storage_get_file_size(f, &n);
       }},
      {"write at 0", 0, [](file_handle_t f) { return static_cast<int>(trusty::storage_write(f, 0, "abcd", 4, 0)); }},
      {"set size", 0, [](file_handle_t f) { return trusty::storage_set_file_size(f, 2000, 0); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fp_tee_file_write_native("d", stored.data(), static_cast<uint32_t>(stored.size())), 0);
    // Restarts the count after the setup write, so that the open below makes the first counted
    // host read.
    trusty_testing::Reset();
    // The open reads the file once; the call after it reads it again.
    trusty_testing::SetFault("host_read", c.call == nullptr ? 1 : 2, trusty::ERR_IO);
    storage_session_t session;
    ASSERT_EQ(trusty::storage_open_session(&session, trusty::STORAGE_CLIENT_TD_PORT), 0);
    file_handle_t file;
    const int open_rc = trusty::storage_open_file(session, &file, "d", c.open_flags, 0);
    if (c.call == nullptr) {
      EXPECT_EQ(open_rc, trusty::ERR_IO) << c.what;
    } else {
      ASSERT_EQ(open_rc, 0) << c.what;
      // The storage error itself is expected here, because these calls go to the storage interface
      // directly and not through the functions that turn it into -501.
      EXPECT_EQ(c.call(file), trusty::ERR_IO) << c.what;
    }
    // The transaction of the failed call commits nothing.
    EXPECT_NE(trusty::storage_end_transaction(session, true), 0) << c.what;
    trusty::storage_close_session(session);
    // Removes the fault before the stored bytes are checked and before the next case writes its
    // data.
    trusty_testing::Reset();
    const std::string after = trusty_testing::ReadRootFile(std::string("storage/") + kFpTaManifest.uuid + "/d");
    EXPECT_TRUE(after == stored) << c.what << ": " << after.size() << " bytes stored";
  }

  // A real host error: a directory where the file should be cannot be read.
  ASSERT_EQ(::mkdir((root.path() + "/storage/" + kFpTaManifest.uuid + "/unreadable").c_str(), 0700), 0);
  storage_session_t session;
  ASSERT_EQ(trusty::storage_open_session(&session, trusty::STORAGE_CLIENT_TD_PORT), 0);
  file_handle_t file;
  EXPECT_EQ(trusty::storage_open_file(session, &file, "unreadable", 0, 0), trusty::ERR_IO);
  trusty::storage_close_session(session);
  char buffer[8];
  testing::internal::CaptureStderr();
  // A missing file would read as zeros with result 0; an unreadable one must answer -501, so the
  // caller can tell the two apart.
  EXPECT_EQ(fp_tee_file_read_native(buffer, sizeof buffer, "unreadable"), -501);
  testing::internal::GetCapturedStderr();
}

}  // namespace
