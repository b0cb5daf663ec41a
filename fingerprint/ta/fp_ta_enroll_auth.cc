// The enrolment and authentication commands (ids 3, 9, 10, 11, 12, 13, 24, 27, 32, 37) and
// the two helpers that keep the algorithm module's candidates in step with the template
// database of the active group. Handlers follow the contract of fp_ta.h and run on the TA
// thread only. Every failure of the algorithm module or the database marks the candidates
// dirty, so the next loading step unpacks them afresh.

#include <cstring>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_sensormodule.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_enroll_auth.h"
#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/fp_ta_hw_auth.h"
#include "fingerprint/ta/fp_tamberline_pay_api.h"
#include "fingerprint/ta/fpsensordevice_cac.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"

namespace {

constexpr uint32_t kEnrolResultBytes = sizeof(fp_enrol_result);       // 28
constexpr uint32_t kIdentifyResultBytes = sizeof(fp_identify_result);  // 24
constexpr uint32_t kAuthResponseFixed = 40;

uint32_t ActiveGroup() { return static_cast<uint32_t>(g_fp_session.active_group); }

int32_t Fail(int32_t rc) {
  candidates_dirty = 1;
  return rc;
}

// The pixels of the last capture back into the working image.
void RestoreWorkingImage() {
  fp_image& image = g_fp_module->image;
  const fp_image& last = g_fp_module->last_image;
  if (image.pixels == nullptr || last.pixels == nullptr) return;
  const uint32_t bytes = static_cast<uint32_t>(image.width) * static_cast<uint32_t>(image.height);
  const uint32_t last_bytes = static_cast<uint32_t>(last.width) * static_cast<uint32_t>(last.height);
  std::memcpy(image.pixels, last.pixels, bytes < last_bytes ? bytes : last_bytes);
}

}  // namespace

void fp_ta_update_mark(const fp_image* image) {
  if (fp_config == nullptr || fp_config->mark_enable == 0) return;
  cac_context* context = cac_current();
  if (context != nullptr) enhance_mark_update(context, image);
}

int32_t fp_get_all_templates_and_unpack() {
  uint32_t indices[TEMPLATE_MAX_COUNT] = {};
  for (auto& i : indices) i = static_cast<uint32_t>(-1);
  uint32_t count = TEMPLATE_MAX_COUNT;
  fp_db_template packed[TEMPLATE_MAX_COUNT] = {};
  int rc = fp_db_get_indices(g_fp_session.user_db, ActiveGroup(), indices, TEMPLATE_MAX_COUNT, &count);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta %s, fp_db_get_indices error = %d!\n", "fp_get_all_templates_and_unpack", rc);
    return rc;
  }
  if (count == 0) {
    fp_err("[fpKelnTA][ERR]fp_ta %s, ERROR: indices_count <= 0!!\n", "fp_get_all_templates_and_unpack");
    return FP_ERR_NO_TEMPLATES;
  }
  if (count > TEMPLATE_MAX_COUNT) count = TEMPLATE_MAX_COUNT;
  rc = fp_db_get_templates(g_fp_session.user_db, ActiveGroup(), indices, count, packed);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta %s, fp_db_get_templates error = %d!\n\n", "fp_get_all_templates_and_unpack", rc);
    return rc;
  }
  // The map belongs to the candidates it was built with: while they are kept, so is it.
  if (candidates_dirty == 0) return 0;
  fp_release_candidates();
  for (auto& entry : candidate_index_map) entry = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const fp_template_blob blob{packed[i].data, packed[i].size};
    const uint32_t first_free = static_cast<uint32_t>(candidate_count);
    uint32_t slot = first_free;
    rc = fp_unpackTemplate(&blob, &slot);
    candidate_count = static_cast<int32_t>(slot);
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR]fp_unpackTemplate fail,index=%d\n", static_cast<int>(i));
      return rc;
    }
    // An entry without template data takes no slot, so the slot a template went into, not
    // its place in the index list, says which entry a winning candidate names.
    if (slot != first_free) candidate_index_map[first_free] = static_cast<int32_t>(indices[i]);
  }
  candidates_dirty = 0;
  return 0;
}

void fp_release_candidates() {
  for (int32_t i = 0; i < candidate_count; ++i) {
    const int32_t rc = fp_deleteTemplate(static_cast<uint32_t>(i));
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR]fp_deleteTemplate error, candidate_size[%d] tzresult[%d]\n", i, rc);
      break;
    }
  }
  candidate_count = 0;
  candidates_dirty = 1;
}

// ---- Enrolment ----

int32_t process_pre_enroll(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 3;
  *length = 16;
  uint64_t challenge = 0;
  const int rc = get_enrol_challenge(&challenge);
  std::memcpy(reinterpret_cast<uint8_t*>(response) + 8, &challenge, sizeof challenge);
  return rc;
}

int32_t process_authorize_enrol(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 24;
  *length = 4;
  // The token must lie inside the request copy.
  const uint32_t token_length = request[1];
  if (token_length > kRequestAreaBytes - 8) return FP_ERR_BAD_ARGUMENT;
  const int rc = authorize_enrol(reinterpret_cast<const uint8_t*>(request) + 8, token_length);
  if (rc != 0) fp_err("[fpKelnTA][ERR]fp_ta Authorize Enrol failed:%d\n", rc);
  return rc;
}

