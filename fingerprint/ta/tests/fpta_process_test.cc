// The running TA process, driven by the C++ client over the stand-in's ports: framing,
// dispatch, the secure port, hang-ups, start-up and loop failures, and tokens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/fpta_process.h"
#include "fingerprint/ta/tests/fpta/fpta_client.h"
#include "fingerprint/ta/tests/token_helpers.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

using fpta::FpTaClient;
using fpta::Reply;

// Puts a simulated chip with no finger on bus 2 of the TA's root, for init to find.
void SetChip(const std::string& root, const char* id, const char* revision) {
  std::ofstream(root + "/fpchip") << "bus 2 id " << id << "\nbus 2 rev " << revision << "\nbus 2 finger none\n";
}

// The token words of authorize-enrol (24): the token length, then the token.
std::vector<uint32_t> TokenWords(std::vector<uint8_t> token) {
  std::vector<uint32_t> words = {static_cast<uint32_t>(token.size())};
  token.resize((token.size() + 3) / 4 * 4, 0);
  for (size_t i = 0; i < token.size(); i += 4) words.push_back(fpta::GetWord(&token[i]));
  return words;
}

uint64_t Challenge(const Reply& pre_enrol) { return pre_enrol.Word(2) | (uint64_t{pre_enrol.Word(3)} << 32); }

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetChip(ta_.root(), "3430", "100000");
    ASSERT_TRUE(ta_.Start()) << ta_.Stderr();
  }
  // A TA that crashed after its last reply fails the test.
  void TearDown() override { EXPECT_TRUE(ta_.Stop()) << ta_.EndedBy() << "\n" << ta_.Stderr(); }
  void Connect(FpTaClient& client, const char* port = kNonSecurePortName) {
    ASSERT_TRUE(client.Connect(ta_.root(), port));
  }
  fpta::FpTaProcess ta_{FPTA_PROGRAM};
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

TEST_F(ProcessTest, OtherTagsAreEchoedAsTheirFirstWord) {
  FpTaClient client;
  Connect(client);
  ASSERT_TRUE(client.Send(Bytes({7, 0, 0, 0})));
  EXPECT_EQ(client.Receive(), Bytes({7, 0, 0, 0}));
  ASSERT_TRUE(client.Send(Bytes({9, 0, 0, 0, 1, 2, 3})));
  EXPECT_EQ(client.Receive(), Bytes({9, 0, 0, 0}));
  EXPECT_NE(ta_.Stderr().find("[fpKelnTA][ERR]fpsensor unknow cmd\n\n"), std::string::npos);
}

TEST_F(ProcessTest, MessageUnderFourBytesClosesTheChannel) {
  FpTaClient client;
  Connect(client);
  ASSERT_TRUE(client.Send(Bytes({2, 0})));
  EXPECT_EQ(client.Receive(), std::nullopt);
  // The log line carries the line of its log site.
  std::smatch m;
  std::string log = ta_.Stderr();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(fpKelnTa LOGE (\d+): invalid message of size \(2\))")))
      << log;
  EXPECT_GT(std::stoi(m[1]), 0);
  std::smatch closing;
  ASSERT_TRUE(std::regex_search(log, closing,
                                std::regex(R"(fpKelnTa LOGE (\d+): failed \(-7\) to handle event on channel)")));
  EXPECT_NE(m[1], closing[1]);
  // The TA serves other clients on.
  FpTaClient next;
  Connect(next);
  EXPECT_TRUE(next.Call(2, {1}));
}

TEST_F(ProcessTest, DataLengthOverTheAreaOrWhatArrivedGives506) {
  FpTaClient client;
  Connect(client);
  auto reply = client.CallRaw(FpTaClient::Request(2, {5, 6}, 3065, 0x1234));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, -506);
  EXPECT_EQ(reply->response_length, 0x1234u);  // the rest of the area as it came
  EXPECT_EQ(reply->Word(0), 2u);
  EXPECT_EQ(reply->Word(1), 5u);
  EXPECT_EQ(reply->Word(2), 6u);
  reply = client.CallRaw(FpTaClient::Request(2, {5}, 12));  // 8 bytes sent
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, -506);
  EXPECT_NE(ta_.Stderr().find("Error, invalid data length (> 3064).\n\n"), std::string::npos);
}

