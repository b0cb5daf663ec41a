// Enrol challenges, token checks and result tokens, checked against libsodium.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_platform_crypto.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "fingerprint/ta/tests/token_helpers.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint64_t kSecureUserId = 0x1122334455667788ull;
constexpr uint64_t kDatabaseId = 0x0102030405060708ull;

class HwAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sodium_init() >= 0, true);
    ASSERT_TRUE(trusty_testing::SetClock(1000 * kMs, 0));
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string log = testing::internal::GetCapturedStderr();
    // Whatever happened, the key never reaches the log.
    std::string key = root_.Key();
    if (!key.empty()) {
      EXPECT_EQ(log.find(key), std::string::npos);
    }
    g_fp_session.user_db = nullptr;
    if (db_ != nullptr) fp_db_destroy(&db_);
  }
  // A database of id kDatabaseId whose group 0 holds one fingerprint in slot 0, enrolled
  // under kSecureUserId; made the session's.
  void UseDatabase() {
    ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
    db_->id = kDatabaseId;
    auto* data = static_cast<uint8_t*>(fp_malloc(16));
    std::memset(data, 0x5A, 16);
    fp_db_template templ{data, 16};
    uint32_t index = 9;
    ASSERT_EQ(fp_db_add_fingerprint(db_, 0, static_cast<uint32_t>(kSecureUserId),
                                    static_cast<uint32_t>(kSecureUserId >> 32), &templ, &index), 0);
    ASSERT_EQ(index, 0u);
    db_->id = kDatabaseId;  // an add may renew the id
    g_fp_session.user_db = db_;
    g_fp_session.active_group = 0;
  }
  // Issues a challenge at `at_ms`.
  uint64_t Challenge(int64_t at_ms) {
    trusty_testing::SetClock(at_ms * kMs, 0);
    uint64_t challenge = 0;
    EXPECT_EQ(get_enrol_challenge(&challenge), 0);
    EXPECT_NE(challenge, 0u);
    return challenge;
  }
  int Authorize(const std::vector<uint8_t>& token, int64_t at_ms) {
    trusty_testing::SetClock(at_ms * kMs, 0);
    return authorize_enrol(token.data(), static_cast<uint32_t>(token.size()));
  }
  // What was logged since the last call; capturing goes on.
  static std::string Log() {
    std::string log = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return log;
  }

  fpta::StandinRoot root_;
  fp_db* db_ = nullptr;
};

TEST_F(HwAuthTest, HmacMatchesLibsodium) {
  std::vector<uint8_t> data(37);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::string key = fpta::RandomBytes(32);
  uint8_t mac[32];
  ASSERT_EQ(fp_hmac_sha256(data.data(), data.size(), reinterpret_cast<const uint8_t*>(key.data()),
                           key.size(), mac), 0);
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 32), fpta::SodiumHmac(key, data.data(), data.size()));
  // The published case with key "Jefe".
  const char* text = "what do ya want for nothing?";
  ASSERT_EQ(fp_hmac_sha256(reinterpret_cast<const uint8_t*>(text), std::strlen(text),
                           reinterpret_cast<const uint8_t*>("Jefe"), 4, mac), 0);
  EXPECT_EQ(mac[0], 0x5b);
  EXPECT_EQ(mac[31], 0x43);
  EXPECT_NE(fp_hmac_sha256(data.data(), data.size(), nullptr, 0, nullptr), 0);
}

TEST_F(HwAuthTest, TokenValidUpToTenMinutes) {
  ASSERT_EQ(fp_hw_auth_init(), 0);
  uint64_t challenge = Challenge(5000);
  auto token = fpta::MakeToken(root_.Key(), challenge, 42);
  EXPECT_EQ(Authorize(token, 5000), 0);
  EXPECT_EQ(Authorize(token, 5000 + 600000), 0);  // presented twice: valid twice
  EXPECT_EQ(Authorize(token, 5000 + 600001), -502);
  EXPECT_NE(Log().find("[fpKelnTA][ERR]fpKelnTA fp_ta_hw_auth validate_incoming_token challenge expired\n"),
            std::string::npos);
  EXPECT_EQ(Authorize(token, 4999), -502);  // a clock before the issue is no valid age
}

