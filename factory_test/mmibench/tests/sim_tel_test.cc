// The SIM card and telephony items against the Python fake modem on the simulated phone:
// slot states, the readiness wait of the LTE modem, the stack start, registration answers
// and the commands of a test call as the modem received them.
#include "factory_test/mmibench/sim_tel.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/devices.h"
#include "android_platform/devices_testing.h"
#include "cutils/properties.h"
#include "factory_test/mmibench/items.h"
#include "factory_test/mmibench/modem_channel.h"
#include "factory_test/mmibench/testing/fake_modem_process.h"
#include "factory_test/mmibench/tests/phone_fixture.h"

namespace mmibench_testing {
namespace {

constexpr const char* kOkAnswers =
    "AT\tOK\nAT+SFUN=2\tOK\nAT+SFUN=5\tOK\nAT+SFUN=4\tOK\nAT+JXTESTMODEM=15,10\tOK\n"
    "AT+JXTESTMODEM=21,254\tOK\nATD112@1,#;\tOK\nATD10086;\tOK\nAT+SSAM=1\tOK\nATH\tOK\n";

class SimTelTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // The fake modem is another process: its answers must fit in the scaled 10 s time-out
    // (0.5 s) on a loaded machine.
    android_platform::SetTimeScale(0.05);
    reset_modem_state();
  }
  void TearDown() override {
    reset_modem_state();
    modem_.reset();
    PhoneTest::TearDown();
  }
  // Starts the fake modem on the two SIM channels and the telephony channel.
  void StartModem(const std::string& answers) {
    modem_ = std::make_unique<FakeModemProcess>(root_, FAKE_MODEM_SCRIPT, answers,
                                                std::vector<std::string>{"/dev/stty_w1", "/dev/stty_w4",
                                                                         "/dev/stty_w2"});
    ASSERT_TRUE(modem_->started());
  }
  // Opens the SIM channels as the start-up thread would.
  void OpenSimChannels(int count) {
    ModemState& s = modem_state();
    s.channel_count = count;
    const char* paths[] = {"/dev/stty_w1", "/dev/stty_w4"};
    for (int i = 0; i < count; ++i) {
      s.channel_fd[i] = android_platform::DeviceOpen(paths[i], O_RDWR);
      ASSERT_GE(s.channel_fd[i], 0);
    }
    s.modem_ready = 1;
  }
  std::unique_ptr<FakeModemProcess> modem_;
};

TEST_F(SimTelTest, SecondSlotInStateOneFailsTheItemAndThePretest) {
  StartModem("stty_w1:AT+EUICC?\t+EUICC: 0,1,2\\nOK\nstty_w4:AT+EUICC?\t+EUICC: 1,0\\nOK\n");
  OpenSimChannels(2);
  EXPECT_EQ(test_sim_start(), RL_FAIL);
  EXPECT_EQ(Verdict(15), RL_FAIL);
  EXPECT_EQ(CountLogs("get sim1, state=0"), 1);
  EXPECT_EQ(CountLogs("get sim2, state=1"), 1);
  EXPECT_EQ(test_sim_pretest(), RL_FAIL);
  EXPECT_EQ(modem_->Commands("stty_w4"), (std::vector<std::string>{"AT+EUICC?", "AT+EUICC?"}));
}

TEST_F(SimTelTest, SlotsInStateZeroPassAndAMissingAnswerFails) {
  StartModem("AT+EUICC?\t+EUICC: 0\\nOK\nstty_w4:AT+EUICC?\tOK\n");
  OpenSimChannels(1);
  EXPECT_EQ(test_sim_start(), RL_PASS);
  EXPECT_EQ(test_sim_pretest(), RL_PASS);
  OpenSimChannels(2);
  EXPECT_EQ(sim_slot_state(1), -1);  // OK without an EUICC line
  EXPECT_EQ(test_sim_pretest(), RL_FAIL);
}

TEST_F(SimTelTest, NoModemChannelIsNoPass) {
  EXPECT_EQ(test_sim_pretest(), RL_FAIL);
  auto item = std::async(std::launch::async, [] { return test_sim_start(); });
  EXPECT_EQ(item.get(), RL_FAIL);
}

