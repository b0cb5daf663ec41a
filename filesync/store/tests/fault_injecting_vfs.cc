/*
 * Sits between SQLite and the default VFS and makes chosen file calls fail. Open places a
 * FaultFile in front of the real file object, and kMethods then routes later calls on that file
 * through the functions here. Those that can be failed ask ShouldFail, by way of Inject and
 * g_active, and either return the planned error code or forward to the real file. Calls are
 * counted under the mutex, so a test can count a workload's calls with CountCalls, then repeat it
 * with FailAt for one position after another.
 */
#include "filesync/store/tests/fault_injecting_vfs.h"

#include <cstring>
#include <utility>

namespace vasko {
namespace testing {
namespace {

using Operation = FaultInjectingVfs::Operation;

// SQLite's file callbacks are plain functions that receive only the file, so they find the plan
// here. It holds one instance, so two FaultInjectingVfs objects must not exist at once.
FaultInjectingVfs* g_active = nullptr;

// The wrapped file: our header, then the real VFS's file object.
struct FaultFile {
  // Must stay first: SQLite sees only a sqlite3_file, and AsFault casts that pointer back to the
  // whole struct.
  sqlite3_file base;
  const char* name;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* AsFault(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return AsFault(file)->real(); }

// True (with the injected code in `*code`) when the active plan fails this call.
bool Inject(Operation operation, const char* name, int* code) {
  return g_active != nullptr && g_active->ShouldFail(operation, name, code);
}
bool Inject(Operation operation, sqlite3_file* file, int* code) {
  return Inject(operation, AsFault(file)->name, code);
}

int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  int code = SQLITE_OK;
  if (Inject(Operation::kRead, file, &code)) return code;
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  int code = SQLITE_OK;
  if (Inject(Operation::kWrite, file, &code)) {
    // Writes the first half before reporting the failure, as in a torn write: a failed 4096-byte
    // write still passes on 2048 bytes. The result of this partial write is ignored because the
    // injected code is returned either way.
    if (g_active->tears_failed_writes() && amount > 1) {
      Real(file)->pMethods->xWrite(Real(file), buffer, amount / 2, offset);
    }
    return code;
  }
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  int code = SQLITE_OK;
  if (Inject(Operation::kTruncate, file, &code)) return code;
  return Real(file)->pMethods->xTruncate(Real(file), size);
}

int Sync(sqlite3_file* file, int flags) {
  int code = SQLITE_OK;
  if (Inject(Operation::kSync, file, &code)) return code;
  return Real(file)->pMethods->xSync(Real(file), flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  int code = SQLITE_OK;
  if (Inject(Operation::kFileSize, file, &code)) return code;
  return Real(file)->pMethods->xFileSize(Real(file), size);
}

int Lock(sqlite3_file* file, int level) {
  int code = SQLITE_OK;
  if (Inject(Operation::kLock, file, &code)) return code;
  return Real(file)->pMethods->xLock(Real(file), level);
}

int Unlock(sqlite3_file* file, int level) {
  int code = SQLITE_OK;
  if (Inject(Operation::kUnlock, file, &code)) return code;
  return Real(file)->pMethods->xUnlock(Real(file), level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  int code = SQLITE_OK;
  if (Inject(Operation::kCheckReservedLock, file, &code)) {
    *out = 0;
    return code;
  }
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}

// Not an injection point: forwarded without being counted, like Close, SectorSize and the barrier,
// unmap and fetch calls.
int FileControl(sqlite3_file* file, int op, void* arg) {
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  int code = SQLITE_OK;
  if (Inject(Operation::kShmMap, file, &code)) {
    *out = nullptr;
    return code;
  }
  return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  int code = SQLITE_OK;
  // Releasing a lock cannot fail in any real VFS, and SQLite does not look at the result:
  // only taking one is a call that can fail.
  if ((flags & SQLITE_SHM_LOCK) != 0 && Inject(Operation::kShmLock, file, &code)) return code;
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

// Version 3 tells SQLite that the shared-memory methods (used for WAL) and the fetch methods (for
// memory-mapped reads) exist. They forward straight to the real file's methods, so those must
// provide them as well.
const sqlite3_io_methods kMethods = {
    3,        Close,       Read,        Write,       Truncate,   Sync,
    FileSize, Lock,        Unlock,      CheckReservedLock,       FileControl,
    SectorSize,            DeviceCharacteristics,    ShmMap,     ShmLock,
    ShmBarrier,            ShmUnmap,    Fetch,       Unfetch};

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  FaultFile* fault = AsFault(file);
  // SQLite calls xClose after a failed open only if pMethods is set, so it stays null until the
  // real open has set its own.
  fault->base.pMethods = nullptr;
  // Only the pointer is kept; SQLite keeps the name valid until the file is closed. It is null for
  // a temporary file.
  fault->name = name;
  int code = SQLITE_OK;
  if (Inject(Operation::kOpen, name, &code)) return code;
  sqlite3_vfs* real_vfs = RealVfs(vfs);
  code = real_vfs->xOpen(real_vfs, name, fault->real(), flags, out_flags);
  // Tests the real file's methods and not `code`: a failed real open that still set them must be
  // closed, and Close is the way to reach it.
  if (fault->real()->pMethods != nullptr) fault->base.pMethods = &kMethods;
  return code;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_directory) {
  int code = SQLITE_OK;
  if (Inject(Operation::kDelete, name, &code)) return code;
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, sync_directory);
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  int code = SQLITE_OK;
  if (Inject(Operation::kAccess, name, &code)) {
    *out = 0;
    return code;
  }
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}

bool EndsWith(const char* text, const std::string& suffix) {
  // A null name counts as empty, so it matches only an empty suffix.
  size_t length = text == nullptr ? 0 : std::strlen(text);
  return length >= suffix.size() &&
         std::strcmp(text + length - suffix.size(), suffix.c_str()) == 0;
}

}  // namespace

const char* FaultInjectingVfs::OperationName(Operation operation) {
  switch (operation) {
    case Operation::kRead: return "read";
    case Operation::kWrite: return "write";
    case Operation::kSync: return "sync";
    case Operation::kOpen: return "open";
    case Operation::kTruncate: return "truncate";
    case Operation::kFileSize: return "file size";
    case Operation::kLock: return "lock";
    case Operation::kUnlock: return "unlock";
    case Operation::kCheckReservedLock: return "check reserved lock";
    case Operation::kDelete: return "delete";
    case Operation::kAccess: return "access";
    case Operation::kShmMap: return "shm map";
    case Operation::kShmLock: return "shm lock";
    case Operation::kAny: return "any";
  }
  return "?";
}

int FaultInjectingVfs::IoErrorCode(Operation operation) {
  switch (operation) {
    case Operation::kRead: return SQLITE_IOERR_READ;
    case Operation::kWrite: return SQLITE_IOERR_WRITE;
    case Operation::kSync: return SQLITE_IOERR_FSYNC;
    case Operation::kOpen: return SQLITE_CANTOPEN;
    case Operation::kTruncate: return SQLITE_IOERR_TRUNCATE;
    case Operation::kFileSize: return SQLITE_IOERR_FSTAT;
    case Operation::kLock: return SQLITE_IOERR_LOCK;
    case Operation::kUnlock: return SQLITE_IOERR_UNLOCK;
    case Operation::kCheckReservedLock: return SQLITE_IOERR_CHECKRESERVEDLOCK;
    case Operation::kDelete: return SQLITE_IOERR_DELETE;
    case Operation::kAccess: return SQLITE_IOERR_ACCESS;
    case Operation::kShmMap: return SQLITE_IOERR_SHMMAP;
    case Operation::kShmLock: return SQLITE_IOERR_SHMLOCK;
    case Operation::kAny: break;
  }
  // Reached for kAny, which stands for no single kind. ShouldFail passes the kind of the call
  // itself, so a plan for kAny still fails a read with SQLITE_IOERR_READ.
  return SQLITE_IOERR;
}

FaultInjectingVfs::FaultInjectingVfs() : real_(sqlite3_vfs_find(nullptr)) {
  // Starts as a copy, so entry points not replaced below go directly to the real implementation.
  vfs_ = *real_;
  vfs_.zName = "fault_injecting";
  // SQLite allocates szOsFile bytes per open file: room for our header plus the real object that
  // real() finds right behind it.
  vfs_.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_->szOsFile;
  vfs_.pAppData = real_;
  vfs_.xOpen = &Open;
  vfs_.xDelete = &Delete;
  vfs_.xAccess = &Access;
  g_active = this;
  // As the default, it serves later connections that name no VFS. They keep a pointer to vfs_, so
  // they must be closed before this object is destroyed.
  sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
}

FaultInjectingVfs::~FaultInjectingVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, /*makeDflt=*/1);
  g_active = nullptr;
}

// Leaves the plan, the suffix and the observer alone. Callers hold mutex_.
void FaultInjectingVfs::ResetCounts() {
  calls_.fill(0);
  call_kinds_.clear();
  any_calls_ = 0;
  failures_ = 0;
  first_failed_kind_ = Operation::kAny;
}

// Counting restarts here, so `nth` is relative to this call and starts at 1. With nth 3 only the
// third matching call fails; with sticky the later ones fail too. A suffix such as "-wal" narrows
// both counting and failing to files whose names end so.
void FaultInjectingVfs::FailAt(Operation operation, int nth, int code, bool sticky,
                               std::string name_suffix) {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = true;
  operation_ = operation;
  nth_ = nth;
  code_ = code;
  sticky_ = sticky;
  name_suffix_ = std::move(name_suffix);
  ResetCounts();
}

void FaultInjectingVfs::CountCalls(std::string name_suffix) {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  name_suffix_ = std::move(name_suffix);
  ResetCounts();
}

void FaultInjectingVfs::TearFailedWrites(bool tear) {
  std::lock_guard<std::mutex> lock(mutex_);
  tear_ = tear;
}

bool FaultInjectingVfs::tears_failed_writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tear_;
}

