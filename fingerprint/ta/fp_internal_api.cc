#include "fingerprint/ta/fp_internal_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/trusty/include/trusty/device.h"
#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/include/trusty/storage.h"

namespace {

constexpr int kErrStorage = -501;
constexpr int kErrBadArgument = -507;
constexpr uint32_t kMallocRetryDelayMs = 10000;

int live_allocation_count = 0;
void* (*heap_allocate)(size_t) = nullptr;

// The open logical file of the A/B layer.
char index_name[kFileNameBytes];
char current_name[kFileNameBytes];
char other_name[kFileNameBytes];

bool NullName(const char* name, const char* function) {
  if (name != nullptr) return false;
  fp_err("[fpKelnTA][ERR] fp_internal_api [%s], buffer is NULL\n", function);
  return true;
}

int OpenSession(trusty::storage_session_t* session) {
  int rc = trusty::storage_open_session(session, trusty::STORAGE_CLIENT_TD_PORT);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error: [%d] failed to open storage session\n", rc);
    return kErrStorage;
  }
  return 0;
}

// Opens (creating when missing) a file in a new session. Creating a file is a change like
// any other, so it is committed at once: a size query or read of a missing file leaves it
// there, empty.
int OpenCreate(const char* name, trusty::storage_session_t* session, trusty::file_handle_t* file) {
  if (OpenSession(session) != 0) return kErrStorage;
  int rc = trusty::storage_open_file(*session, file, name, trusty::STORAGE_FILE_OPEN_CREATE, 0);
  if (rc == 0) rc = trusty::storage_end_transaction(*session, true);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error: [%d] failed to open storage object\n", rc);
    trusty::storage_close_session(*session);
    return kErrStorage;
  }
  return 0;
}

bool IsStandby(const char* logical_name) {
  return logical_name != nullptr && std::strstr(logical_name, ".bak") != nullptr;
}

const char* CopyFor(const char* logical_name) {
  return IsStandby(logical_name) ? other_name : current_name;
}

// A bounded copy that always leaves `to` terminated.
void CopyName(char* to, const char* from) {
  size_t len = strnlen(from, kFileNameBytes - 1);
  std::memmove(to, from, len);
  to[len] = '\0';
}

}  // namespace

void fp_log(const char* format, ...) { (void)format; }

void fp_err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void* fp_malloc(size_t size) {
  if (size != 0) ++live_allocation_count;
  for (int attempt = 1;; ++attempt) {
    void* pointer = heap_allocate ? heap_allocate(size) : std::malloc(size);
    if (pointer != nullptr) return pointer;
    fp_err("[fpKelnTA][ERR] fp_internal_api %s malloc error size: %d, iMallocCnt: %d\n",
           "fp_malloc", static_cast<int>(size), live_allocation_count);
    if (attempt == kMallocAttempts) break;
    fp_delay_ms(kMallocRetryDelayMs);
  }
  // Nothing was allocated, so nothing is live.
  if (size != 0) --live_allocation_count;
  return nullptr;
}

void fp_free(void* pointer) {
  if (NullName(static_cast<const char*>(pointer), "fp_free")) return;
  --live_allocation_count;
  std::free(pointer);
}

int fp_live_allocation_count() { return live_allocation_count; }

void fp_set_heap_allocator(void* (*allocate)(size_t)) { heap_allocate = allocate; }

int fp_get_timestamp(uint64_t* microseconds) {
  int64_t ns = 0;
  int rc = trusty::gettime(0, 0, &ns);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api %s Error:[0x%x].\n", "fp_get_timestamp",
           static_cast<unsigned>(rc));
    return rc;
  }
  *microseconds = static_cast<uint64_t>(ns) / 1000;
  return 0;
}

uint64_t fp_get_time_ms() {
  uint64_t us = 0;
  fp_get_timestamp(&us);
  return us / 1000;
}

void fp_delay_ms(uint32_t ms) {
  uint64_t start = 0;
  fp_get_timestamp(&start);
  if (ms == 0) return;
  uint32_t wait_us = ms * 1000;
  uint64_t now = start;
  while (now - start < wait_us) {
    if (fp_get_timestamp(&now) != 0) return;  // a dead clock would never end the wait
  }
}

int32_t fp_abs(int32_t value) { return value < 0 ? -value : value; }

int fp_tee_get_file_size_native(uint32_t* size, const char* file_name) {
  if (size != nullptr) *size = 0;
  if (NullName(file_name, "fp_tee_get_file_size_native") || size == nullptr) return kErrBadArgument;
  trusty::storage_session_t session;
  trusty::file_handle_t file;
  if (OpenCreate(file_name, &session, &file) != 0) return kErrStorage;
  uint64_t bytes = 0;
  int code = 0;
  int rc = trusty::storage_get_file_size(file, &bytes);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error:[%d] get file size.\n", rc);
    code = kErrStorage;
  }
  trusty::storage_close_file(file);
  trusty::storage_close_session(session);
  if (code == 0) *size = bytes < kMinFileBytes || bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
  return code;
}

