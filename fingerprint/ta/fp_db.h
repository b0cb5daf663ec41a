// The template database of one user group: a 64-bit database id and at most one user
// record of five fingerprint entries (state, 32-byte uuid, secure user id, packed
// template), with its serialized form (version 16 written; 2, 3, 4 and 16 read). The
// handle is owned by its creator and released with fp_db_destroy. Removed template data
// and uuids are overwritten with 0xCC before release. TA thread only.
#ifndef FINGERPRINT_TA_FP_DB_H_
#define FINGERPRINT_TA_FP_DB_H_

#include <cstddef>
#include <cstdint>

constexpr uint32_t kFpDbEntries = 5;
constexpr uint32_t kFpDbUuidBytes = 32;

struct fp_db_template {
  uint8_t* data;  // owned
  uint32_t size;
};

struct fp_db_entry {
  uint32_t state;  // 0 free, 1 used
  uint8_t uuid[kFpDbUuidBytes];
  uint64_t secure_user_id;
  fp_db_template templ;
};

struct fp_db_user {
  uint32_t group_id;
  uint8_t salt[32];
  uint8_t nonce[32];
  fp_db_entry entries[kFpDbEntries];
};

struct fp_db {
  uint64_t id;
  fp_db_user* user;  // owned, or null when nothing is enrolled
};

int fp_db_create(fp_db** out, const uint8_t* buffer, uint32_t length);
int fp_db_destroy(fp_db** db);
int fp_db_get_serialized_size(const fp_db* db, uint32_t* size);
int fp_db_serialize(const fp_db* db, uint8_t* buffer, uint32_t length);
int fp_db_add_fingerprint(fp_db* db, uint32_t group, uint32_t secure_user_id_low, uint32_t secure_user_id_high,
                          const fp_db_template* templ, uint32_t* index);
int fp_db_remove_fingerprint(fp_db* db, uint32_t group, uint32_t index);
int fp_db_delete_user(fp_db* db, uint32_t group);
int fp_db_get_fingerprint_count(const fp_db* db, uint32_t group, uint32_t* count);
int fp_db_get_indices(const fp_db* db, uint32_t group, uint32_t* indices, uint32_t capacity, uint32_t* count);
int fp_db_get_templates(const fp_db* db, uint32_t group, const uint32_t* indices, uint32_t count,
                        fp_db_template* out);
int fp_db_get_template_ref(fp_db* db, uint32_t group, uint32_t index, fp_db_template** out);
int fp_db_get_fingerprint_uuid(const fp_db* db, uint32_t group, uint32_t index, uint8_t* uuid);
// The secure user id stored with the entry at `slot` of `group`'s record; 0, or -509 when
// the entry is unused or the record belongs to another group.
int fp_db_get_secure_user_id(const fp_db* db, uint32_t group, uint32_t slot, uint64_t* out);
int fp_db_fid_from_uuid(const uint8_t* uuid, uint32_t* fid);
int fp_db_find_index(const fp_db* db, uint32_t fid, uint32_t* index);
// The database's 64-bit id; 0, or -501 when there is no database.
int fp_db_get_db_id(const fp_db* db, uint64_t* out);
int fp_db_new_db_id(fp_db* db);

#endif  // FINGERPRINT_TA_FP_DB_H_
