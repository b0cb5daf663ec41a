#include "filesync/store/tests/fault_injecting_vfs.h"

#include <cstring>

namespace vasko {
namespace testing {
namespace {

FaultInjectingVfs* g_active = nullptr;

// The wrapped file: our header, then the real VFS's file object.
struct FaultFile {
  sqlite3_file base;
  const char* name;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* AsFault(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return AsFault(file)->real(); }

int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  int code = SQLITE_OK;
  if (g_active != nullptr &&
      g_active->ShouldFail(FaultInjectingVfs::Operation::kRead, AsFault(file)->name, &code)) {
    return code;
  }
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  int code = SQLITE_OK;
  if (g_active != nullptr &&
      g_active->ShouldFail(FaultInjectingVfs::Operation::kWrite, AsFault(file)->name, &code)) {
    return code;
  }
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags) {
  int code = SQLITE_OK;
  if (g_active != nullptr &&
      g_active->ShouldFail(FaultInjectingVfs::Operation::kSync, AsFault(file)->name, &code)) {
    return code;
  }
  return Real(file)->pMethods->xSync(Real(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) {
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  return Real(file)->pMethods->xUnfetch(Real(file), offset, pointer);
}

const sqlite3_io_methods kMethods = {
    3,        Close,       Read,        Write,       Truncate,   Sync,
    FileSize, Lock,        Unlock,      CheckReservedLock,       FileControl,
    SectorSize,            DeviceCharacteristics,    ShmMap,     ShmLock,
    ShmBarrier,            ShmUnmap,    Fetch,       Unfetch};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* real_vfs = static_cast<sqlite3_vfs*>(vfs->pAppData);
  FaultFile* fault = AsFault(file);
  fault->base.pMethods = nullptr;
  fault->name = name;
  int code = real_vfs->xOpen(real_vfs, name, fault->real(), flags, out_flags);
  if (code == SQLITE_OK && fault->real()->pMethods != nullptr) fault->base.pMethods = &kMethods;
  return code;
}

}  // namespace

FaultInjectingVfs::FaultInjectingVfs() : real_(sqlite3_vfs_find(nullptr)) {
  vfs_ = *real_;
  vfs_.zName = "fault_injecting";
  vfs_.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_->szOsFile;
  vfs_.pAppData = real_;
  vfs_.xOpen = &Open;
  g_active = this;
  sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
}

FaultInjectingVfs::~FaultInjectingVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, /*makeDflt=*/1);
  g_active = nullptr;
}

void FaultInjectingVfs::FailAt(Operation operation, int nth, int code, bool sticky,
                               std::string name_suffix) {
  armed_ = true;
  operation_ = operation;
  nth_ = nth;
  code_ = code;
  sticky_ = sticky;
  name_suffix_ = std::move(name_suffix);
  calls_[0] = calls_[1] = calls_[2] = 0;
  failures_ = 0;
}

void FaultInjectingVfs::Clear() {
  armed_ = false;
  calls_[0] = calls_[1] = calls_[2] = 0;
}

bool FaultInjectingVfs::ShouldFail(Operation operation, const char* file_name, int* code) {
  if (!name_suffix_.empty()) {
    size_t length = file_name == nullptr ? 0 : std::strlen(file_name);
    if (length < name_suffix_.size() ||
        std::strcmp(file_name + length - name_suffix_.size(), name_suffix_.c_str()) != 0) {
      return false;
    }
  }
  int count = ++calls_[static_cast<int>(operation)];
  if (!armed_ || operation != operation_) return false;
  if (count == nth_ || (sticky_ && count > nth_)) {
    *code = code_;
    ++failures_;
    return true;
  }
  return false;
}

}  // namespace testing
}  // namespace vasko
