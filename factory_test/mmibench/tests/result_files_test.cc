/*
 * Runs the board and phone result images through creation, loading, recording, storing and repair
 * inside a test root directory. An image is 256 bytes, 64 records of four: stage, case id,
 * supported flag, verdict; byte 255, the last record's verdict, holds the overall verdict. The
 * usual path is Support, then test_result_mkdir to create the files, read_bin to load them into
 * pcba_bin and phone_bin, save_result to change memory, and write_bin to store one image. The
 * later tests damage files or make storage calls fail and check that no half-written or falsely
 * passing result remains.
 */
#include "factory_test/mmibench/result_files.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "android/log_testing.h"
#include "base/testing/replace_file_sweep.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "gtest/gtest.h"

namespace {

class ResultFilesTest : public ::testing::Test {
 protected:
  // The images and pcba_phone are globals that outlive a test, so each test starts from zeros with
  // the phone image selected. The directory is made here because test_result_mkdir logs a failure
  // when it is absent.
  void SetUp() override {
    clear_factory_config();
    memset(pcba_bin, 0, sizeof(pcba_bin));
    memset(phone_bin, 0, sizeof(phone_bin));
    pcba_phone = 0;
    mkdir(root_.Host("/productinfo").c_str(), 0755);
  }
  // Entry id gets its own number and a supported flag of 1. Call it before test_result_mkdir,
  // which copies the flags into the new files.
  void Support(std::initializer_list<int> ids) {
    for (int id : ids) factory_config().case_support[id] = {static_cast<uint8_t>(id), 1};
  }
  std::string Image(const char* path) { return root_.Read(path); }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(ResultFilesTest, FreshFilesCarryStageCaseAndSupport) {
  Support({0, 3, 24});
  test_result_mkdir();
  std::string board = Image(kPcbaResultFile);
  std::string phone = Image(kPhoneResultFile);
  ASSERT_EQ(board.size(), 256u);
  ASSERT_EQ(phone.size(), 256u);
  // Record n starts at byte 4 * n, so case 24 occupies bytes 96 to 99. The stage byte is 1 in the
  // board file and 0 in the phone file, and a fresh verdict is 0.
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(board[4 * n], 1);
    EXPECT_EQ(board[4 * n + 1], n);
    EXPECT_EQ(phone[4 * n], 0);
    EXPECT_EQ(phone[4 * n + 1], n);
    EXPECT_EQ(board[4 * n + 3], 0);
  }
  EXPECT_EQ(board[2], 0);  // the display case is never a board case
  EXPECT_EQ(phone[2], 1);
  EXPECT_EQ(board[4 * 3 + 2], 1);
  EXPECT_EQ(phone[4 * 24 + 2], 1);
  EXPECT_EQ(phone[4 * 25 + 2], 0);
  // Existing files are left as they are.
  root_.Write(kPhoneResultFile, "short");
  // Creation does not judge an existing file by its size: five bytes are left alone here, and
  // repair is the work of read_bin.
  test_result_mkdir();
  EXPECT_EQ(Image(kPhoneResultFile), "short");
}

TEST_F(ResultFilesTest, MissingProductInfoCreatesNothing) {
  // rmdir removes only an empty directory, which holds here because no result file has been
  // created yet.
  rmdir(root_.Host("/productinfo").c_str());
  platform_testing::ClearLogRecords();
  test_result_mkdir();
  EXPECT_FALSE(platform_testing::LogRecordsWithTag("FACTORY").empty());
}

TEST_F(ResultFilesTest, SaveResultStoresOnlyPassAndFailAndProposedItemsInBoth) {
  // Verdicts 0, 3 and 7 are dropped, so the byte keeps the zero from SetUp.
  save_result(3, 0);
  save_result(3, 3);
  save_result(3, 7);
  EXPECT_EQ(phone_bin[4 * 3 + 3], 0);
  save_result(3, RL_PASS);
  EXPECT_EQ(phone_bin[4 * 3 + 3], RL_PASS);
  EXPECT_EQ(pcba_bin[4 * 3 + 3], 0);
  // pcba_phone is still 0, so an ordinary case would reach the phone image only; a proposed item
  // goes to both.
  save_result(27, RL_FAIL);  // NFC, a proposed item
  EXPECT_EQ(phone_bin[4 * 27 + 3], RL_FAIL);
  EXPECT_EQ(pcba_bin[4 * 27 + 3], RL_FAIL);
  // From here ordinary results go to the board image, and the phone image must stay untouched.
  pcba_phone = 1;
  save_result(5, RL_FAIL);
  EXPECT_EQ(pcba_bin[4 * 5 + 3], RL_FAIL);
  EXPECT_EQ(phone_bin[4 * 5 + 3], 0);
  // Record 200 would put its verdict at byte 803, far past the 256-byte image. Nothing is
  // asserted; the call just has to return.
  save_result(200, RL_PASS);  // out of range: ignored
}

TEST_F(ResultFilesTest, OverallVerdict) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> records;  // supported case, verdict
    // Byte 255 is seeded because the function may leave it as it was: with no counted case the old
    // value stays, while one failure turns a stored 1 into 2.
    uint8_t before;
    uint8_t after;
  } cases[] = {
      {"all passed", {{3, 1}, {24, 1}}, 0, 1},
      {"one failed", {{3, 1}, {24, 2}}, 1, 2},
      {"one untested", {{3, 1}, {24, 0}}, 2, 2},
      {"no counted case keeps the old verdict", {}, 0, 0},
      {"proposed items never count", {{3, 1}, {27, 2}, {41, 0}}, 0, 1},
      {"only proposed items", {{27, 1}}, 2, 2},
      {"NS is not a pass", {{3, 3}}, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t image[256] = {};
    for (int n = 0; n < 64; ++n) image[4 * n + 1] = static_cast<uint8_t>(n);
    for (auto [id, verdict] : c.records) {
      // For case 24 these are bytes 98 and 99. Records not listed keep a supported flag of 0 and
      // so do not count.
      image[4 * id + 2] = 1;
      image[4 * id + 3] = static_cast<uint8_t>(verdict);
    }
    image[255] = c.before;
    update_overall_verdict(image);
    EXPECT_EQ(image[255], c.after) << c.name;
  }
}

