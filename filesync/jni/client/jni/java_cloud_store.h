// The Android build's HTTP transport and cloud-store factory: every request of the REST
// client goes to the Java platform delegate's doHttpRequest, which reads the request and
// fills the response through a Quillbind__HttpRequestContext handle.
//
// The context reaches the request and the response through a state shared with the
// executing request, never through raw pointers: once the request is done (completed by
// Java, timed out, or returned from a synchronous execution without completing) the state
// is marked done and every later context call does nothing. A second completion does
// nothing, and a context closed before it completed its request ends it with an error. The request's time-out is enforced natively for asynchronous executions, so a
// Java side that never answers cannot hold a core thread.
//
// The natives run on whichever Java thread calls them and never wait for another thread
// (the engine may be waiting for the calling one); they hold the exchange's lock only for
// bookkeeping and the body bytes' copy. Java may close a context while another of its
// threads is inside a read of the request body, but must not call a context it closed.
#ifndef FILESYNC_JNI_CLIENT_JNI_JAVA_CLOUD_STORE_H_
#define FILESYNC_JNI_CLIENT_JNI_JAVA_CLOUD_STORE_H_

#include <jni.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "filesync/base/client/base/thread_executor.h"
#include "filesync/cloud/torvy_api/cloud_store.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"
#include "filesync/cloud/transport/http_transport.h"
#include "filesync/jni/client/jni/held_response_body.h"
#include "filesync/jni/client/jni/java_calls.h"
#include "filesync/jni/client/jni/jni_handle.h"
#include "vasko/client/proto/options_proto_portable.pb.h"

namespace vasko {

// Behind Quillbind__CloudStore: the cloud store and the delegate's reference.
class JniCloudStore : public JniHandle {
 public:
  JniCloudStore(std::shared_ptr<CloudStore> cloud_store, SharedJavaRef delegate)
      : cloud_store_(std::move(cloud_store)), delegate_(std::move(delegate)) {}
  // Offered items are ignored: the REST store takes none.
  void AddItem(const torvy::ds::Item& /*item*/) {}
  std::shared_ptr<CloudStore> cloud_store() const { return cloud_store_; }

 private:
  std::shared_ptr<CloudStore> cloud_store_;
  SharedJavaRef delegate_;
};

// Builds the REST cloud store over the Java transport (null when the store cannot be
// made).
std::shared_ptr<CloudStore> MakeJavaCloudStore(const options::InitializeOptions& options,
                                               SharedJavaRef delegate);

// The pseudo-header through which Java may report the status code of the response head
// before the body. It is optional: without it the code comes with native_onSuccess.
inline constexpr char kStatusPseudoHeader[] = ":status";

// The most body bytes held while the status code is not known: one content download
// piece, so that every piece of a service that honours Range waits for its code (256 KiB
// in memory, the rest in the held body's spool file) and neither an error body nor a
// byte whose code is not known reaches the content. A body that goes past this before
// its code came (a service that ignored the range, a thumbnail) is taken for the answer's
// content (see JniHttpRequestContext::WriteResponseBody), so that it never waits whole
// on disk for its code.
inline constexpr int64_t kMostBodyBytesBeforeCode = cloud::kMaxDownloadPieceBytes;

// What one execution of a request shares with its context.
struct HttpExchange {
  explicit HttpExchange(std::string spill_dir = std::string(),
                        cloud::SpoolFileCalls* spool_calls = cloud::SpoolFileCalls::System())
      : held_body(std::move(spill_dir), HeldResponseBody::kDefaultMemoryLimit, spool_calls) {}
  std::mutex mutex;
  bool done = false;  // under `mutex`; request and response are valid only while false
  cloud::HttpRequest* request = nullptr;
  cloud::HttpResponse* response = nullptr;
  std::function<void()> completion;  // empty for a synchronous execution
  bool asynchronous = false;
  bool body_written = false;
  bool source_ended = false;  // an asynchronous body was read to its end (or failed)
  // Body bytes written before the status code was known; handed to the body writer when
  // it comes.
  HeldResponseBody held_body;
  util::Status hold_status;  // the first failure to hold body bytes; fails onSuccess
  // The code the body was taken for once it passed kMostBodyBytesBeforeCode without one;
  // 0 while none was presumed. A different code at onSuccess fails the request.
  int presumed_code = 0;

};

// Behind Quillbind__HttpRequestContext.
class JniHttpRequestContext : public JniHandle {
 public:
  explicit JniHttpRequestContext(std::shared_ptr<HttpExchange> exchange)
      : exchange_(std::move(exchange)) {}
  // native_close: a request Java closes without completing it ends with an error.
  ~JniHttpRequestContext() override;

