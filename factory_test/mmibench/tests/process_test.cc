// The mmibench program run as its own process in a private phone file system: the
// real start-up and root menu, seen through the fb0 dumps it writes under $FT_ROOT/screens;
// keys sent from this process through the key device; and whole runs through the root
// menu with the simulated radios and camera, checked through the result files, the fakes'
// call files and the program's record file (its shell commands, restarts and attribute
// writes).
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/devices_testing.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/phone_info.h"
#include "factory_test/mmibench/testing/fake_modem_process.h"
#include "factory_test/mmibench/testing/fake_supplicant_process.h"
#include "gtest/gtest.h"
#include "testing/emulator.h"

namespace {

namespace apt = android_platform_testing;

constexpr char RL_PASS_BYTE = 1;
constexpr char RL_FAIL_BYTE = 2;

// The program's process, stopped and reaped when the test ends. mmibench has no shutdown of
// its own (it runs until the phone goes down), so it is stopped as the platform stops a
// process, with SIGTERM, and it must end by that signal: a program that ended before (a
// sanitizer's exit code after a report, a crash) or ends otherwise fails the test.
class Program {
 public:
  // With `fakes` (FT_FAKE_INIT, FT_FAKE_SENSORS and their values) the test build runs, beside
  // the fakes they describe.
  using Fakes = std::vector<std::pair<const char*, std::string>>;
  Program(const std::string& log_file, const std::string& record_file = "",
          const std::string& properties_file = "", const char* time_scale = "0.01", const char* wall_clock = nullptr,
          const char* path = nullptr, const Fakes& fakes = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!fakes.empty()) {
        for (const auto& [name, value] : fakes) setenv(name, value.c_str(), 1);
        setenv("PLATFORM_LOG_FILE", log_file.c_str(), 1);
        setenv("FT_TIME_SCALE", time_scale, 1);
        if (!record_file.empty()) setenv("PLATFORM_RECORD_FILE", record_file.c_str(), 1);
        if (!properties_file.empty()) setenv("PLATFORM_PROPERTIES_FILE", properties_file.c_str(), 1);
        native_testing::ExecBuildProgram({MMIBENCH_TEST_BUILD});
        _exit(127);
      }
      if (path != nullptr) setenv("PATH", path, 1);
      if (wall_clock != nullptr) setenv("FT_WALL_CLOCK", wall_clock, 1);
      setenv("PLATFORM_LOG_FILE", log_file.c_str(), 1);
      if (!record_file.empty()) setenv("PLATFORM_RECORD_FILE", record_file.c_str(), 1);
      if (!properties_file.empty()) setenv("PLATFORM_PROPERTIES_FILE", properties_file.c_str(), 1);
      setenv("FT_TIME_SCALE", time_scale, 1);
      native_testing::ExecBuildProgram({MMIBENCH_PROGRAM});
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ <= 0) return;
    const bool ran_until_stopped = Running();
    if (ran_until_stopped) kill(pid_, SIGTERM);
    // The bound only turns a program that ignores the signal into a failure.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Running() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ADD_FAILURE() << "mmibench did not end within 60 s of SIGTERM";
      return;
    }
    if (!ran_until_stopped) {
      ADD_FAILURE() << "mmibench ended before it was stopped, by " << Describe(status_);
      return;
    }
    const bool by_sigterm = WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM;
    EXPECT_TRUE(by_sigterm) << "mmibench ended by " << Describe(status_);
  }
  // False once the program has ended (its status is kept for the destructor's check).
  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return !ended_;
  }

 private:
  static std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.AddFramebuffer(720, 1280);
    root_.AddInputDevice(0, "sim-keys", "key 114 115 116\n");
    log_file_ = root_.Host("/program.log");
  }
  // Waits until the file at host path `file` holds `text` after the `nth` occurrence of
  // `after` (when given), or the program ended; false when it ended.
  bool WaitForText(Program& program, const std::string& file, const std::string& text, const std::string& after = "",
                   int nth = 1) {
    // The bound only turns a hung program into a failure; the condition is the text.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto found = [&] {
      std::string content = ReadFile(file);
      size_t start = 0;
      for (int i = 0; !after.empty() && i < nth && start != std::string::npos; ++i) {
        start = content.find(after, i == 0 ? 0 : start + 1);
      }
      return start != std::string::npos && content.find(text, start) != std::string::npos;
    };
    while (!found()) {
      if (!program.Running() || std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool WaitForLog(Program& program, const std::string& text, const std::string& after = "", int nth = 1) {
    return WaitForText(program, log_file_, text, after, nth);
  }
  // Presses and releases `code` on the key device.
  static bool Press(int code) {
    return apt::SendInputEvent("/dev/input/event0", EV_KEY, code, 1) &&
           apt::SendInputEvent("/dev/input/event0", EV_KEY, code, 0);
  }
  // On the touch panel event1: one finger down at (x, y) and up again, with tracking ids.
  static bool Tap(int x, int y) {
    const char* touch = "/dev/input/event1";
    return apt::SendInputEvent(touch, EV_ABS, ABS_MT_TRACKING_ID, 7) &&
           apt::SendInputEvent(touch, EV_ABS, ABS_MT_POSITION_X, x) &&
           apt::SendInputEvent(touch, EV_ABS, ABS_MT_POSITION_Y, y) && apt::SendInputEvent(touch, EV_SYN, SYN_REPORT, 0) &&
           apt::SendInputEvent(touch, EV_ABS, ABS_MT_TRACKING_ID, -1) && apt::SendInputEvent(touch, EV_SYN, SYN_REPORT, 0);
  }
  // Waits until the last screen dump satisfies `shows`, or the program ended.
  template <typename Shows>
  bool WaitForScreen(Program& program, Shows shows) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> dumps = Dumps();
      int width = 0, height = 0;
      std::vector<uint8_t> rgb;
      if (!dumps.empty() && apt::ReadPng(dumps.back(), &width, &height, &rgb) && shows(rgb, width, height)) return true;
      if (!program.Running() || std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // From the root menu into the board single-item menu, whose one row is run.
  bool EnterTheOnlyBoardItem(Program& program) {
    if (!WaitForLog(program, "the pressed key = 110")) return false;
    for (int i = 0; i < 2; ++i) {
      if (!Press(KEY_VOLUMEDOWN)) return false;  // "> Board Single Test Item"
    }
    return Press(KEY_VOLUMEUP) &&
           WaitForLog(program, "the pressed key = 110", "PCBA_TEST_MENU: item_total = 1") &&
           Press(KEY_VOLUMEUP) && WaitForLog(program, "enter function:");
  }
  // Once the item ended, back to the root menu, which writes the board file.
  bool LeaveTheBoardMenu(Program& program) {
    return WaitForLog(program, "the pressed key = 110", "Test Time:") && Press(KEY_POWER) &&
           WaitForLog(program, "the pressed key = 110", "back to father Menu");
  }
  std::vector<std::string> Dumps() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Host("/screens"), error)) {
      if (entry.path().extension() == ".png") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  factory_testing::FactoryRoot root_;
  std::string log_file_;
};

// The supported flags of the 64 cases: `supported` set, every other case off.
std::string Config(std::initializer_list<int> supported) {
  std::string text = "# case\tsupported\ttitle\n";
  for (int id = 0; id < 64; ++id) {
    bool on = std::find(supported.begin(), supported.end(), id) != supported.end();
    text += std::to_string(id) + "\t" + (on ? "1" : "0") + "\tcase " + std::to_string(id) + "\n";
  }
  return text;
}

int CountColour(const std::vector<uint8_t>& rgb, int width, int y1, int y2, int r, int g, int b) {
  int n = 0;
  for (int y = y1; y < y2; ++y) {
    for (int x = 0; x < width; ++x) {
      size_t i = (static_cast<size_t>(y) * width + x) * 3;
      n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    }
  }
  return n;
}

TEST_F(ProcessTest, StartsIntoTheRootMenu) {
  Program program(log_file_);
  // The root loop logs each key it took; the first is the 20 s time-out, after the menu
  // was drawn and shown.
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  std::string log = ReadFile(log_file_);
  EXPECT_NE(log.find("==== factory test start ===="), std::string::npos);
  EXPECT_NE(log.find("native mmi: show root menu"), std::string::npos);
  auto dumps = Dumps();
  ASSERT_FALSE(dumps.empty());
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(apt::ReadPng(dumps.back(), &width, &height, &rgb));
  ASSERT_EQ(width, 720);
  ASSERT_EQ(height, 1280);
  // Title band of 118 rows, then the first row highlighted (79 rows).
  EXPECT_GT(CountColour(rgb, width, 0, 118, 62, 10, 51), 720 * 118 / 2);
  EXPECT_EQ(CountColour(rgb, width, 118, 1280, 62, 10, 51), 0);
  EXPECT_GT(CountColour(rgb, width, 118, 118 + 79, 201, 143, 182), 720 * 79 / 2);
  EXPECT_TRUE(program.Running());
}

TEST_F(ProcessTest, KeysFromThisProcessMoveTheHighlight) {
  Program program(log_file_);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(apt::SendInputEvent("/dev/input/event0", EV_KEY, KEY_VOLUMEDOWN, 1));
  ASSERT_TRUE(apt::SendInputEvent("/dev/input/event0", EV_KEY, KEY_VOLUMEDOWN, 0));
  // The menu is drawn again before the next key wait, which ends in a time-out.
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "the action: HIGHLIGHT_DOWN")) << ReadFile(log_file_);
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(apt::ReadPng(Dumps().back(), &width, &height, &rgb));
  EXPECT_EQ(CountColour(rgb, width, 118, 118 + 79, 201, 143, 182), 0);
  EXPECT_GT(CountColour(rgb, width, 118 + 79, 118 + 158, 201, 143, 182), 720 * 79 / 2);
}