TEST_F(HwAuthTest, TokenChecksFailWithTheirCodes) {
  ASSERT_EQ(fp_hw_auth_init(), 0);
  uint64_t challenge = Challenge(100);
  std::string key = root_.Key();
  auto other = fpta::MakeToken(key, challenge + 1, 42);
  EXPECT_EQ(Authorize(other, 100), -501);
  EXPECT_NE(Log().find("validate_incoming_token challenge is not identical\n"), std::string::npos);

  auto forged = fpta::MakeToken(std::string(32, 'k'), challenge, 42);
  EXPECT_EQ(Authorize(forged, 100), -501);
  EXPECT_NE(Log().find("validate_incoming_token HMAC doesn't match\n"), std::string::npos);

  auto token = fpta::MakeToken(key, challenge, 42);
  EXPECT_EQ(authorize_enrol(token.data(), 68), -501);
  EXPECT_NE(Log().find("[fpKelnTA][ERR]fpKelnTA fp_ta_hw_auth authorize_enrol buffer size too small for token\n"),
            std::string::npos);
  EXPECT_EQ(authorize_enrol(token.data(), 69), 0);
  token.resize(100, 0xEE);  // only the first 69 bytes count
  EXPECT_EQ(authorize_enrol(token.data(), 100), 0);
  EXPECT_EQ(authorize_enrol(nullptr, 69), -507);
}

TEST_F(HwAuthTest, RetiredChallengeIsRefused) {
  ASSERT_EQ(fp_hw_auth_init(), 0);
  uint64_t challenge = Challenge(100);
  auto token = fpta::MakeToken(root_.Key(), challenge, 0x1234);
  ASSERT_EQ(Authorize(token, 200), 0);
  uint64_t secure_user_id = 0;
  ASSERT_TRUE(fp_hw_auth_get_secure_user_id(&secure_user_id));  // the enrolment's end
  EXPECT_EQ(secure_user_id, 0x1234u);
  fp_hw_auth_retire_challenge();
  EXPECT_EQ(fp_hw_auth_state_for_testing().challenge_time_ms, ~uint64_t{0});
  EXPECT_EQ(Authorize(token, 300), -501);
  EXPECT_NE(Log().find("validate_incoming_token outgoing_challenge is zero!!!!!\n"), std::string::npos);
  EXPECT_FALSE(fp_hw_auth_get_secure_user_id(&secure_user_id));
}

TEST_F(HwAuthTest, NewChallengeReplacesTheOld) {
  ASSERT_EQ(fp_hw_auth_init(), 0);
  uint64_t first = Challenge(100);
  uint64_t second = Challenge(100);
  EXPECT_NE(first, second);
  EXPECT_EQ(Authorize(fpta::MakeToken(root_.Key(), first, 1), 100), -501);
  EXPECT_EQ(Authorize(fpta::MakeToken(root_.Key(), second, 1), 100), 0);
}

TEST_F(HwAuthTest, KeyMustBeThereAndThirtyTwoBytes) {
  struct Case {
    const char* what;
    int length;  // -1: no key file
  } cases[] = {{"missing", -1}, {"31 bytes", 31}, {"33 bytes", 33}, {"empty", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.length < 0) root_.RemoveKey();
    else root_.WriteKey(fpta::RandomBytes(static_cast<size_t>(c.length)));
    EXPECT_EQ(fp_hw_auth_init(), -501);
    EXPECT_EQ(fp_hw_auth_state_for_testing().key_ready, 0u);
    uint64_t challenge = Challenge(100);
    auto token = fpta::MakeToken(root_.Key(), challenge, 1);
    EXPECT_EQ(Authorize(token, 100), -501);
    EXPECT_NE(Log().find("validate_incoming_token key for hmac validation not initialized\n"),
              std::string::npos);
    // No token is signed under a key that is not there.
    if (db_ == nullptr) UseDatabase();
    std::vector<uint8_t> out(69, 0xAB);
    EXPECT_EQ(get_auth_result(out.data(), 69, 0), -501);
    EXPECT_EQ(out, std::vector<uint8_t>(69, 0xAB));
  }
  root_.WriteKey(fpta::RandomBytes(32));
  EXPECT_EQ(fp_hw_auth_init(), 0);
  EXPECT_EQ(fp_hw_auth_state_for_testing().key_ready, 1u);
}

