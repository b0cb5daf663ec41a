/*
 * Opens local stream or datagram sockets as a client or a server, in the abstract namespace or at
 * a filesystem path. Both sides build their address with the same helper, so the FT_SOCKET_PREFIX
 * prefix and the mapped root apply equally and the two can meet.
 */
#include "cutils/sockets.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "android_platform/paths.h"

namespace {

// Fills `addr` for `name`; its length, or 0 when the name does not fit.
socklen_t Address(const char* name, int socket_namespace, sockaddr_un* addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string path;
  size_t start = 0;
  if (socket_namespace == ANDROID_SOCKET_NAMESPACE_ABSTRACT) {
    path = android_platform::AbstractSocketName(name);
    start = 1;  // sun_path[0] stays NUL
  } else {
    path = android_platform::MapPath(name);
  }
  // sun_path has 108 bytes on Linux, which leaves room for a path of 107 characters or, after the
  // leading NUL, an abstract name of 106.
  if (start + path.size() >= sizeof(addr->sun_path)) return 0;
  memcpy(addr->sun_path + start, path.data(), path.size());
  // An abstract name is delimited by the length alone, so a counted trailing NUL would become part
  // of it. A path does count its terminator.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + path.size() +
                                (start == 0 ? 1 : 0));
}

}  // namespace

namespace android_platform {

std::string AbstractSocketName(const std::string& name) {
  const char* prefix = getenv("FT_SOCKET_PREFIX");
  return std::string(prefix != nullptr ? prefix : "") + name;
}

}  // namespace android_platform

int socket_local_client(const char* name, int socket_namespace, int type) {
  sockaddr_un addr;
  socklen_t len = Address(name, socket_namespace, &addr);
  if (len == 0) return errno = ENAMETOOLONG, -1;
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // close may overwrite errno, and the caller needs the reason connect failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int socket_local_server(const char* name, int socket_namespace, int type) {
  sockaddr_un addr;
  socklen_t len = Address(name, socket_namespace, &addr);
  if (len == 0) return errno = ENAMETOOLONG, -1;
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A stream socket is returned already listening. No old socket file is removed first, so bind
  // fails if the path exists.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      (type == SOCK_STREAM && listen(fd, 4) != 0)) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