// A second program in a root whose first program was killed: opening the key device removes
// the key FIFO the first one left, so the root holds one FIFO and each key arrives once.
TEST_F(ProcessTest, ASecondProgramInTheSameRootFindsNoFifoLeftBehind) {
  {
    Program first(log_file_);
    ASSERT_TRUE(WaitForLog(first, "the pressed key = 110")) << ReadFile(log_file_);
  }  // ended by SIGTERM, without closing its devices
  const std::string second_log = root_.Host("/second.log");
  Program second(second_log);
  ASSERT_TRUE(WaitForText(second, second_log, "the pressed key = 110")) << ReadFile(second_log);
  std::vector<std::string> fifos;
  for (const auto& entry : std::filesystem::directory_iterator(root_.Host("/.input_control/dev/input"))) {
    const std::string name = entry.path().filename().string();
    if (name.find(".control") != std::string::npos) fifos.push_back(name);
  }
  EXPECT_EQ(fifos, std::vector<std::string>{"event0.control"});
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  // A second copy of the key would be taken before the next wait runs out.
  ASSERT_TRUE(WaitForText(second, second_log, "the pressed key = 110", "the action: HIGHLIGHT_DOWN"))
      << ReadFile(second_log);
  const std::string log = ReadFile(second_log);
  const size_t first_down = log.find("the action: HIGHLIGHT_DOWN");
  EXPECT_EQ(log.find("the action: HIGHLIGHT_DOWN", first_down + 1), std::string::npos) << log;
}

// Each case runs its own program in its own root: a second program started in a root whose
// first program was killed can be handed that program's key FIFOs' leftovers.
struct RestartCase {
  int row;
  const char* record;
  const char* command_file;  // the recovery command written, "" for none
};

class RestartTest : public ProcessTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTest, RebootAndFactoryResetFromTheRootMenuAreRecorded) {
  const RestartCase& c = GetParam();
  std::filesystem::create_directories(root_.Host("/cache"));
  const std::string records = root_.Host("/records.txt");
  Program program(log_file_, records);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  for (int i = 0; i < c.row; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForText(program, records, c.record)) << ReadFile(log_file_);
  EXPECT_EQ(ReadFile(records), std::string(c.record) + "\n");
  EXPECT_EQ(ReadFile(root_.Host("/cache/recovery/command")), c.command_file);
  // Nothing restarts here: the program goes on in its root menu.
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "the pressed key = 115"));
}

INSTANTIATE_TEST_SUITE_P(
    RootMenuRows, RestartTest,
    ::testing::Values(RestartCase{9, "shell reboot normal", ""},  // "< Reboot"
                      RestartCase{10, "shell reboot recovery",
                                  "--wipe_data\n--locale=en_US\n--reason=wipe_data_via_recovery\n"}));

// A 720x960 screen holds eight menu rows, so the root menu's eleven rows take two pages;
// a touch panel with the screen's own ranges sits beside the key device.
class PagingTest : public ProcessTest {
 protected:
  static constexpr int kHeight = 960;
  void SetUp() override {
    root_.AddFramebuffer(720, kHeight);
    root_.AddInputDevice(0, "sim-keys", "key 114 115 116\n");
    root_.AddInputDevice(1, "sim-touch", "abs 53 0 720\nabs 54 0 960\n");
    log_file_ = root_.Host("/program.log");
  }
  // The rows the last dump shows: the white rule is drawn two pixels under the last row.
  int VisibleRows() {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (!apt::ReadPng(Dumps().back(), &width, &height, &rgb)) return -1;
    for (int rows = 0; rows <= 8; ++rows) {
      int y = 118 + rows * 79 + 2;
      if (CountColour(rgb, width, y, y + 2, 255, 255, 255) == 2 * width) return rows;
    }
    return -1;
  }
  // The visible row the last dump highlights, -1 for none.
  int HighlightedRow() {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (!apt::ReadPng(Dumps().back(), &width, &height, &rgb)) return -1;
    for (int row = 0; row < 8; ++row) {
      if (CountColour(rgb, width, 118 + row * 79, 118 + (row + 1) * 79, 201, 143, 182) > width * 79 / 2) return row;
    }
    return -1;
  }
};

TEST_F(PagingTest, HighlightDownPagesOnAndWrapsToTheFirstRow) {
  Program program(log_file_);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  EXPECT_NE(ReadFile(log_file_).find("ROOT_MENU: item_total = 11, page_total = 2"), std::string::npos);
  EXPECT_EQ(VisibleRows(), 8);
  // Each step: the downs pressed so far, then the page's rows and highlighted row shown.
  struct Step {
    int downs;
    int visible_rows;
    int highlighted;
  };
  const Step steps[] = {{7, 8, 7}, {8, 3, 0}, {10, 3, 2}, {11, 8, 0}};
  int pressed = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.downs);
    for (; pressed < step.downs; ++pressed) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
    ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "the action: HIGHLIGHT_DOWN", step.downs))
        << ReadFile(log_file_);
    EXPECT_EQ(VisibleRows(), step.visible_rows);
    EXPECT_EQ(HighlightedRow(), step.highlighted);
  }
}

