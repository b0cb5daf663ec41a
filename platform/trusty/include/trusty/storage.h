// Trusty secure storage as the fingerprint TA uses it. The stand-in keeps flat files in
// $FPTA_ROOT/storage/<application uuid>/ ($FPTA_APP_UUID names the application). Every
// change is pending in its session until the transaction ends with commit; one failed
// operation makes that commit fail and discards the changes; a commit writes each file
// through a temporary file, fsync and rename, so a file is either old or new on disk.
// Single-threaded.
#ifndef PLATFORM_TRUSTY_STORAGE_H_
#define PLATFORM_TRUSTY_STORAGE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace trusty {

using storage_session_t = uint64_t;
using file_handle_t = uint64_t;

constexpr const char* STORAGE_CLIENT_TD_PORT = "com.android.trusty.storage.client.td";

enum : uint32_t {
  STORAGE_FILE_OPEN_CREATE = 1,
  STORAGE_FILE_OPEN_CREATE_EXCLUSIVE = 2,
  STORAGE_FILE_OPEN_TRUNCATE = 4,
};
enum : uint32_t { STORAGE_OP_COMPLETE = 1 };

int storage_open_session(storage_session_t* session, const char* port);
void storage_close_session(storage_session_t session);
int storage_open_file(storage_session_t session, file_handle_t* file, const char* name,
                      uint32_t flags, uint32_t opflags);
void storage_close_file(file_handle_t file);
ssize_t storage_read(file_handle_t file, uint64_t offset, void* buf, size_t size);
ssize_t storage_write(file_handle_t file, uint64_t offset, const void* buf, size_t size,
                      uint32_t opflags);
int storage_set_file_size(file_handle_t file, uint64_t size, uint32_t opflags);
int storage_get_file_size(file_handle_t file, uint64_t* size);
int storage_delete_file(storage_session_t session, const char* name, uint32_t opflags);
int storage_end_transaction(storage_session_t session, bool complete);

}  // namespace trusty

#endif  // PLATFORM_TRUSTY_STORAGE_H_
