/*
 * Carries out an HTTP exchange over a fresh blocking socket per request, with TLS when the URL's
 * scheme is https. A request object serialises its head, pumps the body from whichever source it
 * has, then lets ParseRawResponse pull the answer through a small buffering reader. The steps run
 * in sequence on the thread that calls DoExecute, and a failure in any of them ends up as the
 * response's transport status. Requests share only the transport, whose mutex guards its call log.
 */
#include "filesync/cloud/testing/loopback_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "filesync/base/util/parsed_url.h"

namespace vasko {
namespace cloud {
namespace testing {
namespace {

// A safety net against a hung test; no test depends on it firing.
constexpr int kSocketTimeoutSeconds = 30;

// Empties OpenSSL's per-thread error queue, oldest entry first, joined by "; ". Draining it keeps
// old entries from turning up in a later message on the same thread. The text is empty when
// nothing was queued.
std::string OpenSslErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

// One connection, TLS or plain.
class Connection {
 public:
  // Each handle is checked because Open can return at any stage. SSL_set_fd leaves ownership of
  // the descriptor with this class, so it is closed here, after the SSL object that uses it.
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) close(fd_);
  }

  util::Status Open(const util::ParsedUrl& url, const std::string& trusted_pem) {
    const std::string& authority = url.authority();
    const size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    // "localhost" names the same server under another network location, which the
    // redirect tests need; both mean 127.0.0.1 and nothing else is ever reached.
    if ((host != "127.0.0.1" && host != "localhost") || colon == std::string::npos) {
      return util::UnavailableError("The loopback transport only reaches 127.0.0.1");
    }
    const int port = std::atoi(authority.c_str() + colon + 1);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct timeval timeout = {kSocketTimeoutSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      return util::UnavailableError(std::string("connect: ") + strerror(errno));
    }
    // Plain HTTP stops here with ssl_ still null, which is what makes Send and ReceiveSome use the
    // bare socket.
    if (url.scheme() != "https") return util::Status();
    context_ = SSL_CTX_new(TLS_client_method());
    // A peer that closes without a TLS close_notify then reads as an ordinary end of data. A body
    // cut short that way is caught by the Content-Length comparison in Exchange.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    X509_STORE* store = SSL_CTX_get_cert_store(context_);
    // The memory BIO reads the string in place without copying it, so `trusted_pem` has to stay
    // alive until the parse is done. Only the first certificate in the text is read.
    BIO* bio = BIO_new_mem_buf(trusted_pem.data(), static_cast<int>(trusted_pem.size()));
    X509* trusted = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (trusted != nullptr) {
      // The store takes its own reference, so the X509_free that follows drops just the local one.
      X509_STORE_add_cert(store, trusted);
      X509_free(trusted);
    }
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // SSL_new copies the context's verification settings, so the expected address has to be set
    // before it. A "localhost" URL is also checked against 127.0.0.1.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(context_), "127.0.0.1");
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      return util::UnavailableError("TLS handshake failed: " + OpenSslErrors() + " (" +
                                    X509_verify_cert_error_string(SSL_get_verify_result(ssl_)) +
                                    ")");
    }
    return util::Status();
  }

