// The IPC stand-in in one process: events, the one receive buffer, packet limits, peers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

using namespace trusty;

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trusty-ipc.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("FPTA_ROOT", root_.c_str(), 1);
    trusty_testing::Reset();
  }
  void TearDown() override {
    for (handle_t h : handles_) trusty::close(h);
    for (int fd : clients_) ::close(fd);
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  handle_t Port(const char* name, uint32_t flags) {
    long h = port_create(name, 1, 3064, flags);
    EXPECT_GE(h, 0);
    handles_.push_back(static_cast<handle_t>(h));
    return static_cast<handle_t>(h);
  }
  int Connect(const char* name) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root_ + "/ipc/" + name;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    clients_.push_back(fd);
    return fd;
  }
  // Accepts the pending connection on `port`.
  handle_t Channel(handle_t port) {
    uevent_t ev{};
    EXPECT_EQ(wait_any(&ev, 1000), 0);
    EXPECT_EQ(ev.handle, port);
    EXPECT_EQ(ev.event, uint32_t{IPC_HANDLE_POLL_READY});
    uuid_t uuid;
    long h = accept(port, &uuid);
    EXPECT_GE(h, 0);
    handles_.push_back(static_cast<handle_t>(h));
    return static_cast<handle_t>(h);
  }
  static void Send(int fd, size_t n, uint8_t fill) {
    std::vector<uint8_t> packet(n, fill);
    ASSERT_EQ(::send(fd, packet.data(), n, 0), static_cast<ssize_t>(n));
  }

  std::string root_;
  std::vector<handle_t> handles_;
  std::vector<int> clients_;
};

TEST_F(IpcTest, OneBufferHoldsOneMessageUntilPut) {
  handle_t port = Port("p", IPC_PORT_ALLOW_NS_CONNECT);
  int client = Connect("p");
  handle_t chan = Channel(port);
  ipc_msg_info_t info{};
  EXPECT_EQ(get_msg(chan, &info), ERR_NO_MSG);  // nothing queued yet

  Send(client, 10, 1);
  Send(client, 20, 2);
  uevent_t ev{};
  ASSERT_EQ(wait_any(&ev, 1000), 0);
  EXPECT_EQ(ev.handle, chan);
  EXPECT_EQ(ev.event, uint32_t{IPC_HANDLE_POLL_MSG});
  ASSERT_EQ(get_msg(chan, &info), 0);
  EXPECT_EQ(info.len, 10u);
  ipc_msg_info_t second{};
  EXPECT_EQ(get_msg(chan, &second), ERR_NO_MSG);  // the one buffer is taken
  EXPECT_EQ(wait_any(&ev, 0), ERR_TIMED_OUT);      // and the next packet stays unread

  uint8_t buffer[16] = {};
  struct iovec iov = {buffer + 2, 8};
  ipc_msg_t msg = {1, &iov, 0, nullptr};
  EXPECT_EQ(read_msg(chan, info.id, 2, &msg), 8);  // from an offset
  EXPECT_EQ(buffer[2], 1);
  EXPECT_EQ(read_msg(chan, info.id + 1, 0, &msg), ERR_INVALID_ARGS);
  ASSERT_EQ(put_msg(chan, info.id), 0);

  ASSERT_EQ(wait_any(&ev, 1000), 0);
  EXPECT_EQ(ev.event, uint32_t{IPC_HANDLE_POLL_MSG});
  ASSERT_EQ(get_msg(chan, &info), 0);
  EXPECT_EQ(info.len, 20u);
  ASSERT_EQ(put_msg(chan, info.id), 0);
  EXPECT_EQ(wait_any(&ev, 0), ERR_TIMED_OUT);
}

