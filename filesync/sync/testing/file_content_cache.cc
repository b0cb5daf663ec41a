#include "filesync/sync/testing/file_content_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace vasko {
namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr char kWorkSuffix[] = ".work";
constexpr char kExtentsSuffix[] = ".extents";
constexpr char kTemporarySuffix[] = ".tmp";
// Beside a working copy whose publish failed and is owed: the copy's extent record.
constexpr char kOwedSuffix[] = ".owed";

Status StatusFromErrno(int error) {
  return error == ENOSPC ? Status::DISK_FULL : Status::FILE_IO_ERROR;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The key an entry file's name stands for; false for every other name.
bool ParseKey(const std::string& name, int64_t* key) {
  if (name.empty() || name.size() > 18) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  *key = std::strtoll(name.c_str(), nullptr, 10);
  return true;
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The size of the file at `path`: UNAVAILABLE_RESOURCE when there is none, the errno's
// status when it cannot be looked at.
Status StatSize(const std::string& path, int64_t* size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? Status::UNAVAILABLE_RESOURCE : StatusFromErrno(errno);
  }
  *size = static_cast<int64_t>(info.st_size);
  return Status::SUCCESS;
}

Status WriteAll(int fd, const uint8_t* data, int64_t length, int64_t offset) {
  while (length > 0) {
    ssize_t written = pwrite(fd, data, static_cast<size_t>(length), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    data += written;
    length -= written;
    offset += written;
  }
  return Status::SUCCESS;
}

// Writes every chunk of `data` from `offset` on with as few pwritev calls as the iovec
// limit allows, going on after a short write from where it stopped.
Status WriteChunks(int fd, const ChunkedBuffer& data, int64_t offset) {
  std::vector<iovec> pending;
  for (const ByteBuffer& chunk : data) {
    if (chunk.size() == 0) continue;
    pending.push_back({const_cast<uint8_t*>(chunk.data()), static_cast<size_t>(chunk.size())});
  }
  size_t first = 0;
  while (first < pending.size()) {
    const int count = static_cast<int>(std::min<size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = pwritev(fd, pending.data() + first, count, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    offset += written;
    size_t left = static_cast<size_t>(written);
    while (first < pending.size() && left >= pending[first].iov_len) {
      left -= pending[first].iov_len;
      ++first;
    }
    if (left > 0) {
      pending[first].iov_base = static_cast<uint8_t*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return Status::SUCCESS;
}

Status SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  return result == 0 ? Status::SUCCESS : StatusFromErrno(error);
}

// Writes `contents` into `path` (replacing what it held) and makes file and name durable.
Status WriteFileDurably(const std::string& directory, const std::string& path,
                        const std::string& contents) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return StatusFromErrno(errno);
  Status status = WriteAll(fd, reinterpret_cast<const uint8_t*>(contents.data()),
                           static_cast<int64_t>(contents.size()), 0);
  if (status == Status::SUCCESS && fsync(fd) != 0) status = StatusFromErrno(errno);
  if (close(fd) != 0 && status == Status::SUCCESS) status = StatusFromErrno(errno);
  if (status != Status::SUCCESS) {
    unlink(path.c_str());
    return status;
  }
  return SyncDirectory(directory);
}

Status RenameDurably(const std::string& directory, const std::string& from,
                     const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return StatusFromErrno(errno);
  return SyncDirectory(directory);
}

std::string RecordText(const std::map<int64_t, int64_t>& extents) {
  std::ostringstream record;
  for (const auto& extent : extents) record << extent.first << ' ' << extent.second << '\n';
  return record.str();
}

void AddExtent(std::map<int64_t, int64_t>* extents, int64_t begin, int64_t end) {
  if (begin >= end) return;
  auto it = extents->upper_bound(begin);
  if (it != extents->begin()) {
    auto before = std::prev(it);
    if (before->second >= begin) {
      begin = before->first;
      end = std::max(end, before->second);
      it = extents->erase(before);
    }
  }
  while (it != extents->end() && it->first <= end) {
    end = std::max(end, it->second);
    it = extents->erase(it);
  }
  (*extents)[begin] = end;
}

// The bytes cached without a gap from `offset`.
int64_t CachedFrom(const std::map<int64_t, int64_t>& extents, int64_t offset) {
  auto it = extents.upper_bound(offset);
  if (it == extents.begin()) return 0;
  --it;
  return offset < it->second ? it->second - offset : 0;
}

void CutExtents(std::map<int64_t, int64_t>* extents, int64_t size) {
  for (auto it = extents->begin(); it != extents->end();) {
    if (it->first >= size) {
      it = extents->erase(it);
    } else {
      it->second = std::min(it->second, size);
      ++it;
    }
  }
}

}  // namespace

FileContentCache::FileContentCache(std::string directory, int64_t capacity)
    : directory_(std::move(directory)), capacity_(capacity) {}

FileContentCache::~FileContentCache() {
  // Handles still open lose their unpublished writes, as a crash would.
  for (auto& handle : handles_) close(handle.second->fd);
}

std::string FileContentCache::EntryPath(int64_t key) const {
  return directory_ + "/" + std::to_string(key);
}
std::string FileContentCache::WorkPath(int64_t key) const { return EntryPath(key) + kWorkSuffix; }
std::string FileContentCache::ExtentsPath(int64_t key) const {
  return EntryPath(key) + kExtentsSuffix;
}

int FileContentCache::OpenHandles(int64_t key) const {
  auto it = open_handles_.find(key);
  return it == open_handles_.end() ? 0 : it->second;
}

bool FileContentCache::Exists(int64_t key) const { return FileSize(EntryPath(key)) >= 0; }

std::set<int64_t> FileContentCache::StoredKeys() const {
  std::set<int64_t> keys;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(directory_, error)) {
    int64_t key = 0;
    if (ParseKey(item.path().filename().string(), &key)) keys.insert(key);
  }
  return keys;
}

int FileContentCache::NoteCall(int kind_errno) {
  if (std::this_thread::get_id() != owner_) ++wrong_thread_calls_;
  if (kind_errno != 0) return kind_errno;
  ++calls_seen;
  const bool fails = fail_call > 0 && (fail_call_lasting ? calls_seen >= fail_call
                                                         : calls_seen == fail_call);
  return fails ? fail_call_errno : 0;
}

FileContentCache::OpenFile* FileContentCache::Find(Handle handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.get();
}

ContentCache::Handle FileContentCache::Register(std::unique_ptr<OpenFile> file) {
  // The token is the record's address; it is only ever compared, never dereferenced as
  // an Entry.
  Handle handle = reinterpret_cast<Handle>(file.get());
  ++open_handles_[file->key];
  handles_[handle] = std::move(file);
  return handle;
}

void FileContentCache::Initialize(const options::ContentCacheOptions&, Executor*, Executor*,
                                  ExecutionContextPool*, MetricsDelegate*,
                                  Int64Callback callback) {
  owner_ = std::this_thread::get_id();
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) {
    callback(Status::FILE_IO_ERROR, 0);
    return;
  }
  // A new extent record whose working copy is gone belongs to a publish that renamed the
  // copy over the entry: the record is renamed too. A working copy with its owed record
  // was closed and its publish failed: the publish is finished now. Every other working
  // copy and new record belongs to a write that never finished.
  const std::string record_suffix = std::string(kExtentsSuffix) + kTemporarySuffix;
  const std::string owed_suffix = std::string(kWorkSuffix) + kOwedSuffix;
  std::vector<fs::path> strays;
  std::vector<int64_t> unfinished;
  std::set<int64_t> owed;
  for (const auto& item : fs::directory_iterator(directory_, error)) {
    const std::string name = item.path().filename().string();
    int64_t key = 0;
    if (EndsWith(name, record_suffix) &&
        ParseKey(name.substr(0, name.size() - record_suffix.size()), &key) &&
        FileSize(WorkPath(key)) < 0) {
      unfinished.push_back(key);
    } else if (EndsWith(name, owed_suffix) &&
               ParseKey(name.substr(0, name.size() - owed_suffix.size()), &key) &&
               FileSize(WorkPath(key)) >= 0) {
      owed.insert(key);
    } else if (EndsWith(name, kWorkSuffix) || EndsWith(name, kTemporarySuffix) ||
               EndsWith(name, kOwedSuffix)) {
      strays.push_back(item.path());
    }
  }
  for (int64_t key : unfinished) {
    if (RenameDurably(directory_, ExtentsPath(key) + kTemporarySuffix, ExtentsPath(key)) !=
        Status::SUCCESS) {
      callback(Status::FILE_IO_ERROR, 0);
      return;
    }
  }
  for (int64_t key : owed) {
    unlink((ExtentsPath(key) + kTemporarySuffix).c_str());
    if (RenameDurably(directory_, WorkPath(key), EntryPath(key)) != Status::SUCCESS ||
        RenameDurably(directory_, WorkPath(key) + kOwedSuffix, ExtentsPath(key)) !=
            Status::SUCCESS) {
      callback(Status::FILE_IO_ERROR, 0);
      return;
    }
  }
  strays.erase(std::remove_if(strays.begin(), strays.end(),
                              [&](const fs::path& path) {
                                int64_t key = 0;
                                const std::string name = path.filename().string();
                                return EndsWith(name, kWorkSuffix) &&
                                       ParseKey(name.substr(0, name.size() -
                                                                   std::strlen(kWorkSuffix)),
                                                &key) &&
                                       owed.count(key) != 0;
                              }),
               strays.end());
  for (const fs::path& stray : strays) fs::remove(stray, error);
  std::set<int64_t> keys = StoredKeys();
  callback(Status::SUCCESS, keys.empty() ? 0 : *keys.rbegin());
}

Status FileContentCache::LoadExtents(int64_t key, Extents* extents) const {
  extents->clear();
  // A new record without its working copy belongs to a publish that renamed the copy over
  // the entry and then failed (or was killed) before it renamed the record.
  std::string path = ExtentsPath(key) + kTemporarySuffix;
  if (FileSize(path) < 0 || FileSize(WorkPath(key)) >= 0) path = ExtentsPath(key);
  // An entry without a record claims no bytes; a record that cannot be read is an error,
  // not an empty entry.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::SUCCESS : StatusFromErrno(errno);
  close(fd);
  std::ifstream in(path);
  if (!in) return Status::FILE_IO_ERROR;
  int64_t begin = 0;
  int64_t end = 0;
  while (in >> begin >> end) AddExtent(extents, begin, end);
  return in.bad() ? Status::FILE_IO_ERROR : Status::SUCCESS;
}

bool FileContentCache::BeingWritten(int64_t key) const {
  auto writing = writing_.find(key);
  return writing != writing_.end() && !writing->second.removed;
}

Status FileContentCache::OpenWorkingCopy(int64_t key) {
  Writing& writing = writing_[key];
  if (writing.writers > 0 || writing.owed) {
    ++writing.writers;
    return Status::SUCCESS;
  }
  const std::string work = WorkPath(key);
  std::error_code error;
  if (Exists(key)) {
    const Status loaded = LoadExtents(key, &writing.extents);
    if (loaded != Status::SUCCESS) {
      writing_.erase(key);
      return loaded;
    }
    fs::copy_file(EntryPath(key), work, fs::copy_options::overwrite_existing, error);
  } else {
    int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) error.assign(errno, std::generic_category());
    if (fd >= 0) close(fd);
    writing.extents.clear();
  }
  if (error) {
    writing_.erase(key);
    return StatusFromErrno(error.value());
  }
  writing.writers = 1;
  return Status::SUCCESS;
}

