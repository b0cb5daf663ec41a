// Ports and channels over SOCK_SEQPACKET sockets under one epoll set.
//
// A channel has one receive buffer: a packet is read from the socket into it, announced by
// MSG, taken by get_msg and released by put_msg; until then the channel's next packet stays
// in the socket (the channel is left out of the epoll set). Once the peer has shut down its
// side, the packets still queued are drained into the channel, so that the event of the
// last one can carry HUP together with MSG; HUP alone comes only when no message is left.
#include "platform/trusty/include/trusty/ipc.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/trusty/include/trusty/testing.h"
#include "platform/trusty/standin.h"

namespace trusty {
namespace {

struct PendingConnection {
  int fd;
  uuid_t uuid;
};

struct Handle {
  bool is_port = false;
  int fd = -1;
  void* cookie = nullptr;
  // Ports.
  uint32_t flags = 0;
  std::deque<PendingConnection> pending;
  // Channels.
  bool peer_closed = false;  // the peer shut down its sending side
  // Packets read from the socket: the receive buffer's one packet, or after the peer shut
  // down, every packet it had left.
  std::deque<std::vector<uint8_t>> received;
  bool armed = true;         // its one-shot epoll watch is set
  bool held = false;         // the front packet was taken by get_msg and not yet put back
  uint32_t held_id = 0;
};

struct Ipc {
  int epoll_fd = -1;
  handle_t next_handle = 1;
  uint32_t next_msg_id = 1;
  std::map<handle_t, Handle> handles;
};

Ipc& State() {
  static Ipc ipc;
  return ipc;
}

Handle* Find(handle_t h) {
  auto it = State().handles.find(h);
  return it == State().handles.end() ? nullptr : &it->second;
}

int EpollFd() {
  Ipc& ipc = State();
  if (ipc.epoll_fd < 0) ipc.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  return ipc.epoll_fd;
}

// Channels are watched one event at a time (EPOLLONESHOT): an event disarms the channel,
// and it is armed again once its receive buffer is free.
constexpr uint32_t kChannelEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

void Arm(handle_t h, Handle& handle) {
  if (handle.armed) return;
  epoll_event ev{};
  ev.events = kChannelEvents;
  ev.data.u32 = static_cast<uint32_t>(h);
  epoll_ctl(EpollFd(), EPOLL_CTL_MOD, handle.fd, &ev);
  handle.armed = true;
}

handle_t Add(Handle handle) {
  Ipc& ipc = State();
  handle_t h = ipc.next_handle++;
  epoll_event ev{};
  ev.events = handle.is_port ? uint32_t{EPOLLIN} : kChannelEvents;
  ev.data.u32 = static_cast<uint32_t>(h);
  if (epoll_ctl(EpollFd(), EPOLL_CTL_ADD, handle.fd, &ev) != 0) return ERR_GENERIC;
  ipc.handles[h] = std::move(handle);
  return h;
}

// The identity of the process at the other end of fd, from the fixture's registry.
// Returns false for a non-secure peer (zero UUID).
bool LookUpPeer(int fd, uuid_t* uuid) {
  std::memset(uuid, 0, sizeof *uuid);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  std::string text;
  if (!standin::ReadFile(standin::RootPath("peers"), &text)) return false;
  std::istringstream lines(text);
  std::string line;
  bool secure = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    long pid = 0;
    std::string kind, uuid_text;
    if (!(words >> pid >> kind) || pid != cred.pid) continue;
    // The last entry for a pid holds.
    secure = kind == "ta" && (words >> uuid_text) && parse_uuid(uuid_text.c_str(), uuid);
    if (!secure) std::memset(uuid, 0, sizeof *uuid);
  }
  return secure;
}

// Accepts one connection on a port; refused kinds are closed here, unseen by the TA.
void AcceptPending(Handle& port) {
  int fd = ::accept4(port.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  PendingConnection conn{fd, {}};
  bool secure = LookUpPeer(fd, &conn.uuid);
  uint32_t needed = secure ? IPC_PORT_ALLOW_TA_CONNECT : IPC_PORT_ALLOW_NS_CONNECT;
  if ((port.flags & needed) == 0) {
    standin::Enter("port_refused");
    ::close(fd);
    return;
  }
  port.pending.push_back(conn);
}

// Reads one packet into `ch.received`. False when none is queued now. A packet over
// kMaxPacketBytes is refused: the connection is shut down.
bool ReadPacket(Handle& ch, bool at_end) {
  std::vector<uint8_t> packet(kMaxPacketBytes + 1);
  ssize_t n = ::recv(ch.fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) return false;
  if (n == 0 && at_end) return false;  // the end of the channel, not an empty packet
  if (static_cast<size_t>(n) > kMaxPacketBytes) {
    standin::Enter("packet_refused");
    ::shutdown(ch.fd, SHUT_RDWR);
    ch.peer_closed = true;
    return false;
  }
  packet.resize(static_cast<size_t>(n));
  ch.received.push_back(std::move(packet));
  return true;
}

// The events of a channel now, filling its receive buffer from the socket when it is empty.
uint32_t ChannelEvents(handle_t h, Handle& ch, uint32_t epoll_events) {
  if (ch.held) return 0;  // re-armed by put_msg
  if (!ch.peer_closed && (epoll_events & (EPOLLRDHUP | EPOLLHUP))) {
    ch.peer_closed = true;
    while (ReadPacket(ch, true)) {
    }
  }
  if (!ch.peer_closed && ch.received.empty() && (epoll_events & EPOLLIN)) ReadPacket(ch, false);
  if (!ch.received.empty()) {
    // The buffer is full: the channel stays disarmed and the next packet waits in the socket.
    bool last = ch.peer_closed && ch.received.size() == 1;
    return IPC_HANDLE_POLL_MSG | (last ? uint32_t{IPC_HANDLE_POLL_HUP} : 0u);
  }
  if (ch.peer_closed) return IPC_HANDLE_POLL_HUP;
  Arm(h, ch);  // nothing to read after all
  return 0;
}

}  // namespace

bool parse_uuid(const char* text, uuid_t* out) {
  if (text == nullptr || std::strlen(text) != 36) return false;
  uint8_t bytes[16];
  int j = 0;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    char c = text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    if (j % 2 == 0) bytes[j / 2] = static_cast<uint8_t>(v << 4);
    else bytes[j / 2] |= static_cast<uint8_t>(v);
    ++j;
  }
  out->time_low = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | bytes[3];
  out->time_mid = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out->time_hi_and_version = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out->clock_seq_and_node, bytes + 8, 8);
  return true;
}