TEST_F(ProcessTest, EveryIdReachesItsRowAndOthersGive512) {
  FpTaClient client;
  Connect(client);
  // Before init, with a response length word no handler may leave standing.
  for (uint32_t id = 0; id <= 44; ++id) {
    if (id == 0) continue;  // init last: the other ids meet a TA not yet initialised
    auto reply = client.CallRaw(FpTaClient::Request(id, {0}, std::nullopt, 0xBEEF));
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->Word(0), 0x80000000u + id);
    EXPECT_LE(reply->response_length, 3056u) << id;
  }
  auto init = client.Call(0, {0});
  ASSERT_TRUE(init);
  EXPECT_EQ(init->Word(0), 0x80000000u);
  EXPECT_EQ(init->result, 0) << ta_.Stderr();
  for (uint32_t id : {45u, 0xFFFFFFFFu}) {
    auto reply = client.CallRaw(FpTaClient::Request(id, {}, std::nullopt, 0xBEEF));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, -512);
    EXPECT_EQ(reply->response_length, 0xBEEFu);
    EXPECT_EQ(reply->Word(0), id);
  }
}

// Ta-config (39) takes words 1 to 3; get-TEE-info (30) shows word 2, the library count
// mode, as its word 56. Another client's long request must not show through a short one.
TEST_F(ProcessTest, ShortRequestAfterAnotherClientsLongOneReadsZeros) {
  FpTaClient first, second;
  Connect(first);
  Connect(second);
  ASSERT_EQ(first.Call(0)->result, 0) << ta_.Stderr();
  std::vector<uint32_t> words(700, 0xA5A5A5A5);
  words[0] = 0;  // dual mode off
  ASSERT_EQ(first.Call(39, words)->result, 0);
  EXPECT_EQ(first.Call(30)->Word(56), 0xA5A5A5A5u);
  ASSERT_EQ(second.Call(39, {0})->result, 0);
  auto info = second.Call(30);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->response_length, 232u);
  EXPECT_EQ(info->Word(56), 0u);
}

TEST_F(ProcessTest, HangUpWithAMessageAnswersItFirst) {
  FpTaClient client;
  Connect(client);
  ASSERT_TRUE(client.Send(FpTaClient::Request(2, {3})));
  client.ShutdownWrite();
  auto packet = client.Receive();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->size(), fpta::kReplyBytes);
  EXPECT_EQ(client.Receive(), std::nullopt);
}

TEST_F(ProcessTest, QueuedMessagesAreAllAnsweredBeforeTheHangUp) {
  FpTaClient client;
  Connect(client);
  // Get-template-ids (17) answers its count n as word 1.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(client.Send(FpTaClient::Request(17, {i})));
  client.ShutdownWrite();
  for (uint32_t i = 0; i < 3; ++i) {
    auto packet = client.Receive();
    ASSERT_TRUE(packet) << i;
    EXPECT_EQ(fpta::GetWord(packet->data() + 12), i);
  }
  EXPECT_EQ(client.Receive(), std::nullopt);
}

TEST_F(ProcessTest, PacketOverTheBufferIsRefused) {
  FpTaClient client;
  Connect(client);
  std::vector<uint8_t> big = FpTaClient::Request(2, std::vector<uint32_t>(764, 1));
  ASSERT_EQ(big.size(), 3072u);
  ASSERT_TRUE(client.Send(big));
  EXPECT_EQ(client.Receive(), std::nullopt);
  FpTaClient next;
  Connect(next);
  std::vector<uint8_t> full = FpTaClient::Request(2, std::vector<uint32_t>(762, 1));
  ASSERT_EQ(full.size(), 3064u);
  auto reply = next.CallRaw(full);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
}