// A slot index outside the two channels is no slot: it fails without a command, whatever
// lies beside the descriptors.
TEST_F(SimTelTest, SlotOutsideTheChannelsFailsWithoutACommand) {
  StartModem("AT+EUICC?\t+EUICC: 0\\nOK\n");
  OpenSimChannels(2);
  for (int slot : {-1, 2, 3}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(sim_slot_state(slot), -1);
  }
  EXPECT_EQ(CountLogs("AT+EUICC?"), 0);
  EXPECT_TRUE(modem_->Commands("stty_w1").empty());
  EXPECT_TRUE(modem_->Commands("stty_w4").empty());
}

// The times `command` reached `channel` of the fake modem.
int CountCommands(const FakeModemProcess& modem, const std::string& channel, const std::string& command) {
  int n = 0;
  for (const auto& c : modem.Commands(channel)) n += c == command;
  return n;
}

// On the W modem the SIM check runs at once, also while the start-up thread, which knows the
// channel count before the channels are open, still opens them: a slot whose channel is not
// open yet fails without a command, and its command never goes to another slot's channel
// or to a descriptor that is no channel. The start-up thread is held at one channel's open.
TEST_F(SimTelTest, CheckWhileTheChannelsOpenSendsOnlyOnOpenChannels) {
  namespace apt = android_platform_testing;
  struct Case {
    const char* held;  // the channel whose open the start-up thread waits at
    int sim1_state;    // slot 1's state while it waits (slot 2's is -1)
    int sim1_asked;    // "AT+EUICC?" on channel 0 by the pretest and the item
  } cases[] = {
      {"/dev/stty_w1", -1, 0},
      {"/dev/stty_w4", 0, 2},
  };
  property_set("ro.modem.w.count", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    reset_modem_state();
    platform_testing::ClearLogRecords();
    StartModem(
        "AT\tOK\nAT+SMMSWAP=0\tOK\nAT+CGMR\tW1.2.3\\nOK\nAT+SGMR=1,0,3,0\tGSM cali\\nOK\n"
        "AT+SGMR=1,0,3,1\tWCDMA cali\\nOK\nAT+CGSN\t860000000000001\\nOK\nAT+SFUN=2\tOK\n"
        "stty_w1:AT+EUICC?\t+EUICC: 0\\nOK\nstty_w4:AT+EUICC?\t+EUICC: 1\\nOK\n");
    apt::HoldDeviceOpen(c.held);
    std::thread start_up([] { modem_init_func(); });
    hang_guard::AwaitTrue([&] { return apt::HeldDeviceOpens(c.held) == 1; },
                          std::string("the start-up thread at the open of ") + c.held);

    EXPECT_EQ(test_sim_pretest(), RL_FAIL);
    EXPECT_EQ(CountLogs("mmitest get sim1, state=" + std::to_string(c.sim1_state)), 1);
    EXPECT_EQ(CountLogs("mmitest get sim2, state=-1"), 1);
    EXPECT_EQ(test_sim_start(), RL_FAIL);
    EXPECT_EQ(CountLogs("get sim2, state=-1"), 2);
    EXPECT_EQ(CountCommands(*modem_, "stty_w1", "AT+EUICC?"), c.sim1_asked);
    EXPECT_TRUE(modem_->Commands("stty_w4").empty());

    // A check while the thread goes on opening and asking: slot 2 fails whether its channel
    // is open by then or not.
    apt::ReleaseDeviceOpen(c.held);
    EXPECT_EQ(test_sim_pretest(), RL_FAIL);
    start_up.join();
    EXPECT_EQ(modem_state().modem_ready, 1);
    // Both channels open.
    EXPECT_EQ(test_sim_pretest(), RL_FAIL);
    EXPECT_GE(CountLogs("mmitest get sim2, state=1"), 1);

    // Every slot's answer came from its own channel; nothing was sent elsewhere.
    EXPECT_EQ(CountLogs("get sim1, state=0"), CountCommands(*modem_, "stty_w1", "AT+EUICC?"));
    EXPECT_EQ(CountLogs("get sim2, state=1"), CountCommands(*modem_, "stty_w4", "AT+EUICC?"));
    EXPECT_EQ(CountLogs("[fd:-1]"), 0);
    EXPECT_EQ(CountLogs("[fd:0]"), 0);
    modem_.reset();
  }
}