TEST_F(PagingTest, TouchesTurnThePageAndRunARowOfPageTwo) {
  const std::string records = root_.Host("/records.txt");
  Program program(log_file_, records);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Tap(360, kHeight - 72));  // "Next", the middle button
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "the action: NEXT_PAGE")) << ReadFile(log_file_);
  EXPECT_EQ(VisibleRows(), 3);
  EXPECT_EQ(HighlightedRow(), 0);  // row 8 of 11, the first of page 2
  // Page 2 has three rows: a touch on the fourth runs nothing.
  ASSERT_TRUE(Tap(360, 118 + 3 * 79 + 40));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "press item No = 4")) << ReadFile(log_file_);
  EXPECT_EQ(ReadFile(records), "");
  // The second row of page 2 is "< Reboot".
  ASSERT_TRUE(Tap(360, 118 + 79 + 40));
  ASSERT_TRUE(WaitForText(program, records, "shell reboot normal")) << ReadFile(log_file_);
  EXPECT_EQ(ReadFile(records), "shell reboot normal\n");
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "press item No = 2")) << ReadFile(log_file_);
  EXPECT_EQ(HighlightedRow(), 1);
}

// One item, the first row of the board's single-item menu, run through the root menu and
// left again; its verdict is read back from the board file the root menu writes.
struct BoardItemCase {
  const char* name;
  int case_id;
  const char* key_lines;   // added to the configuration
  const char* wall_clock;  // FT_WALL_CLOCK, or null for the real clock
  std::vector<int> presses;  // keys sent once the item waits
  char verdict;
  const char* log_text;   // a line the item logs
  const char* file_path;  // a phone file written first, or null
  const char* file_text;
};

class BoardItemTest : public ProcessTest, public ::testing::WithParamInterface<BoardItemCase> {};

TEST_P(BoardItemTest, RunsFromTheBoardMenuAndKeepsItsVerdict) {
  const BoardItemCase& c = GetParam();
  std::filesystem::create_directories(root_.Host("/productinfo"));
  root_.Write("/vendor/etc/PCBA.conf", Config({c.case_id}) + c.key_lines);
  if (c.file_path != nullptr) root_.Write(c.file_path, c.file_text);
  Program program(log_file_, "", "", "0.01", c.wall_clock);
  ASSERT_TRUE(EnterTheOnlyBoardItem(program)) << ReadFile(log_file_);
  for (size_t i = 0; i < c.presses.size(); ++i) {
    // The key item logs its count before each wait.
    ASSERT_TRUE(i == 0 ? WaitForLog(program, "mmitest start") : WaitForLog(program, "mmitest count=" + std::to_string(i)))
        << ReadFile(log_file_);
    ASSERT_TRUE(Press(c.presses[i]));
  }
  ASSERT_TRUE(LeaveTheBoardMenu(program)) << ReadFile(log_file_);
  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  ASSERT_EQ(board.size(), 256u);
  EXPECT_EQ(board[4 * c.case_id + 2], 1);
  EXPECT_EQ(board[4 * c.case_id + 3], c.verdict);
  EXPECT_NE(ReadFile(log_file_).find(c.log_text), std::string::npos) << c.log_text;
}

// Wi-Fi from the board menu: the test build's own fake init brings the supplicant service up,
// and the fake supplicant beside the program answers its scan through the real wpa_ctrl.
struct WifiCase {
  const char* name;
  int access_points;  // lines after the header
  char verdict;
  const char* counted;  // the item's count line
  int shown;            // access points drawn
};

class WifiProcessTest : public ProcessTest, public ::testing::WithParamInterface<WifiCase> {};

TEST_P(WifiProcessTest, ScansThroughTheFakeSupplicantBesideTheProgram) {
  const WifiCase& c = GetParam();
  constexpr int kWifiCase = 22;
  std::filesystem::create_directories(root_.Host("/productinfo"));
  std::filesystem::create_directories(root_.Host("/data/misc/wifi"));
  root_.Write("/vendor/etc/PCBA.conf", Config({kWifiCase}));
  root_.Write("/vendor/etc/wifi/wpa_supplicant.conf", "ctrl_interface=wlan0\n");
  mmibench_testing::FakeSupplicantProcess supplicant(root_, FAKE_SUPPLICANT_SCRIPT, "/data/system/wpa_supplicant/sta",
                                                     mmibench_testing::ScanResultsText(c.access_points));
  ASSERT_TRUE(supplicant.started());
  const std::string records = root_.Host("/records.txt");
  Program program(log_file_, records, "", "0.01", nullptr, nullptr, {{"FT_FAKE_INIT", "wpa_supplicant=300"}});
  ASSERT_TRUE(EnterTheOnlyBoardItem(program)) << ReadFile(log_file_);
  ASSERT_TRUE(LeaveTheBoardMenu(program)) << ReadFile(log_file_);

  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  ASSERT_EQ(board.size(), 256u);
  EXPECT_EQ(board[4 * kWifiCase + 2], 1);
  EXPECT_EQ(board[4 * kWifiCase + 3], c.verdict);
  const std::string log = ReadFile(log_file_);
  EXPECT_NE(log.find(c.counted), std::string::npos) << log;
  int shown = 0;
  for (size_t at = log.find("wifi_show_result: str="); at != std::string::npos;
       at = log.find("wifi_show_result: str=", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, c.shown);
  EXPECT_NE(supplicant.Commands().find("IFNAME=wlan0 REMOVE_NETWORK all\nIFNAME=wlan0 SCAN\nIFNAME=wlan0 SCAN_RESULTS\n"),
            std::string::npos)
      << supplicant.Commands();
  const std::string recorded = ReadFile(records);
  const size_t insmod = recorded.find("shell insmod /lib/modules/kwelwl_ng.ko\n");
  EXPECT_NE(insmod, std::string::npos) << recorded;
  EXPECT_NE(recorded.find("shell rmmod /lib/modules/kwelwl_ng.ko\n", insmod), std::string::npos) << recorded;
}

INSTANTIATE_TEST_SUITE_P(
    ScanResults, WifiProcessTest,
    ::testing::Values(WifiCase{"ThirtyLinesKeepFifteen", 30, RL_PASS_BYTE, "sAPNum = 15;line-1  =30", 5},
                      WifiCase{"HeaderOnlyFails", 0, RL_FAIL_BYTE, "sAPNum = 0;line-1  =0", 0}),
    [](const ::testing::TestParamInfo<WifiCase>& info) { return std::string(info.param.name); });

const char kTwoKeys[] = "key\tPower\t116\nkey\tVolumeDown\t114\n";

INSTANTIATE_TEST_SUITE_P(
    KeysRtcAndEmmc, BoardItemTest,
    ::testing::Values(
        BoardItemCase{"AllKeysPressed", 3, kTwoKeys, nullptr, {KEY_POWER, KEY_VOLUMEDOWN}, RL_PASS_BYTE,
                      "mmitest count=2\n", nullptr, nullptr},
        BoardItemCase{"AKeyNeverPressedRunsOut", 3, kTwoKeys, nullptr, {KEY_POWER}, RL_FAIL_BYTE,
                      "mmitest key = 110\n", nullptr, nullptr},
        BoardItemCase{"RtcTickingEvery900ms", 24, "", "900000 997", {}, RL_PASS_BYTE, "time_use time is 27", nullptr,
                      nullptr},
        BoardItemCase{"RtcStartedOnATickOf1s", 24, "", "1000000 997", {}, RL_FAIL_BYTE, "time_use time is 30", nullptr,
                      nullptr},
        BoardItemCase{"RtcTickingEvery1100ms", 24, "", "1100000 997", {}, RL_FAIL_BYTE, "time_use time is 33", nullptr,
                      nullptr},
        // 2^21 sectors of 512 bytes: "1.00 GB".
        BoardItemCase{"EmmcOfTwoToTheTwentyOneSectors", 45, "", nullptr, {}, RL_PASS_BYTE,
                      "sys/block/mmcblk0/size value = 2097152.000000, read_len = 8 \n", "/sys/block/mmcblk0/size",
                      "2097152\n"},
        BoardItemCase{"EmmcWithAnEmptySize", 45, "", nullptr, {}, RL_FAIL_BYTE, "enter function:> Test EMMC",
                      "/sys/block/mmcblk0/size", ""},
        BoardItemCase{"NoEmmc", 45, "", nullptr, {}, RL_FAIL_BYTE, "enter function:> Test EMMC", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<BoardItemCase>& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, PhoneSingleItemsRunTheDisplayAndTheChargerAndKeepTheirVerdicts) {
  std::filesystem::create_directories(root_.Host("/productinfo"));
  root_.Write("/vendor/etc/PCBA.conf", Config({0, 16}));
  const char* battery = "/sys/class/power_supply/battery/";
  for (auto [node, value] : {std::make_pair("stop_charge", ""), std::make_pair("health", "Good\n"),
                             std::make_pair("real_time_voltage", "3900\n"), std::make_pair("charger_voltage", "5000\n"),
                             std::make_pair("real_time_current", "200\n")}) {
    root_.Write(std::string(battery) + node, value);
  }
  root_.Write("/sys/class/power_supply/usb/online", "1\n");
  root_.Write("/sys/class/power_supply/ac/online", "0\n");
  const std::string records = root_.Host("/records.txt");
  Program program(log_file_, records);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "> Phone Single Test Item"
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "the pressed key = 115")) << ReadFile(log_file_);
  // The display: its five colours, then PASS.
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "enter function:> Test Lcd")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  // The charger on the next row passes by itself at 200 mA.
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "Test Lcd Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "Test Charge Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER));  // back to the root menu, which writes the phone file
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "back to father Menu")) << ReadFile(log_file_);

  std::string phone = ReadFile(root_.Host("/productinfo/wholephonetest.txt"));
  ASSERT_EQ(phone.size(), 256u);
  for (int id = 0; id < 64; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(phone[4 * id], 0);
    EXPECT_EQ(phone[4 * id + 1], id);
    EXPECT_EQ(phone[4 * id + 2], id == 0 || id == 16);
    if (id < 63) {
      EXPECT_EQ(phone[4 * id + 3], id == 0 || id == 16 ? RL_PASS_BYTE : 0);
    }
  }
  EXPECT_EQ(phone[255], RL_PASS_BYTE);  // both counted cases passed
  // Charging on for the measurement, off after it, on again when the item ended.
  std::string stops;
  std::istringstream lines(ReadFile(records));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("attribute /sys/class/power_supply/battery/stop_charge ", 0) == 0) stops += line.back();
  }
  EXPECT_EQ(stops, "010");
  // The display's five colours filled the screen, one dump each.
  const std::vector<std::vector<int>> colours = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  size_t next = 0;
  for (const std::string& dump : Dumps()) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (next == colours.size() || !apt::ReadPng(dump, &width, &height, &rgb)) continue;
    const std::vector<int>& c = colours[next];
    if (CountColour(rgb, width, 0, height, c[0], c[1], c[2]) == width * height) ++next;
  }
  EXPECT_EQ(next, colours.size());
}

