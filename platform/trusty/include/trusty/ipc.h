// Trusty IPC as the fingerprint TA uses it: ports, channels, messages and one event wait.
// This host's stand-in runs each port as a SOCK_SEQPACKET listener under $FPTA_ROOT/ipc/ and
// each channel as an accepted connection, all waited on through one epoll set. The peer's
// identity (trusted application with a UUID, or non-secure client) is asserted here, from
// the connecting process id (SO_PEERCRED) looked up in the registry $FPTA_ROOT/peers that the
// test fixture fills before the client connects; the client never states it.
// Single-threaded: only the TA's one thread may call these.
#ifndef PLATFORM_TRUSTY_IPC_H_
#define PLATFORM_TRUSTY_IPC_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace trusty {

using handle_t = int32_t;
constexpr handle_t INVALID_IPC_HANDLE = -1;
constexpr uint32_t INFINITE_TIME = UINT32_MAX;

// Result codes of the stand-in's calls (0 is success).
enum : int {
  NO_ERROR = 0,
  ERR_GENERIC = -1,
  ERR_NOT_FOUND = -2,
  ERR_NOT_READY = -3,
  ERR_NO_MSG = -4,
  ERR_NO_MEMORY = -5,
  ERR_INVALID_ARGS = -8,
  ERR_NOT_ENOUGH_BUFFER = -9,
  ERR_TIMED_OUT = -13,
  ERR_ALREADY_EXISTS = -14,
  ERR_CHANNEL_CLOSED = -15,
  ERR_BAD_HANDLE = -17,
  ERR_ACCESS_DENIED = -30,
  ERR_TOO_BIG = -34,
  ERR_IO = -40,
};

// Port connect flags: which kind of client may connect.
enum : uint32_t {
  IPC_PORT_ALLOW_TA_CONNECT = 1,
  IPC_PORT_ALLOW_NS_CONNECT = 2,
};

// The five handle events.
enum : uint32_t {
  IPC_HANDLE_POLL_NONE = 0,
  IPC_HANDLE_POLL_READY = 1,
  IPC_HANDLE_POLL_ERROR = 2,
  IPC_HANDLE_POLL_HUP = 4,
  IPC_HANDLE_POLL_MSG = 8,
  IPC_HANDLE_POLL_SEND_UNBLOCKED = 16,
};

struct uuid_t {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_and_node[8];
};

struct uevent_t {
  handle_t handle;
  uint32_t event;
  void* cookie;
};

struct ipc_msg_info_t {
  size_t len;
  uint32_t id;
};

struct ipc_msg_t {
  uint32_t num_iov;
  struct iovec* iov;
  uint32_t num_handles;
  handle_t* handles;
};

// Largest packet a channel carries; a longer one is refused and the connection shut down.
constexpr size_t kMaxPacketBytes = 3064;

long port_create(const char* path, uint32_t num_recv_bufs, size_t recv_buf_size, uint32_t flags);
long accept(handle_t port, uuid_t* peer_uuid);
long set_cookie(handle_t handle, void* cookie);
long wait_any(uevent_t* event, uint32_t timeout_ms);
long get_msg(handle_t channel, ipc_msg_info_t* info);
long read_msg(handle_t channel, uint32_t msg_id, uint32_t offset, ipc_msg_t* msg);
long put_msg(handle_t channel, uint32_t msg_id);
long send_msg(handle_t channel, ipc_msg_t* msg);
long close(handle_t handle);

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into a UUID; false on any other text.
bool parse_uuid(const char* text, uuid_t* out);

}  // namespace trusty

#endif  // PLATFORM_TRUSTY_IPC_H_
