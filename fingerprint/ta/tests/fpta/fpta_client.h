// A test client of the running TA: one SOCK_SEQPACKET connection to one of its ports under
// a stand-in root, with the request and reply framing of the non-secure port. Its identity
// is whatever the fixture registered for the calling process. One thread per client.
#ifndef FINGERPRINT_TA_TESTS_FPTA_FPTA_CLIENT_H_
#define FINGERPRINT_TA_TESTS_FPTA_FPTA_CLIENT_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fpta {

constexpr uint32_t kTag = 2;
constexpr size_t kReplyBytes = 3064;

struct Reply {
  int32_t result = 0;
  uint32_t response_length = 0;
  std::vector<uint8_t> data;  // the 3056 response bytes
  uint32_t Word(size_t i) const;
};

class FpTaClient {
 public:
  FpTaClient() = default;
  ~FpTaClient();
  FpTaClient(const FpTaClient&) = delete;
  FpTaClient& operator=(const FpTaClient&) = delete;

  // Connects to `port` under root/ipc; false when the connection is refused.
  bool Connect(const std::string& root, const std::string& port);
  bool Send(const std::vector<uint8_t>& packet);
  // The next packet (possibly empty), or nullopt once the TA closed the channel.
  std::optional<std::vector<uint8_t>> Receive();
  void ShutdownWrite();

  // A request of tag 2 with data length `length` (default: the command data's size).
  static std::vector<uint8_t> Request(uint32_t command, const std::vector<uint32_t>& words,
                                      std::optional<uint32_t> length = std::nullopt,
                                      uint32_t response_length = 0);
  // Sends one command and parses its 3064-byte reply; nullopt on a closed channel or a
  // reply of another size.
  std::optional<Reply> Call(uint32_t command, const std::vector<uint32_t>& words = {});
  std::optional<Reply> CallRaw(const std::vector<uint8_t>& request);

 private:
  // Receives into buffer_; the packet's size, or -1 once the TA closed the channel.
  ssize_t ReceiveIntoBuffer();

  int fd_ = -1;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(8192);
};

void PutWord(std::vector<uint8_t>& out, uint32_t value);
uint32_t GetWord(const uint8_t* at);

}  // namespace fpta

#endif  // FINGERPRINT_TA_TESTS_FPTA_FPTA_CLIENT_H_
