#include "platform/trusty/standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/include/trusty/testing.h"

namespace trusty::standin {

struct Fault {
  std::string operation;
  int nth;
  int code;
};

struct Faults {
  bool loaded = false;
  std::vector<Fault> faults;
  std::string kill_after_commit;
  std::string fail_commit;
  std::map<std::string, int> counts;
};

Faults& State() {
  static Faults state;
  return state;
}

void Load(Faults& state) {
  state.loaded = true;
  state.faults.clear();
  state.kill_after_commit.clear();
  state.fail_commit.clear();
  std::string text;
  if (!ReadFile(RootPath("faults"), &text)) return;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string operation;
    if (!(words >> operation)) continue;
    if (operation == "kill-after-commit") {
      words >> state.kill_after_commit;
      continue;
    }
    if (operation == "fail-commit") {
      words >> state.fail_commit;
      continue;
    }
    Fault fault{operation, 0, ERR_GENERIC};
    words >> fault.nth >> fault.code;
    state.faults.push_back(fault);
  }
}

Faults& Loaded() {
  Faults& state = State();
  if (!state.loaded) Load(state);
  return state;
}

int Enter(const char* operation) {
  Faults& state = Loaded();
  int count = ++state.counts[operation];
  for (const Fault& fault : state.faults) {
    if (fault.operation == operation && (fault.nth == 0 || fault.nth == count)) return fault.code;
  }
  return 0;
}

std::string KillAfterCommit() { return Loaded().kill_after_commit; }
std::string FailCommit() { return Loaded().fail_commit; }

std::string RootPath(const std::string& relative) {
  return trusty_testing::Root() + "/" + relative;
}

ReadResult ReadHostFile(const std::string& path, std::string* content) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kError;
  content->clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok ? ReadResult::kRead : ReadResult::kError;
}

bool ReadFile(const std::string& path, std::string* content) {
  return ReadHostFile(path, content) == ReadResult::kRead;
}

namespace {

// A host step of a replacement: with `faultable`, a stand-in call that a fault fails.
bool Faulted(bool faultable, const char* step) { return faultable && Enter(step) != 0; }

bool SyncDirectory(const std::string& path, bool faultable) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = !Faulted(faultable, "commit_dir_sync") && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// One write call; a faulted one writes the first half of its bytes (a short write), and
// fails as a full disk does when that is none.
ssize_t WriteSome(int fd, const char* data, size_t size, bool faultable) {
  if (Faulted(faultable, "commit_write")) {
    size /= 2;
    if (size == 0) {
      errno = ENOSPC;
      return -1;
    }
  }
  return ::write(fd, data, size);
}

}  // namespace

bool SyncDirectoryOf(const std::string& path) { return SyncDirectory(path, false); }

Replaced ReplaceFile(const std::string& path, const std::string& content, const std::string& temp_path,
                     bool faultable) {
  std::string temp = temp_path.empty() ? path + ".tmp" : temp_path;
  if (Faulted(faultable, "commit_open")) return Replaced::kNo;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Replaced::kNo;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = WriteSome(fd, content.data() + done, content.size() - done, faultable);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return Replaced::kNo;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = !Faulted(faultable, "commit_fsync") && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  ok = closed && !Faulted(faultable, "commit_close") && ok;
  ok = ok && !Faulted(faultable, "commit_rename") && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return Replaced::kNo;
  }
  return SyncDirectory(path, faultable) ? Replaced::kDurable : Replaced::kInPlace;
}

bool WriteFileAtomic(const std::string& path, const std::string& content, const std::string& temp) {
  return ReplaceFile(path, content, temp, false) == Replaced::kDurable;
}

bool AppendFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  return ok;
}

std::string Hex(const void* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace trusty::standin

namespace trusty_testing {

std::string Root() {
  const char* root = std::getenv("FPTA_ROOT");
  return root ? root : "";
}

void Reset() {
  auto& state = trusty::standin::State();
  state.counts.clear();
  trusty::standin::Load(state);
  trusty::standin::ReloadRng();
}

void SetFault(const std::string& operation, int nth, int code) {
  trusty::standin::Loaded().faults.push_back({operation, nth, code});
}

int CallCount(const std::string& operation) {
  auto& counts = trusty::standin::State().counts;
  auto it = counts.find(operation);
  return it == counts.end() ? 0 : it->second;
}

bool WriteRootFile(const std::string& relative_path, const std::string& content) {
  return trusty::standin::WriteFileAtomic(trusty::standin::RootPath(relative_path), content);
}

std::string ReadRootFile(const std::string& relative_path) {
  std::string content;
  trusty::standin::ReadFile(trusty::standin::RootPath(relative_path), &content);
  return content;
}

bool RegisterPeer(pid_t pid, const std::string& uuid) {
  std::string peers = ReadRootFile("peers");
  peers += std::to_string(pid) + (uuid.empty() ? " ns\n" : " ta " + uuid + "\n");
  return WriteRootFile("peers", peers);
}

bool SetClock(long long now_ns, long long step_ns) {
  return WriteRootFile("clock", std::to_string(now_ns) + " " + std::to_string(step_ns) + "\n");
}

}  // namespace trusty_testing
