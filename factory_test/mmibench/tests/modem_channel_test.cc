#include "factory_test/mmibench/modem_channel.h"

#include <fcntl.h>
#include <linux/input.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android/log_testing.h"
#include "android_platform/clock.h"
#include "cutils/properties.h"
#include "cutils/sockets.h"
#include "factory_test/common/testing/factory_root.h"
#include "factory_test/mmibench/cali_info.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/phone_info.h"
#include "factory_test/mmibench/testing/fake_modem_process.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"
#include "sys/system_properties_testing.h"
#include "testing/hang_guard.h"

namespace {

// A pseudo-terminal pair: the program's end (raw) and the modem's end.
class PtyPair {
 public:
  PtyPair() {
    EXPECT_EQ(openpty(&modem_, &program_, nullptr, nullptr, nullptr), 0);
    termios raw;
    tcgetattr(program_, &raw);
    cfmakeraw(&raw);
    tcsetattr(program_, TCSANOW, &raw);
    tcgetattr(modem_, &raw);
    cfmakeraw(&raw);
    tcsetattr(modem_, TCSANOW, &raw);
  }
  ~PtyPair() {
    close(modem_);
    close(program_);
  }
  int program() const { return program_; }
  // Reads one command up to its carriage return.
  std::string ReadCommand() {
    std::string command;
    char c;
    while (read(modem_, &c, 1) == 1 && c != '\r') command += c;
    return command;
  }
  void Write(const std::string& text) {
    EXPECT_EQ(write(modem_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads one command, then writes `answer`; the command.
  std::string Answer(const std::string& answer) {
    std::string command = ReadCommand();
    Write(answer);
    return command;
  }

 private:
  int modem_ = -1;
  int program_ = -1;
};

class ModemChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_modem_state();
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
  }
  void TearDown() override {
    reset_modem_state();
    android_platform::SetTimeScale(0);
  }
  // Sends `command` on the pair while the modem answers `answer`.
  int Exchange(PtyPair& pty, const char* command, const std::string& answer, char* out,
               size_t size, std::string* seen = nullptr) {
    std::string got;
    std::thread modem([&] { got = pty.Answer(answer); });
    int n = modem_send_at(pty.program(), command, out, size, 2);
    modem.join();
    if (seen != nullptr) *seen = got;
    return n;
  }
};

TEST_F(ModemChannelTest, AnswersOkErrorAndOverflow) {
  PtyPair pty;
  char out[64] = {};
  std::string seen;
  EXPECT_EQ(Exchange(pty, "AT+CGMR", "\r\n0123456789\r\nOK\r\n", out, sizeof(out), &seen), 10);
  EXPECT_EQ(seen, "AT+CGMR");
  EXPECT_EQ(std::string(out, 10), "0123456789");
  EXPECT_EQ(Exchange(pty, "AT+X", "\r\ninfo\r\n+CME ERROR: 10\r\n", out, sizeof(out)), -1);
  EXPECT_EQ(Exchange(pty, "AT+Y", "\r\n" + std::string(40, 'a') + "\r\n" + std::string(40, 'b') +
                                      "\r\nOK\r\n",
                     out, sizeof(out)),
            -1);
  bool overflow_logged = false;
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    overflow_logged |= r.text.find("recv too many word, (80) > (64)") != std::string::npos;
  }
  EXPECT_TRUE(overflow_logged);
  // Lines dropped without a buffer; the answer still ends at OK.
  EXPECT_EQ(Exchange(pty, "AT", "\r\nnoise\r\nOK\r\n", nullptr, 0), 0);
  EXPECT_EQ(modem_send_at(pty.program(), nullptr, out, sizeof(out), 1), -1);
  // Each exchange's lines carry the name of the call that made it, and the telephony call
  // its own texts.
  auto logged = [](const std::string& text) {
    for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
      if (r.text == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("modem_send_at: mmitest  recv too many word, (80) > (64)\n\n"));
  EXPECT_TRUE(logged("modem_send_at: [fd:" + std::to_string(pty.program()) + "] >>>> at_cmd: AT+Y\n"));
  {
    reset_modem_state();  // the overflowing answer's rest is not read
    PtyPair fresh;
    std::thread modem([&] { fresh.Answer("\r\n" + std::string(40, 'a') + "\r\n" + std::string(40, 'b') + "\r\nOK\r\n"); });
    EXPECT_EQ(tel_send_at(fresh.program(), "AT+Z", out, sizeof(out), 2), -1);
    modem.join();
    EXPECT_TRUE(logged("tel_send_at: mmitest recv too many word, (80) > (64)\n"));
    EXPECT_TRUE(logged("tel_send_at: [fd:" + std::to_string(fresh.program()) + "] >>>> at_cmd: AT+Z\n"));
  }
}

TEST_F(ModemChannelTest, PromptIsALineOfItsOwnAndAFullBufferIsDropped) {
  PtyPair pty;
  std::thread modem([&] { pty.Answer("\r\n> "); });
  char out[16];
  // Without OK the exchange does not end; read the prompt with the line reader directly.
  ASSERT_EQ(write(pty.program(), "AT+CMGS\r", 8), 8);
  modem.join();
  char* line = eng_readline(pty.program());
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "> ");
  (void)out;
  std::thread flood([&] { pty.Answer(std::string(3000, 'z') + "\r\nlast\r\n"); });
  ASSERT_EQ(write(pty.program(), "AT\r", 3), 3);
  flood.join();
  line = eng_readline(pty.program());
  ASSERT_NE(line, nullptr);
  // The first 2047 bytes filled the buffer without a line end and were dropped.
  EXPECT_EQ(std::string(line), std::string(3000 - (kLineBufferBytes - 1), 'z'));
}

TEST_F(ModemChannelTest, TimeOutAndChannelZeroDefault) {
  android_platform::SetTimeScale(0.01);
  PtyPair pty;
  char out[16];
  EXPECT_EQ(modem_send_at(pty.program(), "AT", out, sizeof(out), 1), -1);  // nobody answers
  EXPECT_EQ(pty.ReadCommand(), "AT");
  // The exchanges below are answered and end with the answer: their time-outs stretch far
  // beyond any scheduling delay, so a loaded machine never times them out.
  android_platform::SetTimeScale(30);
  modem_state().channel_fd[0] = pty.program();
  std::string seen;
  std::thread modem([&] { seen = pty.Answer("\r\nOK\r\n"); });
  EXPECT_EQ(modem_send_at(-1, "ATE0", out, sizeof(out), 1), 0);
  modem.join();
  EXPECT_EQ(seen, "ATE0");
  // The audio loop caps the volume at 9.
  std::thread audio([&] { seen = pty.Answer("\r\nOK\r\n"); });
  EXPECT_EQ(at_cmd_audio_loop(1, 2, 12, 3, 4, 5), 0);
  audio.join();
  EXPECT_EQ(seen, "AT+JXVLOOP=1,2,9,3,4,5");
  modem_state().channel_fd[0] = -1;
}

TEST_F(ModemChannelTest, ExchangesRunOneAtATime) {
  PtyPair pty;
  constexpr int kPerThread = 20;
  // The modem answers every command with a line naming it, written in two pieces; two
  // callers exchange at once and each must get its own answer.
  std::thread modem([&] {
    for (int i = 0; i < 2 * kPerThread; ++i) {
      std::string command = pty.ReadCommand();
      pty.Write("\r\n=" + command.substr(0, 2));
      pty.Write(command.substr(2) + "\r\nOK\r\n");
    }
  });
  auto caller = [&](const std::string& name, int* mismatches) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string command = "AT+" + name + std::to_string(i);
      char out[64] = {};
      int n = modem_send_at(pty.program(), command.c_str(), out, sizeof(out), 5);
      if (n < 0 || std::string(out, static_cast<size_t>(n)) != "=" + command) ++*mismatches;
    }
  };
  int a_bad = 0, b_bad = 0;
  std::thread a(caller, "A", &a_bad), b(caller, "B", &b_bad);
  a.join();
  b.join();
  modem.join();
  EXPECT_EQ(a_bad, 0);
  EXPECT_EQ(b_bad, 0);
}