void FileContentCache::OpenEntryForWrite(int64_t key, HandleCallback callback) {
  if (const int error = NoteCall(fail_open_errno); error != 0) {
    callback(StatusFromErrno(error), nullptr);
    return;
  }
  Status status = OpenWorkingCopy(key);
  if (status != Status::SUCCESS) {
    callback(status, nullptr);
    return;
  }
  int fd = open(WorkPath(key).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (--writing_[key].writers == 0 && !writing_[key].owed) {
      unlink(WorkPath(key).c_str());
      writing_.erase(key);
    }
    callback(StatusFromErrno(error), nullptr);
    return;
  }
  auto file = std::make_unique<OpenFile>();
  file->key = key;
  file->for_write = true;
  file->fd = fd;
  callback(Status::SUCCESS, Register(std::move(file)));
}

void FileContentCache::OpenEntryForRead(int64_t key, bool, HandleCallback callback) {
  if (const int error = NoteCall(fail_open_errno); error != 0) {
    callback(StatusFromErrno(error), nullptr);
    return;
  }
  const bool being_written = BeingWritten(key);
  if (!being_written) {
    int64_t size = 0;
    const Status looked = StatSize(EntryPath(key), &size);
    if (looked != Status::SUCCESS) {
      callback(looked, nullptr);
      return;
    }
  }
  const std::string path = being_written ? WorkPath(key) : EntryPath(key);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    callback(errno == ENOENT ? Status::UNAVAILABLE_RESOURCE : StatusFromErrno(errno), nullptr);
    return;
  }
  auto file = std::make_unique<OpenFile>();
  file->key = key;
  file->fd = fd;
  callback(Status::SUCCESS, Register(std::move(file)));
}

