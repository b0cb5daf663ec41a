// LoopbackTransport: a test-support HttpTransport that performs real exchanges with the
// storage stand-in: TLS through OpenSSL trusting only the stand-in's certificate (and
// checking that it names 127.0.0.1), or plain HTTP for http URLs. Each request writes
// its head with WriteRequestHead, streams its asynchronous content source (whose replies
// may come from another thread; each is waited for at most the request's time-out) or
// else its content reader, chunked when the length is unknown, and parses the answer with
// ParseRawResponse as it comes off the connection: the body reaches the response's writer
// in pieces of at most 16 KiB, never held whole.
//
// It only connects to 127.0.0.1 (also when the URL says "localhost"). It records the thread of every NewHttpRequest and
// DoExecute call. Test-only; thread-safe.
#ifndef FILESYNC_CLOUD_TESTING_LOOPBACK_TRANSPORT_H_
#define FILESYNC_CLOUD_TESTING_LOOPBACK_TRANSPORT_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesync/cloud/transport/http_transport.h"

namespace vasko {
namespace cloud {
namespace testing {

class LoopbackTransport : public HttpTransport {
 public:
  LoopbackTransport(const HttpTransportOptions& options, std::string trusted_certificate_pem);

  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override;
  void ExtendRequest(HttpRequest* request) override;
  void Shutdown() override;

  const std::string& trusted_certificate_pem() const { return trusted_certificate_pem_; }
  // Threads of the calls made so far, in order ("new", "extend", "execute", "shutdown").
  std::vector<std::pair<std::string, std::thread::id>> Calls() const;
  void RecordCall(const std::string& what);

 private:
  const std::string trusted_certificate_pem_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> calls_;
};

}  // namespace testing
}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_LOOPBACK_TRANSPORT_H_
