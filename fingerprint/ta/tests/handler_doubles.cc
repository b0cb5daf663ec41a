#include "fingerprint/ta/tests/handler_doubles.h"

#include <cstring>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"

namespace {

fp_db double_db = {kDoubleDatabaseId, nullptr};

uint64_t Word64(const uint32_t* at) { return at[0] | (uint64_t{at[1]} << 32); }

}  // namespace

int fp_db_get_secure_user_id(const fp_db* db, uint32_t, uint32_t slot, uint64_t* out) {
  if (db == nullptr || slot != 0) return -509;
  *out = kDoubleSecureUserId;
  return 0;
}

int fp_db_get_db_id(const fp_db* db, uint64_t* out) {
  if (db == nullptr) return -501;
  *out = db->id;
  return 0;
}

int32_t process_pre_enroll(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 3;
  uint64_t challenge = 0;
  int rc = get_enrol_challenge(&challenge);
  response[1] = 0;
  response[2] = static_cast<uint32_t>(challenge);
  response[3] = static_cast<uint32_t>(challenge >> 32);
  *length = 16;
  return rc;
}

int32_t process_begin_authenticate(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 11;
  *length = 4;
  return fp_hw_auth_begin(Word64(request + 2));
}

int32_t process_authenticate(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 12;
  std::memset(response + 1, 0, 8 * 4);
  g_fp_session.user_db = &double_db;
  g_fp_session.auth_time_ms = fp_get_time_ms();
  response[8] = kAuthTokenBytes;
  *length = 4 + 8 * 4 + kAuthTokenBytes;
  return get_auth_result(reinterpret_cast<uint8_t*>(response + 9), kAuthTokenBytes, 0);
}

int32_t process_authorize_enrol(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 24;
  *length = 4;
  uint32_t token_length = request[1];
  if (token_length > 3064 - 8) return -507;
  return authorize_enrol(reinterpret_cast<const uint8_t*>(request + 2), token_length);
}

int32_t process_end_enroll(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 32;
  *length = 12;
  uint64_t secure_user_id = 0;
  if (!fp_hw_auth_get_secure_user_id(&secure_user_id)) return -501;
  response[1] = static_cast<uint32_t>(secure_user_id);
  response[2] = static_cast<uint32_t>(secure_user_id >> 32);
  fp_hw_auth_retire_challenge();
  return 0;
}

ECHO_DOUBLE(9, process_start_enroll)
ECHO_DOUBLE(10, process_enroll_img)
ECHO_DOUBLE(13, process_end_authenticate)
ECHO_DOUBLE(27, process_get_last_identify_id)
ECHO_DOUBLE(37, process_update_template)