TEST_F(ResultFilesTest, WriteAndReadBackBothImages) {
  Support({3, 24});
  test_result_mkdir();
  // Loading first brings the supported flags into memory. Without them no case would count and the
  // overall verdict would stay 0.
  read_bin();
  save_result(3, RL_PASS);
  save_result(24, RL_PASS);
  write_bin(kPhoneResultFile);
  std::string phone = Image(kPhoneResultFile);
  ASSERT_EQ(phone.size(), 256u);
  EXPECT_EQ(phone[4 * 3 + 3], 1);
  EXPECT_EQ(static_cast<uint8_t>(phone[255]), 1);
  pcba_phone = 1;
  save_result(3, RL_FAIL);
  write_bin(kPcbaResultFile);
  // Case 24 was never run on the board, yet the single failure of case 3 is enough to make the
  // overall verdict 2.
  EXPECT_EQ(static_cast<uint8_t>(Image(kPcbaResultFile)[255]), 2);

  // The filler 9 is neither verdict, so the values checked below can only have come from the
  // files.
  memset(pcba_bin, 9, sizeof(pcba_bin));
  memset(phone_bin, 9, sizeof(phone_bin));
  read_bin();
  EXPECT_EQ(phone_bin[4 * 24 + 3], 1);
  EXPECT_EQ(pcba_bin[4 * 3 + 3], 2);
}

TEST_F(ResultFilesTest, WritingAMissingFileLogsAndCreatesNothing) {
  platform_testing::ClearLogRecords();
  // write_bin replaces an existing file and does not create one; that is left to
  // test_result_mkdir.
  write_bin(kPhoneResultFile);
  EXPECT_EQ(access(root_.Host(kPhoneResultFile).c_str(), F_OK), -1);
  auto logs = platform_testing::LogRecordsWithTag("FACTORY");
  ASSERT_FALSE(logs.empty());
  // rfind with position 0 tests for a prefix, so the log line may carry more text after it.
  EXPECT_EQ(logs.back().text.rfind("write_bin: mmitest open /productinfo/wholephonetest.txt failed.", 0), 0u);
}

