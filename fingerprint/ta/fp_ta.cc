#include "fingerprint/ta/fp_ta.h"

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_entry.h"

fp_session g_fp_session = {};
fp_module* g_fp_module = nullptr;
int32_t candidate_count = 0;
int32_t candidate_index_map[TEMPLATE_MAX_COUNT] = {-1, -1, -1, -1, -1};
int32_t last_identified_index = -1;
uint32_t candidates_dirty = 1;

const fp_cmd_entry fp_cmd_table[kCommandCount] = {
    {0, fp_ta_init, "TCI_FP_CMD_INIT"},
    {1, fp_ta_exit, "TCI_FP_CMD_DEINIT"},
    {2, process_set_active_group, "TCI_FP_CMD_SET_ACTIVE_GROUP"},
    {3, process_pre_enroll, "TCI_FP_CMD_PRE_ENROLL"},
    {4, process_remove, "TCI_FP_CMD_REMOVE"},
    {5, process_store_template, "TCI_FP_CMD_STORETEMPLATE"},
    {6, process_wait_for_finger, "TCI_FP_CMD_WAIT_FOR_FINGER"},
    {7, process_check_finger_present, "TCI_FP_CMD_CHECK_FINGER_PRESENT"},
    {8, process_capture_image, "TCI_FP_CMD_CAPTURE_IMAGE"},
    {9, process_start_enroll, "TCI_FP_CMD_START_ENROLL"},
    {10, process_enroll_img, "TCI_FP_CMD_ENROLL_IMG"},
    {11, process_begin_authenticate, "TCI_FP_CMD_BEGIN_AUTHENTICATE"},
    {12, process_authenticate, "TCI_FP_CMD_AUTHENTICATE"},
    {13, process_end_authenticate, "TCI_FP_CMD_END_AUTHENTICATE"},
    {14, process_get_enrolled_fids, "TCI_FP_CMD_GET_ENROLLED_FIDS"},
    {15, process_get_rel_coords, "TCI_FP_CMD_GET_REL_COORDS"},
    {16, process_get_image_quality, "TCI_FP_CMD_GET_IMAGE_QUALITY"},
    {17, process_get_template_ids, "TCI_FP_CMD_GET_TEMPLATE_IDS"},
    {18, process_set_property, "TCI_FP_CMD_SET_PROPERTY"},
    {19, process_get_subrect_count, "TCI_FP_CMD_GET_SUBRECT_COUNT"},
    {20, process_get_subrect, "TCI_FP_CMD_GET_SUBRECT"},
    {21, process_get_image_dimension, "TCI_FP_CMD_GET_IMGAGE_DIMENTION"},
    {22, process_check_board_test, "TCI_FP_CMD_CHECKBOARD_TEST"},
    {23, process_get_version, "TCI_FP_CMD_GET_VERSION"},
    {24, process_authorize_enrol, "TCI_FP_CMD_AUTHORIZE_ENROL"},
    {25, process_get_template_db_id, "TCI_FP_CMD_GET_TEMPLATE_DB_ID"},
    {26, process_wakeup, "TCI_FP_CMD_WAKEUP"},
    {27, process_get_last_identify_id, "TCI_FP_CMD_GET_LAST_IDENTIFY_ID"},
    {28, process_get_authenticator_version, "TCI_FP_CMD_GET_AUTHENTICATOR_VERSION"},
    {29, process_read_reg, "TCI_FP_CMD_READ_REG"},
    {30, process_get_tee_info, "TCI_FP_CMD_GET_TEE_INFO"},
    {31, process_inject, "TCI_FP_CMD_INJECT"},
    {32, process_end_enroll, "TCI_FP_CMD_END_ENROLL"},
    {33, process_get_template_size, "TCI_FP_CMD_GET_TEMPLATE_SIZE"},
    {34, process_load_template, "TCI_FP_CMD_LOAD_TEMPLATE"},
    {35, process_set_auth_token_key, "TCI_FP_CMD_SET_AUTH_TOKEN_KEY"},
    {36, process_store_split_bmp, "TCI_FP_CMD_STORE_SPLIT_BMP"},
    {37, process_update_template, "TCI_FP_CMD_UPDATE_TEMPLATE"},
    {38, process_get_template_count, "TCI_FP_CMD_GET_TEMPLATE_COUNT"},
    {39, process_ta_config, "TCI_FP_CMD_TA_CONFIG"},
    {40, process_retrieve_image, "TCI_FP_CMD_RETRIVE_IMAGE"},
    {41, process_debug_finger_detect, "TCI_FP_CMD_DEBUG_FINGER_DETECT"},
    {42, process_deep_sleep, "TCI_FP_CMD_DEEP_SLEEP"},
    {43, process_dbg_finger_status, "TCI_FP_CMD_DBG_FINGER_STATUS_VERFICAE"},
    {44, process_send_block_to_ta, "TCI_FP_CMD_SEND_BLOCK_TO_TA"},
};

int32_t fp_cmd_dispatch(const uint32_t* request, uint32_t* response, uint32_t* response_length) {
  uint32_t id = request[0];
  if (id >= kCommandCount) return FP_ERR_UNKNOWN_COMMAND;
  const fp_cmd_entry& row = fp_cmd_table[id];
  if (row.cmd_id != id) {
    fp_err("[fpKelnTA][ERR]fp_ta cmd table confused!, table_idx:0x%x is not equal to cmd_id:0x%x\n",
           id, row.cmd_id);
    return FP_ERR_UNKNOWN_COMMAND;
  }
  const int32_t result = row.handler(request, response, response_length);
  // The reply holds no more response data than its area, whatever a handler left in the
  // length word (a handler that fails early may keep the client's value).
  if (*response_length > kResponseDataBytes) *response_length = static_cast<uint32_t>(kResponseDataBytes);
  return result;
}