void FileContentCache::FollowCurrentVersion(OpenFile* file) const {
  if (file->for_write) return;
  const std::string path = BeingWritten(file->key) ? WorkPath(file->key) : EntryPath(file->key);
  struct stat current;
  struct stat held;
  if (stat(path.c_str(), &current) != 0 || fstat(file->fd, &held) != 0) return;
  if (current.st_ino == held.st_ino && current.st_dev == held.st_dev) return;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  close(file->fd);
  file->fd = fd;
}

int FileContentCache::PublishFault(int step) const {
  return fail_publish_step == step ? fail_publish_errno : 0;
}

Status FileContentCache::Publish(int64_t key) {
  const std::string record = RecordText(writing_[key].extents);
  // The new record is durable before the copy takes the entry's name, so that whoever
  // finds the copy gone (Initialize after a kill, LoadExtents after a failure) finds the
  // record that goes with the entry's bytes.
  const std::string next_record = ExtentsPath(key) + kTemporarySuffix;
  if (stop_publish && stop_publish()) return Status::SUCCESS;
  Status status = PublishFault(1) != 0 ? StatusFromErrno(PublishFault(1))
                                       : WriteFileDurably(directory_, next_record, record);
  if (status != Status::SUCCESS) return status;
  if (stop_publish && stop_publish()) return Status::SUCCESS;
  if (PublishFault(2) != 0) {
    status = StatusFromErrno(PublishFault(2));
  } else if (rename(WorkPath(key).c_str(), EntryPath(key).c_str()) != 0) {
    status = StatusFromErrno(errno);
  }
  if (status != Status::SUCCESS) {
    unlink(next_record.c_str());
    return status;
  }
  // The entry holds the new bytes now: whatever fails from here, the new record stays
  // with them (renamed here, or found beside the entry), and the failure is answered.
  status = PublishFault(3) != 0 ? StatusFromErrno(PublishFault(3)) : SyncDirectory(directory_);
  if (stop_publish && stop_publish()) return Status::SUCCESS;
  Status renamed = Status::SUCCESS;
  if (PublishFault(4) != 0) {
    renamed = StatusFromErrno(PublishFault(4));
  } else if (rename(next_record.c_str(), ExtentsPath(key).c_str()) != 0) {
    renamed = StatusFromErrno(errno);
  }
  if (status == Status::SUCCESS) status = renamed;
  if (renamed != Status::SUCCESS) return status;
  const Status synced =
      PublishFault(5) != 0 ? StatusFromErrno(PublishFault(5)) : SyncDirectory(directory_);
  return status == Status::SUCCESS ? synced : status;
}