// A phase record of `size` bytes (256 or 492) with three stations: passed, failed and not
// tested.
std::string PhaseRecord(size_t size) {
  const bool small = size == 256;
  std::string r(size, '\0');
  auto put = [&r](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) r[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, small ? kPhaseMagic256a : kPhaseMagic492, 4);
  r.replace(4, 4, "SN01");
  put(small ? 52 : 132, 3, 4);
  for (int i = 0; i < 3; ++i) r.replace((small ? 56 : 136) + (small ? 10 : 15) * i, 3, "ST" + std::to_string(i));
  put(small ? 252 : 484, 0x4, small ? 2 : 4);  // station 2 signed: tested
  put(small ? 254 : 488, 0x2, small ? 2 : 4);  // station 1 failed
  return r;
}

// One program for each record size, each in a phone file system of its own.
class PhoneInformationTest : public ProcessTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PhoneInformationTest, ShowsTheStationsOfTheRecord) {
  {
    const size_t size = GetParam();
    root_.Write("/dev/block/by-name/miscdata", PhaseRecord(size));
    root_.Write("/properties", "ro.product.partitionpath=/dev/block/by-name/\n");
    Program program(log_file_, "", root_.Host("/properties"));
    ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "> Phone Information"
    ASSERT_TRUE(Press(KEY_VOLUMEUP));
    ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "PHONE_VERSION_MENU: item_total = 3")) << ReadFile(log_file_);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "> Phone Info Test"
    ASSERT_TRUE(Press(KEY_VOLUMEUP));
    ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "enter function:> Phone Info Test")) << ReadFile(log_file_);
    EXPECT_NE(ReadFile(log_file_).find("mmitest phase_check=Valid"), std::string::npos);
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(apt::ReadPng(Dumps().back(), &width, &height, &rgb));
    // The station rows under the title: one PASS row in green, one FAILED row in red.
    EXPECT_GT(CountColour(rgb, width, 118, height - 144, 0, 255, 0), 20);
    EXPECT_GT(CountColour(rgb, width, 118, height - 144, 255, 0, 0), 20);
  }
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, PhoneInformationTest, ::testing::Values(256u, 492u));

// The fake modem is another process: the items' scaled 10 s answer limit is 0.5 s at this scale.
constexpr const char* kModemTimeScale = "0.05";

// The start-up's AT exchange with a one-channel modem, answered by the fake modem, and the
// commands it sends in that order.
constexpr char kStartUpAnswers[] =
    "AT\tOK\nAT+CGMR\tW1.2.3\\nOK\n"
    "AT+SGMR=1,0,3,0\t+SGMR:GSM850 calibrated BIT:GSM900 Not calibrated\\nOK\n"
    "AT+SGMR=1,0,3,1\t+SGMR:BAND1 calibrated\\nOK\n"
    "AT+CGSN\t860000000000001\\nOK\nAT+SFUN=2\tOK\n";
const std::vector<std::string> kStartUpCommands = {"AT", "AT+CGMR", "AT+SGMR=1,0,3,0", "AT+SGMR=1,0,3,1",
                                                   "AT+CGSN", "AT+SFUN=2"};

// Calibration information from the phone information menu: the fake modem on the simulated
// serial port answers the start-up's AT commands, and the item pages what it reported.
TEST_F(ProcessTest, CalibrationInformationComesFromTheFakeModem) {
  mmibench_testing::FakeModemProcess modem(root_, FAKE_MODEM_SCRIPT, kStartUpAnswers, {"/dev/stty_w1"});
  ASSERT_TRUE(modem.started());
  root_.Write("/properties", "ro.modem.w.count=1\n");
  Program program(log_file_, "", root_.Host("/properties"));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  // The start-up's last command; then it asked once each, in this order, on the one channel.
  ASSERT_TRUE(WaitForText(program, root_.Host("/fake_modem/ready.log"), "stty_w1 AT+SFUN=2")) << modem.Log();
  EXPECT_EQ(modem.Commands("stty_w1"), kStartUpCommands) << modem.Log();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "> Phone Information"
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "PHONE_VERSION_MENU: item_total = 3")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Cali Info", the first row
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "enter function:> Cali Info")) << ReadFile(log_file_);
  const std::string log = ReadFile(log_file_);
  EXPECT_NE(log.find("gsm_num = 2,1,0"), std::string::npos) << log;
  EXPECT_NE(log.find("get cali info[49]: +SGMR:GSM850 calibrated BIT:GSM900 Not calibratedBIT"), std::string::npos)
      << log;
  // The GSM page: its calibrated band in green, the other in red.
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(apt::ReadPng(Dumps().back(), &width, &height, &rgb));
  EXPECT_GT(CountColour(rgb, width, 118, height - 144, 0, 255, 0), 20);
  EXPECT_GT(CountColour(rgb, width, 118, height - 144, 255, 0, 0), 20);
  // The WCDMA page holds the one calibrated band: green only.
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "turn to the next page")) << ReadFile(log_file_);
  ASSERT_TRUE(apt::ReadPng(Dumps().back(), &width, &height, &rgb));
  EXPECT_GT(CountColour(rgb, width, 118, height - 144, 0, 255, 0), 20);
  EXPECT_EQ(CountColour(rgb, width, 118, height - 144, 255, 0, 0), 0);
  ASSERT_TRUE(Press(KEY_POWER));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "exist")) << ReadFile(log_file_);
}