int fp_tee_file_read_native(void* buffer, uint32_t size, const char* file_name) {
  if (NullName(file_name, "fp_tee_file_read_native")) return kErrBadArgument;
  if (buffer == nullptr && size != 0) return kErrBadArgument;
  trusty::storage_session_t session;
  trusty::file_handle_t file;
  if (OpenCreate(file_name, &session, &file) != 0) return kErrStorage;
  if (size != 0) std::memset(buffer, 0, size);
  int code = 0;
  ssize_t rc = trusty::storage_read(file, 0, buffer, size);
  if (rc < 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error:[%d] reading storage object.\n",
           static_cast<int>(rc));
    code = kErrStorage;
  }
  trusty::storage_close_file(file);
  trusty::storage_close_session(session);
  return code;
}

int fp_tee_file_write_native(const char* file_name, const void* buffer, uint32_t size) {
  if (NullName(file_name, "fp_tee_file_write_native")) return kErrBadArgument;
  if (buffer == nullptr && size != 0) return kErrBadArgument;
  trusty::storage_session_t session;
  if (OpenSession(&session) != 0) return kErrStorage;
  trusty::file_handle_t file;
  int rc = trusty::storage_open_file(session, &file, file_name, trusty::STORAGE_FILE_OPEN_CREATE, 0);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error: [%d] failed to open storage object\n", rc);
    trusty::storage_close_session(session);
    return kErrStorage;
  }
  int code = 0;
  ssize_t written = trusty::storage_write(file, 0, buffer, size, 0);
  if (written < 0 || static_cast<size_t>(written) != size) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error:[%d] writing storage object.\n",
           static_cast<int>(written));
    code = kErrStorage;
  }
  rc = trusty::storage_set_file_size(file, size, 0);
  if (rc != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api Error:[%d] set_file_size.\n", rc);
    code = kErrStorage;
  }
  trusty::storage_close_file(file);
  // A commit that fails keeps nothing of the write, so it is a failed write.
  if (trusty::storage_end_transaction(session, true) != 0) code = kErrStorage;
  trusty::storage_close_session(session);
  return code;
}

int fp_tee_file_delete_native(const char* file_name) {
  if (NullName(file_name, "fp_tee_file_delete_native")) return kErrBadArgument;
  trusty::storage_session_t session;
  if (OpenSession(&session) != 0) return kErrStorage;
  int code = trusty::storage_delete_file(session, file_name, 0) == 0 ? 0 : kErrStorage;
  if (trusty::storage_end_transaction(session, true) != 0) code = kErrStorage;
  trusty::storage_close_session(session);
  return code;
}

namespace {

// The storage names of a logical file: its index, copy 0 and copy 1.
struct PairNames {
  char index[kFileNameBytes];
  char copy0[kFileNameBytes];
  char copy1[kFileNameBytes];
};

int FormatPairNames(const char* logical_name, int32_t number, const char* function, PairNames* out) {
  if (NullName(logical_name, function)) return kErrBadArgument;
  const char* last = std::strrchr(logical_name, '_');
  if (last == nullptr) return kErrBadArgument;  // no base: not a logical file name
  int base_len = static_cast<int>(last - logical_name);
  char* names[3] = {out->index, out->copy0, out->copy1};
  const char* formats[3] = {"%.*s_index_%d", "%.*s_0_%d", "%.*s_1_%d"};
  for (int i = 0; i < 3; ++i) {
    int n = std::snprintf(names[i], kFileNameBytes, formats[i], base_len, logical_name, number);
    if (n < 0 || static_cast<size_t>(n) >= kFileNameBytes) return kErrBadArgument;
  }
  return 0;
}

// Deletes a file; one that does not exist is no failure.
int DeleteIfPresent(const char* file_name) {
  trusty::storage_session_t session;
  if (OpenSession(&session) != 0) return kErrStorage;
  int rc = trusty::storage_delete_file(session, file_name, 0);
  if (rc == trusty::ERR_NOT_FOUND) {
    trusty::storage_end_transaction(session, false);
    trusty::storage_close_session(session);
    return 0;
  }
  if (rc == 0) rc = trusty::storage_end_transaction(session, true);
  trusty::storage_close_session(session);
  return rc == 0 ? 0 : kErrStorage;
}

// Writes a whole file over whatever the name holds: a stored file that cannot be read or
// written over is deleted and the write made afresh.
int WriteOver(const char* file_name, const void* buffer, uint32_t size) {
  if (fp_tee_file_write_native(file_name, buffer, size) == 0) return 0;
  if (DeleteIfPresent(file_name) != 0) return kErrStorage;
  return fp_tee_file_write_native(file_name, buffer, size);
}

}  // namespace