TEST_F(HwAuthTest, UnwrapTakesNoWrappedKeyAndOnlyThirtyTwoBytes) {
  uint8_t key[32] = {};
  uint32_t length = 32;
  EXPECT_EQ(fp_ta_hw_auth_unwrap_key(key, 16, key, &length), -501);
  EXPECT_NE(Log().find("[fpKelnTA][ERR]fp_ta_hw_auth_unwrap_key, Size of encryted key should be 0\n"),
            std::string::npos);
  length = 16;
  EXPECT_EQ(fp_ta_hw_auth_unwrap_key(nullptr, 0, key, &length), -501);
  EXPECT_NE(Log().find("Only legal key length is 32, must match keymaster\n"), std::string::npos);
  trusty_testing::SetFault("keymaster_open", 1, -2);
  length = 32;
  EXPECT_EQ(fp_ta_hw_auth_unwrap_key(nullptr, 0, key, &length), -501);
}

TEST_F(HwAuthTest, ZeroDrawsAreRetriedUpToSix) {
  for (int zeros = 0; zeros <= 6; ++zeros) {
    SCOPED_TRACE(zeros);
    trusty_testing::WriteRootFile("rng", "zeros " + std::to_string(zeros) + "\n");
    trusty_testing::Reset();
    uint64_t challenge = 77;
    int rc = get_enrol_challenge(&challenge);
    std::string log = Log();
    EXPECT_EQ(trusty_testing::CallCount("trusty_rng_secure_rand"), zeros < 6 ? zeros + 1 : 6);
    if (zeros < 6) {
      EXPECT_EQ(rc, 0);
      EXPECT_NE(challenge, 0u);
      EXPECT_EQ(fp_hw_auth_state_for_testing().enrol_challenge, challenge);
    } else {
      EXPECT_NE(rc, 0);  // never success without a challenge
      EXPECT_EQ(challenge, 0u);
      EXPECT_EQ(fp_hw_auth_state_for_testing().enrol_challenge, 0u);
      EXPECT_NE(log.find("get_enrol_challenge: retrieve fp_secure_random returned error:"), std::string::npos);
    }
  }
}

TEST_F(HwAuthTest, RandomServiceErrorClearsTheChallenge) {
  ASSERT_EQ(fp_hw_auth_init(), 0);
  Challenge(100);
  trusty_testing::WriteRootFile("rng", "error -5\n");
  trusty_testing::Reset();
  uint64_t challenge = 1;
  EXPECT_EQ(get_enrol_challenge(&challenge), -5);
  EXPECT_EQ(challenge, 0u);
  EXPECT_EQ(fp_hw_auth_state_for_testing().enrol_challenge, 0u);
  EXPECT_NE(Log().find("[fpKelnTA][ERR]fp_secure_random, error:fffffffb\n\n"), std::string::npos);
}

TEST_F(HwAuthTest, ResultTokenLayoutAndSignature) {
  ASSERT_EQ(fp_hw_auth_init(), 0);
  UseDatabase();
  ASSERT_EQ(fp_hw_auth_begin(0x8877665544332211ull), 0);
  EXPECT_EQ(g_fp_session.auth_time_ms, ~uint64_t{0});
  g_fp_session.auth_time_ms = 0x0000010203040506ull;
  std::vector<uint8_t> token(69);
  ASSERT_EQ(get_auth_result(token.data(), 69, 0), 0);
  EXPECT_EQ(token[0], 0);
  EXPECT_EQ(fpta::Little64(&token[1]), 0x8877665544332211ull);
  EXPECT_EQ(token[1], 0x11);
  EXPECT_EQ(fpta::Little64(&token[9]), kSecureUserId);
  EXPECT_EQ(fpta::Little64(&token[17]), kDatabaseId);
  EXPECT_EQ(std::vector<uint8_t>(token.begin() + 25, token.begin() + 29),
            (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(fpta::Big64(&token[29]), 0x0000010203040506ull);
  EXPECT_EQ(std::vector<uint8_t>(token.begin() + 37, token.end()),
            fpta::SodiumHmac(root_.Key(), token.data(), 37));

  // Another slot has no secure user id: 0.
  ASSERT_EQ(get_auth_result(token.data(), 69, 3), 0);
  EXPECT_EQ(fpta::Little64(&token[9]), 0u);

  EXPECT_EQ(get_auth_result(token.data(), 68, 0), -501);
  g_fp_session.user_db = nullptr;
  EXPECT_EQ(get_auth_result(token.data(), 69, 0), -501);
}

}  // namespace