// The runs' time scale: the Bluetooth scan's 3 s wait for the adapter is 150 ms, ample for
// the module's thread to report it on.
constexpr const char* kRunTimeScale = "0.05";

// A phone with the test Bluetooth and GPS modules (a device nearby, four satellites with
// one heard at 35 dB-Hz) and the test camera library.
class RunTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    std::filesystem::create_directories(root_.Host("/productinfo"));
    std::filesystem::create_directories(root_.Host("/hal"));
    std::filesystem::create_directories(root_.Host("/vendor/lib/hw"));
    std::filesystem::copy_file(FAKE_BT_MODULE, root_.Host("/hal/bluetooth.so"));
    std::filesystem::copy_file(FAKE_GPS_MODULE, root_.Host("/hal/gps.so"));
    std::filesystem::copy_file(FAKE_CAMERA_LIB, root_.Host("/vendor/lib/hw/camera.simboard.so"));
    root_.Write("/fake_bt/script", "device 0a:1b:2c:3d:4e:5f phone\n");
    root_.Write("/fake_gps/script", "status 35 20 20 20\n");
    root_.Write("/fake_camera/script", "");
    root_.Write("/sys/power/wake_lock", "");
    root_.Write("/sys/power/wake_unlock", "");
    root_.Write("/properties", "ro.board.platform=simboard\n");
  }
  // The image the run should leave: `stage` in every record, the supported flags, the
  // given verdicts and the overall verdict.
  static std::string Image(char stage, std::initializer_list<int> supported, std::vector<std::pair<int, char>> verdicts,
                           char overall) {
    std::string image(256, '\0');
    for (int id = 0; id < 64; ++id) {
      image[4 * id] = stage;
      image[4 * id + 1] = static_cast<char>(id);
      image[4 * id + 2] = static_cast<char>(std::find(supported.begin(), supported.end(), id) != supported.end());
    }
    for (auto [id, verdict] : verdicts) image[4 * id + 3] = verdict;
    image[255] = overall;
    return image;
  }
  // The radios' part of a run: the module calls and the recorded commands and writes.
  void ExpectRadioCalls() {
    std::string bt = ReadFile(root_.Host("/fake_bt/calls"));
    EXPECT_EQ(bt.substr(0, bt.find("\ninit")), "module_open bluetooth");
    EXPECT_NE(bt.find("\nenable 0\nset_adapter_property 7 1 2\nstart_discovery\ncancel_discovery\ndisable\ncleanup\n"),
              std::string::npos)
        << bt;
    std::string gps = ReadFile(root_.Host("/fake_gps/calls"));
    EXPECT_EQ(gps.rfind("module_open gps\ninit ", 0), 0u) << gps;
    EXPECT_EQ(gps.substr(gps.size() - 5), "stop\n");
    std::string recorded = ReadFile(records_);
    for (const char* line : {"shell rm -f /data/misc/bluedroid/bt_config.xml\n", "shell rm /data/gps/log/*\n",
                             "attribute /sys/power/wake_lock gps_native_test\n",
                             "attribute /sys/power/wake_unlock gps_native_test\n"}) {
      EXPECT_NE(recorded.find(line), std::string::npos) << line << recorded;
    }
    EXPECT_EQ(recorded.find("shell reboot"), std::string::npos);
  }
  // Answers the camera item `title`'s wait with `key` once its preview showed a frame.
  bool AnswerCamera(Program& program, const char* enter_log, int key) {
    return WaitForText(program, root_.Host("/fake_camera/calls"), "sent 1") &&
           WaitForLog(program, "mmitest waite key", enter_log) && Press(key);
  }
  // "Back" at the parallel results once both background threads are done, then the root
  // menu's wait again.
  bool LeaveTheResults(Program& program) {
    return WaitForLog(program, "mmitest waite key", "mmitest test scan end") &&
           WaitForLog(program, "mmitest waite key", "sGpsIntrfc->stop()") && Press(KEY_POWER) &&
           WaitForLog(program, "the pressed key = 110", "the pressed key = 115");
  }
  std::string records_ = root_.Host("/records.txt");
};

TEST_F(RunTest, BoardRunWithTheSimulatedRadiosAndCamera) {
  // The back camera in sequence; Bluetooth, Wi-Fi and GPS in the background.
  root_.Write("/vendor/etc/PCBA.conf", Config({7, 21, 22, 23}));
  const std::string camera_calls = root_.Host("/fake_camera/calls");
  Program program(log_file_, records_, root_.Host("/properties"), kRunTimeScale);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test", the first row
  // PASS for the back camera once GPS heard its satellites.
  ASSERT_TRUE(WaitForText(program, root_.Host("/fake_gps/calls"), "report 4")) << ReadFile(log_file_);
  ASSERT_TRUE(AnswerCamera(program, "enter back camera test", KEY_VOLUMEDOWN)) << ReadFile(log_file_);
  ASSERT_TRUE(LeaveTheResults(program)) << ReadFile(log_file_);

  // The board file, byte for byte: each record holds the board stage (1), its case id and
  // supported flag, this run's verdicts, and the overall verdict (Wi-Fi failed: no scan ran).
  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  std::string expected =
      Image(1, {7, 21, 22, 23}, {{7, RL_PASS_BYTE}, {21, RL_PASS_BYTE}, {22, RL_FAIL_BYTE}, {23, RL_PASS_BYTE}},
            RL_FAIL_BYTE);
  ASSERT_EQ(board.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(board[i], expected[i]) << "byte " << i;
  EXPECT_EQ(ReadFile(camera_calls), "init 0 720 1018 4\nsent 1\ndeinit\nclose\n");
  ExpectRadioCalls();
  // The last screen shown is the root menu again.
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(apt::ReadPng(Dumps().back(), &width, &height, &rgb));
  EXPECT_GT(CountColour(rgb, width, 118, 118 + 79, 201, 143, 182), 720 * 79 / 2);
}

// Every command a shell would look up on PATH is a stand-in here that notes its call: a
// board run with the radios, a reboot and a factory reset never call one, and every
// attribute they wrote lies inside the phone's file system.
TEST_F(RunTest, NothingReachesTheHost) {
  const std::string bin = root_.path() + "/host_bin";
  const std::string marker = root_.path() + "/host_calls";
  std::filesystem::create_directories(bin);
  for (const char* name : {"sh", "reboot", "rm", "mkdir", "chmod", "chown", "sync", "insmod", "rmmod", "mount",
                           "umount", "logcat", "setprop", "start", "stop", "kill", "svc"}) {
    std::string shim = bin + "/" + name;
    std::ofstream(shim) << "#!/bin/sh\necho \"$0 $*\" >> " << marker << "\n";
    std::filesystem::permissions(shim, std::filesystem::perms::owner_all);
  }
  root_.Write("/vendor/etc/PCBA.conf", Config({21, 22, 23}));
  std::filesystem::create_directories(root_.Host("/cache"));
  Program program(log_file_, records_, root_.Host("/properties"), kRunTimeScale, nullptr, bin.c_str());
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test"
  ASSERT_TRUE(LeaveTheResults(program)) << ReadFile(log_file_);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "< Reboot"
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForText(program, records_, "shell reboot normal")) << ReadFile(log_file_);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "phone_reboot enter")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "< Factory Reset"
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForText(program, records_, "shell reboot recovery")) << ReadFile(log_file_);
  EXPECT_FALSE(std::filesystem::exists(marker)) << ReadFile(marker);
  EXPECT_EQ(ReadFile(root_.Host("/cache/recovery/command")).rfind("--wipe_data\n", 0), 0u);
  int attributes = 0;
  std::istringstream lines(ReadFile(records_));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("attribute ", 0) != 0) continue;
    ++attributes;
    std::string path = line.substr(10, line.find(' ', 10) - 10);
    EXPECT_TRUE(std::filesystem::exists(root_.Host(path))) << line;
  }
  EXPECT_GE(attributes, 2);  // the GPS wake lock taken and released
}

