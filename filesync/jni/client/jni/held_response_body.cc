#include "filesync/jni/client/jni/held_response_body.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vasko {
namespace {

constexpr int64_t kReplayPieceBytes = 64 * 1024;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

HeldResponseBody::HeldResponseBody(std::string spill_dir, size_t memory_limit)
    : spill_dir_(std::move(spill_dir)), memory_limit_(memory_limit) {}

HeldResponseBody::~HeldResponseBody() { Clear(); }

void HeldResponseBody::Clear() {
  memory_.clear();
  memory_.shrink_to_fit();
  if (spill_fd_ >= 0) close(spill_fd_);
  spill_fd_ = -1;
  spilled_ = 0;
}

util::Status HeldResponseBody::Append(int64_t count, const char* bytes) {
  if (count < 0) return util::InvalidArgumentError("a negative body size");
  if (count == 0) return util::Status();
  const size_t in_memory =
      spilled_ > 0 ? 0 : std::min(static_cast<size_t>(count), memory_limit_ - memory_.size());
  memory_.append(bytes, in_memory);
  if (static_cast<int64_t>(in_memory) == count) return util::Status();
  return Spill(count - static_cast<int64_t>(in_memory), bytes + in_memory);
}

util::Status HeldResponseBody::Spill(int64_t count, const char* bytes) {
  if (spill_fd_ < 0) {
    std::string path = spill_dir_.empty() ? std::string(".") : spill_dir_;
    path += "/held-body-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    spill_fd_ = mkstemp(name.data());
    if (spill_fd_ < 0) return util::UnavailableError(ErrnoText("cannot hold the response body"));
    // Nobody else needs the name: the file goes with its descriptor.
    unlink(name.data());
  }
  while (count > 0) {
    const ssize_t written = write(spill_fd_, bytes, static_cast<size_t>(count));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return util::UnavailableError(ErrnoText("cannot hold the response body"));
    bytes += written;
    count -= written;
    spilled_ += written;
  }
  return util::Status();
}

util::Status HeldResponseBody::ReplayInto(cloud::DataWriter* writer) {
  util::Status status;
  for (size_t at = 0; status.ok() && at < memory_.size();) {
    const int64_t piece = std::min<int64_t>(kReplayPieceBytes, memory_.size() - at);
    status = writer->Write(piece, memory_.data() + at);
    at += static_cast<size_t>(piece);
  }
  std::vector<char> buffer(spilled_ > 0 ? kReplayPieceBytes : 0);
  for (int64_t at = 0; status.ok() && at < spilled_;) {
    const ssize_t read = pread64(spill_fd_, buffer.data(),
                               static_cast<size_t>(std::min(kReplayPieceBytes, spilled_ - at)),
                               static_cast<off64_t>(at));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      status = util::UnavailableError(ErrnoText("cannot read the held response body"));
      break;
    }
    status = writer->Write(read, buffer.data());
    at += read;
  }
  Clear();
  return status;
}

std::string SpillDirectoryFor(const std::string& database_path) {
  const size_t slash = database_path.rfind('/');
  if (slash != std::string::npos) return slash == 0 ? "/" : database_path.substr(0, slash);
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}

}  // namespace vasko
