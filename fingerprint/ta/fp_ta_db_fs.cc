#include "fingerprint/ta/fp_ta_db_fs.h"

#include <cstdio>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"

namespace {

constexpr int kErrArgument = -501;
constexpr int kErrNoMemory = -504;
constexpr int kErrFormat = -507;
const char kPrefix[] = "[fpKelnTA][ERR]fp_ta_db_fs ";

uint32_t g_current_group = 0;

void FormatNames(fp_db_file_context* c, uint32_t group) {
  std::snprintf(c->name, sizeof c->name, "user_data_%u", group);
  std::snprintf(c->bak_name, sizeof c->bak_name, "user_data_%u.bak", group);
}

int Empty(fp_db** db, int result) {
  const int rc = fp_db_create(db, nullptr, 0);
  return rc != 0 ? rc : result;
}

// A load that failed leaves the group unloaded; the damage is logged with the way out.
int NotLoaded(uint32_t group, int rc) {
  fp_err("%sgroup %u not loaded (%d): removing all fingerprints writes it anew\n", kPrefix, group, rc);
  return rc;
}

}  // namespace

uint32_t fp_db_current_group() { return g_current_group; }

int fp_db_load_user(fp_db_file_context* context, fp_db** db, uint32_t group) {
  if (context == nullptr || db == nullptr) return kErrArgument;
  if (*db != nullptr) fp_db_destroy(db);
  context->handle = 0;
  std::memset(context->name, 0, sizeof context->name);
  g_current_group = group;
  FormatNames(context, group);
  // Only "nothing stored" makes a new empty database. A storage failure leaves the group
  // unloaded (no database), so that no enrolment, removal or store can put an empty or
  // partial database over the stored one. The open fails only when the storage cannot say
  // which copy is current, so a second open of the standby name, and promoting it, would
  // only guess.
  const int open_rc = fp_tee_file_open(context->name, 0, &context->handle, static_cast<int32_t>(group));
  if (open_rc != 0) return NotLoaded(group, open_rc);
  uint32_t size = 0;
  const int size_rc = fp_tee_get_file_size(context->handle, &size, context->name);
  if (size_rc != 0 || size == 0) {
    fp_err("%sget file size failed !\n", kPrefix);
    fp_tee_file_close(context->handle);
    return size_rc != 0 ? NotLoaded(group, size_rc) : Empty(db, 0);
  }
  auto* bytes = static_cast<uint8_t*>(fp_malloc(size));
  if (bytes == nullptr) {
    fp_err("%sfp_malloc error!!!\n", kPrefix);
    fp_tee_file_close(context->handle);
    return kErrNoMemory;
  }
  const int read_rc = fp_tee_file_read(context->handle, bytes, size, context->name);
  int rc = read_rc;
  if (read_rc != 0) {
    fp_err("%sread templat failed !\n", kPrefix);
  } else {
    rc = fp_db_create(db, bytes, size);
  }
  fp_tee_file_close(context->handle);
  fp_free(bytes);
  return rc != 0 ? NotLoaded(group, rc) : 0;
}

int fp_db_wipe_user(fp_db_file_context* context, fp_db** db) {
  if (context == nullptr || db == nullptr) return kErrArgument;
  FormatNames(context, g_current_group);
  fp_db* fresh = nullptr;
  if (fp_db_create(&fresh, nullptr, 0) != 0) return kErrNoMemory;
  uint32_t length = 0;
  if (fp_db_get_serialized_size(fresh, &length) != 0) {
    fp_db_destroy(&fresh);
    return kErrArgument;
  }
  auto* bytes = static_cast<uint8_t*>(fp_malloc(length));
  if (bytes == nullptr) {
    fp_db_destroy(&fresh);
    return kErrNoMemory;
  }
  int rc = fp_db_serialize(fresh, bytes, length) != 0 ? kErrFormat : 0;
  if (rc == 0) rc = fp_tee_file_reset(context->name, static_cast<int32_t>(g_current_group), bytes, length);
  fp_free(bytes);
  if (rc != 0) {
    fp_err("%swipe %s failed, iRet:%d\n", kPrefix, context->name, rc);
    fp_db_destroy(&fresh);
    return rc;
  }
  fp_err("%s%s written anew, empty\n", kPrefix, context->name);
  if (*db != nullptr) fp_db_destroy(db);
  *db = fresh;
  return 0;
}

int fp_db_store_user(fp_db_file_context* context, const fp_db* db, uint32_t* size) {
  if (context == nullptr || db == nullptr) return kErrArgument;
  FormatNames(context, g_current_group);
  // After a failed open the layer still holds the names of the file opened before (another
  // group's pair, or the calibration mark's): writing there would corrupt that file.
  const int open_rc = fp_tee_file_open(context->name, 0, &context->handle, static_cast<int32_t>(g_current_group));
  if (open_rc != 0) return open_rc;
  uint32_t length = 0;
  if (fp_db_get_serialized_size(db, &length) != 0) return kErrArgument;
  auto* bytes = static_cast<uint8_t*>(fp_malloc(length));
  if (bytes == nullptr) return kErrNoMemory;
  int rc = 0;
  if (fp_db_serialize(db, bytes, length) != 0) {
    rc = kErrFormat;
  } else {
    const int write_rc = fp_tee_file_write(context->bak_name, context->handle, bytes, length);
    if (write_rc != 0) {
      fp_err("%swrite  %s failed, iRet:%d\n", kPrefix, context->bak_name, write_rc);
      rc = kErrFormat;
    } else {
      const int delete_rc = fp_tee_file_delete(context->name);
      if (delete_rc != 0) {
        fp_err("%sdelete  %s failed, maybe write db at first time. iRet:%d\n", kPrefix, context->name, delete_rc);
      }
      if (fp_tee_file_switch(context->handle, context->bak_name, context->name) != 0) rc = kErrFormat;
    }
  }
  fp_tee_file_close(context->handle);
  // The serialized bytes hold the templates: wiped before release.
  std::memset(bytes, 0xCC, length);
  fp_free(bytes);
  if (rc == 0 && size != nullptr) *size = length;
  return rc;
}
