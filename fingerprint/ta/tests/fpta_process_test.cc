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

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ta_.Start()) << ta_.Stderr(); }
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
  for (uint32_t id = 0; id <= 44; ++id) {
    auto reply = client.Call(id, {0});
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->Word(0), 0x80000000u + id);
  }
  for (uint32_t id : {45u, 0xFFFFFFFFu}) {
    auto reply = client.CallRaw(FpTaClient::Request(id, {}, std::nullopt, 0xBEEF));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, -512);
    EXPECT_EQ(reply->response_length, 0xBEEFu);
    EXPECT_EQ(reply->Word(0), id);
  }
}

TEST_F(ProcessTest, ShortRequestAfterAnotherClientsLongOneReadsZeros) {
  FpTaClient first, second;
  Connect(first);
  Connect(second);
  std::vector<uint32_t> words(700, 0xA5A5A5A5);
  auto reply = first.Call(2, words);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Word(700), 0xA5A5A5A5u);
  reply = second.Call(2, {9});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Word(1), 9u);
  for (size_t i = 2; i < 764; ++i) ASSERT_EQ(reply->Word(i), 0u) << i;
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
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(client.Send(FpTaClient::Request(2, {i})));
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

TEST_F(ProcessTest, TokensThroughTheCommandPath) {
  ASSERT_EQ(sodium_init() >= 0, true);
  trusty_testing::SetClock(7000LL * 1000000, 0);
  FpTaClient client;
  Connect(client);
  auto init = client.Call(0, {0x3430});
  ASSERT_TRUE(init);
  EXPECT_EQ(init->result, 0);
  auto again = client.Call(0, {0x3430});
  EXPECT_EQ(again->result, -511);
  auto pre = client.Call(3);
  ASSERT_TRUE(pre);
  ASSERT_EQ(pre->result, 0);
  uint64_t challenge = pre->Word(2) | (uint64_t{pre->Word(3)} << 32);
  auto token = fpta::MakeToken(ta_.standin().Key(), challenge, 99);
  std::vector<uint32_t> words = {69};
  token.resize(72, 0);
  for (size_t i = 0; i < token.size(); i += 4) words.push_back(fpta::GetWord(&token[i]));
  EXPECT_EQ(client.Call(24, words)->result, 0);
  auto end = client.Call(32);
  EXPECT_EQ(end->result, 0);
  EXPECT_EQ(end->Word(1), 99u);
  EXPECT_EQ(client.Call(24, words)->result, -501);  // the challenge was retired

  EXPECT_EQ(client.Call(11, {0, 0x44332211, 0x88776655})->result, 0);
  auto auth = client.Call(12);
  ASSERT_TRUE(auth);
  ASSERT_EQ(auth->result, 0);
  EXPECT_EQ(auth->Word(8), 69u);
  const uint8_t* t = auth->data.data() + 36;
  EXPECT_EQ(fpta::Little64(t + 1), 0x8877665544332211ull);
  EXPECT_EQ(fpta::Big64(t + 29), 7000u);
  EXPECT_EQ(std::vector<uint8_t>(t + 37, t + 69), fpta::SodiumHmac(ta_.standin().Key(), t, 37));
  EXPECT_EQ(ta_.Stderr().find(ta_.standin().Key()), std::string::npos);
}

TEST(ProcessKeyTest, WithoutAKeyNoTokenIsSignedOrAccepted) {
  for (int length : {-1, 31, 33}) {
    SCOPED_TRACE(length);
    fpta::FpTaProcess ta(FPTA_PROGRAM);
    if (length < 0) ta.standin().RemoveKey();
    else ta.standin().WriteKey(fpta::RandomBytes(static_cast<size_t>(length)));
    ASSERT_TRUE(ta.Start());
    FpTaClient client;
    ASSERT_TRUE(client.Connect(ta.root(), kNonSecurePortName));
    EXPECT_EQ(client.Call(0, {0x2650})->result, -501);
    auto pre = client.Call(3);
    ASSERT_EQ(pre->result, 0);
    uint64_t challenge = pre->Word(2) | (uint64_t{pre->Word(3)} << 32);
    auto token = fpta::MakeToken(std::string(32, '\0'), challenge, 1);  // a zero key's token
    std::vector<uint32_t> words = {69};
    token.resize(72, 0);
    for (size_t i = 0; i < token.size(); i += 4) words.push_back(fpta::GetWord(&token[i]));
    EXPECT_EQ(client.Call(24, words)->result, -501);
    auto auth = client.Call(12);
    EXPECT_EQ(auth->result, -501);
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