TEST_F(RunTest, PhoneRunWithTheDisplayRadiosAndFrontCamera) {
  // The display and the front camera in sequence; the radios in the background.
  root_.Write("/vendor/etc/PCBA.conf", Config({0, 6, 21, 22, 23}));
  Program program(log_file_, records_, root_.Host("/properties"), kRunTimeScale);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "> Phone Auto Test", the second row
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  // PASS for the display after its colours; FAIL for the front camera's preview.
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "mmitest Do, id=0")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(WaitForText(program, root_.Host("/fake_gps/calls"), "report 4")) << ReadFile(log_file_);
  ASSERT_TRUE(AnswerCamera(program, "enter front camera test", KEY_POWER)) << ReadFile(log_file_);
  ASSERT_TRUE(LeaveTheResults(program)) << ReadFile(log_file_);

  std::string phone = ReadFile(root_.Host("/productinfo/wholephonetest.txt"));
  std::string expected = Image(0, {0, 6, 21, 22, 23}, {{0, RL_PASS_BYTE}, {6, RL_FAIL_BYTE}, {21, RL_PASS_BYTE},
                                                       {22, RL_FAIL_BYTE}, {23, RL_PASS_BYTE}},
                               RL_FAIL_BYTE);
  ASSERT_EQ(phone.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(phone[i], expected[i]) << "byte " << i;
  EXPECT_EQ(ReadFile(root_.Host("/fake_camera/calls")), "init 1 720 1018 4\nsent 1\ndeinit\nclose\n");
  ExpectRadioCalls();
  // The front camera's frame reached the screen turned and mirrored: frame pixel
  // (1017, 719) shows at the preview's top left corner.
  bool frame_shown = false;
  for (const std::string& dump : Dumps()) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (!apt::ReadPng(dump, &width, &height, &rgb)) continue;
    const uint8_t* p = &rgb[static_cast<size_t>(118) * width * 3];
    frame_shown = frame_shown || (p[0] == (1017 & 255) && p[1] == (719 & 255) && p[2] == 0x81);
  }
  EXPECT_TRUE(frame_shown);
}

// A FIFO at a phone path with its reader end open in this process, as the audio service's
// command pipe.
class AudioPipe {
 public:
  AudioPipe(const factory_testing::FactoryRoot& root, const char* phone_path) {
    const std::string host = root.Host(phone_path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    EXPECT_EQ(mkfifo(host.c_str(), 0600), 0);
    fd_ = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~AudioPipe() { close(fd_); }
  std::string Drain() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  int fd_ = -1;
};

// A board run of the items the modem drives, in sequence: the main loopback and the receiver
// (both answered PASS), the headset with its three button changes and the FM receiver on
// the headset's aerial; the SIM card and the SD card in the background. The fake modem
// answers on the one channel; every AT command it received is checked in order, start-up
// first.
TEST_F(RunTest, BoardRunOfTheModemDrivenItemsSendsTheirAtCommandsInOrder) {
  root_.Write("/vendor/etc/PCBA.conf", Config({9, 12, 13, 14, 15, 18}));
  root_.Write("/dev/block/mmcblk1p1", "");  // the SD card
  root_.Write("/properties", "ro.modem.w.count=1\n");
  root_.Write("/sys/class/switch/h2w/state", "1\n");  // a headset with its microphone
  root_.AddInputDevice(1, "headset-keyboard", "key 226\n");
  root_.Write("/dev/fm", "fm\nseek 1017\nrssi 105\n");
  AudioPipe audio(root_, "/dev/pipe/mmi.audio.ctrl");
  mmibench_testing::FakeModemProcess modem(root_, FAKE_MODEM_SCRIPT,
                                           std::string(kStartUpAnswers) + "AT+EUICC?\t+EUICC: 0\\nOK\n",
                                           {"/dev/stty_w1"});
  ASSERT_TRUE(modem.started());
  Program program(log_file_, records_, root_.Host("/properties"), kRunTimeScale);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(WaitForText(program, root_.Host("/fake_modem/ready.log"), "stty_w1 AT+SFUN=2")) << modem.Log();
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test"
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "mmitest Do id=9")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // the loopback is heard
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "mmitest Do id=12")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // the receiver is heard
  // The headset's button watch has read the jack once: press, release, press.
  ASSERT_TRUE(WaitForLog(program, "1--1", "mmitest Do id=13")) << ReadFile(log_file_);
  for (int value : {1, 0, 1}) ASSERT_TRUE(apt::SendInputEvent("/dev/input/event1", EV_KEY, KEY_MEDIA, value));
  // FM passes by itself; then the parallel results wait for Back.
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "> Test FM Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test FM Test Time")) << ReadFile(log_file_);

  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  std::string expected = Image(1, {9, 12, 13, 14, 15, 18},
                               {{9, RL_PASS_BYTE}, {12, RL_PASS_BYTE}, {13, RL_PASS_BYTE}, {14, RL_PASS_BYTE},
                                {15, RL_PASS_BYTE}, {18, RL_PASS_BYTE}},
                               RL_PASS_BYTE);
  ASSERT_EQ(board.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(board[i], expected[i]) << "byte " << i;
  std::vector<std::string> commands = kStartUpCommands;
  for (const char* loop : {"0,0,0,0,0,0", "1,1,8,2,3,0", "4,,,,,,2,1", "0,1,8,2,3,0",  // main loopback
                           "1,2,8,2,3,0", "4,,,,,,4,4", "0,2,8,2,3,0"}) {                // headset with mic
    commands.push_back(std::string("AT+JXVLOOP=") + loop);
  }
  commands.push_back("AT+EUICC?");  // the SIM card, in the background
  EXPECT_EQ(modem.Commands("stty_w1"), commands) << modem.Log();
  EXPECT_EQ(audio.Drain(),
            "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;"
            "filepath=/system/media/engtest_sample.pcm;out_devices_test=0");
  const std::string log = ReadFile(log_file_);
  EXPECT_NE(log.find("mmitest new freq write=1017"), std::string::npos) << log;
  EXPECT_NE(log.find("get sim1, state=0"), std::string::npos) << log;
  // The SD card's pretest mounts it through the shell seam, which only records the command.
  EXPECT_NE(ReadFile(records_).find("shell mount -t vfat /dev/block/mmcblk1p1  /sdcard\n"), std::string::npos)
      << ReadFile(records_);
}

