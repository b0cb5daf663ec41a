// The commands that bring the TA up and down and manage the enrolled templates as a whole
// (ids 0, 1, 2, 4, 5, 14, 17, 25, 33, 34, 38): init and deinit, the active group, loading
// and storing the group's database, removal and the queries. Handlers follow the contract
// of fp_ta.h and run on the TA thread only.

#include <cstring>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_db_fs.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"
#include "fingerprint/ta/fp_tamberline_pay_api.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/mark.h"

namespace {

constexpr const char* kExpectedAlgoVersion = "R8H04";
// The most id words that fit the response area after the id and the count.
constexpr uint32_t kMaxTemplateIds = 762;

uint32_t ActiveGroup() { return static_cast<uint32_t>(g_fp_session.active_group); }

void CloseModule() {
  if (g_fp_module == nullptr) return;
  fp_sensormodule_close(g_fp_module);
  fp_free(g_fp_module);
  g_fp_module = nullptr;
}

// What every change of the group's templates is followed by.
void AfterTemplatesChanged() {
  fp_release_candidates();
  fp_clear_pending_updates();
  fp_clear_check_window();
  fp_pay_update_enrolled_list();
}

}  // namespace

int32_t fp_ta_init(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 0;
  *length = 4;
  // A second init leaves the running TA alone: no second device, no leaked record.
  if (fp_config != nullptr) {
    fp_err("[fpKelnTA][ERR]fp_ta_config ERROR: fp_config is not NULL!!\n");
    return FP_ERR_CONFIG_EXISTS;
  }
  // A module left open by an init that failed later is closed before a new one opens.
  CloseModule();
  auto* module = static_cast<fp_module*>(fp_malloc(sizeof(fp_module)));
  if (module == nullptr) return FP_ERR_NO_MEMORY;
  if (fp_sensormodule_open(module) != 0) {
    fp_free(module);
    return FP_ERR_SENSOR;
  }
  g_fp_module = module;
  int32_t rc = fp_config_init(module->hw_id, module->revision);
  if (rc != 0) return rc;
  rc = fp_initAlgAndPPLib();
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_initAlgAndPPLib fail!,ret:%d\n", rc);
    return rc;
  }
  const char* version = fp_get_algo_version_name();
  if (version == nullptr || std::strcmp(version, kExpectedAlgoVersion) != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta algo ver check failed.  build: %s,  read from algo lib:%s\n", kExpectedAlgoVersion,
           version != nullptr ? version : "");
    return FP_ERR_ALGO_REVISION;
  }
  rc = fp_sensor_open();
  if (rc != 0) return rc;
  fp_db_destroy(&g_fp_session.user_db);
  std::memset(&g_fp_session, 0, sizeof g_fp_session);
  g_fp_session.active_group = -1;
  g_fp_session.capture_time_ms = ~uint64_t{0};
  if (fp_db_create(&g_fp_session.user_db, nullptr, 0) != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta %s fp_db_create failed\n", "fp_ta_init");
    return FP_ERR_NO_MEMORY;
  }
  fp_pay_init();
  rc = fp_hw_auth_init();
  last_identified_index = -1;
  return rc;
}

int32_t fp_ta_exit(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 1;
  *length = 4;
  // The candidates live in the algorithm module that ends here; the next session unpacks
  // them afresh.
  fp_release_candidates();
  fp_deinitAlgAndPPLib();
  CloseModule();
  fp_config_deinit();
  const int rc = fp_db_destroy(&g_fp_session.user_db);
  if (rc != 0) fp_err("[fpKelnTA][ERR]fp_ta %s fp_db_destroy failed %i\n", "fp_ta_exit", rc);
  return 0;
}

int32_t process_set_active_group(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 2;
  *length = 4;
  g_fp_session.active_group = static_cast<int32_t>(request[1]);
  fp_clear_pending_updates();
  fp_clear_check_window();
  return 0;
}

int32_t process_load_template(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 34;
  response[1] = 0;
  *length = 8;
  const int rc = fp_db_load_user(&g_fp_session.db_file, &g_fp_session.user_db, ActiveGroup());
  if (fp_config != nullptr && fp_config->mark_enable != 0) {
    enhance_context* context = enhance_context_get();
    if (context != nullptr) fp_load_mark_data_from_file(context);
  }
  // The loaded templates may take other candidate slots than those the pending updates and
  // the check window were gathered for.
  AfterTemplatesChanged();
  return rc;
}