int32_t process_start_enroll(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 9;
  *length = 4;
  // After a failed load the group has no database: a finger enrolled now could only be
  // stored over the fingers that are stored already.
  if (g_fp_session.user_db == nullptr) {
    fp_err("[fpKelnTA][ERR]fp_ta %s: no template database loaded\n", "process_start_enroll");
    return Fail(FP_ERR_STORAGE);
  }
  uint32_t count = 0;
  if (fp_db_get_fingerprint_count(g_fp_session.user_db, ActiveGroup(), &count) != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta %s: cannot get count for active set\n\n", "process_start_enroll");
    return Fail(FP_ERR_TEMPLATE_COUNT);
  }
  if (count >= static_cast<uint32_t>(TEMPLATE_MAX_COUNT)) {
    fp_err("[fpKelnTA][ERR]fp_ta %s: fingerprint count[%d] is more than TEMPLATE_MAX_COUNT[%d]\n\n",
           "process_start_enroll", static_cast<int>(count), TEMPLATE_MAX_COUNT);
    return Fail(FP_ERR_TEMPLATE_COUNT);
  }
  int32_t rc = 0;
  if (count > 0 && fp_config != nullptr && fp_config->dual_mode != 0) {
    rc = fp_get_all_templates_and_unpack();
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR]fp_ta fp_get_all_templates_and_unpack error = %d!\n\n", rc);
      return Fail(rc);
    }
  }
  rc = fp_startEnroll();
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_startEnroll failed, iRet=%d\n", rc);
    return Fail(rc);
  }
  return 0;
}

int32_t process_enroll_img(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 10;
  *length = 36;
  fp_enrol_result result{};
  if (g_fp_module == nullptr) return Fail(FP_ERR_STORAGE);
  uint8_t* out = reinterpret_cast<uint8_t*>(response) + 8;
  int32_t rc = 0;
  if (candidate_count > 0 && fp_config != nullptr && fp_config->dual_mode != 0) {
    rc = fp_identifyImage(&g_fp_module->image, &result, static_cast<uint32_t>(candidate_count));
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR]fp_ta fp_identifyImage failed, status=%d\n", rc);
      return Fail(rc);
    }
    if (result.status == 3) {
      std::memcpy(out, &result, kEnrolResultBytes);
      return 0;
    }
    RestoreWorkingImage();
  }
  rc = fp_updateEnrolData(&result, &g_fp_module->image);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_updateEnrolData failed, status=%d\n", rc);
    return Fail(rc);
  }
  std::memcpy(out, &result, kEnrolResultBytes);
  fp_ta_update_mark(&g_fp_module->image);
  return 0;
}

int32_t process_end_enroll(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 32;
  response[1] = 0;
  *length = 8;
  fp_template_blob blob{nullptr, 0};
  int32_t rc = fp_finishEnroll(&blob);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_finishEnroll failed, status=%d\n\n", rc);
    candidates_dirty = 1;
  }
  uint32_t index = 0;
  if (rc == 0) {
    uint64_t secure_user_id = 0;
    if (!fp_hw_auth_get_secure_user_id(&secure_user_id)) {
      fp_err("[fpKelnTA][ERR]fp_ta  get secure user id error!!!!!!!!!!!!!!!!!!! \n");
      candidates_dirty = 1;
      rc = FP_ERR_STORAGE;
    } else {
      const fp_db_template templ{blob.buffer, blob.size};
      rc = fp_db_add_fingerprint(g_fp_session.user_db, ActiveGroup(), static_cast<uint32_t>(secure_user_id),
                                 static_cast<uint32_t>(secure_user_id >> 32), &templ, &index);
      if (rc != 0) {
        fp_err("[fpKelnTA][ERR]fp_ta fp_db_add_fingerprint failed with error %d\n", rc);
        candidates_dirty = 1;
      }
    }
  }
  if (rc != 0) {
    fp_free(blob.buffer);
    return rc;
  }
  // The database owns the template now. The enrolment's challenge is spent, so one
  // authorisation token cannot enrol further fingers within its ten minutes.
  fp_hw_auth_retire_challenge();
  fp_release_candidates();
  uint8_t uuid[kFpDbUuidBytes];
  uint32_t fid = 0;
  rc = fp_db_get_fingerprint_uuid(g_fp_session.user_db, ActiveGroup(), index, uuid);
  if (rc == 0) rc = fp_db_fid_from_uuid(uuid, &fid);
  if (rc != 0) return rc;
  fp_pay_update_enrolled_list();
  response[1] = fid;
  return 0;
}

// ---- Authentication ----

