#include "fingerprint/ta/fp_ta_hw_auth.h"

#include <cstdlib>
#include <cstring>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_platform_crypto.h"
#include "fingerprint/ta/fp_ta.h"
#include "platform/trusty/include/trusty/keymaster.h"

namespace {

constexpr uint64_t kNone = ~uint64_t{0};
constexpr size_t kChallengeOffset = 1;
constexpr size_t kSecureUserIdOffset = 9;
constexpr size_t kAuthenticatorIdOffset = 17;
constexpr size_t kTypeOffset = 25;
constexpr size_t kTimestampOffset = 29;
constexpr size_t kHmacOffset = 37;

fp_hw_auth_state state = {nullptr, 0, 0, kNone, {}, {}, 0};

#define AUTH_ERR(format, ...) \
  fp_err("[fpKelnTA][ERR]fpKelnTA fp_ta_hw_auth " format, __VA_ARGS__)

uint64_t LoadLittle64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLittle64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void StoreBig(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Compares every byte pair before deciding, so the time taken says nothing of where two
// MACs differ.
bool SameMac(const uint8_t* a, const uint8_t* b) {
  uint8_t difference = 0;
  for (size_t i = 0; i < kHmacBytes; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

int fp_ta_hw_auth_unwrap_key(const uint8_t*, uint32_t wrapped_length, uint8_t* key,
                             uint32_t* key_length) {
  if (wrapped_length != 0) {
    fp_err("[fpKelnTA][ERR]%s, Size of encryted key should be 0\n", "fp_ta_hw_auth_unwrap_key");
    return FP_ERR_STORAGE;
  }
  if (key == nullptr || key_length == nullptr || *key_length != kAuthKeyBytes) {
    fp_err("[fpKelnTA][ERR]%s, Only legal key length is 32, must match keymaster\n",
           "fp_ta_hw_auth_unwrap_key");
    return FP_ERR_STORAGE;
  }
  long session = trusty::keymaster_open();
  if (session < 0) return FP_ERR_STORAGE;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  long rc = trusty::keymaster_get_auth_token_key(static_cast<trusty::keymaster_session_t>(session),
                                                 &bytes, &size);
  trusty::keymaster_close(static_cast<trusty::keymaster_session_t>(session));
  if (rc != 0) return FP_ERR_STORAGE;
  // Only a key of exactly the agreed length is one other holders of the key can verify.
  int code = FP_ERR_STORAGE;
  if (size == kAuthKeyBytes) {
    std::memcpy(key, bytes, kAuthKeyBytes);
    code = 0;
  } else {
    fp_err("[fpKelnTA][ERR]%s, Only legal key length is 32, must match keymaster\n",
           "fp_ta_hw_auth_unwrap_key");
  }
  if (bytes != nullptr) {
    std::memset(bytes, 0, size);
    std::free(bytes);
  }
  return code;
}

int fp_hw_auth_init() {
  state.session = &g_fp_session;
  state.key_ready = 0;
  state.challenge_time_ms = kNone;
  state.enrol_challenge = 0;
  state.operation_id = 0;
  std::memset(state.auth_key, 0, sizeof state.auth_key);
  uint32_t length = kAuthKeyBytes;
  int rc = fp_ta_hw_auth_unwrap_key(nullptr, 0, state.auth_key, &length);
  if (rc == 0) state.key_ready = 1;
  return rc;
}

int get_enrol_challenge(uint64_t* challenge) {
  *challenge = 0;
  state.enrol_challenge = 0;
  int rc = 0;
  for (int draw = 0; draw < kChallengeDrawAttempts; ++draw) {
    uint8_t bytes[8];
    rc = fp_secure_random(bytes, sizeof bytes);
    if (rc != 0) break;
    *challenge = LoadLittle64(bytes);
    if (*challenge != 0) break;
  }
  if (rc != 0 || *challenge == 0) {
    if (rc == 0) rc = FP_ERR_STORAGE;  // six zero draws: no challenge, and never success
    *challenge = 0;
    AUTH_ERR("%s: retrieve fp_secure_random returned error: %d\n", "get_enrol_challenge", rc);
    return rc;
  }
  state.challenge_time_ms = fp_get_time_ms();
  state.enrol_challenge = *challenge;
  return 0;
}

int authorize_enrol(const uint8_t* token, uint32_t length) {
  if (length <= kAuthTokenBytes - 1) {
    AUTH_ERR("%s buffer size too small for token\n", "authorize_enrol");
    return FP_ERR_STORAGE;
  }
  if (token == nullptr) return FP_ERR_BAD_ARGUMENT;
  std::memcpy(state.incoming_token, token, kAuthTokenBytes);
  return validate_incoming_token();
}

int validate_incoming_token() {
  const uint8_t* token = state.incoming_token;
  if (!state.key_ready) {
    AUTH_ERR("%s key for hmac validation not initialized\n", "validate_incoming_token");
    return FP_ERR_STORAGE;
  }
  if (state.enrol_challenge == 0) {
    AUTH_ERR("%s outgoing_challenge is zero!!!!!\n", "validate_incoming_token");
    return FP_ERR_STORAGE;
  }
  if (LoadLittle64(token + kChallengeOffset) != state.enrol_challenge) {
    AUTH_ERR("%s challenge is not identical\n", "validate_incoming_token");
    return FP_ERR_STORAGE;
  }
  uint64_t now = fp_get_time_ms();
  if (now < state.challenge_time_ms || now - state.challenge_time_ms > kChallengeLifetimeMs) {
    AUTH_ERR("%s challenge expired\n", "validate_incoming_token");
    return FP_ERR_CHALLENGE_EXPIRED;
  }
  uint8_t mac[kHmacBytes];
  int rc = fp_hmac_sha256(token, kAuthTokenSignedBytes, state.auth_key, kAuthKeyBytes, mac);
  if (rc != 0) {
    AUTH_ERR("%s failed to create HMAC, error %d\n", "validate_incoming_token", rc);
    return FP_ERR_BAD_ARGUMENT;
  }
  if (!SameMac(mac, token + kHmacOffset)) {
    AUTH_ERR("%s HMAC doesn't match\n", "validate_incoming_token");
    return FP_ERR_STORAGE;
  }
  return 0;
}

bool fp_hw_auth_get_secure_user_id(uint64_t* secure_user_id) {
  if (validate_incoming_token() != 0) return false;
  *secure_user_id = LoadLittle64(state.incoming_token + kSecureUserIdOffset);
  return true;
}

void fp_hw_auth_retire_challenge() {
  state.enrol_challenge = 0;
  state.challenge_time_ms = kNone;
}

int fp_hw_auth_begin(uint64_t operation_id) {
  g_fp_session.auth_time_ms = kNone;
  g_fp_session.auth_fid = 0;
  std::memset(g_fp_session.auth_record, 0, sizeof g_fp_session.auth_record);
  state.operation_id = operation_id;
  return 0;
}

int get_auth_result(uint8_t* token, uint32_t size, int32_t index) {
  if (size <= kAuthTokenBytes - 1 || token == nullptr) {
    AUTH_ERR("%s buffer size too small for token\n", "get_auth_result");
    return FP_ERR_STORAGE;
  }
  // Without the key a token would be signed under zero bytes: nobody may rely on it.
  if (!state.key_ready) {
    AUTH_ERR("%s key for hmac validation not initialized\n", "get_auth_result");
    return FP_ERR_STORAGE;
  }
  const fp_db* db = g_fp_session.user_db;
  if (db == nullptr) return FP_ERR_STORAGE;
  uint64_t secure_user_id = 0;
  if (index < 0 || fp_db_get_secure_user_id(db, static_cast<uint32_t>(g_fp_session.active_group),
                                            static_cast<uint32_t>(index), &secure_user_id) != 0) {
    secure_user_id = 0;
  }
  uint64_t authenticator_id = 0;
  if (fp_db_get_db_id(db, &authenticator_id) != 0) return FP_ERR_STORAGE;
  token[0] = 0;
  StoreLittle64(token + kChallengeOffset, state.operation_id);
  StoreLittle64(token + kSecureUserIdOffset, secure_user_id);
  StoreLittle64(token + kAuthenticatorIdOffset, authenticator_id);
  StoreBig(token + kTypeOffset, kAuthenticatorFingerprint, 4);
  StoreBig(token + kTimestampOffset, g_fp_session.auth_time_ms, 8);
  int rc = fp_hmac_sha256(token, kAuthTokenSignedBytes, state.auth_key, kAuthKeyBytes,
                          token + kHmacOffset);
  if (rc != 0) {
    AUTH_ERR("%s failed to create HMAC, error %d\n", "get_auth_result", rc);
    return FP_ERR_BAD_ARGUMENT;
  }
  return 0;
}

const fp_hw_auth_state& fp_hw_auth_state_for_testing() { return state; }