TEST_F(ProcessTest, SecurePortEchoesTheAllowedTrustedApplicationOnly) {
  int allowed = ta_.RunAsPeer(FPTA_SECURE_CLIENT_UUID, [&] {
    FpTaClient client;
    if (!client.Connect(ta_.root(), kSecurePortName)) return 1;
    if (!client.Send(Bytes({5, 0, 0, 0, 9}))) return 2;
    if (client.Receive() != Bytes({5, 0, 0, 0})) return 3;
    if (!client.Send(Bytes({2, 0, 0, 0}))) return 4;
    if (client.Receive() != std::vector<uint8_t>{}) return 5;  // tag 2: an empty answer
    return 0;
  });
  EXPECT_EQ(allowed, 0);
  int other = ta_.RunAsPeer("11111111-2222-3333-4444-555555555555", [&] {
    FpTaClient client;
    if (!client.Connect(ta_.root(), kSecurePortName)) return 1;
    client.Send(Bytes({5, 0, 0, 0}));
    return client.Receive() == std::nullopt ? 0 : 3;
  });
  EXPECT_EQ(other, 0);
  EXPECT_NE(ta_.Stderr().find("access denied for client uuid \n"), std::string::npos);
  // A non-secure client may not reach the secure port, nor a trusted one the other port.
  FpTaClient ns;
  Connect(ns, kSecurePortName);
  ns.Send(Bytes({5, 0, 0, 0}));
  EXPECT_EQ(ns.Receive(), std::nullopt);
  int wrong_port = ta_.RunAsPeer(FPTA_SECURE_CLIENT_UUID, [&] {
    FpTaClient client;
    if (!client.Connect(ta_.root(), kNonSecurePortName)) return 1;
    client.Send(Bytes({7, 0, 0, 0}));
    return client.Receive() == std::nullopt ? 0 : 3;
  });
  EXPECT_EQ(wrong_port, 0);
}

// The enrolment challenge and its tokens through the command path. A signed result token
// needs a matching touch: the journeys check it (fpta_journey_test).
TEST_F(ProcessTest, TokensThroughTheCommandPath) {
  ASSERT_EQ(sodium_init() >= 0, true);
  trusty_testing::SetClock(7000LL * 1000000, 0);
  FpTaClient client;
  Connect(client);
  auto init = client.Call(0);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->result, 0) << ta_.Stderr();
  EXPECT_EQ(client.Call(0)->result, -511);
  ASSERT_EQ(client.Call(2, {0})->result, 0);
  auto pre = client.Call(3);
  ASSERT_TRUE(pre);
  ASSERT_EQ(pre->result, 0);
  EXPECT_EQ(pre->response_length, 16u);
  const uint64_t challenge = Challenge(*pre);
  EXPECT_NE(challenge, 0u);
  const std::string key = ta_.standin().Key();
  EXPECT_EQ(client.Call(24, TokenWords(fpta::MakeToken(key, challenge + 1, 99)))->result, -501);
  EXPECT_EQ(client.Call(24, TokenWords(fpta::MakeToken(std::string(32, 'k'), challenge, 99)))->result, -501);
  const auto words = TokenWords(fpta::MakeToken(key, challenge, 99));
  EXPECT_EQ(client.Call(24, words)->result, 0);
  EXPECT_EQ(client.Call(24, words)->result, 0);  // valid until the challenge is retired
  // An end without an enrolment adds nothing and leaves the challenge standing.
  auto end = client.Call(32);
  ASSERT_TRUE(end);
  EXPECT_NE(end->result, 0);
  EXPECT_EQ(end->Word(1), 0u);
  EXPECT_EQ(client.Call(24, words)->result, 0);
  // A new challenge replaces the old one.
  auto next = client.Call(3);
  ASSERT_EQ(next->result, 0);
  EXPECT_NE(Challenge(*next), challenge);
  EXPECT_EQ(client.Call(24, words)->result, -501);

  // Nothing enrolled: begin-authenticate has no candidates and authenticate signs nothing.
  EXPECT_EQ(client.Call(11, {0, 0x44332211, 0x88776655})->result, -509);
  auto auth = client.Call(12);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->response_length, 109u);
  EXPECT_EQ(auth->Word(7), 0u);
  for (size_t i = 9; i < 9 + 18; ++i) EXPECT_EQ(auth->Word(i), 0u) << i;
  EXPECT_EQ(ta_.Stderr().find(key), std::string::npos);
}

TEST(ProcessKeyTest, WithoutAKeyNoTokenIsSignedOrAccepted) {
  for (int length : {-1, 31, 33}) {
    SCOPED_TRACE(length);
    fpta::FpTaProcess ta(FPTA_PROGRAM);
    SetChip(ta.root(), "2650", "001500");
    if (length < 0) ta.standin().RemoveKey();
    else ta.standin().WriteKey(fpta::RandomBytes(static_cast<size_t>(length)));
    ASSERT_TRUE(ta.Start());
    FpTaClient client;
    ASSERT_TRUE(client.Connect(ta.root(), kNonSecurePortName));
    EXPECT_EQ(client.Call(0)->result, -501);
    auto pre = client.Call(3);
    ASSERT_EQ(pre->result, 0);
    auto token = fpta::MakeToken(std::string(32, '\0'), Challenge(*pre), 1);  // a zero key's token
    EXPECT_EQ(client.Call(24, TokenWords(token))->result, -501);
    auto auth = client.Call(12);
    EXPECT_EQ(auth->Word(7), 0u);
    for (size_t i = 9; i < 9 + 18; ++i) EXPECT_EQ(auth->Word(i), 0u) << i;
    EXPECT_NE(ta.Stderr().find("key for hmac validation not initialized"), std::string::npos);
  }
}