void FileContentCache::CloseEntry(Handle handle, StatusCallback callback) {
  const int error = NoteCall(fail_close_errno);
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    callback(Status::INVALID_ARGUMENT);
    return;
  }
  std::unique_ptr<OpenFile> file = std::move(it->second);
  handles_.erase(it);
  if (--open_handles_[file->key] == 0) open_handles_.erase(file->key);
  Status status = error != 0 ? StatusFromErrno(error) : Status::SUCCESS;
  if (file->for_write && status == Status::SUCCESS && fsync(file->fd) != 0) {
    status = StatusFromErrno(errno);
  }
  close(file->fd);
  if (!file->for_write) {
    callback(status);
    return;
  }
  Writing& writing = writing_[file->key];
  if (--writing.writers > 0) {
    callback(status);
    return;
  }
  if (writing.removed) {  // a removed entry publishes nothing
    unlink(WorkPath(file->key).c_str());
    unlink((WorkPath(file->key) + kOwedSuffix).c_str());
    writing_.erase(file->key);
    callback(status);
    return;
  }
  // The bytes that writes took are the entry's content, as in a cache that writes in
  // place: a close that fails (its sync, say) still publishes them, and answers the
  // failure. A publish that fails before the copy took the entry's name leaves the copy
  // as the entry's current version, its publish owed to the next last close of a writer
  // (a restart drops it, as it drops every unpublished copy).
  const Status published = Publish(file->key);
  if (status == Status::SUCCESS) status = published;
  const std::string owed_record = WorkPath(file->key) + kOwedSuffix;
  if (published != Status::SUCCESS && FileSize(WorkPath(file->key)) >= 0) {
    // The copy's record goes beside it, so that a restart finishes the publish (a cache
    // writing in place keeps such bytes across a restart).
    writing.owed = true;
    std::ofstream(owed_record, std::ios::trunc) << RecordText(writing.extents);
    callback(status);
    return;
  }
  unlink(owed_record.c_str());
  writing_.erase(file->key);
  callback(status);
}

