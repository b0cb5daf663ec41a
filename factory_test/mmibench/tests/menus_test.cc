#include "factory_test/mmibench/menus.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "android_platform/shell.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/config.h"
#include "factory_test/mmibench/result_files.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "testing/hang_guard.h"

namespace {

int NoopAction() { return 0; }

const menu_info kTwentyRows[] = {
    {0, "r0", NoopAction},  {0, "r1", NoopAction},  {0, "r2", NoopAction},  {0, "r3", NoopAction},  {0, "r4", NoopAction},
    {0, "r5", NoopAction},  {0, "r6", NoopAction},  {0, "r7", NoopAction},  {0, "r8", NoopAction},  {0, "r9", NoopAction},
    {0, "r10", NoopAction}, {0, "r11", NoopAction}, {0, "r12", NoopAction}, {0, "r13", NoopAction}, {0, "r14", NoopAction},
    {0, "r15", NoopAction}, {0, "r16", NoopAction}, {0, "r17", NoopAction}, {0, "r18", NoopAction}, {0, "r19", NoopAction},
    {0, nullptr, nullptr}};

menu TwentyRowMenu() {
  menu m{};
  m.rows = kTwentyRows;
  m.item_total = 20;
  m.end = 8;
  m.page = 1;
  m.page_total = 3;
  return m;
}

class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UiLayout l = ui_compute_layout(720, 1280);
    l.max_items = 8;
    ui_set_layout(l);
    platform_testing::ClearLogRecords();
    android_platform_testing::ResetShell();
    clear_factory_config();
    memset(pcba_bin, 0, sizeof(pcba_bin));
    memset(phone_bin, 0, sizeof(phone_bin));
    android_platform::SetTimeScale(0.001);
  }
  void TearDown() override {
    android_platform::SetTimeScale(0);
    ui_set_layout(ui_compute_layout(720, 1280));
  }
  void Support(std::initializer_list<int> ids) {
    for (int id : ids) factory_config().case_support[id] = {static_cast<uint8_t>(id), 1};
  }
  static int CountLogs(const std::string& text) {
    int n = 0;
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) n += r.text.find(text) != std::string::npos;
    return n;
  }
  static int WaitCount() {
    int n = 0;
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      n += r.text.find("mmitest waite key") != std::string::npos;
    }
    return n;
  }
  // Answers the next `keys.size()` button waits, one key each, in order.
  std::thread AnswerButtonWaits(std::vector<int> keys) {
    return std::thread([keys] {
      for (size_t i = 0; i < keys.size(); ++i) {
        hang_guard::AwaitTrue([&] { return WaitCount() > static_cast<int>(i); },
                                R"(WaitCount() > static_cast<int>(i))");
        // The wait empties the queue before it logs, so the key cannot be lost.
        input_event e{};
        e.type = EV_KEY;
        e.code = static_cast<uint16_t>(keys[i]);
        e.value = 1;
        ui_process_event(-1, &e);
      }
    });
  }
  factory_testing::FactoryRoot root_{false};
};

TEST_F(MenusTest, KeysBecomeMenuActions) {
  struct Case {
    int key;
    int action;
  } cases[] = {{1, 1},        {8, 8},         {9, NO_ACTION},       {106, GO_HOME},
               {107, NEXT_PAGE}, {114, HIGHLIGHT_DOWN}, {115, SELECT_ITEM}, {116, GO_BACK},
               {110, NO_ACTION}, {158, NO_ACTION},  {0, NO_ACTION}};
  for (const Case& c : cases) EXPECT_EQ(device_handle_key(c.key), c.action) << c.key;
}

TEST_F(MenusTest, TouchOnTheThirdRowOfPageTwoRunsRowTen) {
  menu m = TwentyRowMenu();
  EXPECT_EQ(menu_change(&m, NEXT_PAGE), -1);
  EXPECT_EQ(m.page, 2);
  EXPECT_EQ(m.first, 8);
  EXPECT_EQ(m.end, 16);
  EXPECT_EQ(m.selected, 8);
  EXPECT_EQ(menu_change(&m, 3), 10);
  EXPECT_EQ(menu_change(&m, 9), -1);  // beyond the visible rows
  EXPECT_EQ(menu_change(&m, SELECT_ITEM), 10);
  EXPECT_EQ(menu_change(&m, GO_BACK), -2);
  EXPECT_EQ(menu_change(&m, GO_HOME), -2);
  EXPECT_EQ(menu_change(&m, NO_ACTION), -1);
}