  std::string Method() const;
  std::string Url() const;
  bool IsAsync() const;
  std::string RequestHeaders() const;  // a serialized vasko::HttpRequestHeaders
  bool HasRequestBody() const;
  // Adds one response header. The name ":status" (the status pseudo-header; no field
  // name can hold a colon) carries the HTTP status code of the response head instead: it
  // is stored as the response's code, so the body bytes that follow go to the body writer
  // as they come. A value that is not a code of 100 to 599 is ignored.
  void AddResponseHeader(const std::string& name, const std::string& value);
  // Reads at most `max_bytes` into `buffer`; -1 at the end of the body or when done. It
  // never waits for another thread: an asynchronous execution's body (an upload's) was
  // staged before the exchange started; an asynchronous source that was not is read only
  // as far as it answers in place, and a body that cannot be read whole ends the request
  // with an error. Only the exchange's share is used after entry, so a native_close on
  // another thread during the read frees nothing the read touches.
  int64_t ReadRequestBody(int64_t max_bytes, char* buffer);
  // Writes body bytes. The body writer tells content from an error body by the status
  // code, so while the code is not known (no ":status" came) the first
  // kMostBodyBytesBeforeCode bytes are held and reach the writer only from OnSuccess,
  // after the code. A body longer than that is taken for a success: the response gets the
  // presumed code (206 when it carries a "Content-Range", else 200), the held bytes and
  // the rest go to the writer as they come, and OnSuccess fails the request with
  // DATA_LOSS unless the code is the presumed one: the bytes the writer took are disowned
  // (a download drops them from its content). False when the bytes cannot be held or
  // written.
  bool WriteResponseBody(int64_t count, const char* bytes);
  // Stores the code, hands the held body bytes to the body writer, ends it when it got
  // any byte, and completes the request; with an error when body bytes could not be held
  // or read back, or (DATA_LOSS) when the code is not the one the body was taken for.
  void OnSuccess(int http_code);
  // `code` is a canonical code; 0 and codes outside 1..16 become UNKNOWN.
  void OnError(int code, const std::string& message);

 private:
  std::shared_ptr<HttpExchange> exchange_;
};

// The jlong handles of the request contexts handed to Java. Java may close a context on
// one thread while another of its threads is inside a native of the same context (an early
// answer during a body read), so a context's handle is an id that each native looks up,
// taking a share of the context for the length of the call, not the context's address: a
// close drops the table's share, and the context goes with the last native still in it.
// An id that was closed finds nothing; ids are never reused. One table for the process,
// since Java holds the ids; any thread. No lock is held while a context is destroyed.
class JavaContextHandles {
 public:
  static JavaContextHandles& Get();

  jlong Add(std::unique_ptr<JniHttpRequestContext> context);
  // Null for an id that is closed or was never given.
  std::shared_ptr<JniHttpRequestContext> Find(jlong handle) const;
  // native_close of Quillbind__HttpRequestContext.
  void Close(jlong handle);

 private:
  JavaContextHandles() = default;

  mutable std::mutex mutex_;
  jlong next_ = 1;  // under `mutex_`
  std::unordered_map<jlong, std::shared_ptr<JniHttpRequestContext>> contexts_;  // under `mutex_`
};

// Marks the exchange done without running its completion (its request is going away).
void AbandonExchange(const std::shared_ptr<HttpExchange>& exchange);

// Marks the exchange done with `status` unless it is done already, and runs its
// completion; true when this call finished it.
bool FinishExchange(const std::shared_ptr<HttpExchange>& exchange, const util::Status& status);

// Where a request's context goes: in the app, the Java delegate's doHttpRequest, which
// owns the context from then on and frees it with native_close. The exchange tests give
// one of their own that plays Java's threads. Called on the thread that executes the
// request.
class HttpContextSink {
 public:
  virtual ~HttpContextSink() = default;
  // False when nothing could take the context (no Java environment); it is then freed.
  virtual bool DoHttpRequest(std::unique_ptr<JniHttpRequestContext> context) = 0;
};

// The app's sink: `delegate`'s doHttpRequest.
std::shared_ptr<HttpContextSink> MakeJavaContextSink(SharedJavaRef delegate);

class JavaHttpTransport : public cloud::HttpTransport {
 public:
  // Body bytes that come before their status code are held in memory and, past a bound,
  // in a spool file in the options' body spill directory (where staged upload bodies go
  // too).
  JavaHttpTransport(const cloud::HttpTransportOptions& options, SharedJavaRef delegate,
                    std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder);
  JavaHttpTransport(const cloud::HttpTransportOptions& options,
                    std::shared_ptr<HttpContextSink> sink,
                    std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder);
  ~JavaHttpTransport() override;

  std::unique_ptr<cloud::HttpRequest> NewHttpRequest(const std::string& method) override;
  void ExtendRequest(cloud::HttpRequest* request) override;

  // Ends `exchange` with a time-out error after `timeout_ms` unless it is done by then.
  void WatchTimeout(const std::shared_ptr<HttpExchange>& exchange, int64_t timeout_ms);
  HttpContextSink* sink() const { return sink_.get(); }
  const std::string& spill_dir() const { return options().body_spill_dir(); }

 private:
  const std::shared_ptr<HttpContextSink> sink_;
  std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder_;
  std::unique_ptr<ThreadExecutor> timeouts_;  // made on the first asynchronous request
  std::mutex timeouts_mutex_;
};

class JavaHttpTransportFactory : public cloud::TransportFactory {
 public:
  JavaHttpTransportFactory(cloud::TransportLayerConfig* config, SharedJavaRef delegate,
                           std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder);

 protected:
  std::unique_ptr<cloud::HttpTransport> DoNew(const cloud::HttpTransportOptions& options) override;

 private:
  SharedJavaRef delegate_;
  std::shared_ptr<cloud::TorvyOptionsHolder> trace_holder_;
};

}  // namespace vasko

#endif  // FILESYNC_JNI_CLIENT_JNI_JAVA_CLOUD_STORE_H_
