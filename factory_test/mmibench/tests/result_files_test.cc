#include "factory_test/mmibench/result_files.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "android/log_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "gtest/gtest.h"

namespace {

class ResultFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_factory_config();
    memset(pcba_bin, 0, sizeof(pcba_bin));
    memset(phone_bin, 0, sizeof(phone_bin));
    pcba_phone = 0;
    mkdir(root_.Host("/productinfo").c_str(), 0755);
  }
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
  test_result_mkdir();
  EXPECT_EQ(Image(kPhoneResultFile), "short");
}

TEST_F(ResultFilesTest, MissingProductInfoCreatesNothing) {
  rmdir(root_.Host("/productinfo").c_str());
  platform_testing::ClearLogRecords();
  test_result_mkdir();
  EXPECT_FALSE(platform_testing::LogRecordsWithTag("FACTORY").empty());
}

TEST_F(ResultFilesTest, SaveResultStoresOnlyPassAndFailAndProposedItemsInBoth) {
  save_result(3, 0);
  save_result(3, 3);
  save_result(3, 7);
  EXPECT_EQ(phone_bin[4 * 3 + 3], 0);
  save_result(3, RL_PASS);
  EXPECT_EQ(phone_bin[4 * 3 + 3], RL_PASS);
  EXPECT_EQ(pcba_bin[4 * 3 + 3], 0);
  save_result(27, RL_FAIL);  // NFC, a proposed item
  EXPECT_EQ(phone_bin[4 * 27 + 3], RL_FAIL);
  EXPECT_EQ(pcba_bin[4 * 27 + 3], RL_FAIL);
  pcba_phone = 1;
  save_result(5, RL_FAIL);
  EXPECT_EQ(pcba_bin[4 * 5 + 3], RL_FAIL);
  EXPECT_EQ(phone_bin[4 * 5 + 3], 0);
  save_result(200, RL_PASS);  // out of range: ignored
}

TEST_F(ResultFilesTest, OverallVerdict) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> records;  // supported case, verdict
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
  EXPECT_EQ(static_cast<uint8_t>(Image(kPcbaResultFile)[255]), 2);

  memset(pcba_bin, 9, sizeof(pcba_bin));
  memset(phone_bin, 9, sizeof(phone_bin));
  read_bin();
  EXPECT_EQ(phone_bin[4 * 24 + 3], 1);
  EXPECT_EQ(pcba_bin[4 * 3 + 3], 2);
  // A short file leaves the rest of its image as it was.
  root_.Write(kPhoneResultFile, std::string(8, '\0'));
  phone_bin[100] = 77;
  read_bin();
  EXPECT_EQ(phone_bin[100], 77);
  EXPECT_EQ(phone_bin[7], 0);
}

TEST_F(ResultFilesTest, WritingAMissingFileLogsAndCreatesNothing) {
  platform_testing::ClearLogRecords();
  write_bin(kPhoneResultFile);
  EXPECT_EQ(access(root_.Host(kPhoneResultFile).c_str(), F_OK), -1);
  auto logs = platform_testing::LogRecordsWithTag("FACTORY");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().text.rfind("write_bin: mmitest open /productinfo/wholephonetest.txt failed.", 0), 0u);
}

// A result that did not reach storage is logged as a failed write, never as written: the
// phone file here is the null device, which takes the bytes and cannot sync them.
TEST_F(ResultFilesTest, AWriteThatCannotBeSyncedIsLoggedAsFailed) {
  ASSERT_EQ(symlink("/dev/null", root_.Host(kPhoneResultFile).c_str()), 0);
  platform_testing::ClearLogRecords();
  write_bin(kPhoneResultFile);
  const std::string log = platform_testing::LoggedText("FACTORY");
  EXPECT_NE(log.find("write_bin: fsync /productinfo/wholephonetest.txt failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("pcba_phone ="), std::string::npos) << log;
}

// A file shorter than an image is read as far as it goes (the rest of the image stays) and
// logged: a cut result file is damage the factory line must see.
TEST_F(ResultFilesTest, AShortFileIsLogged) {
  root_.Write(kPhoneResultFile, std::string(256, '\1'));
  root_.Write(kPcbaResultFile, std::string(100, '\2'));
  pcba_bin[200] = 77;
  platform_testing::ClearLogRecords();
  read_bin();
  EXPECT_EQ(phone_bin[255], 1);
  EXPECT_EQ(pcba_bin[99], 2);
  EXPECT_EQ(pcba_bin[200], 77);
  const std::string log = platform_testing::LoggedText("FACTORY");
  EXPECT_NE(log.find("read_bin: read /productinfo/PCBAtest.txt short, len = 100 of 256"), std::string::npos) << log;
  EXPECT_EQ(log.find("wholephonetest.txt short"), std::string::npos) << log;
}

}  // namespace
