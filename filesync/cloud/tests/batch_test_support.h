// Test helpers of the multipart batch tests: the golden bodies, the requests that the
// golden batches are made of, a platform delegate that records credential notices and
// a log of callbacks in the order they fired.
#ifndef FILESYNC_CLOUD_TESTS_BATCH_TEST_SUPPORT_H_
#define FILESYNC_CLOUD_TESTS_BATCH_TEST_SUPPORT_H_

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filesync/base/client/base/platform_delegate.h"
#include "filesync/cloud/data/async_data_reader.h"
#include "filesync/cloud/data/torvy_rest.h"
#include "filesync/cloud/service/torvy_service.h"
#include "filesync/cloud/torvy_api/batch_request_builder.h"

namespace vasko {
namespace cloud {

// The bytes of golden file `name` (tests/testdata), empty when missing.
inline std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(FILESYNC_CLOUD_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// `text` with every `from` replaced by `to`.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class RecordingPlatformDelegate : public PlatformDelegate {
 public:
  void Initialize(const options::InitializeOptions&) override {}
  void NotifyInvalidCredentialInBatchResponse(
      const std::map<std::string, std::string>& headers) override {
    notices.push_back(headers);
  }
  std::vector<std::map<std::string, std::string>> notices;
};

// What each callback saw when it fired: "part<i> <http code> <status>" (the status as
// "OK" or "<code text>: <message>") or "batch".
class CallbackLog {
 public:
  BatchRequestBuilder::Callback Part(int index) {
    return [this, index](HttpRequest* request) {
      std::string body;
      request->response()->BodyToString(&body);
      const util::Status status = request->response()->status();
      std::string text = status.ok() ? "OK" : status.ToString();
      if (text.compare(0, 9, "generic::") == 0) text.erase(0, 9);
      entries.push_back("part" + std::to_string(index) + " " +
                        std::to_string(request->response()->http_code()) + " " + text);
      bodies[index] = body;
    };
  }
  BatchRequestBuilder::Callback Batch() {
    return [this](HttpRequest*) { entries.push_back("batch"); };
  }
  std::vector<std::string> entries;
  std::map<int, std::string> bodies;
};

// The mixed batch of the golden file: a get, an insert with a JSON body and a delete
// whose id needs escaping, all under `credential`.
inline void AddThreeMethods(const torvy_rest::TorvyService& service, AuthCredential* credential,
                            BatchRequestBuilder* builder, CallbackLog* log) {
  auto get = service.files().NewGetMethod(credential, "a");
  get->set_fields("id,title");
  builder->AddRequest(std::move(get), log->Part(0));
  auto body = torvy_rest::File::New();
  (*body->MutableStorage())["title"] = "n";
  builder->AddRequest(service.files().NewInsertMethod(credential, body.get(), nullptr, nullptr),
                      log->Part(1));
  builder->AddRequest(service.files().NewDeleteMethod(credential, "b/c"), log->Part(2));
}

// The upload batch of the golden file: an insert with metadata and media, an update
// whose metadata is empty and that has no media, and a get elsewhere than the service
// root. Only the first part carries `credential`.
inline void AddUploadParts(const torvy_rest::TorvyService& service, AuthCredential* credential,
                           BatchRequestBuilder* builder, CallbackLog* log) {
  const std::string root(service.service_root());
  HttpTransport* transport = service.transport();
  auto insert = transport->NewHttpRequest(kHttpPost);
  insert->set_url(root + "upload/torvy/v2internal/files?uploadType=multipart");
  insert->set_credential(credential);
  insert->set_content_reader(MakeOwnedStringReader("{\"title\":\"photo\"}"));
  insert->set_async_content_source(
      std::make_unique<DataReaderAdapter>(MakeOwnedStringReader(std::string("\x89PNG\r\n\0m", 8))));
  builder->AddHttpRequest(std::move(insert), log->Part(0));
  auto update = transport->NewHttpRequest(kHttpPut);
  update->set_url(root + "upload/torvy/v2internal/files/f1?uploadType=multipart");
  builder->AddHttpRequest(std::move(update), log->Part(1));
  auto elsewhere = transport->NewHttpRequest(kHttpGet);
  elsewhere->set_url("https://elsewhere.test/files/x");
  builder->AddHttpRequest(std::move(elsewhere), log->Part(2));
}

}  // namespace cloud
}  // namespace vasko

#endif  // FILESYNC_CLOUD_TESTS_BATCH_TEST_SUPPORT_H_
