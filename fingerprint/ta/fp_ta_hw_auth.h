// Hardware authentication tokens: the enrol challenge, the check of the token a client
// presents before an enrolment, and the token the TA signs after a successful match, all
// under the auth-token key from the keymaster service. Called by the command handlers on
// the TA's one thread.
//
// Token layout (69 bytes, packed): version u8 | challenge u64 LE | secure user id u64 LE |
// authenticator id u64 LE | authenticator type u32 BE (2) | timestamp ms u64 BE |
// HMAC-SHA256 of bytes 0..36.
#ifndef FINGERPRINT_TA_FP_TA_HW_AUTH_H_
#define FINGERPRINT_TA_FP_TA_HW_AUTH_H_

#include <cstddef>
#include <cstdint>

struct fp_session;

constexpr size_t kAuthKeyBytes = 32;
constexpr size_t kAuthTokenBytes = 69;
constexpr size_t kAuthTokenSignedBytes = 37;
constexpr uint64_t kChallengeLifetimeMs = 600000;
constexpr int kChallengeDrawAttempts = 6;
constexpr uint32_t kAuthenticatorFingerprint = 2;

struct fp_hw_auth_state {
  fp_session* session;
  uint64_t operation_id;
  uint64_t enrol_challenge;    // 0: none
  uint64_t challenge_time_ms;  // all ones: none
  uint8_t incoming_token[kAuthTokenBytes];
  uint8_t auth_key[kAuthKeyBytes];
  uint32_t key_ready;
};

// Resets the state and loads the key; 0, or -501 when no 32-byte key could be obtained.
int fp_hw_auth_init();
// Draws a non-zero challenge (at most 6 draws); 0 or the random service's error.
int get_enrol_challenge(uint64_t* challenge);
// Checks a presented token (the first 69 bytes count); 0 or -501, -502, -507.
int authorize_enrol(const uint8_t* token, uint32_t length);
int validate_incoming_token();
// True with the secure user id when the last presented token (still) validates.
bool fp_hw_auth_get_secure_user_id(uint64_t* secure_user_id);
// Ends the enrolment the challenge was issued for: the challenge is no longer accepted.
void fp_hw_auth_retire_challenge();
int fp_hw_auth_begin(uint64_t operation_id);
// Signs a token for the template at database `index`; 0 or -501, -507.
int get_auth_result(uint8_t* token, uint32_t size, int32_t index);
// Loads the key from keymaster (wrapped length must be 0, key length 32); 0 or -501.
int fp_ta_hw_auth_unwrap_key(const uint8_t* wrapped, uint32_t wrapped_length, uint8_t* key,
                             uint32_t* key_length);

// The state, for tests.
const fp_hw_auth_state& fp_hw_auth_state_for_testing();

#endif  // FINGERPRINT_TA_FP_TA_HW_AUTH_H_