long port_create(const char* path, uint32_t num_recv_bufs, size_t recv_buf_size, uint32_t flags) {
  if (int code = standin::Enter("port_create")) return code;
  if (path == nullptr || num_recv_bufs == 0 || recv_buf_size == 0 ||
      recv_buf_size > kMaxPacketBytes || (flags & 3) == 0) {
    return ERR_INVALID_ARGS;
  }
  std::string dir = standin::RootPath("ipc");
  ::mkdir(dir.c_str(), 0700);
  std::string socket_path = dir + "/" + path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path || trusty_testing::Root().empty()) {
    return ERR_INVALID_ARGS;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERR_NO_MEMORY;
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return ERR_ALREADY_EXISTS;
  }
  Handle port;
  port.is_port = true;
  port.fd = fd;
  port.flags = flags;
  handle_t h = Add(std::move(port));
  if (h < 0) {
    ::close(fd);
    return h;
  }
  // Tell the fixture, if it asked, that this port now takes connections.
  if (const char* ready = std::getenv("FPTA_READY_FD")) {
    std::string line = std::string(path) + "\n";
    ssize_t ignored = ::write(std::atoi(ready), line.data(), line.size());
    (void)ignored;
  }
  return h;
}

long accept(handle_t port_handle, uuid_t* peer_uuid) {
  if (int code = standin::Enter("accept")) return code;
  Handle* port = Find(port_handle);
  if (port == nullptr || !port->is_port) return ERR_BAD_HANDLE;
  if (port->pending.empty()) AcceptPending(*port);
  if (port->pending.empty()) return ERR_NO_MSG;
  PendingConnection conn = port->pending.front();
  port->pending.pop_front();
  Handle ch;
  ch.fd = conn.fd;
  handle_t h = Add(std::move(ch));
  if (h < 0) {
    ::close(conn.fd);
    return h;
  }
  if (peer_uuid) *peer_uuid = conn.uuid;
  return h;
}

long set_cookie(handle_t h, void* cookie) {
  if (int code = standin::Enter("set_cookie")) return code;
  Handle* handle = Find(h);
  if (handle == nullptr) return ERR_BAD_HANDLE;
  handle->cookie = cookie;
  return NO_ERROR;
}

