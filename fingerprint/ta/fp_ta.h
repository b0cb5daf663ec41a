// The TA's command layer: the table of the 45 commands, the dispatcher that runs one of
// them for a request, the handler contract, the result codes and the session state the
// handlers share. Called from the message loop (fp_ta_entry) on the TA's one thread;
// handlers run one at a time and share this static state without locks.
#ifndef FINGERPRINT_TA_FP_TA_H_
#define FINGERPRINT_TA_FP_TA_H_

#include <cstdint>

struct fp_db;

// Result codes of the TA (0 is success).
enum : int32_t {
  FP_OK = 0,
  FP_ERR_STORAGE = -501,           // storage, token or challenge check; no database or user id
  FP_ERR_CHALLENGE_EXPIRED = -502,
  FP_ERR_NO_MEMORY = -504,
  FP_ERR_TEMPLATE_COUNT = -505,
  FP_ERR_DATA_LENGTH = -506,
  FP_ERR_BAD_ARGUMENT = -507,
  FP_ERR_NO_TEMPLATES = -509,
  FP_ERR_SENSOR = -510,
  FP_ERR_CONFIG_EXISTS = -511,
  FP_ERR_UNKNOWN_COMMAND = -512,
  FP_ERR_ALGO_REVISION = -513,
  FP_ERR_INDEX_UNMAPPED = -4,
  FP_CAPTURE_FAILED = 1,
  FP_QUALITY_TOO_LOW = 8,
};

constexpr uint32_t kCommandCount = 45;
constexpr uint32_t kResponseIdBase = 0x80000000u;
constexpr int TEMPLATE_MAX_COUNT = 5;

// Handler contract: `request` is the request copy (word 0 the command id, then the
// parameters); `response` is the 3056-byte response area, the same memory the request data
// arrived in; the handler writes word 0 (0x80000000 plus its id) and sets the response
// length in bytes, id included. The result goes back in the reply's first word.
using fp_cmd_handler = int32_t (*)(const uint32_t* request, uint32_t* response,
                                   uint32_t* response_length);

struct fp_cmd_entry {
  uint32_t cmd_id;
  fp_cmd_handler handler;
  const char* name;
};

// The static table, indexed by command id.
extern const fp_cmd_entry fp_cmd_table[kCommandCount];

// Runs the command named by request word 0; -512 for an id above 44 or a table mismatch.
int32_t fp_cmd_dispatch(const uint32_t* request, uint32_t* response, uint32_t* response_length);

// Database file context (owned by the database files): two file names and a byte.
struct fp_db_file_context {
  char name[512];
  char bak_name[512];
  uint8_t handle;
};

// The TA's one session record.
struct fp_session {
  fp_db* user_db;
  int32_t active_group;
  uint64_t capture_time_ms;
  uint64_t auth_time_ms;
  uint32_t auth_fid;
  uint8_t auth_record[32];
  fp_db_file_context db_file;
};

// The session record and the module pointer carry a g_ prefix because `fp_session` and
// `fp_module` are already the names of their record types.
extern fp_session g_fp_session;

struct fp_module;
extern fp_module* g_fp_module;
extern int32_t candidate_count;
extern int32_t candidate_index_map[TEMPLATE_MAX_COUNT];
extern int32_t last_identified_index;
extern uint32_t candidates_dirty;

// The 45 handlers, by command id.
int32_t fp_ta_init(const uint32_t*, uint32_t*, uint32_t*);
int32_t fp_ta_exit(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_set_active_group(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_pre_enroll(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_remove(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_store_template(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_wait_for_finger(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_check_finger_present(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_capture_image(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_start_enroll(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_enroll_img(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_begin_authenticate(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_authenticate(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_end_authenticate(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_enrolled_fids(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_rel_coords(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_image_quality(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_template_ids(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_set_property(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_subrect_count(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_subrect(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_image_dimension(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_check_board_test(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_version(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_authorize_enrol(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_template_db_id(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_wakeup(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_last_identify_id(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_authenticator_version(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_read_reg(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_tee_info(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_inject(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_end_enroll(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_template_size(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_load_template(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_set_auth_token_key(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_store_split_bmp(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_update_template(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_get_template_count(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_ta_config(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_retrieve_image(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_debug_finger_detect(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_deep_sleep(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_dbg_finger_status(const uint32_t*, uint32_t*, uint32_t*);
int32_t process_send_block_to_ta(const uint32_t*, uint32_t*, uint32_t*);

#endif  // FINGERPRINT_TA_FP_TA_H_
