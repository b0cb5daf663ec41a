// The in-memory template database of one user group. Only the two reads the token code
// needs are declared so far; the database itself (creation, parsing, packing, the entries)
// comes with the database commands.
#ifndef FINGERPRINT_TA_FP_DB_H_
#define FINGERPRINT_TA_FP_DB_H_

#include <cstdint>

// Database handle: a 64-bit database id and at most one user record of five entries.
struct fp_db;

// The secure user id stored with the entry at `slot` of `group`'s record; 0, or -509 when
// the entry is unused or the record belongs to another group.
int fp_db_get_secure_user_id(const fp_db* db, uint32_t group, uint32_t slot, uint64_t* out);
// The database's 64-bit id; 0, or -501 when there is no database.
int fp_db_get_db_id(const fp_db* db, uint64_t* out);

#endif  // FINGERPRINT_TA_FP_DB_H_