  util::Status Send(const std::string& bytes) {
    size_t sent = 0;
    // One write may take only part of the bytes, so the loop resumes at `sent` until all are gone.
    while (sent < bytes.size()) {
      const ssize_t n = ssl_ ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                             : write(fd_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return util::UnavailableError("send failed " + OpenSslErrors());
      sent += static_cast<size_t>(n);
    }
    return util::Status();
  }

  // Some bytes into `buffer`: their count, 0 once the server closed, or -1 with `*error`.
  int64_t ReceiveSome(char* buffer, int size, util::Status* error) {
    const ssize_t n = ssl_ ? SSL_read(ssl_, buffer, size) : read(fd_, buffer, static_cast<size_t>(size));
    if (n > 0) return n;
    if (n == 0 || !ssl_ || SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN) {
      return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *error = util::DeadlineExceededError("receive timed out");
    } else {
      *error = util::UnavailableError("receive failed " + OpenSslErrors());
    }
    return -1;
  }

 private:
  int fd_ = -1;
  // Both TLS pointers stay null on a plain connection.
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// The answer as it comes off a connection, through one buffer: the head is parsed and
// the body handed to the writer piece by piece, so no answer is ever held whole. The
// server's close ends it; a failed receive ends it too and is kept in `error`.
class ConnectionReader : public DataReader {
 public:
  explicit ConnectionReader(Connection* connection)
      : DataReader(nullptr), connection_(connection) {}

  const util::Status& error() const { return error_; }

 protected:
  // Receives again only once the buffer is used up. If 5000 bytes arrive and the caller asks for
  // 4096 at a time, it gets 4096, then 904, and the next call goes back to the socket. A close and
  // a failure both set done and return 0; error() tells them apart.
  int64_t ReadSome(int64_t max_bytes, char* out) override {
    if (begin_ == end_) {
      const int64_t got =
          connection_->ReceiveSome(buffer_, static_cast<int>(sizeof(buffer_)), &error_);
      if (got <= 0) {
        set_done(true);
        return 0;
      }
      begin_ = 0;
      end_ = got;
    }
    const int64_t count = std::min(max_bytes, end_ - begin_);
    std::memcpy(out, buffer_ + begin_, static_cast<size_t>(count));
    begin_ += count;
    return count;
  }

 private:
  Connection* const connection_;
  char buffer_[16384];
  // The unread bytes are those from begin_ up to end_; equal values mean the buffer is empty.
  int64_t begin_ = 0;
  int64_t end_ = 0;
  util::Status error_;
};

class LoopbackRequest : public HttpRequest {
 public:
  LoopbackRequest(const std::string& method, LoopbackTransport* transport)
      : HttpRequest(method, transport), loopback_(transport) {}

  void DoExecute(HttpResponse* response) override {
    loopback_->RecordCall("execute");
    util::Status status = Exchange(response);
    if (!status.ok()) response->state()->set_transport_status(status);
  }

 private:
  util::Status Exchange(HttpResponse* response) {
    std::string head;
    std::unique_ptr<DataWriter> writer = MakeStringWriter(&head);
    util::Status status = WriteRequestHead(*this, writer.get());
    if (!status.ok()) return status;
    // Lives for this one exchange, so every return below closes the socket.
    Connection connection;
    status = connection.Open(util::ParsedUrl(url()), loopback_->trusted_certificate_pem());
    if (!status.ok()) return status;
    status = connection.Send(head);
    if (!status.ok()) return status;
    const std::string* encoding = FindHeader(kTransferEncodingHeader);
    const bool chunked = encoding != nullptr && *encoding == "chunked";
    // Frames a piece as one chunk when needed: 4096 bytes go out as "1000\r\n", the bytes, then
    // "\r\n". It must not be called with n == 0, since a zero-size chunk ends a chunked body.
    auto send_piece = [&connection, chunked](const char* bytes, int64_t n) {
      std::string piece(bytes, static_cast<size_t>(n));
      if (chunked) {
        char size[32];
        snprintf(size, sizeof(size), "%llx\r\n", static_cast<unsigned long long>(n));
        piece = size + piece + "\r\n";
      }
      return connection.Send(piece);
    };
    char buffer[4096];
    if (AsyncDataReader* source = async_content_source()) {
      // A source may answer in place or from another thread (the engine's, when this
      // transport runs on a thread of its own); the wait lasts at most the time-out.
      while (true) {
        struct Reply {
          std::mutex mutex;
          std::condition_variable replied_cv;
          bool replied = false;
          int64_t count = 0;
          char bytes[sizeof(buffer)];
        };
        // Each read gets its own Reply, kept alive by the callback as well. After a time-out this
        // function returns, and a late answer still writes into valid memory instead of a dead
        // stack buffer.
        auto reply = std::make_shared<Reply>();
        source->ReadToBuffer(sizeof(buffer), reply->bytes, [reply](int64_t count) {
          std::lock_guard<std::mutex> lock(reply->mutex);
          reply->count = count;
          reply->replied = true;
          reply->replied_cv.notify_all();
        });
        int64_t n = 0;
        {
          std::unique_lock<std::mutex> lock(reply->mutex);
          // The limit applies to each read, not to the whole body; an unset time-out becomes 10
          // seconds.
          const int64_t timeout_ms = options().timeout_ms > 0 ? options().timeout_ms : 10000;
          if (!reply->replied_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                          [&reply] { return reply->replied; })) {
            return util::DeadlineExceededError("asynchronous body did not answer");
          }
          n = reply->count;
        }
        // A negative count is the source's failure signal. Counts above the buffer size are
        // refused before the copy below could overrun.
        if (n < 0 || n > static_cast<int64_t>(sizeof(buffer))) {
          return util::UnknownError("asynchronous body failed");
        }
        if (n > 0) std::memcpy(buffer, reply->bytes, static_cast<size_t>(n));
        // For an asynchronous source a count of zero is the end of the body.
        if (n == 0) break;
        status = send_piece(buffer, n);
        if (!status.ok()) return status;
      }
    } else if (DataReader* body = content_reader()) {
      while (!body->done()) {
        const int64_t n = body->Read(sizeof(buffer), buffer);
        if (!body->ok()) return body->status();
        // Here zero bytes do not mean the end, as done() decides that; sending them would end a
        // chunked body early.
        if (n == 0) continue;
        status = send_piece(buffer, n);
        if (!status.ok()) return status;
      }
    }
    // The closing chunk is sent even if the body was empty, because the server waits for it.
    if (chunked) {
      status = connection.Send("0\r\n\r\n");
      if (!status.ok()) return status;
    }
    ConnectionReader answer(&connection);
    status = ParseRawResponse(&answer, response);
    // A receive that failed fails the exchange as it is, whatever the parse made of the
    // bytes before it.
    if (!answer.error().ok()) return answer.error();
    if (!status.ok()) return status;
    // Needed because the reader treats any close as the end of the answer. With a Content-Length
    // of 1000 and 600 bytes written, the exchange fails instead of passing for complete. Without
    // the header or a writer there is nothing to compare.
    const std::string* length = response->LookupHeader(kContentLengthHeader);
    if (length != nullptr && response->body_writer() != nullptr &&
        std::to_string(response->body_writer()->size()) != *length) {
      return util::UnavailableError("Connection closed mid-body");
    }
    return util::Status();
  }

  LoopbackTransport* const loopback_;
};

}  // namespace

LoopbackTransport::LoopbackTransport(const HttpTransportOptions& options,
                                     std::string trusted_certificate_pem)
    : HttpTransport(options), trusted_certificate_pem_(std::move(trusted_certificate_pem)) {
  set_id("Loopback");
}

// The request keeps a plain pointer to this transport, so the transport must outlive it.
std::unique_ptr<HttpRequest> LoopbackTransport::NewHttpRequest(const std::string& method) {
  RecordCall("new");
  return std::make_unique<LoopbackRequest>(method, this);
}

void LoopbackTransport::ExtendRequest(HttpRequest*) { RecordCall("extend"); }

void LoopbackTransport::Shutdown() {
  RecordCall("shutdown");
  HttpTransport::Shutdown();
}

// Logs the calling thread's id, so it has to be called directly on the thread being recorded.
void LoopbackTransport::RecordCall(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(what, std::this_thread::get_id());
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep
// recording.
std::vector<std::pair<std::string, std::thread::id>> LoopbackTransport::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

}  // namespace testing
}  // namespace cloud
}  // namespace vasko