// Keeps failures_ and first_failed_kind_, so a test can stop injecting and still read what
// happened. The suffix and the observer also stay.
void FaultInjectingVfs::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  tear_ = false;
  calls_.fill(0);
  call_kinds_.clear();
  any_calls_ = 0;
}

std::vector<FaultInjectingVfs::Operation> FaultInjectingVfs::call_kinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return call_kinds_;
}

int FaultInjectingVfs::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

FaultInjectingVfs::Operation FaultInjectingVfs::first_failed_kind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_failed_kind_;
}

// The observer runs inside ShouldFail with mutex_ held, so it must not call back into this object.
void FaultInjectingVfs::set_call_observer(std::function<void(int, Operation)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

int FaultInjectingVfs::calls(Operation operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (operation == Operation::kAny) return any_calls_;
  return calls_[static_cast<int>(operation)];
}

bool FaultInjectingVfs::ShouldFail(Operation operation, const char* file_name, int* code) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Calls on other files are not even counted, so they do not shift the nth position.
  if (!name_suffix_.empty() && !EndsWith(file_name, name_suffix_)) return false;
  int count = ++calls_[static_cast<int>(operation)];
  int any_count = ++any_calls_;
  call_kinds_.push_back(operation);
  if (observer_) observer_(any_count, operation);
  if (!armed_) return false;
  if (operation_ != Operation::kAny && operation != operation_) return false;
  // A kAny plan counts across kinds: after two reads and a write, the first sync is call 4 for
  // kAny but call 1 for kSync.
  int nth_count = operation_ == Operation::kAny ? any_count : count;
  if (nth_count == nth_ || (sticky_ && nth_count > nth_)) {
    *code = code_ == kIoErrorOfKind ? IoErrorCode(operation) : code_;
    if (failures_++ == 0) first_failed_kind_ = operation;
    return true;
  }
  return false;
}

}  // namespace testing
}  // namespace vasko