long wait_any(uevent_t* event, uint32_t timeout_ms) {
  if (int code = standin::Enter("wait_any")) return code;
  if (event == nullptr) return ERR_INVALID_ARGS;
  Ipc& ipc = State();
  for (;;) {
    // Connections accepted earlier and messages drained earlier are ready without waiting.
    for (auto& [h, handle] : ipc.handles) {
      uint32_t events = 0;
      if (handle.is_port) {
        events = handle.pending.empty() ? 0u : uint32_t{IPC_HANDLE_POLL_READY};
        // A "port_error_event" fault adds ERROR to a port's event.
        if (events && standin::Enter("port_error_event") != 0) events |= IPC_HANDLE_POLL_ERROR;
      } else if (handle.peer_closed || (!handle.held && !handle.received.empty())) {
        events = ChannelEvents(h, handle, 0);
      }
      if (events) {
        *event = {h, events, handle.cookie};
        return NO_ERROR;
      }
    }
    epoll_event ready[16];
    int timeout = timeout_ms == INFINITE_TIME ? -1 : static_cast<int>(timeout_ms);
    int n = epoll_wait(EpollFd(), ready, 16, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ERR_GENERIC;
    if (n == 0) return ERR_TIMED_OUT;
    for (int i = 0; i < n; ++i) {
      handle_t h = static_cast<handle_t>(ready[i].data.u32);
      Handle* handle = Find(h);
      if (handle == nullptr) continue;
      if (handle->is_port) {
        AcceptPending(*handle);
        continue;  // reported by the scan above on the next pass
      }
      // Every event of the batch used up its channel's one-shot watch, so each is taken in
      // now (its packet read into the channel's buffer) and reported by the scan above.
      handle->armed = false;
      ChannelEvents(h, *handle, ready[i].events);
    }
  }
}

long get_msg(handle_t h, ipc_msg_info_t* info) {
  if (int code = standin::Enter("get_msg")) return code;
  Handle* ch = Find(h);
  if (ch == nullptr || ch->is_port) return ERR_BAD_HANDLE;
  if (ch->held || info == nullptr) return ERR_NO_MSG;
  if (ch->received.empty() && (ch->peer_closed || !ReadPacket(*ch, false))) return ERR_NO_MSG;
  ch->held = true;
  ch->held_id = State().next_msg_id++;
  info->len = ch->received.front().size();
  info->id = ch->held_id;
  return NO_ERROR;
}

long read_msg(handle_t h, uint32_t msg_id, uint32_t offset, ipc_msg_t* msg) {
  if (int code = standin::Enter("read_msg")) return code;
  Handle* ch = Find(h);
  if (ch == nullptr || ch->is_port) return ERR_BAD_HANDLE;
  if (!ch->held || ch->held_id != msg_id || msg == nullptr) return ERR_INVALID_ARGS;
  const std::vector<uint8_t>& packet = ch->received.front();
  if (offset > packet.size()) return ERR_INVALID_ARGS;
  size_t pos = offset;
  for (uint32_t i = 0; i < msg->num_iov && pos < packet.size(); ++i) {
    size_t take = std::min(msg->iov[i].iov_len, packet.size() - pos);
    std::memcpy(msg->iov[i].iov_base, packet.data() + pos, take);
    pos += take;
  }
  return static_cast<long>(pos - offset);
}

long put_msg(handle_t h, uint32_t msg_id) {
  if (int code = standin::Enter("put_msg")) return code;
  Handle* ch = Find(h);
  if (ch == nullptr || ch->is_port) return ERR_BAD_HANDLE;
  if (!ch->held || ch->held_id != msg_id) return ERR_INVALID_ARGS;
  ch->received.pop_front();
  ch->held = false;
  if (!ch->peer_closed && ch->received.empty()) Arm(h, *ch);
  return NO_ERROR;
}

long send_msg(handle_t h, ipc_msg_t* msg) {
  if (int code = standin::Enter("send_msg")) return code;
  Handle* ch = Find(h);
  if (ch == nullptr || ch->is_port) return ERR_BAD_HANDLE;
  if (msg == nullptr) return ERR_INVALID_ARGS;
  size_t total = 0;
  for (uint32_t i = 0; i < msg->num_iov; ++i) total += msg->iov[i].iov_len;
  if (total > kMaxPacketBytes) return ERR_TOO_BIG;
  msghdr header{};
  header.msg_iov = msg->iov;
  header.msg_iovlen = msg->num_iov;
  ssize_t n = ::sendmsg(ch->fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN ? ERR_NOT_ENOUGH_BUFFER : ERR_CHANNEL_CLOSED;
  return static_cast<long>(n);
}

long close(handle_t h) {
  if (int code = standin::Enter("close")) return code;
  Ipc& ipc = State();
  auto it = ipc.handles.find(h);
  if (it == ipc.handles.end()) return ERR_BAD_HANDLE;
  epoll_ctl(EpollFd(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  ::close(it->second.fd);
  for (const PendingConnection& conn : it->second.pending) ::close(conn.fd);
  ipc.handles.erase(it);
  return NO_ERROR;
}

}  // namespace trusty