TEST_F(MenusTest, PagingWrapsBothWays) {
  menu m = TwentyRowMenu();
  menu_change(&m, NEXT_PAGE);
  menu_change(&m, NEXT_PAGE);
  EXPECT_EQ(m.page, 3);
  EXPECT_EQ(m.first, 16);
  EXPECT_EQ(m.end, 20);
  EXPECT_EQ(menu_change(&m, 4), 19);
  EXPECT_EQ(menu_change(&m, 5), -1);
  menu_change(&m, NEXT_PAGE);  // the last page goes back to page 1
  EXPECT_EQ(m.page, 1);
  EXPECT_EQ(m.first, 0);
  EXPECT_EQ(m.end, 8);
  // Highlight down pages on and wraps from the last row to row 0.
  m = TwentyRowMenu();
  for (int i = 0; i < 8; ++i) menu_change(&m, HIGHLIGHT_DOWN);
  EXPECT_EQ(m.selected, 8);
  EXPECT_EQ(m.page, 2);
  EXPECT_EQ(m.first, 8);
  for (int i = 0; i < 11; ++i) menu_change(&m, HIGHLIGHT_DOWN);
  EXPECT_EQ(m.selected, 19);
  EXPECT_EQ(m.page, 3);
  menu_change(&m, HIGHLIGHT_DOWN);
  EXPECT_EQ(m.selected, 0);
  EXPECT_EQ(m.page, 1);
  EXPECT_EQ(m.end, 8);
}

TEST_F(MenusTest, SetMenuLoadsRootAndLists) {
  ui_set_layout(ui_compute_layout(720, 1280));  // 12 rows a page
  Support({1, 3, 24, 27});
  config_supported_item();
  menu m{};
  m.root_selected = 4;
  set_menu(&m, ROOT_MENU);
  EXPECT_STREQ(m.title, "* Tamberline Factory Test ");
  EXPECT_EQ(m.item_total, 11);
  EXPECT_EQ(m.selected, 4);
  EXPECT_EQ(m.end, 11);
  EXPECT_EQ(m.page_total, 1);
  set_menu(&m, PCBA_TEST_MENU);
  EXPECT_EQ(m.parent_id, ROOT_MENU);
  EXPECT_EQ(m.item_total, 3);  // TP, Key, RTC
  EXPECT_STREQ(m.rows[2].title, "> Test RTC");
  set_menu(&m, SUGGEST_TEST_MENU);
  EXPECT_EQ(m.item_total, 1);
  EXPECT_STREQ(m.rows[0].title, "> Test NFC");
  set_menu(&m, 99);
  EXPECT_EQ(m.current_id, SUGGEST_TEST_MENU);
  menu empty{};
  clear_factory_config();
  config_supported_item();
  set_menu(&empty, PHONE_TEST_MENU);
  EXPECT_EQ(empty.item_total, 0);
  EXPECT_EQ(empty.page_total, 0);
  EXPECT_EQ(menu_change(&empty, SELECT_ITEM), -1);
  EXPECT_EQ(menu_change(&empty, HIGHLIGHT_DOWN), -1);
}

TEST_F(MenusTest, ReportTextsFromTheCurrentImage) {
  Support({1, 3, 24, 27});
  phone_bin[4 * 1 + 3] = RL_PASS;
  phone_bin[4 * 3 + 3] = RL_FAIL;
  phone_bin[4 * 24 + 3] = RL_NS;
  phone_bin[4 * 27 + 3] = 9;
  pcba_phone = 0;
  updata_test_result(PHONE_RESULT_MENU, 0);
  const menu_info* rows = menu_list(PHONE_RESULT_MENU);
  EXPECT_STREQ(rows[0].title, "- Test TP:PASS");
  EXPECT_STREQ(rows[1].title, "- Test Key:FAIL");
  EXPECT_STREQ(rows[2].title, "- Test RTC:NS");
  EXPECT_EQ(rows[3].func, nullptr);
  updata_test_result(SUGGEST_RESULT_MENU, 0);
  EXPECT_STREQ(menu_list(SUGGEST_RESULT_MENU)[0].title, "- Test NFC:NA");
}