TEST_F(SimTelTest, LteModemBeforeItIsReadyIsNotTested) {
  property_set("persist.modem.l.enable", "1");
  EXPECT_EQ(test_sim_start(), RL_NA);
  EXPECT_EQ(CountLogs("get sim"), 0);
}

TEST_F(SimTelTest, RegisteredRoamingPlacesTheCallAndTheOperatorJudges) {
  StartModem(std::string(kOkAnswers) + "AT+CREG?\t+CREG: 2,5\\nOK\n");
  auto item = std::async(std::launch::async, [] { return test_tel_start(); });
  AwaitButtonWait();
  PressKey(KEY_VOLUMEDOWN);
  EXPECT_EQ(item.get(), RL_PASS);
  EXPECT_EQ(Verdict(26), RL_PASS);
  EXPECT_EQ(modem_->Commands("stty_w2"),
            (std::vector<std::string>{"AT+SFUN=2", "AT+SFUN=5", "AT+JXTESTMODEM=15,10", "AT+SFUN=4",
                                      "AT+CREG?", "ATD112@1,#;", "AT+SSAM=1", "ATH", "AT"}));
}

TEST_F(SimTelTest, LteOnlyTestModeDialsTheOperatorNumber) {
  property_set("persist.radio.ssda.testmode", "3");
  EXPECT_EQ(isLteOnly(), 1);
  StartModem(std::string(kOkAnswers) + "AT+CREG?\t+CREG: 2,1\\nOK\n");
  auto item = std::async(std::launch::async, [] { return test_tel_start(); });
  AwaitButtonWait();
  PressKey(KEY_POWER);
  EXPECT_EQ(item.get(), RL_FAIL);
  auto commands = modem_->Commands("stty_w2");
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[2], "AT+JXTESTMODEM=21,254");
  EXPECT_EQ(commands[5], "ATD10086;");
}

TEST_F(SimTelTest, UnregisteredModesAndStatesPollUntilTheLimit) {
  struct Case {
    const char* creg;
  } cases[] = {{"+CREG: 0,1"}, {"+CREG: 2,2"}, {"no registration"}};
  android_platform::SetTimeScale(0.005);  // 100 s of polling in 0.5 s
  for (const Case& c : cases) {
    StartModem(std::string(kOkAnswers) + "AT+CREG?\t" + c.creg + "\\nOK\n");
    auto start = android_platform::MonotonicNow();
    EXPECT_EQ(test_tel_start(), RL_FAIL) << c.creg;
    EXPECT_GE(android_platform::MonotonicNow() - start,
              android_platform::Scaled(std::chrono::seconds(100)));
    auto commands = modem_->Commands("stty_w2");
    int polls = 0;
    for (const auto& command : commands) {
      polls += command == "AT+CREG?";
      EXPECT_NE(command.rfind("ATD", 0), 0u) << c.creg;
    }
    EXPECT_GE(polls, 2) << c.creg;
    EXPECT_GE(CountLogs("mmitest tel test failed"), 1);
    modem_.reset();
  }
}

TEST_F(SimTelTest, StackThatDoesNotStartOrNoChannelFails) {
  EXPECT_EQ(test_tel_start(), RL_FAIL);  // no telephony channel
  EXPECT_EQ(CountLogs("mmitest tel test failed"), 1);
  StartModem("AT+SFUN=4\tERROR\n");
  EXPECT_EQ(test_tel_start(), RL_FAIL);
  auto commands = modem_->Commands("stty_w2");
  EXPECT_EQ(commands.back(), "AT+SFUN=4");
}

TEST(CregTest, ModeAndState) {
  int mode = 0, state = 0;
  EXPECT_TRUE(parse_creg("+CREG: 2,5", &mode, &state));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(state, 5);
  EXPECT_TRUE(parse_creg("\r\n+CREG: 0\r\n", &mode, &state));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(state, -1);
  EXPECT_FALSE(parse_creg("+CSQ: 2,5", &mode, &state));
  EXPECT_FALSE(parse_creg("+CREG: x", &mode, &state));
}

}  // namespace
}  // namespace mmibench_testing
