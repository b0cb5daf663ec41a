// The debugging commands (ids 31, 36, 40, 41, 43, 44) as the deliverable answers them: -512,
// as for an unknown command, so no image from the normal world can earn a signed token and
// no raw print leaves the TEE. The debug build links fp_ta_debug_commands.cc instead.

#include "fingerprint/ta/fp_ta.h"

namespace {

int32_t Refuse(uint32_t id, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + id;
  *length = 4;
  return FP_ERR_UNKNOWN_COMMAND;
}

}  // namespace

int32_t process_inject(const uint32_t*, uint32_t* response, uint32_t* length) { return Refuse(31, response, length); }
int32_t process_store_split_bmp(const uint32_t*, uint32_t* response, uint32_t* length) {
  return Refuse(36, response, length);
}
int32_t process_retrieve_image(const uint32_t*, uint32_t* response, uint32_t* length) {
  return Refuse(40, response, length);
}
int32_t process_debug_finger_detect(const uint32_t*, uint32_t* response, uint32_t* length) {
  return Refuse(41, response, length);
}
int32_t process_dbg_finger_status(const uint32_t*, uint32_t* response, uint32_t* length) {
  return Refuse(43, response, length);
}
int32_t process_send_block_to_ta(const uint32_t*, uint32_t* response, uint32_t* length) {
  return Refuse(44, response, length);
}