void FileContentCache::Read(int64_t offset, int64_t size, bool allow_partial, Handle handle,
                            BufferCallback callback) {
  const int error = NoteCall(fail_read_errno);
  OpenFile* file = Find(handle);
  if (file == nullptr || offset < 0 || size < 0) {
    callback(Status::INVALID_ARGUMENT, ByteBuffer());
    return;
  }
  if (error != 0) {
    callback(StatusFromErrno(error), ByteBuffer());
    return;
  }
  FollowCurrentVersion(file);
  if (!allow_partial) {
    // Only bytes the extents claim are content; the rest of the file may be a hole or
    // the remains of a write that failed.
    Extents extents;
    const Status looked = CurrentExtents(file->key, &extents);
    if (looked != Status::SUCCESS && looked != Status::UNAVAILABLE_RESOURCE) {
      callback(looked, ByteBuffer());
      return;
    }
    size = looked == Status::SUCCESS ? std::min(size, CachedFrom(extents, offset)) : 0;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  int64_t done = 0;
  while (done < size) {
    ssize_t got = pread(file->fd, bytes.data() + done, static_cast<size_t>(size - done),
                        offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      callback(StatusFromErrno(errno), ByteBuffer());
      return;
    }
    if (got == 0) break;
    done += got;
  }
  // Without allow_partial the extents claim every byte asked for: a file that ends before
  // them lost content, which is an error, not a short read.
  if (!allow_partial && done < size) {
    callback(Status::FILE_IO_ERROR, ByteBuffer());
    return;
  }
  callback(Status::SUCCESS, ByteBuffer(bytes.data(), done));
}

Status FileContentCache::GetReadableSize(Handle handle, int64_t* size) {
  OpenFile* file = Find(handle);
  struct stat info;
  if (file == nullptr || size == nullptr) return Status::INVALID_ARGUMENT;
  FollowCurrentVersion(file);
  if (fstat(file->fd, &info) != 0) return StatusFromErrno(errno);
  *size = info.st_size;
  return Status::SUCCESS;
}

void FileContentCache::GetSize(int64_t key, Int64Callback callback) {
  if (const int error = NoteCall(fail_size_errno); error != 0) {
    callback(StatusFromErrno(error), 0);
    return;
  }
  int64_t size = 0;
  const Status status = StatSize(BeingWritten(key) ? WorkPath(key) : EntryPath(key), &size);
  callback(status, status == Status::SUCCESS ? size : 0);
}

void FileContentCache::HasEntry(int64_t key, BoolCallback callback) {
  if (const int error = NoteCall(fail_has_entry_errno); error != 0) {
    callback(StatusFromErrno(error), false);
    return;
  }
  if (BeingWritten(key)) {
    callback(Status::SUCCESS, true);
    return;
  }
  int64_t size = 0;
  const Status status = StatSize(EntryPath(key), &size);
  if (status == Status::UNAVAILABLE_RESOURCE) {
    callback(Status::SUCCESS, false);
    return;
  }
  callback(status, status == Status::SUCCESS);
}

Status FileContentCache::StartWrite(Handle handle, int64_t position, OpenFile** file) {
  const int error = NoteCall(fail_write_errno);
  *file = Find(handle);
  if (*file == nullptr || !(*file)->for_write || position < 0) return Status::INVALID_ARGUMENT;
  if (error != 0) return StatusFromErrno(error);
  return Status::SUCCESS;
}

void FileContentCache::Write(ChunkedBuffer data, int64_t offset, Handle handle,
                             StatusCallback callback) {
  callback(WriteChunksAt(data, offset, handle));
}

void FileContentCache::WriteAndReturnBuffers(ChunkedBuffer data, int64_t offset, Handle handle,
                                             WrittenCallback callback) {
  const Status status = WriteChunksAt(data, offset, handle);
  callback(status, std::move(data));
}

Status FileContentCache::WriteChunksAt(const ChunkedBuffer& data, int64_t offset,
                                       Handle handle) {
  OpenFile* file = nullptr;
  if (Status refused = StartWrite(handle, offset, &file); refused != Status::SUCCESS) {
    return refused;
  }
  const int64_t length = data.Size();
  const int64_t current = GetEntrySize(handle);
  Status status = MakeRoom(std::max<int64_t>(0, offset + length - current), file->key);
  int64_t at = offset;
  if (status == Status::SUCCESS && write_budget < 0) {
    status = WriteChunks(file->fd, data, offset);
    if (status == Status::SUCCESS) AddExtent(&writing_[file->key].extents, offset, offset + length);
    return status;
  }
  for (const ByteBuffer& chunk : data) {
    if (status != Status::SUCCESS) break;
    int64_t size = chunk.size();
    if (write_budget >= 0 && size > write_budget) size = write_budget;
    status = WriteAll(file->fd, chunk.data(), size, at);
    if (write_budget >= 0) write_budget -= size;
    if (status == Status::SUCCESS && size < chunk.size()) status = StatusFromErrno(ENOSPC);
    at += size;
  }
  if (status == Status::SUCCESS) AddExtent(&writing_[file->key].extents, offset, at);
  return status;
}

void FileContentCache::Truncate(int64_t size, Handle handle, StatusCallback callback) {
  OpenFile* file = nullptr;
  if (Status refused = StartWrite(handle, size, &file); refused != Status::SUCCESS) {
    callback(refused);
    return;
  }
  if (ftruncate(file->fd, size) != 0) {
    callback(StatusFromErrno(errno));
    return;
  }
  CutExtents(&writing_[file->key].extents, size);
  callback(Status::SUCCESS);
}

Status FileContentCache::CurrentExtents(int64_t key, Extents* extents) const {
  if (BeingWritten(key)) {
    *extents = writing_.at(key).extents;
    return Status::SUCCESS;
  }
  int64_t size = 0;
  const Status status = StatSize(EntryPath(key), &size);
  if (status != Status::SUCCESS) return status;
  return LoadExtents(key, extents);
}

void FileContentCache::GetCachedLength(int64_t key, int64_t offset, Int64Callback callback) {
  if (const int error = NoteCall(fail_cached_length_errno); error != 0) {
    callback(StatusFromErrno(error), 0);
    return;
  }
  Extents extents;
  const Status status = CurrentExtents(key, &extents);
  callback(status, status == Status::SUCCESS ? CachedFrom(extents, offset) : 0);
}

void FileContentCache::DecrementDirtyCount(int64_t key) {
  auto it = dirty_.find(key);
  if (it == dirty_.end()) return;
  if (--it->second <= 0) dirty_.erase(it);
}

bool FileContentCache::HasDirtyCount(int64_t key) { return dirty_.count(key) != 0; }

bool FileContentCache::CanEvict(int64_t key) {
  return !HasDirtyCount(key) && !IsLocked(key) && OpenHandles(key) == 0 &&
         writing_.count(key) == 0;
}

void FileContentCache::DropEntry(int64_t key) {
  unlink(EntryPath(key).c_str());
  unlink(ExtentsPath(key).c_str());
  pinned_.erase(key);
}

void FileContentCache::RemoveEntries(const std::set<int64_t>& keys) {
  // A dirty entry holds bytes that a queued upload still needs. An open entry goes as a
  // file unlinked under its readers does: they read on what they hold, a later open
  // finds no entry, and a writer's working copy is never published.
  for (int64_t key : keys) {
    if (HasDirtyCount(key)) continue;
    DropEntry(key);
    auto writing = writing_.find(key);
    if (writing == writing_.end()) continue;
    if (writing->second.writers > 0) {
      writing->second.removed = true;
    } else {  // an owed copy with no writer left
      unlink(WorkPath(key).c_str());
      unlink((WorkPath(key) + kOwedSuffix).c_str());
      writing_.erase(writing);
    }
  }
}

Status FileContentCache::GetTotalSize(int64_t* size) {
  if (size == nullptr) return Status::INVALID_ARGUMENT;
  int64_t total = 0;
  for (int64_t key : StoredKeys()) total += std::max<int64_t>(0, FileSize(EntryPath(key)));
  for (const auto& writing : writing_) {
    total += std::max<int64_t>(0, FileSize(WorkPath(writing.first)));
  }
  *size = total;
  return Status::SUCCESS;
}

Status FileContentCache::MakeRoom(int64_t more, int64_t keep_key) {
  if (capacity_ < 0 || more == 0) return Status::SUCCESS;
  int64_t total = 0;
  GetTotalSize(&total);
  for (int64_t key : StoredKeys()) {
    if (total + more <= capacity_) break;
    if (key == keep_key || !CanEvict(key)) continue;
    total -= std::max<int64_t>(0, FileSize(EntryPath(key)));
    DropEntry(key);
  }
  return total + more <= capacity_ ? Status::SUCCESS : Status::DISK_FULL;
}

void FileContentCache::GetMaxEntryId(Int64Callback callback) {
  std::set<int64_t> keys = StoredKeys();
  callback(Status::SUCCESS, keys.empty() ? 0 : *keys.rbegin());
}

int64_t FileContentCache::GetEntrySize(Handle write_handle) {
  OpenFile* file = Find(write_handle);
  struct stat info;
  if (file == nullptr || fstat(file->fd, &info) != 0) return 0;
  return info.st_size;
}

void FileContentCache::GetCachedSize(int64_t key, Int64Callback callback) {
  Extents extents;
  const Status status = CurrentExtents(key, &extents);
  if (status != Status::SUCCESS) {
    callback(status, 0);
    return;
  }
  int64_t cached = 0;
  for (const auto& extent : extents) cached += extent.second - extent.first;
  callback(Status::SUCCESS, cached);
}

int32_t FileContentCache::GetEntryState(int64_t key) { return Exists(key) ? 1 : 0; }

}  // namespace testing_support
}  // namespace vasko