// The proposed items, one after another from their menu in one program: the telephone call
// over the fake modem's telephony channel, a USB disk on the type-A port, an NFC tag read
// through the test module and the fingerprint sensor's factory library started from the
// touch panel. Their verdicts go into both result files; the AT commands of the call and
// of the start-up are checked on their channels.
TEST_F(ProcessTest, ProposedItemsRunOneAfterAnother) {
  root_.AddInputDevice(1, "sim-touch", "abs 53 0 720\nabs 54 0 1280\n");
  std::filesystem::create_directories(root_.Host("/productinfo"));
  root_.Write("/vendor/etc/PCBA.conf", Config({25, 26, 27, 41}));
  root_.Write("/properties", "ro.modem.w.count=1\n");
  // The call: registered while roaming.
  const std::string call_answers =
      "AT+SFUN=5\tOK\nAT+SFUN=4\tOK\nAT+JXTESTMODEM=15,10\tOK\nAT+CREG?\t+CREG: 2,5\\nOK\n"
      "ATD112@1,#;\tOK\nAT+SSAM=1\tOK\nATH\tOK\n";
  mmibench_testing::FakeModemProcess modem(root_, FAKE_MODEM_SCRIPT, std::string(kStartUpAnswers) + call_answers,
                                           {"/dev/stty_w1", "/dev/stty_w2"});
  ASSERT_TRUE(modem.started());
  // A disk on the type-A port.
  root_.Write("/sys/bus/platform/drivers/musb-kwel/is_support_otg", "1");
  root_.Write("/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/otg_status", "low");
  root_.Write("/sys/block/sda/size", "31116288\n");
  // The NFC controller and its module, which reports a type 4 tag.
  root_.Write("/dev/sec-nfc", "nci\n");
  std::filesystem::create_directories(root_.Host("/hal"));
  std::filesystem::copy_file(FAKE_NFC_MODULE, root_.Host("/hal/nfc_nci.so"));
  root_.Write("/fake_nfc/script", "tag 61 05 0c 01 02 04 00 ff 01 0a 04 00\n");
  root_.Write("/fake_nfc/calls", "");
  // The fingerprint library, which finds the finger at once.
  std::filesystem::create_directories(root_.Host("/vendor/lib"));
  std::filesystem::copy_file(FAKE_FACTORYLIB, root_.Host("/vendor/lib/libfactorylib.so"));
  root_.Write("/fake_factorylib/script", "finger_detect_misses 0\n");
  root_.Write("/fake_factorylib/calls", "");

  Program program(log_file_, "", root_.Host("/properties"), kModemTimeScale);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(WaitForText(program, root_.Host("/fake_modem/ready.log"), "stty_w1 AT+SFUN=2")) << modem.Log();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Press(KEY_VOLUMEDOWN));  // "> Proposed Items"
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "SUGGEST_TEST_MENU: item_total = 4")) << ReadFile(log_file_);
  // The call is placed; the operator heard it.
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "enter function:> Test Tel")) << ReadFile(log_file_);
  ASSERT_TRUE(WaitForText(program, root_.Host("/fake_modem/ready.log"), "stty_w2 ATD112@1,#;")) << modem.Log();
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test Tel Test Time")) << ReadFile(log_file_);
  // The disk: PASS once its button shows.
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForScreen(program, [](const std::vector<uint8_t>& rgb, int width, int height) {
    return CountColour(rgb, width, height - 144, height, 0, 255, 0) > 180 * 144 / 2;
  })) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test OTG Test Time")) << ReadFile(log_file_);
  // The tag is read without a key.
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test NFC Test Time")) << ReadFile(log_file_);
  // The fingerprint sensor starts from the on-screen Start, the middle button.
  ASSERT_TRUE(Press(KEY_VOLUMEDOWN));
  ASSERT_TRUE(Press(KEY_VOLUMEUP));
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "enter function:> Test Fingersor")) << ReadFile(log_file_);
  ASSERT_TRUE(Tap(360, 1280 - 72));
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test Fingersor Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER));  // back to the root menu, which writes the result files
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "back to father Menu")) << ReadFile(log_file_);

  for (const char* file : {"/productinfo/PCBAtest.txt", "/productinfo/wholephonetest.txt"}) {
    SCOPED_TRACE(file);
    std::string image = ReadFile(root_.Host(file));
    ASSERT_EQ(image.size(), 256u);
    for (int id : {25, 26, 27, 41}) EXPECT_EQ(image[4 * id + 3], RL_PASS_BYTE) << "case " << id;
  }
  EXPECT_EQ(modem.Commands("stty_w1"), kStartUpCommands) << modem.Log();
  EXPECT_EQ(modem.Commands("stty_w2"),
            (std::vector<std::string>{"AT+SFUN=2", "AT+SFUN=5", "AT+JXTESTMODEM=15,10", "AT+SFUN=4", "AT+CREG?",
                                      "ATD112@1,#;", "AT+SSAM=1", "ATH", "AT"}))
      << modem.Log();
  const std::string nfc = ReadFile(root_.Host("/fake_nfc/calls"));
  EXPECT_EQ(nfc.rfind("module_open nci\nopen\n", 0), 0u) << nfc;
  EXPECT_NE(nfc.find("close\ndevice_close\n"), std::string::npos) << nfc;
  EXPECT_EQ(ReadFile(root_.Host("/fake_factorylib/calls")),
            "factory_init\nspi_test\ninterrupt_test\ndeadpixel_test\nfinger_detect\nfactory_exit\n");
  EXPECT_NE(ReadFile(log_file_).find("value = 31116288"), std::string::npos);
}

