// Secure storage over a private directory, with changes pending per session until commit.
#include "platform/trusty/include/trusty/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/standin.h"

namespace trusty {
namespace {

constexpr size_t kMaxNameBytes = 255;

struct Session {
  // Pending content per file; nullopt marks a pending delete.
  std::map<std::string, std::optional<std::string>> pending;
  bool failed = false;
};

struct OpenFile {
  storage_session_t session;
  std::string name;
};

struct Storage {
  uint64_t next_id = 1;
  std::map<storage_session_t, Session> sessions;
  std::map<file_handle_t, OpenFile> files;
};

Storage& State() {
  static Storage storage;
  return storage;
}

std::string Directory() {
  const char* app = std::getenv("FPTA_APP_UUID");
  std::string dir = standin::RootPath("storage");
  ::mkdir(dir.c_str(), 0700);
  dir += "/";
  dir += app ? app : "00000000-0000-0000-0000-000000000000";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

bool ValidName(const char* name) {
  if (name == nullptr) return false;
  size_t len = std::strlen(name);
  return len > 0 && len <= kMaxNameBytes && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strstr(name, "..") == nullptr;
}

// What a session finds under a name: its pending version, else the committed one. A
// committed file that cannot be read is an error, never a missing file: taken for one, an
// open with the create flag would commit an empty file over the stored data.
enum class Found { kFile, kNoFile, kError };

Found Content(const Session& session, const std::string& name, std::string* content) {
  auto it = session.pending.find(name);
  if (it != session.pending.end()) {
    if (!it->second) return Found::kNoFile;
    *content = *it->second;
    return Found::kFile;
  }
  // "host_read": a fault of the host file system under the stored file.
  if (standin::Enter("host_read") != 0) return Found::kError;
  switch (standin::ReadHostFile(Directory() + "/" + name, content)) {
    case standin::ReadResult::kRead:
      return Found::kFile;
    case standin::ReadResult::kMissing:
      return Found::kNoFile;
    case standin::ReadResult::kError:
      break;
  }
  return Found::kError;
}

// The content of an open file that is read: a file deleted since is not found, one that
// cannot be read fails the read and the session's transaction.
int StoredContent(Session& session, const std::string& name, std::string* content) {
  switch (Content(session, name, content)) {
    case Found::kFile:
      return NO_ERROR;
    case Found::kNoFile:
      return ERR_NOT_FOUND;
    case Found::kError:
      break;
  }
  session.failed = true;
  return ERR_IO;
}

// The content an operation on an open file starts from: an error fails the operation and
// the session's transaction. A missing file starts empty.
int ExistingContent(Session& session, const std::string& name, std::string* content) {
  if (Content(session, name, content) != Found::kError) return NO_ERROR;
  session.failed = true;
  return ERR_IO;
}

// Counts the call, applies its fault, and marks the session's transaction failed on error.
int Operation(const char* op, Session* session) {
  int code = standin::Enter(op);
  if (code && session) session->failed = true;
  return code;
}

OpenFile* FindFile(file_handle_t file, Session** session) {
  auto it = State().files.find(file);
  if (it == State().files.end()) return nullptr;
  auto s = State().sessions.find(it->second.session);
  if (s == State().sessions.end()) return nullptr;
  *session = &s->second;
  return &it->second;
}

// Removes a stored file for good. A name the host holds as a directory (how a test makes a
// file that can never be read) is removed as well, as a damaged file would be.
standin::Replaced RemoveStored(const std::string& path) {
  const bool removed = ::unlink(path.c_str()) == 0 || errno == ENOENT ||
                       (errno == EISDIR && ::rmdir(path.c_str()) == 0);
  if (!removed) return standin::Replaced::kNo;
  return standin::SyncDirectoryOf(path) ? standin::Replaced::kDurable : standin::Replaced::kInPlace;
}

bool Commit(Session& session) {
  std::string dir = Directory();
  std::string kill_after = standin::KillAfterCommit();
  for (auto& [name, content] : session.pending) {
    std::string path = dir + "/" + name;
    // The temporary file lives beside the directory, so no stored name can clash with it.
    // Once renamed into place the new content is what every later read finds, so the commit
    // has happened and is answered so; a directory sync that failed after it is reported.
    const standin::Replaced replaced =
        content ? standin::ReplaceFile(path, *content, dir + ".commit", true) : RemoveStored(path);
    if (replaced == standin::Replaced::kNo) return false;
    if (replaced == standin::Replaced::kInPlace) {
      std::fprintf(stderr, "trusty stand-in: %s committed, its directory not synced\n", name.c_str());
    }
    if (!kill_after.empty() && name == kill_after) ::raise(SIGKILL);
  }
  return true;
}

int EndTransaction(Session& session, bool complete) {
  int code = NO_ERROR;
  if (complete) {
    if (session.failed) {
      code = ERR_GENERIC;
    } else if (int fault = standin::Enter("storage_commit")) {
      code = fault;
    } else if (!standin::FailCommit().empty() && session.pending.count(standin::FailCommit()) != 0) {
      code = ERR_IO;
    } else if (!Commit(session)) {
      code = ERR_IO;
    }
  }
  session.pending.clear();
  session.failed = false;
  return code;
}

}  // namespace

int storage_open_session(storage_session_t* session, const char* port) {
  if (int code = standin::Enter("storage_open_session")) return code;
  if (session == nullptr || port == nullptr || std::strcmp(port, STORAGE_CLIENT_TD_PORT) != 0) {
    return ERR_NOT_FOUND;
  }
  if (standin::RootPath("").size() <= 1) return ERR_NOT_READY;
  storage_session_t id = State().next_id++;
  State().sessions[id];
  *session = id;
  return NO_ERROR;
}

void storage_close_session(storage_session_t session) {
  standin::Enter("storage_close_session");
  Storage& storage = State();
  for (auto it = storage.files.begin(); it != storage.files.end();) {
    it = it->second.session == session ? storage.files.erase(it) : std::next(it);
  }
  storage.sessions.erase(session);  // uncommitted changes are discarded
}

int storage_open_file(storage_session_t session_id, file_handle_t* file, const char* name,
                      uint32_t flags, uint32_t opflags) {
  auto s = State().sessions.find(session_id);
  Session* session = s == State().sessions.end() ? nullptr : &s->second;
  if (int code = Operation("storage_open_file", session)) return code;
  if (session == nullptr) return ERR_BAD_HANDLE;
  if (file == nullptr || !ValidName(name)) {
    session->failed = true;
    return ERR_INVALID_ARGS;
  }
  std::string content;
  const Found found = Content(*session, name, &content);
  if (found == Found::kError) {
    session->failed = true;
    return ERR_IO;
  }
  const bool exists = found == Found::kFile;
  if (exists && (flags & STORAGE_FILE_OPEN_CREATE_EXCLUSIVE)) {
    session->failed = true;
    return ERR_ALREADY_EXISTS;
  }
  if (!exists && !(flags & (STORAGE_FILE_OPEN_CREATE | STORAGE_FILE_OPEN_CREATE_EXCLUSIVE))) {
    return ERR_NOT_FOUND;
  }
  if (!exists || (flags & STORAGE_FILE_OPEN_TRUNCATE)) session->pending[name] = std::string();
  file_handle_t id = State().next_id++;
  State().files[id] = {session_id, name};
  *file = id;
  if ((opflags & STORAGE_OP_COMPLETE)) return EndTransaction(*session, true);
  return NO_ERROR;
}

void storage_close_file(file_handle_t file) {
  standin::Enter("storage_close_file");
  State().files.erase(file);
}

ssize_t storage_read(file_handle_t file, uint64_t offset, void* buf, size_t size) {
  Session* session = nullptr;
  OpenFile* open = FindFile(file, &session);
  if (int code = Operation("storage_read", session)) return code;
  if (open == nullptr) return ERR_BAD_HANDLE;
  std::string content;
  if (int code = StoredContent(*session, open->name, &content)) return code;
  if (offset >= content.size() || size == 0) return 0;
  if (buf == nullptr) return ERR_INVALID_ARGS;
  size_t take = std::min<uint64_t>(size, content.size() - offset);
  std::memcpy(buf, content.data() + offset, take);
  return static_cast<ssize_t>(take);
}

ssize_t storage_write(file_handle_t file, uint64_t offset, const void* buf, size_t size,
                      uint32_t opflags) {
  Session* session = nullptr;
  OpenFile* open = FindFile(file, &session);
  if (int code = Operation("storage_write", session)) return code;
  if (open == nullptr) return ERR_BAD_HANDLE;
  if (buf == nullptr && size != 0) {
    session->failed = true;
    return ERR_INVALID_ARGS;
  }
  std::string content;
  if (int code = ExistingContent(*session, open->name, &content)) return code;
  if (content.size() < offset + size) content.resize(offset + size);
  if (size != 0) std::memcpy(&content[offset], buf, size);
  session->pending[open->name] = std::move(content);
  if (opflags & STORAGE_OP_COMPLETE) {
    int code = EndTransaction(*session, true);
    if (code) return code;
  }
  return static_cast<ssize_t>(size);
}

int storage_set_file_size(file_handle_t file, uint64_t size, uint32_t opflags) {
  Session* session = nullptr;
  OpenFile* open = FindFile(file, &session);
  if (int code = Operation("storage_set_file_size", session)) return code;
  if (open == nullptr) return ERR_BAD_HANDLE;
  std::string content;
  if (int code = ExistingContent(*session, open->name, &content)) return code;
  content.resize(size);
  session->pending[open->name] = std::move(content);
  if (opflags & STORAGE_OP_COMPLETE) return EndTransaction(*session, true);
  return NO_ERROR;
}

int storage_get_file_size(file_handle_t file, uint64_t* size) {
  Session* session = nullptr;
  OpenFile* open = FindFile(file, &session);
  if (int code = Operation("storage_get_file_size", session)) return code;
  if (open == nullptr || size == nullptr) return ERR_BAD_HANDLE;
  std::string content;
  if (int code = StoredContent(*session, open->name, &content)) return code;
  *size = content.size();
  return NO_ERROR;
}

int storage_delete_file(storage_session_t session_id, const char* name, uint32_t opflags) {
  auto s = State().sessions.find(session_id);
  Session* session = s == State().sessions.end() ? nullptr : &s->second;
  if (int code = Operation("storage_delete_file", session)) return code;
  if (session == nullptr) return ERR_BAD_HANDLE;
  std::string content;
  if (!ValidName(name) || Content(*session, name, &content) == Found::kNoFile) {
    session->failed = true;
    return ERR_NOT_FOUND;
  }
  session->pending[name] = std::nullopt;
  if (opflags & STORAGE_OP_COMPLETE) return EndTransaction(*session, true);
  return NO_ERROR;
}

int storage_end_transaction(storage_session_t session_id, bool complete) {
  auto s = State().sessions.find(session_id);
  if (s == State().sessions.end()) return ERR_BAD_HANDLE;
  if (int code = standin::Enter("storage_end_transaction")) {
    EndTransaction(s->second, false);
    return code;
  }
  return EndTransaction(s->second, complete);
}

}  // namespace trusty
