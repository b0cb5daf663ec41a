// The template database file of each user group: loaded from and stored to the A/B file
// pair "user_data_<group>" of secure storage, the new bytes going to the standby copy and
// committed by switching the pair's index. The index decides which copy a load reads; a
// storage failure is an error, never taken for "nothing stored". Called by the database
// commands; TA thread only.
#ifndef FINGERPRINT_TA_FP_TA_DB_FS_H_
#define FINGERPRINT_TA_FP_TA_DB_FS_H_

#include <cstdint>

#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_ta.h"

// Replaces *db with the group's stored database (an empty one when nothing is stored) and
// remembers the group for the next store. 0, the storage error, -504, or the parse error of
// fp_db_create; after any failure *db is null: the group is not loaded, and nothing may be
// stored for it until a load succeeds.
int fp_db_load_user(fp_db_file_context* context, fp_db** db, uint32_t group);
// Writes `db` under the group of the last load; 0 and the byte count, -501 (also for no
// database, or an open of the file pair that failed), -504 or -507.
int fp_db_store_user(fp_db_file_context* context, const fp_db* db, uint32_t* size);
// The way out of a group whose load failed (a stored file that stays unreadable): writes a
// new empty database over both copies of the group of the last load, without reading them,
// and on success replaces *db with it. On failure *db is left as it was. 0, -501, -504 or
// -507.
int fp_db_wipe_user(fp_db_file_context* context, fp_db** db);
// The group of the last load.
uint32_t fp_db_current_group();

#endif  // FINGERPRINT_TA_FP_TA_DB_FS_H_