TEST_F(ModemChannelTest, DaemonSocketsWithAndWithoutAListener) {
  setenv("FT_SOCKET_PREFIX", ("modem_test_" + std::to_string(getpid()) + "_").c_str(), 1);
  android_platform::SetTimeScale(0.1);
  EXPECT_EQ(wcn_send_at("wcn poweron"), -1);
  int server = socket_local_server("wcnd", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  ASSERT_GE(server, 0);
  std::string got;
  std::thread daemon([&] {
    int fd = accept(server, nullptr, nullptr);
    char buffer[64] = {};
    ssize_t n = read(fd, buffer, sizeof(buffer));
    got.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    close(fd);
  });
  EXPECT_EQ(wcn_send_at("wcn poweron"), 0);
  daemon.join();
  EXPECT_EQ(got, std::string("wcn poweron", 12));  // with its terminating zero byte
  close(server);
  unsetenv("FT_SOCKET_PREFIX");
}

TEST_F(ModemChannelTest, StartUpAsksTheFakeModemOnce) {
  factory_testing::FactoryRoot root(false);
  property_set("ro.modem.w.count", "2");
  const std::string answers(
             "AT\tOK\nAT+SMMSWAP=0\tOK\nAT+CGMR\tW1.2.3\\nOK\n"
             "AT+SGMR=1,0,3,0\tGSM cali 0x1\\nOK\nAT+SGMR=1,0,3,1\tWCDMA cali 0x2\\nOK\n"
             "AT+CGSN\t860000000000001\\nOK\nAT+SFUN=2\tOK\n");
  mmibench_testing::FakeModemProcess modem(root, FAKE_MODEM_SCRIPT, answers,
                                           {"/dev/stty_w1", "/dev/stty_w4"});
  ASSERT_TRUE(modem.started());
  EXPECT_EQ(modem_init_func(), 0);
  ModemState& s = modem_state();
  EXPECT_EQ(s.modem_ready, 1);
  EXPECT_STREQ(s.modem_version, "W1.2.3");
  EXPECT_STREQ(s.cali_info, "GSM cali 0x1BIT");
  EXPECT_STREQ(s.cali_info1, "WCDMA cali 0x2BIT");
  EXPECT_STREQ(s.imei1, "860000000000001");
  EXPECT_STREQ(s.imei2, "860000000000001");
  reset_modem_state();  // closes the channels
  std::string log = modem.Log();
  EXPECT_NE(log.find("stty_w1 AT+CGMR"), std::string::npos);
  EXPECT_NE(log.find("stty_w4 AT+CGSN"), std::string::npos);
  EXPECT_NE(log.find("stty_w4 AT+SFUN=2"), std::string::npos);
}

bool AnswerLogged(const std::string& text) {
  for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
    if (r.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The screens that show the modem's answers run while the start-up thread may still be
// writing them. Here it is parked in the middle of one answer (a line came, the final "OK"
// does not): the screens show that answer, and every other, empty, and read none of the
// thread's buffers (under ThreadSanitizer a read of the line being copied is a race).
TEST_F(ModemChannelTest, ScreensShowNoAnswerWhileTheStartUpThreadIsWritingIt) {
  ui_set_layout(ui_compute_layout(720, 1280));
  // Answers the screen's button waits with `key` each.
  auto press_on_each_wait = [](int key, int waits) {
    return std::thread([key, waits] {
      for (int i = 1; i <= waits; ++i) {
        hang_guard::AwaitTrue(
            [&] {
              int n = 0;
              for (const auto& r : platform_testing::LogRecordsWithTag("FACTORY")) {
                n += r.text.find("mmitest waite key") != std::string::npos;
              }
              return n >= i;
            },
            "the screen's button wait");
        input_event e{};
        e.type = EV_KEY;
        e.code = static_cast<uint16_t>(key);
        e.value = 1;
        ui_process_event(-1, &e);
      }
    });
  };
  struct Case {
    const char* unfinished;  // the command answered with a line but no "OK"
    const char* line;        // that line
    std::function<void()> show_and_check;
  } cases[] = {
      {"AT+CGMR", "W1.2.3",
       [&] {
         std::thread keys = press_on_each_wait(KEY_POWER, 1);
         EXPECT_EQ(test_version_show(), 0);
         keys.join();
         EXPECT_TRUE(AnswerLogged("modemver: \n"));
         EXPECT_FALSE(AnswerLogged("modemver: W"));
       }},
      {"AT+SGMR=1,0,3,1", "+SGMR: WCDMA BAND1 calibrated",
       [&] {
         std::thread keys = press_on_each_wait(KEY_BACK, 1);
         EXPECT_EQ(test_cali_info(), 0);
         keys.join();
         EXPECT_TRUE(AnswerLogged("gsm_num = 0,0,0"));
       }},
      {"AT+CGSN", "860000000000001",
       [&] {
         std::vector<InfoEntry> list = phone_info_list();
         ASSERT_GE(list.size(), 6u);
         EXPECT_EQ(list[3].text, "IMEI:");
         EXPECT_EQ(list[4].text, "");
         EXPECT_EQ(list[5].text, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unfinished);
    reset_modem_state();
    platform_testing::ClearSystemProperties();
    platform_testing::ClearLogRecords();
    factory_testing::FactoryRoot root(false);
    property_set("ro.modem.w.count", "1");
    std::string answers =
        "AT\tOK\nAT+CGMR\tW1.2.3\\nOK\nAT+SGMR=1,0,3,0\t+SGMR: GSM850 calibrated BIT\\nOK\n"
        "AT+SGMR=1,0,3,1\t+SGMR: WCDMA BAND1 calibrated\\nOK\nAT+CGSN\t860000000000001\\nOK\n";
    const std::string finished = std::string(c.unfinished) + "\t" + c.line + "\\nOK\n";
    answers.replace(answers.find(finished), finished.size(), std::string(c.unfinished) + "\t" + c.line + "\n");
    auto modem = std::make_unique<mmibench_testing::FakeModemProcess>(root, FAKE_MODEM_SCRIPT, answers,
                                                                      std::vector<std::string>{"/dev/stty_w1"});
    ASSERT_TRUE(modem->started());
    std::thread start_up(modem_init_func);
    hang_guard::AwaitTrue([&] { return AnswerLogged(std::string("<<<< at_rsp: ") + c.line); },
                          "the start-up thread's copy of the unfinished answer's line");
    c.show_and_check();
    modem.reset();  // the channel hangs up: the start-up thread's exchange fails and it ends
    start_up.join();
    EXPECT_EQ(modem_state().modem_ready, 0);
  }
  ui_set_layout(ui_compute_layout(720, 1280));
}

// Only one or two SIM channels exist: any other count ends the start-up thread before it
// publishes anything, so no item loops over slots that have no channel.
TEST_F(ModemChannelTest, InvalidChannelCountIsRefusedBeforeItIsPublished) {
  struct Case {
    const char* property;
    const char* value;
  } cases[] = {
      {"ro.modem.w.count", "3"}, {"ro.modem.w.count", "0"},  {"ro.modem.w.count", "-1"},
      {"ro.modem.w.count", ""},  {"ro.modem.l.count", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "=" + c.value);
    reset_modem_state();
    platform_testing::ClearSystemProperties();
    if (c.property[3] == 'l') property_set("persist.modem.l.enable", "1");
    property_set(c.property, c.value);
    EXPECT_EQ(modem_init_func(), 0);
    EXPECT_EQ(modem_state().channel_count, 0);
    EXPECT_EQ(modem_state().modem_ready, 0);
    EXPECT_EQ(modem_state().channel_fd[0], -1);
    EXPECT_EQ(modem_state().channel_fd[1], -1);
  }
}

}  // namespace
