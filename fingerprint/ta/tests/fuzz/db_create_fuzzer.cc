// Parses arbitrary bytes as a stored template database; whatever parses is written back
// and must read again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/ta/fp_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  fp_db* db = nullptr;
  if (fp_db_create(&db, data, static_cast<uint32_t>(size)) != 0) {
    if (db != nullptr) std::abort();  // a failed parse leaves no database
    return 0;
  }
  uint32_t length = 0;
  if (fp_db_get_serialized_size(db, &length) != 0) std::abort();
  std::vector<uint8_t> bytes(length);
  if (fp_db_serialize(db, bytes.data(), length) != 0) std::abort();
  fp_db* again = nullptr;
  if (fp_db_create(&again, bytes.data(), length) != 0) std::abort();
  std::vector<uint8_t> twice(length);
  if (fp_db_serialize(again, twice.data(), length) != 0 || twice != bytes) std::abort();
  fp_db_destroy(&again);
  fp_db_destroy(&db);
  return 0;
}
