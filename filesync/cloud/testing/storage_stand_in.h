// StorageStandIn: the storage-service stand-in of the REST client's tests, a python3
// standard-library server (storage_stand_in.py) on ephemeral 127.0.0.1 ports, over TLS
// with a self-signed certificate made for this run, plus a plain-HTTP port. Tests
// script its answers and read back every request it received.
//
// Test-only. One thread drives a stand-in; the server itself serves requests on its
// own threads.
#ifndef FILESYNC_CLOUD_TESTING_STORAGE_STAND_IN_H_
#define FILESYNC_CLOUD_TESTING_STORAGE_STAND_IN_H_

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

namespace vasko {
namespace cloud {
namespace testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedAnswer {
  int status = 200;
  std::string reason = "OK";
  HeaderList headers;
  std::string body;
  // Declares a longer body than it sends, then closes the connection.
  bool close_mid_body = false;
  // With `close_mid_body`, a GET met while the stand-in serves its own files gets the
  // answer its files give, cut after half its body (as a connection that drops mid-body
  // delivers a prefix of the real bytes); any other request gets `body`, cut.
  bool cut_own_answer = false;
  // Waits for Release() before answering.
  bool hold = false;
  // Answers with the request line as the body.
  bool echo = false;
  // Answers a multipart batch: each entry of `batch` (status, reason, headers, body)
  // becomes one HTTP response of a multipart/mixed body written by the server's MIME
  // library, which also sets the Content-Type with its own quoted boundary.
  bool as_batch = false;
  std::vector<ScriptedAnswer> batch;
};

// One part of a multipart body as the server's own MIME parser read it.
struct ReceivedPart {
  HeaderList headers;
  std::string body;  // transfer decoding undone
  std::string sha256;  // lower-case hex of `body`, computed by the server
  // For a part holding an HTTP request ("application/http"): its request line, headers
  // and body, and the parts of a multipart request body.
  std::string request_line;
  HeaderList request_headers;
  std::string request_body;
  std::vector<ReceivedPart> request_parts;

  // The first request header under `name` (any case), or null.
  const std::string* RequestHeader(const std::string& name) const;
};

struct ReceivedRequest {
  std::string port;  // "tls" or "plain"
  std::string request_line;
  HeaderList headers;  // in arrival order
  std::string body;    // de-chunked
  // The parts of a multipart body (empty for other bodies).
  std::vector<ReceivedPart> parts;

  // The first value under `name` (any case), or null.
  const std::string* Header(const std::string& name) const;
  std::string method() const;
};

// A self-signed certificate and its private key (PEM) for 127.0.0.1.
struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};
TestCertificate MakeSelfSignedCertificate();

class StorageStandIn {
 public:
  // Starts the server with a new certificate, its files in `directory`. Null (with the
  // reason in `*error`) when it cannot start.
  static std::unique_ptr<StorageStandIn> Start(const std::string& directory, std::string* error);
  ~StorageStandIn();

  // "https://127.0.0.1:<port><path>" and "http://127.0.0.1:<port><path>".
  std::string HttpsUrl(const std::string& path) const;
  std::string HttpUrl(const std::string& path) const;
  int tls_port() const { return tls_port_; }
  int plain_port() const { return plain_port_; }
  const std::string& certificate_pem() const { return certificate_.certificate_pem; }
  // Where the certificate's PEM file lies (in the directory given to Start).
  const std::string& certificate_path() const { return certificate_path_; }

  void Script(const std::vector<ScriptedAnswer>& answers);
  std::vector<ReceivedRequest> Requests();
  void WaitForRequests(size_t count);
  void Release();

  // Resumable upload sessions (paths containing "/upload/session/"): the next PUT to
  // `path` keeps only its first `bytes` body bytes and its connection drops unanswered.
  void CutSessionAfter(const std::string& path, int64_t bytes);
  struct Session {
    int64_t size = 0;
    std::string sha256;  // lower-case hex of the bytes held
    bool complete = false;
  };
  std::map<std::string, Session> Sessions();