TEST_F(MenusTest, BoardAutoRunSkipsLcdAndParallelCasesThenRetestsFailures) {
  mkdir(root_.Host("/productinfo").c_str(), 0777);
  Support({0, 6, 7, 14, 15, 21, 22, 23, 24});
  test_result_mkdir();
  read_bin();
  // Show the parallel results, then answer "Retest Fail".
  std::thread answer = AnswerButtonWaits({KEY_VIR_NEXT_PAGE});
  EXPECT_EQ(PCBA_auto_all_test(), 0);
  answer.join();
  // The cameras in sequence, never Lcd nor the parallel items; with no camera library both
  // fail and are retested once.
  std::vector<std::string> sequence;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    if (r.text.find("camera test, cameraID=") != std::string::npos) sequence.push_back(r.text);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"test_fcamera_start: enter front camera test, cameraID= 1\n",
                                                "test_bcamera_start: enter back camera test, cameraID= 0\n",
                                                "test_fcamera_start: enter front camera test, cameraID= 1\n",
                                                "test_bcamera_start: enter back camera test, cameraID= 0\n"}));
  EXPECT_EQ(CountLogs("mmitest Do id=0"), 0);
  // GPS opened at the start (no module to load), its pretest read and closed at the end.
  EXPECT_EQ(CountLogs("gps open error = -1"), 1);
  EXPECT_EQ(CountLogs("pretest:sPreTest = 0"), 1);
  EXPECT_EQ(CountLogs("sGpsIntrfc->stop() ret=-1"), 1);
  // The background Bluetooth scan, with no module to find a device, then the retest of the
  // failed Bluetooth row.
  EXPECT_EQ(CountLogs("mmitest test scan begin"), 2);
  EXPECT_EQ(CountLogs("mmitest BT MMI:HAL failed to initialize"), 2);
  std::string board = root_.Read("/productinfo/PCBAtest.txt");
  ASSERT_EQ(board.size(), 256u);
  EXPECT_EQ(board[4 * 7 + 3], RL_FAIL);
  EXPECT_EQ(board[4 * 6 + 3], RL_FAIL);
  EXPECT_EQ(board[4 * 22 + 3], RL_FAIL);  // the real Wi-Fi pretest: no scan ran
  EXPECT_EQ(board[4 * 15 + 3], RL_FAIL);  // the real SIM pretest: no modem channel
  EXPECT_EQ(board[4 * 14 + 3], RL_FAIL);  // the real SD pretest: no card
  EXPECT_EQ(board[4 * 21 + 3], RL_FAIL);  // the real Bluetooth pretest: no device found
  EXPECT_EQ(board[4 * 23 + 3], RL_FAIL);  // the real GPS pretest: no satellite heard
  EXPECT_EQ(board[255], RL_FAIL);
}

TEST_F(MenusTest, WholePhoneRunRunsLcdThenTheCamerasAndBackSkipsTheRetest) {
  mkdir(root_.Host("/productinfo").c_str(), 0777);
  Support({0, 6, 7});
  test_result_mkdir();
  read_bin();
  // PASS for the LCD item; the cameras fail without their library; then "Back" at the
  // parallel results. (No real item answers 4 or 5, which would stop the run.)
  std::thread answer = AnswerButtonWaits({KEY_VOLUMEDOWN, KEY_VIR_FAIL});
  EXPECT_EQ(auto_all_test(), 0);
  answer.join();
  EXPECT_EQ(CountLogs("mmitest Do, id=0"), 1);
  EXPECT_EQ(CountLogs("enter front camera test"), 1);
  EXPECT_EQ(CountLogs("enter back camera test"), 1);
  EXPECT_EQ(CountLogs("mmitest retest fail cases!"), 0);
  EXPECT_EQ(WaitCount(), 2);
  std::string phone = root_.Read("/productinfo/wholephonetest.txt");
  ASSERT_EQ(phone.size(), 256u);
  EXPECT_EQ(phone[3], RL_PASS);
  EXPECT_EQ(phone[4 * 6 + 3], RL_FAIL);
  EXPECT_EQ(phone[4 * 7 + 3], RL_FAIL);
}

TEST_F(MenusTest, FactoryResetWritesExactlyThreeLinesAndRebootsToRecovery) {
  mkdir(root_.Host("/cache").c_str(), 0755);
  EXPECT_EQ(phone_shutdown(), 0);
  EXPECT_EQ(root_.Read("/cache/recovery/command"),
            "--wipe_data\n--locale=en_US\n--reason=wipe_data_via_recovery\n");
  EXPECT_EQ(android_platform_testing::ShellCommands(), (std::vector<std::string>{"reboot recovery"}));
  android_platform_testing::ResetShell();
  EXPECT_EQ(phone_reboot(), 0);
  EXPECT_EQ(android_platform_testing::ShellCommands(), (std::vector<std::string>{"reboot normal"}));
}

TEST_F(MenusTest, FactoryResetWithoutCacheFailsWithoutRebooting) {
  root_.Write("/cache", "a file, not a directory");
  EXPECT_EQ(phone_shutdown(), -1);
  EXPECT_TRUE(android_platform_testing::ShellCommands().empty());
}

// The recovery command must be on storage before the reboot into a wipe: a command file that
// cannot be synced (here the null device) fails the reset without rebooting.
TEST_F(MenusTest, FactoryResetWhoseCommandCannotBeSyncedFailsWithoutRebooting) {
  mkdir(root_.Host("/cache").c_str(), 0755);
  mkdir(root_.Host("/cache/recovery").c_str(), 0755);
  ASSERT_EQ(symlink("/dev/null", root_.Host("/cache/recovery/command").c_str()), 0);
  EXPECT_EQ(phone_shutdown(), -1);
  EXPECT_TRUE(android_platform_testing::ShellCommands().empty());
}

}  // namespace
