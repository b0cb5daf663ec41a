// sendATCmd against a modem played by the test on the master end of a pseudo-terminal.
#include "android_platform/at_commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "android_platform/devices_testing.h"
#include "gtest/gtest.h"

namespace {

// Gives each test its own root in which /dev/stty_lte1 names the slave end of a fresh
// pseudo-terminal. The test keeps the master end and plays the modem there, so no hardware is
// needed.
class AtCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/at_commands_XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("FT_ROOT", root_.c_str(), 1);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    termios raw;
    ASSERT_EQ(tcgetattr(master_, &raw), 0);
    // Raw mode stops the terminal from echoing input and translating carriage returns and
    // newlines, which would alter the bytes the tests compare.
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    std::filesystem::create_directories(root_ + "/dev");
    std::ofstream(root_ + "/dev/stty_lte1") << "pty " << ptsname(master_) << "\n";
  }
  void TearDown() override {
    // The thread uses master_ and received_, so it must end before the descriptor is closed and
    // the fixture goes away.
    if (modem_.joinable()) modem_.join();
    close(master_);
    android_platform_testing::ResetDevices();
    std::filesystem::remove_all(root_);
    unsetenv("FT_ROOT");
  }
  // The modem reads one command line and answers `answer`.
  void Answer(const std::string& answer) {
    // The answer is captured by value because the thread outlives this call. It writes received_
    // without a lock, so a test may read that after joining modem_.
    modem_ = std::thread([this, answer] {
      std::string got;
      char c;
      while (got.find('\r') == std::string::npos && read(master_, &c, 1) == 1) got.push_back(c);
      received_ = got;
      (void)!write(master_, answer.data(), answer.size());
    });
  }

  std::string root_;
  int master_ = -1;
  std::thread modem_;
  std::string received_;
};

TEST_F(AtCommandsTest, AnswerUpToOk) {
  Answer("\r\n+EUICC: 0,1\r\n\r\nOK\r\n");
  char answer[128];
  EXPECT_EQ(sendATCmd(1, "AT+EUICC?", answer, sizeof(answer)), 0);
  modem_.join();
  EXPECT_EQ(received_, "AT+EUICC?\r");
  EXPECT_NE(std::string(answer).find("+EUICC: 0,1"), std::string::npos);
}

TEST_F(AtCommandsTest, ErrorsAndMissingPorts) {
  Answer("\r\n+CME ERROR: 10\r\n");
  char answer[8];
  EXPECT_EQ(sendATCmd(1, "AT+EUICC?", answer, sizeof(answer)), -1);
  modem_.join();
  // Eight bytes hold seven characters and the terminator: CR, LF, "+CME" and a space. The error is
  // still recognised although its text was cut.
  EXPECT_EQ(std::string(answer), "\r\n+CME ");  // cut to the buffer, terminated
  // The modem thread has already ended, so these calls must fail without waiting for an answer.
  EXPECT_EQ(sendATCmd(0, "AT", answer, sizeof(answer)), -1);   // no port for slot 0
  EXPECT_EQ(sendATCmd(12, "AT", answer, sizeof(answer)), -1);  // no such slot
  EXPECT_EQ(sendATCmd(1, nullptr, answer, sizeof(answer)), -1);
}

}  // namespace