TEST_F(IpcTest, HangUpComesAfterTheQueuedMessages) {
  handle_t port = Port("p", IPC_PORT_ALLOW_NS_CONNECT);
  int client = Connect("p");
  handle_t chan = Channel(port);
  Send(client, 4, 1);
  Send(client, 4, 2);
  ::shutdown(client, SHUT_WR);
  uint32_t expected[] = {IPC_HANDLE_POLL_MSG, IPC_HANDLE_POLL_MSG | IPC_HANDLE_POLL_HUP};
  for (uint32_t events : expected) {
    uevent_t ev{};
    ASSERT_EQ(wait_any(&ev, 1000), 0);
    EXPECT_EQ(ev.event, events);
    ipc_msg_info_t info{};
    ASSERT_EQ(get_msg(chan, &info), 0);
    ASSERT_EQ(put_msg(chan, info.id), 0);
  }
  uevent_t ev{};
  ASSERT_EQ(wait_any(&ev, 1000), 0);
  EXPECT_EQ(ev.event, uint32_t{IPC_HANDLE_POLL_HUP});
}

TEST_F(IpcTest, PacketsOver3064BytesAreRefused) {
  handle_t port = Port("p", IPC_PORT_ALLOW_NS_CONNECT);
  int client = Connect("p");
  handle_t chan = Channel(port);
  Send(client, 3064, 7);
  uevent_t ev{};
  ASSERT_EQ(wait_any(&ev, 1000), 0);
  ipc_msg_info_t info{};
  ASSERT_EQ(get_msg(chan, &info), 0);
  EXPECT_EQ(info.len, 3064u);
  ASSERT_EQ(put_msg(chan, info.id), 0);

  Send(client, 3065, 7);
  ASSERT_EQ(wait_any(&ev, 1000), 0);
  EXPECT_EQ(ev.event, uint32_t{IPC_HANDLE_POLL_HUP});
  EXPECT_EQ(trusty_testing::CallCount("packet_refused"), 1);
  char byte;
  EXPECT_LE(::recv(client, &byte, 1, 0), 0);

  std::vector<uint8_t> big(3065);
  struct iovec iov = {big.data(), big.size()};
  ipc_msg_t msg = {1, &iov, 0, nullptr};
  EXPECT_EQ(send_msg(chan, &msg), ERR_TOO_BIG);
}

TEST_F(IpcTest, PortsRefuseKindsTheirFlagsExclude) {
  handle_t ta_only = Port("secure", IPC_PORT_ALLOW_TA_CONNECT);
  Connect("secure");  // this process is not registered: a non-secure client
  uevent_t ev{};
  EXPECT_EQ(wait_any(&ev, 50), ERR_TIMED_OUT);
  EXPECT_EQ(trusty_testing::CallCount("port_refused"), 1);

  ASSERT_TRUE(trusty_testing::RegisterPeer(::getpid(), "4304bef6-36e5-4d91-94b0-1ea4cd51d40c"));
  Connect("secure");
  handle_t chan = Channel(ta_only);
  (void)chan;
  // The UUID came from the registry, not from the client.
  handle_t ns_only = Port("ns", IPC_PORT_ALLOW_NS_CONNECT);
  Connect("ns");
  EXPECT_EQ(wait_any(&ev, 50), ERR_TIMED_OUT);
  (void)ns_only;
}

TEST_F(IpcTest, AcceptReportsTheRegisteredUuid) {
  handle_t port = Port("secure", IPC_PORT_ALLOW_TA_CONNECT);
  ASSERT_TRUE(trusty_testing::RegisterPeer(::getpid(), "00112233-4455-6677-8899-aabbccddeeff"));
  Connect("secure");
  uevent_t ev{};
  ASSERT_EQ(wait_any(&ev, 1000), 0);
  uuid_t uuid{};
  long h = accept(port, &uuid);
  ASSERT_GE(h, 0);
  handles_.push_back(static_cast<handle_t>(h));
  uuid_t expected{};
  ASSERT_TRUE(parse_uuid("00112233-4455-6677-8899-aabbccddeeff", &expected));
  EXPECT_EQ(std::memcmp(&uuid, &expected, sizeof uuid), 0);
  EXPECT_EQ(uuid.time_low, 0x00112233u);
  EXPECT_FALSE(parse_uuid("00112233-4455-6677-8899-aabbccddeeg0", &expected));
  EXPECT_FALSE(parse_uuid("00112233", &expected));
}

}  // namespace
