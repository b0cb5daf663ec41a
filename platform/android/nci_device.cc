// The NFC controller's driver node ("nci" description): a byte stream whose far end answers
// each packet the program writes with the controller's reply.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices_internal.h"

namespace android_platform {
namespace internal {
namespace {

using Bytes = std::vector<uint8_t>;

// Space-separated hexadecimal bytes; "none" is no bytes.
Bytes ParseHex(const std::string& text) {
  Bytes bytes;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "none") break;
    bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

std::map<Bytes, Bytes> DefaultReplies() {
  return {
      // Bootloader information.
      {{0x00, 0x01, 0x00, 0x00},
       {0x81, 0x00, 0x0e, 0x00, 0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
        0x0d}},
      // CORE_RESET_RSP.
      {{0x20, 0x00, 0x01, 0x01}, {0x40, 0x00, 0x03, 0x00, 0x10, 0x01}},
      // CORE_INIT_RSP, firmware 2.1.261.
      {{0x20, 0x01, 0x00},
       {0x40, 0x01, 0x14, 0x00, 0x03, 0x1e, 0x03, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03, 0x80, 0x81, 0x82, 0x83,
        0x02, 0xd0, 0x21, 0x01, 0x05, 0x00}},
  };
}

// Answers every packet read from `fd` by its reply until the program closes its end.
void Respond(int fd, std::map<Bytes, Bytes> replies) {
  uint8_t buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    auto it = replies.find(Bytes(buffer, buffer + n));
    if (it == replies.end() || it->second.empty()) continue;
    if (write(fd, it->second.data(), it->second.size()) < 0) break;
  }
  close(fd);
}

}  // namespace

int OpenNciResponder(std::istream& details) {
  std::map<Bytes, Bytes> replies = DefaultReplies();
  std::string line;
  while (std::getline(details, line)) {
    // "reply <packet> = <answer>": the answer to the packet, or "none" for silence.
    std::istringstream words(line);
    std::string word;
    words >> word;
    size_t equals = line.find('=');
    if (word != "reply" || equals == std::string::npos) continue;
    replies[ParseHex(line.substr(word.size() + 1, equals - word.size() - 1))] = ParseHex(line.substr(equals + 1));
  }
  int ends[2];
  // Packets keep their boundaries, as the driver's reads and writes do.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  std::thread(Respond, ends[1], std::move(replies)).detach();
  return ends[0];
}

}  // namespace internal
}  // namespace android_platform