int32_t process_store_template(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 5;
  response[1] = 0;
  response[2] = 0;
  *length = 12;
  // A group whose load failed is not loaded: nothing of it, the mark included, is stored
  // until a load succeeds.
  if (g_fp_session.user_db == nullptr) {
    fp_err("[fpKelnTA][ERR]fp_ta %s no template database loaded\n", "process_store_template");
    return FP_ERR_STORAGE;
  }
  const int rc = fp_db_store_user(&g_fp_session.db_file, g_fp_session.user_db, &response[2]);
  if (fp_config != nullptr && fp_config->mark_enable != 0) {
    enhance_context* context = enhance_context_get();
    // The command answers the database's result; a mark that was not saved is logged.
    const int mark_rc = context != nullptr ? fp_save_mark_data_to_file(context) : 0;
    if (mark_rc != 0) fp_err("[fpKelnTA][ERR]fp_ta %s save mark data failed %d\n", "process_store_template", mark_rc);
  }
  return rc;
}

int32_t process_remove(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 4;
  *length = 4;
  const uint32_t fid = request[2];
  fp_db* db = g_fp_session.user_db;
  int rc = 0;
  if (fid == 0 && db == nullptr) {
    // The group's load failed: its stored files cannot be read, and no store may go over
    // them. Removing every finger loses nothing the user still has, so it writes a new empty
    // database over both copies at once, and the group can be enrolled again.
    rc = fp_db_wipe_user(&g_fp_session.db_file, &g_fp_session.user_db);
  } else if (fid == 0) {
    rc = fp_db_new_db_id(db);
    if (rc == 0) rc = fp_db_delete_user(db, ActiveGroup());
  } else {
    uint32_t index = 0;
    rc = fp_db_find_index(db, fid, &index);
    if (rc != 0) return rc;
    rc = fp_db_remove_fingerprint(db, ActiveGroup(), index);
  }
  AfterTemplatesChanged();
  return rc;
}

int32_t process_get_enrolled_fids(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 14;
  *length = 28;
  const fp_db* db = g_fp_session.user_db;
  if (db == nullptr || db->user == nullptr) {
    fp_err("[fpKelnTA][ERR]fp_ta Caution!!! fingerprint set has been deleted already!!!!\n");
    response[6] = 0;
    return 0;
  }
  uint32_t indices[TEMPLATE_MAX_COUNT] = {};
  uint32_t count = 0;
  int rc = fp_db_get_indices(db, ActiveGroup(), indices, TEMPLATE_MAX_COUNT, &count);
  if (rc != 0) return rc;
  if (count > static_cast<uint32_t>(TEMPLATE_MAX_COUNT)) count = TEMPLATE_MAX_COUNT;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t uuid[kFpDbUuidBytes];
    rc = fp_db_get_fingerprint_uuid(db, ActiveGroup(), indices[i], uuid);
    if (rc == 0) rc = fp_db_fid_from_uuid(uuid, &response[1 + i]);
    if (rc != 0) return rc;
  }
  response[6] = count;
  return 0;
}

int32_t process_get_template_count(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 38;
  *length = 8;
  uint32_t count = 0;
  const int rc = fp_db_get_fingerprint_count(g_fp_session.user_db, ActiveGroup(), &count);
  response[1] = count;
  return rc;
}

int32_t process_get_template_ids(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 17;
  const uint32_t n = request[1];
  // The ids must fit the response area.
  if (n > kMaxTemplateIds) {
    response[1] = 0;
    *length = 8;
    return FP_ERR_STORAGE;
  }
  *length = (n + 2) * 4;
  response[1] = n;
  // The module writes no ids: the words go out zero, never as what the area held before.
  std::memset(response + 2, 0, n * 4);
  fp_get_template_ids(n, 0);
  return 0;
}

int32_t process_get_template_db_id(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 25;
  *length = 16;
  uint64_t id = 0;
  const int rc = fp_db_get_db_id(g_fp_session.user_db, &id);
  if (rc != 0) return FP_ERR_STORAGE;
  std::memcpy(reinterpret_cast<uint8_t*>(response) + 8, &id, sizeof id);
  return 0;
}

int32_t process_get_template_size(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 33;
  *length = 8;
  uint32_t size = 0;
  const int rc = fp_db_get_serialized_size(g_fp_session.user_db, &size);
  if (rc == 0) response[1] = size;
  return rc;
}