int32_t process_begin_authenticate(const uint32_t* request, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 11;
  *length = 4;
  uint64_t operation_id = 0;
  std::memcpy(&operation_id, reinterpret_cast<const uint8_t*>(request) + 8, sizeof operation_id);
  fp_hw_auth_begin(operation_id);
  last_identified_index = -1;
  int32_t rc = fp_get_all_templates_and_unpack();
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_get_all_templates_and_unpack error = %d!\n\n", rc);
    return Fail(rc);
  }
  rc = fp_identifyStart();
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta %s, fp_identifyStart error = %d!\n\n", "process_begin_authenticate", rc);
    return Fail(rc);
  }
  return 0;
}

int32_t process_authenticate(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 12;
  response[7] = 0;
  response[8] = static_cast<uint32_t>(kAuthTokenBytes);
  reinterpret_cast<uint8_t*>(response)[36] = 0;
  fp_identify_result result{};
  // Without a database nothing is identified and the length word is left as it came.
  if (g_fp_session.user_db == nullptr) {
    fp_err("[fpKelnTA][ERR]fp_ta %s user_db = NULL, not cool\n", "process_authenticate");
    return FP_ERR_STORAGE;
  }
  int32_t rc = 0;
  if (g_fp_module == nullptr) {
    rc = Fail(FP_ERR_STORAGE);
  } else {
    rc = fp_identifyImage_identify(&g_fp_module->image, &result, candidate_count);
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR] fp_identifyImage_identify failed, status=%d\n", rc);
      candidates_dirty = 1;
    }
  }
  int32_t index = result.winning_index;
  if (rc == 0 && result.result > 2) {
    // A decision above 2 has no defined meaning and names no mapped candidate: signing a
    // token for it could vouch for another template's user, so it earns none.
    fp_err("[fpKelnTA][ERR]fp_ta %s: Failed to re-map identified template index: %d\n", "process_authenticate",
           index);
    rc = FP_ERR_INDEX_UNMAPPED;
  } else if (rc == 0 && result.result >= 1) {
    const bool mapped = index >= 0 && index < TEMPLATE_MAX_COUNT && candidate_index_map[index] >= 0;
    if (!mapped) {
      fp_err("[fpKelnTA][ERR]fp_ta %s: Failed to re-map identified template index: %d\n", "process_authenticate",
             index);
      rc = FP_ERR_INDEX_UNMAPPED;
    } else {
      index = candidate_index_map[index];
    }
  }
  if (rc == 0) {
    std::memcpy(response + 1, &result, kIdentifyResultBytes);
    if (result.result >= 1) {
      if (result.result == 1) last_identified_index = index;
      uint8_t uuid[kFpDbUuidBytes];
      uint32_t fid = 0;
      rc = fp_db_get_fingerprint_uuid(g_fp_session.user_db, ActiveGroup(), static_cast<uint32_t>(index), uuid);
      if (rc == 0) rc = fp_db_fid_from_uuid(uuid, &fid);
      if (rc == 0) {
        g_fp_session.auth_fid = fid;
        std::memcpy(g_fp_session.auth_record, uuid, sizeof uuid);
        g_fp_session.auth_time_ms = g_fp_session.capture_time_ms;
        response[7] = fid;
        fp_pay_set_identified(ActiveGroup(), fid);
        rc = get_auth_result(reinterpret_cast<uint8_t*>(response) + 36, static_cast<uint32_t>(kAuthTokenBytes), index);
      }
    }
  }
  *length = response[8] + kAuthResponseFixed;
  return rc;
}

int32_t process_end_authenticate(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 13;
  *length = 4;
  fp_identifyEnd();
  return 0;
}

int32_t process_update_template(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 37;
  *length = 8;
  uint8_t updated = 0;
  int32_t rc = fp_identifyUpdateTemplate(&updated);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR]fp_ta fp_identifyUpdateTemplate failed\n\n");
    response[1] = updated;
    return Fail(rc);
  }
  if (updated != 1) {
    response[1] = 0;
    return 0;
  }
  if (last_identified_index >= 0) {
    fp_template_blob blob{nullptr, 0};
    rc = fp_packTemplate(&blob);
    if (rc != 0) {
      fp_err("[fpKelnTA][ERR]fp_ta fp_packTemplate failed, status=%d\n", rc);
      response[1] = 1;
      return Fail(rc);
    }
    fp_db_template* entry = nullptr;
    rc = fp_db_get_template_ref(g_fp_session.user_db, ActiveGroup(), static_cast<uint32_t>(last_identified_index),
                                &entry);
    if (rc != 0 || entry == nullptr) {
      fp_err("[fpKelnTA][ERR]fp_ta %s: Unable to get finger current template\n\n", "process_update_template");
      fp_free(blob.buffer);
      response[1] = 0;
      return Fail(rc != 0 ? rc : FP_ERR_STORAGE);
    }
    fp_free(entry->data);
    entry->data = blob.buffer;
    entry->size = blob.size;
  }
  if (g_fp_module != nullptr) fp_ta_update_mark(&g_fp_module->last_image);
  response[1] = 1;
  return 0;
}

int32_t process_get_last_identify_id(const uint32_t*, uint32_t* response, uint32_t* length) {
  response[0] = kResponseIdBase + 27;
  *length = 8;
  response[1] = fp_pay_get_identified();
  return 0;
}
