/*
 * Builds request packets from little-endian words, sends them over a Unix socket and parses the
 * fixed-size replies. Call frames a command through Request and hands it to CallRaw, which sends
 * it and waits for one reply. Send and Receive carry arbitrary packets over the same connection,
 * so a reply left unread would be taken as the next call's answer.
 */
#include "fingerprint/ta/tests/fpta/fpta_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace fpta {

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetWord(const uint8_t* at) {
  return at[0] | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

// The index is unchecked: a parsed reply holds 3056 bytes, so i runs from 0 to 763.
uint32_t Reply::Word(size_t i) const { return GetWord(data.data() + 4 * i); }

FpTaClient::~FpTaClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool FpTaClient::Connect(const std::string& root, const std::string& port) {
  std::string path = root + "/ipc/" + port;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since the terminating NUL needs a byte.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool FpTaClient::Send(const std::vector<uint8_t>& packet) {
  // MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a fatal SIGPIPE.
  return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(packet.size());
}

ssize_t FpTaClient::ReceiveIntoBuffer() {
  ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
  if (n < 0) return -1;
  if (n == 0) {
    // An empty packet and the end of the channel both read as 0 bytes; only the end
    // leaves the peer's side shut.
    pollfd p = {fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) return -1;
  }
  return n;
}

std::optional<std::vector<uint8_t>> FpTaClient::Receive() {
  ssize_t n = ReceiveIntoBuffer();
  if (n < 0) return std::nullopt;
  return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + n);
}

void FpTaClient::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

std::vector<uint8_t> FpTaClient::Request(uint32_t command, const std::vector<uint32_t>& words,
                                         std::optional<uint32_t> length,
                                         uint32_t response_length) {
  std::vector<uint8_t> out;
  PutWord(out, kTag);
  // The default length counts the command word but not the three header words: three argument
  // words give 16 in a 28-byte packet.
  PutWord(out, length.value_or(static_cast<uint32_t>(4 + 4 * words.size())));
  PutWord(out, response_length);
  PutWord(out, command);
  for (uint32_t w : words) PutWord(out, w);
  return out;
}

std::optional<Reply> FpTaClient::Call(uint32_t command, const std::vector<uint32_t>& words) {
  return CallRaw(Request(command, words));
}

std::optional<Reply> FpTaClient::CallRaw(const std::vector<uint8_t>& request) {
  if (!Send(request)) return std::nullopt;
  // The buffer is larger than a reply, so an oversized packet shows up as a wrong size.
  if (ReceiveIntoBuffer() != static_cast<ssize_t>(kReplyBytes)) return std::nullopt;
  Reply reply;
  reply.result = static_cast<int32_t>(GetWord(buffer_.data()));
  reply.response_length = GetWord(buffer_.data() + 4);
  reply.data.assign(buffer_.begin() + 8, buffer_.begin() + kReplyBytes);
  return reply;
}

}  // namespace fpta