// The line of the first log site in the entry's source that prints `text`.
int SourceLine(const std::string& text) {
  std::ifstream source(FPTA_ENTRY_SOURCE);
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  return -1;
}

TEST_F(ProcessTest, LogLinesCarryTheirSourceLines) {
  FpTaClient client;
  Connect(client);
  ASSERT_TRUE(client.Send(Bytes({2})));
  EXPECT_EQ(client.Receive(), std::nullopt);
  std::string log = ta_.Stderr();
  for (const char* text : {"invalid message of size (%d)", "failed (%ld) to handle event on channel %d"}) {
    int line = SourceLine(text);
    ASSERT_GT(line, 0) << text;
    std::string shown = std::string(text).substr(0, std::string(text).find('%'));
    EXPECT_NE(log.find("fpKelnTa LOGE " + std::to_string(line) + ": " + shown), std::string::npos)
        << text << "\n" << log;
  }
}

// Start-up and loop failures, each against a TA started with a fault.
TEST(ProcessLifecycleTest, PortErrorEventAbortsTheTa) {
  fpta::FpTaProcess ta(FPTA_PROGRAM);
  trusty_testing::WriteRootFile("faults", "port_error_event 1 1\n");
  ASSERT_TRUE(ta.Start());
  FpTaClient client;
  ASSERT_TRUE(client.Connect(ta.root(), kNonSecurePortName));
  int status = ta.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_NE(ta.Stderr().find(": error event (0x3) for port ("), std::string::npos);
}

TEST(ProcessLifecycleTest, StopTellsOfATaThatDiedBeforeIt) {
  fpta::FpTaProcess ta(FPTA_PROGRAM);
  trusty_testing::WriteRootFile("faults", "port_error_event 1 1\n");
  ASSERT_TRUE(ta.Start());
  FpTaClient client;
  ASSERT_TRUE(client.Connect(ta.root(), kNonSecurePortName));
  // The channel closes once the TA has died: its end is decided before Stop() kills it.
  EXPECT_EQ(client.Receive(), std::nullopt);
  EXPECT_FALSE(ta.Stop());
  EXPECT_NE(ta.EndedBy().find("died of signal " + std::to_string(SIGABRT)), std::string::npos)
      << ta.EndedBy();
  // A TA that Stop() itself ended is no such end.
  trusty_testing::WriteRootFile("faults", "");
  ASSERT_TRUE(ta.Start());
  EXPECT_TRUE(ta.Stop()) << ta.EndedBy();
  EXPECT_EQ(ta.EndedBy(), "");
}

TEST(ProcessLifecycleTest, FailedWaitEndsMainWithZero) {
  fpta::FpTaProcess ta(FPTA_PROGRAM);
  trusty_testing::WriteRootFile("faults", "wait_any 1 -1\n");
  ASSERT_TRUE(ta.Start());
  int status = ta.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ta.Stderr().find(": wait_any failed (-1)\n"), std::string::npos);
}

TEST(ProcessLifecycleTest, FailedPortSetUpReturnsItsCode) {
  struct Case {
    const char* fault;
    int code;
    const char* line;
    bool both_ports_listen;  // the second cookie fails after both ports were created
  } cases[] = {
      {"port_create 1 -14\n", -14, "Failed (-14) to create port com.android.trusty.fpsensor.secure\n", false},
      {"port_create 2 -5\n", -5, "Failed (-5) to create port com.android.trusty.fpsensor", false},
      {"set_cookie 1 -8\n", -8, "failed (-8) to set_cookie on port ", false},
      {"set_cookie 2 -8\n", -8, "failed (-8) to set_cookie on port ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fpta::FpTaProcess ta(FPTA_PROGRAM);
    trusty_testing::WriteRootFile("faults", c.fault);
    EXPECT_EQ(ta.Start(), c.both_ports_listen);
    int status = ta.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code & 0xFF);
    std::string log = ta.Stderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("failed (" + std::to_string(c.code) + ") to initialize tademo"), std::string::npos);
  }
}

}  // namespace