  // The stand-in's own files. From ServeFiles on, a request without a scripted answer is
  // answered from them (ids, the change log, and creates, updates, trashes and deletes of
  // files, also inside batches; see storage_stand_in.py), and every change is logged
  // after `largest_change_id`.
  void ServeFiles(int64_t largest_change_id);
  // Another client's edit of file `id`: `fields` (a JSON object as the service writes
  // files; "labels" merge member by member, and a null "labels" leaves them as they are)
  // merged in, a new file when `id` is unknown, the version raised; `content`, when given,
  // replaces its bytes. Answers the change id it was logged under.
  int64_t EditFile(const std::string& id, const Json::Value& fields,
                   const std::string* content = nullptr);
  // The fields of a text file titled `title` in folder `parent_id`, for EditFile.
  static Json::Value TextFileFields(const std::string& title, const std::string& parent_id);
  // Another client's deletion of file `id`; answers the change id.
  int64_t DeleteFile(const std::string& id);
  struct StoredFile {
    Json::Value metadata;
    int64_t size = 0;
    std::string sha256;  // lower-case hex of the content bytes
  };
  std::map<std::string, StoredFile> Files();
  // As ServeFiles, with `root_id` the id of the user's root folder (the filter's 'root').
  void ServeFiles(int64_t largest_change_id, const std::string& root_id);
  struct Revision {
    std::string id;
    int64_t size = 0;
    std::string sha256;
  };
  // The content revisions of file `id`, oldest first.
  std::vector<Revision> Revisions(const std::string& id);

  // Controls of the service model (storage_stand_in.py); each returns once applied.
  // Offline: connections to both ports are refused; the ports stay reserved.
  void SetOffline(bool offline);
  // A mutation whose If-Match is not the file's etag is answered 412 and changes nothing.
  void CheckIfMatch(bool on);
  // Part `part` (0-based) of the next batch answered from the files gets `status`.
  void FailBatchPart(int part, int status, const std::string& reason);
  // The next `count` answers wait for Release(); SlowNext: they send their head and half
  // their body, and the rest after Release().
  void HoldNext(int count);
  void SlowNext(int count);
  // Blocks until `count` answers wait for Release().
  void WaitForHeld(int count);
  // Every listing page carries a fresh next-page token.
  void SetEndlessPages(bool on);
  // Generated ids hold "/", "?" and "%".
  void SetAwkwardIds(bool on);
  // The next PUT to any upload session keeps `bytes` body bytes and drops its connection.
  void CutNextUpload(int64_t bytes);
  // The next upload to file `id` (`upload`) or its next metadata mutation (not `upload`)
  // is answered `status` with `reason` and changes nothing; once.
  void Refuse(const std::string& id, bool upload, int status, const std::string& reason);
  // The file ids of the refusals not yet used.
  std::vector<std::string> PendingRefusals();
  // The next thumbnail download answered from the files gets `status` with `reason` or,
  // with `cut`, its drawing cut mid-body; faults queue and each is used once.
  void FaultNextThumbnail(int status, const std::string& reason, bool cut);
  // Drops the thumbnail faults not yet used; how many there were.
  int DropThumbnailFaults();

  // One command as the stand-in reads it and its answer (for the launcher, which
  // forwards its standard input).
  Json::Value Command(const Json::Value& command);
  // The same for one JSON text: its one-line answer, or an error object when `line` is
  // not JSON.
  std::string CommandLine(const std::string& line);

 private:
  StorageStandIn() = default;
  void Control(const std::string& name, const Json::Value& fields);

  TestCertificate certificate_;
  std::string certificate_path_;
  pid_t pid_ = -1;
  FILE* to_server_ = nullptr;
  FILE* from_server_ = nullptr;
  int tls_port_ = 0;
  int plain_port_ = 0;
};

std::string Base64Encode(const std::string& bytes);
// The lower-case hex SHA-256 of `bytes`, as the stand-in reports digests.
std::string Sha256Hex(const std::string& bytes);

}  // namespace testing
}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTING_STORAGE_STAND_IN_H_