int fp_tee_file_reset(const char* logical_name, int32_t number, const void* buffer, uint32_t size) {
  PairNames names;
  if (int rc = FormatPairNames(logical_name, number, "fp_tee_file_reset", &names)) return rc;
  if (buffer == nullptr && size != 0) return kErrBadArgument;
  if (WriteOver(names.copy0, buffer, size) != 0 ||
      WriteOver(names.index, names.copy0, static_cast<uint32_t>(std::strlen(names.copy0))) != 0) {
    return kErrStorage;
  }
  CopyName(index_name, names.index);
  CopyName(current_name, names.copy0);
  CopyName(other_name, names.copy1);
  return WriteOver(names.copy1, buffer, size) == 0 ? 0 : kErrStorage;
}

int fp_tee_file_open(const char* logical_name, uint32_t, uint8_t*, int32_t number) {
  PairNames pair;
  if (int rc = FormatPairNames(logical_name, number, "fp_tee_file_open", &pair)) return rc;
  const char* names[3] = {pair.index, pair.copy0, pair.copy1};

  // An index that cannot be read is a storage failure, not a missing index: deleted and
  // replaced by the size rule, it could make the older copy current (a removed finger back,
  // the newest enrolment gone), and the next store would write over the newer copy. The
  // names of the file opened before stay until this open succeeds.
  char text[kFileNameBytes + 1];
  if (fp_tee_file_read_native(text, kFileNameBytes, names[0]) != 0) {
    fp_err("[fpKelnTA][ERR] fp_internal_api %s, index file(%s) blocken\n", "fp_tee_file_open",
           names[0]);
    return kErrStorage;
  }
  // The index names the current copy. It must be exactly one copy's name: a text of 512
  // bytes or more, or one that merely begins with a copy's name, names none (kept as the
  // current name it would send reads to a file that is neither copy, and the data would
  // look lost).
  bool usable = false;
  text[kFileNameBytes] = '\0';
  if (std::strlen(text) < kFileNameBytes) {
    if (std::strcmp(text, names[2]) == 0) {
      CopyName(current_name, names[2]);
      CopyName(other_name, names[1]);
      usable = true;
    } else if (std::strcmp(text, names[1]) == 0) {
      CopyName(current_name, names[1]);
      CopyName(other_name, names[2]);
      usable = true;
    }
  }
  if (!usable) {
    fp_err("[fpKelnTA][ERR] fp_internal_api [%s], index file(%s) not exist, read file size\n",
           "fp_tee_file_open", names[0]);
    // Sizes that could not be read decide nothing: a guess could make the older copy current.
    uint32_t size0 = 0, size1 = 0;
    if (fp_tee_get_file_size_native(&size0, names[1]) != 0 ||
        fp_tee_get_file_size_native(&size1, names[2]) != 0) {
      return kErrStorage;
    }
    CopyName(current_name, names[1]);
    CopyName(other_name, names[2]);
    if (size1 > size0) {
      CopyName(current_name, names[2]);
      CopyName(other_name, names[1]);
    }
  }
  CopyName(index_name, names[0]);
  return 0;
}

int fp_tee_get_file_size(uint8_t, uint32_t* size, const char* logical_name) {
  return fp_tee_get_file_size_native(size, CopyFor(logical_name));
}

int fp_tee_file_read(uint8_t, void* buffer, uint32_t size, const char* logical_name) {
  return fp_tee_file_read_native(buffer, size, CopyFor(logical_name));
}

int fp_tee_file_write(const char* logical_name, uint8_t, const void* buffer, uint32_t size) {
  return fp_tee_file_write_native(CopyFor(logical_name), buffer, size);
}

int fp_tee_file_switch(uint8_t, const char*, const char*) {
  if (fp_tee_file_write_native(index_name, other_name,
                               static_cast<uint32_t>(std::strlen(other_name))) != 0) {
    return kErrStorage;
  }
  char previous[kFileNameBytes];
  CopyName(previous, current_name);
  CopyName(current_name, other_name);
  CopyName(other_name, previous);
  return 0;
}

int fp_tee_file_delete(const char*) { return 0; }

void fp_tee_file_close(uint8_t) {}

const char* fp_tee_file_index_name() { return index_name; }
const char* fp_tee_file_current_name() { return current_name; }
const char* fp_tee_file_other_name() { return other_name; }
