#include "filesync/cloud/data/body_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vasko {
namespace cloud {
namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

BodySpool::BodySpool(std::string spill_dir, int64_t memory_limit, SpoolFileCalls* calls)
    : spill_dir_(std::move(spill_dir)),
      memory_limit_(std::max<int64_t>(0, memory_limit)),
      calls_(calls != nullptr ? calls : SpoolFileCalls::System()) {}

BodySpool::~BodySpool() {
  if (file_ >= 0) calls_->Close(file_);
}

void BodySpool::Clear() {
  memory_.clear();
  memory_bytes_ = 0;
  if (file_ >= 0 && file_end_ > 0) {
    // Emptying is only to give the disk back; a failure leaves the file as it was, and its
    // bytes are never read again.
    (void)calls_->Truncate(file_, 0);
  }
  file_start_ = 0;
  file_end_ = 0;
  given_back_ = 0;
}

util::Status BodySpool::Append(const char* bytes, int64_t count) {
  if (count < 0) return util::InvalidArgumentError("a negative body size");
  // Once bytes wait in the file, later ones follow them there, so that the order stays.
  const int64_t in_memory =
      file_bytes() > 0 ? 0 : std::min(count, memory_limit_ - std::min(memory_limit_, memory_bytes_));
  if (in_memory > 0) {
    memory_.emplace_back(bytes, in_memory);
    memory_bytes_ += in_memory;
    most_memory_bytes_ = std::max(most_memory_bytes_, memory_bytes_);
  }
  if (in_memory == count) return util::Status();
  util::Status spilled = Spill(bytes + in_memory, count - in_memory);
  if (!spilled.ok() && in_memory > 0) {
    // All or nothing: the part that went to memory goes too.
    memory_.pop_back();
    memory_bytes_ -= in_memory;
  }
  return spilled;
}

util::Status BodySpool::Append(ByteBuffer piece) {
  const int64_t count = piece.size();
  if (count > 0 && file_bytes() == 0 && memory_bytes_ + count <= memory_limit_) {
    memory_.push_back(std::move(piece));
    memory_bytes_ += count;
    most_memory_bytes_ = std::max(most_memory_bytes_, memory_bytes_);
    return util::Status();
  }
  return Append(reinterpret_cast<const char*>(piece.data()), count);
}

util::Status BodySpool::MakeFile() {
  const std::string dir = spill_dir_.empty() ? std::string(".") : spill_dir_;
  file_ = calls_->OpenUnnamed(dir);
  if (file_ >= 0) return util::Status();
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return util::UnavailableError(ErrnoText("cannot make the body spool file"));
  }
  // No O_TMPFILE here: a named file, unlinked at once (a kill in between leaves a name
  // that the directory's sweep removes).
  std::string path = dir + "/" + kSpoolFilePrefix + "XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  file_ = calls_->OpenNamed(name.data());
  if (file_ < 0) return util::UnavailableError(ErrnoText("cannot make the body spool file"));
  // ENOENT: a sweep took the name already; the descriptor is all the spool needs.
  if (calls_->Unlink(name.data()) != 0 && errno != ENOENT) {
    const util::Status failed = util::UnavailableError(ErrnoText("cannot unname the body spool file"));
    calls_->Close(file_);
    file_ = -1;
    return failed;
  }
  return util::Status();
}

util::Status BodySpool::Spill(const char* bytes, int64_t count) {
  if (file_ < 0) {
    const util::Status made = MakeFile();
    if (!made.ok()) return made;
  }
  // The bytes count only once all of them are in the file: a short write followed by a
  // failure holds none of them, and the part written is given back.
  int64_t at = file_end_;
  while (count > 0) {
    const ssize_t written = calls_->WriteAt(file_, bytes, static_cast<size_t>(count), at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      const util::Status failed = util::UnavailableError(ErrnoText("cannot spool the body"));
      if (at > file_end_) (void)calls_->Truncate(file_, file_end_);
      return failed;
    }
    bytes += written;
    count -= written;
    at += written;
  }
  file_end_ = at;
  most_file_bytes_ = std::max(most_file_bytes_, file_bytes());
  most_disk_bytes_ = std::max(most_disk_bytes_, disk_bytes());
  return util::Status();
}

void BodySpool::GiveBack() {
  if (file_bytes() == 0) {
    Clear();
    return;
  }
  if (!holes_work_) return;
  const int64_t until = file_start_ / kDiskBlockBytes * kDiskBlockBytes;
  if (until - given_back_ < kGiveBackBytes) return;
  if (calls_->PunchHole(file_, given_back_, until - given_back_) == 0) {
    given_back_ = until;
  } else if (errno == EOPNOTSUPP || errno == ENOSYS) {
    // The disk then comes back when the file is drained.
    holes_work_ = false;
  }
}

util::Status BodySpool::TakeFront(ByteBuffer* piece) {
  *piece = ByteBuffer();
  if (!memory_.empty()) {
    *piece = std::move(memory_.front());
    memory_.pop_front();
    memory_bytes_ -= piece->size();
    return util::Status();
  }
  if (file_bytes() == 0) return util::Status();
  const int64_t wanted = std::min(kFilePieceBytes, file_bytes());
  std::vector<char> buffer(static_cast<size_t>(wanted));
  for (;;) {
    const ssize_t read = calls_->ReadAt(file_, buffer.data(), buffer.size(), file_start_);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      if (read == 0) errno = EIO;
      return util::UnavailableError(ErrnoText("cannot read the body spool back"));
    }
    *piece = ByteBuffer(buffer.data(), read);
    file_start_ += read;
    break;
  }
  GiveBack();
  return util::Status();
}

int64_t BodySpool::ReadAt(int64_t offset, int64_t max_bytes, char* buffer) const {
  if (offset < 0 || max_bytes <= 0 || offset >= size()) return 0;
  int64_t copied = 0;
  int64_t skip = offset;
  for (const ByteBuffer& piece : memory_) {
    if (copied == max_bytes) return copied;
    if (skip >= piece.size()) {
      skip -= piece.size();
      continue;
    }
    const int64_t count = std::min(piece.size() - skip, max_bytes - copied);
    std::memcpy(buffer + copied, piece.data() + skip, static_cast<size_t>(count));
    copied += count;
    skip = 0;
  }
  // Past the memory: `skip` bytes into the file's part.
  while (copied < max_bytes && skip < file_bytes()) {
    const int64_t at = file_start_ + skip;
    const int64_t wanted = std::min(max_bytes - copied, file_end_ - at);
    if (wanted <= 0) break;
    const ssize_t read = calls_->ReadAt(file_, buffer + copied, static_cast<size_t>(wanted), at);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return -1;
    copied += read;
    skip += read;
  }
  return copied;
}

}  // namespace cloud
}  // namespace vasko
