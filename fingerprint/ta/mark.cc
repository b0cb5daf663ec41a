#include "fingerprint/ta/mark.h"

#include <cstdio>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"

namespace {

constexpr int kErrFormat = -507;
constexpr uint32_t kChecksumOffset = 4;
constexpr uint32_t kSlack = 1024;
const char kPrefix[] = "[fpKelnTA][ERR]mark ";

struct MarkFiles {
  char name[kFileNameBytes];
  char bak_name[kFileNameBytes];
  uint8_t handle;
  uint32_t loaded;
  // Set while the stored mark could not be read (a storage failure): the buffer then holds
  // zeros, and saving it would put them over the calibration that is stored.
  bool unread;
};

MarkFiles g_files;

void FormatNames() {
  std::snprintf(g_files.name, sizeof g_files.name, "fp_mark_cfg_%d", 0);
  std::snprintf(g_files.bak_name, sizeof g_files.bak_name, "fp_mark_cfg_%d.bak", 0);
}

bool Usable(const enhance_context* c) {
  return c != nullptr && c->mark != nullptr && c->mark_size >= kChecksumOffset + 4;
}

}  // namespace

uint8_t fp_mark_checksum(const uint8_t* data, uint32_t length) {
  uint8_t x = 0;
  for (uint32_t i = 0; i < length; ++i) x ^= data[i];
  return x;
}

int fp_save_mark_data_to_file(enhance_context* context) {
  if (!Usable(context)) return kErrFormat;
  if (g_files.unread) {
    fp_err("%s%s: the stored mark could not be read, not saved over\n", kPrefix, "fp_save_mark_data_to_file");
    return kErrFormat;
  }
  FormatNames();
  const uint32_t length = context->mark_size;
  std::memset(context->mark + kChecksumOffset, 0, 4);
  const uint32_t sum = fp_mark_checksum(context->mark, length);
  for (int i = 0; i < 4; ++i) context->mark[kChecksumOffset + i] = static_cast<uint8_t>(sum >> (8 * i));
  // After a failed open the layer still holds the names of the file opened before (the
  // template database's pair): writing there would put the mark over a database copy.
  const int open_rc = fp_tee_file_open(g_files.name, 0, &g_files.handle, 0);
  if (open_rc != 0) {
    fp_err("%sopen %s failed, iRet:%d\n", kPrefix, g_files.name, open_rc);
    return kErrFormat;
  }
  const int write_rc = fp_tee_file_write(g_files.bak_name, g_files.handle, context->mark, length);
  if (write_rc != 0) {
    fp_err("%swrite %s failed, iRet:%d\n", kPrefix, g_files.bak_name, write_rc);
    return kErrFormat;
  }
  const int delete_rc = fp_tee_file_delete(g_files.name);
  if (delete_rc != 0) fp_err("%sdel %s failed, is the first time write? ret:%d\n", kPrefix, g_files.name, delete_rc);
  const int switch_rc = fp_tee_file_switch(g_files.handle, g_files.bak_name, g_files.name);
  fp_tee_file_close(g_files.handle);
  return switch_rc != 0 ? kErrFormat : 0;
}

int fp_load_mark_data_from_file(enhance_context* context) {
  if (!Usable(context)) return kErrFormat;
  const uint32_t length = context->mark_size;
  g_files.loaded = 0;
  std::memset(g_files.name, 0, sizeof g_files.name);
  std::memset(g_files.bak_name, 0, sizeof g_files.bak_name);
  std::memset(context->mark, 0, length);
  FormatNames();
  // The open fails only when the storage cannot say which copy is current: an error (the
  // data stays zero), never a reason to promote the standby copy.
  g_files.unread = true;
  const int open_rc = fp_tee_file_open(g_files.name, 0, &g_files.handle, 0);
  if (open_rc != 0) return open_rc;
  uint32_t size = 0;
  const int size_rc = fp_tee_get_file_size(g_files.handle, &size, g_files.name);
  if (size_rc != 0 || size == 0) {
    fp_err("%sget file size failed !\n", kPrefix);
    g_files.unread = size_rc != 0;
    return size_rc;
  }
  // From here on the stored file is known: too big or damaged, it may be saved over.
  g_files.unread = false;
  if (size > length + kSlack) {
    fp_err("%smark data file size too big!!!\n", kPrefix);
    return kErrFormat;
  }
  const int read_rc = fp_tee_file_read(g_files.handle, context->mark, size, g_files.name);
  fp_tee_file_close(g_files.handle);
  if (read_rc != 0) {
    fp_err("%sread mark data failed !\n", kPrefix);
    g_files.unread = true;
    return read_rc;
  }
  const uint8_t sum = fp_mark_checksum(context->mark, length);
  if (sum != 0) {
    fp_err("%scrc verify mark data error !\n", kPrefix);
    std::memset(context->mark, 0, length);
    return sum;
  }
  g_files.loaded = 1;
  return 0;
}
