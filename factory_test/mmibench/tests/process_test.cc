// The mmibench program run as its own process in a private phone file system: the
// real start-up and root menu, seen through the fb0 dumps it writes under $FT_ROOT/screens.
#include <linux/input.h>
#include <signal.h>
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
#include "gtest/gtest.h"

namespace {

namespace apt = android_platform_testing;

// The program's process, stopped and reaped when the test ends.
class Program {
 public:
  Program(const std::string& log_file) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("PLATFORM_LOG_FILE", log_file.c_str(), 1);
      setenv("FT_TIME_SCALE", "0.01", 1);
      execl(MMIBENCH_PROGRAM, MMIBENCH_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool Running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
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
  // Waits until the program's log holds `text` after the first `after` (when given), or
  // the program ended; false when it ended.
  bool WaitForLog(Program& program, const std::string& text, const std::string& after = "") {
    // The bound only turns a hung program into a failure; the condition is the log line.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto found = [&] {
      std::string log = ReadFile(log_file_);
      size_t start = after.empty() ? 0 : log.find(after);
      return start != std::string::npos && log.find(text, start) != std::string::npos;
    };
    while (!found()) {
      if (!program.Running() || std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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

}  // namespace
