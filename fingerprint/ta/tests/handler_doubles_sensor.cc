// Doubles of the sensor, image, diagnostic and information commands, and the echo they share.
#include <cstring>

#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/tests/handler_doubles.h"

namespace {

constexpr uint32_t kEchoWords = 763;
constexpr uint32_t kResponseBytes = 3056;

}  // namespace

int32_t fpta_echo_double(uint32_t id, const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + id;
  std::memcpy(response + 1, request + 1, kEchoWords * 4);
  *length = kResponseBytes;
  return 0;
}

ECHO_DOUBLE(6, process_wait_for_finger)
ECHO_DOUBLE(7, process_check_finger_present)
ECHO_DOUBLE(8, process_capture_image)
ECHO_DOUBLE(15, process_get_rel_coords)
ECHO_DOUBLE(16, process_get_image_quality)
ECHO_DOUBLE(18, process_set_property)
ECHO_DOUBLE(19, process_get_subrect_count)
ECHO_DOUBLE(20, process_get_subrect)
ECHO_DOUBLE(21, process_get_image_dimension)
ECHO_DOUBLE(22, process_check_board_test)
ECHO_DOUBLE(23, process_get_version)
ECHO_DOUBLE(26, process_wakeup)
ECHO_DOUBLE(28, process_get_authenticator_version)
ECHO_DOUBLE(29, process_read_reg)
ECHO_DOUBLE(30, process_get_tee_info)
ECHO_DOUBLE(31, process_inject)
ECHO_DOUBLE(35, process_set_auth_token_key)
ECHO_DOUBLE(36, process_store_split_bmp)
ECHO_DOUBLE(39, process_ta_config)
ECHO_DOUBLE(40, process_retrieve_image)
ECHO_DOUBLE(41, process_debug_finger_detect)
ECHO_DOUBLE(42, process_deep_sleep)
ECHO_DOUBLE(43, process_dbg_finger_status)
ECHO_DOUBLE(44, process_send_block_to_ta)