// A phone whose file was cut: cases 3, 24 and 40 supported, the file cut to 60 bytes, then
// a fresh start where only case 3 is run and passes. The missing records are rebuilt from
// the supported-item list as not tested, so the phone does not pass and the file still
// names 24 and 40 supported. Damage of other kinds is rebuilt the same way.
TEST_F(ResultFilesTest, ACutOrDamagedFileIsRebuiltAndCannotPass) {
  // Sixty bytes are 15 whole records, 0 to 14: case 3 survives the cut while 24 and 40 are lost.
  // The last two rows keep the full length and spoil one byte, so checking the size alone would
  // miss them.
  const struct {
    const char* name;
    void (*damage)(std::string* image);
  } cases[] = {
      {"cut to 60 bytes", [](std::string* image) { image->resize(60); }},
      {"empty", [](std::string* image) { image->clear(); }},
      {"a record's case id overwritten", [](std::string* image) { (*image)[4 * 24 + 1] = 7; }},
      {"a record's stage overwritten", [](std::string* image) { (*image)[4 * 40] = 9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files must go, since test_result_mkdir would keep the damaged one from the previous
    // round.
    unlink(root_.Host(kPhoneResultFile).c_str());
    unlink(root_.Host(kPcbaResultFile).c_str());
    clear_factory_config();
    Support({3, 24, 40});
    test_result_mkdir();
    platform_testing::ClearLogRecords();
    read_bin();  // whole files: nothing to rebuild
    EXPECT_EQ(platform_testing::LoggedText("FACTORY").find("damaged"), std::string::npos);
    std::string phone = Image(kPhoneResultFile);
    phone[4 * 3 + 3] = RL_FAIL;  // an earlier run's result that survives the damage
    c.damage(&phone);
    root_.Write(kPhoneResultFile, phone);
    // With memory zeroed, the supported flags seen below must come from read_bin.
    memset(phone_bin, 0, sizeof(phone_bin));
    memset(pcba_bin, 0, sizeof(pcba_bin));
    platform_testing::ClearLogRecords();
    read_bin();
    const std::string log = platform_testing::LoggedText("FACTORY");
    EXPECT_NE(log.find("/productinfo/wholephonetest.txt damaged"), std::string::npos) << log;
    for (int id : {3, 24, 40}) EXPECT_EQ(phone_bin[4 * id + 2], 1) << id;
    EXPECT_EQ(phone_bin[4 * 24 + 3], RL_NA);
    save_result(3, RL_PASS);
    write_bin(kPhoneResultFile);
    const std::string written = Image(kPhoneResultFile);
    ASSERT_EQ(written.size(), 256u);
    // Had the lost records come back as unsupported, case 3 would be the sole counted case and its
    // pass would give an overall 1.
    EXPECT_NE(static_cast<uint8_t>(written[255]), RL_PASS) << "a phone whose cases 24 and 40 never ran passed";
    for (int n = 0; n < 64; ++n) {
      EXPECT_EQ(written[4 * n], 0) << n;
      EXPECT_EQ(written[4 * n + 1], n) << n;
    }
    EXPECT_EQ(written[4 * 24 + 2], 1);
    EXPECT_EQ(written[4 * 40 + 2], 1);
    EXPECT_EQ(written[4 * 3 + 3], RL_PASS);
  }
}

// A fresh file that cannot be made whole on storage is not left behind: the next start
// creates it again.
TEST_F(ResultFilesTest, AFreshFileThatCouldNotBeSyncedIsCreatedAgain) {
  Support({3});
  replace_file_testing::FaultingCalls calls;
  replace_file_testing::ScopedCalls installed(&calls);
  // Just the first sync fails, which hits the board file, the one named in the log below.
  calls.Arm(replace_file_testing::Call::kSync, 1, replace_file_testing::Fault::kOnce);
  platform_testing::ClearLogRecords();
  test_result_mkdir();
  calls.Disarm();
  EXPECT_EQ(access(root_.Host(kPcbaResultFile).c_str(), F_OK), -1);
  EXPECT_NE(platform_testing::LoggedText("FACTORY").find("mmitest /productinfo/PCBAtest.txt write_len"),
            std::string::npos);
  test_result_mkdir();
  EXPECT_EQ(Image(kPcbaResultFile).size(), 256u);
  EXPECT_EQ(Image(kPhoneResultFile).size(), 256u);
}

// Every call of the files' creation fails in turn: a file is there whole or not at all, and
// the next start makes the missing ones.
TEST_F(ResultFilesTest, EveryFailedCallOfTheCreationLeavesNoCutFile) {
  Support({3, 24});
  test_result_mkdir();
  const std::string board = Image(kPcbaResultFile);
  const std::string phone = Image(kPhoneResultFile);
  const auto remove_both = [&] {
    unlink(root_.Host(kPcbaResultFile).c_str());
    unlink(root_.Host(kPhoneResultFile).c_str());
  };
  replace_file_testing::Sweep(
      {[&] {
         remove_both();
         platform_testing::ClearLogRecords();
       },
       [&] {
         test_result_mkdir();
         // A clean creation logs nothing, so any record under this tag counts as a reported
         // failure.
         return platform_testing::LogRecordsWithTag("FACTORY").empty();
       },
       [&](const std::string& where, bool ok) {
         for (const auto& [path, fresh] : {std::pair{kPcbaResultFile, board}, std::pair{kPhoneResultFile, phone}}) {
           const bool exists = access(root_.Host(path).c_str(), F_OK) == 0;
           // A missing file is acceptable after a failure, a partial one is not.
           EXPECT_TRUE(!exists || Image(path) == fresh) << where << ": " << path << " is not whole";
           if (ok) {
             EXPECT_TRUE(exists) << where << ": " << path << " missing, and no failure was logged";
           }
         }
         test_result_mkdir();
         EXPECT_TRUE(Image(kPcbaResultFile) == board) << where;
         EXPECT_TRUE(Image(kPhoneResultFile) == phone) << where;
       }},
      root_.Host("/productinfo"));
}

// Every call of a result write fails in turn; a fresh start then reads the previous results
// or the new ones whole, the new ones when no failure was logged.
TEST_F(ResultFilesTest, EveryFailedCallOfAWriteKeepsTheResultsWhole) {
  Support({3, 24});
  test_result_mkdir();
  read_bin();
  save_result(3, RL_PASS);
  write_bin(kPhoneResultFile);
  const std::string old_file = Image(kPhoneResultFile);
  save_result(24, RL_FAIL);
  uint8_t new_image[kImageBytes];
  memcpy(new_image, phone_bin, kImageBytes);
  // write_bin stores the image with its overall verdict worked out, so the expected bytes need the
  // same step: case 24 failed, which makes byte 255 equal 2.
  update_overall_verdict(new_image);
  const std::string new_file(reinterpret_cast<const char*>(new_image), kImageBytes);
  // If old and new were equal, the checks in the sweep could not tell a lost write from a stored
  // one.
  ASSERT_NE(new_file, old_file);
  replace_file_testing::Sweep(
      {[&] {
         // Each round starts with the old file on storage and the new results in memory, whatever
         // the round before left behind.
         root_.Write(kPhoneResultFile, old_file);
         memcpy(phone_bin, new_image, kImageBytes);
         pcba_phone = 0;
         platform_testing::ClearLogRecords();
       },
       [&] {
         write_bin(kPhoneResultFile);
         return platform_testing::LoggedText("FACTORY").find("failed") == std::string::npos;
       },
       [&](const std::string& where, bool ok) {
         memset(phone_bin, 0, sizeof(phone_bin));
         read_bin();
         const std::string read(reinterpret_cast<const char*>(phone_bin), kImageBytes);
         EXPECT_TRUE(read == old_file || read == new_file) << where;
         if (ok) {
           EXPECT_TRUE(read == new_file) << where << ": no failure logged, the new results are not stored";
         }
         // Comparing the file with what was loaded also rules out a repair that exists only in
         // memory.
         EXPECT_TRUE(Image(kPhoneResultFile) == read) << where;
       }},
      root_.Host("/productinfo"));
}

}  // namespace