// A board run of the motion and pressure sensors, in sequence, against the test build's
// sensors service: the gyroscope after its baseline and its flush, the accelerometer beyond
// its limits on all three axes and the pressure within its range, all PASS.
TEST_F(RunTest, BoardRunOfTheSensorsPassesOnTheirReadings) {
  root_.Write("/vendor/etc/PCBA.conf",
              Config({31, 34, 36}) + "sensor\tAcc\taccel\nsensor\tGyroscope\tgyro\nsensor\tPressure\tpressure\n");
  root_.Write("/sensors.txt",
              "sensor 1 1 sim accelerometer\nsensor 4 4 sim gyroscope\nsensor 6 6 sim pressure\n"
              "queue 4 4 1 1 1\nqueue 4 4 4 4 4\n"  // the gyroscope's baseline, then a turn
              "steady 4 4 4 4 4\nsteady 1 1 -8.6 8.6 -9.8\nsteady 6 6 1000\n");
  Program program(log_file_, records_, "", "0.01", nullptr, nullptr, {{"FT_FAKE_SENSORS", root_.Host("/sensors.txt")}});
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test"
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "> Test Pressure Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER)) << ReadFile(log_file_);  // Back from the (empty) parallel results
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test Pressure Test Time")) << ReadFile(log_file_);
  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  std::string expected =
      Image(1, {31, 34, 36}, {{31, RL_PASS_BYTE}, {34, RL_PASS_BYTE}, {36, RL_PASS_BYTE}}, RL_PASS_BYTE);
  ASSERT_EQ(board.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(board[i], expected[i]) << "byte " << i;
  const std::string log = ReadFile(log_file_);
  const size_t gyro = log.find("mmitest Do id=34");
  const size_t acc = log.find("mmitest Do id=31");
  const size_t pressure = log.find("mmitest Do id=36");
  EXPECT_TRUE(gyro < acc && acc < pressure) << log;
}

// A board run of the two touch panel items, driven through the panel's device: a stroke
// through every border rectangle of the area item, then a pinch of two fingers.
TEST_F(RunTest, BoardRunOfTheTouchItemsPassesFromPanelEvents) {
  root_.AddInputDevice(1, "sim-touch", "abs 47 0 9\nabs 48 0 255\nabs 53 0 720\nabs 54 0 1280\nabs 57 0 65535\n");
  root_.Write("/vendor/etc/PCBA.conf", Config({1, 2}));
  Program program(log_file_, records_);
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test"
  const char* panel = "/dev/input/event1";
  auto send = [&](int type, int code, int value) { return apt::SendInputEvent(panel, type, code, value); };
  // Once the item's reader has opened the panel.
  ASSERT_TRUE(WaitForLog(program, "mmitest tp_width=720", "mmitest Do id=1")) << ReadFile(log_file_);
  // The border, column by column and row by row: the corners belong to the columns.
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < 11; ++i) points.push_back({10, 58 + 116 * i});
  for (int i = 0; i < 11; ++i) points.push_back({710, 58 + 116 * i});
  for (int j = 0; j < 5; ++j) points.push_back({72 + 144 * j, 10});
  for (int j = 0; j < 5; ++j) points.push_back({72 + 144 * j, 1200});
  for (auto [x, y] : points) {
    ASSERT_TRUE(send(EV_ABS, ABS_MT_POSITION_X, x) && send(EV_ABS, ABS_MT_POSITION_Y, y) && send(EV_SYN, SYN_REPORT, 0));
  }
  ASSERT_TRUE(WaitForLog(program, "ratio 720/720 x 1280/1280", "mmitest Do id=2")) << ReadFile(log_file_);
  // Two fingers, then closer together.
  for (int second_y : {1000, 700}) {
    ASSERT_TRUE(send(EV_ABS, ABS_MT_SLOT, 0) && send(EV_ABS, ABS_MT_TRACKING_ID, 1) &&
                send(EV_ABS, ABS_MT_POSITION_X, 360) && send(EV_ABS, ABS_MT_POSITION_Y, 200) &&
                send(EV_ABS, ABS_MT_SLOT, 1) && send(EV_ABS, ABS_MT_TRACKING_ID, 2) &&
                send(EV_ABS, ABS_MT_POSITION_X, 360) && send(EV_ABS, ABS_MT_POSITION_Y, second_y) &&
                send(EV_SYN, SYN_REPORT, 0));
  }
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "> Test Multi TP Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER));  // Back from the (empty) parallel results
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test Multi TP Test Time")) << ReadFile(log_file_);
  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  std::string expected = Image(1, {1, 2}, {{1, RL_PASS_BYTE}, {2, RL_PASS_BYTE}}, RL_PASS_BYTE);
  ASSERT_EQ(board.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(board[i], expected[i]) << "byte " << i;
}

// The light and proximity item in a board run: once it waits, with both sensors switched on
// and flushed, the readings written to the test build's queue (five light changes, two
// proximity changes) pass it without a key.
TEST_F(RunTest, BoardRunOfTheLightAndProximityItemPassesOnItsFifthLightChange) {
  root_.Write("/vendor/etc/PCBA.conf", Config({35}) + "sensor\tPxy\tproximity\nsensor\tLux\tlight\n");
  root_.Write("/sensors.txt", "sensor 2 8 sim proximity\nsensor 3 5 sim light\n");
  const std::string queue = root_.Host("/sensor_queue");
  ASSERT_EQ(mkfifo(queue.c_str(), 0600), 0);
  Program program(log_file_, records_, "", "0.01", nullptr, nullptr,
                  {{"FT_FAKE_SENSORS", root_.Host("/sensors.txt")}, {"FT_FAKE_SENSORS_QUEUE", queue}});
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test"
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "mmitest Do id=35")) << ReadFile(log_file_);
  {
    std::ofstream readings(queue);
    readings << "queue 3 5 10\nqueue 3 5 20\nqueue 3 5 30\nqueue 3 5 40\nqueue 2 8 0\nqueue 2 8 5\n"
             << "queue 3 5 40.9\nqueue 3 5 50\n";  // 40.9 reads as 40: no change
  }
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "> Test Light&Proximity Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER));  // Back from the (empty) parallel results
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Test Light&Proximity Test Time")) << ReadFile(log_file_);
  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  ASSERT_EQ(board.size(), 256u);
  EXPECT_EQ(board[4 * 35 + 3], RL_PASS_BYTE);
  EXPECT_EQ(board[255], RL_PASS_BYTE);
}

// The automatic calibrations in a board run: the gyroscope, the accelerometer and the
// proximity sensor each start, ask and store through the sensor hub's command node, whose
// data node answers "calibrated" and then "stored"; the commands are read back in order
// from the record file.
TEST_F(RunTest, BoardRunOfTheSensorCalibrationsTalksToTheHubInOrder) {
  const std::string command_node = "/sys/class/kwel_sensorhub/sensor_hub/calibrator_cmd";
  const std::string data_node = "/sys/class/kwel_sensorhub/sensor_hub/calibrator_data";
  root_.Write("/vendor/etc/PCBA.conf", Config({51, 52, 54}) +
                                           "sensor\tAcc\taccel\nsensor\tGyroscope\tgyro\n"
                                           "sensor\tPxy\tproximity\nsensor\tLux\tlight\n");
  root_.Write("/sensors.txt",
              "sensor 1 1 sim accelerometer\nsensor 4 4 sim gyroscope\nsensor 2 8 sim proximity\n"
              "sensor 3 5 sim light\nsteady 1 1 0 0 9.8\nsteady 4 4 0 0 0\nsteady 2 8 5\n");
  root_.Write(command_node, "");
  root_.Write(data_node, "");
  root_.Write("/attributes.txt", data_node + " 2 0 2 0 2 0\n");  // calibrated, stored; three times
  Program program(log_file_, records_, "", "0.01", nullptr, nullptr,
                  {{"FT_FAKE_SENSORS", root_.Host("/sensors.txt")}, {"FT_FAKE_ATTRIBUTES", root_.Host("/attributes.txt")}});
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_VOLUMEUP));  // "> Board Auto Test"
  ASSERT_TRUE(WaitForLog(program, "mmitest waite key", "> Proximity Auto Cali Test Time")) << ReadFile(log_file_);
  ASSERT_TRUE(Press(KEY_POWER));  // Back from the (empty) parallel results
  ASSERT_TRUE(WaitForLog(program, "the pressed key = 110", "> Proximity Auto Cali Test Time")) << ReadFile(log_file_);
  std::string board = ReadFile(root_.Host("/productinfo/PCBAtest.txt"));
  // Calibrations are no counted cases: the overall verdict keeps its old value.
  std::string expected = Image(1, {51, 52, 54}, {{51, RL_PASS_BYTE}, {52, RL_PASS_BYTE}, {54, RL_PASS_BYTE}}, 0);
  ASSERT_EQ(board.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(board[i], expected[i]) << "byte " << i;
  std::vector<std::string> commands;
  std::istringstream lines(ReadFile(records_));
  const std::string prefix = "attribute " + command_node + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) commands.push_back(line.substr(prefix.size()));
  }
  // Start, ask, store: the gyroscope (code 4), then the accelerometer (1), then proximity (8).
  EXPECT_EQ(commands, (std::vector<std::string>{"0 4 1", "1 4 1", "3 4 1", "0 1 1", "1 1 1", "3 1 1", "0 8 1",
                                                "1 8 1", "3 8 1"}))
      << ReadFile(records_);
}

}  // namespace
