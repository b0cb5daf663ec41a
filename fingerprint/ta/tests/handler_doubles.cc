#include "fingerprint/ta/tests/handler_doubles.h"

#include <cstring>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"

namespace {

constexpr uint32_t kEchoWords = 763;
constexpr uint32_t kResponseBytes = 3056;
fp_db double_db = {kDoubleDatabaseId, nullptr};
std::vector<uint32_t> enrolled;

int32_t Echo(uint32_t id, const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + id;
  std::memcpy(response + 1, request + 1, kEchoWords * 4);
  *length = kResponseBytes;
  return 0;
}

uint64_t Word64(const uint32_t* at) { return at[0] | (uint64_t{at[1]} << 32); }

}  // namespace

void fpta_doubles_set_enrolled(const std::vector<uint32_t>& ids) { enrolled = ids; }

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

int32_t fp_ta_init(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 0;
  *length = 4;
  g_fp_session.active_group = -1;
  int rc = fp_config_init(request[1], 0);
  if (rc != 0) return rc;
  return fp_hw_auth_init();
}

int32_t fp_ta_exit(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 1;
  *length = 4;
  return fp_config_deinit();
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

int32_t process_get_enrolled_fids(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 14;
  std::memset(response + 1, 0, 6 * 4);
  for (size_t i = 0; i < enrolled.size() && i < 5; ++i) response[1 + i] = enrolled[i];
  response[6] = static_cast<uint32_t>(enrolled.size());
  *length = 28;
  return enrolled.empty() ? -509 : 0;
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

#define ECHO_DOUBLE(id, name)                                                  \
  int32_t name(const uint32_t* request, uint32_t* response, uint32_t* length) { \
    return Echo(id, request, response, length);                                \
  }

ECHO_DOUBLE(2, process_set_active_group)
ECHO_DOUBLE(4, process_remove)
ECHO_DOUBLE(5, process_store_template)
ECHO_DOUBLE(6, process_wait_for_finger)
ECHO_DOUBLE(7, process_check_finger_present)
ECHO_DOUBLE(8, process_capture_image)
ECHO_DOUBLE(9, process_start_enroll)
ECHO_DOUBLE(10, process_enroll_img)
ECHO_DOUBLE(13, process_end_authenticate)
ECHO_DOUBLE(15, process_get_rel_coords)
ECHO_DOUBLE(16, process_get_image_quality)
ECHO_DOUBLE(17, process_get_template_ids)
ECHO_DOUBLE(18, process_set_property)
ECHO_DOUBLE(19, process_get_subrect_count)
ECHO_DOUBLE(20, process_get_subrect)
ECHO_DOUBLE(21, process_get_image_dimension)
ECHO_DOUBLE(22, process_check_board_test)
ECHO_DOUBLE(23, process_get_version)
ECHO_DOUBLE(25, process_get_template_db_id)
ECHO_DOUBLE(26, process_wakeup)
ECHO_DOUBLE(27, process_get_last_identify_id)
ECHO_DOUBLE(28, process_get_authenticator_version)
ECHO_DOUBLE(29, process_read_reg)
ECHO_DOUBLE(30, process_get_tee_info)
ECHO_DOUBLE(31, process_inject)
ECHO_DOUBLE(33, process_get_template_size)
ECHO_DOUBLE(34, process_load_template)
ECHO_DOUBLE(35, process_set_auth_token_key)
ECHO_DOUBLE(36, process_store_split_bmp)
ECHO_DOUBLE(37, process_update_template)
ECHO_DOUBLE(38, process_get_template_count)
ECHO_DOUBLE(39, process_ta_config)
ECHO_DOUBLE(40, process_retrieve_image)
ECHO_DOUBLE(41, process_debug_finger_detect)
ECHO_DOUBLE(42, process_deep_sleep)
ECHO_DOUBLE(43, process_dbg_finger_status)
ECHO_DOUBLE(44, process_send_block_to_ta)
