// The fixture of tests that drive the deliverable program through whole sessions: the TA
// forked on a private stand-in root with a file-configured simulated chip on SPI bus 2, one
// C++ client over the non-secure port, and the steps every journey takes (placing and
// lifting synthetic fingers, captures, a whole enrolment, authorize-enrol tokens). One
// fixture per test, on the test's thread.
#ifndef FINGERPRINT_TA_TESTS_FPTA_SESSION_H_
#define FINGERPRINT_TA_TESTS_FPTA_SESSION_H_

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/testing/fpta_process.h"
#include "fingerprint/ta/tests/fpta/fpta_client.h"
#include "fingerprint/ta/tests/token_helpers.h"
#include "platform/trusty/include/trusty/testing.h"

namespace fpta {

struct Chip {
  const char* name;
  const char* id;
  const char* revision;
};

inline constexpr Chip kChips[] = {
    {"QSR2650", "2650", "001500"},
    {"QSR3430", "3430", "100000"},
    {"QSR3420", "3420", "000000"},
    {"QSR3530", "3530", "000000"},
};

// A TA program on its own root, with a simulated chip on bus 2 and one client.
class TaSessionTest : public ::testing::Test {
 protected:
  explicit TaSessionTest(const char* program) : ta_(program) {}
  // A TA that crashed after its last reply fails the test.
  void TearDown() override {
    client_.reset();
    EXPECT_TRUE(ta_.Stop()) << ta_.EndedBy() << "\n" << ta_.Stderr();
  }
  void SetChip(const Chip& chip) {
    ASSERT_GE(sodium_init(), 0);
    chip_ = chip;
    Lift();
  }
  // Places pose `pose` of synthetic finger `finger` on the simulated chip, or lifts it.
  void Place(uint64_t finger, uint64_t pose) { WriteChip("bus 2 finger " + std::to_string(finger) + " " + std::to_string(pose)); }
  void Lift() { WriteChip("bus 2 finger none"); }
  void WriteChip(const std::string& finger_line) {
    std::ofstream file(ta_.root() + "/fpchip");
    file << "bus 2 id " << chip_.id << "\nbus 2 rev " << chip_.revision << "\n" << finger_line << "\n";
  }
  // Places the touch and captures it; the capture's result.
  int32_t Touch(uint64_t finger, uint64_t pose) {
    Place(finger, pose);
    const int32_t rc = Call(8).result;
    Lift();
    return rc;
  }
  // The start of most journeys: the TA started, the client's session open, the clock at
  // 9 s, and `finger` enrolled from its first touch. The enrolment's reply.
  Reply StartAndEnrol(uint64_t finger, std::vector<uint32_t>* token_words = nullptr) {
    Start();
    Open();
    trusty_testing::SetClock(9000LL * 1000000, 0);
    return Enrol(finger, 0, token_words);
  }
  // A whole enrolment of `finger` from fresh touches; the end-enroll reply.
  // `accepted_poses` receives the poses whose image the enrolment took (status 0).
  Reply Enrol(uint64_t finger, uint64_t first_pose, std::vector<uint32_t>* token_words = nullptr,
              std::vector<int32_t>* statuses = nullptr, std::vector<uint64_t>* accepted_poses = nullptr) {
    const Reply pre = Call(3);
    if (token_words != nullptr) *token_words = TokenWords(pre);
    EXPECT_EQ(pre.result, 0);
    EXPECT_EQ(Call(24, TokenWords(pre)).result, 0);
    EXPECT_EQ(Call(9).result, 0) << ta_.Stderr();
    uint32_t progress = 0;
    for (uint64_t n = first_pose; n < first_pose + 60 && progress < 100; ++n) {
      if (Touch(finger, n) != 0) continue;  // a capture the quality gate refuses
      const Reply step = Call(10);
      EXPECT_EQ(step.result, 0) << ta_.Stderr();
      EXPECT_EQ(step.response_length, 36u);
      progress = step.Word(2);
      if (statuses != nullptr) statuses->push_back(static_cast<int32_t>(step.Word(4)));
      if (accepted_poses != nullptr && step.Word(4) == 0) accepted_poses->push_back(n);
      if (step.Word(4) == 3) return step;  // already enrolled (dual mode)
    }
    EXPECT_EQ(progress, 100u) << ta_.Stderr();
    return Call(32);
  }
  void Start() {
    ASSERT_TRUE(ta_.Start()) << ta_.Stderr();
    client_ = std::make_unique<FpTaClient>();
    ASSERT_TRUE(client_->Connect(ta_.root(), kNonSecurePortName));
  }
  void Restart() {
    client_.reset();
    EXPECT_TRUE(ta_.Stop()) << ta_.EndedBy() << "\n" << ta_.Stderr();
    Start();
  }
  // Restarts the TA with the stand-in's fault file set to `faults` (read at its start).
  void RestartWithFaults(const std::string& faults) {
    client_.reset();
    EXPECT_TRUE(ta_.Stop()) << ta_.EndedBy() << "\n" << ta_.Stderr();
    std::ofstream(ta_.root() + "/faults") << faults;
    Start();
  }
  // A stored file of the TA, or "" when it is missing.
  std::string Stored(const std::string& name) {
    std::ifstream in(ta_.root() + "/storage/" + std::getenv("FPTA_APP_UUID") + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  Reply Call(uint32_t id, const std::vector<uint32_t>& words = {}) {
    auto reply = client_->Call(id, words);
    EXPECT_TRUE(reply) << "command " << id << "\n" << ta_.Stderr();
    if (!reply) return Reply{};
    EXPECT_LE(reply->response_length, 3056u) << id;
    return *reply;
  }
  // The authorize-enrol words of a token minted for the challenge of a pre-enrol reply.
  std::vector<uint32_t> TokenWords(const Reply& pre_enrol) {
    const uint64_t challenge = pre_enrol.Word(2) | (uint64_t{pre_enrol.Word(3)} << 32);
    auto token = fpta::MakeToken(ta_.standin().Key(), challenge, 77);
    std::vector<uint32_t> words = {69};
    token.resize(72, 0);
    for (size_t i = 0; i < token.size(); i += 4) words.push_back(fpta::GetWord(&token[i]));
    return words;
  }
  // Sends `pixels` in with send-block and injects them as the next capture (debug build).
  void Inject(const std::vector<uint8_t>& pixels) {
    const auto total = static_cast<uint32_t>(pixels.size());
    for (size_t sent = 0; sent < pixels.size(); sent += 2048) {
      const size_t chunk = std::min<size_t>(2048, pixels.size() - sent);
      std::vector<uint32_t> words(2 + (chunk + 3) / 4, 0);
      words[0] = total;
      std::memcpy(words.data() + 2, pixels.data() + sent, chunk);
      ASSERT_EQ(Call(44, words).result, 0);
    }
    Call(31);
  }
  // Init, active group 0 and load.
  void Open() {
    const Reply init = Call(0);
    ASSERT_EQ(init.result, 0) << ta_.Stderr();
    ASSERT_EQ(Call(2, {0}).result, 0);
    ASSERT_EQ(Call(34).result, 0);
  }

  // Hostile traffic for every id but deinit: random words filling the port buffer, a
  // truncated request, an oversized packet and a short message (each of the last two ends
  // its connection), then a client that hangs up before its reply. Every reply is well
  // formed and the TA serves on. What the random words changed of the session is put back
  // so a journey goes on: active group 0, its database loaded again and the TA config as it
  // was. `round` varies the random words between the rounds of one test; round 0 is the
  // standalone test's. Rounds between journey steps leave out the check-board test (22):
  // after it every capture of the simulated chips fails the quality gate (8).
  void HostileTraffic(uint32_t round) {
    const Reply before = Call(30);
    const uint32_t dual_mode = before.Word(55);
    const uint32_t count_mode = before.Word(56);
    std::mt19937 random(static_cast<uint32_t>(std::stoul(chip_.id, nullptr, 16)) + round);
    for (uint32_t id = 0; id < 46; ++id) {
      if (id == 1) continue;  // deinit would end the session under test
      if (id == 22 && round != 0) continue;
      std::vector<uint8_t> noise(3048);  // with the header and the id, the whole port buffer
      for (auto& b : noise) b = static_cast<uint8_t>(random());
      std::vector<uint32_t> words(noise.size() / 4);
      std::memcpy(words.data(), noise.data(), words.size() * 4);
      const auto full = client_->CallRaw(FpTaClient::Request(id, words));
      ASSERT_TRUE(full) << id << ta_.Stderr();
      EXPECT_LE(full->response_length, 3056u) << id;
      if (id < 45) {
        EXPECT_EQ(full->Word(0), 0x80000000u + id);
      } else {
        EXPECT_EQ(full->result, -512);
      }
      const auto truncated = client_->CallRaw(FpTaClient::Request(id, {7}, 40));
      ASSERT_TRUE(truncated) << id;
      EXPECT_EQ(truncated->result, -506) << id;
      std::vector<uint8_t> oversized(3065, 0xA5);
      oversized[0] = 2;
      oversized[4] = static_cast<uint8_t>(id);
      EXPECT_TRUE(client_->Send(oversized));
      client_->Receive();
      client_ = std::make_unique<FpTaClient>();
      ASSERT_TRUE(client_->Connect(ta_.root(), kNonSecurePortName)) << id << ta_.Stderr();
      const auto short_message = client_->CallRaw({2, 0, 0, 0, static_cast<uint8_t>(id)});
      client_ = std::make_unique<FpTaClient>();
      ASSERT_TRUE(client_->Connect(ta_.root(), kNonSecurePortName)) << id;
      (void)short_message;
    }
    // A client that hangs up with its request unanswered.
    {
      FpTaClient leaving;
      ASSERT_TRUE(leaving.Connect(ta_.root(), kNonSecurePortName));
      ASSERT_TRUE(leaving.Send(FpTaClient::Request(30, {})));
      leaving.ShutdownWrite();
    }
    EXPECT_TRUE(ta_.running()) << ta_.Stderr();
    ASSERT_EQ(Call(2, {0}).result, 0);
    ASSERT_EQ(Call(34).result, 0);
    ASSERT_EQ(Call(39, {dual_mode, count_mode, 1}).result, 0);
  }

  fpta::FpTaProcess ta_;
  std::unique_ptr<FpTaClient> client_;
  Chip chip_{};
};

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTS_FPTA_SESSION_H_
